// Feeds arbitrary bytes, behind the RTF signature, to the RTF reader. Every
// style index of the document read must lie inside its tables, and the
// document must store as a note body.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "notes/note_body_writer.h"
#include "notes/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> rtf = {'{', '\\', 'r', 't', 'f', '1', ' '};
  rtf.insert(rtf.end(), data, data + size);
  auto doc = bp::ReadRtf(rtf);
  if (!doc) std::abort();
  for (const bp::TParagraph& p : doc->paragraphs) {
    if (p.style < 0 || static_cast<std::size_t>(p.style) >= doc->para_styles.size()) std::abort();
    for (const bp::TRun& r : p.runs) {
      if (r.style < 0 || static_cast<std::size_t>(r.style) >= doc->text_styles.size()) std::abort();
    }
  }
  bp::WriteNoteBody(*doc);
  return 0;
}
