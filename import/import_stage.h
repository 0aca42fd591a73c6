// TImportStage: the first half of an import. The whole source is read and
// every note converted into the stored body form before the notebook is
// touched, so a source that fails half-way, or a Cancel, leaves the notebook
// as it was. The bodies wait in an unnamed temporary file (memory stays flat
// however large the source); only the outline stays in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "import/import_source.h"

namespace bp {

struct TStagedItem {
  std::string title;  // UTF-8
  int depth = 0;
  std::string link_key;
  std::uint64_t offset = 0;  // of the body in the stage file
  std::uint64_t size = 0;
  bool links_items = false;  // the body holds links to other items of the source
};

struct TStagedTree {
  std::string title;
  std::vector<TStagedItem> items;
};

class TImportStage {
 public:
  // Reads `reader` whole. `progress` gets 0..100 over the items read and may
  // cancel (EImportCancelled). Reader failures pass up as Exception.
  static std::unique_ptr<TImportStage> Read(TImportReader& reader, TImportReport& report,
                                            const TImportProgress& progress);
  ~TImportStage();
  TImportStage(const TImportStage&) = delete;
  TImportStage& operator=(const TImportStage&) = delete;

  const std::vector<TStagedTree>& Trees() const { return trees_; }
  std::size_t ItemCount() const;
  // The stored body of an item. Throws Exception when the stage file cannot
  // be read back.
  std::vector<std::uint8_t> Body(const TStagedItem& item) const;

 private:
  TImportStage();
  std::FILE* file_ = nullptr;
  std::vector<TStagedTree> trees_;
};

}  // namespace bp
