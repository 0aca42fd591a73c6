// `bpn table`: the tables inside a notebook, through the same table objects
// the program uses (a database object on the notebook file, a table object
// on the table), so what works here works there.
//
// Reading commands (ls, schema, dump) open the notebook read-only and work
// while another program has it open. Writing commands (create, insert,
// delete) need it for themselves and are refused while another program
// holds it. Every subcommand exits 0 on success and otherwise prints
// "bpn: <message>" and exits 1 (2 for a misuse of the command line).
// Container passwords come from BPN_PASSWORD, table passwords from
// BPN_TABLE_PASSWORD, or either is asked on the terminal without echo.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "cli/fs_notebook.h"
#include "cli/password_prompt.h"
#include "cli/table_json.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/stream.h"

namespace bp::cli {
namespace {

constexpr const char* kUsage =
    "  table ls NOTEBOOK                 table names, one a line\n"
    "  table schema NOTEBOOK TABLE       the table's definition as JSON\n"
    "  table dump NOTEBOOK TABLE [--filter EXPR] [--index NAME] [--blob-digest]\n"
    "                                    one JSON object per record, in view order;\n"
    "                                    BLOBs as base64, or size and SHA-256\n"
    "  table create NOTEBOOK TABLE SCHEMA.json [--wait SECONDS]\n"
    "                                    create the table (and the notebook if missing)\n"
    "  table insert NOTEBOOK TABLE [--wait SECONDS]\n"
    "                                    JSON lines from stdin (no key); prints each new ID\n"
    "  table delete NOTEBOOK TABLE --filter EXPR [--wait SECONDS]\n"
    "                                    delete the matching records; prints how many\n"
    "  --wait SECONDS (create, insert, delete): wait for a notebook another program holds.\n"
    "  Passwords: BPN_PASSWORD (notebook), BPN_TABLE_PASSWORD (table), or asked on the\n"
    "  terminal.\n";

// The name the command's database object goes by; table objects find it by
// this name, as the program's tables find its notebook.
constexpr const char* kDatabaseName = "BPN";

constexpr const char* kTablePasswordVariable = "BPN_TABLE_PASSWORD";
constexpr const char* kWrongTablePassword = "TVizaDataset.OpenTable - invalid password.";

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

enum class Access { kRead, kWrite };

// --wait SECONDS of a writing subcommand; 0 when not given.
double WaitSeconds(const ParsedArgs& a) {
  if (!a.Has("--wait")) return 0;
  const std::string& value = a.options.at("--wait");
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400)
    throw UsageError("--wait needs a number of seconds");
  return seconds;
}

// A notebook connected through a database object, and one table object on
// it. Closing writes what the table buffered; a failure to do so, which the
// engine only reports, is raised here so that it never passes as success.
class TableSession {
 public:
  // A writing session waits up to wait_seconds for a notebook another
  // program holds for writing.
  TableSession(std::string notebook, Access access, double wait_seconds = 0)
      : notebook_(std::move(notebook)), wait_seconds_(wait_seconds) {
    if (DirectoryExists(notebook_))
      throw Exception(Quote(FullNotebookPath(notebook_)) + " is a folder, not a notebook");
    if (!FileExists(notebook_))
      throw Exception("notebook " + Quote(FullNotebookPath(notebook_)) + " does not exist");
    db_.SetDatabaseName(kDatabaseName);
    db_.SetDatabaseFileName(notebook_);
    Connect(access);
  }

  // A new notebook, with BPN_PASSWORD (or a password typed twice) when
  // given. The caller removes it again if what it came for fails.
  static std::unique_ptr<TableSession> CreateNotebook(const std::string& notebook) {
    auto session = std::unique_ptr<TableSession>(new TableSession(notebook));
    session->wait_seconds_ = 0;  // nobody else can hold a notebook made just now
    TVizaDatabase& db = session->db_;
    db.SetDatabaseName(kDatabaseName);
    db.SetDatabaseFileName(notebook);
    db.SetPassword(ObtainPassword("BPN_PASSWORD", "New password: ", true));
    db.CreateDatabase();
    session->Connect(Access::kWrite);
    return session;
  }

  ~TableSession() {
    table_.reset();
    db_.SetConnected(false);
  }

