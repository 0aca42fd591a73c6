#include <unistd.h>

#include <cstdio>

#include "container/page_file.h"
#include "crash/workload.h"
#include "protection/crc.h"

namespace bp::crash {

// Digest of a table's rows: id, text and BLOB bytes, in id order.
std::uint32_t RowCrc(std::int64_t id, const std::string& text,
                     const std::vector<std::uint8_t>& blob) {
  std::uint8_t head[8];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(id >> (8 * i));
  std::uint32_t crc = Crc32(head, 8);
  crc = Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), crc);
  return Crc32(blob, crc);
}
std::string Digest(const Rows& rows) {
  std::uint32_t crc = 0;
  for (const auto& [id, row] : rows) {
    std::uint8_t b[12];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(id >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(row >> (8 * i));
    crc = Crc32(b, 12, crc);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%08x", rows.size(), crc);
  return text;
}

void Report(int fd, const std::string& line) {
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
}

// Opening for writing rolls a hot journal back; one still hot after that
// means the notebook was not mended.
bool JournalStillHot(const std::string& notebook, std::string& why) {
  bool hot = false;
  TPageFileManager::DescribeJournal(notebook, &hot);
  if (hot) why = "the journal is still hot after the notebook was opened";
  return hot;
}

}  // namespace bp::crash
