/*
 * Checks ordering, case mapping and case-insensitive matching in Collation for several pairs of
 * locale and code page. The parameterised tests build a Collation from their Config in SetUp and
 * pass UTF-8 literals through T, so the same expectations serve UTF-8 and Windows-1252. Sample
 * supplies the mixed strings that the ordering and bisection tests compare with one another. The
 * plain tests at the end pin results that depend on one locale or on the current code page
 * setting.
 */
#include "platform/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace bp {
namespace {

// Constructing std::locale by name throws std::runtime_error for a name the system does not know,
// so the attempt itself is the test.
bool LocaleAvailable(const char* name) {
  try {
    std::locale loc(name);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

struct Config {
  const char* locale;
  CodePage cp;
};

// GoogleTest accepts only letters, digits and underscores here and needs unique names, so other
// characters become underscores and the code page is appended: de_DE.UTF-8 gives de_DE_UTF_8_utf8
// and de_DE_UTF_8_1252.
std::string ConfigName(const ::testing::TestParamInfo<Config>& info) {
  std::string name = info.param.locale;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name + (info.param.cp == CodePage::kUtf8 ? "_utf8" : "_1252");
}

class CollationTest : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no body meets a null
    // collation_.
    if (!LocaleAvailable(GetParam().locale)) GTEST_SKIP() << GetParam().locale << " not installed";
    collation_ = std::make_unique<Collation>(GetParam().locale, GetParam().cp);
  }
  // UTF-8 source text in the configuration's code page.
  std::string T(std::string_view utf8) const { return Utf8ToCodePage(utf8, GetParam().cp); }

  // Text that a title column holds: case pairs, accents, prefixes, digits,
  // punctuation, the empty string, and a legacy Windows-1252 value.
  std::vector<std::string> Sample() const;

  std::unique_ptr<Collation> collation_;
};

std::vector<std::string> CollationTest::Sample() const {
  std::vector<std::string> s;
  for (const char* u :
       {"",       "a",  "A", "ab", "Ab", "AB",    "a-b",    "a b",   "abc",   "b",
        "B",      "é",  "É", "e",  "f",  "Äpfel", "apfel",  "Apfel", "Birne", "zebra",
        "Zürich", "10", "9", "_x", "ÿ",  "Ÿ",     "straße", "Œuvre", "€ 5",   "a\x01"})
    s.push_back(T(u));
  s.push_back("Caf\xE9");  // legacy bytes: Windows-1252 in either code page
  return s;
}

TEST_P(CollationTest, BothComparisonsAreStrictWeakOrders) {
  std::vector<std::string> s = Sample();
  for (bool ignore_case : {false, true}) {
    auto cmp = [&](const std::string& a, const std::string& b) {
      return ignore_case ? collation_->CompareText(a, b) : collation_->Compare(a, b);
    };
    for (const std::string& a : s) {
      EXPECT_EQ(cmp(a, a), 0);
      for (const std::string& b : s) {
        // Exact negation is stricter than opposite signs: 2 one way and -1 the other would fail.
        ASSERT_EQ(cmp(a, b), -cmp(b, a)) << a << " / " << b;
        for (const std::string& c : s) {
          // The loops reach each triple in both directions, so two ties in a row must give a
          // third: a <= c from one order and c <= a from the other leave only 0. Sorting and
          // bisection rely on that.
          if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
            ASSERT_LE(cmp(a, c), 0) << a << " / " << b << " / " << c;
            if (cmp(a, b) < 0 || cmp(b, c) < 0) {
              ASSERT_LT(cmp(a, c), 0) << a << " / " << b << " / " << c;
            }
          }
        }
      }
    }
  }
}

TEST_P(CollationTest, SortedOrderFindsEveryValueByBisection) {
  std::vector<std::string> s = Sample();
  for (bool ignore_case : {false, true}) {
    auto less = [&](const std::string& a, const std::string& b) {
      return (ignore_case ? collation_->CompareText(a, b) : collation_->Compare(a, b)) < 0;
    };
    std::vector<std::string> sorted = s;
    std::sort(sorted.begin(), sorted.end(), less);
    for (const std::string& x : s) {
      auto [lo, hi] = std::equal_range(sorted.begin(), sorted.end(), x, less);
      // Ignoring case, a and A fall into one range, so the range is searched for the exact bytes.
      EXPECT_TRUE(std::find(lo, hi, x) != hi) << x << (ignore_case ? " (ignoring case)" : "");
    }
    // Searching for a differently cased value finds its case-insensitive peers.
    if (ignore_case) {
      auto [lo, hi] = std::equal_range(sorted.begin(), sorted.end(), T("APFEL"), less);
      EXPECT_EQ(hi - lo, 2) << "apfel and Apfel match, Äpfel does not";
    }
  }
}

