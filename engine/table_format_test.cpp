/*
 * Checks table headers, derived sizes and record trailers against fixed numbers and exact message
 * texts. Most tests start from field and index lists made by the small helpers, turn them into a
 * definition with BuildTableDefinition, and then encode that definition, compute a layout from it
 * or look up fields in it. The record tests go one step further and use the computed layout to
 * place a key, null bits and a checksum in a raw buffer. The tests share no mutable state, so
 * their order does not matter. The expected byte positions describe files on disk, so changing one
 * here means changing the format.
 */
#include "engine/table_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/record_format.h"
#include "platform/errors.h"

namespace bp {
namespace {

TIndexDef Index(std::string name, std::string fields, std::uint32_t options = 0) {
  TIndexDef d;
  d.Name = std::move(name);
  d.Fields = std::move(fields);
  d.Options = options;
  return d;
}

// The size matters for types whose length the caller chooses, such as strings. For integers it
// stays 0 and the builder supplies the width, 4 bytes for ftInteger.
TFieldDef Field(std::string name, TFieldType type, std::int32_t size = 0) {
  TFieldDef d;
  d.Name = std::move(name);
  d.DataType = type;
  d.Size = size;
  return d;
}

// The auto-increment ID becomes the hidden key and drops out of the field list. The stored fields
// are therefore IMG as 0, TITLE as 1 and TREE as 2, and the later tests rely on those positions.
std::vector<TFieldDef> TreeFields() {
  return {Field("ID", ftAutoInc), Field("IMG", ftInteger), Field("TITLE", ftString, 50),
          Field("TREE", ftBlob)};
}

std::vector<TIndexDef> PrimaryOnId() { return {Index("PK", "ID", ixPrimary)}; }

TEST(TableFormat, ExampleTableGivesDocumentedSizes) {
  const TTableDefinition def =
      BuildTableDefinition(TreeFields(), PrimaryOnId(), clFastest, false, 0);
  EXPECT_EQ(def.Header.KeyFieldName, "ID");
  ASSERT_EQ(def.Header.FieldCount, 3);
  EXPECT_EQ(def.Fields[0].FieldSize, 4);
  // A string of 50 characters takes 51 bytes, because its slot has room for a closing zero.
  EXPECT_EQ(def.Fields[1].FieldSize, 51);
  EXPECT_EQ(def.Fields[2].FieldSize, 0);
  TTableLayout l;
  ASSERT_TRUE(ComputeTableLayout(def, l));
  // IMG takes 4 bytes, TITLE 51 and the BLOB none, so 4 + 51 + 0 = 55.
  EXPECT_EQ(l.DataSize, 55);
  EXPECT_EQ(l.BitmapSize, 1);
  EXPECT_EQ(l.TrailerSize, 32);
  // The data area and the trailer together: 55 + 32 = 87.
  EXPECT_EQ(l.RecordSize, 87);
  // One table header and three field headers: 56 + 3 * 32 = 152.
  EXPECT_EQ(l.DataStart, 152);
  // The BLOB still gets an offset, 55, which is the end of the data area since it occupies no
  // bytes there.
  EXPECT_EQ(l.FieldOffsets, (std::vector<std::int32_t>{0, 4, 55}));
  EXPECT_TRUE(l.HasBlobs());
  EXPECT_EQ(def.Header.CompressionLevel, clFastest);
}

TEST(TableFormat, HeadersRoundTripByteForByte) {
  TTableDefinition def = BuildTableDefinition(TreeFields(), PrimaryOnId(), clMax, true, 0);
  // Four different byte values, so that a swapped or shifted byte would show up in the round trip.
  def.Header.LastAutoIncValue = 0x01020304;
  def.Header.RecordCount = 77;
  def.Header.ChangeCounter = 0x0A0B0C0D;
  const std::vector<std::uint8_t> bytes = EncodeTableDefinition(def);
  ASSERT_EQ(bytes.size(), 152u);
  // The alignment gaps echo FieldCount and ChangeCounter as older writers did.
  EXPECT_EQ(bytes[25], 3);
  EXPECT_EQ(bytes[51], 0x0D);
  EXPECT_EQ(bytes[49], clMax);
  EXPECT_EQ(bytes[50], 1);

  TTableDefinition back;
  ASSERT_TRUE(DecodeTableHeader(
      std::span<const std::uint8_t, kTableHeaderSize>(bytes.data(), kTableHeaderSize),
      back.Header));
  // Decoding the table header fills only the header, so the field list must be given its size
  // before the field headers are decoded into it.
  back.Fields.resize(3);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(DecodeFieldHeader(
        std::span<const std::uint8_t, kFieldHeaderSize>(
            bytes.data() + kTableHeaderSize + i * kFieldHeaderSize, kFieldHeaderSize),
        back.Fields[i]));
  // Encoding the decoded copy again compares the whole block at once, including reserved bytes
  // that have no member of their own in the structures.
  EXPECT_EQ(EncodeTableDefinition(back), bytes);
  EXPECT_EQ(back.Header.Version, kCurrentTableVersion);
}

TEST(TableFormat, KeyFieldChoice) {
  struct Case {
    const char* what;
    std::vector<TFieldDef> fields;
    std::vector<TIndexDef> indexes;
    std::string key;
    // Stored fields only. A declared field that becomes the key is not counted, so two declared
    // fields leave 1, while a generated key leaves the count as declared.
    int field_count;
  };
  const std::vector<Case> cases = {
      {"first autoinc wins", {Field("A", ftAutoInc), Field("B", ftAutoInc)}, {}, "A", 1},
      {"primary on integer",
       {Field("N", ftInteger), Field("S", ftString, 5)},
       {Index("P", "N", ixPrimary)},
       "N",
       1},
      {"no key at all", {Field("S", ftString, 5)}, {}, "id", 1},
      {"ID taken by a plain field", {Field("Id", ftString, 5)}, {}, "id4242", 1},
  };
  for (const Case& c : cases) {
    // The suffix is reduced modulo 100000, so 104242 gives "id4242". It is used only in the last
    // case, where "Id" already occupies the name "id" when case is ignored.
    const TTableDefinition def = BuildTableDefinition(c.fields, c.indexes, clNone, false, 104242);
    EXPECT_EQ(def.Header.KeyFieldName, c.key) << c.what;
    EXPECT_EQ(def.Header.FieldCount, c.field_count) << c.what;
  }
  // A second auto-increment field is stored as a plain integer.
  const TTableDefinition two =
      BuildTableDefinition({Field("A", ftAutoInc), Field("B", ftAutoInc)}, {}, clNone, false, 0);
  EXPECT_EQ(two.Fields[0].FieldType, ftInteger);
  EXPECT_EQ(two.Fields[0].FieldSize, 4);
}

TEST(TableFormat, NamesUpTo18CharactersAreKeptInFull) {
  const std::string name18(18, 'F');
  const TTableDefinition def =
      BuildTableDefinition({Field(name18, ftInteger)}, {}, clNone, false, 0);
  EXPECT_EQ(def.Fields[0].FieldName, name18);
}

TEST(TableFormat, RefusedDefinitionsGiveTheirMessages) {
  struct Case {
    std::vector<TFieldDef> fields;
    std::vector<TIndexDef> indexes;
    std::string message;
  };
  const std::string long19(19, 'x');
  const std::string long20(20, 'i');
  // Each entry breaks one rule, and its message is compared in full. The "#1" in the blank field
  // list case is the zero-based position of the index. In the last case two strings of 40000
  // characters pass the string size check one by one but together exceed 65535 bytes.
  const std::vector<Case> cases = {
      {{Field(long19, ftInteger)},
       {},
       "Field name must have no more than 18 chars. Please shorten field name \"" + long19 + "\""},
      {{Field("A", ftInteger)},
       {Index(long20, "A")},
       "Index name must have no more than 18 chars. Please shorten index name \"" + long20 + "\""},
      {{Field("A", ftInteger)},
       {Index("", "A")},
       "Index name cannot be not blank. Please set non-blank index name."},
      {{Field("A", ftInteger)},
       {Index("I0", "A"), Index("I1", " ; ")},
       "Error in TVizaDataManager.CreateTable without params - invalid index definition, #1."},
      {{Field("A", ftString, 4)},
       {Index("P", "A", ixPrimary)},
       "TVizaDataManager.Create - Primary index should contain one field of AutoInc type."},
      {{Field("A", ftInteger), Field("B", ftInteger)},
       {Index("P", "A;B", ixPrimary)},
       "TVizaDataManager.Create - Primary index should contain one field of AutoInc type."},
      {{Field("", ftInteger)}, {}, "TVizaDataManager.CreateTable - field name is empty."},
      {{Field("S", ftString, -1)},
       {},
       "Error in TVizaDataManager.CreateTable - illegal string size !"},
      {{Field("B", ftBytes, 0)},
       {},
       "Error in TVizaDataManager.CreateTable - illegal ftBytes size !"},
      {{Field("W", ftWideString, -2)},
       {},
       "Error in TVizaDataManager.CreateTable - illegal wide string size !"},
      {{Field("V", ftVarBytes, 4)},
       {},
       "Error in TVizaDataManager.CreateTable - Unsupported DB type!"},
      {{Field("S", ftString, 40000), Field("T", ftString, 40000)},
       {},
       "Error in TVizaDataManager.CreateTable - record is larger than 65535 bytes!"},
  };
  for (const Case& c : cases) {
    try {
      BuildTableDefinition(c.fields, c.indexes, clNone, false, 0);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A primary index on a field that does not exist is the record-set error.
  EXPECT_THROW(
      BuildTableDefinition({Field("A", ftInteger)}, {Index("P", "Z", ixPrimary)}, clNone, false, 0),
      EDatabaseError);
}

TEST(TableFormat, NewerVersionIsRefusedWithTheVersionMessage) {
  // A version equal to the current one is accepted; only a higher one is refused.
  EXPECT_NO_THROW(CheckTableVersion(2.2, "TREE.dat"));
  try {
    CheckTableVersion(2.3, "TREE.dat");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TVizaDataManager.OpenTable - Invalid db engine version in file TREE.dat "
              "(version = 2.30, internalCurrentVersion = 2.20) !");
  }
}

TEST(TableFormat, LayoutRejectsHeadersThatCannotDescribeATable) {
  const TTableDefinition good = BuildTableDefinition(TreeFields(), {}, clNone, false, 0);
  // Each entry changes one value in a valid definition. The first makes FieldCount disagree with
  // the three fields in the list. The last is a legal positive count, but at 87 bytes a record the
  // file would need about 187 billion bytes.
  const std::vector<std::function<void(TTableDefinition&)>> damage = {
      [](TTableDefinition& d) { d.Header.FieldCount = 2; },
      [](TTableDefinition& d) { d.Header.RecordCount = -1; },
      [](TTableDefinition& d) { d.Header.Version = std::nan(""); },
      [](TTableDefinition& d) { d.Fields[0].FieldType = 13; },
      [](TTableDefinition& d) { d.Fields[0].FieldSize = 3; },  // an integer is 4 bytes
      [](TTableDefinition& d) { d.Fields[1].FieldSize = 70000; },
      [](TTableDefinition& d) { d.Fields[2].FieldSize = 5; },  // BLOBs take no data bytes
      [](TTableDefinition& d) { d.Header.RecordCount = INT32_MAX; },
  };
  TTableLayout l;
  // The undamaged definition has to pass first, otherwise the rejections below would prove nothing
  // about the single change.
  ASSERT_TRUE(ComputeTableLayout(good, l));
  for (std::size_t i = 0; i < damage.size(); ++i) {
    // A fresh copy for each case keeps one kind of damage from hiding another.
    TTableDefinition bad = good;
    damage[i](bad);
    EXPECT_FALSE(ComputeTableLayout(bad, l)) << "case " << i;
  }
  // A counted name longer than its slot is not a header.
  auto bytes = EncodeTableHeader(good.Header);
  // The name slot holds a length byte and 20 characters, so 21 is the smallest length that must be
  // refused.
  bytes[kOffKeyFieldName] = 21;
  TTableHeader h;
  EXPECT_FALSE(DecodeTableHeader(bytes, h));
}

TEST(TableFormat, OldTablesKeepAnEightByteBitmap) {
  TTableDefinition def = BuildTableDefinition(TreeFields(), {}, clNone, false, 0);
  def.Header.Version = 1.2;
  TTableLayout l;
  ASSERT_TRUE(ComputeTableLayout(def, l));
  // Three fields would need a single byte, but version 1.2 lies below 1.24 and so gets the fixed
  // eight.
  EXPECT_EQ(l.BitmapSize, 8);
  EXPECT_EQ(l.TrailerSize, 32);
  // Many fields make the trailer grow past its minimum.
  std::vector<TFieldDef> wide;
  for (int i = 0; i < 130; ++i) wide.push_back(Field("F" + std::to_string(i), ftSmallint));
  ASSERT_TRUE(ComputeTableLayout(BuildTableDefinition(wide, {}, clNone, false, 0), l));
  // 130 fields need 130 bits, which is 16 full bytes and two bits more, hence 17. The generated
  // key is not among them.
  EXPECT_EQ(l.BitmapSize, 17);
  EXPECT_EQ(l.TrailerSize, 34);
}

TEST(TableFormat, FieldLookupIgnoresCaseAndKnowsTheKey) {
  const TTableDefinition def = BuildTableDefinition(TreeFields(), PrimaryOnId(), clNone, false, 0);
  // The key is stored as "ID" and still found as "id". It has no place in the field list, so -1 is
  // a valid answer here and must not be used as an index.
  EXPECT_EQ(InternalGetFieldNo(def, "id"), -1);
  EXPECT_EQ(InternalGetFieldNo(def, "title"), 1);
  try {
    InternalGetFieldNo(def, "NOPE");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TVizaDataManager.InternalGetFieldNo - field \"NOPE\" not found!");
  }
}

TEST(RecordFormat, TrailerHoldsKeyBitmapAndChecksumInPlace) {
  const TTableDefinition def = BuildTableDefinition(TreeFields(), PrimaryOnId(), clNone, false, 0);
  TTableLayout l;
  ASSERT_TRUE(ComputeTableLayout(def, l));
  std::vector<std::uint8_t> rec(l.RecordSize, 0);
  SetRecordKey(rec, l, -7);
  SetFieldNull(rec, l, 2, true);
  SetFieldNull(rec, l, 0, true);
  // Clearing bit 0 must leave bit 2 set, which the bitmap byte 0x04 below confirms.
  SetFieldNull(rec, l, 0, false);
  EXPECT_EQ(GetRecordKey(rec, l), -7);
  // The key is stored low byte first, and -7 is 0xFFFFFFF9, so its first byte is 0xF9. The four
  // bytes run from 55 to 58, which puts the bitmap at 59.
  EXPECT_EQ(rec[55], 0xF9);  // key right after the data area
  EXPECT_EQ(rec[59], 0x04);  // bit 2 of the bitmap byte
  EXPECT_TRUE(IsFieldNull(rec, l, 2));
  EXPECT_FALSE(IsFieldNull(rec, l, 0));

  std::string text;
  EXPECT_FALSE(GetRecordChecksum(rec, l, text));  // empty slot
  PutStringSlot(FieldSlot(std::span(rec), l, def, 1), "hello");
  const std::string crc = ComputeRecordChecksum(rec, l);
  EXPECT_EQ(crc.size(), 8u);
  SetRecordChecksum(rec, l, crc);
  EXPECT_EQ(rec[60], 8);  // counted string after the one-byte bitmap
  ASSERT_TRUE(GetRecordChecksum(rec, l, text));
  EXPECT_EQ(text, crc);
}

TEST(RecordFormat, SlotsKeepTheirBounds) {
  // The non-zero filling shows whether the closing zero is really written. Six bytes leave room
  // for five characters.
  std::vector<std::uint8_t> slot(6, 0xEE);
  PutStringSlot(slot, "abcdefgh");
  EXPECT_EQ(GetStringSlot(slot), "abcde");
  EXPECT_EQ(slot[5], 0);
  // An unterminated slot from a damaged file still stops at its end.
  std::fill(slot.begin(), slot.end(), 'z');
  EXPECT_EQ(GetStringSlot(slot), "zzzzzz");

  // Eight bytes are four UTF-16 units, one of them for the closing zero, so three units remain for
  // text.
  std::vector<std::uint8_t> wide(8, 0xEE);
  PutWideStringSlot(wide, u"\U0001F600xyz");  // would cut inside the surrogate pair at 3
  EXPECT_EQ(GetWideStringSlot(wide), u"\U0001F600x");
  // The pair would take units 2 and 3, but only unit 2 is free. The whole character is dropped
  // instead of storing half of it.
  PutWideStringSlot(wide, u"ab\U0001F600");
  EXPECT_EQ(GetWideStringSlot(wide), u"ab");

  std::vector<std::uint8_t> eight(8, 0);
  // The value is a whole number near 6.4e13, well below 2^53, so a double holds it exactly and
  // comparing for equality is sound.
  PutDoubleSlot(eight, 86400000.0 * 739000 + 1);
  EXPECT_EQ(GetDoubleSlot(eight), 86400000.0 * 739000 + 1);
  PutInt64Slot(eight, -5);
  EXPECT_EQ(GetInt64Slot(eight), -5);
  PutBoolSlot(eight, true);
  EXPECT_TRUE(GetBoolSlot(eight));
}

}  // namespace
}  // namespace bp
