// The JSON forms of `bpn table`: schema and record lines, both directions.
#include "cli/table_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/errors.h"

namespace bp::cli {
namespace {

// The order matters to the round-trip test, which pairs values with these fields by position,
// treats indexes 7 to 9 as the date and time types and expects the auto-increment key last. The
// sizes 10, 4 and 6 are the limits that the refusal cases overrun.
std::vector<TFieldDef> EveryType() {
  return {{"S", ftString, 10, true},    {"SI", ftSmallint, 0, false},   {"I", ftInteger, 0, false},
          {"W", ftWord, 0, false},      {"B", ftBoolean, 0, false},     {"F", ftFloat, 0, false},
          {"C", ftCurrency, 0, false},  {"D", ftDate, 0, false},        {"T", ftTime, 0, false},
          {"DT", ftDateTime, 0, false}, {"BY", ftBytes, 4, false},      {"BL", ftBlob, 0, false},
          {"M", ftMemo, 0, false},      {"WS", ftWideString, 6, false}, {"L", ftLargeint, 0, false},
          {"ID", ftAutoInc, 0, false}};
}

DateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  SystemTime st;
  st.year = y, st.month = mo, st.day = d, st.hour = h, st.minute = mi, st.second = s,
  st.millisecond = ms;
  // The result is dereferenced unchecked, so pass only dates and times that exist.
  return *SystemTimeToDateTime(st);
}

// Checks the printed text through an independent JSON parse first, then feeds the same text to
// ParseSchemaJson and compares with the original structure. A mistake made alike in printing and
// reading would pass the second half but not the first.
TEST(TableJsonSchema, PrintedSchemaReadsBackAsTheSameDefinitions) {
  TTableSchema s;
  s.Version = 2.2;
  s.KeyField = "ID";
  s.Fields = {{"IMG", ftInteger, 0, false},
              {"TITLE", ftString, 50, true},
              {"TREE", ftBlob, 0, false},
              {"ID", ftAutoInc, 0, false}};
  // The second index covers two columns, with one descending and the other case-insensitive, so a
  // mix-up of the three column lists shows.
  s.Indexes = {{"PrimaryKey", "ID", "", "", ixPrimary},
               {"ByTitle", "TITLE;IMG", "IMG", "TITLE", ixUnique | ixCaseInsensitive}};
  s.Compression = clFastest;
  s.BLOBBlockSize = 1024;
  s.Encrypted = true;
  s.RecordCount = 3;
  s.LastAutoIncValue = 9;

  const std::string text = SchemaToJson(s);
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["key_field"], "ID");
  EXPECT_EQ(j["compression"], "fastest");
  EXPECT_EQ(j["fields"][1]["type"], "String");
  // Two plain strings build a JSON array, and arrays compare in order, so "unique" has to be
  // printed before "case_insensitive".
  EXPECT_EQ(j["indexes"][1]["options"], nlohmann::json({"unique", "case_insensitive"}));
  EXPECT_EQ(j["record_count"], 3);
  EXPECT_EQ(j["last_autoinc"], 9);

  const TTableSchema back = ParseSchemaJson(text);
  // A fatal check, because the loop below indexes back.Fields by the original's count.
  ASSERT_EQ(back.Fields.size(), s.Fields.size());
  for (std::size_t i = 0; i < s.Fields.size(); ++i) {
    EXPECT_EQ(back.Fields[i].Name, s.Fields[i].Name);
    EXPECT_EQ(back.Fields[i].DataType, s.Fields[i].DataType);
    EXPECT_EQ(back.Fields[i].Size, s.Fields[i].Size);
    EXPECT_EQ(back.Fields[i].Required, s.Fields[i].Required);
  }
  ASSERT_EQ(back.Indexes.size(), 2u);
  EXPECT_EQ(back.Indexes[1].Fields, "TITLE;IMG");
  EXPECT_EQ(back.Indexes[1].DescFields, "IMG");
  EXPECT_EQ(back.Indexes[1].CaseInsFields, "TITLE");
  EXPECT_EQ(back.Indexes[1].Options, ixUnique | ixCaseInsensitive);
  EXPECT_EQ(back.Compression, clFastest);
  EXPECT_EQ(back.BLOBBlockSize, 1024);
  EXPECT_TRUE(back.Encrypted);
}

