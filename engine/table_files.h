// The files of a table in its store and the reading and writing of the
// header block of its data file.
//
//   N.dat  table header, field headers, records          always
//   N.idx  index definitions and sorted record numbers  always (recreated empty)
//   N.bif  BLOB map                                     tables with BLOB fields
//   N.bdf  BLOB data blocks                             tables with BLOB fields
//
// A table exists when N.dat exists. Names compare without regard to case.
#pragma once

#include <string>

#include "container/plain_file_system.h"
#include "engine/table_format.h"

namespace bp {

inline constexpr const char* kDataFileExt = ".dat";
inline constexpr const char* kIndexFileExt = ".idx";
inline constexpr const char* kBLOBMapFileExt = ".bif";
inline constexpr const char* kBLOBDataFileExt = ".bdf";

inline std::string TableFileName(const std::string& table, const char* ext) { return table + ext; }

// Writes the table header and field headers at offset 0 of the data file.
void SaveTableHeaders(TAbstractFile& data_file, const TTableDefinition& def);

// Reads the header block of the data file named file_name, refuses a newer
// version and headers that cannot describe a table, and computes the derived
// sizes. A file longer than its records is cut back unless it is read-only;
// one shorter than its header claims is refused rather than read past its end.
void OpenTable(TAbstractFile& data_file, const std::string& file_name, TTableDefinition& def,
               TTableLayout& layout);

// Deletes N.bdf, N.bif, N.idx and N.dat (those that exist).
void DeleteTable(TAbstractPlainFileSystem& fs, const std::string& table);
// Renames every file of a table; a file of the new name is replaced.
void RenameTable(TAbstractPlainFileSystem& fs, const std::string& table,
                 const std::string& new_name);

}  // namespace bp
