// `bpn body`: shows a stored note body as JSON, text or HTML, and builds a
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
#include "notes/note_body_writer.h"
#include "notes/notebook_export.h"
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
    "  body decode [FILE|-] [--format json|text|html] [--codepage utf-8|windows-1252]\n"
    "  body encode [FILE|-] [--from json|text] [--codepage utf-8|windows-1252] [-o OUT]\n";

// --- JSON ------------------------------------------------------------------

template <class S>
json StyleToJson(const S& style, std::span<const TPropertyDef<S>> defs) {
  json out = json::object();
  for (const auto& def : defs) {
    const TPropValue v = GetProperty(def, style);
    switch (v.kind) {
      case TPropValue::kInt:
        out[std::string(def.name)] = v.i;
        break;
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
      v.kind = def->type == TPropType::kString ? TPropValue::kString : TPropValue::kIdent;
      v.s = value.template get<std::string>();
    } else if (value.is_array()) {
      v.kind = TPropValue::kSet;
      for (const json& e : value) {
        if (!e.is_string()) throw Exception("bad value of " + key);
        v.set.push_back(e.template get<std::string>());
      }
    }
    if (!SetProperty(*def, style, v)) throw Exception("bad value of " + key + ": " + value.dump());
  }
  return style;
}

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
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

template <class T>
T Field(const json& obj, const char* key, T fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return it->template get<T>();
}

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
        run.picture.data = Base64Decode(pic.at("data").get<std::string>());
      }
      para.runs.push_back(std::move(run));
    }
    if (p.contains("list")) {
      const json& l = p.at("list");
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

TDocument DocumentFromJson(const json& in) {
  if (!in.is_object()) throw Exception("the JSON document must be an object");
  TDocument doc = NewDocument();
  if (in.contains("text_styles")) {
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

// --- HTML ------------------------------------------------------------------

// A CSS colour, or nothing for "no colour" and system colours without a
// sensible fixed value.
std::optional<std::string> CssColor(TColor c) {
  if (c == kClNone) return std::nullopt;
  if (c == kClWindowText) return "#000000";
  if (c == kClWindow) return "#ffffff";
  if (c == kClBtnShadow) return "#a0a0a0";
  if (c < 0 || c > 0xFFFFFF) return std::nullopt;
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return std::string(buf);
}

std::string CssFont(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c != '\'' && c != '"' && c != ';' && c != '\\' && c != '<' && c != '>' && c != '{' &&
        c != '}') {
      out += c;
    }
  }
  return out;
}

// Links to schemes that run code are shown as text.
bool SafeLink(const std::string& tag) {
  std::string scheme;
  for (char c : tag) {
    if (c == ':') break;
    if (c == '/' || c == '?' || c == '#') return true;  // relative
    scheme += AsciiLower(c);
  }
  if (scheme.size() == tag.size()) return true;  // no scheme at all
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp" ||
         scheme == "file";
}

std::string PictureMime(const std::vector<std::uint8_t>& data) {
  const auto starts = [&](std::string_view magic) {
    return data.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), data.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("BM")) return "image/bmp";
  return "application/octet-stream";
}

