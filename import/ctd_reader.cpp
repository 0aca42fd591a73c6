// .ctd: <cherrytree> holding nested <node name=.. unique_id=.. prog_lang=..
// tags=..> elements; a node holds <rich_text> segments, <codebox>, <table>
// (<row><cell>, header row last) and <encoded_png> (a picture, an anchor or
// an embedded file) elements placed by char_offset, then its child nodes.
// The document is read once, in pieces, when the outline is asked for.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "import/cherry_note.h"
#include "import/cherry_readers.h"
#include "import/xml_reader.h"
#include "platform/errors.h"

namespace bp {
namespace {

std::string Attr(const std::map<std::string, std::string>& attrs, const char* name) {
  const auto it = attrs.find(name);
  return it == attrs.end() ? std::string() : it->second;
}

// Builds the whole document in memory while the parser calls in. nodes and tree.items grow
// together, so one index serves both. open_ tells which node an element belongs to, and text_
// where the characters that follow go.
class TCtdHandler : public TXmlHandler {
 public:
  TImportTree tree;
  std::vector<TCherryNode> nodes;  // by item key
  // Maps a unique_id to its index in nodes. If an ID is repeated, the later node replaces the
  // earlier one.
  std::unordered_map<std::string, std::size_t> by_id;
  // Kept until the parse is over, since a master may come after the nodes that share it.
  std::vector<std::pair<std::size_t, std::string>> shared;  // item, master id
  bool saw_root = false;
  std::vector<std::string> read_only;  // titles
  std::vector<std::string> bookmarks;  // node IDs

  void StartElement(std::string_view name, const std::map<std::string, std::string>& a) override {
    if (!saw_root) {
      if (name != "cherrytree") throw Exception("it is not a CherryTree document");
      saw_root = true;
      return;
    }
    if (name == "node") {
      TImportItem item;
      item.title = Attr(a, "name");
      // Taken before this node is pushed, so a top node gets 0 and its child 1.
      item.depth = static_cast<int>(open_.size());
      item.key = std::to_string(nodes.size());
      item.link_key = Attr(a, "unique_id");
      TCherryNode node;
      node.title = item.title;
      node.syntax = Attr(a, "prog_lang");
      node.rich = node.syntax.empty() || node.syntax == "custom-colors";
      node.tags = Attr(a, "tags");
      if (!item.link_key.empty()) by_id[item.link_key] = nodes.size();
      if (Attr(a, "readonly") == "1") read_only.push_back(item.title);
      const std::string master = Attr(a, "master_id");
      if (!master.empty() && master != "0") shared.push_back({nodes.size(), master});
      open_.push_back(nodes.size());
      nodes.push_back(std::move(node));
      tree.items.push_back(std::move(item));
      return;
    }
    if (name == "bookmarks") {
      std::string list = Attr(a, "list");
      // Empty entries are skipped: "3,,7" gives 3 and 7. The min turns a missing comma into the
      // end of the list, and at then moves past it, which ends the loop.
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) bookmarks.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    }
    if (open_.empty()) return;
    TCherryNode& node = nodes[open_.back()];
    // Cleared first, so that text directly inside a table, a row or an unknown element, such as
    // the blanks of an indented file, is dropped.
    text_ = nullptr;
    if (name == "rich_text") {
      if (node.rich) {
        node.segments.push_back({a, {}});
        text_ = &node.segments.back().text;
      } else {
        text_ = &node.plain_text;
      }
    } else if (name == "codebox" || name == "table" || name == "encoded_png") {
      TCherryObject o;
      o.offset = std::atoll(Attr(a, "char_offset").c_str());
      o.justification = Attr(a, "justification");
      if (name == "codebox") {
        o.kind = TCherryObject::TKind::kCodeBox;
        o.syntax = Attr(a, "syntax_highlighting");
      } else if (name == "table") {
        o.kind = TCherryObject::TKind::kTable;
      } else if (!Attr(a, "anchor").empty()) {
        o.kind = TCherryObject::TKind::kAnchor;
      } else if (Attr(a, "filename") == "__ct_special.tex") {
        o.kind = TCherryObject::TKind::kLatex;
      } else if (!Attr(a, "filename").empty()) {
        o.kind = TCherryObject::TKind::kEmbeddedFile;
      } else {
        o.kind = TCherryObject::TKind::kPicture;
      }
      node.objects.push_back(std::move(o));
      object_ = &node.objects.back();
      // Code boxes and encoded_png elements gather their text in payload_ until they end. A table
      // has text only in its cells, which set text_ themselves.
      if (name != "table") text_ = &payload_;
      payload_.clear();
    } else if (name == "row" && object_) {
      object_->rows.emplace_back();
    } else if (name == "cell" && object_ && !object_->rows.empty()) {
      object_->rows.back().emplace_back();
      text_ = &object_->rows.back().back();
    }
  }

