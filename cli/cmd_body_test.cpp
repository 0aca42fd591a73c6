// Runs the real `bpn body` commands on small files.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using json = nlohmann::json;

// Gives each test a temporary directory of its own and runs the bpn executable as a separate
// process, so exit codes and both output streams are tested as a user meets them. out_ and err_
// hold the latest run only; a test that needs earlier output must copy it first.
class BodyCommand : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_.Path(name);
    // The stream is a temporary that closes at the end of this statement, so the content is in the
    // file before a child process opens it. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs bpn with the space-separated words of `args` and standard input from
  // `in`; returns the exit code, stdout in out_, stderr in err_.
  int Bpn(const std::string& args, const std::string& in = "/dev/null") {
    // Splitting knows no quotes, so a path with a space in it would arrive as two arguments.
    std::vector<std::string> words;
    std::istringstream split(args);
    for (std::string word; split >> word;) words.push_back(word);
    testing_process::RunOptions options;
    options.stdin_path = in;
    const testing_process::RunResult r = testing_process::RunProcess(BPN_EXE, words, options);
    out_ = r.out;
    err_ = r.err;
    return r.code;
  }

  json DecodeJson(const std::string& file, const std::string& extra = "") {
    // EXPECT does not stop the function. After a failed run the parse below may throw as well, but
    // the exit code and the error text are recorded by then.
    EXPECT_EQ(Bpn("body decode " + file + " " + extra), 0) << err_;
    return json::parse(out_);
  }

  TempDir dir_;
  std::string out_, err_;
};

TEST_F(BodyCommand, PlainTextEncodesToAStoredBodyAndDecodesBack) {
  const std::string text = Write("note.txt", "first line\nsecond ünïcödé line\n");
  ASSERT_EQ(Bpn("body encode " + text + " -o " + dir_.Path("note.rvf")), 0) << err_;
  // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
  EXPECT_EQ(Slurp(dir_.Path("note.rvf")).rfind("-8 1 2\r\n", 0), 0u);

  const json doc = DecodeJson(dir_.Path("note.rvf"));
  EXPECT_EQ(doc["source"], "rvf");
  // The input had no styles of its own, so these ten are the defaults that encoding plain text put
  // into the body.
  EXPECT_EQ(doc["text_styles"].size(), 10u);
  EXPECT_EQ(doc["text_styles"][7]["Color"], "clBtnShadow");
  EXPECT_EQ(doc["text_styles"][2]["Style"], json::array({"fsBold"}));
  EXPECT_EQ(doc["para_styles"][1]["Alignment"], "rvaCenter");
  // Two lines give three paragraphs, because the newline at the end opens an empty one. The same
  // paragraph explains the second newline at the end of the text output below.
  ASSERT_EQ(doc["paragraphs"].size(), 3u);
  EXPECT_EQ(doc["paragraphs"][1]["runs"][0],
            json({{"text", "second ünïcödé line"}, {"style", 0}, {"options", 0}, {"tag", ""}}));

  // No file is named here, which covers reading the body from standard input.
  ASSERT_EQ(Bpn("body decode --format text", dir_.Path("note.rvf")), 0) << err_;
  EXPECT_EQ(out_, "first line\nsecond ünïcödé line\n\n");
}

// Windows-1252 can hold the German word but not the Japanese one, so one document covers text
// inside and outside the code page. The Japanese run must come back intact, in a style marked
// Unicode.
TEST_F(BodyCommand, JsonRoundTripsInWindows1252) {
  const json in = {
      {"text_styles",
       json::array({{{"FontName", "Arial"}},
                    {{"FontName", "Arial"}, {"Style", {"fsBold"}}, {"Color", 255}}})},
      {"paragraphs", json::array({{{"style", 0},
                                   {"runs", json::array({{{"text", "Grüße "}, {"style", 0}},
                                                         {{"text", "日本語"},
                                                          {"style", 1},
                                                          {"options", 1},
                                                          {"tag", "http://x/y z"}}})}}})}};
  const std::string file = Write("in.json", in.dump());
  ASSERT_EQ(Bpn("body encode " + file + " --codepage windows-1252 -o " + dir_.Path("b")), 0)
      << err_;
  // Decoding is told the same code page that the body was encoded with.
  const json doc = DecodeJson(dir_.Path("b"), "--codepage windows-1252");
  const json& runs = doc["paragraphs"][0]["runs"];
  EXPECT_EQ(runs[0]["text"], "Grüße ");
  EXPECT_EQ(runs[1]["text"], "日本語");
  EXPECT_EQ(runs[1]["tag"], "http://x/y%20z");
  // The style is found through the run's own index, so the test does not depend on where encoding
  // placed it in the table.
  const json& style = doc["text_styles"][runs[1]["style"].get<int>()];
  EXPECT_EQ(style["Style"], json::array({"fsBold"}));
  // The color went in as the number 255 and comes out by name.
  EXPECT_EQ(style["Color"], "clRed");
  EXPECT_EQ(style["Unicode"], true);
}

