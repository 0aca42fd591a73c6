/*
 * Turns what a user typed into a full-text expression in two steps. ParseSearchQuery scans the
 * text once, left to right, and sorts its atoms into groups that must match, atoms to leave out
 * and words to show as found, or reports one error. FtsExpression joins the groups with AND, the
 * atoms inside a group with OR, and puts the left-out atoms behind one NOT. The second step needs
 * a result without an error and with at least one group.
 */
#include "notes/search_query.h"

#include <algorithm>

namespace bp {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the tokenizer would keep anything of it: a letter or digit of
// ASCII, or any character beyond it (the tokenizer knows Unicode's letters).
bool HasTokenChar(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed; without the cast the bytes of a UTF-8 letter would be negative and
    // fail the test against 0x80.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
  });
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string AtomExpression(const TSearchAtom& atom, std::string_view column) {
  std::string out;
  if (!column.empty()) out += std::string(column) + " : ";
  out += Quoted(atom.text);
  if (atom.prefix) out += " *";
  return out;
}

}  // namespace

TParsedQuery ParseSearchQuery(std::string_view query) {
  TParsedQuery parsed;
  bool pending_or = false;  // an OR waits for the atom after it
  std::size_t at = 0;
  while (at < query.size()) {
    if (IsSpace(query[at])) {
      ++at;
      continue;
    }
    bool excluded = false;
    // A minus counts only right before something: in a - b it is read as a word of its own and
    // dropped below.
    if (query[at] == '-' && at + 1 < query.size() && !IsSpace(query[at + 1])) {
      excluded = true;
      ++at;
    }
    TSearchAtom atom;
    if (query[at] == '"') {
      const std::size_t end = query.find('"', at + 1);
      if (end == std::string_view::npos) {
        TParsedQuery failed;
        failed.error = kOpenQuoteMessage;
        return failed;
      }
      atom.text = std::string(query.substr(at + 1, end - at - 1));
      atom.phrase = true;
      at = end + 1;
      if (at < query.size() && query[at] == '*') {
        atom.prefix = true;
        while (at < query.size() && query[at] == '*') ++at;
      }
    } else {
      std::size_t end = at;
      while (end < query.size() && !IsSpace(query[end]) && query[end] != '"') ++end;
      std::string_view word = query.substr(at, end - at);
      at = end;
      if (word == "OR" && !excluded) {
        // An OR with no group before it, as in OR a, has nothing to join and is ignored.
        pending_or = !parsed.groups.empty();
        continue;
      }
      while (!word.empty() && word.back() == '*') {
        word.remove_suffix(1);
        atom.prefix = true;
      }
      atom.text = std::string(word);
    }
    if (!HasTokenChar(atom.text)) {
      // A dropped atom also ends a waiting OR, so in a OR - b the b starts a group of its own.
      pending_or = false;
      continue;
    }
    if (excluded) {
      parsed.excluded.push_back(atom);
      pending_or = false;
      continue;
    }
    if (std::find(parsed.terms.begin(), parsed.terms.end(), atom.text) == parsed.terms.end())
      parsed.terms.push_back(atom.text);
    if (pending_or) {
      parsed.groups.back().push_back(atom);
      pending_or = false;
    } else {
      parsed.groups.push_back({atom});
    }
  }
  if (parsed.groups.empty() && !parsed.excluded.empty()) {
    TParsedQuery failed;
    failed.error = kOnlyExcludedMessage;
    return failed;
  }
  return parsed;
}

std::string FtsExpression(const TParsedQuery& query, std::string_view column) {
  std::string out;
  for (const std::vector<TSearchAtom>& group : query.groups) {
    if (!out.empty()) out += " AND ";
    out += "(";
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i) out += " OR ";
      out += AtomExpression(group[i], column);
    }
    out += ")";
  }
  if (!query.excluded.empty()) {
    // For x a OR b -c the result is (("x") AND ("a" OR "b")) NOT ("c"); the parentheses keep all
    // groups on one side of the NOT and all left-out atoms on the other.
    out = "(" + out + ") NOT (";
    for (std::size_t i = 0; i < query.excluded.size(); ++i) {
      if (i) out += " OR ";
      out += AtomExpression(query.excluded[i], column);
    }
    out += ")";
  }
  return out;
}

}  // namespace bp
