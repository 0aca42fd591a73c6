#include "engine/filter_source.h"

#include <algorithm>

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
    if ((type == ftString || type == ftWideString) && folds != ignore_case) return false;
  }
  const std::vector<std::int32_t>& order = indexes_.Array(i);
  const auto below = [&](std::int32_t r) { return probe(records_.IndexRecord(r)) < 0; };
  const auto not_above = [&](std::int32_t r) { return probe(records_.IndexRecord(r)) <= 0; };
  const auto first = std::partition_point(order.begin(), order.end(), below);
  const auto last = std::partition_point(first, order.end(), not_above);
  stretch.Order = order;
  stretch.First = static_cast<std::int32_t>(first - order.begin());
  stretch.Last = static_cast<std::int32_t>(last - order.begin());
  return true;
}

}  // namespace bp
