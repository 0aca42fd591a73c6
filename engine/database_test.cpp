/*
 * Exercises the database object of the engine from connecting and sharing to creating and
 * shutdown, using real notebook files in a temporary folder. A connected database joins a
 * location, which table objects also register on, and the location works on a file store kept in a
 * process-wide registry. The tests therefore look at the visible properties of a database, at the
 * counts and lookups of those registries, and at whether the file can be opened for writing again.
 * Because the registries are shared by the whole process, the fixture shuts the engine down after
 * each test.
 */
#include "engine/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "container/pfs_manager.h"
#include "container/single_file_system.h"
#include "engine/data_manager.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "testing/held_by_other_process.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Expected both when a database connects directly and when a table object's lookup connects it, so
// the error has to pass through both paths with its text unchanged.
const std::string kInvalidPassword =
    "TVizaDatabaseManager.SetConnected - Invalid password or corrupted database file.";

// A table object as the location sees it: registered while open, closed by
// a disconnecting database.
class FakeTable : public TLocationTable {
 public:
  // A non-null location_ means "open and registered". The database may be null, for a table that
  // belongs to no database and only keeps the location in use.
  FakeTable(TVizaDatabaseManager& location, TVizaDatabase* database)
      : location_(&location), database_(database) {
    location.RegisterTable(this);
  }
  // A disconnect or an explicit Close may already have unregistered the table. Closing again would
  // go through a null location.
  ~FakeTable() override {
    if (location_ != nullptr) Close();
  }
  TVizaDatabase* LocationDatabase() const override { return database_; }
  bool TableActive() const override { return location_ != nullptr; }
  void CloseForDisconnect() override {
    ++closed_by_disconnect;
    Close();
  }
  // May run only once per object, since it uses location_ without a check. The pointer is copied
  // and cleared first, so TableActive already answers false while the table is being unregistered.
  // The release comes last because it can drop the location when this was its last user; nothing
  // may touch the location after it.
  void Close() {
    TVizaDatabaseManager* location = location_;
    location_ = nullptr;
    location->UnregisterTable(this);
    aaReleaseLocationIfUnused(*location);
  }
  // Stays 0 when the table is closed by its destructor or by a direct Close, so a 1 proves that a
  // disconnect did it.
  int closed_by_disconnect = 0;

 private:
  TVizaDatabaseManager* location_;
  TVizaDatabase* database_;
};

class DatabaseTest : public ::testing::Test {
 protected:
  TempDir dir;

  // Runs after the locals of the test body are destroyed but before dir is, so stores still
  // registered are let go while their folder exists. Some tests shut down themselves, so a second
  // shutdown has to be harmless.
  void TearDown() override { aaShutdownEngine(); }

  // The file name has to come first: writing it disconnects the database, even when the path is
  // unchanged.
  static void ConnectTo(TVizaDatabase& db, const std::string& path) {
    db.SetDatabaseFileName(path);
    db.SetConnected(true);
  }

  // A new notebook file made by the container itself.
  std::string Notebook(const std::string& name, const std::string& password = "") {
    const std::string path = dir.Path(name);
    TContainerOptions options;
    options.password = password;
    TESingleFileSystem::Create(path, options);
    return path;
  }

  // Compares the whole text, not a part of it. An action that throws nothing is recorded as a
  // failure; an exception of another type is not caught here and fails the test in the framework.
  static void ExpectMessage(const std::function<void()>& action, const std::string& message) {
    try {
      action();
      ADD_FAILURE() << "no error, expected: " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }

  // Whether another writer could have the file now.
  static bool Unlocked(const std::string& path) {
    // Asks for read and write access while denying other writers, which fails as long as a
    // connected database holds the file for writing.
    return OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite) != nullptr;
  }
};

TEST_F(DatabaseTest, BlankNamesConnectToNothingWithoutError) {
  TVizaDatabase db;
  // Only the name is set, neither a file nor a folder, so there is nothing to open and the call
  // returns quietly, still disconnected.
  db.SetDatabaseName("TDB");
  EXPECT_NO_THROW(db.SetConnected(true));
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Location(), nullptr);
  EXPECT_EQ(aaLocationCount(), 0u);
}

