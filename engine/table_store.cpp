/*
 * Hands out the file store behind each storage mode: the database's own, or a memory or temporary
 * store made on first request and kept for the database object's lifetime.
 */
#include "engine/table_store.h"

#include "engine/data_manager.h"

namespace bp {

TVizaDatabaseManager::~TVizaDatabaseManager() { aaFreeDataManagers(this); }

TAbstractPlainFileSystem& TVizaDatabaseManager::StoreFor(int store_mode) {
  if (store_mode == kTableStoreMemory) {
    if (!memory_) memory_ = std::make_unique<TMemoryPlainFileSystem>(store_.Location());
    return *memory_;
  }
  if (store_mode == kTableStoreTemporary) {
    if (!temporary_) temporary_ = std::make_unique<TTemporaryPlainFileSystem>(temp_folder_);
    return *temporary_;
  }
  return store_;
}

}  // namespace bp