void ParagraphsToHtml(const TDocument& doc, const std::vector<TParagraph>& paragraphs,
                      std::string& out) {
  static constexpr const char* kAlign[] = {"left", "right", "center", "justify"};
  for (const TParagraph& p : paragraphs) {
    if (p.IsTable()) {
      const TTable& t = p.table.front();
      out += "<table style=\"border-collapse:collapse\" border=\"" + std::to_string(t.border) +
             "\">\n";
      std::int32_t row = -1;
      for (const TTableCell& cell : t.cells) {
        if (cell.row != row) {
          if (row >= 0) out += "</tr>\n";
          out += "<tr>";
          row = cell.row;
        }
        out += "<td rowspan=\"" + std::to_string(cell.row_span) + "\" colspan=\"" +
               std::to_string(cell.column_span) + "\">";
        ParagraphsToHtml(doc, cell.paragraphs, out);
        out += "</td>";
      }
      if (row >= 0) out += "</tr>\n";
      out += "</table>\n";
      continue;
    }
    const TParaStyle& ps = doc.para_styles.at(p.style);
    out += "<p style=\"margin:0;text-align:" + std::string(kAlign[ps.alignment & 3]);
    if (ps.left_indent) out += ";margin-left:" + std::to_string(ps.left_indent) + "px";
    if (ps.right_indent) out += ";margin-right:" + std::to_string(ps.right_indent) + "px";
    if (ps.first_indent) out += ";text-indent:" + std::to_string(ps.first_indent) + "px";
    out += "\">";
    for (const TRun& r : p.runs) {
      if (r.options & kRunLineBreak) out += "<br>";
      if (r.IsPicture()) {
        out += "<img src=\"data:" + PictureMime(r.picture.data) + ";base64," +
               Base64Encode(r.picture.data) + "\" width=\"" + std::to_string(r.picture.width) +
               "\" height=\"" + std::to_string(r.picture.height) + "\" alt=\"\">";
        continue;
      }
      const TTextStyle& ts = doc.text_styles.at(r.style);
      std::string css =
          "font-family:'" + CssFont(ts.font_name) + "';font-size:" + std::to_string(ts.size) + "pt";
      if (ts.font_style & kFsBold) css += ";font-weight:bold";
      if (ts.font_style & kFsItalic) css += ";font-style:italic";
      if (ts.font_style & (kFsUnderline | kFsStrikeOut)) {
        css += ";text-decoration:";
        if (ts.font_style & kFsUnderline) css += " underline";
        if (ts.font_style & kFsStrikeOut) css += " line-through";
      }
      if (auto c = CssColor(ts.color)) css += ";color:" + *c;
      if (auto c = CssColor(ts.back_color)) css += ";background-color:" + *c;
      const bool link = !r.tag.empty() && SafeLink(r.tag);
      if (link) out += "<a href=\"" + HtmlEscape(r.tag) + "\">";
      out += "<span style=\"" + HtmlEscape(css) + "\">" + HtmlEscape(r.text) + "</span>";
      if (link) out += "</a>";
    }
    out += "</p>\n";
    if (p.horizontal_line) out += "<hr>\n";
  }
}

std::string DocumentToHtml(const TDocument& doc) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Note</title></head>\n"
      "<body style=\"white-space:pre-wrap\">\n";
  ParagraphsToHtml(doc, doc.paragraphs, out);
  out += "</body></html>\n";
  return out;
}

// --- commands ----------------------------------------------------------------

struct Options {
  std::string input;
  std::string format = "json";
  std::string from;
  std::string output;
  CodePage cp = SystemCodePage();
};

// The words after the subcommand.
Options ParseOptions(const std::string& sub, const std::vector<std::string>& args) {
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
  if (o.format != "json" && o.format != "text" && o.format != "html") {
    throw UsageError("unknown format \"" + o.format + "\"");
  }
  const TLoadedBody body = LoadNoteBody(ReadInput(o.input), o.cp);
  if (o.format == "json") {
    WriteOutput("-",
                DocumentToJson(body).dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  } else if (o.format == "text") {
    WriteOutput("-", body.doc.PlainText() + "\n");
  } else {
    WriteOutput("-", DocumentToHtml(body.doc));
  }
  return kExitOk;
}

int Encode(const Options& o) {
  if (!o.from.empty() && o.from != "json" && o.from != "text") {
    throw UsageError("unknown input kind \"" + o.from + "\"");
  }
  const Bytes input = ReadInput(o.input);
  TDocument doc;
  json parsed = json::parse(input.begin(), input.end(), nullptr, false);
  const bool is_json = o.from == "json" || (o.from.empty() && parsed.is_object());
  if (is_json) {
    if (parsed.is_discarded()) throw Exception("the input is not valid JSON");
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

int RunBody(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("body needs a subcommand; see 'bpn body --help'");
  if (args[0] != "decode" && args[0] != "encode")
    throw UsageError("unknown body subcommand \"" + args[0] + "\"");
  const Options options =
      ParseOptions(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  return args[0] == "decode" ? Decode(options) : Encode(options);
}

}  // namespace

Command BodyCommand() {
  return {"body", "show or build a note body (document format, RTF or text)", kUsage, RunBody};
}

}  // namespace bp::cli
