// `bpn body`: shows a stored note body as JSON or in an export format, and builds a
// note body from JSON or plain text.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "notes/body_loader.h"
#include "notes/export_formats.h"
#include "notes/note_body_writer.h"
#include "notes/plain_text.h"
#include "notes/style_properties.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"
#include "protection/checksum_text.h"

namespace bp::cli {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kUsage =
    "  body decode [FILE|-] [--format json|html|md|txt] [--codepage utf-8|windows-1252]\n"
    "  body encode [FILE|-] [--from json|text] [--codepage utf-8|windows-1252] [-o OUT]\n";

// --- JSON ------------------------------------------------------------------

template <class S>
json StyleToJson(const S& style, std::span<const TPropertyDef<S>> defs) {
  // Walks the property table instead of naming struct members, so a property added to the table
  // shows up here without a change. StyleFromJson looks its keys up in the same kind of table,
  // which keeps both directions on the same names.
  json out = json::object();
  for (const auto& def : defs) {
    const TPropValue v = GetProperty(def, style);
    switch (v.kind) {
      case TPropValue::kInt:
        out[std::string(def.name)] = v.i;
        break;
      // Booleans share the integer member of TPropValue, so they are compared with 0 to come out
      // as JSON true or false.
      case TPropValue::kBool:
        out[std::string(def.name)] = v.i != 0;
        break;
      case TPropValue::kString:
      case TPropValue::kIdent:
        out[std::string(def.name)] = v.s;
        break;
      case TPropValue::kSet:
        out[std::string(def.name)] = v.set;
        break;
    }
  }
  return out;
}

// Starts from a default-constructed style and overwrites only the properties the object names. An
// unknown key throws, so a misspelled property is reported instead of being dropped silently.
template <class S>
S StyleFromJson(const json& in, std::span<const TPropertyDef<S>> defs, const char* what) {
  if (!in.is_object()) throw Exception(std::string(what) + " must be an object");
  S style{};
  for (const auto& item : in.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    auto def = std::find_if(defs.begin(), defs.end(),
                            [&](const TPropertyDef<S>& d) { return d.name == key; });
    if (def == defs.end()) throw Exception(std::string("unknown ") + what + " property " + key);
    TPropValue v;
    if (value.is_boolean()) {
      v.kind = TPropValue::kBool;
      v.i = value.template get<bool>();
    } else if (value.is_number_integer()) {
      v.kind = TPropValue::kInt;
      v.i = value.template get<std::int64_t>();
    } else if (value.is_string()) {
      // JSON has one string type where the property table has two, free text and identifiers. The
      // declared type of the property decides which kind SetProperty receives.
      v.kind = def->type == TPropType::kString ? TPropValue::kString : TPropValue::kIdent;
      v.s = value.template get<std::string>();
    } else if (value.is_array()) {
      v.kind = TPropValue::kSet;
      for (const json& e : value) {
        if (!e.is_string()) throw Exception("bad value of " + key);
        v.set.push_back(e.template get<std::string>());
      }
    }
    // SetProperty has the last word on whether the kind and value suit the property; its refusal
    // becomes an error that quotes the offending JSON.
    if (!SetProperty(*def, style, v)) throw Exception("bad value of " + key + ": " + value.dump());
  }
  return style;
}

// Calls itself for the paragraphs inside table cells, so nested tables come out as nested JSON.
// The keys "picture", "list", "horizontal_line" and "table" are written just where they apply, and
// ParagraphsFromJson reads a missing one as not present. A key added here needs its counterpart
// there, or it is lost when the output is encoded again.
json ParagraphsToJson(const std::vector<TParagraph>& paragraphs) {
  json out = json::array();
  for (const TParagraph& p : paragraphs) {
    json runs = json::array();
    for (const TRun& r : p.runs) {
      json run = {{"text", r.text}, {"style", r.style}, {"options", r.options}, {"tag", r.tag}};
      if (r.IsPicture()) {
        run["picture"] = {{"width", r.picture.width},
                          {"height", r.picture.height},
                          {"data", Base64Encode(r.picture.data)}};
      }
      runs.push_back(std::move(run));
    }
    json para = {{"style", p.style}, {"runs", std::move(runs)}};
    if (p.list.style != TListStyle::kNone) {
      para["list"] = {
          {"style", static_cast<int>(p.list.style)}, {"level", p.list.level}, {"id", p.list.id}};
    }
    if (p.horizontal_line) para["horizontal_line"] = true;
    for (const TTable& t : p.table) {
      json cells = json::array();
      for (const TTableCell& c : t.cells) {
        cells.push_back({{"row", c.row},
                         {"column", c.column},
                         {"row_span", c.row_span},
                         {"column_span", c.column_span},
                         {"paragraphs", ParagraphsToJson(c.paragraphs)}});
      }
      para["table"] = {{"rows", t.rows},
                       {"columns", t.columns},
                       {"border", t.border},
                       {"cells", std::move(cells)}};
    }
    out.push_back(std::move(para));
  }
  return out;
}

// The "source" entry only informs the reader about what kind of body was loaded. DocumentFromJson
// ignores it, so decoded output can be passed to encode unchanged.
json DocumentToJson(const TLoadedBody& body) {
  json out;
  out["text_styles"] = json::array();
  for (const auto& s : body.doc.text_styles) {
    out["text_styles"].push_back(StyleToJson(s, TextStyleProperties()));
  }
  out["para_styles"] = json::array();
  for (const auto& s : body.doc.para_styles) {
    out["para_styles"].push_back(StyleToJson(s, ParaStyleProperties()));
  }
  out["paragraphs"] = ParagraphsToJson(body.doc.paragraphs);
  out["source"] = BodySourceName(body.source);
  return out;
}

// Collects six bits per character and emits three bytes after every fourth. "iVBO" has the values
// 34, 21, 1 and 14, which join to 0x89504E and give the bytes 89 50 4E. Decoding stops at the
// first "=", and the padding may be missing altogether. Anything else outside the alphabet throws,
// line breaks and spaces included.
std::vector<std::uint8_t> Base64Decode(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      break;
    } else {
      throw Exception("picture data is not Base64");
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      // The group holds 24 bits, first byte on top; the casts cut off what lies above each byte.
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, of which the top 8 are data: "TQ" gives 19 * 64 + 16 =
  // 1232, and 1232 >> 4 is 77, the letter M. Three carry 18 bits, so the two bytes sit above 10
  // and 2 bits, the lowest 2 being filler.
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

// Only a missing key yields the fallback. A value of an unsuitable type, such as a string for a
// number, makes get throw a json exception, which Encode turns into an error message.
template <class T>
T Field(const json& obj, const char* key, T fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return it->template get<T>();
}

// Reverses ParagraphsToJson, but is more lenient, so that hand-written JSON can stay short:
// {"runs":[{"text":"x"}]} is a complete paragraph in style 0. Style numbers are copied as they are
// and not compared with the style tables here.
std::vector<TParagraph> ParagraphsFromJson(const json& in) {
  std::vector<TParagraph> out;
  for (const json& p : in) {
    TParagraph para;
    para.style = Field<std::int32_t>(p, "style", 0);
    for (const json& r : p.value("runs", json::array())) {
      TRun run;
      run.text = r.value("text", std::string());
      run.style = Field<std::int32_t>(r, "style", 0);
      run.options = Field<std::uint32_t>(r, "options", 0);
      run.tag = Field<std::string>(r, "tag", "");
      if (r.contains("picture")) {
        const json& pic = r.at("picture");
        run.picture.width = Field<std::int32_t>(pic, "width", 0);
        run.picture.height = Field<std::int32_t>(pic, "height", 0);
        // Unlike width and height, which fall back to 0, the data is required: at() throws when
        // the key is missing.
        run.picture.data = Base64Decode(pic.at("data").get<std::string>());
      }
      para.runs.push_back(std::move(run));
    }
    if (p.contains("list")) {
      const json& l = p.at("list");
      // A bare "list": {} still makes a list item, with style 1, level 1 and id 0.
      para.list.style = static_cast<TListStyle>(Field<std::int32_t>(l, "style", 1));
      para.list.level = Field<std::int32_t>(l, "level", 1);
      para.list.id = Field<std::int32_t>(l, "id", 0);
    }
    para.horizontal_line = Field<bool>(p, "horizontal_line", false);
    if (p.contains("table")) {
      const json& t = p.at("table");
      TTable& table = para.table.emplace_back();
      table.rows = Field<std::int32_t>(t, "rows", 1);
      table.columns = Field<std::int32_t>(t, "columns", 1);
      table.border = Field<std::int32_t>(t, "border", 1);
      for (const json& c : t.value("cells", json::array())) {
        // The reference stays valid while the cell is filled, because the recursive call builds a
        // vector of its own and table.cells grows again only in the next round.
        TTableCell& cell = table.cells.emplace_back();
        cell.row = Field<std::int32_t>(c, "row", 0);
        cell.column = Field<std::int32_t>(c, "column", 0);
        cell.row_span = Field<std::int32_t>(c, "row_span", 1);
        cell.column_span = Field<std::int32_t>(c, "column_span", 1);
        cell.paragraphs = ParagraphsFromJson(c.value("paragraphs", json::array()));
      }
    }
    out.push_back(std::move(para));
  }
  return out;
}

// Begins with the default document, so JSON holding nothing but paragraphs still has styles to
// refer to. A style list in the input replaces the default list as a whole and is never merged
// with it.
TDocument DocumentFromJson(const json& in) {
  if (!in.is_object()) throw Exception("the JSON document must be an object");
  TDocument doc = NewDocument();
  if (in.contains("text_styles")) {
    // Clearing first makes the indices match the input: the first style listed becomes number 0,
    // which is what the runs' "style" values count from.
    doc.text_styles.clear();
    for (const json& s : in.at("text_styles")) {
      doc.text_styles.push_back(StyleFromJson<TTextStyle>(s, TextStyleProperties(), "text style"));
    }
  }
  if (in.contains("para_styles")) {
    doc.para_styles.clear();
    for (const json& s : in.at("para_styles")) {
      doc.para_styles.push_back(
          StyleFromJson<TParaStyle>(s, ParaStyleProperties(), "paragraph style"));
    }
  }
  doc.paragraphs = ParagraphsFromJson(in.value("paragraphs", json::array()));
  return doc;
}

// --- commands ----------------------------------------------------------------

struct Options {
  // An empty input or output means the standard stream, as ReadInput and WriteOutput take it. An
  // empty from lets Encode tell JSON from text by looking at the content.
  std::string input;
  std::string format = "json";
  std::string from;
  std::string output;
  CodePage cp = SystemCodePage();
};

// The words after the subcommand.
Options ParseOptions(const std::string& sub, const std::vector<std::string>& args) {
  // Both subcommands share this option list. The values of --format and --from are only stored
  // here; Decode and Encode check them.
  const ParsedArgs p = ParseArgs(args, {"--format", "--from", "--codepage", "-o"});
  NeedPositional(p, 0, 1, "body " + sub);
  Options o;
  if (p.Has("--format")) o.format = p.options.at("--format");
  if (p.Has("--from")) o.from = p.options.at("--from");
  if (p.Has("-o")) o.output = p.options.at("-o");
  if (p.Has("--codepage")) {
    const std::string& v = p.options.at("--codepage");
    if (v == "utf-8" || v == "utf8") {
      o.cp = CodePage::kUtf8;
    } else if (v == "windows-1252" || v == "1252") {
      o.cp = CodePage::kWindows1252;
    } else {
      throw UsageError("unknown code page \"" + v + "\"");
    }
  }
  if (!p.positional.empty()) o.input = p.positional[0];
  return o;
}

int Decode(const Options& o) {
  // "text" is what this option called the text format before it took the
  // export formats' names.
  const TExportFormatInfo* format = FindExportFormat(o.format == "text" ? "txt" : o.format);
  // Checked before the input is read, so a wrong name fails at once instead of after waiting on
  // standard input. Past this line a null format can only mean JSON.
  if (o.format != "json" && !format) throw UsageError("unknown format \"" + o.format + "\"");
  const TLoadedBody body = LoadNoteBody(ReadInput(o.input), o.cp);
  if (!format) {
    // Indents by two and leaves non-ASCII text as UTF-8. With the replace handler, invalid UTF-8
    // in a string becomes the replacement character; the default handler would throw and show
    // nothing of the body.
    WriteOutput("-",
                DocumentToJson(body).dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  } else {
    // Standard output has no place beside it: pictures stay inside the page.
    WriteOutput("-", format->render(body.doc, TRenderOptions{"Note", {}, {}}));
  }
  return kExitOk;
}

int Encode(const Options& o) {
  if (!o.from.empty() && o.from != "json" && o.from != "text") {
    throw UsageError("unknown input kind \"" + o.from + "\"");
  }
  const Bytes input = ReadInput(o.input);
  TDocument doc;
  // The final false turns parse exceptions off: bad input gives a discarded value. That is needed
  // because plain text is tried as JSON too.
  json parsed = json::parse(input.begin(), input.end(), nullptr, false);
  // Without --from, only a JSON object counts as JSON. A note that reads just 42 or [1] parses as
  // well, yet is stored as text; with --from json it is refused for not being an object.
  const bool is_json = o.from == "json" || (o.from.empty() && parsed.is_object());
  if (is_json) {
    // Reached only with --from json, since a discarded value is not an object.
    if (parsed.is_discarded()) throw Exception("the input is not valid JSON");
    // Wrong types and missing keys surface as the library's own exceptions. They are rethrown as
    // Exception, the type by which commands report a failure; those thrown by the style and Base64
    // code already have it and pass through.
    try {
      doc = DocumentFromJson(parsed);
    } catch (const json::exception& e) {
      throw Exception(std::string("bad JSON document: ") + e.what());
    }
  } else {
    // Typed text is UTF-8 whatever the code page the body is written in.
    doc = ReadPlainText(input, CodePage::kUtf8);
  }
  WriteOutput(o.output, WriteNoteBody(doc, o.cp));
  return kExitOk;
}

// The subcommand is checked before the options are parsed, so a mistyped one is named as the error
// rather than some option after it. Only two names get past the check, which is why the last line
// can treat everything but "decode" as encode.
int RunBody(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("body needs a subcommand; see 'bpn body --help'");
  if (args[0] != "decode" && args[0] != "encode")
    throw UsageError("unknown body subcommand \"" + args[0] + "\"");
  const Options options =
      ParseOptions(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  return args[0] == "decode" ? Decode(options) : Encode(options);
}

}  // namespace

// Usage text and entry point travel together in the Command, so a new option has to be added to
// kUsage as well as to ParseOptions.
Command BodyCommand() {
  return {"body", "show or build a note body (document format, RTF or text)", kUsage, RunBody};
}

}  // namespace bp::cli
