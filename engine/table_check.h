// A read-only consistency check of one open table: every record and BLOB
// value is read (so every checksum is verified), record IDs are checked for
// gaps in sense (missing, repeated, above the last ID handed out), each
// stored index is compared with the records, and the BLOB map with the
// block file. Nothing is written.
#pragma once

#include <string>
#include <vector>

namespace bp {

class TVizaDataManager;

// One line per problem found, without the table's name; empty when the
// table is sound. The storage object must be open.
std::vector<std::string> aaCheckTable(TVizaDataManager& table);

}  // namespace bp
