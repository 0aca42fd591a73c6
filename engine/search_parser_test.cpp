/*
 * Checks the search expression parser: text goes into TSearchParser::Parse, and the tokens are
 * then evaluated over a whole table through a data source or against one record at a time. The
 * parameterised fixture repeats its tests over the same records for different index setups and
 * code pages, and its Select helper demands that both ways of evaluating agree. Two further tests
 * count record reads to tell an index lookup from a full scan. The rest call the like matcher and
 * the text-to-value conversions directly.
 */
#include "engine/search_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_format.h"
#include "testing/memory_index_table.h"

namespace bp {
namespace {

using index_fixture::Field;

// Field numbers as slots and parser use them. The key field ID is not counted, so kImg is 0
// although IMG is the second entry in the MemoryTable constructor. The order must follow that
// constructor's list, or rows would be written into the wrong slots.
enum Col { kImg, kTitle, kNotes, kWide, kFlag, kPrice, kDay, kBig, kSmall, kBody };

// A nullopt leaves the field null in the stored record, while flag is written for every row, so
// FLAG is never null.
struct Row {
  std::int32_t id;
  std::optional<std::int32_t> img;
  std::optional<std::string> title;  // also stored in the wide field
  std::optional<double> price;
  std::optional<std::string> day;  // dd.mm.yyyy
  bool flag = false;
};

// Eight records with NULLs in every filtered field, texts that share
// prefixes and differ in case, a quote and a "%" inside a text.
const Row kRows[] = {
    {1, 3, "Ab", 1.5, "15.12.2026", true},
    {2, 4, "Abc", 2.25, "16.12.2026", true},
    {3, std::nullopt, "Abz", std::nullopt, std::nullopt},
    {4, 3, "A", -1, "01.01.2026"},
    {5, 7, std::nullopt, 10, std::nullopt},
    {6, 12, "ab", 0, std::nullopt},
    {7, 5, "x'y", std::nullopt, std::nullopt},
    {8, 1, "b%c", std::nullopt, std::nullopt},
};

// The table the filters run over; it counts every record it hands out.
class MemoryTable : public index_fixture::TMemoryIndexTable {
 public:
  // NOTES is left unset by AddRow, which is why the condition [NOTES] is null selects all rows.
  MemoryTable()
      : TMemoryIndexTable({Field("ID", ftAutoInc), Field("IMG", ftInteger),
                           Field("TITLE", ftString, 20), Field("NOTES", ftString, 10),
                           Field("WT", ftWideString, 10), Field("FLAG", ftBoolean),
                           Field("PRICE", ftFloat), Field("DAY", ftDate), Field("BIG", ftLargeint),
                           Field("SMALL", ftSmallint), Field("BODY", ftBlob)}) {}

  // A record with every field null until set.
  std::vector<std::uint8_t> NewRecord(std::int32_t id) const {
    return TMemoryIndexTable::NewRecord(id, true);
  }
  void AddRow(const Row& row) {
    auto rec = NewRecord(row.id);
    if (row.img) PutInt32Slot(Slot(rec, kImg), *row.img);
    if (row.title) {
      PutStringSlot(Slot(rec, kTitle), *row.title);
      PutWideStringSlot(Slot(rec, kWide), Utf8ToUtf16(*row.title));
    }
    if (row.price) PutDoubleSlot(Slot(rec, kPrice), *row.price);
    // The day text is read with the user's date format, so the formats have to be set before a row
    // is added.
    if (row.day) PutInt32Slot(Slot(rec, kDay), FilterStrToDate(*row.day));
    PutBoolSlot(Slot(rec, kFlag), row.flag);
    // The LL factor makes this a 64-bit product: ID 1 already gives 5,000,000,000, above the
    // 32-bit range, and ID 2 gives the 10000000000 that a test looks for.
    PutInt64Slot(Slot(rec, kBig), row.id * 5'000'000'000LL);
    PutInt16Slot(Slot(rec, kSmall), static_cast<std::int16_t>(-row.id));
    Add(std::move(rec));
  }

  TFilterTable Table() const { return {def, layout}; }
};

using ScanSource = index_fixture::TScanSource;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

enum class Indexes { kNone, kKeyOnly, kAutomatic };

// Under a single-byte code page string comparison goes through the rank table,
// where partial conditions can be answered from an index too.
class SearchParserTest : public ::testing::TestWithParam<std::tuple<Indexes, CodePage>> {
 protected:
  Indexes IndexesParam() const { return std::get<0>(GetParam()); }
  void SetUp() override {
    // The code page comes first because string comparison, and with it the order of an index on
    // text, depends on it. The formats must precede the rows, whose days are parsed as dd.mm.yyyy,
    // and the indexes are made last, over the finished records.
    code_page_.emplace(std::get<1>(GetParam()));
    LocaleFormats formats;
    formats.short_date = "%d.%m.%Y";
    formats.decimal_separator = '.';
    SetUserLocaleFormats(formats);
    for (const Row& row : kRows) table_.AddRow(row);
    if (IndexesParam() != Indexes::kNone) table_.MakeIndexes(IndexesParam() == Indexes::kAutomatic);
  }
  void TearDown() override {
    ResetUserLocaleFormats();
    code_page_.reset();
  }

