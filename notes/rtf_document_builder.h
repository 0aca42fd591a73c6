// Builds a document from what the RTF tokenizer reads: the formatting of each
// open group, the font and colour tables, fields, and the runs and
// paragraphs of the text. Control words are looked up in one keyword table
// (rtf_keywords.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "notes/document.h"

namespace bp::rtf {

constexpr int kDefaultHalfPoints = 24;

// Where the text of a group goes.
enum class Dest { kText, kSkip, kFontTable, kColorTable, kFieldInst };

struct CharFormat {
  int font = -1;
  int half_points = kDefaultHalfPoints;
  bool bold = false, italic = false, underline = false, strike = false, hidden = false;
  int fg = 0;  // colour table index; 0 is the automatic colour
  int bg = 0;  // colour table index of the highlight; 0 is none
  std::string link;
  bool operator==(const CharFormat&) const = default;
};

struct ParaFormat {
  TAlignment align = rvaLeft;
  int left = 0, right = 0, first = 0, before = 0, after = 0;  // twips
  bool operator==(const ParaFormat&) const = default;
};

struct GroupState {
  CharFormat chr;
  ParaFormat para;
  Dest dest = Dest::kText;
  int uc = 1;      // fallback characters after \uN
  int field = -1;  // index into fields_
};

// The sink of RtfTokenizer; see rtf_tokenizer.h for the calls it takes.
class RtfDocumentBuilder {
 public:
  RtfDocumentBuilder();
  RtfDocumentBuilder(const RtfDocumentBuilder&) = delete;
  RtfDocumentBuilder& operator=(const RtfDocumentBuilder&) = delete;

  void PushGroup() { states_.push_back(states_.back()); }
  void PopGroup() { states_.pop_back(); }
  void EndGroup();
  bool SkippingGroup() const { return states_.back().dest == Dest::kSkip; }
  int UnicodeFallback() const { return states_.back().uc; }

  void FlushText();
  void Byte(char b);
  void Unit(char16_t u);
  void EscapedLineEnd();
  bool Keyword(std::string_view word, int param, bool has_param, bool at_group_start, bool starred);

  // Ends the text and hands over the document; the builder is spent.
  TDocument Finish();

 private:
  struct Font {
    std::string name;
    int charset = -1;
  };
  struct Field {
    std::string inst;
  };
  struct PendingRun {
    CharFormat format;
    TRun run;
  };

  // How a control word of the keyword table takes effect.
  enum class WordKind : std::uint8_t {
    kFieldPart,           // acts even when marked \*, as some writers mark it
    kDestination,         // makes the group a table or a field
    kSkippedDestination,  // a group it opens is never shown; no action
    kFlag,                // takes no parameter
    kValue,               // takes its parameter, 0 when there is none
    kToggle,              // on unless its parameter is 0; the action gets 1 or 0
    kSymbol,              // stands for a character
  };
  struct KeywordDef {
    std::string_view word;
    WordKind kind;
    void (*action)(RtfDocumentBuilder&, int) = nullptr;
  };
  static const KeywordDef kKeywords[];
  static const KeywordDef* FindKeyword(std::string_view word);

  GroupState& State() { return states_.back(); }
  CharFormat& Chr() { return states_.back().chr; }
  ParaFormat& Para() { return states_.back().para; }

  int CurrentCodePage();
  void Emit(const std::string& text);
  void AddText(std::string_view text);
  void AddFiltered(std::string_view text);
  void AppendToRun(std::string text);
  void NewRun(const std::string& text, std::uint32_t options);
  void EndParagraph();
  void ParagraphBreak();
  void PageBreak();
  void LineBreak();
  std::int32_t TextStyleOf(const CharFormat& f);
  std::int32_t ParaStyleOf(const ParaFormat& f);

  void CommitFont();
  void ColorComponent(int& component, int n);
  void CommitColor();
  static std::string LinkTarget(const std::string& inst);

  std::vector<GroupState> states_;

  // Header tables: the code page, fonts, colours and fields read so far, and
  // the entry of the font or colour table being read.
  int ansi_codepage_ = 1252;
  int default_font_ = 0;
  std::map<int, Font> fonts_;
  int font_number_ = -1;
  int font_charset_ = -1;
  std::string font_name_;
  std::vector<TColor> colors_;
  int red_ = 0, green_ = 0, blue_ = 0;
  bool color_set_ = false;
  std::vector<Field> fields_;

  // Text read but not yet decoded, and the runs of the open paragraph.
  std::string pending_bytes_;
  int pending_cp_ = 1252;
  std::u16string pending_units_;
  std::uint32_t pending_options_ = 0;  // kRunPageBreak for the next paragraph
  bool cell_pending_ = false;          // a table cell ended: the next text starts with a tab
  std::vector<PendingRun> runs_;
  TDocument doc_;
};

}  // namespace bp::rtf
