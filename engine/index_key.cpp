/*
 * Decides which of two records comes first under an index by walking its key fields until one
 * differs. Comparing two values is left to the traits of the field type, while nulls, direction
 * and the hidden key are settled here.
 */
#include "engine/index_key.h"

#include "engine/field_types.h"
#include "platform/codepage.h"
#include "platform/collation.h"

namespace bp {

// Wide strings are compared as Unicode text whatever the code page, so one
// collation serves them everywhere.
const Collation& WideStringCollation() {
  static const Collation collation("", CodePage::kUtf8);
  return collation;
}

int CompareFieldValues(int type, ConstRecordBytes a, ConstRecordBytes b, bool ignore_case) {
  return FieldTypeTraitsOf(type).Compare(a, b, ignore_case);
}

bool IsIndexableFieldType(int type) { return FieldTypeTraitsOf(type).Indexable; }

namespace {

template <typename T>
int Order(T a, T b) {
  // Comparing instead of subtracting keeps far-apart 32-bit keys from overflowing.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

int CompareIndexKeys(const TIndexKeyContext& table, const TIndexHeader& index, ConstRecordBytes a,
                     ConstRecordBytes b) {
  for (std::size_t k = 0; k < index.KeyFields.size(); ++k) {
    const int field = index.KeyFields[k];
    if (field < 0) {
      const int result = Order(GetRecordKey(a, table.Layout), GetRecordKey(b, table.Layout));
      if (result != 0) return result;
      continue;
    }
    // DescendingAll overrides the bits of the single fields; the hidden key was handled above and
    // stays ascending.
    const bool ascending = index.DescendingAll ? false : index.Ascending(k);
    const bool ignore_case = index.CaseInsensitiveAll || index.CaseInsensitive(k);
    const bool a_null = IsFieldNull(a, table.Layout, field);
    const bool b_null = IsFieldNull(b, table.Layout, field);
    int result;
    if (a_null || b_null) {
      // With a null and b not, Order(false, true) gives -1; two nulls give 0 and the next key
      // field decides.
      result = Order(!a_null, !b_null);
    } else {
      result = CompareFieldValues(table.Def.Fields[static_cast<std::size_t>(field)].FieldType,
                                  FieldSlot(a, table.Layout, table.Def, field),
                                  FieldSlot(b, table.Layout, table.Def, field), ignore_case);
    }
    if (result != 0) return ascending ? result : -result;
  }
  return 0;
}

}  // namespace bp
