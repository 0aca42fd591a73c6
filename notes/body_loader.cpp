/*
 * Tries the readers for the known body forms in turn and makes sure the result has a paragraph to
 * show, with style tables behind it.
 */
#include "notes/body_loader.h"

#include <algorithm>
#include <string_view>

#include "notes/note_body_reader.h"
#include "notes/plain_text.h"
#include "notes/rtf_reader.h"
#include "platform/errors.h"

namespace bp {

namespace {

constexpr std::string_view kRtfSignature = "{\\rtf";

bool LooksLikeRtf(std::span<const std::uint8_t> body) {
  return body.size() > kRtfSignature.size() &&
         std::equal(kRtfSignature.begin(), kRtfSignature.end(), body.begin());
}

TLoadedBody Load(std::span<const std::uint8_t> body, CodePage cp) {
  if (auto doc = ReadNoteBody(body, cp)) return {std::move(*doc), TBodySource::kRvf};
  if (LooksLikeRtf(body)) {
    // A reader that returns no document is not an error; the body goes on to the next form, and
    // plain text takes whatever is left.
    if (auto doc = ReadRtf(body)) return {std::move(*doc), TBodySource::kRtf};
  }
  return {ReadPlainText(body, cp), TBodySource::kPlain};
}

}  // namespace

TLoadedBody LoadNoteBody(std::span<const std::uint8_t> body, CodePage cp) {
  TLoadedBody loaded;
  try {
    loaded = Load(body, cp);
  } catch (const EInvalidOperation& e) {
    // The failed assignment left loaded untouched, so its source is still kPlain.
    loaded.doc = NewDocument();
    loaded.doc.AddEmptyParagraph();
    loaded.doc.paragraphs[0].runs[0].text = "(" + e.Message() + ")";
  }
  if (loaded.doc.Empty()) {
    loaded.doc.paragraphs.clear();
    // Empty tables get the defaults before the paragraph is added, while styles that were read are
    // kept, as is the source.
    if (loaded.doc.text_styles.empty()) loaded.doc.text_styles = DefaultTextStyles();
    if (loaded.doc.para_styles.empty()) loaded.doc.para_styles = DefaultParaStyles();
    loaded.doc.AddEmptyParagraph();
  }
  return loaded;
}

const char* BodySourceName(TBodySource source) {
  switch (source) {
    case TBodySource::kRvf:
      return "rvf";
    case TBodySource::kRtf:
      return "rtf";
    case TBodySource::kPlain:
      return "plain";
  }
  return "plain";
}

}  // namespace bp