TEST_F(DatabaseTest, MissingFileOrFolderIsRefusedAndStaysDisconnected) {
  TVizaDatabase db;
  const std::string file = dir.Path("missing.bpn");
  db.SetDatabaseFileName(file);
  ExpectMessage([&] { db.SetConnected(true); },
                "TVizaDatabase.SetConnected - File \"" + file + "\" doesn't exist.");
  EXPECT_FALSE(db.Connected());

  const std::string folder = dir.Path("nofolder");
  // Choosing a folder blanks the file name, so the same object now fails the folder check instead
  // of the file check.
  db.SetDirectory(folder);
  EXPECT_EQ(db.DatabaseFileName(), "");
  ExpectMessage([&] { db.SetConnected(true); },
                "TVizaDatabase.SetConnected - Directory \"" + folder + "\" doesn't exist.");
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(aaLocationCount(), 0u);
}

TEST_F(DatabaseTest, ConnectsAndDisconnectReleasesLocationAndClosesFile) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase db;
  ConnectTo(db, path);
  ASSERT_TRUE(db.Connected());
  ASSERT_NE(db.Location(), nullptr);
  EXPECT_TRUE(db.Location()->IsFile());
  EXPECT_EQ(db.Location()->StoreMode(), kStoreContainer);
  EXPECT_EQ(db.Location()->Path(), path);
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_FALSE(Unlocked(path));

  db.SetConnected(false);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(aaLocationCount(), 0u);
  // A separate check from the location count: the store has its own registry and can outlive its
  // location, as it does in memory mode.
  EXPECT_EQ(PlainFileSystems().Lookup(path, kStoreContainer), nullptr);
  EXPECT_TRUE(Unlocked(path));

  // And again from scratch; writing the file name disconnects.
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  EXPECT_FALSE(db.ReadOnly());
  db.SetDatabaseFileName(path);
  EXPECT_FALSE(db.Connected());
  EXPECT_TRUE(Unlocked(path));
}

TEST_F(DatabaseTest, FolderLocation) {
  TVizaDatabase db;
  // Set only so that the next call has a file name to blank.
  db.SetDatabaseFileName(dir.Path("a.bpn"));
  db.SetDirectory(dir.path());
  EXPECT_EQ(db.DatabaseFileName(), "");
  db.SetConnected(true);
  ASSERT_TRUE(db.Connected());
  EXPECT_FALSE(db.Location()->IsFile());
  EXPECT_EQ(db.Location()->StoreMode(), kStoreDisk);
  EXPECT_FALSE(db.Encrypted());
  EXPECT_TRUE(db.DatabaseExists());
  // Table files are plain files in the folder.
  TVizaDataManager* table = aaGetDataManager("T", db.Location());
  table->CreateTable({{"N", ftInteger, 0, false}}, {});
  EXPECT_TRUE(FileExists(dir.Path("T.dat")));
}

// Locations are shared by path: the second connect joins the first one's location, so the count
// stays 1. The file is let go when the last database leaves, not the first.
TEST_F(DatabaseTest, TwoDatabasesShareOneLocationUntilBothLeave) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase a, b;
  a.SetDatabaseFileName(path);
  b.SetDatabaseFileName(path);
  a.SetConnected(true);
  b.SetConnected(true);
  EXPECT_EQ(a.Location(), b.Location());
  EXPECT_EQ(aaLocationCount(), 1u);
  a.SetConnected(false);
  EXPECT_EQ(aaLocationCount(), 1u);
  EXPECT_FALSE(Unlocked(path));
  b.SetConnected(false);
  EXPECT_EQ(aaLocationCount(), 0u);
  EXPECT_TRUE(Unlocked(path));
}

