#include "platform/locale_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/codepage.h"

namespace bp {
namespace {

// An owned locale_t for one category mask; falls back to "C".
class LocaleHandle {
 public:
  LocaleHandle(int mask, const char* name) {
    handle_ = newlocale(mask, name, static_cast<locale_t>(0));
    if (handle_ == static_cast<locale_t>(0))
      handle_ = newlocale(mask, "C", static_cast<locale_t>(0));
  }
  ~LocaleHandle() {
    if (handle_ != static_cast<locale_t>(0)) freelocale(handle_);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  locale_t get() const { return handle_; }

 private:
  locale_t handle_;
};

// The environment's LC_TIME, kept for the life of the process.
locale_t EnvironmentTimeLocale() {
  static LocaleHandle handle(LC_TIME_MASK, "");
  return handle.get();
}

std::optional<LocaleFormats>& Override() {
  static std::optional<LocaleFormats> formats;
  return formats;
}

std::tm ToTm(const SystemTime& st) {
  std::tm tm{};
  tm.tm_year = st.year - 1900;
  tm.tm_mon = std::clamp(st.month, 1, 12) - 1;
  tm.tm_mday = st.day;
  tm.tm_hour = st.hour;
  tm.tm_min = st.minute;
  tm.tm_sec = st.second;
  tm.tm_wday = std::clamp(st.day_of_week, 0, 6);
  tm.tm_isdst = -1;
  using namespace std::chrono;
  year_month_day ymd{year{st.year}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                     day{static_cast<unsigned>(std::clamp(st.day, 1, 31))}};
  if (ymd.ok()) {
    // The caller may not have filled in the weekday; the date knows it.
    sys_days days{ymd};
    tm.tm_wday = static_cast<int>(weekday{days}.c_encoding());
    tm.tm_yday = (days - sys_days{ymd.year() / January / 1}).count();
  }
  return tm;
}

}  // namespace

LocaleFormats LocaleFormatsFor(const std::string& locale_name) {
  LocaleFormats formats;
  LocaleHandle time(LC_TIME_MASK, locale_name.c_str());
  if (time.get() != static_cast<locale_t>(0)) {
    const char* date = nl_langinfo_l(D_FMT, time.get());
    const char* clock = nl_langinfo_l(T_FMT, time.get());
    if (date != nullptr && *date != '\0') formats.short_date = date;
    if (clock != nullptr && *clock != '\0') formats.long_time = clock;
  }
  LocaleHandle numeric(LC_NUMERIC_MASK, locale_name.c_str());
  if (numeric.get() != static_cast<locale_t>(0)) {
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric.get());
    if (radix != nullptr && std::strlen(radix) == 1) formats.decimal_separator = radix[0];
  }
  return formats;
}

const LocaleFormats& UserLocaleFormats() {
  std::optional<LocaleFormats>& formats = Override();
  if (!formats) formats = LocaleFormatsFor("");
  return *formats;
}

void SetUserLocaleFormats(const LocaleFormats& formats) { Override() = formats; }

void ResetUserLocaleFormats() { Override().reset(); }

std::string FormatDateTime(std::string_view pattern, const SystemTime& st) {
  if (pattern.empty()) return {};
  std::string format(pattern);
  std::tm tm = ToTm(st);
  // strftime reports 0 both for "too small" and for an empty result; grow a
  // few times, then accept the empty text.
  for (std::size_t size = 128; size <= 16384; size *= 4) {
    std::string out(size, '\0');
    std::size_t n =
        strftime_l(out.data(), out.size(), format.c_str(), &tm, EnvironmentTimeLocale());
    if (n > 0) {
      out.resize(n);
      // Month names of a locale with an 8-bit charset come out in that charset.
      return CodePageToUtf8(out, CodePage::kUtf8);
    }
  }
  return {};
}

std::string FormatShortDate(const SystemTime& st) {
  return FormatDateTime(UserLocaleFormats().short_date, st);
}

std::string FormatLongTime(const SystemTime& st) {
  return FormatDateTime(UserLocaleFormats().long_time, st);
}

}  // namespace bp
