// The storage-object fixture the engine tests share: a memory file system
// whose writes can be made to fail, a database manager over it, and helpers
// to create, open and fill a table of titled, numbered records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/data_manager.h"
#include "engine/record_format.h"
#include "engine/table_files.h"
#include "platform/errors.h"

namespace bp {

inline TFieldDef Field(std::string name, TFieldType type, std::int32_t size = 0) {
  TFieldDef d;
  d.Name = std::move(name);
  d.DataType = type;
  d.Size = size;
  return d;
}

// Memory files whose writes can be made to fail, to stand for a full or
// failing disk.
class FaultyMemoryFile : public TMemoryFile {
 public:
  FaultyMemoryFile(std::string name, TAbstractPlainFileSystem* owner, const bool& fail,
                   std::vector<std::string>& synced)
      : TMemoryFile(std::move(name), owner), fail_(fail), synced_(synced) {}
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    return fail_ ? 0 : TMemoryFile::Write(buffer, count);
  }
  void Flush() override { synced_.push_back(Name()); }

 private:
  const bool& fail_;
  std::vector<std::string>& synced_;
};

class FaultyMemoryFileSystem : public TMemoryPlainFileSystem {
 public:
  FaultyMemoryFileSystem() : TMemoryPlainFileSystem("test") {}
  bool fail_writes = false;
  std::vector<std::string> synced;  // names of files flushed to disk, in order

  TAbstractFile* OpenFile(const std::string& name, bool create, bool exclusive,
                          bool read_only) override {
    if (FindOpenFile(name))
      return TMemoryPlainFileSystem::OpenFile(name, create, exclusive, read_only);
    if (!create) throw Exception("Cannot open file \"" + name + "\"");
    auto file = std::make_unique<FaultyMemoryFile>(name, this, fail_writes, synced);
    file->Open(true);
    return Adopt(std::move(file));
  }

  // Raw access to stored bytes, for damaging them.
  std::vector<std::uint8_t> Bytes(const std::string& name) {
    TAbstractFile* f = FindOpenFile(name);
    std::vector<std::uint8_t> out(f->GetSize());
    f->Seek(0, kSeekFromBeginning);
    if (!out.empty()) f->ReadBuffer(out.data(), static_cast<std::int32_t>(out.size()));
    return out;
  }
  void SetBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    TAbstractFile* f = FindOpenFile(name);
    f->SetSize(0);
    f->Seek(0, kSeekFromBeginning);
    f->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
};

// A table "T" with a title and a number; records are written and read by
// their title.
class DataManagerTest : public ::testing::Test {
 protected:
  FaultyMemoryFileSystem store;
  TVizaDatabaseManager db{store};

  void TearDown() override { CloseAll(); }

  TVizaDataManager* Create(const std::string& name, std::vector<TFieldDef> fields,
                           bool encrypted = false, const std::string& password = "",
                           const std::vector<TIndexDef>& indexes = {}) {
    TVizaDataManager* m = aaGetDataManager(name, &db);
    m->EncryptedSetting = encrypted;
    m->Password = password;
    m->CreateTable(fields, indexes);
    return m;
  }

  TVizaDataManager* Open(const std::string& name, TDatasetLink& link, int expect = kConnectOk) {
    TVizaDataManager* m = aaGetDataManager(name, &db);
    const int result = m->ConnectDataset(&link);
    EXPECT_EQ(result, expect) << m->LastOpenError();
    if (result == kConnectOk) open_.push_back({m, &link});
    return m;
  }

  void CloseAll() {
    for (auto& [m, link] : open_) aaDisconnectDataset(m, link);
    open_.clear();
  }

  static std::vector<std::uint8_t> Record(TVizaDataManager* m, const std::string& title,
                                          std::int32_t number = 0) {
    std::vector<std::uint8_t> rec(m->Layout().RecordSize + kRecordBufferExtra, 0);
    PutStringSlot(FieldSlot(std::span(rec), m->Layout(), m->Definition(), 0), title);
    PutInt32Slot(FieldSlot(std::span(rec), m->Layout(), m->Definition(), 1), number);
    return rec;
  }
  static std::string Title(TVizaDataManager* m, std::int32_t r) {
    const std::uint8_t* p = m->RecordPtr(r);
    return GetStringSlot(
        FieldSlot(ConstRecordBytes(p, m->Layout().RecordSize), m->Layout(), m->Definition(), 0));
  }
  static std::int32_t Key(TVizaDataManager* m, std::int32_t r) {
    return GetRecordKey(ConstRecordBytes(m->RecordPtr(r), m->Layout().RecordSize), m->Layout());
  }

  std::vector<std::pair<TVizaDataManager*, TDatasetLink*>> open_;
};

}  // namespace bp
