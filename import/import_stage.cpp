/*
 * Drains a reader into one temporary file, with note bodies laid end to end, while titles, depths
 * and each body's offset and size stay in memory. Reading takes the outline first and then the
 * notes in outline order; afterwards a body is fetched by its recorded position. An exception on
 * the way destroys the half-filled stage, which closes its file.
 */
#include "import/import_stage.h"

#include <cerrno>
#include <cstring>

#include "notes/note_body_writer.h"
#include "platform/errors.h"

namespace bp {
namespace {

bool HasItemLinks(const TDocument& doc) {
  // Table cells hold plain text only, so the paragraphs are enough.
  for (const TParagraph& p : doc.paragraphs)
    for (const TRun& r : p.runs)
      if (r.tag.rfind(kSourceItemLinkPrefix, 0) == 0) return true;
  return false;
}

}  // namespace

TImportStage::TImportStage() : file_(std::tmpfile()) {
  if (!file_) throw Exception(std::string("cannot make a temporary file: ") + std::strerror(errno));
}

TImportStage::~TImportStage() {
  // Closing a tmpfile() stream also deletes the file.
  if (file_) std::fclose(file_);
}

std::size_t TImportStage::ItemCount() const {
  std::size_t n = 0;
  for (const TStagedTree& t : trees_) n += t.items.size();
  return n;
}

std::unique_ptr<TImportStage> TImportStage::Read(TImportReader& reader, TImportReport& report,
                                                 const TImportProgress& progress) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<TImportStage> stage(new TImportStage());
  if (progress && !progress(0)) throw EImportCancelled();
  const std::vector<TImportTree> trees = reader.ReadOutline(report);
  std::size_t total = 0, done = 0;
  for (const TImportTree& t : trees) total += t.items.size();
  std::uint64_t offset = 0;
  // No percentage equals -1, so the first item is always reported, even at 0.
  int shown = -1;
  for (const TImportTree& t : trees) {
    TStagedTree staged{t.title, {}};
    staged.items.reserve(t.items.size());
    for (const TImportItem& item : t.items) {
      const TDocument doc = reader.ReadNote(item, report);
      const std::vector<std::uint8_t> body = WriteNoteBody(doc);
      // An empty body skips the write and is staged with size 0.
      if (!body.empty() && std::fwrite(body.data(), 1, body.size(), stage->file_) != body.size())
        throw Exception(std::string("cannot write a temporary file: ") + std::strerror(errno));
      staged.items.push_back(
          {item.title, item.depth, item.link_key, offset, body.size(), HasItemLinks(doc)});
      // Advanced only after the item is recorded: bodies of 100 and 40 bytes get offsets 0 and
      // 100.
      offset += body.size();
      ++done;
      // Rounds down, so 100 comes only with the last item: of 200 items, the third gives 1.
      const int percent = static_cast<int>(done * 100 / std::max<std::size_t>(total, 1));
      if (progress && percent != shown) {
        shown = percent;
        if (!progress(percent)) throw EImportCancelled();
      }
    }
    report.items += t.items.size();
    stage->trees_.push_back(std::move(staged));
  }
  // Buffered bytes may fail to reach the disk only now, after each fwrite has reported success.
  if (std::fflush(stage->file_) != 0)
    throw Exception(std::string("cannot write a temporary file: ") + std::strerror(errno));
  return stage;
}

// Moves the stage's one file position despite being const, so calls on the same stage must not
// overlap.
std::vector<std::uint8_t> TImportStage::Body(const TStagedItem& item) const {
  std::vector<std::uint8_t> body(item.size);
  if (item.size == 0) return body;
  if (fseeko(file_, static_cast<off_t>(item.offset), SEEK_SET) != 0 ||
      std::fread(body.data(), 1, body.size(), file_) != body.size())
    throw Exception(std::string("cannot read back a temporary file: ") + std::strerror(errno));
  return body;
}

}  // namespace bp
