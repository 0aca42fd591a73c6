// TSearchSource: where the window's search pane gets its answers and the
// window drives the index build from. The notebook's own index is one
// (MakeNotebookSearchSource); tests give answers of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#if __has_include("notes/search_index.h")
#include "notes/search_index.h"
#define BP_HAVE_SEARCH_INDEX 1
#else
// The index is not built into this program yet: the types it answers with.
#include <cstdint>
#include <string>
#include <vector>
namespace bp {
struct TSearchScope {
  std::int32_t tree_id = 0;  // 0: every tree; else the TREE row ID of one tree
  bool titles_only = false;
};
inline constexpr char kMatchOpen = '\x02';  // marks a matched word inside TSearchHit::excerpt
inline constexpr char kMatchClose = '\x03';
struct TSearchHit {
  std::int32_t tree_id = 0;
  std::int32_t text_id = 0;
  std::string tree;
  std::vector<std::string> path;
  std::string title;
  std::string excerpt;
};
struct TSearchAnswer {
  std::vector<TSearchHit> hits;
  std::size_t total = 0;
  bool complete = true;
  std::string error;
  std::vector<std::string> terms;
};
struct TIndexProgress {
  std::size_t done = 0, total = 0;
  bool finished = false;
};
}  // namespace bp
#endif

namespace bp {

class TNotebookSession;

class TSearchSource {
 public:
  virtual ~TSearchSource() = default;
  // `query` is UTF-8; so is the text of the answer. May throw the engine's
  // errors.
  virtual TSearchAnswer Search(std::string_view query, const TSearchScope& scope,
                               std::size_t limit) = 0;
  // The index describes the notes as they are now.
  virtual bool Complete() = 0;
  // Indexes for about `budget` and says how far the build is.
  virtual TIndexProgress RebuildStep(std::chrono::milliseconds budget) = 0;
};

// The index of the session's open notebook; nullptr when this program has
// no index.
std::unique_ptr<TSearchSource> MakeNotebookSearchSource(TNotebookSession& session);

}  // namespace bp