// Ignoring case must not ignore accents: é matches É but not e. A proper prefix sorts first even
// when the letters differ in case, as ab against ABC.
TEST_P(CollationTest, CaseInsensitiveEqualityAndPrefixOrder) {
  EXPECT_EQ(collation_->CompareText(T("Café Œuvre"), T("CAFÉ œUVRE")), 0);
  EXPECT_NE(collation_->Compare(T("Café"), T("CAFÉ")), 0);
  EXPECT_NE(collation_->CompareText(T("Café"), T("Cafe")), 0);
  EXPECT_LT(collation_->Compare(T("Ab"), T("Abc")), 0);
  EXPECT_LT(collation_->CompareText(T("ab"), T("ABC")), 0);
  EXPECT_LT(collation_->Compare("", T("a")), 0);
}

// In Windows-1252 the distance between cases varies: é to É is E9 to C9, ÿ to Ÿ is FF to 9F, œ to
// Œ is 9C to 8C, so a single fixed offset would fail. ß must come back unchanged.
TEST_P(CollationTest, CaseMappingStaysInTheCodePage) {
  EXPECT_EQ(collation_->UpperCase(T("café ÿ œ straße 1")), T("CAFÉ Ÿ Œ STRAßE 1"));
  EXPECT_EQ(collation_->LowerCase(T("CAFÉ Ÿ Œ")), T("café ÿ œ"));
  // Legacy bytes keep their single-byte form in either code page.
  EXPECT_EQ(collation_->UpperCase("caf\xE9"), "CAF\xC9");
}

INSTANTIATE_TEST_SUITE_P(Locales, CollationTest,
                         ::testing::Values(Config{"C", CodePage::kUtf8},
                                           Config{"C", CodePage::kWindows1252},
                                           Config{"C.UTF-8", CodePage::kUtf8},
                                           Config{"de_DE.UTF-8", CodePage::kUtf8},
                                           Config{"de_DE.UTF-8", CodePage::kWindows1252},
                                           Config{"en_US.UTF-8", CodePage::kWindows1252}),
                         ConfigName);

TEST(CollationLocaleTest, OrderFollowsTheLocale) {
  // Code point order: accented letters after z.
  Collation c("C.UTF-8", CodePage::kWindows1252);
  EXPECT_TRUE(c.uses_rank_table());
  // By code point Ä (C4) follows B (42), and B precedes a (61); the German checks below expect the
  // reverse of both.
  EXPECT_GT(c.Compare("\xC4pfel", "Birne"), 0);
  EXPECT_LT(c.Compare("B", "a"), 0);
  if (!LocaleAvailable("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  for (CodePage cp : {CodePage::kUtf8, CodePage::kWindows1252}) {
    Collation de("de_DE.UTF-8", cp);
    EXPECT_LT(de.Compare(Utf8ToCodePage("Äpfel", cp), "Birne"), 0);
    EXPECT_LT(de.Compare("a", "B"), 0);
  }
}

TEST(CollationLocaleTest, TurkishDottedCapitalI) {
  if (!LocaleAvailable("tr_TR.UTF-8")) GTEST_SKIP() << "tr_TR.UTF-8 not installed";
  Collation tr("tr_TR.UTF-8", CodePage::kUtf8);
  // Turkish pairs i with İ (U+0130, bytes C4 B0 in UTF-8), so eight bytes of input become nine.
  EXPECT_EQ(tr.UpperCase("istanbul"), "\xC4\xB0STANBUL");
  EXPECT_EQ(tr.CompareText("\xC4\xB0stanbul", "istanbul"), 0);
}

TEST(CollationLocaleTest, UserCollationFollowsTheCodePageSetting) {
  const Collation& utf8 = UserCollation();
  EXPECT_EQ(utf8.code_page(), CodePage::kUtf8);
  EXPECT_EQ(AnsiCompareText("caf\xC3\xA9", "CAF\xC3\x89"), 0);
  EXPECT_EQ(AnsiUpperCase("caf\xC3\xA9"), "CAF\xC3\x89");
  {
    ScopedCodePage use(CodePage::kWindows1252);
    EXPECT_EQ(UserCollation().code_page(), CodePage::kWindows1252);
    EXPECT_EQ(AnsiCompareText("caf\xE9", "CAF\xC9"), 0);
    EXPECT_EQ(AnsiLowerCase("CAF\xC9"), "caf\xE9");
    EXPECT_LT(AnsiCompareStr("Ab", "Abc"), 0);
  }
  // Addresses are compared, so the reference taken at the start must outlast the switch, and
  // leaving the scope must bring the same object back.
  EXPECT_EQ(&UserCollation(), &utf8);
}

}  // namespace
}  // namespace bp