  std::unique_ptr<TFilterDataSource> Source() {
    if (IndexesParam() == Indexes::kNone) return std::make_unique<ScanSource>(table_);
    return std::make_unique<TIndexedFilterSource>(table_.def, *table_.indexes, table_);
  }

  // IDs the whole-table evaluation selects; checks that the one-record
  // evaluation agrees on every record.
  std::set<std::int32_t> Select(const std::string& text, TFilterOptions options = 0) {
    const TFilterTable table = table_.Table();
    TSearchParser parser(table);
    parser.SetFilterOptions(options);
    parser.Parse(text);
    auto source = Source();
    // The bits are numbered by record position, not by ID; the loop below turns positions into
    // IDs. The reference is still read after EvaluateRecord has run on the same parser, so the
    // one-record path must leave the whole-table result alone.
    const TBitsArray& set = parser.EvaluateTable(*source);
    EXPECT_EQ(set.size(), table_.records.size());
    std::set<std::int32_t> ids;
    for (std::size_t r = 0; r < table_.records.size(); ++r) {
      const std::int32_t id = GetRecordKey(table_.records[r], table_.layout);
      if (set.at(r)) ids.insert(id);
      EXPECT_EQ(parser.EvaluateRecord(ConstRecordBytes(table_.records[r])), set.at(r) != 0)
          << text << ": record " << id;
    }
    return ids;
  }

