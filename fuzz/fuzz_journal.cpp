// Fuzz target for the rollback journal reader: any bytes must decode to a
// header and records (or none) without reading out of bounds, and every
// record it accepts must lie inside the size the journal records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "container/journal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bp::TJournalImage image = bp::DecodeJournal(std::span(data, size));
  if (image.Header) {
    for (const bp::TJournalRecord& r : image.Records) {
      if (r.Data.empty() || static_cast<std::int64_t>(r.Page) * image.Header->PageSize +
                                    static_cast<std::int64_t>(r.Data.size()) >
                                image.Header->OriginalSize)
        __builtin_trap();
    }
  }
  bp::NotebookTag(std::span(data, size));
  return 0;
}
