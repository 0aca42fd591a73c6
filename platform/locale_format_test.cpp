/*
 * Checks the patterns and decimal separator taken from named locales, and the text that formatting
 * a SystemTime gives. Replaced user formats are shared by the whole process, so the test that sets
 * them also resets them. The expected texts use numeric fields only, since month and day names
 * would follow the LC_TIME of the machine.
 */
#include "platform/locale_format.h"

#include <gtest/gtest.h>

#include <locale>

namespace bp {
namespace {

TEST(LocaleFormatTest, CLocaleFormats) {
  LocaleFormats c = LocaleFormatsFor("C");
  EXPECT_EQ(c.short_date, "%m/%d/%y");
  EXPECT_EQ(c.long_time, "%H:%M:%S");
  EXPECT_EQ(c.decimal_separator, '.');
  // An unknown locale gives the C formats rather than failing.
  LocaleFormats unknown = LocaleFormatsFor("xx_NOWHERE.UTF-8");
  EXPECT_EQ(unknown.short_date, c.short_date);
  EXPECT_EQ(unknown.decimal_separator, '.');
}

TEST(LocaleFormatTest, GermanFormatsWhenInstalled) {
  // std::locale throws for a name the system lacks, whereas LocaleFormatsFor would return the C
  // formats and fail the comparisons below.
  try {
    std::locale probe("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "de_DE.UTF-8 not installed";
  }
  LocaleFormats de = LocaleFormatsFor("de_DE.UTF-8");
  EXPECT_EQ(de.short_date, "%d.%m.%Y");
  EXPECT_EQ(de.decimal_separator, ',');
  EXPECT_EQ(FormatDateTime(de.short_date, SystemTime{2024, 6, 5}), "05.06.2024");
}

TEST(LocaleFormatTest, FormatsFieldsAndWorksOutTheWeekday) {
  SystemTime st{2024, 6, 5, 7, 8, 9};
  st.day_of_week = 0;  // wrong on purpose: the date decides
  // June 5 is day 157 because 31+29+31+30+31 = 152 days precede June in a leap year.
  EXPECT_EQ(FormatDateTime("%d.%m.%Y %H:%M:%S w%w d%j", st), "05.06.2024 07:08:09 w3 d157");
  EXPECT_EQ(FormatDateTime("", st), "");
  // Nonsense fields do not crash.
  FormatDateTime("%A %B %d %j", SystemTime{0, 14, 99, 99, 99, 99});
}

TEST(LocaleFormatTest, UserFormatsCanBeReplacedAndReset) {
  SetUserLocaleFormats(LocaleFormats{"%Y-%m-%d", "%H.%M", ','});
  EXPECT_EQ(FormatShortDate(SystemTime{2024, 1, 2, 3, 4, 5}), "2024-01-02");
  EXPECT_EQ(FormatLongTime(SystemTime{2024, 1, 2, 3, 4, 5}), "03.04");
  EXPECT_EQ(UserLocaleFormats().decimal_separator, ',');
  ResetUserLocaleFormats();
  EXPECT_EQ(UserLocaleFormats().short_date, LocaleFormatsFor("").short_date);
}

}  // namespace
}  // namespace bp
