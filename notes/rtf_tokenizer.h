// Splits RTF into groups, control words, control symbols and text and hands
// them to a sink, the document builder. Everything that is about the syntax
// rather than the document lives here: group nesting and its depth limit,
// skipping whole groups whose content is never shown, \binN data, \uN
// characters and the fallback characters that follow them, escapes.
//
// The sink provides:
//   void PushGroup();  void PopGroup();   a state per open group
//   void EndGroup();                      a group with a state is closing
//   bool SkippingGroup() const;           the open group is never shown
//   int UnicodeFallback() const;          \ucN of the open group
//   void FlushText();                     text so far ends here
//   void Byte(char);  void Unit(char16_t);
//   void EscapedLineEnd();                a backslash before a line end
//   bool Keyword(std::string_view word, int param, bool has_param,
//                bool at_group_start, bool starred);
//       any other control word; true when the rest of the group is to be
//       skipped.
// The sink starts with one state, that of the text outside all groups.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace bp::rtf {

template <class Sink>
class RtfTokenizer {
 public:
  // Deeper groups are read as skipped content, so the sink's state stack
  // stays small.
  static constexpr std::size_t kMaxDepth = 256;

  RtfTokenizer(std::span<const std::uint8_t> in, Sink& sink) : in_(in), sink_(sink) {}

  // Reads until the document's own group closes or the data ends.
  void Run() {
    while (pos_ < in_.size() && !done_) Step();
  }

 private:
  static constexpr std::size_t kMaxKeyword = 32;
  static constexpr int kMaxDigits = 10;

  struct Word {
    char letters[kMaxKeyword];
    std::size_t size = 0;
    long long param = 0;
    bool has_param = false;
    std::string_view text() const { return {letters, size}; }
  };

  void Step() {
    const std::uint8_t c = in_[pos_++];
    switch (c) {
      case '{':
        sink_.FlushText();
        skip_fallback_ = 0;
        if (depth_ >= kMaxDepth) {
          SkipGroup(/*has_state=*/false);
          return;
        }
        sink_.PushGroup();
        ++depth_;
        group_start_ = true;
        if (sink_.SkippingGroup()) SkipGroup(/*has_state=*/true);
        return;
      case '}':
        sink_.FlushText();
        skip_fallback_ = 0;
        sink_.EndGroup();
        if (depth_ <= 2) {  // the closing brace of the document's group
          done_ = true;
          return;
        }
        sink_.PopGroup();
        --depth_;
        return;
      case '\\':
        ControlWord();
        return;
      case '\r':
      case '\n':
      case 0:
        return;
      default:
        Shown(static_cast<char>(c));
    }
  }

  // A byte of text, unless it is a fallback of the last \uN.
  void Shown(char b) {
    group_start_ = false;
    if (skip_fallback_ > 0) {
      --skip_fallback_;
      return;
    }
    sink_.Byte(b);
  }

