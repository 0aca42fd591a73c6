// The plain file system over a notebook container (store mode 2): the table
// engine's files are files inside the container, reached through the
// facade's handle operations. The file system owns its container.
#pragma once

#include <memory>
#include <string>

#include "container/plain_file_system.h"
#include "container/single_file_system.h"

namespace bp {

// A file inside a container; its name is its path there. Positions and sizes
// are the low 32 bits of the container's 64-bit ones.
class TESFSFile : public TAbstractFile {
 public:
  TESFSFile(std::string name, TAbstractPlainFileSystem* owner, TESingleFileSystem& container)
      : TAbstractFile(std::move(name), owner), container_(container) {}
  ~TESFSFile() override { Close(); }

  void SetSize(std::int32_t size) override;
  std::int32_t GetSize() override;
  void Close() override;
  // Throws when the container cannot make its pages durable.
  void Flush() override;
  bool Open(bool create) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Seek(std::int32_t offset, int origin) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  bool IsOpen() const override { return handle_ >= 0; }

 private:
  TESingleFileSystem& container_;
  std::int32_t handle_ = -1;
};

class TESFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TESFSPlainFileSystem(std::unique_ptr<TESingleFileSystem> container);
  ~TESFSPlainFileSystem() override;

  TAbstractFile* OpenFile(const std::string& name, bool create, bool exclusive,
                          bool read_only) override;
  bool DeleteFile(const std::string& name) override { return container_->DeleteFile(name); }
  bool RenameFile(const std::string& old_name, const std::string& new_name) override {
    return container_->RenameFile(old_name, new_name);
  }
  bool FileExists(const std::string& name) override { return container_->FileExists(name); }
  void ListFiles(const std::string& ext, std::vector<std::string>& names) override;

  void BeginWriteGroup(bool mends = true, const void* owner = nullptr) override {
    container_->BeginWriteGroup(mends, owner);
  }
  bool EndWriteGroup(bool ok) override { return container_->EndWriteGroup(ok); }

  TESingleFileSystem& Container() { return *container_; }
  bool ReadOnly() const { return container_->ReadOnly(); }

 private:
  std::unique_ptr<TESingleFileSystem> container_;
};

}  // namespace bp