  std::optional<ScopedCodePage> code_page_;
  MemoryTable table_;
};

using Ids = std::set<std::int32_t>;
const Ids kAll = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr TFilterOptions kExact = foNoPartialCompare;
constexpr TFilterOptions kNoCase = foCaseInsensitive;

// The expected sets hold under every parameter combination: an index may change how many records
// are read but not which are selected. IMG < 5 shows the null rule, as record 3 with its null IMG
// joins 1, 2, 4 and 8.
TEST_P(SearchParserTest, ExpressionsSelectTheSameRecordsWholeTableAndOneByOne) {
  struct Case {
    const char* text;
    TFilterOptions options;
    Ids expected;
  };
  // For the precedence rows, record 2 has IMG 4 and record 4 has IMG 3. Without brackets, ID = 2
  // or (ID = 4 and IMG = 3) selects 2 and 4; with brackets around the or, the IMG test applies to
  // both and drops 2. A % stored in a text is an ordinary character, so 'b_c' finds record 8.
  const Case cases[] = {
      // Spacing, letter case of keywords and names, one trailing character.
      {"ID = 3", 0, {3}},
      {"id=3", 0, {3}},
      {"ID =3", 0, {3}},
      {"ID   =   3", 0, {3}},
      {"ID = 3 ", 0, {3}},
      {"ID = 3)", 0, {3}},
      {"ID = 12", 0, {}},
      {"ID <> 3", 0, {1, 2, 4, 5, 6, 7, 8}},
      {"ID >= 7", 0, {7, 8}},
      {"ID < 2", 0, {1}},
      // Partial string comparison, and exact with foNoPartialCompare.
      {"TITLE = 'Ab'", 0, {1, 2, 3}},
      {"TITLE = 'Ab'", kExact, {1}},
      {"TITLE = 'Ab*'", 0, {1, 2, 3}},
      {"TITLE = 'ab'", kNoCase, {1, 2, 3, 6}},
      {"TITLE = 'ab'", kNoCase | kExact, {1, 6}},
      {"TITLE='Ab'", 0, {1, 2, 3}},
      {"TITLE = \"x'y\"", kExact, {7}},
      {"TITLE = 'x''y'", kExact, {7}},
      {"TITLE > 'w'", kExact, {7}},
      {"WT = 'Ab'", 0, {1, 2, 3}},
      {"WT = 'Ab'", kExact, {1}},
      {"WT = 'AB'", kNoCase | kExact, {1, 6}},
      // The empty literal means NULL, whatever the options.
      {"TITLE = ''", 0, {5}},
      {"TITLE = ''", kExact, {5}},
      {"TITLE <> ''", 0, {1, 2, 3, 4, 6, 7, 8}},
      {"TITLE <> ''", kExact, {1, 2, 3, 4, 6, 7, 8}},
      {"TITLE is null", 0, {5}},
      {"TITLE isnotnull", 0, {1, 2, 3, 4, 6, 7, 8}},
      {"title IS  NOT  NULL", 0, {1, 2, 3, 4, 6, 7, 8}},
      {"ID = ''", 0, {}},
      {"ID <> ''", 0, kAll},
      // NULL is below every value.
      {"IMG = 3", 0, {1, 4}},
      {"IMG <> 3", 0, {2, 3, 5, 6, 7, 8}},
      {"IMG < 5", 0, {1, 2, 3, 4, 8}},
      {"IMG <= 3", 0, {1, 3, 4, 8}},
      {"IMG > 5", 0, {5, 6}},
      {"IMG >= 5", 0, {5, 6, 7}},
      {"not (TITLE = 'Ab')", kExact, {2, 3, 4, 5, 6, 7, 8}},
      {"TITLE <> 'Ab'", kExact, {2, 3, 4, 5, 6, 7, 8}},
      // like: never a NULL field, either way.
      {"TITLE like 'a%'", 0, {6}},
      {"TITLE like 'a%'", kNoCase, {1, 2, 3, 4, 6}},
      {"TITLE not like 'a%'", 0, {1, 2, 3, 4, 7, 8}},
      {"TITLE like 'A_'", 0, {1}},
      {"TITLE like '%c'", 0, {2, 8}},
      {"TITLE like '%'", 0, {1, 2, 3, 4, 6, 7, 8}},
      {"TITLE like '%b%'", 0, {1, 2, 3, 6, 8}},
      {"TITLE like 'x''y'", 0, {7}},
      {"TITLE LIKE 'b_c'", 0, {8}},
      {"WT like 'a%'", kNoCase, {1, 2, 3, 4, 6}},
      {"WT not like '%c'", 0, {1, 3, 4, 6, 7}},
      // Precedence: not binds tighter than and, and tighter than or.
      {"(ID = 1 or ID = 2) and IMG = 3", 0, {1}},
      {"ID = 2 or ID = 4 and IMG = 3", 0, {2, 4}},
      {"(ID = 2 or ID = 4) and IMG = 3", 0, {4}},
      {"not ID = 1 and IMG = 3", 0, {4}},
      {"not (ID = 1 or ID = 2)", 0, {3, 4, 5, 6, 7, 8}},
      {"not not ID = 1", 0, {1}},
      {"((ID = 1))", 0, {1}},
      {"(not ID = 1)", 0, {2, 3, 4, 5, 6, 7, 8}},
      {"ID = 1 or ID = 2 or ID = 3 and (IMG = 3 or IMG is null)", 0, {1, 2, 3}},
      // Brackets around names; a name beginning with "not".
      {"[TITLE] = 'A'", kExact, {4}},
      {"[ TITLE ] = 'A'", kExact, {4}},
      {"[NOTES] is null", 0, kAll},
      // Other field types.
      {"PRICE = 2.25", 0, {2}},
      {"PRICE < 0", 0, {3, 4, 7, 8}},
      {"PRICE >= +1.5", 0, {1, 2, 5}},
      {"FLAG = true", 0, {1, 2}},
      {"FLAG = False", 0, {3, 4, 5, 6, 7, 8}},
      {"DAY = '15.12.2026'", 0, {1}},
      {"DAY < '1.6.2026'", 0, {3, 4, 5, 6, 7, 8}},
      {"BIG = 10000000000", 0, {2}},
      {"SMALL <= -7", 0, {7, 8}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Select(c.text, c.options), c.expected) << c.text << " options " << int(c.options);
}

TEST_P(SearchParserTest, BadTextsFailWithTheirMessagesAndLeaveNoTokens) {
  const std::string like_message =
      "Error in TVizaDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
      "string field!";
  struct Case {
    std::string text;
    std::string message;
  };
  // One stray character after the expression is accepted, as "ID = 3)" shows in the test before,
  // but the two blanks after "ID = 12" are not. NOTES without brackets is read as the keyword not
  // followed by a field ES, which is why the valid case writes [NOTES]. 1-2 is taken as one number
  // and refused only by the integer conversion.
  const Case cases[] = {
      {"ID = 12  ", "End of line expected, but \"  \" found"},
      {"ID = 1 xyz", "End of line expected, but \" xyz\" found"},
      {"NOTES = 'a'", "Error in TVizaDataManager.InternalGetFieldNo - field \"ES\" not found!"},
      {"MISSING = 1",
       "Error in TVizaDataManager.InternalGetFieldNo - field \"MISSING\" not found!"},
      {"= 1", "Error in TVizaDataManager.InternalGetFieldNo - field \"\" not found!"},
      {"ID = 1 or", "Error in TVizaDataManager.InternalGetFieldNo - field \"\" not found!"},
      {"(ID = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"(ID = 1 ID = 2)", "Closing bracket \")\" expected, but \" ID = 2)\" found"},
      {"[TITLE = 'a'", "Closing square bracket \"]\" expected, but not found in \"TITLE = 'a'\""},
      {"[  ] = 1", "Invalid field name \"  \""},
      {"ID ~ 1", "Operator expected, but \" ~ 1\"  found"},
      {"TITLE = 'abc", "Unterminated string abc'abc"},
      {"FLAG = tru", "Unexpected meet of \"tru\"  found"},
      {"IMG = x", "Number expected, but \"x\"  found"},
      {"IMG =", "Number expected, but \"\"  found"},
      {"IMG like '1%'", like_message},
      {"ID not like '1%'", like_message},
      {"BODY = 1", "Error in TVizaDataSet.PrepareValueBuffer - unsupported field type!"},
      {"IMG = 'abc'", "'abc' is not a valid integer value"},
      {"IMG = 1-2", "'1-2' is not a valid integer value"},
      {"SMALL = 70000", "'70000' is out of range for field \"SMALL\""},
      {"PRICE = 1.2.3", "'1.2.3' is not a valid floating point value"},
      {"DAY = '32.01.2026'", "'32.01.2026' is not a valid date"},
      {std::string(300, '(') + "ID = 1", "TSearchParser.Parse - Expression is nested too deeply."},
  };
  const TFilterTable table = table_.Table();
  TSearchParser parser(table);
  for (const Case& c : cases) {
    // Loads a valid condition first; without it, Empty() after the failure would hold even if
    // Parse never cleared the earlier tokens.
    parser.Parse("ID = 1");
    ASSERT_FALSE(parser.Empty());
    EXPECT_EQ(MessageOf([&] { parser.Parse(c.text); }), c.message) << c.text;
    EXPECT_TRUE(parser.Empty()) << c.text;
    EXPECT_EQ(MessageOf([&] { parser.EvaluateRecord(ConstRecordBytes(table_.records[0])); }),
              "TSearchParser.Parse - Expression is blank.")
        << c.text;
  }
  EXPECT_THROW(parser.Parse("IMG = 'abc'"), EConvertError);
}

TEST_P(SearchParserTest, BlankTextParsesToNothingAndCannotBeEvaluated) {
  const TFilterTable table = table_.Table();
  TSearchParser parser(table);
  // Blank text is no error for Parse, only for evaluation, so a caller has to test Empty() before
  // evaluating.
  for (const char* text : {"", "   ", " \t "}) {
    parser.Parse(text);
    EXPECT_TRUE(parser.Empty());
    auto source = Source();
    EXPECT_EQ(MessageOf([&] { parser.EvaluateTable(*source); }),
              "TSearchParser.Parse - Expression is blank.");
  }
}

TEST_P(SearchParserTest, TokensKeepSourceOrderAndDropBracketsAroundOneCondition) {
  const TFilterTable table = table_.Table();
  TSearchParser parser(table);
  using K = TSearchTokenKind;
  auto kinds = [&](const char* text) {
    parser.Parse(text);
    std::vector<K> out;
    for (const auto& t : parser.Tokens()) out.push_back(t.Kind);
    return out;
  };
  EXPECT_EQ(kinds("(ID = 1)"), (std::vector<K>{K::kCondition}));
  EXPECT_EQ(kinds("not (ID = 1 or ID = 2) and IMG is null"),
            (std::vector<K>{K::kNot, K::kOpenBracket, K::kCondition, K::kOr, K::kCondition,
                            K::kCloseBracket, K::kAnd, K::kCondition}));
  // Refers into the parser's token list, so it is read before the next Parse replaces the tokens.
  // The condition "is null" is stored as equality with the null flag set, without an operator of
  // its own.
  const TSearchOperation& c = parser.Tokens().back();
  EXPECT_EQ(c.FieldName, "IMG");
  EXPECT_EQ(c.FieldNo, kImg);
  EXPECT_EQ(c.Value.Operator, soEqual);
  EXPECT_TRUE(c.Value.NullValue);
  parser.Parse("id = 7");
  // The key has no number among the data fields and is marked by -1.
  EXPECT_EQ(parser.Tokens()[0].FieldNo, -1);
  // The literal is held in a buffer laid out like a whole record, with 7 in the key's slot, so the
  // functions that read stored records can read it too. That explains the size checked next.
  EXPECT_EQ(GetRecordKey(parser.Tokens()[0].Value.Buffer, table_.layout), 7);
  EXPECT_EQ(parser.Tokens()[0].Value.Buffer.size(),
            static_cast<std::size_t>(table_.layout.RecordSize + kRecordBufferExtra));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SearchParserTest,
    ::testing::Combine(::testing::Values(Indexes::kNone, Indexes::kKeyOnly, Indexes::kAutomatic),
                       ::testing::Values(CodePage::kUtf8, CodePage::kWindows1252)),
    [](const auto& info) {
      // The test framework needs a unique suffix made of letters, digits or underscores; one of
      // the six is KeyIndexWindows1252.
      const Indexes indexes = std::get<0>(info.param);
      const std::string name = indexes == Indexes::kNone      ? "NoIndexes"
                               : indexes == Indexes::kKeyOnly ? "KeyIndex"
                                                              : "AutomaticIndexes";
      return name + (std::get<1>(info.param) == CodePage::kUtf8 ? "Utf8" : "Windows1252");
    });

TEST(SearchParserIndexTest, IdEqualsIsAnsweredFromTheKeyIndexWithoutReadingEveryRecord) {
  MemoryTable t;
  for (std::int32_t id = 1; id <= 1000; ++id) {
    auto rec = t.NewRecord(id);
    PutInt32Slot(t.Slot(rec, kImg), id % 7);
    t.Add(std::move(rec));
  }
  // Records out of key order, as deletes leave them.
  std::swap(t.records[10], t.records[900]);
  // Built after the swap, since index entries lead to record positions. ID 901 was at position 900
  // and now sits at 10, where the result bit is expected.
  t.MakeIndexes(false);
  TIndexedFilterSource source(t.def, *t.indexes, t);
  const TFilterTable table = t.Table();
  TSearchParser parser(table);

  parser.Parse("ID = 901");
  t.reads = 0;
  const TBitsArray& set = parser.EvaluateTable(source);
  EXPECT_LE(t.reads, 25);  // two binary searches over 1000 entries
  std::vector<std::size_t> selected;
  for (std::size_t r = 0; r < set.size(); ++r)
    if (set[r]) selected.push_back(r);
  EXPECT_EQ(selected, std::vector<std::size_t>{10});

  // Without an index on the field every record is read.
  parser.Parse("IMG = 3");
  t.reads = 0;
  parser.EvaluateTable(source);
  EXPECT_EQ(t.reads, 1000);
}

TEST(SearchParserIndexTest, PartialStringConditionsUseTheIndexOnlyUnderARankTable) {
  ScopedCodePage code_page(CodePage::kWindows1252);
  // A partial condition is answered from an index only with a rank table; without one the read
  // limit below would not hold, so the test is skipped.
  if (!UserCollation().uses_rank_table()) GTEST_SKIP() << "the locale ties some characters";
  MemoryTable t;
  for (std::int32_t id = 1; id <= 1000; ++id) {
    auto rec = t.NewRecord(id);
    char title[8];
    // 7 shares no factor with 1000, so IDs 1 to 1000 produce each number from 000 to 999 once, in
    // scrambled order: ID 1 gives t007, ID 2 gives T014. Ten of them, 120 to 129, begin with 12. A
    // title is four characters plus the zero, which fits the buffer of 8.
    std::snprintf(title, sizeof title, "%c%03d", id % 2 ? 't' : 'T', (id * 7) % 1000);
    PutStringSlot(t.Slot(rec, kTitle), title);
    t.Add(std::move(rec));
  }
  t.MakeIndexes(true);
  TIndexedFilterSource source(t.def, *t.indexes, t);
  const TFilterTable table = t.Table();
  TSearchParser parser(table);
  parser.SetFilterOptions(foCaseInsensitive);
  parser.Parse("TITLE = 't12'");
  t.reads = 0;
  const TBitsArray& set = parser.EvaluateTable(source);
  // Titles sharing a prefix lie next to each other in the index, so finding both ends of the run
  // is enough and the matches themselves need not be read.
  EXPECT_LE(t.reads, 25);
  std::int32_t selected = 0;
  for (std::size_t r = 0; r < set.size(); ++r) {
    const std::string title =
        GetStringSlot(FieldSlot(ConstRecordBytes(t.records[r]), t.layout, t.def, kTitle));
    EXPECT_EQ(set[r] != 0, title.substr(1, 2) == "12") << title;
    selected += set[r];
  }
  EXPECT_EQ(selected, 10);
}

TEST(LikeTest, PatternsMatchCharactersAndRunsIncludingUtf8) {
  const Collation& c = UserCollation();
  struct Case {
    const char* text;
    const char* pattern;
    bool utf8;
    bool expected;
  };
  // The accented text is three characters in five bytes, so _t_ matches it only when it is counted
  // as UTF-8. In abcbc the first bc is not at the end, so the % has to stretch further. The last
  // row would cost a plain backtracking matcher an enormous number of attempts before it fails.
  const Case cases[] = {
      {"", "%", true, true},
      {"", "", true, true},
      {"", "_", true, false},
      {"abc", "a%c", true, true},
      {"abcbc", "a%bc", true, true},
      {"abcbd", "a%bc", true, false},
      {"ab", "a%b%", true, true},
      {"aXbXc", "a_b_c", true, true},
      {"\xC3\xA9t\xC3\xA9", "_t_", true, true},
      {"\xC3\xA9t\xC3\xA9", "_t_", false, false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%a%a%a%a%a%c", true, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(LikeMatches(k.text, k.pattern, false, k.utf8, c), k.expected)
        << k.text << " like " << k.pattern;
  EXPECT_TRUE(LikeMatches("ABC", "a%c", true, true, c));
  EXPECT_FALSE(LikeMatches("ABC", "a%c", false, true, c));
}

TEST(FilterValuesTest, DatesAndTimesFollowTheUsersFormats) {
  LocaleFormats formats;
  formats.short_date = "%m/%d/%y";
  formats.decimal_separator = ',';
  SetUserLocaleFormats(formats);
  EXPECT_EQ(FilterStrToDate("12/15/2026"), FilterStrToDate("12/15/26"));
  // Dates are day numbers in which the first day of year 1 is 1, not 0.
  EXPECT_EQ(FilterStrToDate("1/1/0001"), 1);
  // Times are milliseconds since midnight: 10:30 is 630 minutes, or 37,800,000. In the next checks
  // 12 am counts as hour 0 and 1 PM as hour 13.
  EXPECT_EQ(FilterStrToTime("10:30"), (10 * 60 + 30) * 60'000);
  EXPECT_EQ(FilterStrToTime("12:00:01 am"), 1000);
  EXPECT_EQ(FilterStrToTime("1:02:03.004 PM"), ((13 * 60 + 2) * 60 + 3) * 1000 + 4);
  // The day number is not reduced by one before scaling: day 2 gives 172,800,000, plus 1,000 for
  // the second.
  EXPECT_DOUBLE_EQ(FilterStrToDateTime("1/2/0001 00:00:01"), 86'400'000.0 * 2 + 1000);
  EXPECT_DOUBLE_EQ(FilterStrToFloat("-1,5"), -1.5);
  for (const char* bad : {"2/30/2026", "13/1/2026", "1/2/3/4", "x"})
    EXPECT_THROW(FilterStrToDate(bad), EConvertError) << bad;
  EXPECT_THROW(FilterStrToTime("24:00"), EConvertError);
  EXPECT_THROW(FilterStrToFloat("1.5"), EConvertError);
  // This test has no fixture to reset the formats, so it does so itself.
  ResetUserLocaleFormats();
}

}  // namespace
}  // namespace bp