TEST_F(DatabaseTest, WrongOrEmptyPasswordThenRightOne) {
  const std::string path = Notebook("secret.bpn", "right");
  TVizaDatabase db;
  db.SetDatabaseFileName(path);
  // Answered from the file while disconnected and before any password is set.
  EXPECT_TRUE(db.Encrypted());
  // Each refused attempt must leave no location, store or file lock behind, otherwise the next
  // pass or the right password below would meet leftovers.
  for (const std::string wrong : {"wrong", ""}) {
    SCOPED_TRACE(wrong);
    db.SetPassword(wrong);
    ExpectMessage([&] { db.SetConnected(true); }, kInvalidPassword);
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Location(), nullptr);
    EXPECT_EQ(aaLocationCount(), 0u);
    EXPECT_EQ(PlainFileSystems().Lookup(path, kStoreContainer), nullptr);
    EXPECT_TRUE(Unlocked(path));
  }
  db.SetPassword("right");
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Password(), "right");
  EXPECT_TRUE(db.Encrypted());
}

TEST_F(DatabaseTest, UnencipheredNotebookClearsPassword) {
  const std::string path = Notebook("plain.bpn");
  TVizaDatabase db;
  db.SetDatabaseFileName(path);
  // Connecting to a notebook that isn't enciphered succeeds whatever the password is, and blanks
  // the property.
  db.SetPassword("anything");
  EXPECT_FALSE(db.Encrypted());
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Password(), "");
  EXPECT_FALSE(db.Encrypted());
}

TEST_F(DatabaseTest, NotebookHeldByAnotherProcessConnectsReadOnly) {
  const std::string path = Notebook("held.bpn");
  THeldByOtherProcess other(path);
  // Without this check a helper that failed to take the file would make the read-only expectations
  // below misleading.
  ASSERT_TRUE(other.held());
  TVizaDatabase db;
  ConnectTo(db, path);
  ASSERT_TRUE(db.Connected());
  EXPECT_TRUE(db.ReadOnly());
  EXPECT_TRUE(db.Location()->ReadOnly());

  // A second database asking to write is refused by the read-only location;
  // one asking to read joins it.
  TVizaDatabase writer, reader;
  writer.SetDatabaseFileName(path);
  // The writer never asked for read-only, so it may not be downgraded silently on a location that
  // others already share, unlike the first database, which opened the file itself.
  ExpectMessage(
      [&] { writer.SetConnected(true); },
      "TVizaDatabaseManager.ConnectDatabase - database is already open in read-only mode.");
  EXPECT_FALSE(writer.Connected());
  reader.SetDatabaseFileName(path);
  // Has to be set before connecting, since the request is compared with the mode of the existing
  // location.
  reader.SetReadOnly(true);
  reader.SetConnected(true);
  EXPECT_EQ(reader.Location(), db.Location());
}

TEST_F(DatabaseTest, NotebookWithoutWritePermissionConnectsReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any file";
  const std::string path = Notebook("locked.bpn");
  // Mode 0444 lets everyone read and nobody write, so opening for writing fails while reading
  // still works.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TVizaDatabase db;
  ConnectTo(db, path);
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(db.ReadOnly());
}

TEST_F(DatabaseTest, InMemoryModeMustMatchTheLocation) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase disk, memory;
  disk.SetDatabaseFileName(path);
  disk.SetConnected(true);
  memory.SetDatabaseFileName(path);
  memory.SetInMemory(true);
  ExpectMessage([&] { memory.SetConnected(true); },
                "TVizaDatabaseManager.ConnectDatabase - database is already open with other "
                "in-memory mode value.");
  EXPECT_FALSE(memory.Connected());
  // The refused database neither adds a location nor disturbs the one in use.
  EXPECT_EQ(aaLocationCount(), 1u);
}

