/*
 * Answers what table definitions ask about a type from its traits row, and cuts field lists into
 * names.
 */
#include "engine/field_defs.h"

#include "engine/field_types.h"

namespace bp {

bool IsBlobFieldType(std::uint8_t type) {
  return FieldTypeTraitsOf(type).Kind == TValueKind::kBlob;
}

bool IsStorableFieldType(std::uint8_t type) { return FieldTypeTraitsOf(type).Storable; }

std::int32_t StoredFieldSize(std::uint8_t type, std::int32_t declared_size) {
  const TFieldTypeTraits& t = FieldTypeTraitsOf(type);
  // A string declared 20 takes 20 + 1 = 21 bytes; an integer takes 4 whatever size is declared.
  return t.DeclaredSize ? declared_size + t.SlotBytes : t.SlotBytes;
}

std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Equality is allowed so that "a;" yields a last empty piece, which the blank test then drops.
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

}  // namespace bp
