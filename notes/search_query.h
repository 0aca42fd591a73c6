// The query language of notebook search, and its translation into the
// full-text engine's own syntax.
//
//   words         every word must occur (in any order, anywhere in the item)
//   "a phrase"    these words next to each other, in this order
//   prefix*       a word that starts so
//   -word         items holding it are left out (also -"phrase", -prefix*)
//   a OR b        either; OR binds closer than the implied AND, so
//                 `x a OR b` means x and (a or b)
//
// What the user typed never reaches the engine as syntax: every word and
// phrase is passed as a quoted string, so quotes, brackets, colons and
// operators inside it are only text. Words without a letter or digit are
// ignored (the index keeps none).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bp {

inline constexpr const char* kOpenQuoteMessage =
    "A phrase has no closing quotation mark: add one after its last word.";
inline constexpr const char* kOnlyExcludedMessage =
    "The search only says which words to leave out: add a word to look for.";

struct TSearchAtom {
  std::string text;  // a word, or the words of a phrase, as typed
  bool phrase = false;
  bool prefix = false;
};

struct TParsedQuery {
  // Items must match one atom of every group and no excluded atom.
  std::vector<std::vector<TSearchAtom>> groups;
  std::vector<TSearchAtom> excluded;
  std::string error;  // one plain line; the rest is empty
  // The words, phrases and prefixes (without '*') to show as found.
  std::vector<std::string> terms;
};

TParsedQuery ParseSearchQuery(std::string_view query);

// The full-text expression of a parsed query without an error and with at
// least one group; `column` (when not empty) restricts every atom to it.
std::string FtsExpression(const TParsedQuery& query, std::string_view column = {});

}  // namespace bp
