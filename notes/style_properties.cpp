/*
 * Converts tables of text and paragraph styles to a tagged binary stream and back. Two property
 * tables tie each stored name to a field of a style, and GetProperty and SetProperty use them to
 * move a field to and from a neutral value, so writer and reader share one description. Writing
 * leaves out values equal to those of a fresh style unless the property is marked to be always
 * written. Reading first parses the whole stream into names and values, then applies them to fresh
 * styles, so both directions depend on the same defaults in the style structs.
 */
#include "notes/style_properties.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "platform/byte_order.h"

namespace bp {

namespace {

// ---------------------------------------------------------------------------
// Names of enumerations, sets, colours and character sets.

constexpr std::string_view kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
// The position of a name in a set's list is its bit number, so rvfsAllCaps is bit 1, value 2.
// Reordering a list changes what the bits in a style mean; new names go at the end.
constexpr std::string_view kStyleExNames[] = {"rvfsOverline", "rvfsAllCaps"};
// In an enumeration's list the position is the value held in the style: rvbdRightToLeft is 2.
constexpr std::string_view kBiDiNames[] = {"rvbdUnspecified", "rvbdLeftToRight", "rvbdRightToLeft"};
constexpr std::string_view kProtectionNames[] = {
    "rvprStyleProtect",     "rvprModifyProtect",   "rvprDeleteProtect",    "rvprConcateProtect",
    "rvprRVFInsertProtect", "rvprDoNotAutoSwitch", "rvprParaStartProtect", "rvprSticking"};
constexpr std::string_view kTextOptionNames[] = {"rvteoHTMLCode", "rvteoRTFCode"};
constexpr std::string_view kAlignmentNames[] = {"rvaLeft", "rvaRight", "rvaCenter", "rvaJustify"};
constexpr std::string_view kBorderStyleNames[] = {"rvbNone",   "rvbSingle",      "rvbDouble",
                                                  "rvbTriple", "rvbThickInside", "rvbThickOutside"};
constexpr std::string_view kLineSpacingNames[] = {"rvlsPercent", "rvlsSpaceBetween"};
constexpr std::string_view kParaOptionNames[] = {"rvpaoNoWrap", "rvpaoReadOnly",
                                                 "rvpaoStyleProtect", "rvpaoDoNotWantReturns"};

struct NamedValue {
  std::string_view name;
  std::int64_t value;
};

// The low byte is red, so clRed is 0x0000FF and clBlue 0xFF0000. System colours have the top bit
// set and are listed as negative numbers because a colour is compared as a signed value:
// 0x80000008 is -2147483640 here.
constexpr NamedValue kColorNames[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clScrollBar", -0x80000000LL + 0x00},
    {"clBackground", -0x80000000LL + 0x01},
    {"clActiveCaption", -0x80000000LL + 0x02},
    {"clInactiveCaption", -0x80000000LL + 0x03},
    {"clMenu", -0x80000000LL + 0x04},
    {"clWindow", -0x80000000LL + 0x05},
    {"clWindowFrame", -0x80000000LL + 0x06},
    {"clMenuText", -0x80000000LL + 0x07},
    {"clWindowText", -0x80000000LL + 0x08},
    {"clCaptionText", -0x80000000LL + 0x09},
    {"clActiveBorder", -0x80000000LL + 0x0A},
    {"clInactiveBorder", -0x80000000LL + 0x0B},
    {"clAppWorkSpace", -0x80000000LL + 0x0C},
    {"clHighlight", -0x80000000LL + 0x0D},
    {"clHighlightText", -0x80000000LL + 0x0E},
    {"clBtnFace", -0x80000000LL + 0x0F},
    {"clBtnShadow", -0x80000000LL + 0x10},
    {"clGrayText", -0x80000000LL + 0x11},
    {"clBtnText", -0x80000000LL + 0x12},
    {"clInactiveCaptionText", -0x80000000LL + 0x13},
    {"clBtnHighlight", -0x80000000LL + 0x14},
    {"cl3DDkShadow", -0x80000000LL + 0x15},
    {"cl3DLight", -0x80000000LL + 0x16},
    {"clInfoText", -0x80000000LL + 0x17},
    {"clInfoBk", -0x80000000LL + 0x18},
    {"clNone", 0x1FFFFFFF},
};
static_assert(kClWindowText == -0x80000000LL + 0x08);
static_assert(kClBtnShadow == -0x80000000LL + 0x10);

constexpr NamedValue kCharsetNames[] = {
    {"ANSI_CHARSET", 0},      {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77},      {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130},   {"GB2312_CHARSET", 134},   {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161},   {"TURKISH_CHARSET", 162},  {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177},  {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},
    {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238},
    {"OEM_CHARSET", 255},
};

// Used for reading only: GetProperty has no case for cursors, so they are written as numbers,
// while SetProperty takes a name or a number.
constexpr NamedValue kCursorNames[] = {
    {"crDefault", 0}, {"crNone", -1},  {"crArrow", -2},
    {"crCross", -3},  {"crIBeam", -4}, {"crHandPoint", -21},
};

template <std::size_t N>
std::optional<std::string_view> NameOf(const NamedValue (&table)[N], std::int64_t v) {
  for (const auto& e : table) {
    if (e.value == v) return e.name;
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::int64_t> ValueOf(const NamedValue (&table)[N], std::string_view name) {
  for (const auto& e : table) {
    if (e.name == name) return e.value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Property tables, in stored order.

#define BP_NUM(S, field)                                                                \
  .get = [](const S& s) -> std::int64_t { return static_cast<std::int64_t>(s.field); }, \
  .set = [](S& s, std::int64_t v) { s.field = static_cast<decltype(s.field)>(v); }

using TS = TTextStyle;
using PS = TParaStyle;
using T = TPropType;

// BP_NUM fills in a getter that widens the field to 64 bits and a setter that narrows it back, so
// numbers, flags, enumerations and sets share one path; strings go through the member pointer in
// str instead. The order here is the order of writing, while reading finds a property by name. A
// renamed entry would no longer be found in streams already stored.
const TPropertyDef<TS> kTextProps[] = {
    {.name = "BaseStyleNo", .type = T::kInteger, BP_NUM(TS, base_style_no)},
    {.name = "StyleName", .type = T::kString, .str = &TS::style_name},
    {.name = "Standard", .type = T::kBoolean, BP_NUM(TS, standard)},
    {.name = "Charset", .type = T::kCharset, BP_NUM(TS, charset)},
    {.name = "FontName", .type = T::kString, .str = &TS::font_name},
    {.name = "Size", .type = T::kInteger, BP_NUM(TS, size)},
    {.name = "Style", .type = T::kSet, BP_NUM(TS, font_style), .names = kFontStyleNames},
    {.name = "VShift", .type = T::kInteger, BP_NUM(TS, vshift)},
    {.name = "Color", .type = T::kColor, BP_NUM(TS, color)},
    {.name = "BackColor", .type = T::kColor, BP_NUM(TS, back_color)},
    {.name = "HoverBackColor", .type = T::kColor, BP_NUM(TS, hover_back_color)},
    {.name = "HoverColor", .type = T::kColor, BP_NUM(TS, hover_color)},
    {.name = "StyleEx", .type = T::kSet, BP_NUM(TS, style_ex), .names = kStyleExNames},
    {.name = "Jump", .type = T::kBoolean, BP_NUM(TS, jump)},
    {.name = "JumpCursor", .type = T::kCursor, BP_NUM(TS, jump_cursor)},
    {.name = "CharScale", .type = T::kInteger, BP_NUM(TS, char_scale)},
    {.name = "CharSpacing", .type = T::kInteger, BP_NUM(TS, char_spacing)},
    {.name = "NextStyleNo", .type = T::kInteger, BP_NUM(TS, next_style_no)},
    {.name = "BiDiMode", .type = T::kEnum, BP_NUM(TS, bidi_mode), .names = kBiDiNames},
    {.name = "Unicode", .type = T::kBoolean, BP_NUM(TS, unicode)},
    {.name = "Protection", .type = T::kSet, BP_NUM(TS, protection), .names = kProtectionNames},
    {.name = "Options", .type = T::kSet, BP_NUM(TS, options), .names = kTextOptionNames},
};

// A dotted name such as Border.VisibleBorders.Left is one flat string in the stream, even though
// the field lies in a nested struct. Options is marked always, so it is written even when it
// equals the default.
const TPropertyDef<PS> kParaProps[] = {
    {.name = "BaseStyleNo", .type = T::kInteger, BP_NUM(PS, base_style_no)},
    {.name = "StyleName", .type = T::kString, .str = &PS::style_name},
    {.name = "Standard", .type = T::kBoolean, BP_NUM(PS, standard)},
    {.name = "FirstIndent", .type = T::kInteger, BP_NUM(PS, first_indent)},
    {.name = "LeftIndent", .type = T::kInteger, BP_NUM(PS, left_indent)},
    {.name = "RightIndent", .type = T::kInteger, BP_NUM(PS, right_indent)},
    {.name = "SpaceBefore", .type = T::kInteger, BP_NUM(PS, space_before)},
    {.name = "SpaceAfter", .type = T::kInteger, BP_NUM(PS, space_after)},
    {.name = "Alignment", .type = T::kEnum, BP_NUM(PS, alignment), .names = kAlignmentNames},
    {.name = "Border.Width", .type = T::kInteger, BP_NUM(PS, border_width)},
    {.name = "Border.InternalWidth", .type = T::kInteger, BP_NUM(PS, border_internal_width)},
    {.name = "Border.Color", .type = T::kColor, BP_NUM(PS, border_color)},
    {.name = "Border.Style",
     .type = T::kEnum,
     BP_NUM(PS, border_style),
     .names = kBorderStyleNames},
    {.name = "Border.VisibleBorders.Left", .type = T::kBoolean, BP_NUM(PS, border_visible.left)},
    {.name = "Border.VisibleBorders.Right", .type = T::kBoolean, BP_NUM(PS, border_visible.right)},
    {.name = "Border.VisibleBorders.Top", .type = T::kBoolean, BP_NUM(PS, border_visible.top)},
    {.name = "Border.VisibleBorders.Bottom",
     .type = T::kBoolean,
     BP_NUM(PS, border_visible.bottom)},
    {.name = "Border.BorderOffsets.Left", .type = T::kInteger, BP_NUM(PS, border_offsets.left)},
    {.name = "Border.BorderOffsets.Right", .type = T::kInteger, BP_NUM(PS, border_offsets.right)},
    {.name = "Border.BorderOffsets.Top", .type = T::kInteger, BP_NUM(PS, border_offsets.top)},
    {.name = "Border.BorderOffsets.Bottom", .type = T::kInteger, BP_NUM(PS, border_offsets.bottom)},
    {.name = "Background.Color", .type = T::kColor, BP_NUM(PS, background_color)},
    {.name = "Background.BorderOffsets.Left",
     .type = T::kInteger,
     BP_NUM(PS, background_offsets.left)},
    {.name = "Background.BorderOffsets.Right",
     .type = T::kInteger,
     BP_NUM(PS, background_offsets.right)},
    {.name = "Background.BorderOffsets.Top",
     .type = T::kInteger,
     BP_NUM(PS, background_offsets.top)},
    {.name = "Background.BorderOffsets.Bottom",
     .type = T::kInteger,
     BP_NUM(PS, background_offsets.bottom)},
    {.name = "NextParaNo", .type = T::kInteger, BP_NUM(PS, next_para_no)},
    {.name = "LineSpacing", .type = T::kInteger, BP_NUM(PS, line_spacing)},
    {.name = "LineSpacingType",
     .type = T::kEnum,
     BP_NUM(PS, line_spacing_type),
     .names = kLineSpacingNames},
    {.name = "Options",
     .type = T::kSet,
     BP_NUM(PS, options),
     .names = kParaOptionNames,
     .always = true},
    {.name = "BiDiMode", .type = T::kEnum, BP_NUM(PS, bidi_mode), .names = kBiDiNames},
};

#undef BP_NUM

bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::span<const TPropertyDef<TTextStyle>> TextStyleProperties() { return kTextProps; }
std::span<const TPropertyDef<TParaStyle>> ParaStyleProperties() { return kParaProps; }

std::optional<std::string_view> ColorIdentifier(TColor c) { return NameOf(kColorNames, c); }
std::optional<TColor> ColorFromIdentifier(std::string_view name) {
  auto v = ValueOf(kColorNames, name);
  if (!v) return std::nullopt;
  return static_cast<TColor>(*v);
}
std::optional<std::string_view> CharsetIdentifier(std::int32_t charset) {
  return NameOf(kCharsetNames, charset);
}
std::optional<std::int32_t> CharsetFromIdentifier(std::string_view name) {
  auto v = ValueOf(kCharsetNames, name);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Reads one field in the form it is to be written: a name where the tables have one, else the
// number. A Color of 0x0000FF becomes the identifier clRed, while 0x123456 has no name and stays
// the integer 1193046. WriteTable compares these results to find defaults, so equal fields must
// give equal values.
template <class S>
TPropValue GetProperty(const TPropertyDef<S>& def, const S& s) {
  TPropValue v;
  if (def.type == TPropType::kString) {
    v.kind = TPropValue::kString;
    v.s = s.*def.str;
    return v;
  }
  const std::int64_t n = def.get(s);
  v.i = n;
  switch (def.type) {
    case TPropType::kBoolean:
      v.kind = TPropValue::kBool;
      v.i = n != 0;
      break;
    case TPropType::kColor:
      if (auto name = ColorIdentifier(static_cast<TColor>(n)))
        v.kind = TPropValue::kIdent, v.s = *name;
      break;
    case TPropType::kCharset:
      if (auto name = CharsetIdentifier(static_cast<std::int32_t>(n))) {
        v.kind = TPropValue::kIdent, v.s = *name;
      }
      break;
    case TPropType::kEnum:
      // An ordinal without a name stays a plain number instead of indexing past the list.
      if (n >= 0 && static_cast<std::size_t>(n) < def.names.size()) {
        v.kind = TPropValue::kIdent, v.s = def.names[n];
      }
      break;
    case TPropType::kSet:
      v.kind = TPropValue::kSet;
      for (std::size_t b = 0; b < def.names.size(); ++b) {
        // A font_style of 5 has bits 0 and 2 set and gives fsBold and fsUnderline. Bits beyond the
        // list of names are not carried over.
        if (n & (std::int64_t{1} << b)) v.set.emplace_back(def.names[b]);
      }
      break;
    default:
      break;
  }
  return v;
}

// Stores a value into one field, or returns false and leaves the style as it was when the kind or
// range does not fit the property. The numeric cases only fill n; an n still empty after the
// switch means the value was refused. The checks come before the setter because it casts without
// testing.
template <class S>
bool SetProperty(const TPropertyDef<S>& def, S& s, const TPropValue& v) {
  const auto int_value = [&]() -> std::optional<std::int64_t> {
    if (v.kind == TPropValue::kInt && FitsInt32(v.i)) return v.i;
    return std::nullopt;
  };
  std::optional<std::int64_t> n;
  switch (def.type) {
    case TPropType::kString:
      if (v.kind != TPropValue::kString) return false;
      s.*def.str = v.s;
      return true;
    case TPropType::kInteger:
      n = int_value();
      break;
    case TPropType::kBoolean:
      if (v.kind == TPropValue::kBool) n = v.i != 0;
      break;
    case TPropType::kColor:
      if (v.kind == TPropValue::kIdent) {
        if (auto c = ColorFromIdentifier(v.s)) n = *c;
      } else if (v.kind == TPropValue::kInt && v.i >= std::numeric_limits<std::int32_t>::min() &&
                 v.i <= std::numeric_limits<std::uint32_t>::max()) {
        // The range takes both the signed and the unsigned spelling of a 32-bit colour: 2147483656
        // wraps to -2147483640, which is clWindowText.
        n = static_cast<TColor>(static_cast<std::uint32_t>(v.i));
      }
      break;
    case TPropType::kCharset:
      if (v.kind == TPropValue::kIdent) {
        if (auto c = CharsetFromIdentifier(v.s)) n = *c;
      } else if (v.kind == TPropValue::kInt && v.i >= 0 && v.i <= 255) {
        n = v.i;
      }
      break;
    case TPropType::kEnum:
      if (v.kind == TPropValue::kIdent) {
        auto it = std::find(def.names.begin(), def.names.end(), v.s);
        // The distance from the start of the list is the ordinal: rvaCenter gives 2. An unknown
        // name leaves n empty and so the field unchanged.
        if (it != def.names.end()) n = it - def.names.begin();
      } else if (v.kind == TPropValue::kInt && v.i >= 0 &&
                 static_cast<std::size_t>(v.i) < def.names.size()) {
        n = v.i;
      }
      break;
    case TPropType::kSet:
      if (v.kind == TPropValue::kSet) {
        std::int64_t bits = 0;
        for (const std::string& e : v.set) {
          auto it = std::find(def.names.begin(), def.names.end(), e);
          // Unknown names are skipped and the rest of the set still counts, unlike an unknown
          // enumeration name. fsBold with fsUnderline gives 1 | 4 = 5; a repeated name changes
          // nothing.
          if (it != def.names.end()) bits |= std::int64_t{1} << (it - def.names.begin());
        }
        n = bits;
      }
      break;
    case TPropType::kCursor:
      if (v.kind == TPropValue::kIdent) {
        n = ValueOf(kCursorNames, v.s);
      } else {
        n = int_value();
      }
      break;
  }
  if (!n) return false;
  def.set(s, *n);
  return true;
}

// The template bodies are in this source file, so other code can link only to the types
// instantiated here; a further style type needs its own two lines.
template TPropValue GetProperty(const TPropertyDef<TTextStyle>&, const TTextStyle&);
template TPropValue GetProperty(const TPropertyDef<TParaStyle>&, const TParaStyle&);
template bool SetProperty(const TPropertyDef<TTextStyle>&, TTextStyle&, const TPropValue&);
template bool SetProperty(const TPropertyDef<TParaStyle>&, TParaStyle&, const TPropValue&);

// ---------------------------------------------------------------------------
// Writing.

namespace {

// The length takes one byte, so s may have at most 255 bytes; a longer one would get a wrong
// length and garble everything after it. Callers pass names from the tables or have checked the
// size.
void WriteShort(ByteWriter& w, std::string_view s) {
  w.U8(static_cast<std::uint8_t>(s.size()));
  w.Bytes(s);
}

// Writes a type byte, then the payload that type calls for. Integers take the narrowest type that
// holds them: 100 goes as vaInt8, 200 as vaInt16 and 40000 as vaInt32.
void WriteValue(ByteWriter& w, const TPropValue& v, CodePage cp) {
  switch (v.kind) {
    case TPropValue::kInt:
      if (v.i >= -128 && v.i <= 127) {
        w.U8(vaInt8);
        w.U8(static_cast<std::uint8_t>(v.i));
      } else if (v.i >= -32768 && v.i <= 32767) {
        w.U8(vaInt16);
        w.I16(static_cast<std::int16_t>(v.i));
      } else {
        w.U8(vaInt32);
        w.I32(static_cast<std::int32_t>(v.i));
      }
      break;
    case TPropValue::kBool:
      w.U8(v.i ? vaTrue : vaFalse);
      break;
    case TPropValue::kIdent:
      w.U8(vaIdent);
      WriteShort(w, v.s);
      break;
    case TPropValue::kSet:
      w.U8(vaSet);
      for (const std::string& e : v.set) WriteShort(w, e);
      // A zero length byte, read back as an empty name, ends the set; an empty set is just vaSet
      // and this zero.
      w.U8(0);
      break;
    case TPropValue::kString:
      // The code page is preferred; UTF-8 is the fallback for text with a character the page
      // cannot hold.
      if (CanEncodeUtf8(v.s, cp)) {
        const std::string bytes = Utf8ToCodePage(v.s, cp);
        // The limit applies to the encoded bytes, not to v.s: 200 Cyrillic letters are 400 bytes
        // in UTF-8 but 200 in a single-byte Cyrillic page, and still fit vaString.
        if (bytes.size() <= 255) {
          w.U8(vaString);
          WriteShort(w, bytes);
        } else {
          w.U8(vaLString);
          w.U32(static_cast<std::uint32_t>(bytes.size()));
          w.Bytes(bytes);
        }
      } else {
        w.U8(vaUTF8String);
        w.U32(static_cast<std::uint32_t>(v.s.size()));
        w.Bytes(v.s);
      }
      break;
  }
}

// Writes vaCollection, then for each style a vaList with pairs of name and value closed by vaNull,
// and a last vaNull for the collection. Two vaNull bytes thus end a table that has styles.
template <class S>
std::vector<std::uint8_t> WriteTable(std::span<const S> table,
                                     std::span<const TPropertyDef<S>> defs, CodePage cp) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  const S defaults{};
  w.U8(vaCollection);
  for (const S& s : table) {
    w.U8(vaList);
    for (const auto& def : defs) {
      const TPropValue v = GetProperty(def, s);
      // A left-out property comes back as whatever a fresh S holds at reading time. Changing a
      // default in the style structs therefore changes the meaning of streams already stored.
      if (!def.always && v == GetProperty(def, defaults)) continue;
      WriteShort(w, def.name);
      WriteValue(w, v, cp);
    }
    w.U8(vaNull);
  }
  w.U8(vaNull);
  return out;
}

}  // namespace

std::vector<std::uint8_t> WriteTextStyleTable(std::span<const TTextStyle> table, CodePage cp) {
  return WriteTable(table, TextStyleProperties(), cp);
}
std::vector<std::uint8_t> WriteParaStyleTable(std::span<const TParaStyle> table, CodePage cp) {
  return WriteTable(table, ParaStyleProperties(), cp);
}
// The same two bytes WriteTable yields for no styles; they read back as an empty table, not as a
// failure.
std::vector<std::uint8_t> WriteEmptyTable() { return {vaCollection, vaNull}; }

// ---------------------------------------------------------------------------
// Reading.

namespace {

// Value and Collection call each other for nested data, so the input decides how deep the stack
// grows. Anything nested deeper than this fails the parse instead of exhausting it.
constexpr int kMaxDepth = 32;

using Entry = std::vector<std::pair<std::string, std::optional<TPropValue>>>;

// A recursive parser over one stream. Its methods advance the same reader, and a short read shows
// up in r_.ok(), so what was read counts only once that test has passed. Table hands out no
// partial entries on failure, and it uses up the reader, so an object serves for one call.
class StreamParser {
 public:
  StreamParser(std::span<const std::uint8_t> in, CodePage cp) : r_(in), cp_(cp) {}

  // Parses the whole stream as one collection; nothing may follow it.
  std::optional<std::vector<Entry>> Table() {
    if (r_.U8() != vaCollection) return std::nullopt;
    std::vector<Entry> entries;
    if (!Collection(0, &entries) || !r_.AtEnd()) return std::nullopt;
    return entries;
  }

 private:
  std::optional<std::uint8_t> Peek() {
    if (r_.AtEnd()) return std::nullopt;
    const std::size_t pos = r_.Position();
    const std::uint8_t b = r_.U8();
    r_.Seek(pos);
    return b;
  }

  // Reads a length byte and that many bytes, unconverted. On a truncated stream the result means
  // nothing until the caller has looked at r_.ok().
  std::string Short() {
    const std::uint8_t n = r_.U8();
    auto b = r_.Bytes(n);
    return std::string(b.begin(), b.end());
  }

  // The entries after a collection's 0E, up to and including its 00.
  bool Collection(int depth, std::vector<Entry>* out) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      auto b = Peek();
      if (!b) return false;
      if (*b == vaNull) {
        r_.U8();
        return true;
      }
      if (*b == vaInt8 || *b == vaInt16 || *b == vaInt32) {  // item order, unused
        if (!Value(depth + 1, nullptr)) return false;
        b = Peek();
      }
      // An empty b also differs from vaList, so a stream that stops after the order number fails
      // here.
      if (b != vaList) return false;
      r_.U8();
      Entry entry;
      for (;;) {
        auto next = Peek();
        if (!next) return false;
        // A zero byte here could also be read as a name of length zero, which is why a property
        // name must not be empty.
        if (*next == vaNull) {
          r_.U8();
          break;
        }
        std::string name = Short();
        std::optional<TPropValue> v;
        if (!r_.ok() || !Value(depth + 1, &v)) return false;
        if (out) entry.emplace_back(std::move(name), std::move(v));
      }
      if (out) out->push_back(std::move(entry));
    }
  }

  // Reads one value. `out` receives the value when it is one a style property
  // can take, nullopt for the other types.
  bool Value(int depth, std::optional<TPropValue>* out) {
    if (depth > kMaxDepth) return false;
    TPropValue v;
    bool usable = true;
    const std::uint8_t type = r_.U8();
    if (!r_.ok()) return false;
    switch (type) {
      case vaInt8:
        // The cast to a signed byte restores the sign: 0xFE becomes -2, not 254.
        v.i = static_cast<std::int8_t>(r_.U8());
        break;
      case vaInt16:
        v.i = r_.I16();
        break;
      case vaInt32:
        v.i = r_.I32();
        break;
      case vaInt64:
        v.i = r_.I64();
        break;
      case vaFalse:
      case vaTrue:
        v.kind = TPropValue::kBool;
        v.i = type == vaTrue;
        break;
      case vaIdent:
        v.kind = TPropValue::kIdent;
        v.s = Short();
        break;
      case vaString: {
        v.kind = TPropValue::kString;
        v.s = CodePageToUtf8(Short(), cp_);
        break;
      }
      case vaLString:
      case vaUTF8String: {
        const std::uint32_t n = r_.U32();
        auto b = r_.Bytes(n);
        const std::string bytes(b.begin(), b.end());
        v.kind = TPropValue::kString;
        v.s = type == vaUTF8String ? CodePageToUtf8(bytes, CodePage::kUtf8)
                                   : CodePageToUtf8(bytes, cp_);
        break;
      }
      case vaWString: {
        const std::uint32_t n = r_.U32();
        // n counts 16-bit units, not bytes. With 10 bytes left at most 5 units fit; a larger count
        // is refused before the loop, and dividing the remainder avoids an overflow in n * 2.
        if (n > r_.Remaining() / 2) return false;
        std::u16string units;
        for (std::uint32_t k = 0; k < n; ++k) units += static_cast<char16_t>(r_.U16());
        v.kind = TPropValue::kString;
        v.s = Utf16ToUtf8(units);
        break;
      }
      case vaSet:
        v.kind = TPropValue::kSet;
        for (;;) {
          std::string e = Short();
          // This check comes first because a failed read has to be told apart from the empty name
          // that ends the set.
          if (!r_.ok()) return false;
          if (e.empty()) break;
          v.set.push_back(std::move(e));
        }
        break;
      case vaList:
        // A list carries no length, so its items are parsed one by one, without an output, just to
        // find the closing vaNull.
        usable = false;
        for (;;) {
          auto b = Peek();
          if (!b) return false;
          if (*b == vaNull) {
            r_.U8();
            break;
          }
          if (!Value(depth + 1, nullptr)) return false;
        }
        break;
      case vaCollection:
        usable = false;
        if (!Collection(depth + 1, nullptr)) return false;
        break;
      case vaNil:
        usable = false;
        break;
      case vaBinary:
        usable = false;
        r_.Skip(r_.U32());
        break;
      case vaExtended:
        usable = false;
        r_.Skip(10);
        break;
      case vaSingle:
        usable = false;
        r_.Skip(4);
        break;
      case vaCurrency:
      case vaDate:
      case vaDouble:
        usable = false;
        r_.Skip(8);
        break;
      default:
        // An unknown type has an unknown length, so there is no way to find where the next item
        // starts.
        return false;
    }
    // One test covers the reads and skips of the cases above, so a truncated payload never reaches
    // out.
    if (!r_.ok()) return false;
    if (out && usable) *out = std::move(v);
    return true;
  }

  ByteReader r_;
  // Applies to vaString and vaLString; the other string types carry their own encoding.
  CodePage cp_;
};

// Parses the whole stream first, so a malformed one gives nullopt and no half-filled table. Each
// entry then starts from S{}, which supplies the properties the writer left out. When a name
// occurs twice, the later accepted value wins.
template <class S>
std::optional<std::vector<S>> ReadTable(std::span<const std::uint8_t> stream,
                                        std::span<const TPropertyDef<S>> defs, CodePage cp,
                                        void (*extra)(S&, const std::string&, const TPropValue&)) {
  auto entries = StreamParser(stream, cp).Table();
  if (!entries) return std::nullopt;
  std::vector<S> table;
  table.reserve(entries->size());
  for (const Entry& entry : *entries) {
    S s{};
    std::vector<std::pair<const std::string*, const TPropValue*>> unknown;
    for (const auto& property : entry) {
      const std::string& name = property.first;
      const std::optional<TPropValue>& value = property.second;
      if (!value) continue;
      auto def = std::find_if(defs.begin(), defs.end(),
                              [&](const TPropertyDef<S>& d) { return d.name == name; });
      if (def != defs.end()) {
        // A refused value leaves the default in place and does not fail the table.
        SetProperty(*def, s, *value);
      } else {
        // The pointers refer into entry, which stays unchanged until they are used below.
        unknown.emplace_back(&name, &*value);
      }
    }
    // Extra properties amend the known ones, whatever their order.
    if (extra) {
      // If SingleSymbols came before Protection and were applied at once, setting Protection would
      // replace the whole field and lose the added bits.
      for (const auto& [name, value] : unknown) extra(s, *name, *value);
    }
    table.push_back(std::move(s));
  }
  return table;
}

// An older name for protecting a style so it is neither split nor switched.
void TextStyleExtra(TTextStyle& s, const std::string& name, const TPropValue& v) {
  if (name == "SingleSymbols" && v.kind == TPropValue::kBool && v.i) {
    s.protection |= kProtStyleProtect | kProtDoNotAutoSwitch;
  }
}

}  // namespace

// Returns nullopt only for a malformed stream; unknown properties and values of the wrong kind are
// passed over. cp must be the page the table was written with, or non-ASCII text stored in that
// page comes out wrong.
std::optional<std::vector<TTextStyle>> ReadTextStyleTable(std::span<const std::uint8_t> stream,
                                                          CodePage cp) {
  return ReadTable(stream, TextStyleProperties(), cp, &TextStyleExtra);
}

std::optional<std::vector<TParaStyle>> ReadParaStyleTable(std::span<const std::uint8_t> stream,
                                                          CodePage cp) {
  // S is spelled out because it cannot be deduced from a null function pointer argument.
  return ReadTable<TParaStyle>(stream, ParaStyleProperties(), cp, nullptr);
}

// Works for either kind of table, since it counts entries without looking at their properties. The
// code page has no effect on the count. Malformed input gives nullopt, which differs from the 0 of
// an empty table.
std::optional<std::size_t> CountTableEntries(std::span<const std::uint8_t> stream) {
  auto entries = StreamParser(stream, CodePage::kUtf8).Table();
  if (!entries) return std::nullopt;
  return entries->size();
}

}  // namespace bp