// Type, option and compression names are accepted with or without their constant's prefix and in
// another letter case: "ftAutoInc", "blob", "Primary" and "clMax" all resolve. Index columns may
// come as an array instead of one string joined with semicolons.
TEST(TableJsonSchema, HandWrittenSchemaTakesDefaultsAndLooseSpellings) {
  const TTableSchema s = ParseSchemaJson(R"({
      "fields": [{"name": "ID", "type": "ftAutoInc"}, {"name": "TEXT", "type": "blob"}],
      "indexes": [{"name": "PrimaryKey", "fields": ["ID"], "options": ["Primary"]}],
      "compression": "clMax"})");
  ASSERT_EQ(s.Fields.size(), 2u);
  EXPECT_EQ(s.Fields[0].DataType, ftAutoInc);
  EXPECT_EQ(s.Fields[1].DataType, ftBlob);
  EXPECT_EQ(s.Fields[1].Size, 0);
  EXPECT_EQ(s.Indexes[0].Options, ixPrimary);
  EXPECT_EQ(s.Compression, clMax);
  // The text gives neither a blob block size nor an encrypted flag, so 512 and false are the
  // parser's defaults.
  EXPECT_EQ(s.BLOBBlockSize, 512);
  EXPECT_FALSE(s.Encrypted);
}