TEST_F(DatabaseTest, InMemoryStoreOutlivesTheLocationUntilShutdown) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase db;
  ConnectTo(db, path);
  db.SetInMemory(true);  // connected: the location's container moves to memory
  EXPECT_TRUE(db.Location()->InMemory());
  db.SetConnected(false);
  EXPECT_EQ(aaLocationCount(), 0u);
  // In memory mode the store stays registered after the last database leaves, so its content is
  // still there for a reconnect.
  EXPECT_NE(PlainFileSystems().Lookup(path, kStoreContainer), nullptr);
  EXPECT_TRUE(db.DatabaseExists());

  // Reconnecting in memory reuses that store.
  TAbstractPlainFileSystem* store = PlainFileSystems().Lookup(path, kStoreContainer);
  db.SetConnected(true);
  EXPECT_EQ(db.Location()->OpenedStore(), store);
  db.SetConnected(false);
  aaShutdownEngine();
  EXPECT_EQ(PlainFileSystems().Count(), 0u);
  // The notebook is still on disk, but the database is in memory mode, where only a registered
  // store counts, and shutdown has dropped it.
  EXPECT_FALSE(db.DatabaseExists());
}

TEST_F(DatabaseTest, DisconnectClosesOnlyThisDatabasesOpenTables) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase a, b;
  a.SetDatabaseFileName(path);
  b.SetDatabaseFileName(path);
  a.SetConnected(true);
  b.SetConnected(true);
  // Three tables on one shared location, owned by a, by b and by no database, to show that a
  // disconnect picks tables by their owner and not by their location.
  FakeTable of_a(*a.Location(), &a), of_b(*a.Location(), &b), of_none(*a.Location(), nullptr);

  a.SetDatabaseName("renamed");  // writing the name disconnects
  EXPECT_FALSE(a.Connected());
  EXPECT_EQ(of_a.closed_by_disconnect, 1);
  EXPECT_FALSE(of_a.TableActive());
  EXPECT_EQ(of_b.closed_by_disconnect, 0);
  EXPECT_EQ(of_none.closed_by_disconnect, 0);

  // The location stays while a table object is registered, even without
  // databases; the last one to leave releases it and the file.
  b.SetConnected(false);
  EXPECT_EQ(of_b.closed_by_disconnect, 1);
  EXPECT_EQ(aaLocationCount(), 1u);
  EXPECT_FALSE(Unlocked(path));
  // Drops the last registration by hand; the destructor then finds the table closed and does
  // nothing.
  of_none.Close();
  EXPECT_EQ(aaLocationCount(), 0u);
  EXPECT_TRUE(Unlocked(path));
}

// The answer follows the current properties without connecting: false with nothing set, then by
// whether the folder or the file exists.
TEST_F(DatabaseTest, DatabaseExists) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase db;
  EXPECT_FALSE(db.DatabaseExists());
  db.SetDirectory(dir.path());
  EXPECT_TRUE(db.DatabaseExists());
  db.SetDirectory(dir.Path("nofolder"));
  EXPECT_FALSE(db.DatabaseExists());
  db.SetDatabaseFileName(dir.Path("missing.bpn"));
  EXPECT_FALSE(db.DatabaseExists());
  db.SetInMemory(true);  // in memory: only an open store handle counts
  db.SetDatabaseFileName(path);
  EXPECT_FALSE(db.DatabaseExists());
  db.SetInMemory(false);
  EXPECT_TRUE(db.DatabaseExists());
  db.SetConnected(true);
  EXPECT_TRUE(db.DatabaseExists());
}

TEST_F(DatabaseTest, CreateDatabaseMakesAClosedNotebookEncipheredByPassword) {
  // Held as a std::string so it can be joined to the literal below: the passes use new.bpn with no
  // password and newpw.bpn with "pw".
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    TVizaDatabase db;
    db.SetDatabaseFileName(dir.Path("new" + password + ".bpn"));
    db.SetPassword(password);
    EXPECT_FALSE(db.DatabaseExists());
    db.CreateDatabase();
    EXPECT_TRUE(db.DatabaseExists());
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(aaLocationCount(), 0u);
    EXPECT_TRUE(Unlocked(db.DatabaseFileName()));
    EXPECT_EQ(db.Encrypted(), !password.empty());
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
  }
}

