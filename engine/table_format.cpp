/*
 * Translates table definitions between memory and the bytes at the start of a data file, and turns
 * requested field and index definitions into a storable one. Creation goes through
 * BuildTableDefinition, which picks the hidden key field, makes a header for every other field and
 * has ComputeTableLayout confirm the result. Headers decoded from a file are meant to go through
 * the same ComputeTableLayout, so both directions share one set of size rules. The key's name is
 * kept in the table header and not among the field headers built here.
 */
#include "engine/table_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "container/plain_file_system.h"
#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp {

// Stores a length byte, the text and zeros up to n, so out must have room for n + 1 bytes. With n
// = 5, "AB" becomes 2, 'A', 'B', 0, 0, 0. Longer text is cut to n without notice, and n must not
// exceed 255 for the length to fit its byte.
void EncodeCountedString(std::uint8_t* out, std::size_t n, const std::string& text) {
  const std::size_t len = std::min(n, text.size());
  std::memset(out, 0, n + 1);
  out[0] = static_cast<std::uint8_t>(len);
  std::memcpy(out + 1, text.data(), len);
}

bool DecodeCountedString(const std::uint8_t* in, std::size_t n, std::string& text) {
  // A length above n would read into the bytes that follow the name. text is left as it was in
  // that case.
  if (in[0] > n) return false;
  text.assign(reinterpret_cast<const char*>(in + 1), in[0]);
  return true;
}

std::array<std::uint8_t, kTableHeaderSize> EncodeTableHeader(const TTableHeader& h) {
  std::array<std::uint8_t, kTableHeaderSize> out{};
  std::uint8_t* p = out.data();
  PutI32LE(p + kOffLastAutoInc, h.LastAutoIncValue);
  EncodeCountedString(p + kOffKeyFieldName, kMaxStoredNameLength, h.KeyFieldName);
  // The alignment gap after the name carries the low bytes of FieldCount, as
  // older writers left it; readers ignore it.
  std::uint8_t count[4];
  PutI32LE(count, h.FieldCount);
  std::memcpy(p + kOffFieldCountEcho, count, 3);
  PutI32LE(p + kOffFieldCount, h.FieldCount);
  PutI32LE(p + kOffRecordCount, h.RecordCount);
  PutF64LE(p + kOffVersion, h.Version);
  p[kOffCompression] = h.CompressionLevel;
  p[kOffEncrypted] = h.Encrypted;
  p[kOffChangeCounterEcho] = static_cast<std::uint8_t>(h.ChangeCounter);
  PutI32LE(p + kOffChangeCounter, h.ChangeCounter);
  return out;
}

// Only the name can make this fail; the numbers are taken as stored, and the two counts are
// checked later by ComputeTableLayout. The echo copies of the field count and change counter are
// not read.
bool DecodeTableHeader(std::span<const std::uint8_t, kTableHeaderSize> in, TTableHeader& h) {
  const std::uint8_t* p = in.data();
  h.LastAutoIncValue = GetI32LE(p + kOffLastAutoInc);
  if (!DecodeCountedString(p + kOffKeyFieldName, kMaxStoredNameLength, h.KeyFieldName))
    return false;
  h.FieldCount = GetI32LE(p + kOffFieldCount);
  h.RecordCount = GetI32LE(p + kOffRecordCount);
  h.Version = GetF64LE(p + kOffVersion);
  h.CompressionLevel = p[kOffCompression];
  h.Encrypted = p[kOffEncrypted];
  h.ChangeCounter = GetI32LE(p + kOffChangeCounter);
  return true;
}

std::array<std::uint8_t, kFieldHeaderSize> EncodeFieldHeader(const TFieldHeader& f) {
  std::array<std::uint8_t, kFieldHeaderSize> out{};
  std::uint8_t* p = out.data();
  EncodeCountedString(p + kOffFieldName, kMaxStoredNameLength, f.FieldName);
  p[kOffFieldType] = f.FieldType;
  PutI32LE(p + kOffFieldSize, f.FieldSize);
  p[kOffRequired] = f.Required ? 1 : 0;
  return out;
}

bool DecodeFieldHeader(std::span<const std::uint8_t, kFieldHeaderSize> in, TFieldHeader& f) {
  const std::uint8_t* p = in.data();
  if (!DecodeCountedString(p + kOffFieldName, kMaxStoredNameLength, f.FieldName)) return false;
  f.FieldType = p[kOffFieldType];
  f.FieldSize = GetI32LE(p + kOffFieldSize);
  f.Required = p[kOffRequired] != 0;
  return true;
}

