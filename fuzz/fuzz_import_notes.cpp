// Feeds arbitrary bytes to the import's note readers. The first byte picks
// the reader: a CherryTree node's rich text (its <rich_text> XML), a
// CherryTree table, or Markdown. Whatever a reader makes of the rest must be
// a note the body writer can store and the loader read back; readers fail
// only with the program's own errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/cherry_note.h"
#include "import/markdown_note.h"
#include "notes/body_loader.h"
#include "notes/note_body_writer.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  bp::TImportReport report;
  bp::TDocument doc;
  try {
    switch (data[0] % 3) {
      case 0: {
        bp::TCherryNode node;
        node.segments = bp::ParseCherryRichText(text);
        // Objects at the offsets the fuzzer's text suggests, to move them around.
        bp::TCherryObject code;
        code.kind = bp::TCherryObject::TKind::kCodeBox;
        code.offset = static_cast<std::int64_t>(size % 97);
        code.text = "x\ny";
        node.objects.push_back(code);
        doc = bp::BuildCherryNote(node, "fuzz", report);
        break;
      }
      case 1: {
        bp::TCherryNode node;
        bp::TCherryObject table;
        table.kind = bp::TCherryObject::TKind::kTable;
        table.rows = bp::ParseCherryTable(text);
        node.objects.push_back(table);
        doc = bp::BuildCherryNote(node, "fuzz", report);
        break;
      }
      default:
        doc = bp::MarkdownToNote(text, "/nonexistent", "fuzz", report);
        break;
    }
  } catch (const bp::Exception&) {
    return 0;
  }
  if (doc.paragraphs.empty()) std::abort();
  const std::vector<std::uint8_t> body = bp::WriteNoteBody(doc);
  if (bp::LoadNoteBody(body).source != bp::TBodySource::kRvf) std::abort();
  return 0;
}