TEST_F(DatabaseTest, CreateDatabaseRefusals) {
  TVizaDatabase db;
  ExpectMessage([&] { db.CreateDatabase(); }, "DatabaseFileName property is blank.");

  const std::string path = Notebook("a.bpn");
  ConnectTo(db, path);
  ExpectMessage([&] { db.CreateDatabase(); }, "CreateDatabase error. Database is connected.");
  db.SetConnected(false);

  const std::string nested = dir.Path("nofolder/b.bpn");
  db.SetDatabaseFileName(nested);
  // The message names the folder with its trailing slash: nofolder/b.bpn is reported as nofolder/.
  ExpectMessage([&] { db.CreateDatabase(); },
                "TVizaDatabaseManager.CreateDatabase - Cannot create database file \"" + nested +
                    "\" as the directory \"" + dir.Path("nofolder/") + "\" does not exist");
  EXPECT_EQ(aaLocationCount(), 0u);

  // A table object registered on the location keeps the notebook.
  db.SetDatabaseFileName(path);
  TTableLocationRequest request;
  request.DatabaseFileName = path;
  // Stands for a table opened by file name with no database object. It keeps the location in use,
  // which is what makes creation refuse to replace the notebook.
  FakeTable table(aaLocationForTableAdmin(request, false), nullptr);
  ExpectMessage([&] { db.CreateDatabase(); },
                "TVizaDatabaseManager.CreateDatabase - Some datasets are connected.");
}

TEST_F(DatabaseTest, CreateDatabaseLeavesANotebookHeldElsewhereAlone) {
  const std::string path = Notebook("held.bpn", "pw");
  THeldByOtherProcess other(path);
  ASSERT_TRUE(other.held());
  TVizaDatabase db;
  db.SetDatabaseFileName(path);
  ExpectMessage(
      [&] { db.CreateDatabase(); },
      "TVizaDatabaseManager.CreateDatabase - Cannot create database file \"" + path + "\"");
  EXPECT_EQ(aaLocationCount(), 0u);
  // The creating database has no password, so a replaced notebook would read as not enciphered.
  // Still being enciphered shows the old file was left alone.
  EXPECT_TRUE(db.Encrypted());  // still the old notebook
}

TEST_F(DatabaseTest, CreateDatabaseReplacesANotebookAnotherDatabaseHasOpen) {
  const std::string path = Notebook("a.bpn", "old");
  TVizaDatabase open, creator;
  open.SetDatabaseFileName(path);
  open.SetPassword("old");
  open.SetConnected(true);
  // Asks for the location on each call instead of keeping it, so the helper still works after the
  // notebook is replaced and after the reconnect.
  auto make_table = [&](const std::string& name) {
    TVizaDataManager* table = aaGetDataManager(name, open.Location());
    table->CreateTable({{"N", ftInteger, 0, false}}, {});
    aaDisconnectDataset(table, nullptr);
  };
  // The names come back without the extension, so a table is listed as NEW and not NEW.dat.
  auto tables = [&] {
    std::vector<std::string> names;
    open.Location()->Store().ListFiles(".dat", names);
    return names;
  };
  make_table("OLD");

  creator.SetDatabaseFileName(path);
  creator.CreateDatabase();
  // The connected database goes on with the new, empty, unenciphered notebook.
  EXPECT_FALSE(open.Encrypted());
  EXPECT_EQ(tables(), std::vector<std::string>{});
  make_table("NEW");
  open.SetConnected(false);
  open.SetPassword("");
  // Reconnecting reads the notebook afresh, which shows that NEW was written into the replaced
  // file and that OLD is really gone.
  open.SetConnected(true);
  EXPECT_EQ(tables(), std::vector<std::string>{"NEW"});
}