std::vector<std::uint8_t> EncodeTableDefinition(const TTableDefinition& def) {
  TTableHeader h = def.Header;
  // The count follows the field list, whatever the header in def says, so the two cannot disagree
  // in the file.
  h.FieldCount = static_cast<std::int32_t>(def.Fields.size());
  // Sized once and filled in place: appending fixed-size arrays to a
  // reserved vector trips a false overflow warning of gcc 12 at -O3.
  std::vector<std::uint8_t> out(kTableHeaderSize + kFieldHeaderSize * def.Fields.size());
  const auto head = EncodeTableHeader(h);
  std::uint8_t* at = std::copy(head.begin(), head.end(), out.data());
  for (const TFieldHeader& f : def.Fields) {
    const auto field = EncodeFieldHeader(f);
    at = std::copy(field.begin(), field.end(), at);
  }
  return out;
}

// Derives offsets and sizes and refuses a definition that cannot be addressed. Field sizes 4, 51
// and 8 give offsets 0, 4 and 55 and a DataSize of 63. layout may be partly filled when the result
// is false, so callers must not use it then.
bool ComputeTableLayout(const TTableDefinition& def, TTableLayout& layout) {
  const TTableHeader& h = def.Header;
  // A NaN version passes CheckTableVersion, since comparing it yields false, and is stopped here.
  if (!std::isfinite(h.Version) || h.FieldCount < 0 || h.RecordCount < 0 ||
      static_cast<std::size_t>(h.FieldCount) != def.Fields.size())
    return false;
  layout = TTableLayout{};
  layout.FieldOffsets.reserve(def.Fields.size());
  std::int64_t data_size = 0;
  for (const TFieldHeader& f : def.Fields) {
    if (!IsStorableFieldType(f.FieldType)) return false;
    // Fixed-size types must carry their size, or every later offset moves.
    const std::int32_t fixed = StoredFieldSize(f.FieldType, 0);
    const bool sized = FieldTypeTraitsOf(f.FieldType).DeclaredSize;
    if (sized ? f.FieldSize <= 0 : f.FieldSize != fixed) return false;
    layout.FieldOffsets.push_back(static_cast<std::int32_t>(data_size));
    data_size += f.FieldSize;
    // Checked after each field, so the sum is stopped long before 64 bits could overflow.
    if (data_size > kMaxDataSize) return false;
    if (IsBlobFieldType(f.FieldType)) ++layout.BlobFieldCount;
  }
  layout.DataSize = static_cast<std::int32_t>(data_size);
  // One bit per field, rounded up to bytes: 8 fields need 1 byte and 9 need 2. Versions before
  // kNarrowBitmapVersion use 8 bytes regardless of the field count.
  layout.BitmapSize = h.Version < kNarrowBitmapVersion ? 8 : (h.FieldCount + 7) / 8;
  layout.TrailerSize = std::max(layout.BitmapSize + 17, kMinTrailerSize);
  layout.RecordSize = layout.DataSize + layout.TrailerSize;
  const std::int64_t data_start =
      static_cast<std::int64_t>(kTableHeaderSize) + kFieldHeaderSize * std::int64_t{h.FieldCount};
  // Positions inside table files are 32-bit.
  if (data_start > INT32_MAX) return false;
  layout.DataStart = static_cast<std::int32_t>(data_start);
  if (layout.FileSize(h.RecordCount) > INT32_MAX) return false;
  return true;
}

namespace {

// Returns a pointer into fields, valid only while that vector is unchanged, or null when no name
// matches.
const TFieldDef* FindFieldDef(const std::vector<TFieldDef>& fields, const std::string& name) {
  for (const TFieldDef& f : fields)
    if (SameTextNoCase(f.Name, name)) return &f;
  return nullptr;
}

// The name of the hidden key field and, when it comes from a definition, that
// definition (left out of the field headers).
std::string ChooseKeyField(const std::vector<TFieldDef>& fields,
                           const std::vector<TIndexDef>& indexes, std::uint32_t random_id) {
  // The first auto-increment field wins, and the index definitions are then not looked at here.
  // Otherwise a primary index on a single integer field supplies the key.
  for (const TFieldDef& f : fields)
    if (f.DataType == ftAutoInc) return f.Name;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const TIndexDef& index = indexes[i];
    const std::vector<std::string> names = SplitFieldList(index.Fields);
    if (names.empty())
      Raise("Error in TVizaDataManager.CreateTable without params - invalid index definition, #" +
            std::to_string(i) + ".");
    if (!(index.Options & ixPrimary)) continue;
    const TFieldDef* first = FindFieldDef(fields, names[0]);
    if (first == nullptr) throw EDatabaseError("Field '" + names[0] + "' not found");
    if (names.size() != 1 || (first->DataType != ftAutoInc && first->DataType != ftInteger))
      Raise("TVizaDataManager.Create - Primary index should contain one field of AutoInc type.");
    return first->Name;
  }
  // The generated name must not collide with a requested field: with a field called ID and
  // random_id 123456 the key is "id23456".
  if (FindFieldDef(fields, "id") != nullptr) return "id" + std::to_string(random_id % 100000);
  return "id";
}

}  // namespace