  void EndElement(std::string_view name) override {
    if (name == "node") {
      if (!open_.empty()) open_.pop_back();
      text_ = nullptr;
      object_ = nullptr;
      return;
    }
    if (name == "codebox" && object_) {
      object_->text = std::move(payload_);
      object_ = nullptr;
    } else if (name == "encoded_png" && object_) {
      // Payloads of the other kinds are not decoded, so bad Base64 in an embedded file does not
      // stop the import.
      if (object_->kind == TCherryObject::TKind::kPicture) {
        auto png = DecodeBase64(payload_);
        if (!png) throw Exception("a picture is not Base64");
        object_->png = std::move(*png);
      }
      object_ = nullptr;
    } else if (name == "table" && object_) {
      CherryHeaderFirst(object_->rows);
      object_ = nullptr;
    }
    text_ = nullptr;
  }

  void Characters(std::string_view text) override {
    // One run of text can arrive in several calls, for instance where a read buffer ends, so it is
    // appended and not assigned.
    if (text_) text_->append(text);
  }

 private:
  // Indexes and not pointers, because nodes moves its elements when it grows.
  std::vector<std::size_t> open_;
  std::string* text_ = nullptr;
  TCherryObject* object_ = nullptr;  // stays valid: objects are added only at its start
  std::string payload_;
};

// ReadOutline fills handler_ and must run first; ReadNote then works from memory and does not
// touch the file again.
class TCtdReader : public TImportReader {
 public:
  explicit TCtdReader(std::string path) : path_(std::move(path)) {}

  std::vector<TImportTree> ReadOutline(TImportReport& report) override {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw Exception("cannot read \"" + path_ + "\": " + std::strerror(errno));
    TXmlReader reader(handler_, "\"" + path_ + "\"");
    std::vector<char> buffer(1 << 20);
    try {
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (in.bad()) throw Exception("cannot read \"" + path_ + "\": " + std::strerror(errno));
        // The last call must carry the final flag. When the file size is an exact multiple of the
        // buffer, the last full read does not set eof yet; one more round reads 0 bytes and feeds
        // an empty piece with the flag on.
        reader.Feed(std::string_view(buffer.data(), n), in.eof());
      }
    } catch (const Exception& e) {
      const std::string message = e.what();
      // Messages that already begin with the quoted path pass unchanged. Those thrown by the
      // handler do not know the path and get it here.
      if (message.rfind("\"" + path_ + "\"", 0) == 0) throw;
      throw Exception("\"" + path_ + "\" cannot be imported: " + message);
    }
    if (!handler_.saw_root) throw Exception("\"" + path_ + "\" cannot be imported: it is empty");
    for (const std::string& title : handler_.read_only) report.NotCarried("read-only flag", title);
    for (const std::string& id : handler_.bookmarks) {
      const auto it = handler_.by_id.find(id);
      report.NotCarried("bookmark",
                        it != handler_.by_id.end() ? handler_.tree.items[it->second].title : id);
    }
    for (const auto& [index, master] : handler_.shared) {
      const auto it = handler_.by_id.find(master);
      if (it == handler_.by_id.end()) continue;
      // The item now reads its master's content, while its title and link_key stay its own. When
      // the master is not found, the key is left alone and the item shows its own content.
      handler_.tree.items[index].key = std::to_string(it->second);
      report.Remark("shared node copied to each place it is shown",
                    handler_.tree.items[index].title);
    }
    handler_.tree.title = ImportSourceName(path_);
    return {handler_.tree};
  }

  TDocument ReadNote(const TImportItem& item, TImportReport& report) override {
    const std::size_t index = std::stoull(item.key);
    // The key is an index into nodes, either the item's own or its master's; at throws when it is
    // out of range.
    TCherryNode& node = handler_.nodes.at(index);
    return BuildCherryNote(node, item.title, report);
  }

 private:
  std::string path_;
  TCtdHandler handler_;
};

}  // namespace

std::unique_ptr<TImportReader> MakeCtdReader(const std::string& path) {
  return std::make_unique<TCtdReader>(path);
}

}  // namespace bp
