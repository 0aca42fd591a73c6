// .ctb: the tables node (node_id, name, txt, syntax, tags, is_richtxt,
// has_codebox, has_table, has_image, ...), children (node_id, father_id,
// sequence[, master_id]), codebox, grid and image (node_id, offset,
// justification, ...). Only the outline is held in memory; each note is
// read from the database when asked for.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "import/cherry_note.h"
#include "import/cherry_readers.h"
#include "platform/errors.h"

namespace bp {
namespace {

// Owns one prepared statement and turns a failure to prepare or step it into an Exception naming
// the document. Copying is off because two owners would finalize the same handle.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql, const std::string& what) : what_(what) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail(db);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Makes the statement ready for another node. The reset comes first, since SQLite refuses to
  // bind to a statement that is still being stepped. Parameters count from 1, columns from 0.
  void Reset(std::int64_t id) {
    sqlite3_reset(stmt_);
    sqlite3_bind_int64(stmt_, 1, id);
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(sqlite3_db_handle(stmt_));
    return false;
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    // The pointer is fetched before the byte count, because this call may convert the value to
    // UTF-8 and the count must match the converted form. NULL becomes an empty string.
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::vector<std::uint8_t> Blob(int col) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, col))
             : std::vector<std::uint8_t>();
  }

 private:
  [[noreturn]] void Fail(sqlite3* db) {
    const int code = sqlite3_errcode(db);
    // SQLite does not read the file when opening it, so a file of another kind shows up at the
    // first statement. That is why the check is here and not at the open call.
    if (code == SQLITE_NOTADB)
      throw Exception(what_ + " is not a CherryTree document: it is not an SQLite database.");
    throw Exception("cannot read " + what_ + ": " + sqlite3_errmsg(db));
  }
  std::string what_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ReadOutline opens the database and must run before ReadNote, which works from the keys put into
// the items. The connection stays open for the life of the reader, as notes are fetched one by
// one.
class TCtbReader : public TImportReader {
 public:
  explicit TCtbReader(std::string path) : path_(std::move(path)), what_("\"" + path_ + "\"") {}
  ~TCtbReader() override {
    // sqlite3_close refuses to close while statements are unfinalized, and members are destroyed
    // only after this body, so the statements are released by hand first.
    note_.reset();
    codebox_.reset();
    grid_.reset();
    image_.reset();
    if (db_) sqlite3_close(db_);
  }

