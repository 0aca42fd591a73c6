#include "notes/search_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "container/write_group.h"
#include "engine/data_manager.h"
#include "engine/database_location.h"
#include "engine/viza_dataset.h"
#include "notes/byte_stream.h"
#include "notes/index_store_vfs.h"
#include "notes/node_tree.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/search_entry.h"
#include "notes/search_query.h"
#include "notes/sqlite_statement.h"
#include "notes/tree_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace bp {
namespace {

// Bumped whenever the tables below change shape: an index of another
// version is rebuilt.
constexpr int kIndexFormatVersion = 3;
// Words of context an excerpt shows.
constexpr int kExcerptTokens = 24;
// A rebuild keeps its progress at least this often, so a long one that is
// interrupted does not start from nothing, memory stays bounded and no one
// sync has much to write.
constexpr auto kRebuildCommitEvery = std::chrono::seconds(1);
// Pages of word lists one slice of the final merge writes.
constexpr int kMergePagesPerUnit = 32;
// Items of one tree a rebuild slice writes at a time.
constexpr std::size_t kItemsPerUnit = 256;
// Free pages past which a commit gives them back to the notebook.
constexpr std::int64_t kFreePagesKept = 64;

// The notes' texts are kept deflated in `doc` and read through the view
// `doc_text`, which the word lists use as their content: a note's text is
// stored once, compressed, and still gives excerpts and exact deletions.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS tree(tree_id INTEGER PRIMARY KEY, title TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS item(text_id INTEGER PRIMARY KEY, tree_id INTEGER NOT NULL,"
    " title TEXT NOT NULL, path TEXT NOT NULL, ord INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS item_tree ON item(tree_id);"
    "CREATE TABLE IF NOT EXISTS doc(text_id INTEGER PRIMARY KEY, title TEXT NOT NULL,"
    " body BLOB NOT NULL);"
    "CREATE VIEW IF NOT EXISTS doc_text AS SELECT text_id, title, bp_inflate(body) AS body"
    " FROM doc;"
    "CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(title, body, content='doc_text',"
    " content_rowid='text_id', tokenize='unicode61 remove_diacritics 2', prefix='2 3');"
    "CREATE TABLE IF NOT EXISTS link(from_id INTEGER NOT NULL, to_id INTEGER NOT NULL,"
    " PRIMARY KEY(from_id, to_id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS link_to ON link(to_id);";

// bp_inflate(blob): the text of a stored form; an error for damaged bytes.
void InflateFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(args[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
  std::optional<std::string> text = Inflated(bytes, size);
  if (!text) {
    sqlite3_result_error(context, "damaged text in the search index", -1);
    return;
  }
  sqlite3_result_text(context, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

std::string Utf8(const std::string& code_page_text) { return CodePageToUtf8(code_page_text); }

// An excerpt is one line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The note IDs one query of the link table gives for `text_id`; none when the
// index is closed or cannot be read.
std::vector<std::int32_t> LinkIds(sqlite3* db, const char* sql, std::int32_t text_id) {
  std::vector<std::int32_t> out;
  if (!db) return out;
  try {
    TStatement q(db, sql);
    q.Bind(1, text_id);
    while (q.Step()) out.push_back(static_cast<std::int32_t>(q.Int(0)));
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

}  // namespace

struct TSearchIndex::TImpl {
  TImpl(TVizaTable& t, TVizaTable& x) : trees(t), texts(x) {}

  TVizaTable& trees;
  TVizaTable& texts;
  TAbstractPlainFileSystem* store = nullptr;
  sqlite3* db = nullptr;
  bool read_only = false;
  bool complete = false;
  bool in_transaction = false;
  std::string written_stamp;  // the stamp the index file holds
  // The state of the tables after the last change the index was told of: a
  // commit that finds them otherwise knows a change passed it by.
  std::string seen_stamp;

  // Rebuild state.
  enum class TPhase { kNone, kStart, kTrees, kNotes, kMerge } phase = TPhase::kNone;
  std::vector<std::pair<std::int32_t, std::string>> pending_trees;
  std::set<std::int32_t> pending_notes;  // named by a tree, not yet indexed
  std::vector<TIndexedItem> tree_items;  // of the tree being indexed
  std::size_t next = 0, item_next = 0;
  std::size_t done = 0, total = 0;
  std::chrono::steady_clock::time_point last_commit;
  // Tables of our own for reading the notes, so that a rebuild never moves
  // the notebook's current rows.
  std::unique_ptr<TVizaTable> tree_reader;
  std::unique_ptr<TVizaTable> text_reader;

  // Statements prepared once per connection, by their text.
  std::map<std::string, std::unique_ptr<TStatement>, std::less<>> statements;
  TStatement& Stmt(std::string_view sql) {
    auto it = statements.find(sql);
    if (it == statements.end())
      it = statements.emplace(std::string(sql), std::make_unique<TStatement>(db, sql.data())).first;
    it->second->Reset();
    return *it->second;
  }

  // --- the database ---
  void Begin() {
    if (in_transaction) return;
    Exec(db, "BEGIN");
    in_transaction = true;
  }

  std::string Meta(const char* key) {
    TStatement& q = Stmt("SELECT value FROM meta WHERE key = ?");
    q.Bind(1, std::string(key));
    std::string value = q.Step() ? q.Text(0) : std::string();
    q.Reset();
    return value;
  }
  void SetMeta(const char* key, const std::string& value) {
    Begin();
    TStatement& q = Stmt("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    q.Bind(1, std::string(key)).Bind(2, value).Run();
  }

  // The state of the tables the index describes once it is current.
  std::string Stamp() const {
    std::string out = "v" + std::to_string(kIndexFormatVersion);
    for (const TVizaTable* table : {&trees, &texts}) {
      const TVizaDataManager* dm = table->DataManager();
      if (!dm) return {};
      out += ";" + std::to_string(dm->ChangeCounter()) + ":" + std::to_string(dm->RecordCount());
    }
    return out;
  }

  void OpenDatabase() {
    db = OpenStoreDatabase(*store, kSearchIndexFile, read_only);
    sqlite3_create_function_v2(db, "bp_inflate", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               InflateFunction, nullptr, nullptr, nullptr);
    // Our own journal is the container's: SQLite keeps its rollback copy in
    // memory, never spills changed pages before a commit (which would write
    // outside the notebook's write group), and needs no syncs of its own.
    Exec(db,
         "PRAGMA page_size=4096; PRAGMA journal_mode=MEMORY; PRAGMA temp_store=MEMORY;"
         "PRAGMA cache_spill=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-8192;");
  }

  void CloseDatabase() {
    statements.clear();
    if (db && in_transaction) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction = false;
    CloseStoreDatabase(db);
    db = nullptr;
  }

  // Throws away whatever is there and starts an empty index.
  void Recreate() {
    CloseDatabase();
    try {
      if (store->FileExists(kSearchIndexFile)) store->DeleteFile(kSearchIndexFile);
    } catch (const std::exception&) {
      // A file that cannot be deleted is emptied by the schema below.
    }
    OpenDatabase();
    written_stamp.clear();
    // Pages the word lists' merges free go back to the notebook (see
    // CommitNow) rather than staying in the index file.
    Exec(db, "PRAGMA auto_vacuum=INCREMENTAL");
    Exec(db, "BEGIN");
    in_transaction = true;
    Exec(db,
         "DROP TABLE IF EXISTS fts; DROP VIEW IF EXISTS doc_text; DROP TABLE IF EXISTS doc;"
         "DROP TABLE IF EXISTS item; DROP TABLE IF EXISTS tree; DROP TABLE IF EXISTS link;"
         "DROP TABLE IF EXISTS meta;");
    Exec(db, kSchema);
    Exec(db, "INSERT INTO fts(fts, rank) VALUES('rank', 'bm25(5.0, 1.0)')");
    // Words wait in memory for a quarter of the usual before they are
    // written as a segment, so that no single note's insert writes long.
    Exec(db, "INSERT INTO fts(fts, rank) VALUES('hashsize', 262144)");
  }

  // --- rows ---
  // Takes a note's words out of the word lists, as they were put in; false
  // when it had none there.
  bool ForgetWords(std::int32_t text_id, std::string* title = nullptr) {
    TStatement& old = Stmt("SELECT title, body FROM doc_text WHERE text_id = ?");
    old.Bind(1, text_id);
    if (!old.Step()) return false;
    const std::string old_title = old.Text(0), old_body = old.Text(1);
    old.Reset();
    Stmt("INSERT INTO fts(fts, rowid, title, body) VALUES('delete', ?, ?, ?)")
        .Bind(1, text_id)
        .Bind(2, old_title)
        .Bind(3, old_body)
        .Run();
    if (title) *title = old_title;
    return true;
  }

  void PutWords(std::int32_t text_id, const std::string& title, const std::string& body) {
    TStatement& put = Stmt("INSERT OR REPLACE INTO doc(text_id, title, body) VALUES(?, ?, ?)");
    put.Bind(1, text_id).Bind(2, title);
    const std::vector<std::uint8_t> stored = Deflated(body);
    put.BindBlob(3, stored).Run();
    Stmt("INSERT INTO fts(rowid, title, body) VALUES(?, ?, ?)")
        .Bind(1, text_id)
        .Bind(2, title)
        .Bind(3, body)
        .Run();
  }

  void PutNote(std::int32_t text_id, const TNoteText& note) {
    Begin();
    std::string title;
    {
      TStatement& q = Stmt("SELECT title FROM item WHERE text_id = ?");
      q.Bind(1, text_id);
      if (q.Step()) title = q.Text(0);
      q.Reset();
    }
    ForgetWords(text_id);
    PutWords(text_id, title, note.text);
    Stmt("DELETE FROM link WHERE from_id = ?").Bind(1, text_id).Run();
    TStatement& link = Stmt("INSERT INTO link(from_id, to_id) VALUES(?, ?)");
    for (std::int32_t to : note.links) link.Bind(1, text_id).Bind(2, to).Run();
  }

  // The title the word lists hold for a note changes with its item's.
  void Retitle(std::int32_t text_id, const std::string& title) {
    TStatement& q = Stmt("SELECT title, bp_inflate(body) FROM doc WHERE text_id = ?");
    q.Bind(1, text_id);
    if (!q.Step()) return;
    const std::string old_title = q.Text(0), body = q.Text(1);
    q.Reset();
    if (old_title == title) return;
    ForgetWords(text_id);
    PutWords(text_id, title, body);
  }

  void DropNote(std::int32_t text_id) {
    Begin();
    ForgetWords(text_id);
    for (const char* sql :
         {"DELETE FROM doc WHERE text_id = ?", "DELETE FROM item WHERE text_id = ?",
          "DELETE FROM link WHERE from_id = ?"})
      Stmt(sql).Bind(1, text_id).Run();
  }

  void PutTreeTitle(std::int32_t tree_id, const std::string& title) {
    Begin();
    TStatement& q = Stmt("INSERT OR REPLACE INTO tree(tree_id, title) VALUES(?, ?)");
    q.Bind(1, tree_id).Bind(2, title).Run();
  }

  // Writes items of tree_id as they are given.
  void PutItems(std::int32_t tree_id, std::span<const TIndexedItem> items) {
    Begin();
    TStatement& put = Stmt(
        "INSERT OR REPLACE INTO item(text_id, tree_id, title, path, ord)"
        " VALUES(?, ?, ?, ?, ?)");
    for (const TIndexedItem& item : items) {
      put.Bind(1, item.text_id)
          .Bind(2, tree_id)
          .Bind(3, item.title)
          .Bind(4, item.path)
          .Bind(5, item.ord)
          .Run();
      Retitle(item.text_id, item.title);
    }
  }

  // Makes the items of tree_id those of `items`; items that left the tree
  // are kept without a tree (their notes may be named by another tree
  // stored later) until their notes are deleted.
  void PutTreeItems(std::int32_t tree_id, const std::vector<TIndexedItem>& items) {
    Begin();
    std::map<std::int32_t, TIndexedItem> before;
    {
      TStatement& q = Stmt("SELECT text_id, title, path, ord FROM item WHERE tree_id = ?");
      q.Bind(1, tree_id);
      while (q.Step())
        before[static_cast<std::int32_t>(q.Int(0))] =
            TIndexedItem{static_cast<std::int32_t>(q.Int(0)), q.Text(1), q.Text(2), q.Int(3)};
    }
    TStatement& put = Stmt(
        "INSERT OR REPLACE INTO item(text_id, tree_id, title, path, ord)"
        " VALUES(?, ?, ?, ?, ?)");
    for (const TIndexedItem& item : items) {
      auto it = before.find(item.text_id);
      bool same = false;
      if (it != before.end()) {
        same = it->second.title == item.title && it->second.path == item.path &&
               it->second.ord == item.ord;
        before.erase(it);
      }
      if (same) continue;
      put.Bind(1, item.text_id)
          .Bind(2, tree_id)
          .Bind(3, item.title)
          .Bind(4, item.path)
          .Bind(5, item.ord)
          .Run();
      Retitle(item.text_id, item.title);
    }
    TStatement& leave = Stmt("UPDATE item SET tree_id = 0 WHERE text_id = ? AND tree_id = ?");
    for (const auto& [text_id, item] : before) leave.Bind(1, text_id).Bind(2, tree_id).Run();
  }

  void DropTree(std::int32_t tree_id) {
    Begin();
    TStatement& a = Stmt("UPDATE item SET tree_id = 0 WHERE tree_id = ?");
    a.Bind(1, tree_id).Run();
    TStatement& b = Stmt("DELETE FROM tree WHERE tree_id = ?");
    b.Bind(1, tree_id).Run();
  }

  // Writes the open transaction with the stamp as one change of the
  // notebook. An index whose write failed is rebuilt.
  void CommitNow(bool stamp) {
    if (!db || read_only) return;
    if (stamp) {
      // The tables changed in a way nobody told the index of: it no longer
      // describes them, and says so rather than stamp them as described.
      if (complete && Stamp() != seen_stamp) StartRebuild();
      const std::string now = complete ? Stamp() : std::string("building");
      if (now != written_stamp) {
        SetMeta("stamp", now);
        written_stamp = now;
      }
    }
    if (!in_transaction) return;
    {
      TStatement free_pages(db, "PRAGMA freelist_count");
      if (free_pages.Step() && free_pages.Int(0) > kFreePagesKept)
        Exec(db, "PRAGMA incremental_vacuum");
    }
    std::optional<TWriteGroup> group;
    if (!read_only) group.emplace(*store, true, this);
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    in_transaction = false;
    last_commit = std::chrono::steady_clock::now();
    if (rc != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      written_stamp.clear();
      if (group) group->Commit();
      throw EIndexError(sqlite3_errmsg(db));
    }
    if (group && !group->Commit()) {
      written_stamp.clear();
      throw EIndexError("the search index could not be written");
    }
  }

  // --- rebuild ---
  void OpenReaders() {
    if (tree_reader) return;
    tree_reader = std::make_unique<TVizaTable>();
    text_reader = std::make_unique<TVizaTable>();
    for (auto [reader, table] :
         {std::pair{tree_reader.get(), &trees}, std::pair{text_reader.get(), &texts}}) {
      reader->SetMinimalRecordCache(true);
      if (!table->DatabaseName().empty())
        reader->SetDatabaseName(table->DatabaseName());
      else
        reader->SetDatabaseFileName(table->DatabaseFileName());
      reader->SetTableName(table->TableName());
      reader->SetEncrypted(table->Encrypted());
      reader->SetPassword(table->Password());
      reader->SetReadOnly(table->ReadOnly());
      reader->Open();
    }
  }
  void CloseReaders() {
    if (text_reader) text_reader->Close();
    if (tree_reader) tree_reader->Close();
    text_reader.reset();
    tree_reader.reset();
  }

  void StartRebuild() {
    complete = false;
    phase = TPhase::kStart;
    last_commit = std::chrono::steady_clock::now();
    pending_trees.clear();
    pending_notes.clear();
    tree_items.clear();
    next = item_next = done = total = 0;
  }

  // One unit of rebuild work, a few milliseconds at most; false when there
  // is none left.
  bool RebuildUnit() {
    switch (phase) {
      case TPhase::kNone:
        return false;
      case TPhase::kStart: {
        Recreate();
        SetMeta("stamp", "building");
        OpenReaders();
        TVizaTable& t = *tree_reader;
        t.SetFiltered(false);
        for (t.First(); !t.Eof(); t.Next())
          pending_trees.emplace_back(
              static_cast<std::int32_t>(
                  t.FieldByName(std::string(schema::kTreeFieldID)).AsInteger()),
              t.FieldByName(std::string(schema::kTreeFieldTITLE)).AsString());
        const TVizaDataManager* dm = texts.DataManager();
        total = pending_trees.size() + static_cast<std::size_t>(dm ? dm->RecordCount() : 0);
        phase = TPhase::kTrees;
        return true;
      }
      case TPhase::kTrees: {
        if (item_next < tree_items.size()) {
          // A big tree goes in pieces, so that no slice runs long.
          const std::size_t end = std::min(tree_items.size(), item_next + kItemsPerUnit);
          PutItems(pending_trees[next - 1].first,
                   std::span(tree_items).subspan(item_next, end - item_next));
          item_next = end;
          return true;
        }
        if (next >= pending_trees.size()) {
          tree_items.clear();
          phase = TPhase::kNotes;
          total = done + pending_notes.size();
          text_reader->SetFiltered(false);
          text_reader->First();
          return true;
        }
        const auto& [id, title] = pending_trees[next++];
        TNodeTree nodes;
        try {
          SelectRow(*tree_reader, id);
          ByteStream stream(ReadBlobField(*tree_reader, schema::kTreeFieldTREE));
          LoadTreeFromStream(nodes, stream);
        } catch (const Exception&) {
          // A damaged tree gives what could be read; a repair mends the rest.
        }
        PutTreeTitle(id, Utf8(title));
        tree_items = ItemsOf(nodes);
        item_next = 0;
        for (const TIndexedItem& item : tree_items) pending_notes.insert(item.text_id);
        ++done;
        return true;
      }
      case TPhase::kNotes: {
        // The notes in table order, which reads each once; a note the trees
        // name that the pass missed (the table changed under it) is looked
        // up by its ID at the end.
        TVizaTable& x = *text_reader;
        if (!x.Filtered() && !x.Eof()) {
          const auto id = static_cast<std::int32_t>(
              x.FieldByName(std::string(schema::kTextFieldID)).AsInteger());
          if (pending_notes.erase(id)) {
            PutNote(id, NoteText(ReadBlobField(x, schema::kTextFieldTEXT)));
            ++done;
          }
          x.Next();
          return true;
        }
        if (pending_notes.empty()) {
          CloseReaders();
          phase = TPhase::kMerge;
          return true;
        }
        const std::int32_t id = *pending_notes.begin();
        pending_notes.erase(pending_notes.begin());
        SelectRow(x, id);
        if (x.RecordCount() == 1) PutNote(id, NoteText(ReadBlobField(x, schema::kTextFieldTEXT)));
        ++done;
        return true;
      }
      case TPhase::kMerge: {
        // The word lists are merged into one segment each, which reads
        // fastest and takes the least room, a few pages at a time; the merge
        // is done when a step of it changes nothing.
        Begin();
        const int before = sqlite3_total_changes(db);
        Stmt("INSERT INTO fts(fts, rank) VALUES('merge', ?)").Bind(1, -kMergePagesPerUnit).Run();
        if (sqlite3_total_changes(db) - before >= 2) return true;
        FinishRebuild();
        return false;
      }
    }
    return false;
  }

  void FinishRebuild() {
    CloseReaders();
    phase = TPhase::kNone;
    complete = true;
    seen_stamp = Stamp();
    done = total;
    pending_trees.clear();
    pending_notes.clear();
    Begin();
    CommitNow(true);
  }

  // A failure of the index itself: it is built again from the notes.
  void Damaged() {
    CloseReaders();
    if (in_transaction && db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction = false;
    if (read_only) {
      complete = false;
      phase = TPhase::kNone;
      return;
    }
    StartRebuild();
  }

  // Runs a hook; a failing index is rebuilt rather than failing the notes.
  template <typename Work>
  void Guard(Work work) {
    if (!db || read_only) return;
    try {
      work();
    } catch (const std::exception&) {
      Damaged();
    }
  }
};

TSearchIndex::TSearchIndex(TVizaTable& tree_table, TVizaTable& text_table)
    : impl_(std::make_unique<TImpl>(tree_table, text_table)) {}

TSearchIndex::~TSearchIndex() {
  try {
    Close();
  } catch (const std::exception&) {
    // Whatever was not written is rebuilt at the next open.
  }
}

void TSearchIndex::Open(TAbstractPlainFileSystem& store, bool read_only) {
  Close();
  TImpl& m = *impl_;
  m.store = &store;
  m.read_only = read_only;
  m.complete = false;
  m.phase = TImpl::TPhase::kNone;
  bool usable = false;
  try {
    if (!read_only || store.FileExists(kSearchIndexFile)) {
      m.OpenDatabase();
      std::string stamp;
      {
        TStatement q(m.db, "SELECT value FROM meta WHERE key = 'stamp'");
        if (q.Step()) stamp = q.Text(0);
      }
      m.written_stamp = stamp;
      usable = true;
      m.complete = !stamp.empty() && stamp == m.Stamp();
      m.seen_stamp = m.Stamp();
    }
  } catch (const std::exception&) {
    // Missing tables or a damaged file: built again below.
    if (read_only) {
      m.CloseDatabase();
      usable = false;
    }
  }
  if (read_only) {
    if (!usable) m.CloseDatabase();
    return;
  }
  if (!m.complete) {
    try {
      if (!m.db) m.OpenDatabase();
      m.StartRebuild();
    } catch (const std::exception&) {
      m.CloseDatabase();
    }
  }
}

void TSearchIndex::Close() {
  TImpl& m = *impl_;
  if (!m.db) return;
  m.CloseReaders();
  try {
    if (m.in_transaction && !m.read_only) m.CommitNow(true);
  } catch (const std::exception&) {
    // Rebuilt at the next open: the stamp it carries no longer matches.
  }
  m.CloseDatabase();
  m.phase = TImpl::TPhase::kNone;
  m.complete = false;
  m.store = nullptr;
}

bool TSearchIndex::IsOpen() const { return impl_->db != nullptr; }

bool TSearchIndex::Complete() const { return impl_->db && impl_->complete; }

TIndexProgress TSearchIndex::Progress() const {
  const TImpl& m = *impl_;
  if (m.complete || !m.db) return {m.total, m.total, true};
  return {m.done, std::max(m.total, m.done), m.phase == TImpl::TPhase::kNone};
}

TIndexProgress TSearchIndex::RebuildStep(std::chrono::milliseconds budget) {
  TImpl& m = *impl_;
  if (!m.db || m.read_only || m.phase == TImpl::TPhase::kNone) return Progress();
  const auto start = std::chrono::steady_clock::now();
  try {
    // Keeping the progress (a commit, with its syncs) is a slice of its
    // own, so that no slice adds it to a full budget of indexing.
    if (m.phase != TImpl::TPhase::kStart &&
        std::chrono::steady_clock::now() - m.last_commit > kRebuildCommitEvery) {
      m.CommitNow(true);
      m.last_commit = std::chrono::steady_clock::now();
      return Progress();
    }
    while (m.RebuildUnit()) {
      const auto now = std::chrono::steady_clock::now();
      if (now - start >= budget || now - m.last_commit > kRebuildCommitEvery) break;
    }
  } catch (const std::exception&) {
    // The notes or the index could not be read; start over from the notes
    // at the next step, unless the notes themselves are what fails.
    m.CloseReaders();
    if (m.in_transaction) sqlite3_exec(m.db, "ROLLBACK", nullptr, nullptr, nullptr);
    m.in_transaction = false;
    m.phase = TImpl::TPhase::kNone;
    m.complete = false;
  }
  return Progress();
}

void TSearchIndex::StartRebuild() {
  TImpl& m = *impl_;
  if (!m.store || m.read_only) return;
  if (!m.db) m.OpenDatabase();
  m.StartRebuild();
}

void TSearchIndex::RebuildNow() {
  TImpl& m = *impl_;
  if (!m.store || m.read_only) return;
  StartRebuild();
  while (m.phase != TImpl::TPhase::kNone) {
    const TIndexProgress p = RebuildStep(std::chrono::milliseconds(1000));
    if (p.finished && !m.complete) throw Exception("The search index could not be rebuilt.");
  }
}

TSearchAnswer TSearchIndex::Search(std::string_view query, const TSearchScope& scope,
                                   std::size_t limit) {
  TImpl& m = *impl_;
  TSearchAnswer answer;
  answer.complete = Complete();
  const TParsedQuery parsed = ParseSearchQuery(query);
  answer.terms = parsed.terms;
  if (!parsed.error.empty()) {
    answer.error = parsed.error;
    return answer;
  }
  if (parsed.groups.empty() || !m.db) return answer;
  const std::string match = FtsExpression(parsed, scope.titles_only ? "title" : "");
  try {
    std::map<std::int32_t, std::string> tree_titles;
    {
      TStatement q(m.db, "SELECT tree_id, title FROM tree");
      while (q.Step()) tree_titles[static_cast<std::int32_t>(q.Int(0))] = q.Text(1);
    }
    const std::string where =
        " FROM fts JOIN item ON item.text_id = fts.rowid WHERE fts MATCH ?1 AND item.tree_id <> 0"
        " AND (?2 = 0 OR item.tree_id = ?2)";
    {
      TStatement count(m.db, ("SELECT count(*)" + where).c_str());
      count.Bind(1, match).Bind(2, scope.tree_id);
      if (count.Step()) answer.total = static_cast<std::size_t>(count.Int(0));
    }
    // Ranked first, excerpts after: an excerpt reads and inflates its note's
    // text, which only the hits shown are worth.
    const std::string select = "SELECT fts.rowid, item.tree_id, item.path, item.title" + where +
                               " ORDER BY rank, item.tree_id, item.ord" +
                               (limit ? " LIMIT ?3" : "");
    TStatement q(m.db, select.c_str());
    q.Bind(1, match).Bind(2, scope.tree_id);
    if (limit) q.Bind(3, static_cast<std::int64_t>(limit));
    while (q.Step()) {
      TSearchHit hit;
      hit.text_id = static_cast<std::int32_t>(q.Int(0));
      hit.tree_id = static_cast<std::int32_t>(q.Int(1));
      hit.path = SplitPath(q.Text(2));
      hit.title = q.Text(3);
      hit.tree = tree_titles[hit.tree_id];
      answer.hits.push_back(std::move(hit));
    }
    const std::string excerpt_sql = "SELECT snippet(fts, 1, char(2), char(3), '…', " +
                                    std::to_string(kExcerptTokens) +
                                    ") FROM fts WHERE fts MATCH ?1 AND rowid = ?2";
    TStatement excerpt(m.db, excerpt_sql.c_str());
    for (TSearchHit& hit : answer.hits) {
      excerpt.Bind(1, match).Bind(2, hit.text_id);
      if (excerpt.Step()) hit.excerpt = OneLine(excerpt.Text(0));
      excerpt.Reset();
    }
  } catch (const std::exception&) {
    // The query text never reaches the engine as syntax, so a failure here
    // is the index's own: it is rebuilt.
    m.Guard([] { throw EIndexError("search failed"); });
    answer.hits.clear();
    answer.total = 0;
    answer.complete = false;
  }
  return answer;
}

std::vector<std::string> TSearchIndex::Verify() {
  TImpl& m = *impl_;
  std::vector<std::string> problems;
  if (!m.db) return {"The search index cannot be opened."};
  auto add = [&](std::string line) {
    if (problems.size() < 8) problems.push_back(std::move(line));
  };
  try {
    {
      TStatement q(m.db, "PRAGMA quick_check");
      while (q.Step())
        if (q.Text(0) != "ok") add("The search index file is damaged: " + q.Text(0));
    }
    if (!problems.empty()) return problems;
    // The engine's own check of its word lists is a write statement; a
    // read-only check compares the stored texts below.
    if (!m.read_only && sqlite3_exec(m.db, "INSERT INTO fts(fts) VALUES('integrity-check')",
                                     nullptr, nullptr, nullptr) != SQLITE_OK)
      add("The search index's word lists are damaged.");
    m.OpenReaders();
    TVizaTable& t = *m.tree_reader;
    std::map<std::int32_t, std::pair<std::int32_t, TIndexedItem>> expected;  // text_id
    std::set<std::int32_t> tree_ids;
    t.SetFiltered(false);
    std::vector<std::pair<std::int32_t, std::string>> list;
    for (t.First(); !t.Eof(); t.Next())
      list.emplace_back(
          static_cast<std::int32_t>(t.FieldByName(std::string(schema::kTreeFieldID)).AsInteger()),
          t.FieldByName(std::string(schema::kTreeFieldTITLE)).AsString());
    for (const auto& [id, title] : list) {
      TNodeTree nodes;
      try {
        SelectRow(t, id);
        ByteStream stream(ReadBlobField(t, schema::kTreeFieldTREE));
        LoadTreeFromStream(nodes, stream);
      } catch (const Exception&) {
      }
      TStatement q(m.db, "SELECT title FROM tree WHERE tree_id = ?");
      q.Bind(1, id);
      if (!q.Step() || q.Text(0) != Utf8(title))
        add("The search index does not know the tree \"" + Utf8(title) + "\" by its title.");
      for (TIndexedItem& item : ItemsOf(nodes)) expected[item.text_id] = {id, std::move(item)};
    }
    std::size_t indexed = 0;
    {
      TStatement q(m.db, "SELECT count(*) FROM item WHERE tree_id <> 0");
      if (q.Step()) indexed = static_cast<std::size_t>(q.Int(0));
    }
    if (indexed != expected.size())
      add("The search index holds " + std::to_string(indexed) + " items; the trees hold " +
          std::to_string(expected.size()) + ".");
    TStatement item_q(m.db, "SELECT tree_id, title, path FROM item WHERE text_id = ?");
    TStatement body_q(m.db, "SELECT title, body FROM doc_text WHERE text_id = ?");
    for (const auto& [text_id, entry] : expected) {
      const auto& [tree_id, item] = entry;
      item_q.Bind(1, text_id);
      if (!item_q.Step() || item_q.Int(0) != tree_id || item_q.Text(1) != item.title ||
          item_q.Text(2) != item.path) {
        add("The search index has the item \"" + item.title + "\" (note " +
            std::to_string(text_id) + ") in the wrong place or under another title.");
      }
      item_q.Reset();
      SelectRow(*m.text_reader, text_id);
      const bool has_note = m.text_reader->RecordCount() == 1;
      const std::string text =
          has_note ? NoteText(ReadBlobField(*m.text_reader, schema::kTextFieldTEXT)).text : "";
      body_q.Bind(1, text_id);
      const bool indexed_note = body_q.Step();
      if (indexed_note != has_note ||
          (has_note && (body_q.Text(1) != text || body_q.Text(0) != item.title)))
        add("The search index holds another text for the note of \"" + item.title + "\" (note " +
            std::to_string(text_id) + ").");
      body_q.Reset();
    }
    m.CloseReaders();
  } catch (const std::exception& e) {
    m.CloseReaders();
    add(std::string("The search index could not be read: ") + e.what());
  }
  return problems;
}

std::vector<std::int32_t> TSearchIndex::LinksTo(std::int32_t text_id) {
  return LinkIds(impl_->db, "SELECT from_id FROM link WHERE to_id = ? ORDER BY from_id", text_id);
}

std::vector<std::int32_t> TSearchIndex::LinksFrom(std::int32_t text_id) {
  return LinkIds(impl_->db, "SELECT to_id FROM link WHERE from_id = ? ORDER BY to_id", text_id);
}

void TSearchIndex::NoteStored(std::int32_t text_id, std::span<const std::uint8_t> body) {
  impl_->Guard([&] { impl_->PutNote(text_id, NoteText(body)); });
  impl_->seen_stamp = impl_->Stamp();
  impl_->pending_notes.erase(text_id);
}

void TSearchIndex::NoteDeleted(std::int32_t text_id) {
  impl_->Guard([&] { impl_->DropNote(text_id); });
  impl_->seen_stamp = impl_->Stamp();
  impl_->pending_notes.erase(text_id);
}

void TSearchIndex::TreeStored(std::int32_t tree_id, const std::string& title,
                              const TNodeTree& nodes) {
  impl_->Guard([&] {
    impl_->PutTreeTitle(tree_id, Utf8(title));
    impl_->PutTreeItems(tree_id, ItemsOf(nodes));
  });
  impl_->seen_stamp = impl_->Stamp();
}

void TSearchIndex::TreeRenamed(std::int32_t tree_id, const std::string& title) {
  impl_->Guard([&] { impl_->PutTreeTitle(tree_id, Utf8(title)); });
  impl_->seen_stamp = impl_->Stamp();
}

void TSearchIndex::TreeDeleted(std::int32_t tree_id) {
  impl_->Guard([&] { impl_->DropTree(tree_id); });
  impl_->seen_stamp = impl_->Stamp();
}

bool TSearchIndex::ToldOfEveryChange() const { return impl_->Stamp() == impl_->seen_stamp; }

void TSearchIndex::RowPostedUnchanged() { impl_->seen_stamp = impl_->Stamp(); }

void TSearchIndex::Commit() {
  impl_->Guard([&] { impl_->CommitNow(true); });
}

}  // namespace bp
