// Feeds arbitrary bytes to the note body reader and to the whole loader (which
// falls back to RTF and plain text). A document that is read must be written
// back and read again to the same text.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "notes/body_loader.h"
#include "notes/note_body_reader.h"
#include "notes/note_body_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  for (bp::CodePage cp : {bp::CodePage::kUtf8, bp::CodePage::kWindows1252}) {
    if (auto doc = bp::ReadNoteBody(in, cp)) {
      if (!doc->text_styles.empty() && !doc->para_styles.empty()) {
        const auto body = bp::WriteNoteBody(*doc, cp);
        auto again = bp::ReadNoteBody(body, cp);
        if (!again || again->PlainText() != doc->PlainText()) std::abort();
      }
    }
  }
  const bp::TLoadedBody loaded = bp::LoadNoteBody(in, bp::CodePage::kUtf8);
  if (loaded.doc.paragraphs.empty()) std::abort();
  return 0;
}
