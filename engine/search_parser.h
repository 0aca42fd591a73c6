// TSearchParser: filter expressions over one table, parsed once into a flat
// token list and then evaluated either over the whole table (a selection set,
// one byte per physical record) or against one record.
//
// Grammar (keywords match letters without regard to case and skip blanks
// before every character, also inside a keyword, and need no word boundary):
//   expression := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | condition
//   condition  := field operator [value]
//   field      := "[" name "]" | run of letters, digits and "_"
//   operator   := = <> <= >= < > like "not like" "is null" "is not null"
//   value      := 'string' | "string" | true | false | number
// A blank text parses to no tokens. One character left unread at the end is
// accepted; two or more fail.
//
// Life cycle: Parse replaces the tokens; a failed Parse leaves none, so an
// evaluation before the next successful Parse fails as for a blank text.
// The table (definition and layout) must outlive the parser; the filter
// options in force when Parse runs decide partial comparison, those in force
// at evaluation decide case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filter_compare.h"
#include "engine/filter_source.h"
#include "engine/filter_values.h"

namespace bp {

enum class TSearchTokenKind : std::uint8_t {
  kCondition = 0,
  kNot = 1,
  kAnd = 2,
  kOr = 3,
  kOpenBracket = 4,
  kCloseBracket = 5,
};

// One token of a parsed expression.
struct TSearchOperation {
  TSearchTokenKind Kind = TSearchTokenKind::kCondition;
  std::int32_t FieldNo = 0;  // conditions: data field position, -1 = hidden key
  std::string FieldName;     // conditions: the name as written
  TConditionValue Value;     // conditions: operator and value
};
using TSearchOperations = std::vector<TSearchOperation>;

// One byte per physical record: 1 selected, 0 not.
using TBitsArray = std::vector<std::uint8_t>;

class TSearchParser {
 public:
  explicit TSearchParser(const TFilterTable& table);
  TSearchParser(const TSearchParser&) = delete;
  TSearchParser& operator=(const TSearchParser&) = delete;

  void SetFilterOptions(TFilterOptions options) { options_ = options; }
  TFilterOptions FilterOptions() const { return options_; }

  // Replaces the token list. Throws the parse messages (Exception) or a
  // conversion error (EConvertError) for a bad text.
  void Parse(const std::string& text);

  const std::string& Text() const { return text_; }
  const TSearchOperations& Tokens() const { return tokens_; }
  bool Empty() const { return tokens_.empty(); }

  // The selection of the whole table; answered from "@" indexes where the
  // source has them. The set stays valid until the next evaluation.
  const TBitsArray& EvaluateTable(TFilterDataSource& source);
  // Whether one record satisfies the expression; the same answer as the
  // whole-table evaluation gives for it.
  bool EvaluateRecord(const TFilterRecord& record);
  bool EvaluateRecord(ConstRecordBytes record);
  // When the whole expression is one "field = value" condition that an index
  // answers, the stretch of that index holding exactly the records it
  // selects, so a caller can skip the whole-table set. False otherwise.
  bool EqualityStretch(TFilterDataSource& source, TIndexStretch& stretch);

 private:
  class Reader;

  // Whole-table evaluation into sets_[depth].
  void EvalExpression(TFilterDataSource& source, std::size_t depth);
  void EvalTerm(TFilterDataSource& source, std::size_t depth);
  void EvalFactor(TFilterDataSource& source, std::size_t depth);
  void EvalCondition(TFilterDataSource& source, const TSearchOperation& op, TBitsArray& set);
  // The stretch of the "@" index answering one condition, when there is one.
  bool FindStretch(TFilterDataSource& source, const TSearchOperation& op, TIndexStretch& stretch);
  TBitsArray& SetAt(std::size_t depth);
  // Single-record evaluation.
  bool RecordExpression(const TFilterRecord& record);
  bool RecordTerm(const TFilterRecord& record);
  bool RecordFactor(const TFilterRecord& record);
  void CheckNotBlank() const;
  bool IgnoreCase() const;

  TFilterTable table_;
  TFilterOptions options_ = 0;
  std::string text_;
  TSearchOperations tokens_;
  std::size_t pos_ = 0;  // evaluation position in tokens_
  // Selection sets for nested evaluation, made five at a time.
  std::vector<TBitsArray> sets_;
  std::int32_t record_count_ = 0;
};

}  // namespace bp