std::uint32_t NewKeyFieldSuffix() {
  // Seeded once per process; the result lies between 0 and 99999.
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>((generator() + TickCount()) % 100000);
}

TTableDefinition BuildTableDefinition(const std::vector<TFieldDef>& fields,
                                      const std::vector<TIndexDef>& indexes,
                                      TCompressionLevel compression, bool encrypted,
                                      std::uint32_t random_id) {
  for (const TFieldDef& f : fields)
    if (f.Name.size() > kMaxDefinitionNameLength)
      Raise("Field name must have no more than 18 chars. Please shorten field name \"" + f.Name +
            "\"");
  for (const TIndexDef& index : indexes) {
    if (index.Name.size() > kMaxDefinitionNameLength)
      Raise("Index name must have no more than 18 chars. Please shorten index name \"" +
            index.Name + "\"");
    if (index.Name.empty())
      Raise("Index name cannot be not blank. Please set non-blank index name.");
  }

  TTableDefinition def;
  def.Header.CompressionLevel = compression;
  def.Header.Encrypted = encrypted ? 1 : 0;

  const std::string key = ChooseKeyField(fields, indexes, random_id);
  def.Header.KeyFieldName = key.substr(0, kMaxStoredNameLength);

  for (const TFieldDef& f : fields) {
    // The key is matched by name and not by type, so an integer field chosen through the primary
    // index is left out as well. ID, IMG, TITLE and TREE with ID as the key leave three field
    // headers.
    if (SameTextNoCase(f.Name, key)) continue;
    if (f.Name.empty()) Raise("TVizaDataManager.CreateTable - field name is empty.");
    TFieldHeader header;
    header.FieldName = f.Name.substr(0, kMaxStoredNameLength);
    // Only the first auto-increment field is the key; any other one is an
    // ordinary integer.
    header.FieldType = f.DataType == ftAutoInc ? ftInteger : f.DataType;
    if (!IsStorableFieldType(header.FieldType))
      Raise("Error in TVizaDataManager.CreateTable - Unsupported DB type!");
    header.FieldSize = StoredFieldSize(header.FieldType, f.Size);
    const TFieldTypeTraits& traits = FieldTypeTraitsOf(header.FieldType);
    if (header.FieldSize <= 0 && traits.DeclaredSize)
      Raise(std::string("Error in TVizaDataManager.CreateTable - illegal ") + traits.SizeNoun +
            " size !");
    header.Required = f.Required;
    def.Fields.push_back(std::move(header));
  }
  def.Header.FieldCount = static_cast<std::int32_t>(def.Fields.size());

  // A record's data area is addressed with 16 bits; refuse a definition that
  // would overflow it rather than wrap the offsets.
  TTableLayout layout;
  if (!ComputeTableLayout(def, layout))
    Raise("Error in TVizaDataManager.CreateTable - record is larger than 65535 bytes!");
  return def;
}

std::string FormatVersion(double version) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, version, std::chars_format::fixed, 2);
  // The version can come from a damaged file: 1e100 needs over 100 characters in fixed notation,
  // does not fit the buffer and gives "?".
  if (result.ec != std::errc{}) return "?";
  return std::string(buffer, result.ptr);
}

void CheckTableVersion(double version, const std::string& file_name) {
  // Equal and older versions pass; the wider bitmap of old ones is handled where the layout is
  // computed.
  if (version > kCurrentTableVersion)
    Raise("Error in TVizaDataManager.OpenTable - Invalid db engine version in file " + file_name +
          " (version = " + FormatVersion(version) +
          ", internalCurrentVersion = " + FormatVersion(kCurrentTableVersion) + ") !");
}

int InternalGetFieldNo(const TTableDefinition& def, const std::string& name) {
  // -1 is the key field and does not mean missing: an unknown name raises. The other fields count
  // from 0 in the order of the field headers.
  if (SameTextNoCase(name, def.Header.KeyFieldName)) return -1;
  for (std::size_t i = 0; i < def.Fields.size(); ++i)
    if (SameTextNoCase(def.Fields[i].FieldName, name)) return static_cast<int>(i);
  Raise("Error in TVizaDataManager.InternalGetFieldNo - field \"" + name + "\" not found!");
}

}  // namespace bp
