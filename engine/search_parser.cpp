/*
 * Turns a filter text into the flat token list of TSearchParser by recursive descent. Parse
 * creates a Reader that writes straight into the parser's tokens, moving one shared position
 * through the text. Expression, term and factor call each other so that "and" binds tighter than
 * "or"; at the bottom a condition resolves its field, reads operator and literal, and has the
 * value prepared under the current filter options. An error leaves by exception, and Parse then
 * empties the list.
 */
#include "engine/search_parser.h"

#include <string_view>

#include "engine/engine_error.h"
#include "platform/errors.h"
#include "platform/locale_format.h"
#include "platform/names.h"

namespace bp {

namespace {

// Deep enough for any expression a person writes; shallow enough that the
// recursive descent cannot exhaust the stack on a hostile text.
constexpr int kMaxNesting = 256;

// Keywords in the order they are tried; the position is the operator code.
constexpr std::string_view kOperators[] = {"=", "<>",   "<=",       ">=",      "<",
                                           ">", "like", "not like", "is null", "is not null"};

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Control characters count as blanks here, while SkipBlanks and MatchKeyword skip only the space.
// The cast to unsigned keeps bytes above 127 from comparing as negative and being trimmed.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Reads one expression text into tokens, with a moving position.
class TSearchParser::Reader {
 public:
  Reader(const std::string& text, const TFilterTable& table, TFilterOptions options,
         TSearchOperations& out)
      : text_(text), table_(table), options_(options), out_(out) {}

  void Run() {
    ParseExpression();
    if (pos_ + 2 <= text_.size()) Raise("End of line expected, but \"" + Rest() + "\" found");
  }

 private:
  std::string Rest() const { return pos_ < text_.size() ? text_.substr(pos_) : std::string(); }

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // Letters match without regard to case; blanks in the text are skipped
  // before every character, and blanks inside the keyword are not required.
  bool MatchKeyword(std::string_view keyword) {
    // Works on a copy so that a failed match leaves pos_ alone and the caller can try another
    // keyword. "< =" matches "<=", and "a=1orb=2" reads like "a=1 or b=2".
    std::size_t p = pos_;
    for (char k : keyword) {
      if (k == ' ') continue;
      while (p < text_.size() && text_[p] == ' ') ++p;
      if (p >= text_.size() || AsciiLower(text_[p]) != AsciiLower(k)) return false;
      ++p;
    }
    pos_ = p;
    return true;
  }

  void Push(TSearchTokenKind kind) {
    TSearchOperation op;
    op.Kind = kind;
    out_.push_back(std::move(op));
  }

  // Tokens keep their written order: "a=1 or b=2 and c=3" gives condition, or, condition, and,
  // condition. Nothing in the list marks precedence except the brackets that are kept.
  void ParseExpression() {
    ParseTerm();
    while (MatchKeyword("or")) {
      Push(TSearchTokenKind::kOr);
      ParseTerm();
    }
  }

  void ParseTerm() {
    ParseFactor();
    while (MatchKeyword("and")) {
      Push(TSearchTokenKind::kAnd);
      ParseFactor();
    }
  }

  void ParseFactor() {
    // Counts factors open at once, so brackets and repeated "not" both add to it. No reset is
    // needed after an error, because the Reader is discarded.
    if (++depth_ > kMaxNesting) Raise("TSearchParser.Parse - Expression is nested too deeply.");
    if (MatchKeyword("not")) {
      Push(TSearchTokenKind::kNot);
      ParseFactor();
    } else if (MatchKeyword("(")) {
      const std::size_t open = out_.size();
      Push(TSearchTokenKind::kOpenBracket);
      ParseExpression();
      if (!MatchKeyword(")")) Raise("Closing bracket \")\" expected, but \"" + Rest() + "\" found");
      // The open bracket plus one token makes 2. "((a=1))" shrinks from the inside to one
      // condition, while "(not a=1)" makes 3 and keeps its brackets.
      if (out_.size() - open == 2) {
        // A bracket around a single condition is no bracket at all.
        out_[open] = std::move(out_[open + 1]);
        out_.pop_back();
      } else {
        Push(TSearchTokenKind::kCloseBracket);
      }
    } else {
      ParseCondition();
    }
    --depth_;
  }

