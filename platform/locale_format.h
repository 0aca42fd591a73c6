// The user's date, time and number formats, taken from the C locale of the
// environment (LC_TIME, LC_NUMERIC; LANG and LC_ALL as usual).
//
// Date and time patterns are strftime patterns ("%d.%m.%Y", "%H:%M:%S"). The
// texts these functions return are UTF-8; convert them with Utf8ToCodePage
// before storing them as 8-bit text.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace bp {

struct LocaleFormats {
  std::string short_date = "%m/%d/%y";  // the locale's date representation
  std::string long_time = "%H:%M:%S";   // the locale's time representation
  char decimal_separator = '.';         // '.' when the locale's is not one byte
};

// The formats of a named locale ("" = the environment's). Categories the
// system cannot provide fall back to the "C" locale's formats.
LocaleFormats LocaleFormatsFor(const std::string& locale_name);

// The user's formats: the environment's, read once, unless replaced.
const LocaleFormats& UserLocaleFormats();
// Replaces the user's formats (tests, or a setting that overrides them).
void SetUserLocaleFormats(const LocaleFormats& formats);
// Forgets a replacement; the environment's formats are read again.
void ResetUserLocaleFormats();

// Formats a broken-down time with a strftime pattern; names of months, days
// and AM/PM come from the environment's LC_TIME. An invalid SystemTime gives
// whatever strftime makes of it, never a crash.
std::string FormatDateTime(std::string_view pattern, const SystemTime& st);
std::string FormatShortDate(const SystemTime& st);
std::string FormatLongTime(const SystemTime& st);

}  // namespace bp
