#include "app/search_source.h"

#include "app/notebook_session.h"

namespace bp {

namespace {

// Reaches the index through the session each time: the notebook behind it is
// closed and opened again by maintenance commands.
class TNotebookSearchSource : public TSearchSource {
 public:
  explicit TNotebookSearchSource(TNotebookSession& session) : session_(session) {}

  TSearchAnswer Search(std::string_view query, const TSearchScope& scope,
                       std::size_t limit) override {
    return session_.Notebook().Search().Search(query, scope, limit);
  }
  bool Complete() override { return session_.Notebook().Search().Complete(); }
  TIndexProgress RebuildStep(std::chrono::milliseconds budget) override {
    return session_.Notebook().Search().RebuildStep(budget);
  }

 private:
  TNotebookSession& session_;
};

}  // namespace

std::unique_ptr<TSearchSource> MakeNotebookSearchSource(TNotebookSession& session) {
  return std::make_unique<TNotebookSearchSource>(session);
}

}  // namespace bp