  std::string ParseFieldName() {
    // The bare-name loop below reads the text directly, and a failed MatchKeyword does not move
    // past blanks, so they must be skipped first.
    SkipBlanks();
    if (MatchKeyword("[")) {
      const std::size_t close = text_.find(']', pos_);
      if (close == std::string::npos)
        Raise("Closing square bracket \"]\" expected, but not found in \"" + Rest() + "\"");
      const std::string raw = text_.substr(pos_, close - pos_);
      const std::string name(TrimBlanks(raw));
      if (name.empty()) Raise("Invalid field name \"" + raw + "\"");
      pos_ = close + 1;
      return name;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::uint8_t ParseOperator() {
    // Longer operators must come first: if "<" were tried before "<=", "a<=1" would stop after "<"
    // and then find no number at "=".
    for (std::size_t i = 0; i < std::size(kOperators); ++i)
      if (MatchKeyword(kOperators[i])) return static_cast<std::uint8_t>(i);
    Raise("Operator expected, but \"" + Rest() + "\"  found");
  }

  // The literal after an operator; is_string tells a quoted one.
  std::string ParseValue(bool& is_string) {
    SkipBlanks();
    is_string = false;
    const char first = pos_ < text_.size() ? text_[pos_] : '\0';
    if (first == '\'' || first == '"') {
      is_string = true;
      return ParseString(first);
    }
    if (first == 't' || first == 'T' || first == 'f' || first == 'F') {
      auto next_is = [&](std::string_view word) {
        if (text_.size() - pos_ < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
          if (AsciiLower(text_[pos_ + i]) != word[i]) return false;
        return true;
      };
      for (std::string_view word : {std::string_view("true"), std::string_view("false")}) {
        if (next_is(word)) {
          pos_ += word.size();
          return std::string(word);
        }
      }
      Raise("Unexpected meet of \"" + Rest() + "\"  found");
    }
    const char decimal = UserLocaleFormats().decimal_separator;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // Signs and the decimal separator are accepted anywhere, so "1-2" is taken whole; this loop
      // only finds where the literal ends.
      if (!((c >= '0' && c <= '9') || c == decimal || c == '+' || c == '-')) break;
      ++pos_;
    }
    if (pos_ == start) Raise("Number expected, but \"" + Rest() + "\"  found");
    return text_.substr(start, pos_ - start);
  }

  // A doubled quote stands for one: 'it''s' yields it's. The other kind of quote needs no
  // doubling.
  std::string ParseString(char quote) {
    const std::size_t start = pos_;
    std::string collected;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) Raise("Unterminated string " + collected + text_.substr(start));
      const char c = text_[pos_];
      if (c != quote) {
        collected += c;
        ++pos_;
      } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
        collected += quote;
        pos_ += 2;
      } else {
        // A string that ends the text leaves the position on its closing
        // quote, which the end-of-text rule then accepts as one character.
        if (pos_ + 1 < text_.size()) ++pos_;
        return collected;
      }
    }
  }

  void ParseCondition() {
    TSearchOperation op;
    op.Kind = TSearchTokenKind::kCondition;
    op.FieldName = ParseFieldName();
    op.FieldNo = InternalGetFieldNo(table_.Def, op.FieldName);
    const std::uint8_t code = ParseOperator();
    std::string literal;
    bool is_string = false;
    // The two null tests come after "not like" in kOperators and take no value, so literal stays
    // empty for them.
    if (code <= soNotLike) literal = ParseValue(is_string);
    op.Value = PrepareValueBuffer(table_, op.FieldNo, code, literal, is_string, options_);
    out_.push_back(std::move(op));
  }

  const std::string& text_;
  const TFilterTable& table_;
  TFilterOptions options_;
  TSearchOperations& out_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

TSearchParser::TSearchParser(const TFilterTable& table) : table_(table) {}

void TSearchParser::Parse(const std::string& text) {
  text_ = text;
  tokens_.clear();
  if (TrimBlanks(text).empty()) return;
  tokens_.reserve(text.size() / 2 + 1);
  try {
    Reader(text_, table_, options_, tokens_).Run();
  } catch (...) {
    // The Reader writes directly into tokens_, so a failure midway would otherwise leave a partial
    // list that looks like a finished one. text_ keeps the rejected text.
    tokens_.clear();
    throw;
  }
}

}  // namespace bp