  TVizaTable& Table(const std::string& name) {
    table_ = std::make_unique<TVizaTable>();
    table_->SetDatabaseName(kDatabaseName);
    table_->SetTableName(name);
    table_->SetReadOnly(access_ == Access::kRead);
    if (const char* password = std::getenv(kTablePasswordVariable)) table_->SetPassword(password);
    return *table_;
  }

  // Opens the table, asking for its password on the terminal when it has
  // one and BPN_TABLE_PASSWORD did not give it.
  void Open() {
    try {
      table_->Open();
      return;
    } catch (const Exception& e) {
      if (e.what() != std::string(kWrongTablePassword) || std::getenv(kTablePasswordVariable))
        throw;
      if (!TerminalAttached())
        throw Exception("table " + Quote(table_->TableName()) +
                        " is protected by a password: set " + kTablePasswordVariable +
                        " to it, or run bpn on a terminal to be asked\n" + e.what());
    }
    table_->SetPassword(ObtainPassword(kTablePasswordVariable,
                                       "Password for table " + table_->TableName() + ": ", false));
    table_->Open();
  }

  // Closes the table and the notebook, raising what closing could not write.
  void Close() {
    if (table_) table_->Close();
    db_.SetConnected(false);
    if (!close_error_.empty())
      throw Exception("the last changes could not be written to notebook " +
                      Quote(FullNotebookPath(notebook_)) + "\n" + close_error_);
  }

  const std::string& Notebook() const { return notebook_; }

 private:
  explicit TableSession(std::string notebook) : notebook_(std::move(notebook)) {}

