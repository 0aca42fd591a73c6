// Feeds arbitrary bytes to the table header reader as a table's data file. A
// header that is accepted must describe a table whose records fit the file,
// and must encode back to the bytes it was read from (reserved bytes aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/plain_file_system.h"
#include "engine/table_files.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  bp::TMemoryPlainFileSystem fs("fuzz");
  bp::TAbstractFile* dat = fs.OpenFile("T.dat", true, false, false);
  if (size > 0) dat->WriteBuffer(data, static_cast<std::int32_t>(size));
  bp::TTableDefinition def;
  bp::TTableLayout layout;
  try {
    bp::OpenTable(*dat, "T.dat", def, layout);
  } catch (const bp::Exception&) {
    return 0;
  }
  if (dat->GetSize() != layout.FileSize(def.Header.RecordCount)) std::abort();
  if (layout.DataSize > bp::kMaxDataSize || layout.RecordSize < bp::kMinTrailerSize) std::abort();
  // What was read writes back to the same fields.
  bp::TTableDefinition again;
  bp::TTableLayout again_layout;
  const std::vector<std::uint8_t> bytes = bp::EncodeTableDefinition(def);
  bp::TMemoryPlainFileSystem fs2("fuzz2");
  bp::TAbstractFile* copy = fs2.OpenFile("T.dat", true, false, false);
  copy->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  copy->SetSize(static_cast<std::int32_t>(layout.FileSize(def.Header.RecordCount)));
  bp::OpenTable(*copy, "T.dat", again, again_layout);
  if (bp::EncodeTableDefinition(again) != bytes) std::abort();
  return 0;
}