TEST(TableJsonSchema, RefusesSchemasWithTheReason) {
  const struct {
    const char* text;
    // A fragment that the message must contain, so wording around it may change freely. Fields are
    // numbered from one in messages: the nameless first field is reported as "field 1".
    const char* says;
  } kCases[] = {
      {"{", "is not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"indexes": []})", "\"fields\" is missing"},
      {R"({"fields": []})", "at least one field"},
      {R"({"fields": [{"name": "A", "type": "Text"}]})", "unknown type \"Text\""},
      {R"({"fields": [{"type": "Integer"}]})", "field 1: \"name\" is missing"},
      {R"({"fields": [{"name": "A", "type": "String", "size": -1}]})", "size must be between"},
      {R"({"fields": [{"name": "A", "type": "Integer", "lenght": 4}]})", "unknown key \"lenght\""},
      {R"({"fields": [{"name": "A", "type": "Integer"}], "blob_blocksize": 9})",
       "unknown key \"blob_blocksize\""},
      {R"({"fields": [{"name": "A", "type": "Integer"}], "compression": "zip"})",
       "\"compression\" must be one of"},
      {R"({"fields": [{"name": "A", "type": "Integer"}], "blob_block_size": 0})",
       "\"blob_block_size\" must be between 1"},
      {R"({"fields": [{"name": "A", "type": "Integer"}], "encrypted": "yes"})",
       "must be true or false"},
      {R"({"fields": [{"name": "A", "type": "Integer"}],
           "indexes": [{"name": "X", "fields": "A", "options": ["clustered"]}]})",
       "unknown option \"clustered\""},
  };
  for (const auto& c : kCases) {
    // Reaching ADD_FAILURE means the text was accepted. It records the failure without leaving the
    // loop, so the remaining cases still run. An exception of an unrelated type is not caught here
    // and fails the whole test.
    try {
      ParseSchemaJson(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

TEST(TableJsonRecord, EveryTypeRoundTripsThroughALine) {
  const auto fields = EveryType();
  // One value for each field of EveryType, in the same order. The integers sit at the edges of
  // their types, and -9007199254740993 is -(2^53 + 1), which a double cannot hold, so it survives
  // only if large integers stay integers throughout. The time is set on 1899-12-30, day zero of
  // the date format, leaving just the fraction of a day.
  std::vector<TFieldValue> values = {
      std::string("caf\xC3\xA9"),  // UTF-8 text in a UTF-8 notebook
      std::int64_t{-32768},
      std::int64_t{2147483647},
      std::int64_t{65535},
      true,
      0.1,
      12.5,
      At(2024, 2, 29, 0, 0, 0, 0),
      At(1899, 12, 30, 23, 59, 58, 250),
      At(1999, 12, 31, 13, 45, 10, 5),
      std::string("\x00\xFF\x10", 3),
      std::string("\x00\x01\x02\xFE\xFF", 5),
      std::string(),  // an empty BLOB is NULL
      std::u16string(u"\u00e9t\u00e9"),
      std::int64_t{-9007199254740993},
      std::int64_t{41},
  };
  // Field M gets an explicit null in place of the empty string, so the line shows null and the
  // comparison after reading back expects null too.
  values[12] = std::monostate{};
  const std::string line = RecordToJsonLine(fields, values, TBlobForm::kBase64);
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["S"], "caf\xC3\xA9");
  EXPECT_EQ(j["D"], "2024-02-29");
  EXPECT_EQ(j["T"], "23:59:58.250");
  EXPECT_EQ(j["DT"], "1999-12-31T13:45:10.005");
  // Three bytes in a field of size 4 give exactly four characters: the value is written at its own
  // length, not filled up to the field's size.
  EXPECT_EQ(j["BY"], "AP8Q");
  EXPECT_EQ(j["BL"], "AAEC/v8=");
  EXPECT_TRUE(j["M"].is_null());
  EXPECT_EQ(j["ID"], 41);
  // Checked on the raw text because the parsed object sorts its keys and would hide the order;
  // sorted, "B" would come first. Calling rfind with position 0 makes this a prefix test.
  EXPECT_EQ(line.rfind("{\"S\":", 0), 0u) << "fields keep the table's order: " << line;

  // Back, without the key, as `insert` reads it.
  auto without_key = j;
  // The parser refuses a line that names the auto-increment key. Dumping the object also writes
  // the keys in sorted order, so reading back has to match fields by name rather than position.
  without_key.erase("ID");
  const auto back = ParseRecordJsonLine(fields, without_key.dump());
  ASSERT_EQ(back.size(), fields.size());
  for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
    // Dates and times pass through text with millisecond precision, so they may differ in the last
    // bits. The tolerance of 1e-8 day is about 0.86 ms, which still catches an error of one
    // millisecond. The other doubles, 0.1 and 12.5, must return exactly.
    if (const auto* d = std::get_if<double>(&values[i]); d && i >= 7 && i <= 9)
      EXPECT_NEAR(std::get<double>(back[i]), *d, 1e-8) << fields[i].Name;
    else
      EXPECT_EQ(back[i], values[i]) << fields[i].Name;
  }
  // A field that the line leaves out comes back as null, here the key.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(back.back()));
}

// In digest form a blob becomes an object with its byte count and the lowercase hex SHA-256 of its
// raw bytes. An empty string value still yields an object with size 0, unlike the null value in
// the round-trip test.
TEST(TableJsonRecord, DigestFormGivesSizeAndSha256) {
  const std::vector<TFieldDef> fields = {{"BL", ftBlob, 0, false}, {"E", ftBlob, 0, false}};
  const auto j = nlohmann::json::parse(
      RecordToJsonLine(fields, {std::string("abc"), std::string()}, TBlobForm::kDigest));
  EXPECT_EQ(j["BL"]["size"], 3);
  EXPECT_EQ(j["BL"]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(j["E"]["size"], 0);
  EXPECT_EQ(j["E"]["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TableJsonRecord, RefusesLinesWithTheReason) {
  const auto fields = EveryType();
  const struct {
    const char* line;
    // Sizes count bytes, not characters: "four" takes 8 bytes in UTF-16 against a limit of 6, and
    // "AAAAAAA=" decodes to 5 bytes against 4. Field names ignore case, so "S" and "s" together
    // count as a duplicate.
    const char* says;
  } kCases[] = {
      {R"({"ID": 5})", "key field \"ID\" is given by the table"},
      {R"({"NOPE": 1})", "no field \"NOPE\""},
      {R"({"I": "7"})", "\"I\" must be a whole number"},
      {R"({"I": 1.5})", "\"I\" must be a whole number"},
      {R"({"SI": 40000})", "between -32768 and 32767"},
      {R"({"W": -1})", "between 0 and 65535"},
      {R"({"I": 2147483648})", "between"},
      {R"({"B": 1})", "true or false"},
      {R"({"F": "1.0"})", "must be a number"},
      {R"({"S": "eleven char"})", "11 bytes does not fit its size of 10"},
      {R"({"WS": "four"})", "8 bytes (UTF-16) does not fit its size of 6"},
      {R"({"BY": "AAAAAAA="})", "5 bytes do not fit"},
      {R"({"BL": "not base64"})", "not valid base64"},
      {R"({"BL": {"size": 1, "sha256": "00"}})", "a digest cannot be stored"},
      {R"({"D": "2024-13-01"})", "must be a date of the form"},
      {R"({"DT": "2024-01-01T25:00"})", "must be a date of the form"},
      {R"({"S": "a", "s": "b"})", "given twice"},
      {R"([1])", "must be a JSON object"},
      {R"({"S": )", "not valid JSON"},
  };
  for (const auto& c : kCases) {
    try {
      ParseRecordJsonLine(fields, c.line);
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.line << " -> " << e.what();
    }
  }
}

TEST(TableJsonBase64, DecodesOnlyStrictPaddedText) {
  EXPECT_EQ(Base64Decode(""), std::string());
  EXPECT_EQ(Base64Decode("QQ=="), std::string("A"));
  EXPECT_EQ(Base64Decode("QUI="), std::string("AB"));
  EXPECT_EQ(Base64Decode("QUJD"), std::string("ABC"));
  // "QR==" has the right length and padding but is refused because R leaves a nonzero bit among
  // the four that are discarded; "QQ==" leaves zeros there. The others break the length, the place
  // of the padding or the alphabet, including whitespace and the URL variant's "-".
  for (const char* bad :
       {"QQ", "QQ=", "Q===", "QR==", "QUJ=QUJD", "QU=I", "QU I", "QUJ\n", "QUJD====", "Q-I="})
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // The lengths cover each remainder modulo 3, hence each padding form, and 256 brings in every
  // byte value.
  for (std::size_t n : {0u, 1u, 2u, 3u, 255u, 256u}) {
    const std::span<const std::uint8_t> part(all.data(), n);
    EXPECT_EQ(Base64Decode(Base64Encode(part)), std::string(all.begin(), all.begin() + n)) << n;
  }
}

}  // namespace
}  // namespace bp::cli
