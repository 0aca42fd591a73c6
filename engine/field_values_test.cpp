/*
 * Checks that values written to a record buffer read back in the field's own form, that readings
 * in other kinds convert or refuse as expected, and that a refused write changes nothing. The
 * fixture gives each test a new table definition and record with its fields NULL, and its helpers
 * look a field up by name before calling the functions under test. The store and error tests run
 * tables of cases over one record, so what one case leaves behind is there for the next. Expected
 * texts depend on shared locale formats, which the fixture sets and resets.
 */
#include "engine/field_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/errors.h"
#include "platform/locale_format.h"

namespace bp {
namespace {

TFieldDef Field(std::string name, TFieldType type, std::int32_t size = 0) {
  TFieldDef d;
  d.Name = std::move(name);
  d.DataType = type;
  d.Size = size;
  return d;
}

// One field of every storable type, and a record buffer over them.
class FieldValuesTest : public ::testing::Test {
 public:
  FieldValuesTest() {
    // The ftAutoInc entry becomes the hidden key, not a numbered field, so looking up "ID" gives
    // kKeyFieldNo. String is five characters long and Bytes four bytes, which the cutting and
    // padding cases rely on.
    def = BuildTableDefinition(
        {Field("ID", ftAutoInc), Field("S", ftString, 5), Field("W", ftWideString, 8),
         Field("SI", ftSmallint), Field("WO", ftWord), Field("I", ftInteger),
         Field("L", ftLargeint), Field("B", ftBoolean), Field("F", ftFloat), Field("C", ftCurrency),
         Field("D", ftDate), Field("T", ftTime), Field("DT", ftDateTime), Field("BY", ftBytes, 4),
         Field("M", ftMemo)},
        {}, clNone, false, 0);
    ComputeTableLayout(def, layout);
    // The layout must be computed first, since the buffer's size and the flag and key setters
    // below depend on it.
    record.assign(layout.RecordSize + kRecordBufferExtra, 0);
    for (int i = 0; i < static_cast<int>(def.Fields.size()); ++i)
      SetFieldNull(record, layout, i, true);
    // A key other than 0 lets the key test tell a real read from an untouched buffer.
    SetRecordKey(record, layout, 42);
    LocaleFormats f;
    // Fixed formats keep the expected date and time texts independent of the machine's settings.
    f.short_date = "%Y-%m-%d";
    f.long_time = "%H:%M:%S";
    SetUserLocaleFormats(f);
  }
  // The formats outlive the fixture, so they are reset here. This also undoes the comma separator
  // that ReadingsConvertBetweenTypes sets and leaves in place.
  ~FieldValuesTest() override { ResetUserLocaleFormats(); }

  int No(const std::string& name) { return InternalGetFieldNo(def, name); }
  void Write(const std::string& name, const TFieldValue& v) {
    WriteFieldValue(def, layout, record, No(name), v);
  }
  TFieldValue Read(const std::string& name) {
    return ReadFieldValue(def, layout, record, No(name));
  }
  TFieldType Type(const std::string& name) { return FieldTypeOf(def, No(name)); }

