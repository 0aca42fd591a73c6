#include "engine/filter_source.h"

#include <algorithm>

#include "engine/field_types.h"

namespace bp {

bool TIndexedFilterSource::FindIndexStretch(const std::string& index_name, int field,
                                            bool ignore_case, const TIndexProbe& probe,
                                            TIndexStretch& stretch) {
  const int i = indexes_.InternalGetIndexNo(index_name);
  if (i < 0) return false;
  // Only an index whose order is the filter's own comparison can answer it;
  // anything else (a different key, a descending or case-folded order) is
  // left to the record-by-record test.
  const TIndexHeader& index = indexes_.Definition(i);
  if (index.KeyFields.size() != 1 || index.KeyFields[0] != field) return false;
  if (field >= 0) {
    if (index.DescendingAll || !index.Ascending(0)) return false;
    const std::uint8_t type = def_.Fields[static_cast<std::size_t>(field)].FieldType;
    const bool folds = index.CaseInsensitiveAll || index.CaseInsensitive(0);
    if (IsTextFieldType(type) && folds != ignore_case) return false;
  }
  const std::vector<std::int32_t>& order = indexes_.Array(i);
  // The probe looks at the key field alone, so the index may answer it from
  // the values it keeps instead of reading each record.
  const auto partition = [&](std::int32_t low, std::int32_t high, auto&& holds) {
    while (low < high) {
      const std::int32_t mid = low + (high - low) / 2;
      if (holds(probe(indexes_.LeadingKeyRecord(i, mid)))) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  };
  const auto count = static_cast<std::int32_t>(order.size());
  stretch.Order = order;
  stretch.First = partition(0, count, [](int c) { return c < 0; });
  stretch.Last = partition(stretch.First, count, [](int c) { return c <= 0; });
  return true;
}

}  // namespace bp