  std::vector<TImportTree> ReadOutline(TImportReport& report) override {
    // SQLite normally sets db_ even when opening fails. It then supplies the message here and is
    // closed by the destructor.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw Exception("cannot open " + what_ + ": " +
                      (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    if (!HasTable("node") || !HasTable("children"))
      throw Exception(what_ + " is not a CherryTree document: it has no node and children tables.");
    // Without the column the query below selects a literal 0 in its place, so both forms yield
    // four columns and 0 means no master.
    const bool has_master = HasColumn("children", "master_id");

    std::unordered_map<std::int64_t, std::string> names;
    {
      TStatement s(db_, "SELECT node_id, name FROM node", what_);
      while (s.Step()) names[s.Int(0)] = s.Text(1);
    }
    struct TChild {
      std::int64_t id, sequence, master;
    };
    std::map<std::int64_t, std::vector<TChild>> children;
    {
      TStatement s(db_,
                   has_master ? "SELECT node_id, father_id, sequence, master_id FROM children"
                              : "SELECT node_id, father_id, sequence, 0 FROM children",
                   what_);
      while (s.Step()) children[s.Int(1)].push_back({s.Int(0), s.Int(2), s.Int(3)});
    }
    for (auto& [father, list] : children)
      std::stable_sort(list.begin(), list.end(),
                       [](const TChild& a, const TChild& b) { return a.sequence < b.sequence; });

    TImportTree tree{ImportSourceName(path_), {}};
    // IDs already visited. A node met again is skipped and its children are not pushed a second
    // time, which also ends a loop where a node turns up below itself.
    std::set<std::int64_t> seen;
    std::vector<std::pair<TChild, int>> stack;
    auto push = [&](std::int64_t father, int depth) {
      const auto it = children.find(father);
      if (it == children.end()) return;
      // Pushed last to first, so the first sibling is on top of the stack and its whole subtree
      // comes out before the next. With 1 and 2 at the top and 3 under 1, the outline runs 1, 3, 2
      // at depths 0, 1, 0.
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back({*c, depth});
    };
    push(0, 0);
    while (!stack.empty()) {
      const auto [c, depth] = stack.back();
      stack.pop_back();
      if (!seen.insert(c.id).second) {
        report.NotCarried("node listed twice in the tree (skipped)", std::to_string(c.id));
        continue;
      }
      TImportItem item;
      const auto name = names.find(c.id);
      item.title = name != names.end() ? name->second : std::string();
      item.depth = depth;
      item.link_key = std::to_string(c.id);
      std::int64_t content = c.id;
      // A shared node shows its master's content, so key takes the master's ID for ReadNote.
      // link_key remains the node's own, which lets links to this place find it, and its children
      // are looked up by its own ID too.
      if (c.master > 0 && c.master != c.id) {
        content = c.master;
        const auto master_name = names.find(c.master);
        if (item.title.empty() && master_name != names.end()) item.title = master_name->second;
        report.Remark("shared node copied to each place it is shown", item.title);
      }
      item.key = std::to_string(content);
      tree.items.push_back(std::move(item));
      push(c.id, depth + 1);
    }
    if (HasTable("bookmark")) {
      TStatement s(db_, "SELECT node_id FROM bookmark", what_);
      while (s.Step()) {
        const auto name = names.find(s.Int(0));
        report.NotCarried("bookmark", name != names.end() ? name->second : std::string());
      }
    }
    if (seen.size() < names.size())
      report.NotCarried("node outside the tree (not reachable from its top)",
                        std::to_string(names.size() - seen.size()) + " nodes");
    return {std::move(tree)};
  }

  // For a shared node item.key is the master's ID. If no row is found, node keeps its defaults and
  // is built as a rich note without text.
  TDocument ReadNote(const TImportItem& item, TImportReport& report) override {
    if (!note_) Prepare();
    const std::int64_t id = std::stoll(item.key);
    TCherryNode node;
    bool codebox = false, grid = false, image = false;
    note_->Reset(id);
    if (note_->Step()) {
      node.title = note_->Text(0);
      const std::string txt = note_->Text(1);
      node.syntax = note_->Text(2);
      node.tags = note_->Text(3);
      node.rich = node.syntax == "custom-colors" || (note_->Int(4) & 1) != 0;
      codebox = note_->Int(5) != 0;
      grid = note_->Int(6) != 0;
      image = note_->Int(7) != 0;
      if ((note_->Int(8) & 1) != 0) report.NotCarried("read-only flag", item.title);
      if (node.rich) {
        if (!txt.empty()) node.segments = ParseCherryRichText(txt);
      } else {
        node.plain_text = txt;
      }
    }
    // Plain nodes skip this because BuildCherryNote does not use their objects. The flags spare a
    // query for each kind the node does not have.
    if (node.rich) {
      if (codebox) ReadCodeBoxes(id, node);
      if (grid) ReadTables(id, node);
      if (image) ReadImages(id, node);
    }
    return BuildCherryNote(node, item.title, report);
  }

 private:
  bool HasTable(const char* name) {
    TStatement s(db_, "SELECT name FROM sqlite_master WHERE type = 'table'", what_);
    while (s.Step())
      if (s.Text(0) == name) return true;
    return false;
  }
  bool HasColumn(const std::string& table, const char* column) {
    TStatement s(db_, ("PRAGMA table_info(" + table + ")").c_str(), what_);
    while (s.Step())
      if (s.Text(1) == column) return true;
    return false;
  }

  void Prepare() {
    // ReadNote reads these columns by position, from 0 for name to 8 for is_ro, so change both
    // together.
    note_ = std::make_unique<TStatement>(
        db_,
        "SELECT name, txt, syntax, tags, is_richtxt, has_codebox, has_table, has_image, is_ro "
        "FROM node "
        "WHERE node_id = ?",
        what_);
    // If one of these tables is absent, its pointer stays null and the matching Read method
    // returns without adding objects.
    if (HasTable("codebox"))
      codebox_ = std::make_unique<TStatement>(
          db_, "SELECT offset, justification, txt, syntax FROM codebox WHERE node_id = ?", what_);
    if (HasTable("grid"))
      grid_ = std::make_unique<TStatement>(
          db_, "SELECT offset, justification, txt FROM grid WHERE node_id = ?", what_);
    if (HasTable("image"))
      image_ = std::make_unique<TStatement>(
          db_, "SELECT offset, justification, anchor, png, filename FROM image WHERE node_id = ?",
          what_);
  }

  // The query sets no order, and all three kinds go into one list; TNoteAssembler sorts it by
  // offset later.
  void ReadCodeBoxes(std::int64_t id, TCherryNode& node) {
    if (!codebox_) return;
    codebox_->Reset(id);
    while (codebox_->Step()) {
      TCherryObject o;
      o.kind = TCherryObject::TKind::kCodeBox;
      o.offset = codebox_->Int(0);
      o.justification = codebox_->Text(1);
      o.text = codebox_->Text(2);
      o.syntax = codebox_->Text(3);
      node.objects.push_back(std::move(o));
    }
  }
  void ReadTables(std::int64_t id, TCherryNode& node) {
    if (!grid_) return;
    grid_->Reset(id);
    while (grid_->Step()) {
      TCherryObject o;
      o.kind = TCherryObject::TKind::kTable;
      o.offset = grid_->Int(0);
      o.justification = grid_->Text(1);
      o.rows = ParseCherryTable(grid_->Text(2));
      node.objects.push_back(std::move(o));
    }
  }
  void ReadImages(std::int64_t id, TCherryNode& node) {
    if (!image_) return;
    image_->Reset(id);
    while (image_->Step()) {
      TCherryObject o;
      o.offset = image_->Int(0);
      o.justification = image_->Text(1);
      const std::string anchor = image_->Text(2);
      const std::string filename = image_->Text(4);
      // One table holds four kinds, and the order of the tests decides: an anchor name wins over a
      // file name, and a row with neither is a picture. Only then is the blob fetched, since no
      // other kind uses its bytes.
      if (!anchor.empty()) {
        o.kind = TCherryObject::TKind::kAnchor;
      } else if (filename == "__ct_special.tex") {
        o.kind = TCherryObject::TKind::kLatex;
      } else if (!filename.empty()) {
        o.kind = TCherryObject::TKind::kEmbeddedFile;
      } else {
        o.kind = TCherryObject::TKind::kPicture;
        o.png = image_->Blob(3);
      }
      node.objects.push_back(std::move(o));
    }
  }

  // Must stay declared before what_, whose initialiser reads path_ after the parameter has been
  // moved into it.
  std::string path_;
  std::string what_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<TStatement> note_, codebox_, grid_, image_;
};

}  // namespace

std::unique_ptr<TImportReader> MakeCtbReader(const std::string& path) {
  return std::make_unique<TCtbReader>(path);
}

}  // namespace bp