  // Skips a whole group whose content is never shown, from just after its
  // opening brace to its closing brace (consumed), honouring escapes and
  // \binN data. A group too deep to have a state has none to leave.
  void SkipGroup(bool has_state) {
    int depth = 1;
    while (pos_ < in_.size()) {
      const std::uint8_t c = in_[pos_++];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      } else if (c == '\\' && pos_ < in_.size()) {
        if (std::isalpha(in_[pos_])) {
          const Word w = ReadWord();
          if (w.text() == "bin" && w.has_param && w.param > 0) SkipBytes(w.param);
        } else {
          ++pos_;
        }
      }
    }
    // The group ended (or the data did): leave it in the state stack too.
    if (has_state && depth_ > 1) {
      sink_.PopGroup();
      --depth_;
    }
  }

  void SkipBytes(long long n) {
    const auto left = static_cast<long long>(in_.size() - pos_);
    pos_ += static_cast<std::size_t>(std::min(n, left));
  }

  // Reads letters and an optional signed number after a backslash; a blank
  // ending the word belongs to it. Letters past kMaxKeyword are dropped and
  // digits past kMaxDigits ignored.
  Word ReadWord() {
    Word w;
    while (pos_ < in_.size() && std::isalpha(in_[pos_])) {
      if (w.size < kMaxKeyword) w.letters[w.size++] = static_cast<char>(in_[pos_]);
      ++pos_;
    }
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
        std::isdigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < in_.size() && std::isdigit(in_[pos_])) {
      if (digits++ < kMaxDigits) w.param = w.param * 10 + (in_[pos_] - '0');
      w.has_param = true;
      ++pos_;
    }
    if (negative) w.param = -w.param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    return w;
  }

  void ControlWord() {
    if (pos_ >= in_.size()) return;
    const std::uint8_t c = in_[pos_];
    if (!std::isalpha(c)) {
      ++pos_;
      ControlSymbol(static_cast<char>(c));
      return;
    }
    const Word w = ReadWord();
    const std::string_view word = w.text();
    if (word == "bin") {  // binary data is never shown
      sink_.FlushText();
      if (w.has_param && w.param > 0) SkipBytes(w.param);
      return;
    }
    if (word == "u") {
      Unicode(w.param);
      return;
    }
    skip_fallback_ = 0;
    const bool at_group_start = group_start_;
    group_start_ = false;
    const bool starred = star_;
    star_ = false;
    if (sink_.SkippingGroup()) return;
    sink_.FlushText();
    const int param = static_cast<int>(std::clamp(w.param, -2147483647LL, 2147483647LL));
    if (sink_.Keyword(word, param, w.has_param, at_group_start, starred)) {
      SkipGroup(/*has_state=*/true);
    }
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\'': {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
          if (pos_ >= in_.size() || !std::isxdigit(in_[pos_])) return;
          const char h = static_cast<char>(std::tolower(in_[pos_++]));
          value = value * 16 + (std::isdigit(h) ? h - '0' : h - 'a' + 10);
        }
        Shown(static_cast<char>(value));
        return;
      }
      case '*':
        star_ = true;
        return;
      case '\r':
      case '\n':  // an escaped line end is a paragraph mark
        group_start_ = false;
        if (!sink_.SkippingGroup()) sink_.EscapedLineEnd();
        return;
      default:
        break;
    }
    group_start_ = false;
    if (skip_fallback_ > 0) {
      --skip_fallback_;
      return;
    }
    switch (c) {
      case '\\':
      case '{':
      case '}':
        sink_.Byte(c);
        return;
      case '~':
        sink_.Unit(0x00A0);
        return;
      case '_':
        sink_.Unit(0x2011);
        return;
      case '-':  // optional hyphen: nothing to show
      default:
        return;
    }
  }

  void Unicode(long long param) {
    group_start_ = false;
    if (sink_.SkippingGroup()) return;
    if (param < 0) param += 65536;
    if (param >= 0 && param <= 0xFFFF) sink_.Unit(static_cast<char16_t>(param));
    skip_fallback_ = sink_.UnicodeFallback();
  }

  std::span<const std::uint8_t> in_;
  Sink& sink_;
  std::size_t pos_ = 0;

  // The reader's state flags, all about where in the syntax it stands:
  //   depth_          states the sink holds: 1 outside all groups, one more
  //                   per open group that got a state.
  //   done_           the document's own group closed; the rest is ignored.
  //   group_start_    set by an opening brace, cleared by text, \uN, a
  //                   control symbol other than \* or a control word other
  //                   than \bin; a destination word only opens a destination
  //                   while it is set.
  //   star_           \* was read and no control word but \uN or \bin
  //                   since; the next one is a destination to skip unless
  //                   the sink knows it.
  //   skip_fallback_  fallback characters of the last \uN still to drop;
  //                   a text byte or a control symbol (but \* and an
  //                   escaped line end) counts as one; a brace or a control
  //                   word other than \bin ends them.
  std::size_t depth_ = 1;
  bool done_ = false;
  bool group_start_ = false;
  bool star_ = false;
  int skip_fallback_ = 0;
};

}  // namespace bp::rtf
