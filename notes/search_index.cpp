#include "notes/search_index.h"

namespace bp {

struct TSearchIndex::TImpl {
  TVizaTable& trees;
  TVizaTable& texts;
};

TSearchIndex::TSearchIndex(TVizaTable& tree_table, TVizaTable& text_table)
    : impl_(std::make_unique<TImpl>(TImpl{tree_table, text_table})) {}
TSearchIndex::~TSearchIndex() = default;

void TSearchIndex::Open(TAbstractPlainFileSystem&, bool) {}
void TSearchIndex::Close() {}
bool TSearchIndex::IsOpen() const { return false; }
TSearchAnswer TSearchIndex::Search(std::string_view, const TSearchScope&, std::size_t) {
  return {};
}
bool TSearchIndex::Complete() const { return true; }
TIndexProgress TSearchIndex::RebuildStep(std::chrono::milliseconds) { return {0, 0, true}; }
TIndexProgress TSearchIndex::Progress() const { return {0, 0, true}; }
void TSearchIndex::RebuildNow() {}
std::vector<std::string> TSearchIndex::Verify() { return {}; }
std::vector<std::int32_t> TSearchIndex::LinksTo(std::int32_t) { return {}; }
std::vector<std::int32_t> TSearchIndex::LinksFrom(std::int32_t) { return {}; }
void TSearchIndex::NoteStored(std::int32_t, std::span<const std::uint8_t>) {}
void TSearchIndex::NoteDeleted(std::int32_t) {}
void TSearchIndex::TreeStored(std::int32_t, const std::string&, const TNodeTree&) {}
void TSearchIndex::TreeRenamed(std::int32_t, const std::string&) {}
void TSearchIndex::TreeDeleted(std::int32_t) {}
void TSearchIndex::Commit() {}

}  // namespace bp
