// Comparing one record's field with the value of a filter condition.
//
// NULL is lower than every value and two NULLs are equal (the order of the
// indexes): "=" NULL finds the NULL fields, "<>" NULL the others, and against
// a value a NULL field is selected by "<>", "<" and "<=" only. Values compare
// by type as the index key comparison does. A partial string condition
// compares the field's text over at most the literal's length, so "=" finds
// every text that begins with the literal.
//
// "like" matches the field's text against a pattern where "%" stands for any
// run of characters (including none) and "_" for one character; a NULL field
// is selected neither by "like" nor by "not like".
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/filter_values.h"
#include "engine/record_format.h"

namespace bp {

class Collation;

// A record as filters see it: field values by field number, in the encoding
// of the record layout.
class TFilterRecord {
 public:
  virtual ~TFilterRecord() = default;
  // The hidden key field's value.
  virtual std::int32_t Key() const = 0;
  virtual bool IsNull(int field) const = 0;
  // The FieldSize bytes of the field's slot.
  virtual ConstRecordBytes Slot(int field) const = 0;
};

// A record buffer in the record layout (at least RecordSize bytes).
class TRecordBufferFilterRecord : public TFilterRecord {
 public:
  TRecordBufferFilterRecord(const TFilterTable& table, ConstRecordBytes record)
      : table_(table), record_(record) {}
  std::int32_t Key() const override { return GetRecordKey(record_, table_.Layout); }
  bool IsNull(int field) const override { return IsFieldNull(record_, table_.Layout, field); }
  ConstRecordBytes Slot(int field) const override {
    return FieldSlot(record_, table_.Layout, table_.Def, field);
  }

 private:
  const TFilterTable& table_;
  ConstRecordBytes record_;
};

// <0, 0 or >0 as the record's field sorts before, with or after the
// condition's value (field -1 = the hidden key field). ignore_case applies to
// String and WideString fields.
int CompareWithCondition(const TFilterTable& table, int field, const TConditionValue& value,
                         const TFilterRecord& record, bool ignore_case);

// Whether the record satisfies the condition (operators 0..7).
bool ConditionHolds(const TFilterTable& table, int field, const TConditionValue& value,
                    const TFilterRecord& record, bool ignore_case);

// Pattern matching of "like". utf8: characters are UTF-8 sequences, else
// single bytes. Characters other than "%" and "_" match when they are the
// same, or with ignore_case when the collation finds them equal ignoring case.
bool LikeMatches(std::string_view text, std::string_view pattern, bool ignore_case, bool utf8,
                 const Collation& collation);

}  // namespace bp
