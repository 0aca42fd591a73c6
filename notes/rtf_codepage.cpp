#include "notes/rtf_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <map>

#include "notes/body_text.h"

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

// One conversion descriptor per code page, opened on first use and kept for
// the life of the process (the reader runs on one thread).
iconv_t Converter(int codepage) {
  static std::map<int, iconv_t> cache;
  auto it = cache.find(codepage);
  if (it != cache.end()) return it->second;
  const std::string name = codepage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  cache.emplace(codepage, cd);
  return cd;
}

}  // namespace

std::string DecodeWindowsCodePage(std::string_view bytes, int codepage) {
  if (codepage == 65001) return DecodeCodePage(bytes, TCodePage::kUtf8);
  if (codepage == 1252 || codepage <= 0) return DecodeCodePage(bytes, TCodePage::kWindows1252);
  iconv_t cd = Converter(codepage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return DecodeCodePage(bytes, TCodePage::kWindows1252);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  std::string out;
  std::string in(bytes);
  char* src = in.data();
  std::size_t src_left = in.size();
  char buffer[256];
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, dst - buffer);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or incomplete sequence: replace one byte and go on.
      AppendUtf8(out, 0xFFFD);
      ++src;
      --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace bp
