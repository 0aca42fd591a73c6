// The style tables of a note body as a typed property stream.
//
// A table is a collection of entries, each a list of named, typed properties:
//
//   BYTES                 DESCRIPTION
//   0E                    collection start
//   [int value] 01        one entry (an optional order integer may precede it)
//     n name v...         property: short name (length byte n + n bytes), typed value
//   00                    end of the entry
//   ...                   more entries
//   00                    end of the collection
//
// Value types (first byte of a value):
//
//   TYPE  VALUE           FOLLOWED BY
//   00    end of list     nothing
//   01    list            values, then 00
//   02    int8            1 byte signed
//   03    int16           2 bytes signed LE
//   04    int32           4 bytes signed LE
//   05    extended        10 bytes (read and ignored)
//   06    short string    1 length byte + characters (code page)
//   07    identifier      1 length byte + name
//   08/09 false/true      nothing
//   0A    binary          4-byte LE length + bytes (read and ignored)
//   0B    set             short names, ended by a zero length byte
//   0C    long string     4-byte LE length + characters (code page)
//   0D    nil             nothing
//   0E    collection      entries as above, then 00
//   0F    single          4 bytes (ignored)   10 currency / 11 date: 8 bytes (ignored)
//   12    wide string     4-byte LE count + count UTF-16LE units
//   13    int64           8 bytes signed LE
//   14    UTF-8 string    4-byte LE length + bytes
//   15    double          8 bytes (ignored)
//
// Writers use 02, 03, 04, 06, 07, 08, 09, 0B, 0C and 0E, the smallest
// integer type that holds a value, and write a property only when it differs
// from its default (or is marked "always"); a string that the code page
// cannot hold is written as a UTF-8 string (14) so nothing is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes/body_text.h"
#include "notes/document.h"

namespace bp {

// On-disk value type bytes.
enum TValueType : std::uint8_t {
  vaNull = 0x00,
  vaList = 0x01,
  vaInt8 = 0x02,
  vaInt16 = 0x03,
  vaInt32 = 0x04,
  vaExtended = 0x05,
  vaString = 0x06,
  vaIdent = 0x07,
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaBinary = 0x0A,
  vaSet = 0x0B,
  vaLString = 0x0C,
  vaNil = 0x0D,
  vaCollection = 0x0E,
  vaSingle = 0x0F,
  vaCurrency = 0x10,
  vaDate = 0x11,
  vaWString = 0x12,
  vaInt64 = 0x13,
  vaUTF8String = 0x14,
  vaDouble = 0x15,
};

// The kind of a style property, which decides its stored value type.
enum class TPropType { kInteger, kString, kBoolean, kColor, kCharset, kEnum, kSet, kCursor };

// A property value as stored or as given in JSON.
struct TPropValue {
  enum Kind { kInt, kString, kBool, kIdent, kSet } kind = kInt;
  std::int64_t i = 0;            // kInt; kBool as 0/1
  std::string s;                 // kString (UTF-8) or kIdent
  std::vector<std::string> set;  // kSet element names

  bool operator==(const TPropValue&) const = default;
};

// Describes one property of a style entry: its stored name (dotted for
// sub-objects such as "Border.Width"), its type, how to get and set it, and
// for enumerations and sets the names of the values or bits in order.
template <class S>
struct TPropertyDef {
  std::string_view name;
  TPropType type;
  std::int64_t (*get)(const S&) = nullptr;
  void (*set)(S&, std::int64_t) = nullptr;
  std::string S::*str = nullptr;  // kString properties
  std::span<const std::string_view> names = {};
  bool always = false;  // written even when equal to the default
};

std::span<const TPropertyDef<TTextStyle>> TextStyleProperties();
std::span<const TPropertyDef<TParaStyle>> ParaStyleProperties();

// The value of a property of `s`, colours and character sets as identifiers
// where they have a name.
template <class S>
TPropValue GetProperty(const TPropertyDef<S>& def, const S& s);
// Sets a property from a value; false (and `s` unchanged) when the value does
// not fit the property's type.
template <class S>
bool SetProperty(const TPropertyDef<S>& def, S& s, const TPropValue& v);

// Colour and character-set names of the stored format.
std::optional<std::string_view> ColorIdentifier(TColor c);
std::optional<TColor> ColorFromIdentifier(std::string_view name);
std::optional<std::string_view> CharsetIdentifier(std::int32_t charset);
std::optional<std::int32_t> CharsetFromIdentifier(std::string_view name);

// Writes a whole table as a property stream.
std::vector<std::uint8_t> WriteTextStyleTable(std::span<const TTextStyle> table, CodePage cp);
std::vector<std::uint8_t> WriteParaStyleTable(std::span<const TParaStyle> table, CodePage cp);
// The stream of an empty table (the list styles of every body): 0E 00.
std::vector<std::uint8_t> WriteEmptyTable();

// Reads a table stream. nullopt when the stream does not start with 0E, is
// cut short, holds an unknown value type or nests too deeply. Properties this
// program does not know, or whose value does not fit, are skipped.
std::optional<std::vector<TTextStyle>> ReadTextStyleTable(std::span<const std::uint8_t> stream,
                                                          CodePage cp);
std::optional<std::vector<TParaStyle>> ReadParaStyleTable(std::span<const std::uint8_t> stream,
                                                          CodePage cp);
// Checks that a stream is a well-formed table and returns its entry count.
std::optional<std::size_t> CountTableEntries(std::span<const std::uint8_t> stream);

}  // namespace bp
