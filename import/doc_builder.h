// TDocBuilder: builds a note document from formatted text as the import
// readers meet it, keeping the style tables small (one entry per distinct
// look). The readers say what the text looks like; the builder knows how
// the document model writes that down.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes/document.h"

namespace bp {

// The look of a piece of text, as the sources describe it.
struct TCharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool monospace = false;
  TColor color = kClWindowText;
  TColor back_color = kClNone;
  int size = 10;     // points
  std::string link;  // hyperlink target; empty for none

  bool operator==(const TCharFormat&) const = default;
};

inline constexpr const char* kImportFontName = "Verdana";
inline constexpr const char* kImportMonospaceFont = "Courier New";
inline constexpr int kImportBaseSize = 10;

class TDocBuilder {
 public:
  TDocBuilder();

  // Appends text to the current paragraph; "\n" ends the paragraph and
  // starts the next, which keeps the current paragraph format.
  void Text(std::string_view utf8, const TCharFormat& format);
  // A line break inside the current paragraph.
  void LineBreak();
  // Ends the current paragraph (an empty one stays as an empty line).
  void EndParagraph();
  // Ends the current paragraph only when it holds something.
  void EndParagraphIfAny();
  // Format of the current paragraph and the ones that follow.
  void SetAlignment(TAlignment alignment) { alignment_ = alignment; }
  void SetList(const TListItem& list) { list_ = list; }
  TListItem NewList(TListStyle style, int level);
  void SetIndent(int left) { indent_ = left; }
  // A PNG or other image as a picture in the current paragraph; its shown
  // size is read from the image when it is a PNG, else 0 x 0 (natural).
  void Picture(std::span<const std::uint8_t> image);
  // A table of plain-text cells, rows in order, as a paragraph of its own.
  void Table(const std::vector<std::vector<std::string>>& rows);
  // Whether the current paragraph holds anything yet.
  bool ParagraphEmpty() const { return runs_.empty(); }

  // The document (at least one paragraph).
  TDocument Finish();

 private:
  std::int32_t StyleOf(const TCharFormat& format);
  std::int32_t ParaStyle(bool rtl);
  void Flush();

  TDocument doc_;
  std::vector<TRun> runs_;
  bool line_break_next_ = false;
  TAlignment alignment_ = rvaLeft;
  TListItem list_;
  int indent_ = 0;
  std::int32_t next_list_id_ = 1;
};

// PNG width and height from its header; false when `png` is not a PNG.
bool PngSize(std::span<const std::uint8_t> png, std::int32_t& width, std::int32_t& height);

// True when the first letter with a direction in `utf8` is written right to
// left (Hebrew, Arabic and their neighbours).
bool StartsRightToLeft(std::string_view utf8);

}  // namespace bp