  void Connect(Access access) {
    access_ = access;
    db_.SetPassword(NotebookPassword(notebook_));
    db_.SetReadOnly(access == Access::kRead);
    db_.SetConnected(true);
    // Another program's hold shows as a read-only connection; try again
    // until it lets go or the wait is over.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(wait_seconds_));
    while (access == Access::kWrite && db_.ReadOnly() &&
           std::chrono::steady_clock::now() < deadline) {
      db_.SetConnected(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      db_.SetReadOnly(false);
      db_.SetConnected(true);
    }
    if (access == Access::kWrite && db_.ReadOnly())
      throw Exception("notebook " + Quote(FullNotebookPath(notebook_)) +
                      " is in use: another program has it open for writing\n" + kSDataSetReadOnly);
    db_.Location()->OnCloseError = [this](const std::string& text) { close_error_ = text; };
  }

  std::string notebook_;
  double wait_seconds_ = 0;
  Access access_ = Access::kRead;
  TVizaDatabase db_;
  std::unique_ptr<TVizaTable> table_;
  std::string close_error_;
};

// The columns of a dump: the key field first, then the data fields in
// stored order (an open table lists the key last).
struct Columns {
  std::vector<TFieldDef> defs;
  std::vector<TField*> fields;
};

Columns ColumnsOf(TVizaTable& table) {
  Columns c;
  const auto& defs = table.FieldDefs();
  if (defs.empty()) return c;
  c.defs.push_back(defs.back());
  c.defs.insert(c.defs.end(), defs.begin(), defs.end() - 1);
  for (const auto& d : c.defs) c.fields.push_back(&table.FieldByName(d.Name));
  return c;
}

std::vector<TFieldValue> CurrentValues(TVizaTable& table, const Columns& c) {
  std::vector<TFieldValue> values;
  values.reserve(c.fields.size());
  for (TField* f : c.fields) {
    if (!f->IsBlob()) {
      values.push_back(f->Value());
    } else if (f->IsNull()) {
      values.emplace_back(std::monostate{});
    } else {
      const std::vector<std::uint8_t> bytes = table.CreateBlobStream(*f, 0)->ReadToEnd();
      values.emplace_back(std::string(bytes.begin(), bytes.end()));
    }
  }
  return values;
}

// Output in large pieces; WriteOutput reports a full disk or closed pipe.
class LineWriter {
 public:
  void Add(const std::string& line) {
    pending_ += line;
    pending_ += '\n';
    if (pending_.size() >= (1u << 20)) Flush();
  }
  void Flush() {
    if (!pending_.empty()) WriteOutput("-", pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

// --- subcommands ---

int List(const std::vector<std::string>& args) {
  const ParsedArgs a = ParseArgs(args);
  NeedPositional(a, 1, 1, "table ls");
  TableSession session(a.positional[0], Access::kRead);
  std::vector<std::string> names;
  session.Table("").GetTableNames(names);
  LineWriter out;
  for (const auto& name : names) out.Add(name);
  out.Flush();
  session.Close();
  return kExitOk;
}

int Schema(const std::vector<std::string>& args) {
  const ParsedArgs a = ParseArgs(args);
  NeedPositional(a, 2, 2, "table schema");
  TableSession session(a.positional[0], Access::kRead);
  TVizaTable& table = session.Table(a.positional[1]);
  session.Open();
  const TVizaDataManager& dm = *table.DataManager();
  const TTableHeader& header = dm.Definition().Header;
  TTableSchema s;
  s.Version = header.Version;
  s.KeyField = header.KeyFieldName;
  s.Fields = table.FieldDefs();
  s.Indexes = table.IndexDefs();
  s.Compression = static_cast<TCompressionLevel>(header.CompressionLevel);
  s.BLOBBlockSize =
      dm.Layout().HasBlobs() ? table.DataManager()->BLOBs().BlockSize() : table.BLOBBlockSize();
  s.Encrypted = header.Encrypted != 0;
  s.RecordCount = dm.RecordCount();
  s.LastAutoIncValue = header.LastAutoIncValue;
  session.Close();
  WriteOutput("-", SchemaToJson(s));
  return kExitOk;
}

int Dump(const std::vector<std::string>& args) {
  const ParsedArgs a = ParseArgs(args, {"--filter", "--index"}, {"--blob-digest"});
  NeedPositional(a, 2, 2, "table dump");
  TableSession session(a.positional[0], Access::kRead);
  TVizaTable& table = session.Table(a.positional[1]);
  if (a.Has("--filter")) {
    table.SetFilter(a.options.at("--filter"));
    table.SetFiltered(true);
  }
  if (a.Has("--index")) {
    const std::string& index = a.options.at("--index");
    if (index.empty()) throw UsageError("table dump: --index needs an index name");
    table.SetIndexName(index);
  }
  session.Open();
  // Opening falls back to the key order for a name it does not know;
  // choosing the index again on the open table reports it instead.
  if (a.Has("--index")) table.SetIndexName(a.options.at("--index"));
  const TBlobForm form = a.Has("--blob-digest") ? TBlobForm::kDigest : TBlobForm::kBase64;
  const Columns columns = ColumnsOf(table);
  LineWriter out;
  for (table.First(); !table.Eof(); table.Next())
    out.Add(RecordToJsonLine(columns.defs, CurrentValues(table, columns), form));
  out.Flush();
  session.Close();
  return kExitOk;
}

int Create(const std::vector<std::string>& args) {
  const ParsedArgs a = ParseArgs(args, {"--wait"});
  NeedPositional(a, 3, 3, "table create");
  const double wait = WaitSeconds(a);
  const std::string& notebook = a.positional[0];
  const std::string& name = a.positional[1];
  const std::vector<std::uint8_t> text = ReadInput(a.positional[2]);
  TTableSchema schema;
  try {
    schema = ParseSchemaJson(std::string(text.begin(), text.end()));
  } catch (const Exception& e) {
    throw Exception(a.positional[2] + ": " + e.what());
  }

  const bool new_notebook = !FileExists(notebook) && !DirectoryExists(notebook);
  std::unique_ptr<TableSession> session;
  try {
    session = new_notebook ? TableSession::CreateNotebook(notebook)
                           : std::make_unique<TableSession>(notebook, Access::kWrite, wait);
    TVizaTable& table = session->Table(name);
    // Creating over an existing table would empty it; a tool that is told
    // to create refuses instead.
    if (table.Exists())
      throw Exception("table " + Quote(table.TableName()) + " already exists in notebook " +
                      Quote(FullNotebookPath(notebook)));
    table.FieldDefs() = schema.Fields;
    table.IndexDefs() = schema.Indexes;
    table.SetBLOBCompression(schema.Compression);
    table.SetBLOBBlockSize(schema.BLOBBlockSize);
    table.SetEncrypted(schema.Encrypted);
    if (schema.Encrypted) {
      table.SetPassword(ObtainPassword(kTablePasswordVariable, "New table password: ", true));
      if (table.Password().empty())
        throw Exception("an encrypted table needs a password: set " +
                        std::string(kTablePasswordVariable) + ", or run bpn on a terminal");
    }
    table.CreateTable();
    session->Close();
  } catch (...) {
    // A notebook made for this table goes again when the table could not be
    // made, so a failed command leaves nothing behind.
    session.reset();
    if (new_notebook) DeleteDiskFile(notebook);
    throw;
  }
  return kExitOk;
}

int Insert(const std::vector<std::string>& args) {
  const ParsedArgs a = ParseArgs(args, {"--wait"});
  NeedPositional(a, 2, 2, "table insert");
  TableSession session(a.positional[0], Access::kWrite, WaitSeconds(a));
  TVizaTable& table = session.Table(a.positional[1]);
  session.Open();
  const std::vector<TFieldDef> defs = table.FieldDefs();
  std::vector<TField*> fields;
  for (const auto& d : defs) fields.push_back(&table.FieldByName(d.Name));
  TField& key = *fields.back();

  // An ID is a promise that its record is in the notebook: each is printed
  // only once the records have been written through at the close.
  std::vector<std::int64_t> ids;
  std::string refused;
  std::string line;
  for (long number = 1; std::getline(std::cin, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      const std::vector<TFieldValue> values = ParseRecordJsonLine(defs, line);
      table.Insert();
      try {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (std::holds_alternative<std::monostate>(values[i])) continue;
          if (fields[i]->IsBlob()) {
            const auto& bytes = std::get<std::string>(values[i]);
            table.CreateBlobStream(*fields[i], 1)
                ->WriteAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
          } else {
            fields[i]->SetValue(values[i]);
          }
        }
        table.Post();
      } catch (...) {
        table.Cancel();
        throw;
      }
    } catch (const Exception& e) {
      // The lines before it stay inserted, as they would have been had the
      // input ended there.
      refused = "line " + std::to_string(number) + ": " + e.what();
      break;
    }
    ids.push_back(key.AsInteger());
  }
  if (refused.empty() && std::cin.bad()) refused = "cannot read standard input";
  try {
    session.Close();
  } catch (const Exception& e) {
    throw Exception(refused.empty() ? std::string(e.what()) : refused + "\n" + e.what());
  }
  std::string printed;
  for (std::int64_t id : ids) printed += std::to_string(id) + "\n";
  WriteOutput("-", printed);
  if (!refused.empty()) throw Exception(refused);
  return kExitOk;
}

int Delete(const std::vector<std::string>& args) {
  const ParsedArgs a = ParseArgs(args, {"--filter", "--wait"});
  NeedPositional(a, 2, 2, "table delete");
  const double wait = WaitSeconds(a);
  if (!a.Has("--filter") || a.options.at("--filter").find_first_not_of(' ') == std::string::npos)
    throw UsageError("table delete: --filter EXPR is required (it chooses what goes)");
  TableSession session(a.positional[0], Access::kWrite, wait);
  TVizaTable& table = session.Table(a.positional[1]);
  table.SetFilter(a.options.at("--filter"));
  table.SetFiltered(true);
  session.Open();
  long deleted = 0;
  for (table.First(); !table.IsEmpty(); ++deleted) table.Delete();
  session.Close();
  WriteOutput("-", std::to_string(deleted) + "\n");
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("table: missing subcommand; see 'bpn table --help'");
  const std::string& sub = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  static const struct {
    const char* name;
    int (*run)(const std::vector<std::string>&);
  } kSubcommands[] = {{"ls", List},       {"schema", Schema}, {"dump", Dump},
                      {"create", Create}, {"insert", Insert}, {"delete", Delete}};
  for (const auto& s : kSubcommands) {
    if (sub != s.name) continue;
    const ParsedArgs parsed = ParseArgs(rest, {"--filter", "--index", "--wait"}, {"--blob-digest"});
    const std::string notebook = parsed.positional.empty() ? "" : parsed.positional[0];
    try {
      return s.run(rest);
    } catch (const UsageError&) {
      throw;
    } catch (const std::exception& e) {
      throw Exception(ExplainFailure(notebook, e));
    }
  }
  throw UsageError("table: unknown subcommand \"" + sub + "\"; see 'bpn table --help'");
}

}  // namespace

Command TableCommand() {
  return {"table", "tables inside a notebook: list, schema, dump, create, insert, delete", kUsage,
          Run};
}

}  // namespace bp::cli
