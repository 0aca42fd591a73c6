/*
 * Handles a table as a set of files in a store: reads and writes the header block of the data
 * file, and deletes or renames the files that belong to a table name. Opening checks the file
 * size, then the table header, then the field headers and the layout derived from them, so that
 * the field count is bounded before a buffer depends on it. Failures are raised as exceptions that
 * name the file.
 */
#include "engine/table_files.h"

#include <vector>

#include "platform/errors.h"
#include "platform/names.h"

namespace bp {
namespace {

// The data file comes last. A table exists while its .dat exists, so if deleting an earlier file
// fails, the table is still there and the call can be repeated.
constexpr const char* kAllExts[] = {kBLOBDataFileExt, kBLOBMapFileExt, kIndexFileExt, kDataFileExt};

[[noreturn]] void Damaged(const std::string& file_name, const std::string& what) {
  throw Exception("Error in TVizaDataManager.OpenTable - damaged table file \"" + file_name +
                  "\": " + what + ".");
}

}  // namespace

void SaveTableHeaders(TAbstractFile& data_file, const TTableDefinition& def) {
  const std::vector<std::uint8_t> bytes = EncodeTableDefinition(def);
  data_file.Seek(0, kSeekFromBeginning);
  data_file.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void OpenTable(TAbstractFile& data_file, const std::string& file_name, TTableDefinition& def,
               TTableLayout& layout) {
  const std::int32_t size = data_file.GetSize();
  if (size < static_cast<std::int32_t>(kTableHeaderSize)) Damaged(file_name, "no table header");
  std::array<std::uint8_t, kTableHeaderSize> head;
  data_file.Seek(0, kSeekFromBeginning);
  data_file.ReadBuffer(head.data(), kTableHeaderSize);
  TTableDefinition read;
  if (!DecodeTableHeader(head, read.Header)) Damaged(file_name, "bad key field name");
  CheckTableVersion(read.Header.Version, file_name);
  const TTableHeader& h = read.Header;
  // Bounds the count by what the file can hold before it sizes a buffer; a damaged count could
  // otherwise ask for gigabytes.
  if (h.FieldCount < 0 || h.FieldCount > (size - static_cast<std::int32_t>(kTableHeaderSize)) /
                                             static_cast<std::int32_t>(kFieldHeaderSize))
    Damaged(file_name, "field count " + std::to_string(h.FieldCount));
  std::vector<std::uint8_t> fields(kFieldHeaderSize * h.FieldCount);
  // Continues at the position the header read left, so nothing may seek in between.
  if (!fields.empty())
    data_file.ReadBuffer(fields.data(), static_cast<std::int32_t>(fields.size()));
  read.Fields.resize(h.FieldCount);
  for (std::int32_t i = 0; i < h.FieldCount; ++i) {
    const std::span<const std::uint8_t, kFieldHeaderSize> one(fields.data() + i * kFieldHeaderSize,
                                                              kFieldHeaderSize);
    if (!DecodeFieldHeader(one, read.Fields[i]))
      Damaged(file_name, "bad name of field " + std::to_string(i));
  }
  TTableLayout computed;
  if (!ComputeTableLayout(read, computed)) Damaged(file_name, "inconsistent field headers");
  const std::int64_t exact = computed.FileSize(h.RecordCount);
  // The message counts whole records only: 250 bytes after the headers with a record size of 100
  // read "holds 2".
  if (size < exact)
    Damaged(file_name,
            "holds " +
                std::to_string((size - computed.DataStart) / std::max(computed.RecordSize, 1)) +
                " of " + std::to_string(h.RecordCount) + " records");
  if (size > exact && !data_file.ReadOnly()) data_file.SetSize(static_cast<std::int32_t>(exact));
  // The caller's def and layout change only here, after every check has passed.
  def = std::move(read);
  layout = std::move(computed);
}

void DeleteTable(TAbstractPlainFileSystem& fs, const std::string& table) {
  for (const char* ext : kAllExts) {
    const std::string name = TableFileName(table, ext);
    if (fs.FileExists(name) && !fs.DeleteFile(name))
      throw Exception("Error in TVizaDataManager.DeleteTable - " + name +
                      " file cannot be deleted.");
  }
}

void RenameTable(TAbstractPlainFileSystem& fs, const std::string& table,
                 const std::string& new_name) {
  for (const char* ext : kAllExts) {
    const std::string old_file = TableFileName(table, ext);
    const std::string new_file = TableFileName(new_name, ext);
    if (!fs.FileExists(old_file)) continue;
    // Changing only the case, as in tree to TREE, finds the table's own file under the new name;
    // without this test it would be deleted before the rename.
    if (!SameTextNoCase(old_file, new_file) && fs.FileExists(new_file) && !fs.DeleteFile(new_file))
      throw Exception("Error in TVizaDataManager.RenameTable - " + old_file +
                      " file cannot be overwritten");
    if (!fs.RenameFile(old_file, new_file))
      throw Exception("Error in TVizaDataManager.RenameTable - " + old_file +
                      " file cannot be renamed.");
  }
}

}  // namespace bp
