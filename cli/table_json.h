// The JSON forms of `bpn table`: a table's schema, and records as one JSON
// object per line. Pure conversions, no I/O; every failure throws
// bp::Exception with a message that says which part of the input is wrong
// (the caller adds the file or line it came from).
//
// Schema (what `schema` prints and `create` reads; `create` ignores the keys
// marked *, so a printed schema can be fed back):
//   {
//     "version": 2.2,                          *
//     "key_field": "ID",                       *
//     "fields": [ {"name": "ID", "type": "AutoInc", "size": 0, "required": false},
//                 {"name": "TITLE", "type": "String", "size": 50, "required": false}, ... ],
//     "indexes": [ {"name": "PrimaryKey", "fields": "ID", "options": ["primary"],
//                   "descending_fields": "", "case_insensitive_fields": ""}, ... ],
//     "compression": "fastest",                none | fastest | default | max
//     "blob_block_size": 512,
//     "encrypted": false,
//     "record_count": 0,                       *
//     "last_autoinc": 0                        *
//   }
// Type names are the field type names without their "ft" ("String",
// "Integer", "Blob", ...), read without regard to case and with or without
// the "ft". Index options: primary, unique, descending, case_insensitive.
//
// Records: the key field and every data field by name, in table order. NULL
// is null; integers and floating values are numbers; Boolean is true/false;
// Date "YYYY-MM-DD", Time "HH:MM:SS[.mmm]", DateTime "YYYY-MM-DDTHH:MM:SS[.mmm]";
// text fields are JSON strings (converted from and to the notebook's code
// page); bytes fields and BLOBs are base64, or for BLOBs in digest form
// {"size": n, "sha256": "<hex>"}.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field_defs.h"
#include "engine/recordset.h"
#include "protection/compression_level.h"

namespace bp::cli {

struct TTableSchema {
  double Version = 0;
  std::string KeyField;
  // Data fields in stored order, then the key field with type ftAutoInc.
  std::vector<TFieldDef> Fields;
  std::vector<TIndexDef> Indexes;
  TCompressionLevel Compression = clNone;
  std::int32_t BLOBBlockSize = 512;
  bool Encrypted = false;
  std::int32_t RecordCount = 0;
  std::int32_t LastAutoIncValue = 0;
};

// Indented JSON text, ending with a newline.
std::string SchemaToJson(const TTableSchema& schema);
// The parts a new table is made from: fields, indexes, compression, BLOB
// block size, encrypted. Keys it does not know are refused (a misspelt
// "blob_blocksize" must not pass unnoticed).
TTableSchema ParseSchemaJson(std::string_view text);

// "String" for ftString, ...; "Unknown" for a value outside the list.
std::string FieldTypeName(TFieldType type);
std::optional<TFieldType> FieldTypeFromName(std::string_view name);
std::string CompressionName(TCompressionLevel level);

enum class TBlobForm { kBase64, kDigest };

// One record as a JSON line without the newline. values[i] is fields[i]'s
// value; BLOB fields carry their bytes as std::string (monostate: NULL).
std::string RecordToJsonLine(const std::vector<TFieldDef>& fields,
                             const std::vector<TFieldValue>& values, TBlobForm blobs);

// A record to insert: one value per field of `fields`, monostate for the
// fields the line leaves out. A key (AutoInc) field in the line, an unknown
// field name, a value of the wrong kind or one longer than its field are
// refused.
std::vector<TFieldValue> ParseRecordJsonLine(const std::vector<TFieldDef>& fields,
                                             std::string_view line);

std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict: standard alphabet, padded, no blanks; nullopt for anything else.
std::optional<std::string> Base64Decode(std::string_view text);
std::string Sha256Hex(std::string_view bytes);

}  // namespace bp::cli
