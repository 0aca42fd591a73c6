#include "engine/field_types.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/locale_format.h"

namespace bp {
namespace {

// What a row must hold for the code that reads it to work: a row added with
// a missing column would otherwise fail far from the table.
TEST(FieldTypeTraitsTest, EveryRowIsComplete) {
  for (const TFieldTypeTraits& t : kFieldTypeTraits) {
    SCOPED_TRACE(t.Name);
    ASSERT_NE(t.Name, nullptr);
    EXPECT_EQ(FieldTypeTraitsOf(t.Type).Name, t.Name);
    EXPECT_TRUE(t.Read && t.Write && t.Compare);
    if (t.Storable) {
      EXPECT_EQ(StoredFieldSize(t.Type, 4) == 0, t.Kind == TValueKind::kBlob);
      EXPECT_GT(StoredFieldSize(t.Type, 4), -1);
      EXPECT_EQ(t.PutLiteral != nullptr, t.Filterable);
    }
    EXPECT_TRUE(!t.Indexable || t.Storable);
    EXPECT_TRUE(!t.DeclaredSize || t.SizeNoun != nullptr);
    EXPECT_TRUE(t.Kind != TValueKind::kInteger || t.Min < t.Max);
    EXPECT_EQ(t.DateTimeParts != dtpNone, t.Kind == TValueKind::kDateTime);
  }
  EXPECT_STREQ(FieldTypeTraitsOf(200).Name, "Unknown");
}

// Two literals per stored, filterable type, the first below the second.
struct LiteralPair {
  const char* low;
  const char* high;
};

LiteralPair PairFor(const TFieldTypeTraits& t) {
  switch (t.Kind) {
    case TValueKind::kInteger:
      // Unsigned types read a negative number as a large one.
      return t.Min < 0 ? LiteralPair{"-5", "7"} : LiteralPair{"3", "60000"};
    case TValueKind::kBoolean:
      return {"false", "true"};
    case TValueKind::kFloat:
      return {"-1.5", "2.25"};
    case TValueKind::kDateTime:
      if (t.DateTimeParts == dtpDate) return {"2020-01-02", "2021-05-06"};
      if (t.DateTimeParts == dtpTime) return {"01:02:03", "13:14:15"};
      return {"2020-01-02 01:02:03", "2020-01-02 13:14:15"};
    default:
      return {"apple", "pear"};
  }
}

// Each row's handlers agree with each other: a literal parsed into a slot
// reads back as a value that writes the same slot again, and two literals
// compare in the order they were written. A row wired to another type's
// handlers (a Word read as a Smallint, a time stored as a date) fails here.
TEST(FieldTypeTraitsTest, StoredFilterableRowsRoundTripAndOrder) {
  LocaleFormats f;
  f.short_date = "%Y-%m-%d";
  f.long_time = "%H:%M:%S";
  f.decimal_separator = '.';
  SetUserLocaleFormats(f);
  for (const TFieldTypeTraits& t : kFieldTypeTraits) {
    if (!t.Storable || !t.Filterable) continue;
    SCOPED_TRACE(t.Name);
    const std::int32_t size = StoredFieldSize(t.Type, 16);
    std::vector<std::uint8_t> low(size), high(size), again(size);
    const LiteralPair pair = PairFor(t);
    t.PutLiteral(low, pair.low, "F");
    t.PutLiteral(high, pair.high, "F");
    EXPECT_LT(t.Compare(low, high, false), 0);
    EXPECT_GT(t.Compare(high, low, false), 0);
    EXPECT_EQ(t.Compare(low, low, false), 0);
    t.Write(again, t.Read(high), "F");
    EXPECT_EQ(t.Compare(again, high, false), 0);
    EXPECT_EQ(again, high);
  }
  ResetUserLocaleFormats();
}

}  // namespace
}  // namespace bp
