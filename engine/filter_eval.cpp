// Evaluation of parsed filter expressions: over the whole table into
// selection sets, or against one record. Both walk the same tokens with the
// same comparison, so they agree on every record.
#include <algorithm>

#include "engine/field_types.h"
#include "engine/search_parser.h"
#include "platform/collation.h"
#include "platform/errors.h"

namespace bp {

namespace {

constexpr std::size_t kSetsPerGrowth = 5;

// The stretch of an index's order array an operator selects.
void SelectStretch(std::uint8_t op, const TIndexStretch& s, TBitsArray& set) {
  // Only ever sets ones, so the caller must pass a cleared set. With six entries, First 2 and Last
  // 4, soEqual takes positions 2 and 3, soNotEqual 0, 1, 4 and 5, and soLessOrEqual 0 to 3. NULL
  // fields sort lowest, so they fall into the "less" part just as they do in ConditionHolds.
  const auto n = static_cast<std::int32_t>(s.Order.size());
  auto select = [&](std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i) {
      const std::int32_t r = s.Order[static_cast<std::size_t>(i)];
      // An entry that is not a record number of this table is skipped, which keeps the write
      // inside the set.
      if (r >= 0 && static_cast<std::size_t>(r) < set.size()) set[static_cast<std::size_t>(r)] = 1;
    }
  };
  switch (op) {
    case soEqual:
      select(s.First, s.Last);
      break;
    case soNotEqual:
      select(0, s.First);
      select(s.Last, n);
      break;
    case soLess:
      select(0, s.First);
      break;
    case soLessOrEqual:
      select(0, s.Last);
      break;
    case soGreater:
      select(s.Last, n);
      break;
    case soGreaterOrEqual:
      select(s.First, n);
      break;
    default:
      throw Exception(
          "TVizaDataSet.GetMatchedRecordsArray - Like operator is not supported in "
          "GetMatchedRecordsArray procedure.");
  }
}

}  // namespace

void TSearchParser::CheckNotBlank() const {
  if (tokens_.empty()) throw Exception("TSearchParser.Parse - Expression is blank.");
}

bool TSearchParser::IgnoreCase() const { return (options_ & foCaseInsensitive) != 0; }

// One growth is enough, because the set at a depth is filled before depth + 1 is asked for.
// Growing may move the sets, so callers take their references after the deeper evaluation has run.
// A reused set still holds its old bits.
TBitsArray& TSearchParser::SetAt(std::size_t depth) {
  if (depth >= sets_.size()) sets_.resize(sets_.size() + kSetsPerGrowth);
  TBitsArray& set = sets_[depth];
  set.resize(static_cast<std::size_t>(record_count_));
  return set;
}

// The result is the parser's own set at depth 0 and is overwritten by the next whole-table
// evaluation, so a caller that needs it longer must copy it.
const TBitsArray& TSearchParser::EvaluateTable(TFilterDataSource& source) {
  CheckNotBlank();
  record_count_ = std::max(source.RecordCount(), 0);
  pos_ = 0;
  EvalExpression(source, 0);
  return SetAt(0);
}

// The result so far stays at depth and the right operand is built at depth + 1. In "a or b and c",
// a goes to set 0, b to set 1 and c to set 2; set 2 is and-ed into 1, then 1 is or-ed into 0. An
// operator is taken only if another token follows it.
void TSearchParser::EvalExpression(TFilterDataSource& source, std::size_t depth) {
  EvalTerm(source, depth);
  while (pos_ + 1 < tokens_.size() && tokens_[pos_].Kind == TSearchTokenKind::kOr) {
    ++pos_;
    EvalTerm(source, depth + 1);
    const TBitsArray& right = SetAt(depth + 1);
    TBitsArray& left = SetAt(depth);
    for (std::size_t r = 0; r < left.size(); ++r) left[r] |= right[r];
  }
}

void TSearchParser::EvalTerm(TFilterDataSource& source, std::size_t depth) {
  EvalFactor(source, depth);
  while (pos_ + 1 < tokens_.size() && tokens_[pos_].Kind == TSearchTokenKind::kAnd) {
    ++pos_;
    EvalFactor(source, depth + 1);
    const TBitsArray& right = SetAt(depth + 1);
    TBitsArray& left = SetAt(depth);
    for (std::size_t r = 0; r < left.size(); ++r) left[r] &= right[r];
  }
}

// Leaves pos_ on the token after the factor, which the loops in EvalTerm and EvalExpression rely
// on. A bracket or "not" can reuse the same depth, since nothing needed is stored there yet.
void TSearchParser::EvalFactor(TFilterDataSource& source, std::size_t depth) {
  const TSearchOperation& op = tokens_.at(pos_);
  switch (op.Kind) {
    case TSearchTokenKind::kNot: {
      ++pos_;
      EvalFactor(source, depth);
      // Flips the whole set, so a NULL field that "like" leaves out is selected when a "not" token
      // stands before the condition, unlike with the soNotLike operator.
      for (std::uint8_t& b : SetAt(depth)) b = b ? 0 : 1;
      break;
    }
    case TSearchTokenKind::kOpenBracket:
      ++pos_;
      EvalExpression(source, depth);
      ++pos_;  // the closing bracket
      break;
    default: {
      TBitsArray& set = SetAt(depth);
      std::fill(set.begin(), set.end(), 0);
      EvalCondition(source, op, set);
      ++pos_;
      break;
    }
  }
}

