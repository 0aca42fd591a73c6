// TSearchSource: where the window's search pane gets its answers and the
// window drives the index build from. The notebook's own index is one
// (MakeNotebookSearchSource); tests give answers of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "notes/search_index.h"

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

// The index of the session's open notebook.
std::unique_ptr<TSearchSource> MakeNotebookSearchSource(TNotebookSession& session);

}  // namespace bp
