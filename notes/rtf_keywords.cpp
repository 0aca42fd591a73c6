// The control words the reader knows, what kind each is and what it does.
// Every other control word means nothing here and is ignored, unless it
// follows \* and so names a destination to skip.
#include <algorithm>
#include <unordered_map>

#include "notes/body_text.h"
#include "notes/rtf_document_builder.h"

namespace bp::rtf {

using B = RtfDocumentBuilder;

// Each entry ties a word to a kind and, where it has an effect, to a lambda without captures that
// gets the builder as its argument. Keyword settles by kind whether the group is skipped before it
// looks at the action, so an action runs only for words that are to take effect. The
// kSkippedDestination entries leave the action null. The order of the entries does not matter, as
// lookups go through the index in FindKeyword.
const B::KeywordDef B::kKeywords[] = {
    // Destinations.
    {"fldinst", WordKind::kFieldPart, [](B& b, int) { b.State().dest = Dest::kFieldInst; }},
    {"fldrslt", WordKind::kFieldPart,
     [](B& b, int) {
       // The state changed here is that of the result's own group, copied from the group around
       // it. The copy brings along the field index that \field set and perhaps a dest that is not
       // text, so dest is set back to kText to make the result show.
       GroupState& s = b.State();
       s.dest = Dest::kText;
       // The index is still -1 when no enclosing group had a \field; the text is then shown
       // without a link instead of indexing fields_ with -1.
       if (s.field >= 0) {
         // The target comes from the instruction text gathered up to this point, so the
         // instruction has to be read before the result for the link to be found.
         const std::string target = LinkTarget(b.fields_[s.field].inst);
         // An empty target leaves the inherited link alone: a field without a target inside the
         // result of a hyperlink still belongs to the outer link.
         if (!target.empty()) s.chr.link = target;
       }
     }},
    {"fonttbl", WordKind::kDestination, [](B& b, int) { b.State().dest = Dest::kFontTable; }},
    {"colortbl", WordKind::kDestination, [](B& b, int) { b.State().dest = Dest::kColorTable; }},
    {"field", WordKind::kDestination,
     [](B& b, int) {
       // Fields are only appended here, and groups refer to them by index, because a pointer into
       // the vector could dangle once it grows. The first field gets index 0, the next 1, nested
       // or not.
       b.fields_.emplace_back();
       // Groups opened inside this one copy the index, which is how the instruction and the result
       // find the same entry. When a nested field's group is popped, the outer field's index is
       // current again.
       b.State().field = static_cast<int>(b.fields_.size() - 1);
     }},

    // Destinations whose content is never shown.
    {"stylesheet", WordKind::kSkippedDestination},
    {"info", WordKind::kSkippedDestination},
    {"pict", WordKind::kSkippedDestination},
    {"object", WordKind::kSkippedDestination},
    {"header", WordKind::kSkippedDestination},
    {"headerl", WordKind::kSkippedDestination},
    {"headerr", WordKind::kSkippedDestination},
    {"headerf", WordKind::kSkippedDestination},
    {"footer", WordKind::kSkippedDestination},
    {"footerl", WordKind::kSkippedDestination},
    {"footerr", WordKind::kSkippedDestination},
    {"footerf", WordKind::kSkippedDestination},
    {"footnote", WordKind::kSkippedDestination},
    {"listtable", WordKind::kSkippedDestination},
    {"listoverridetable", WordKind::kSkippedDestination},
    {"revtbl", WordKind::kSkippedDestination},
    {"rsidtbl", WordKind::kSkippedDestination},
    {"generator", WordKind::kSkippedDestination},
    {"xmlnstbl", WordKind::kSkippedDestination},
    {"themedata", WordKind::kSkippedDestination},
    {"colorschememapping", WordKind::kSkippedDestination},
    {"latentstyles", WordKind::kSkippedDestination},
    {"datastore", WordKind::kSkippedDestination},
    {"pgdsctbl", WordKind::kSkippedDestination},
    {"nonshppict", WordKind::kSkippedDestination},
    {"shp", WordKind::kSkippedDestination},
    {"annotation", WordKind::kSkippedDestination},
    {"atnid", WordKind::kSkippedDestination},
    {"atnauthor", WordKind::kSkippedDestination},
    {"comment", WordKind::kSkippedDestination},
    {"author", WordKind::kSkippedDestination},
    {"title", WordKind::kSkippedDestination},
    {"subject", WordKind::kSkippedDestination},
    {"operator", WordKind::kSkippedDestination},
    {"keywords", WordKind::kSkippedDestination},
    {"doccomm", WordKind::kSkippedDestination},
    {"company", WordKind::kSkippedDestination},
    {"creatim", WordKind::kSkippedDestination},
    {"revtim", WordKind::kSkippedDestination},
    {"printim", WordKind::kSkippedDestination},
    {"buptim", WordKind::kSkippedDestination},
    {"txe", WordKind::kSkippedDestination},
    {"xe", WordKind::kSkippedDestination},
    {"tc", WordKind::kSkippedDestination},
    {"pn", WordKind::kSkippedDestination},
    {"filetbl", WordKind::kSkippedDestination},
    {"private", WordKind::kSkippedDestination},
    {"fldtype", WordKind::kSkippedDestination},
    {"template", WordKind::kSkippedDestination},
    {"userprops", WordKind::kSkippedDestination},
    {"mmathPr", WordKind::kSkippedDestination},
    {"bkmkstart", WordKind::kSkippedDestination},
    {"bkmkend", WordKind::kSkippedDestination},

    // Header: code pages, fonts and colours.
    {"ansicpg", WordKind::kValue,
     [](B& b, int n) {
       // The parameter is 0 when the word has no number, so a bare \ansicpg keeps the page set
       // before, or 1252 when there was none.
       if (n > 0) b.ansi_codepage_ = n;
     }},
    {"mac", WordKind::kFlag, [](B& b, int) { b.ansi_codepage_ = 10000; }},
    {"pc", WordKind::kFlag, [](B& b, int) { b.ansi_codepage_ = 437; }},
    {"pca", WordKind::kFlag, [](B& b, int) { b.ansi_codepage_ = 850; }},
    {"deff", WordKind::kValue, [](B& b, int n) { b.default_font_ = n; }},
    {"uc", WordKind::kValue, [](B& b, int n) { b.State().uc = std::clamp(n, 0, 16); }},
    {"f", WordKind::kValue,
     [](B& b, int n) {
       // The word has two meanings: inside the font table it starts an entry, elsewhere it chooses
       // the font of the text that follows. Choosing stores only the number and does not ask
       // whether the table holds it.
       if (b.State().dest != Dest::kFontTable) {
         b.Chr().font = n;
         return;
       }
       // An entry with both a number and a name is still waiting to be stored, and this must
       // happen before the number is overwritten, or the name would go to the wrong font.
       if (b.font_number_ >= 0 && !b.font_name_.empty()) b.CommitFont();
       b.font_number_ = n;
     }},
    {"fcharset", WordKind::kValue, [](B& b, int n) { b.font_charset_ = n; }},
    {"red", WordKind::kValue, [](B& b, int n) { b.ColorComponent(b.red_, n); }},
    {"green", WordKind::kValue, [](B& b, int n) { b.ColorComponent(b.green_, n); }},
    {"blue", WordKind::kValue, [](B& b, int n) { b.ColorComponent(b.blue_, n); }},

    // Character formatting.
    {"plain", WordKind::kFlag,
     [](B& b, int) {
       // The link comes from the enclosing field and not from a formatting word, so it has to
       // outlive the reset; otherwise a \plain inside a field result would cut the hyperlink
       // short.
       const std::string link = b.Chr().link;
       // Everything else returns to its default, including hidden text, the font (-1) and the size
       // (24 half points).
       b.Chr() = CharFormat{};
       b.Chr().link = link;
     }},
    {"fs", WordKind::kValue,
     [](B& b, int n) {
       // Zero, a negative number or a missing one keeps the current size. The upper bound tames
       // oversized input: for \fs99999999999999 the tokenizer keeps ten digits, clamps them to
       // 2147483647, and this line makes it 3276.
       if (n > 0) b.Chr().half_points = std::min(n, 3276);
     }},
    {"b", WordKind::kToggle, [](B& b, int on) { b.Chr().bold = on; }},
    {"i", WordKind::kToggle, [](B& b, int on) { b.Chr().italic = on; }},
    {"ul", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"uld", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"uldb", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"ulw", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"uldash", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"ulth", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"ulwave", WordKind::kToggle, [](B& b, int on) { b.Chr().underline = on; }},
    {"ulnone", WordKind::kFlag, [](B& b, int) { b.Chr().underline = false; }},
    {"strike", WordKind::kToggle, [](B& b, int on) { b.Chr().strike = on; }},
    {"striked", WordKind::kToggle, [](B& b, int on) { b.Chr().strike = on; }},
    {"v", WordKind::kToggle, [](B& b, int on) { b.Chr().hidden = on; }},
    {"cf", WordKind::kValue, [](B& b, int n) { b.Chr().fg = std::max(n, 0); }},
    {"highlight", WordKind::kValue, [](B& b, int n) { b.Chr().bg = std::max(n, 0); }},
    {"cb", WordKind::kValue, [](B& b, int n) { b.Chr().bg = std::max(n, 0); }},
    {"chcbpat", WordKind::kValue, [](B& b, int n) { b.Chr().bg = std::max(n, 0); }},

    // Paragraph formatting; indents and spacing in twips.
    {"pard", WordKind::kFlag, [](B& b, int) { b.Para() = ParaFormat{}; }},
    {"ql", WordKind::kFlag, [](B& b, int) { b.Para().align = rvaLeft; }},
    {"qr", WordKind::kFlag, [](B& b, int) { b.Para().align = rvaRight; }},
    {"qc", WordKind::kFlag, [](B& b, int) { b.Para().align = rvaCenter; }},
    {"qj", WordKind::kFlag, [](B& b, int) { b.Para().align = rvaJustify; }},
    {"qd", WordKind::kFlag, [](B& b, int) { b.Para().align = rvaJustify; }},
    {"li", WordKind::kValue, [](B& b, int n) { b.Para().left = n; }},
    {"ri", WordKind::kValue, [](B& b, int n) { b.Para().right = n; }},
    {"fi", WordKind::kValue, [](B& b, int n) { b.Para().first = n; }},
    {"sb", WordKind::kValue, [](B& b, int n) { b.Para().before = n; }},
    {"sa", WordKind::kValue, [](B& b, int n) { b.Para().after = n; }},

    // Breaks. Cells of a table row become tab-separated text.
    {"par", WordKind::kFlag, [](B& b, int) { b.ParagraphBreak(); }},
    {"row", WordKind::kFlag, [](B& b, int) { b.ParagraphBreak(); }},
    {"sect", WordKind::kFlag, [](B& b, int) { b.PageBreak(); }},
    {"page", WordKind::kFlag, [](B& b, int) { b.PageBreak(); }},
    {"cell", WordKind::kFlag, [](B& b, int) { b.cell_pending_ = true; }},
    {"nestcell", WordKind::kFlag, [](B& b, int) { b.cell_pending_ = true; }},
    {"line", WordKind::kFlag, [](B& b, int) { b.LineBreak(); }},

    // Special characters.
    {"tab", WordKind::kSymbol, [](B& b, int) { b.Unit(u'\t'); }},
    {"emdash", WordKind::kSymbol, [](B& b, int) { b.Unit(0x2014); }},
    {"endash", WordKind::kSymbol, [](B& b, int) { b.Unit(0x2013); }},
    {"bullet", WordKind::kSymbol, [](B& b, int) { b.Unit(0x2022); }},
    {"lquote", WordKind::kSymbol, [](B& b, int) { b.Unit(0x2018); }},
    {"rquote", WordKind::kSymbol, [](B& b, int) { b.Unit(0x2019); }},
    {"ldblquote", WordKind::kSymbol, [](B& b, int) { b.Unit(0x201C); }},
    {"rdblquote", WordKind::kSymbol, [](B& b, int) { b.Unit(0x201D); }},
    {"emspace", WordKind::kSymbol, [](B& b, int) { b.Unit(u' '); }},
    {"enspace", WordKind::kSymbol, [](B& b, int) { b.Unit(u' '); }},
    {"qmspace", WordKind::kSymbol, [](B& b, int) { b.Unit(u' '); }},
};

// The index is built on the first call and then reused. Its keys view string literals and its
// values point into the static table, so neither can dangle.
const B::KeywordDef* B::FindKeyword(std::string_view word) {
  static const std::unordered_map<std::string_view, const KeywordDef*> kIndex = [] {
    std::unordered_map<std::string_view, const KeywordDef*> index;
    // The loop variable must be a reference, since its address is stored. If a word were listed
    // twice, emplace would keep the first entry.
    for (const KeywordDef& k : kKeywords) index.emplace(k.word, &k);
    return index;
  }();
  // The whole word has to match, case included: "uldb" is not taken for "ul", and "mmathPr" needs
  // its capital P.
  const auto it = kIndex.find(word);
  return it == kIndex.end() ? nullptr : it->second;
}

// Returns true only when the rest of the group is to be skipped; the tokenizer then reads past it
// by itself. The tokenizer flushes the text before it calls this, so an action changes the format
// of later text only.
bool B::Keyword(std::string_view word, int param, bool has_param, bool at_group_start,
                bool starred) {
  const KeywordDef* k = FindKeyword(word);
  // A destination is only one when it opens its group; after \* any word
  // but a field's parts is one.
  bool skip = starred;
  // Away from the start of its group and without \*, such a word skips nothing and is ignored
  // further down: in "a\info b" the b is shown, in "{\info c}" the c is not.
  if (k != nullptr && k->kind == WordKind::kSkippedDestination) skip = starred || at_group_start;
  // This must come after the default taken from the star, which it overrides, so that "{\*\fldrslt
  // y}" still shows y.
  if (k != nullptr && k->kind == WordKind::kFieldPart) skip = false;
  if (skip) {
    // The mark sits in the state of this group, which is popped once the group has been skipped,
    // so the text after it goes where it went before.
    State().dest = Dest::kSkip;
    return true;
  }
  // Two cases end here: a word that is not in the table, and a skipped destination that does not
  // open its group and so has no action to call.
  if (k == nullptr || k->action == nullptr) return false;
  // A bare \b and \b0 both arrive with param 0, and has_param tells them apart: \b gives 1, \b0
  // gives 0, \b1 gives 1. Other kinds get the number as it is.
  k->action(*this, k->kind == WordKind::kToggle ? (!has_param || param != 0) : param);
  // False holds for tables and fields too: the tokenizer goes on delivering their content, and
  // dest decides where it ends up.
  return false;
}

}  // namespace bp::rtf
