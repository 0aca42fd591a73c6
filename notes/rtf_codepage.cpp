/*
 * Turns bytes in a numbered code page into UTF-8 and maps font charsets to such numbers. UTF-8 and
 * 1252 go straight to CodePageToUtf8; other pages borrow an iconv descriptor from one cache shared
 * by all calls, which has no lock. A page that iconv cannot open is read as 1252.
 */
#include "notes/rtf_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <map>

#include "platform/codepage.h"

namespace bp {

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0:
      return 1252;
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    default:
      return 0;
  }
}

namespace {

// One conversion descriptor per code page, opened on first use and closed at
// exit (the reader runs on one thread).
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() {
    for (auto& [codepage, cd] : converters_) {
      if (cd != kInvalid) iconv_close(cd);
    }
  }

  iconv_t Get(int codepage) {
    auto it = converters_.find(codepage);
    if (it != converters_.end()) return it->second;
    const std::string name = codepage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codepage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    // A failed open is stored too, so an unknown page is not tried again on every call; the
    // destructor has to skip these entries.
    converters_.emplace(codepage, cd);
    return cd;
  }

  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

 private:
  std::map<int, iconv_t> converters_;
};

iconv_t Converter(int codepage) {
  static ConverterCache cache;
  return cache.Get(codepage);
}

}  // namespace

std::string DecodeWindowsCodePage(std::string_view bytes, int codepage) {
  if (codepage == 65001) return CodePageToUtf8(bytes, CodePage::kUtf8);
  // The 0 that CodePageOfCharset returns for an unknown charset lands here as well.
  if (codepage == 1252 || codepage <= 0) return CodePageToUtf8(bytes, CodePage::kWindows1252);
  iconv_t cd = Converter(codepage);
  if (cd == ConverterCache::kInvalid) return CodePageToUtf8(bytes, CodePage::kWindows1252);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  std::string out;
  std::string in(bytes);
  char* src = in.data();
  std::size_t src_left = in.size();
  char buffer[256];
  // Output over 256 bytes takes several rounds: on E2BIG iconv has already moved src past what it
  // converted, so the next round goes on from there.
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, dst - buffer);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or incomplete sequence: replace one byte and go on.
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Stepping over one byte keeps the loop finite. A lone lead byte at the end of 932 text
      // becomes a single U+FFFD.
      ++src;
      --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace bp