TEST_F(DatabaseTest, TableObjectsFindTheirDatabaseAndItsLocation) {
  const std::string path = dir.Path("notes.bpn");
  TVizaDatabase db;
  db.SetDatabaseName("TDB");
  db.SetDatabaseFileName(path);
  db.SetPassword("pw");
  // The lookup ignores case in the database name and also accepts the file path. A blank name
  // matches nothing.
  EXPECT_EQ(aaFindDatabase("tdb"), &db);
  EXPECT_EQ(aaFindDatabase(path), &db);
  EXPECT_EQ(aaFindDatabase(""), nullptr);
  db.CreateDatabase();

  // Creating a table on the alias reaches the database's notebook without
  // connecting it, with its container password; a storage object works on it.
  TTableLocationRequest request;
  request.DatabaseName = "TDB";
  {
    TVizaDatabaseManager& location = aaLocationForTableAdmin(request, false);
    EXPECT_EQ(location.Path(), path);
    ASSERT_TRUE(location.HasStore());
    EXPECT_FALSE(db.Connected());
    TVizaDataManager* table = aaGetDataManager("TREE", &location);
    table->CreateTable({{"TITLE", ftString, 50, false}}, {});
    // The storage object is let go before the location it came from. After the release the
    // reference is stale, hence the inner block around it.
    aaDisconnectDataset(table, nullptr);
    aaReleaseLocationIfUnused(location);
  }
  EXPECT_EQ(aaLocationCount(), 0u);
  EXPECT_TRUE(Unlocked(path));

  // Opening a table connects the database and shares its location.
  TVizaDatabase* found = nullptr;
  TVizaDatabaseManager& location = aaLocationForTable(request, found);
  EXPECT_EQ(found, &db);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(&location, db.Location());
  std::vector<std::string> names;
  location.Store().ListFiles(".dat", names);
  // Finding TREE shows that the table made earlier, without connecting the database, was stored in
  // this same notebook.
  EXPECT_EQ(names, std::vector<std::string>{"TREE"});

  // A wrong container password passes through to the table object.
  db.SetConnected(false);
  db.SetPassword("wrong");
  ExpectMessage([&] { aaLocationForTable(request, found); }, kInvalidPassword);
  EXPECT_EQ(aaLocationCount(), 0u);
}

TEST_F(DatabaseTest, TableAdminCreatesAMissingNotebookOnlyWhenAsked) {
  TTableLocationRequest request;
  request.DatabaseFileName = dir.Path("made.bpn");
  // With false, a missing notebook isn't an error: the caller gets a location without a store, and
  // still has to release it.
  TVizaDatabaseManager& looked = aaLocationForTableAdmin(request, false);
  EXPECT_FALSE(looked.HasStore());
  aaReleaseLocationIfUnused(looked);
  EXPECT_FALSE(FileExists(request.DatabaseFileName));

  TVizaDatabaseManager& made = aaLocationForTableAdmin(request, true);
  EXPECT_TRUE(made.HasStore());
  EXPECT_FALSE(made.ReadOnly());
  aaReleaseLocationIfUnused(made);
  EXPECT_TRUE(FileExists(request.DatabaseFileName));
  EXPECT_TRUE(Unlocked(request.DatabaseFileName));

  request.DatabaseFileName = dir.Path("nofolder/x.bpn");
  // Asking for creation makes the file but not its folder, and the failed attempt leaves no
  // location behind.
  EXPECT_THROW(aaLocationForTableAdmin(request, true), Exception);
  EXPECT_EQ(aaLocationCount(), 0u);
}

TEST_F(DatabaseTest, ShutdownClosesTablesDisconnectsAndReleasesEverything) {
  const std::string path = Notebook("a.bpn");
  TVizaDatabase db;
  ConnectTo(db, path);
  FakeTable table(*db.Location(), &db);
  // The table and the database are still in scope here, so shutdown has to detach them instead of
  // relying on their destructors, which run later and must find nothing left to release.
  aaShutdownEngine();
  EXPECT_EQ(table.closed_by_disconnect, 1);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(aaDatabaseCount(), 0u);
  EXPECT_EQ(aaLocationCount(), 0u);
  EXPECT_EQ(aaDataManagerCount(), 0u);
  EXPECT_EQ(PlainFileSystems().Count(), 0u);
  EXPECT_TRUE(Unlocked(path));
}

}  // namespace
}  // namespace bp
