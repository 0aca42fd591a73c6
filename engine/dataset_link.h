// What a table object (TVizaDataset) hands to the storage object of its
// table (TVizaDataManager) when it connects: its settings and the prompt for
// a table password.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bp {

// Asks the user for the password of a protected table. Returns false when the
// user cancels; otherwise password holds what was entered (at most 255
// characters are used). The application supplies it; without one, a wrong
// password is simply refused.
class TTablePasswordPrompt {
 public:
  virtual ~TTablePasswordPrompt() = default;
  virtual bool AskTablePassword(const std::string& table_name, std::string& password) = 0;
};

// The settings a table object brings to its storage object, kept once by
// the table object and handed over as they are. The table object keeps it
// alive while connected; the storage object only reads it (what it decides
// for the table object, such as read-only, it reports through its own
// accessors).
struct TDatasetLink {
  bool InMemory = false;
  bool Temporary = false;
  bool ReadOnly = false;
  bool Encrypted = false;
  bool MinimalRecordCache = false;
  std::string Password;
  std::int32_t RecordsPerPage = 1000;
  TTablePasswordPrompt* PasswordPrompt = nullptr;
  // Told when the storage object rebuilds all its indexes: stage 0 start,
  // 1 after each index (percent done), 2 end (100).
  std::function<void(int stage, int percent)> IndexProgress;
};

}  // namespace bp