// Returns false when no index can answer the condition, and EvalCondition then tests the records
// one by one.
bool TSearchParser::FindStretch(TFilterDataSource& source, const TSearchOperation& op,
                                TIndexStretch& stretch) {
  const int field = op.FieldNo;
  const TConditionValue& value = op.Value;
  if (value.Operator == soLike || value.Operator == soNotLike) return false;
  const bool ignore_case = IgnoreCase();
  const std::uint8_t type = field < 0
                                ? static_cast<std::uint8_t>(ftAutoInc)
                                : table_.Def.Fields[static_cast<std::size_t>(field)].FieldType;
  const bool is_text = IsTextFieldType(type);
  // A bounded (partial) comparison follows the index order only where the
  // collation is lexicographic: texts sharing a prefix then lie together.
  const bool index_serves = !value.Partial || (ValueKindOf(type) == TValueKind::kText &&
                                               UserCollation().uses_rank_table());
  if (!index_serves) return false;
  const std::string& name = field < 0
                                ? table_.Def.Header.KeyFieldName
                                : table_.Def.Fields[static_cast<std::size_t>(field)].FieldName;
  // For a text field Name the index sought is "@@Name" when case is ignored and "@Name" otherwise;
  // other types use the single "@" in both cases.
  const std::string index_name = (is_text && ignore_case ? "@@" : "@") + name;
  // The probe uses the same comparison as ConditionHolds, so the index path and the record path
  // select the same records. It captures locals by reference and must not be kept after this call.
  const TIndexProbe probe = [&](ConstRecordBytes record) {
    return CompareWithCondition(table_, field, value, TRecordBufferFilterRecord(table_, record),
                                ignore_case);
  };
  return source.FindIndexStretch(index_name, field, ignore_case, probe, stretch);
}

void TSearchParser::EvalCondition(TFilterDataSource& source, const TSearchOperation& op,
                                  TBitsArray& set) {
  TIndexStretch stretch;
  if (FindStretch(source, op, stretch)) {
    SelectStretch(op.Value.Operator, stretch, set);
    return;
  }
  for (std::int32_t r = 0; r < record_count_; ++r) {
    const TRecordBufferFilterRecord record(table_, source.FilterRecord(r));
    set[static_cast<std::size_t>(r)] =
        ConditionHolds(table_, op.FieldNo, op.Value, record, IgnoreCase());
  }
}

// Succeeds only for a lone "=" condition; a "not", a bracket or a second condition adds tokens and
// gives false. True does not mean a record was found, as the stretch may be empty.
bool TSearchParser::EqualityStretch(TFilterDataSource& source, TIndexStretch& stretch) {
  CheckNotBlank();
  if (tokens_.size() != 1 || tokens_[0].Kind != TSearchTokenKind::kCondition ||
      tokens_[0].Value.Operator != soEqual)
    return false;
  return FindStretch(source, tokens_[0], stretch);
}

bool TSearchParser::EvaluateRecord(ConstRecordBytes record) {
  return EvaluateRecord(TRecordBufferFilterRecord(table_, record));
}

bool TSearchParser::EvaluateRecord(const TFilterRecord& record) {
  CheckNotBlank();
  pos_ = 0;
  return RecordExpression(record);
}

bool TSearchParser::RecordExpression(const TFilterRecord& record) {
  bool result = RecordTerm(record);
  while (pos_ + 1 < tokens_.size() && tokens_[pos_].Kind == TSearchTokenKind::kOr) {
    ++pos_;
    // Evaluated even when result is already true: the call moves pos_ past the operand's tokens,
    // and skipping it would leave the walk in the middle of the expression.
    const bool right = RecordTerm(record);
    result = result || right;
  }
  return result;
}

bool TSearchParser::RecordTerm(const TFilterRecord& record) {
  bool result = RecordFactor(record);
  while (pos_ + 1 < tokens_.size() && tokens_[pos_].Kind == TSearchTokenKind::kAnd) {
    ++pos_;
    // As with "or", the right side must run even after a false left side so that pos_ advances.
    const bool right = RecordFactor(record);
    result = result && right;
  }
  return result;
}

bool TSearchParser::RecordFactor(const TFilterRecord& record) {
  const TSearchOperation& op = tokens_.at(pos_);
  switch (op.Kind) {
    case TSearchTokenKind::kNot:
      ++pos_;
      return !RecordFactor(record);
    case TSearchTokenKind::kOpenBracket: {
      ++pos_;
      const bool result = RecordExpression(record);
      ++pos_;  // the closing bracket
      return result;
    }
    default: {
      const bool result = ConditionHolds(table_, op.FieldNo, op.Value, record, IgnoreCase());
      ++pos_;
      return result;
    }
  }
}

}  // namespace bp
