// CherryTree documents written the way that program stores them, for the
// import tests and benchmark: a .ctb through SQLite, a .ctd as XML. One
// description, two writers, so both readers are checked against the same
// expectations. Header-only: the includer links SQLite.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "notes/export_formats.h"

namespace bp::testing_cherry {

// Turns one in-memory description of a note tree into two stored forms: an SQLite database and an
// XML document. A Node carries its text as formatted segments or as plain text, plus embedded
// objects, and points to its parent by id, so a tree is a flat vector in any order. CtbWriter
// spreads each node over several tables inside one transaction that Close commits. CtdXml rebuilds
// the nesting from the parent ids and writes one string. Both paths share the escaping, rich text
// and table helpers, so the same input gives matching content in each.
struct Segment {
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
};

struct Object {
  // Decides which of the fields below the writers use; rows matter only for a table, syntax only
  // for a code box.
  enum Kind { kImage, kTable, kCodeBox, kAnchor, kFile } kind = kImage;
  std::int64_t offset = 0;
  std::string justification = "left";
  // Holds the picture for kImage and the attached file's content for kFile.
  std::vector<std::uint8_t> png;
  std::vector<std::vector<std::string>> rows;  // as stored: header row last
  std::string text;                            // code box
  std::string syntax;
  std::string name;  // anchor or file name
};

struct Node {
  std::int64_t id = 0;
  // Id of the parent node; 0 puts the node at the top level, so 0 cannot serve as a node's own id.
  std::int64_t father = 0;
  std::int64_t sequence = 0;
  std::string name;
  bool rich = true;
  std::string syntax = "custom-colors";
  std::vector<Segment> segments;
  std::string plain;  // when not rich
  std::string tags;
  // Id of another node, or 0 for none. The XML leaves the attribute out for 0, while the database
  // stores the 0.
  std::int64_t master = 0;
  bool read_only = false;
  bool bookmarked = false;
  std::vector<Object> objects;
};

// XML text and attribute values: the HTML escapes are XML ones too.
inline std::string Escape(const std::string& s) { return HtmlEscape(s); }

// Packs three bytes into 24 bits and emits them as four 6-bit indexes into the alphabet. For
// example 0x89 0x50 0x4E gives 34, 21, 1, 14, which is "iVBO". Empty input gives an empty string.
inline std::string Base64(const std::vector<std::uint8_t>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  // One or two bytes may be left over; the missing low bits are zero and '=' fills the group to
  // four characters. 0x89 alone gives "iQ==", 0x89 0x50 gives "iVA=".
  if (i + 1 == in.size()) {
    const std::uint32_t v = in[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}
inline std::string Base64(const std::string& s) {
  return Base64(std::vector<std::uint8_t>(s.begin(), s.end()));
}

inline std::string RichTextXml(const std::vector<Segment>& segments) {
  std::string out;
  for (const Segment& s : segments) {
    out += "<rich_text";
    // Only the values are escaped; attribute names go out as they stand and must already be valid
    // XML names.
    for (const auto& [k, v] : s.attrs) out += " " + k + "=\"" + Escape(v) + "\"";
    out += ">" + Escape(s.text) + "</rich_text>";
  }
  return out;
}

inline std::string TableXml(const Object& o) {
  std::string out = "<table col_min=\"40\" col_max=\"400\">";
  for (const auto& row : o.rows) {
    out += "<row>";
    for (const auto& cell : row) out += "<cell>" + Escape(cell) + "</cell>";
    out += "</row>";
  }
  return out + "</table>";
}

// A .ctb holding `nodes`; `extra_rows` more nodes of the same shape can be
// streamed by the caller through the returned handle instead (see the
// benchmark), so this only makes the schema when `nodes` is empty.
class CtbWriter {
 public:
  explicit CtbWriter(const std::string& path) {
    // An old file at this path would make the CREATE TABLE statements fail, so it goes first. The
    // result is ignored because the file usually does not exist.
    std::remove(path.c_str());
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec(
        "CREATE TABLE node (node_id INTEGER UNIQUE, name TEXT, txt TEXT, syntax TEXT, tags TEXT, "
        "is_ro INTEGER, is_richtxt INTEGER, has_codebox INTEGER, has_table INTEGER, has_image "
        "INTEGER, level INTEGER, ts_creation INTEGER, ts_lastsave INTEGER);"
        "CREATE TABLE children (node_id INTEGER UNIQUE, father_id INTEGER, sequence INTEGER, "
        "master_id INTEGER);"
        "CREATE TABLE codebox (node_id INTEGER, offset INTEGER, justification TEXT, txt TEXT, "
        "syntax TEXT, width INTEGER, height INTEGER, is_width_pix INTEGER, do_highl_bra INTEGER, "
        "do_show_linenum INTEGER);"
        "CREATE TABLE grid (node_id INTEGER, offset INTEGER, justification TEXT, txt TEXT, "
        "col_min INTEGER, col_max INTEGER);"
        "CREATE TABLE image (node_id INTEGER, offset INTEGER, justification TEXT, anchor TEXT, "
        "png BLOB, filename TEXT, link TEXT, time INTEGER);"
        "CREATE TABLE bookmark (node_id INTEGER UNIQUE, sequence INTEGER);"
        "BEGIN;");
  }
  ~CtbWriter() {
    if (db_) Close();
  }
  // Ends the transaction opened by the constructor's BEGIN. Clearing db_ tells the destructor that
  // nothing is left to do, and no Add may follow.
  void Close() {
    Exec("COMMIT;");
    sqlite3_close(db_);
    db_ = nullptr;
  }

  void Add(const Node& n) {
    // Rich text is wrapped in an XML document with its content escaped; plain text is stored
    // unescaped.
    const std::string txt =
        n.rich ? "<?xml version=\"1.0\" ?><node>" + RichTextXml(n.segments) + "</node>" : n.plain;
    // The node row records which kinds of object the node has, so the objects are scanned before
    // that row is inserted.
    bool codebox = false, table = false, image = false;
    for (const Object& o : n.objects) {
      codebox |= o.kind == Object::kCodeBox;
      table |= o.kind == Object::kTable;
      // Anchors and files set the image flag too, because their rows go into the image table
      // below.
      image |= o.kind == Object::kImage || o.kind == Object::kAnchor || o.kind == Object::kFile;
    }
    Stmt s(db_, "INSERT INTO node VALUES (?,?,?,?,?,?,?,?,?,?,0,0,0)");
    sqlite3_bind_int64(s.s, 1, n.id);
    s.Text(2, n.name);
    s.Text(3, txt);
    s.Text(4, n.syntax);
    s.Text(5, n.tags);
    sqlite3_bind_int(s.s, 6, n.read_only ? 1 : 0);
    sqlite3_bind_int(s.s, 7, n.rich ? 1 : 0);
    sqlite3_bind_int(s.s, 8, codebox);
    sqlite3_bind_int(s.s, 9, table);
    sqlite3_bind_int(s.s, 10, image);
    s.Run();
    if (n.bookmarked) {
      Stmt b(db_, "INSERT INTO bookmark VALUES (?, ?)");
      sqlite3_bind_int64(b.s, 1, n.id);
      // The node's own id doubles as the bookmark's sequence number, so bookmarks sort by id.
      sqlite3_bind_int64(b.s, 2, n.id);
      b.Run();
    }
    Stmt c(db_, "INSERT INTO children VALUES (?,?,?,?)");
    sqlite3_bind_int64(c.s, 1, n.id);
    sqlite3_bind_int64(c.s, 2, n.father);
    sqlite3_bind_int64(c.s, 3, n.sequence);
    sqlite3_bind_int64(c.s, 4, n.master);
    c.Run();
    for (const Object& o : n.objects) {
      if (o.kind == Object::kCodeBox) {
        Stmt b(db_, "INSERT INTO codebox VALUES (?,?,?,?,?,500,100,1,1,0)");
        sqlite3_bind_int64(b.s, 1, n.id);
        sqlite3_bind_int64(b.s, 2, o.offset);
        b.Text(3, o.justification);
        b.Text(4, o.text);
        b.Text(5, o.syntax);
        b.Run();
      } else if (o.kind == Object::kTable) {
        Stmt b(db_, "INSERT INTO grid VALUES (?,?,?,?,40,400)");
        sqlite3_bind_int64(b.s, 1, n.id);
        sqlite3_bind_int64(b.s, 2, o.offset);
        b.Text(3, o.justification);
        b.Text(4, "<?xml version=\"1.0\" ?>" + TableXml(o));
        b.Run();
      } else {
        // Three kinds share this table and are told apart by two columns: anchor is filled for an
        // anchor, filename for a file, and a plain image leaves both empty.
        Stmt b(db_, "INSERT INTO image VALUES (?,?,?,?,?,?,'',0)");
        sqlite3_bind_int64(b.s, 1, n.id);
        sqlite3_bind_int64(b.s, 2, o.offset);
        b.Text(3, o.justification);
        b.Text(4, o.kind == Object::kAnchor ? o.name : "");
        sqlite3_bind_blob(b.s, 5, o.png.data(), static_cast<int>(o.png.size()), SQLITE_TRANSIENT);
        b.Text(6, o.kind == Object::kFile ? o.name : "");
        b.Run();
      }
    }
  }

 private:
  struct Stmt {
    Stmt(sqlite3* db, const char* sql) {
      // On failure SQLite leaves s null, so throwing from the constructor, which skips the
      // destructor, leaks no statement.
      if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s); }
    void Text(int i, const std::string& t) {
      // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries that are
      // gone before Run steps the statement.
      sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    void Run() {
      // An INSERT returns no rows, so success is SQLITE_DONE. A repeated node id breaks the UNIQUE
      // constraint and throws here.
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("sqlite step");
    }
    sqlite3_stmt* s = nullptr;
  };
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
};

inline void WriteCtb(const std::string& path, const std::vector<Node>& nodes) {
  CtbWriter w(path);
  for (const Node& n : nodes) w.Add(n);
  w.Close();
}

inline std::string CtdXml(const std::vector<Node>& nodes) {
  // Keyed by parent id. The pointers refer to elements of `nodes`, which must stay unchanged while
  // the document is built. A node whose chain of parents does not lead to 0 is never reached and
  // so not written.
  std::map<std::int64_t, std::vector<const Node*>> children;
  for (const Node& n : nodes) children[n.father].push_back(&n);
  for (auto& [f, list] : children)
    std::sort(list.begin(), list.end(),
              [](const Node* a, const Node* b) { return a->sequence < b->sequence; });
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cherrytree>\n";
  // Depth first with an explicit stack of (node, closing?).
  std::vector<std::pair<const Node*, bool>> stack;
  // Pushed in reverse so that the lowest sequence is popped first: siblings 1, 2, 3 go on as 3, 2,
  // 1.
  for (auto it = children[0].rbegin(); it != children[0].rend(); ++it)
    stack.push_back({*it, false});
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      out += "</node>\n";
      continue;
    }
    out += "<node name=\"" + Escape(n->name) + "\" unique_id=\"" + std::to_string(n->id) +
           "\" prog_lang=\"" + Escape(n->syntax) + "\" tags=\"" + Escape(n->tags) +
           "\" readonly=\"" + (n->read_only ? "1" : "0") + "\"";
    if (n->master) out += " master_id=\"" + std::to_string(n->master) + "\"";
    out += ">";
    if (n->rich) {
      out += RichTextXml(n->segments);
    } else {
      // Plain text becomes a single run without attributes; prog_lang above carries the node's
      // syntax.
      out += "<rich_text>" + Escape(n->plain) + "</rich_text>";
    }
    for (const Object& o : n->objects) {
      const std::string at = " char_offset=\"" + std::to_string(o.offset) + "\" justification=\"" +
                             o.justification + "\"";
      switch (o.kind) {
        case Object::kCodeBox:
          out += "<codebox" + at +
                 " frame_width=\"500\" frame_height=\"100\" syntax_highlighting=\"" + o.syntax +
                 "\">" + Escape(o.text) + "</codebox>";
          break;
        case Object::kTable:
          // Position 6 is just after "<table", so the position attributes, which begin with a
          // space, land ahead of col_min.
          out += TableXml(o).insert(6, at);
          break;
        case Object::kImage:
          out += "<encoded_png" + at + " link=\"\">" + Base64(o.png) + "</encoded_png>";
          break;
        case Object::kAnchor:
          out += "<encoded_png" + at + " anchor=\"" + Escape(o.name) + "\"/>";
          break;
        case Object::kFile:
          out += "<encoded_png" + at + " filename=\"" + Escape(o.name) + "\" time=\"0\">" +
                 Base64(o.png) + "</encoded_png>";
          break;
      }
    }
    out += "\n";
    // The closing entry goes on before the children, so it lies beneath them and "</node>" is
    // written only after the whole subtree.
    stack.push_back({n, true});
    auto& kids = children[n->id];
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  }
  // Bookmarks form one comma-separated list in the order of `nodes`, not of the tree; with none,
  // the element is left out.
  std::string marks;
  for (const Node& n : nodes)
    if (n.bookmarked) marks += (marks.empty() ? "" : ",") + std::to_string(n.id);
  if (!marks.empty()) out += "<bookmarks list=\"" + marks + "\"/>\n";
  return out + "</cherrytree>\n";
}

inline void WriteCtd(const std::string& path, const std::vector<Node>& nodes) {
  std::ofstream(path, std::ios::binary) << CtdXml(nodes);
}

// A small valid-looking PNG: signature and IHDR of `w` x `h`, then filler.
inline std::vector<std::uint8_t> TinyPng(std::uint32_t w, std::uint32_t h,
                                         std::size_t filler = 16) {
  // The 8-byte signature, then the first chunk's big-endian length 13 and its type IHDR.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // Width and height follow as big-endian 32-bit values at bytes 16 and 20; a width of 300 is
  // written 00 00 01 2C.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
  // A fixed pattern modulo 256, so equal arguments give equal bytes; the total size is 24 +
  // filler, 40 by default.
  for (std::size_t i = 0; i < filler; ++i) png.push_back(static_cast<std::uint8_t>(i * 37));
  return png;
}

}  // namespace bp::testing_cherry