TEST_F(BodyCommand, TablesListsLinesAndPicturesDecodeToTextAndRoundTrip) {
  // The table has one row and two columns but only this cell, so column 0 is left undescribed.
  const json cell = {{"row", 0}, {"column", 1}, {"paragraphs", {{{"runs", {{{"text", "cell"}}}}}}}};
  const json in = {
      {"paragraphs",
       {{{"runs", {{{"text", "item"}}}}, {"list", {{"style", 4}, {"id", 1}}}},
        {{"runs", {{{"text", "ruled"}}}}, {"horizontal_line", true}},
        {{"runs", json::array()}, {"table", {{"rows", 1}, {"columns", 2}, {"cells", {cell}}}}},
        {{"runs",
          {{{"text", "pic "}},
           {{"text", ""},
            {"options", 1},
            {"picture", {{"width", 2}, {"height", 1}, {"data", "iVBORw0K"}}}}}}}}}};
  ASSERT_EQ(Bpn("body encode " + Write("in.json", in.dump()) + " -o " + dir_.Path("b")), 0) << err_;
  ASSERT_EQ(Bpn("body decode --format text " + dir_.Path("b")), 0) << err_;
  // The rule and the picture add no text of their own; the cell's text gets a line to itself.
  EXPECT_EQ(out_, "item\nruled\ncell\npic \n");

  // What decode shows, encode stores again byte for byte.
  const json doc = DecodeJson(dir_.Path("b"));
  // The eight characters decode to 89 50 4E 47 0D 0A, the start of the PNG signature, and the HTML
  // below labels the picture image/png.
  EXPECT_EQ(doc["paragraphs"][3]["runs"][1]["picture"]["data"], "iVBORw0K");
  ASSERT_EQ(Bpn("body encode " + Write("again.json", doc.dump()) + " -o " + dir_.Path("c")), 0)
      << err_;
  // Comparing the stored files catches losses that the JSON would not show.
  EXPECT_EQ(Slurp(dir_.Path("c")), Slurp(dir_.Path("b")));

  ASSERT_EQ(Bpn("body decode --format html " + dir_.Path("b")), 0) << err_;
  // List style 4 is a numbered list, hence the ol element here and the "1." in the Markdown.
  EXPECT_NE(out_.find("<ol>\n<li class=\"p0\"><span class=\"t0\">item</span></li>\n</ol>"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("<td style=\"border: 1px solid; vertical-align: top\"><p class=\"p0\">"
                      "<span class=\"t0\">cell</span></p></td>"),
            std::string::npos);
  EXPECT_NE(out_.find("<img src=\"data:image/png;base64,iVBORw0K\""), std::string::npos);
  // Standard output has nowhere beside it for picture files.
  ASSERT_EQ(Bpn("body decode --format md " + dir_.Path("b")), 0) << err_;
  // The rule follows the paragraph that carries it, and the table stays HTML inside the Markdown.
  EXPECT_EQ(
      out_,
      "1. item\n\nruled\n\n* * *\n\n<table border=\"1\" style=\"border-collapse: collapse\">\n"
      "<tr><td style=\"border: 1px solid; vertical-align: top\"><p>cell</p></td></tr>\n"
      "</table>\n\n"
      "pic ![](data:image/png;base64,iVBORw0K)\n");
}

TEST_F(BodyCommand, HtmlIsEscapedAndRtfIsRead) {
  // The bold text consists of characters that HTML must escape, and the two fields differ in their
  // link scheme: http and javascript.
  const std::string rtf = Write(
      "n.rtf",
      R"rtf({\rtf1 {\b <b>&"x"</b>}\par\qc {\field{\*\fldinst HYPERLINK "http://a/?x=1&y=2"}{\fldrslt ok}} {\field{\*\fldinst HYPERLINK "javascript:alert(1)"}{\fldrslt bad}}})rtf");
  EXPECT_EQ(DecodeJson(rtf)["source"], "rtf");
  ASSERT_EQ(Bpn("body decode " + rtf + " --format html"), 0) << err_;
  EXPECT_NE(out_.find("&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;"), std::string::npos) << out_;
  EXPECT_NE(out_.find("font-weight: bold"), std::string::npos);
  EXPECT_NE(out_.find("text-align: center"), std::string::npos);
  EXPECT_NE(out_.find("<a href=\"http://a/?x=1&amp;y=2\">"), std::string::npos) << out_;
  // The word may not appear anywhere in the page, so a link written in another form would fail
  // too.
  EXPECT_EQ(out_.find("javascript"), std::string::npos) << out_;
}

// Code 1 stands for work that failed and code 2 for a wrong command line. IN, STYLE and PROP in
// the table are markers, replaced in the loop by files whose paths are known only at run time.
TEST_F(BodyCommand, ErrorsAreReported) {
  const struct Case {
    const char* args;
    int code;
    const char* message;
  } cases[] = {
      {"body decode /nonexistent/file", 1, "cannot read"},
      {"body decode - --format pdf", 2, "unknown format"},
      {"body frobnicate", 2, "unknown body subcommand"},
      {"body encode IN --from json", 1, "not valid JSON"},
      {"body encode STYLE", 1, "outside the style table"},
      {"body encode PROP", 1, "unknown text style property"},
  };
  // The case needs --from json: without it, this input would be taken for plain text and encoded
  // without complaint.
  const std::string bad_json = Write("bad.json", "{ not json");
  // No style table is given, so index 42 is held against the default one, which has no such entry.
  const std::string bad_style =
      Write("style.json", R"({"paragraphs":[{"runs":[{"text":"x","style":42}]}]})");
  // "Colour" differs by one letter from the real property "Color", so the test shows that a near
  // miss is refused.
  const std::string bad_prop = Write("prop.json", R"({"text_styles":[{"Colour":1}]})");
  for (const Case& c : cases) {
    std::string args = c.args;
    if (args.ends_with(" IN --from json")) args = "body encode " + bad_json + " --from json";
    if (args.ends_with("STYLE")) args = "body encode " + bad_style;
    if (args.ends_with("PROP")) args = "body encode " + bad_prop;
    EXPECT_EQ(Bpn(args), c.code) << c.args;
    EXPECT_NE(err_.find(c.message), std::string::npos) << c.args << ": " << err_;
  }
}

}  // namespace
}  // namespace bp
