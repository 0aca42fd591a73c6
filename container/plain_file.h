// Plain files: the one file interface the table engine uses for its table
// files, whatever the store behind it (a disk folder, memory, temporary disk
// files or a notebook container).
//
// Positions and sizes at this interface are signed 32-bit; a table file never
// comes near 2 GB. Read and Write return the count transferred (0 on error);
// ReadBuffer and WriteBuffer are the exact transfers that throw.
//
// Life cycle: a file is created by its plain file system (which owns it), is
// closed after construction, becomes usable through Open(create) and stops
// being usable after Close(). The flags (exclusive, read-only, delete-on-close)
// are read by Open; changing them on an open file reopens it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace bp {

class TAbstractPlainFileSystem;

// Seek origins.
inline constexpr int kSeekFromBeginning = 0;
inline constexpr int kSeekFromCurrent = 1;
inline constexpr int kSeekFromEnd = 2;

class TAbstractFile {
 public:
  TAbstractFile(std::string name, TAbstractPlainFileSystem* owner)
      : name_(std::move(name)), owner_(owner) {}
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  const std::string& Name() const { return name_; }
  TAbstractPlainFileSystem* Owner() const { return owner_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return read_only_; }

  virtual void SetExclusive(bool value);
  virtual void SetPosition(std::int32_t position) { Seek(position, kSeekFromBeginning); }
  virtual std::int32_t GetPosition() { return Seek(0, kSeekFromCurrent); }
  virtual void SetReadOnly(bool value);
  virtual void SetSize(std::int32_t size) = 0;
  virtual std::int32_t GetSize() = 0;
  virtual void SetDeleteOnClose(bool value) { delete_on_close_ = value; }
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Creates (truncating) or opens the file; false when it cannot.
  virtual bool Open(bool create) = 0;
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Seek(std::int32_t offset, int origin) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  virtual bool IsOpen() const = 0;

  // Exact transfers; a short one throws.
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);

  void Rename(std::string name) { name_ = std::move(name); }

 protected:
  // Close and open again at the same position (after a flag change).
  void Reopen();

  std::string name_;
  TAbstractPlainFileSystem* owner_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool delete_on_close_ = false;
};

// A disk file, listed by its name in its file system and opened at path. With
// delete-on-close it is unlinked as soon as it is opened, so the system removes
// it when the descriptor goes.
class TDiskFile : public TAbstractFile {
 public:
  TDiskFile(std::string name, std::string path, TAbstractPlainFileSystem* owner)
      : TAbstractFile(std::move(name), owner), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  void SetSize(std::int32_t size) override;
  std::int32_t GetSize() override;
  void Close() override { file_.reset(); }
  void Flush() override;
  bool Open(bool create) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Seek(std::int32_t offset, int origin) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  bool IsOpen() const override { return file_ != nullptr; }

 private:
  std::string path_;
  std::unique_ptr<File> file_;
  std::int64_t position_ = 0;
};

// A growable buffer in memory. It can only be created, never opened.
class TMemoryFile : public TAbstractFile {
 public:
  using TAbstractFile::TAbstractFile;

  void SetSize(std::int32_t size) override;
  std::int32_t GetSize() override { return static_cast<std::int32_t>(data_.size()); }
  void Close() override { open_ = false; }
  void Flush() override {}
  bool Open(bool create) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Seek(std::int32_t offset, int origin) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  bool IsOpen() const override { return open_; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
  bool open_ = false;
};

}  // namespace bp