  TTableDefinition def;
  TTableLayout layout;
  std::vector<std::uint8_t> record;
};

const TFieldValue kNull = std::monostate{};

// What a write of a value stores, read back as the field's own value.
struct StoreCase {
  const char* field;
  TFieldValue written;
  TFieldValue read;
};

TEST_F(FieldValuesTest, WritesStoreTheFieldsOwnFormUnderTheNullRules) {
  const std::vector<StoreCase> cases = {
      {"S", std::string("abc"), std::string("abc")},
      {"S", std::string("abcdefgh"), std::string("abcde")},  // cut to the declared size
      {"S", std::string(""), kNull},                         // empty text is NULL
      {"S", std::int64_t{12}, std::string("12")},
      {"S", true, std::string("True")},
      {"W", std::u16string(u"\u00e4b"), std::u16string(u"\u00e4b")},
      {"W", std::u16string(), kNull},
      {"W", std::string(""), kNull},
      {"SI", std::int64_t{-32768}, std::int64_t{-32768}},
      {"SI", std::string(" 17 "), std::int64_t{17}},
      {"SI", std::string(""), kNull},  // clearing a number's text clears it
      {"WO", std::int64_t{65535}, std::int64_t{65535}},
      {"I", 2.5, std::int64_t{3}},  // rounded
      {"I", false, std::int64_t{0}},
      {"L", std::int64_t{1} << 40, std::int64_t{1} << 40},
      {"B", std::string("yes"), true},
      {"B", std::int64_t{0}, false},
      {"F", std::string("1.25"), 1.25},
      {"C", std::int64_t{7}, 7.0},
      {"D", 45000.0, 45000.0},
      {"D", 45000.75, 45000.0},  // a date keeps only its day
      {"D", 0.0, kNull},         // a date whose date part is zero is NULL
      {"D", std::string("2023-03-15"), 45000.0},
      {"T", 0.75, 0.75},  // a time always has date part zero and is kept
      {"T", 45000.5, 0.5},
      {"DT", 45000.25, 45000.25},
      {"DT", -0.5, kNull},
      {"DT", 0.5, kNull},
      {"DT", std::string("2023-03-15 06:00:00"), 45000.25},
      {"BY", std::string("ab"), std::string("ab\0\0", 4)},
      {"M", std::string("x"), std::string()},  // a BLOB keeps only "not NULL" here
      {"M", std::string(), kNull},
      {"I", kNull, kNull},
  };
  for (const StoreCase& c : cases) {
    // The number is the case's index in the table, counted from 0, which tells apart cases on the
    // same field.
    SCOPED_TRACE(std::string(c.field) + " case " + std::to_string(&c - cases.data()));
    // This matters most for the "I" cases: the final NULL write has to replace a real 99, not a
    // field that was already NULL.
    Write("I", std::int64_t{99});  // something in the slot beforehand
    Write(c.field, c.written);
    // Variant equality compares the alternative as well as the value, so integer 7 written to the
    // Currency field must come back as the double 7.0; an integer 7 would fail.
    EXPECT_EQ(Read(c.field), c.read);
    // The flag is checked apart from the reading, so both ways of asking about NULL have to agree.
    EXPECT_EQ(FieldIsNull(def, layout, record, No(c.field)),
              std::holds_alternative<std::monostate>(c.read));
  }
}

TEST_F(FieldValuesTest, KeyFieldReadsTheIdAndIgnoresWrites) {
  EXPECT_EQ(FieldTypeOf(def, kKeyFieldNo), ftAutoInc);
  EXPECT_EQ(FieldNameOf(def, kKeyFieldNo), "ID");
  // Both a value and a NULL are tried, because the write must return before either the slot or the
  // NULL flag is handled.
  Write("ID", std::int64_t{7});
  Write("ID", kNull);
  EXPECT_EQ(Read("ID"), TFieldValue(std::int64_t{42}));
  EXPECT_FALSE(FieldIsNull(def, layout, record, kKeyFieldNo));
}

TEST_F(FieldValuesTest, NullFieldsReadAsZeroEmptyAndFalse) {
  // Boolean and date-time fields are checked below instead: a Boolean has no Float reading and a
  // date-time no Integer reading, and those refusals apply to NULL too.
  for (const char* name : {"S", "W", "SI", "I", "L", "F", "C"}) {
    SCOPED_TRACE(name);
    const TFieldValue v = Read(name);
    EXPECT_EQ(v, kNull);
    EXPECT_EQ(FieldValueAsInteger(v, Type(name), name), 0);
    EXPECT_EQ(FieldValueAsString(v, Type(name), name), "");
    EXPECT_EQ(FieldValueAsFloat(v, Type(name), name), 0.0);
  }
  EXPECT_FALSE(FieldValueAsBoolean(Read("B"), ftBoolean, "B"));
  EXPECT_EQ(FieldValueAsDateTime(Read("DT"), ftDateTime, "DT"), 0.0);
  EXPECT_EQ(FieldValueAsString(Read("DT"), ftDateTime, "DT"), "");
}

// Readings of stored values in the other types.
TEST_F(FieldValuesTest, ReadingsConvertBetweenTypes) {
  Write("S", std::string("42"));
  Write("I", std::int64_t{-5});
  Write("B", true);
  Write("F", 2.5);
  Write("D", 45000.0);
  Write("T", 0.5);
  Write("DT", 45000.25);
  Write("W", std::u16string(u"1.5"));
  EXPECT_EQ(FieldValueAsInteger(Read("S"), ftString, "S"), 42);
  EXPECT_EQ(FieldValueAsFloat(Read("S"), ftString, "S"), 42.0);
  EXPECT_EQ(FieldValueAsString(Read("I"), ftInteger, "I"), "-5");
  EXPECT_TRUE(FieldValueAsBoolean(Read("I"), ftInteger, "I"));
  EXPECT_EQ(FieldValueAsString(Read("B"), ftBoolean, "B"), "True");
  EXPECT_EQ(FieldValueAsInteger(Read("B"), ftBoolean, "B"), 1);
  // 2.5 rounds away from zero to 3; it is not cut to 2.
  EXPECT_EQ(FieldValueAsInteger(Read("F"), ftFloat, "F"), 3);
  EXPECT_EQ(FieldValueAsString(Read("F"), ftFloat, "F"), "2.5");
  EXPECT_EQ(FieldValueAsString(Read("D"), ftDate, "D"), "2023-03-15");
  // A time field prints no date, although its value 0.5 is also noon on day 0.
  EXPECT_EQ(FieldValueAsString(Read("T"), ftTime, "T"), "12:00:00");
  EXPECT_EQ(FieldValueAsString(Read("DT"), ftDateTime, "DT"), "2023-03-15 06:00:00");
  EXPECT_EQ(FieldValueAsFloat(Read("DT"), ftDateTime, "DT"), 45000.25);
  EXPECT_EQ(FieldValueAsFloat(Read("W"), ftWideString, "W"), 1.5);
  // The value is built by hand because the ten characters of this date would be cut to five in
  // "S".
  EXPECT_EQ(FieldValueAsDateTime(TFieldValue(std::string("2023-03-15")), ftString, "S"), 45000.0);

  // Copying the current formats keeps the date and time patterns and changes only the separator.
  // The stored 2.5 is not rewritten; it is formatted with the new separator at the time of
  // reading.
  LocaleFormats comma = UserLocaleFormats();
  comma.decimal_separator = ',';
  SetUserLocaleFormats(comma);
  EXPECT_EQ(FieldValueAsString(Read("F"), ftFloat, "F"), "2,5");
}

struct ErrorCase {
  const char* what;
  // Takes the fixture by reference so that a case can call its public Write helper; the cases that
  // only read ignore it.
  std::function<void(FieldValuesTest&)> run;
  const char* message;
};

// The cases cover refusals from different stages: text that does not parse, numbers outside the
// field's range, and kinds the type cannot take or give. The last three convert a value directly
// and use no record.
TEST_F(FieldValuesTest, ImpossibleConversionsRaiseConversionErrors) {
  const std::vector<ErrorCase> cases = {
      {"text as integer", [](auto& t) { t.Write("I", std::string("abc")); },
       "'abc' is not a valid integer value"},
      {"text as float", [](auto& t) { t.Write("F", std::string("1.2.3")); },
       "'1.2.3' is not a valid floating point value"},
      {"text as boolean", [](auto& t) { t.Write("B", std::string("maybe")); },
       "'maybe' is not a valid boolean value"},
      {"text as date", [](auto& t) { t.Write("DT", std::string("soon")); },
       "'soon' is not a valid date and time"},
      {"smallint range", [](auto& t) { t.Write("SI", std::int64_t{32768}); },
       "'32768' is out of range for field \"SI\""},
      {"word range", [](auto& t) { t.Write("WO", std::int64_t{-1}); },
       "'-1' is out of range for field \"WO\""},
      {"integer range", [](auto& t) { t.Write("I", 3e9); },
       "'3000000000' is out of range for field \"I\""},
      {"boolean into a date", [](auto& t) { t.Write("D", true); },
       "Cannot access field 'D' as type Boolean"},
      {"integer into a BLOB", [](auto& t) { t.Write("M", std::int64_t{1}); },
       "Cannot access field 'M' as type Integer"},
      {"date out of range", [](auto& t) { t.Write("DT", 1e9); },
       "'1000000000' is not a valid date and time"},
      {"boolean read as date",
       [](auto&) { FieldValueAsDateTime(TFieldValue(true), ftBoolean, "B"); },
       "Cannot access field 'B' as type DateTime"},
      {"date read as integer",
       [](auto&) { FieldValueAsInteger(TFieldValue(45000.0), ftDate, "D"); },
       "Cannot access field 'D' as type Integer"},
      {"float read as boolean", [](auto&) { FieldValueAsBoolean(TFieldValue(1.0), ftFloat, "F"); },
       "Cannot access field 'F' as type Boolean"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole buffer is copied, so a change to a NULL flag, the key or a neighbouring slot is
    // noticed as well as one to the field itself.
    const std::vector<std::uint8_t> before = record;
    try {
      c.run(*this);
      // Reached only when the case did not throw. An exception of an unrelated type is not caught
      // below and fails the test by itself.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(record, before) << "a refused write changed the record";
  }
}

TEST_F(FieldValuesTest, FieldNumbersOutsideTheTableAreRefused) {
  // The field count is the first number past the end, since fields are numbered from 0.
  const int past_end = static_cast<int>(def.Fields.size());
  try {
    ReadFieldValue(def, layout, record, past_end);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TVizaDataSet.GetFieldData - FieldNo=." +
                               std::to_string(past_end) + " 0 pointer!");
  }
  try {
    // -2 is the first number below the valid range, because -1 is the key. Reads and writes word
    // this refusal differently, so each text is checked.
    WriteFieldValue(def, layout, record, -2, std::int64_t{1});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TVizaDataSet.SetFieldData - FieldNo > fieldCount.");
  }
}

}  // namespace
}  // namespace bp
