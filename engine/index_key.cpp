#include "engine/index_key.h"

#include <cmath>

#include "platform/codepage.h"
#include "platform/collation.h"

namespace bp {

namespace {

constexpr double kMsPerDay = 86'400'000.0;
constexpr double kDateTimeEpsilon = 0.00000001;

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

double DayValue(int type, ConstRecordBytes slot) {
  switch (type) {
    case ftDate:
      return GetInt32Slot(slot);
    case ftTime:
      return GetInt32Slot(slot) / kMsPerDay;
    default:
      return GetDoubleSlot(slot) / kMsPerDay;
  }
}

}  // namespace

// Wide strings are compared as Unicode text whatever the code page, so one
// collation serves them everywhere.
const Collation& WideStringCollation() {
  static const Collation collation("", CodePage::kUtf8);
  return collation;
}

int CompareFieldValues(int type, ConstRecordBytes a, ConstRecordBytes b, bool ignore_case) {
  switch (type) {
    case ftString: {
      const std::string x = GetStringSlot(a), y = GetStringSlot(b);
      const Collation& c = UserCollation();
      return ignore_case ? c.CompareText(x, y) : c.Compare(x, y);
    }
    case ftWideString: {
      const std::string x = Utf16ToUtf8(GetWideStringSlot(a));
      const std::string y = Utf16ToUtf8(GetWideStringSlot(b));
      const Collation& c = WideStringCollation();
      return ignore_case ? c.CompareText(x, y) : c.Compare(x, y);
    }
    case ftSmallint:
      return Order(GetInt16Slot(a), GetInt16Slot(b));
    case ftInteger:
      return Order(GetInt32Slot(a), GetInt32Slot(b));
    case ftWord:
      return Order(GetWordSlot(a), GetWordSlot(b));
    case ftLargeint:
      return Order(GetInt64Slot(a), GetInt64Slot(b));
    case ftBoolean:
      if (a[0] == b[0]) return 0;
      return a[0] != 0 ? 1 : -1;
    case ftFloat:
    case ftCurrency: {
      const double x = GetDoubleSlot(a), y = GetDoubleSlot(b);
      // NaN would break the order of the whole array; it sorts first.
      if (std::isnan(x) || std::isnan(y)) return Order(!std::isnan(x), !std::isnan(y));
      return Order(x, y);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const double x = DayValue(type, a), y = DayValue(type, b);
      if (std::isnan(x) || std::isnan(y)) return Order(!std::isnan(x), !std::isnan(y));
      if (std::fabs(x - y) < kDateTimeEpsilon) return 0;
      return x < y ? -1 : 1;
    }
    default:  // ftBCD and anything else: no order
      return 0;
  }
}

bool IsIndexableFieldType(int type) {
  return (type >= ftString && type <= ftDateTime) || type == ftWideString || type == ftLargeint;
}

int CompareIndexKeys(const TIndexKeyContext& table, const TIndexHeader& index, ConstRecordBytes a,
                     ConstRecordBytes b) {
  for (std::size_t k = 0; k < index.KeyFields.size(); ++k) {
    const int field = index.KeyFields[k];
    if (field < 0) {
      const int result = Order(GetRecordKey(a, table.Layout), GetRecordKey(b, table.Layout));
      if (result != 0) return result;
      continue;
    }
    const bool ascending = index.DescendingAll ? false : index.Ascending(k);
    const bool ignore_case = index.CaseInsensitiveAll || index.CaseInsensitive(k);
    const bool a_null = IsFieldNull(a, table.Layout, field);
    const bool b_null = IsFieldNull(b, table.Layout, field);
    int result;
    if (a_null || b_null) {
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
