/*
 * Checks the full-text index by comparing its answers with results worked out independently. A
 * table of queries pins the parser's output, then a fixture opens a notebook in a temporary
 * directory and drives it through inserts, edits, moves, deletions, compaction and password
 * changes. After each such step the stored tables are scanned word by word, and the index has to
 * name the same notes for random queries. Edits have to be saved before a comparison, because the
 * scan reads the tables and not the tree in memory. The remaining tests cover excerpts and
 * ranking, item links, rebuilding in slices, a damaged index file, an index that disagrees with
 * the notes, and the bytes a protected notebook leaves on disk.
 */
#include "notes/search_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "container/single_file_system.h"
#include "engine/database.h"
#include "notes/body_loader.h"
#include "notes/byte_stream.h"
#include "notes/item_link.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/schema.h"
#include "notes/search_query.h"
#include "notes/tree_stream.h"
#include "testing/notebook_files.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;
Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- the query language ------------------------------------------------

TEST(SearchQueryTest, TranslatesEveryFormAndNeverPassesSyntaxThrough) {
  struct Case {
    const char* query;
    const char* fts;  // empty: nothing to look for
    std::vector<std::string> terms;
  };
  // Space-separated parts are joined by AND, words around OR share one part, and exclusions are
  // gathered behind a single NOT, which puts one more pair of parentheses around the wanted side.
  // Every word is quoted, so a bracket or colon in it stays text. A stray OR at either end is
  // dropped, and a word without a letter or digit vanishes without an error.
  const Case cases[] = {
      {"apple pear", R"q(("apple") AND ("pear"))q", {"apple", "pear"}},
      {R"q("ripe apple" pie*)q", R"q(("ripe apple") AND ("pie" *))q", {"ripe apple", "pie"}},
      {"apple -pear -\"green tea\"", R"q((("apple")) NOT ("pear" OR "green tea"))q", {"apple"}},
      {"x apple OR pear", R"q(("x") AND ("apple" OR "pear"))q", {"x", "apple", "pear"}},
      {"OR apple OR", R"q(("apple"))q", {"apple"}},
      // Operators and syntax of the engine are only words here.
      {"NEAR(a b) title:x",
       R"q(("NEAR(a") AND ("b)") AND ("title:x"))q",
       {"NEAR(a", "b)", "title:x"}},
      {"a\"\"b", R"q(("a") AND ("b"))q", {"a", "b"}},
      {"*** - !!", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const TParsedQuery parsed = ParseSearchQuery(c.query);
    EXPECT_EQ(parsed.error, "");
    // A query with nothing to look for parses to no groups and no error, so the expression is
    // built only when there is a group.
    EXPECT_EQ(parsed.groups.empty() ? std::string() : FtsExpression(parsed), c.fts);
    EXPECT_EQ(parsed.terms, c.terms);
  }
  // A column name is put before each word on both sides of NOT, so with "title" an excluded word
  // counts only when it stands in the title.
  EXPECT_EQ(FtsExpression(ParseSearchQuery("a -b"), "title"),
            R"q(((title : "a")) NOT (title : "b"))q");
  EXPECT_EQ(ParseSearchQuery("apple \"ripe pie").error, kOpenQuoteMessage);
  // An exclusion alone has nothing to subtract from, so it is an error and not a query that
  // matches everything else.
  EXPECT_EQ(ParseSearchQuery("-apple").error, kOnlyExcludedMessage);
}

// ---- a notebook and a brute-force scan of it ----------------------------

class AnswerPrompts : public TNotebookPrompts {
 public:
  std::string password;
  // Answers only while no previous password is passed in; after that it gives nullopt, so a wrong
  // password cannot make a test loop on the prompt.
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string& previous) override {
    if (!previous.empty()) return std::nullopt;
    return password;
  }
  void ShowMessage(const std::string&) override {}
};

// Splits at every byte that is not a letter or digit and lowers the rest: "Pie-2 now" gives "pie",
// "2", "now". It works byte by byte and knows nothing of accents, so the scan agrees with the
// index only for plain ASCII words such as those in kWords.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

struct TStoredItem {
  std::int32_t tree_id = 0;
  std::vector<std::string> title, body;  // tokens
};

// Looks for the atom's words as an unbroken run of tokens; only the last word may match as a
// prefix. With the tokens "ripe", "apple", the phrase "ripe app" matches as a prefix atom and
// fails as an exact one. An atom without words matches nothing.
bool AtomIn(const TSearchAtom& atom, const std::vector<std::string>& tokens) {
  const std::vector<std::string> want = Tokens(atom.text);
  if (want.empty()) return false;
  // Written as a sum because the sizes are unsigned: tokens.size() - want.size() would wrap round
  // when the phrase is longer than the text.
  for (std::size_t i = 0; i + want.size() <= tokens.size(); ++i) {
    bool all = true;
    for (std::size_t k = 0; k < want.size() && all; ++k) {
      const bool last = k + 1 == want.size();
      all = atom.prefix && last ? tokens[i + k].rfind(want[k], 0) == 0 : tokens[i + k] == want[k];
    }
    if (all) return true;
  }
  return false;
}

// Each group needs one of its atoms, and no excluded atom may occur. Title and body are tested
// separately, so a phrase cannot begin in the title and end in the body, and with titles_only a
// word in the body neither matches nor excludes. A query without groups would match every item;
// RandomQuery never makes one.
bool ItemMatches(const TParsedQuery& q, const TStoredItem& item, bool titles_only) {
  auto in = [&](const TSearchAtom& a) {
    return AtomIn(a, item.title) || (!titles_only && AtomIn(a, item.body));
  };
  for (const auto& group : q.groups)
    if (std::none_of(group.begin(), group.end(), in)) return false;
  return std::none_of(q.excluded.begin(), q.excluded.end(), in);
}

class SearchIndexTest : public ::testing::Test {
 protected:
  TempDir dir;
  AnswerPrompts prompts;
  std::unique_ptr<TNotebook> nb = std::make_unique<TNotebook>();
  std::string path;

  // The notebook has to be gone before the engine is shut down, which is why it is held by a
  // pointer that can be reset here and not left to the fixture's destructor, which runs later.
  void TearDown() override {
    nb.reset();
    aaShutdownEngine();
  }

  // Leaves the notebook open with a complete index, however it was created. The prompt's password
  // is set before OpenNotebook, which may ask for it.
  void NewNotebook(const std::string& password = {}) {
    path = dir.Path("notes.bpn");
    if (password.empty()) {
      ASSERT_TRUE(nb->CreateNotebook(path, prompts));
    } else {
      MakeProtectedNotebook(path, password);
    }
    prompts.password = password;
    ASSERT_TRUE(nb->OpenNotebook(path, prompts));
    nb->Search().RebuildNow();
  }

  // Makes the index judge itself by the state it recorded in the file, since nothing held in
  // memory by the open notebook carries over.
  void Reopen() {
    nb->Close();
    ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  }

  TNotebookTrees& trees() { return nb->Trees(); }
  TNodeTree& tree() { return nb->Trees().Tree(); }

  // Every item of every stored tree, read from the tables as they are.
  std::map<std::int32_t, TStoredItem> StoredItems() {
    std::map<std::int32_t, TStoredItem> items;
    // Separate table objects, so that moving through the rows here leaves the notebook's own
    // tables where they stand.
    TVizaTable t, x;
    for (TVizaTable* table : {&t, &x}) table->SetDatabaseName(std::string(schema::kDatabaseName));
    t.SetTableName("TREE");
    x.SetTableName("TEXT");
    t.Open();
    // The IDs are collected first because SelectRow below works on the same table and would
    // disturb a First/Next walk.
    std::vector<std::int32_t> ids;
    for (t.First(); !t.Eof(); t.Next())
      ids.push_back(static_cast<std::int32_t>(t.FieldByName("ID").AsInteger()));
    for (std::int32_t id : ids) {
      SelectRow(t, id);
      ByteStream stream(ReadBlobField(t, schema::kTreeFieldTREE));
      TNodeTree nodes;
      LoadTreeFromStream(nodes, stream);
      for (const TTreeNode* n = nodes.GetFirst(); n; n = nodes.GetNext(n)) {
        // A node whose note row is not found counts as an item with an empty body, so its title
        // can still match.
        SelectRow(x, n->Data.TextID);
        const std::string body =
            x.RecordCount() == 1 ? LoadNoteBody(ReadBlobField(x, "TEXT")).doc.PlainText() : "";
        items[n->Data.TextID] = {id, Tokens(n->Data.Title), Tokens(body)};
      }
    }
    return items;
  }

  // Compares the index with a scan of the stored notes for one query.
  void ExpectSameAsScan(const std::map<std::int32_t, TStoredItem>& items, const std::string& query,
                        const TSearchScope& scope) {
    SCOPED_TRACE("query: " + query + " tree " + std::to_string(scope.tree_id) +
                 (scope.titles_only ? " titles" : ""));
    const TParsedQuery parsed = ParseSearchQuery(query);
    // The scan side: the scope's tree is checked here, its titles_only inside ItemMatches.
    std::set<std::int32_t> expected;
    for (const auto& [id, item] : items)
      if ((scope.tree_id == 0 || item.tree_id == scope.tree_id) &&
          ItemMatches(parsed, item, scope.titles_only))
        expected.insert(id);
    const TSearchAnswer answer = nb->Search().Search(query, scope, 0);
    ASSERT_EQ(answer.error, "");
    EXPECT_TRUE(answer.complete);
    std::set<std::int32_t> got;
    for (const TSearchHit& hit : answer.hits) {
      got.insert(hit.text_id);
      // An ID the scan does not know makes at() throw, which fails the test as well.
      EXPECT_EQ(hit.tree_id, items.at(hit.text_id).tree_id);
    }
    EXPECT_EQ(got, expected);
    // The set of IDs would hide a note returned twice; the total has to agree with the number of
    // distinct notes.
    EXPECT_EQ(answer.total, expected.size());
  }
};

// Several words share their beginnings, so a short prefix query reaches more than one of them:
// "ap*" finds apple and apricot, "che*" finds cherry and chestnut.
const std::vector<std::string> kWords = {"apple", "apricot", "banana", "cherry", "chestnut",
                                         "date",  "damson",  "elder",  "fig",    "grape"};

// About one gap in nine is a line break, so that phrases also have to match across lines. Zero
// words give an empty text, which the edit step uses to empty a note.
std::string RandomText(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += (rng() % 9 == 0) ? "\n" : " ";
    out += kWords[rng() % kWords.size()];
  }
  return out;
}

// Gives one of six query forms with equal chance. Prefixes are two to four letters long, and
// substr stops at the end of a shorter word, so "fig" can give "fig*". Both words may be the same,
// as in "fig -fig", which must find nothing.
std::string RandomQuery(std::mt19937& rng) {
  auto w = [&] { return kWords[rng() % kWords.size()]; };
  switch (rng() % 6) {
    case 0:
      return w();
    case 1:
      return w() + " " + w();
    case 2:
      return "\"" + w() + " " + w() + "\"";
    case 3:
      return w().substr(0, 2 + rng() % 3) + "*";
    case 4:
      return w() + " -" + w();
    default:
      return w() + " OR " + w();
  }
}

TEST_F(SearchIndexTest, RandomEditsKeepSearchEqualToAScanOfTheNotes) {
  NewNotebook();
  // The seed is fixed, so a failing step can be reached again by running the same build.
  std::mt19937 rng(20261218);
  std::string password;
  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<TTreeNode*> nodes;
    for (TTreeNode* n = tree().GetFirst(); n; n = tree().GetNext(n)) nodes.push_back(n);
    TTreeNode* some = nodes.empty() ? nullptr : nodes[rng() % nodes.size()];
    const int what = static_cast<int>(rng() % 20);
    // An empty tree forces an insert, so the branches below can rely on `some` pointing at a node.
    if (what < 6 || !some) {  // insert an item with a note
      if (some) trees().FocusNode(some);
      const std::string title = RandomText(rng, 1 + rng() % 2);
      InsertItem(trees(), rng() % 2 ? TInsertMode::kChild : TInsertMode::kAfter, [&](TNodeData& d) {
        d.Title = title;
        return true;
      });
      // The inserted item has become the current one, so this writes its note.
      nb->Notes().WriteCurrentBody(BytesOf(RandomText(rng, 3 + rng() % 30)));
    } else if (what < 10) {  // edit a note
      trees().FocusNode(some);
      nb->Notes().WriteCurrentBody(BytesOf(RandomText(rng, rng() % 40)));
    } else if (what < 12) {  // rename an item
      some->Data.Title = RandomText(rng, 1 + rng() % 2);
    } else if (what < 14) {  // move an item
      TTreeNode* target = nodes[rng() % nodes.size()];
      // An item cannot go beneath itself or one of its own descendants; such a draw leaves the
      // tree unchanged.
      if (target != some && !TNodeTree::HasAsParent(target, some))
        tree().MoveTo(some, target,
                      rng() % 2 ? TAttachMode::amAddChildLast : TAttachMode::amInsertAfter);
    } else if (what < 16) {  // delete an item with its subtree
      trees().FocusNode(some);
      DeleteFocusedItem(trees());
    } else if (what == 16) {  // add a tree, or rename the one shown
      if (rng() % 2)
        trees().AddNewTree(RandomText(rng, 1), 0);
      else
        trees().SetTreeOptions(0, RandomText(rng, 1));
    } else if (what == 17) {  // delete a tree, or show another one
      if (rng() % 2)
        trees().DeleteActiveTree();
      else
        trees().SwitchTab(static_cast<int>(rng() % trees().Tabs().size()));
    } else {  // compact, or set a password, with the notebook closed
      nb->Close();
      TVizaDatabase& db = nb->Database();
      db.SetDatabaseFileName(path);
      db.SetPassword(password);
      std::string log;
      if (what == 18) {
        ASSERT_TRUE(db.CompactDatabase(log)) << log;
      } else {
        // Switches between no password and a password. The local copy has to follow the file,
        // because the next compaction or change hands it to the database and the prompt answers
        // with it.
        password = password.empty() ? "s3cret" : "";
        ASSERT_TRUE(db.ChangeEncryption(password));
      }
      prompts.password = password;
      ASSERT_TRUE(nb->OpenNotebook(path, prompts));
      // Both operations rewrite the notebook but leave its notes as they were, so the index has to
      // come through them without a rebuild.
      EXPECT_TRUE(nb->Search().Complete()) << "the index was not kept";
    }
    // Renames and moves have changed only the tree in memory so far; saving brings them to the
    // tables the scan reads and to the index.
    trees().SaveCurrent();
    const auto items = StoredItems();
    for (int q = 0; q < 4; ++q) {
      TSearchScope scope;
      if (rng() % 4 == 0) scope.titles_only = true;
      if (rng() % 4 == 0 && trees().ActiveTreeTab()) scope.tree_id = trees().ActiveTreeTab()->Id;
      ExpectSameAsScan(items, RandomQuery(rng), scope);
    }
    // A failed ASSERT inside the helper leaves only the helper, so the loop has to stop itself;
    // later steps would mostly repeat the first difference.
    if (HasFailure()) return;
  }
  // Checked before and after reopening: first the index as the edits left it, then as it is read
  // back from the file.
  EXPECT_EQ(nb->Search().Verify(), std::vector<std::string>{});
  Reopen();
  EXPECT_TRUE(nb->Search().Complete());
  EXPECT_EQ(nb->Search().Verify(), std::vector<std::string>{});
}

TEST_F(SearchIndexTest, HitsCarryTreePathTitleMarkedExcerptAndLinks) {
  NewNotebook();
  TTreeNode* top = InsertItem(trees(), TInsertMode::kRoot, [](TNodeData& d) {
    d.Title = "Kitchen";
    return true;
  });
  const std::int32_t kitchen = top->Data.TextID;
  InsertItem(trees(), TInsertMode::kChild, [](TNodeData& d) {
    d.Title = "Recipes";
    return true;
  });
  // The line break in this body is what the excerpt expected below shows as a space.
  nb->Notes().WriteCurrentBody(BytesOf("Bake the Crème brûlée slowly\nthen serve it cold."));
  const std::int32_t recipes = nb->Notes().CurrentNoteId();
  trees().SetTreeOptions(0, "Home");
  trees().SaveCurrent();
  // Diacritics are ignored both ways; an excerpt is one line with the
  // matches marked.
  TSearchAnswer a = nb->Search().Search("creme SERVE", {}, 10);
  ASSERT_EQ(a.hits.size(), 1u);
  EXPECT_EQ(a.hits[0].tree, "Home");
  EXPECT_EQ(a.hits[0].path, std::vector<std::string>{"Kitchen"});
  EXPECT_EQ(a.hits[0].title, "Recipes");
  EXPECT_EQ(a.hits[0].text_id, recipes);
  // The literal is split after \x02 because a hex escape takes every hex digit that follows:
  // "\x02C" would be read as the single character 0x2C.
  EXPECT_EQ(a.hits[0].excerpt,
            "Bake the \x02"
            "Crème\x03 brûlée slowly then \x02serve\x03 it cold.");
  // The terms keep the spelling of the query, though the matching ignores case and accents.
  EXPECT_EQ(a.terms, (std::vector<std::string>{"creme", "SERVE"}));
  // A title outranks a body.
  trees().FocusNode(top);
  // Both items now contain the word, one in its title and one in its body, so the order of the two
  // hits shows the ranking.
  nb->Notes().WriteCurrentBody(BytesOf("recipes are below, see " + ItemLink(recipes)));
  trees().SaveCurrent();
  a = nb->Search().Search("recipes", {}, 10);
  ASSERT_EQ(a.hits.size(), 2u);
  EXPECT_EQ(a.hits[0].text_id, recipes);
  EXPECT_EQ(nb->Search().Search("recipes", {0, true}, 10).total, 1u);
  EXPECT_EQ(nb->Search().Search("\"see recipes", {}, 10).error, kOpenQuoteMessage);
  EXPECT_EQ(nb->Search().LinksTo(recipes), std::vector<std::int32_t>{});  // plain text, no link
  (void)kitchen;
}

TEST_F(SearchIndexTest, ItemLinksInNotesAreKeptBothWays) {
  NewNotebook();
  const std::int32_t first = trees().Tree().GetFirst()->Data.TextID;
  InsertItem(trees(), TInsertMode::kRoot, [](TNodeData& d) {
    d.Title = "Linking";
    return true;
  });
  // The link is the target of an RTF HYPERLINK field; the same address typed as plain text is not
  // counted as a link.
  const std::string rtf = "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"" + ItemLink(first) +
                          "\"}{\\fldrslt the first}} item}";
  nb->Notes().WriteCurrentBody(BytesOf(rtf));
  const std::int32_t linking = nb->Notes().CurrentNoteId();
  trees().SaveCurrent();
  EXPECT_EQ(nb->Search().LinksFrom(linking), std::vector<std::int32_t>{first});
  EXPECT_EQ(nb->Search().LinksTo(first), std::vector<std::int32_t>{linking});
  // The item inserted last still has the focus, so this deletes the note that holds the link, and
  // its entry has to leave the index with it.
  DeleteFocusedItem(trees());
  EXPECT_EQ(nb->Search().LinksTo(first), std::vector<std::int32_t>{});
}

// A notebook written without the index (by another program, or an older
// one) is indexed in slices; meanwhile searches answer and say so.
TEST_F(SearchIndexTest, NotebookWithoutIndexIsIndexedInSlicesAndSaysIncompleteMeanwhile) {
  NewNotebook();
  // The hooks do nothing while the index is closed, so the 60 notes below reach the tables but not
  // the index, and the state it recorded no longer fits when the notebook is reopened.
  nb->Search().Close();  // as a program without the index writes
  for (int i = 0; i < 60; ++i) {
    InsertItem(trees(), TInsertMode::kRoot, [i](TNodeData& d) {
      d.Title = "item " + std::to_string(i);
      return true;
    });
    nb->Notes().WriteCurrentBody(BytesOf("common words and number" + std::to_string(i)));
  }
  Reopen();
  EXPECT_FALSE(nb->Search().Complete());
  TSearchAnswer during = nb->Search().Search("common", {}, 0);
  EXPECT_FALSE(during.complete);
  int steps = 0;
  TIndexProgress p;
  do {
    p = nb->Search().RebuildStep(std::chrono::milliseconds(0));
    ++steps;
    // With one note per slice, 20 slices cover at most 20 notes, so a search here has to find
    // fewer than the 60 that hold the word.
    if (steps == 20) {
      during = nb->Search().Search("common", {}, 0);
      EXPECT_FALSE(during.complete);
      EXPECT_LT(during.total, 60u);
    }
    // The cap of 1000 steps ends the loop even if the rebuild never reports that it has finished.
    EXPECT_LE(p.done, p.total);
  } while (!p.finished && steps < 1000);
  EXPECT_GT(steps, 60);  // one note per slice at a zero budget
  const TSearchAnswer after = nb->Search().Search("common", {}, 0);
  EXPECT_TRUE(after.complete);
  EXPECT_EQ(after.total, 60u);
  EXPECT_EQ(nb->Search().Search("number42", {}, 0).total, 1u);
  // A finished rebuild has to be recorded in the file too, or this opening would start another
  // one.
  Reopen();
  EXPECT_TRUE(nb->Search().Complete());
}

TEST_F(SearchIndexTest, DamagedIndexIsRebuilt) {
  NewNotebook();
  nb->Notes().WriteCurrentBody(BytesOf("zebra crossing"));
  trees().SaveCurrent();
  // The container is opened directly below, so the notebook lets go of it first.
  nb->Close();
  {
    TContainerOptions options;
    auto fs = TESingleFileSystem::Open(path, options);
    const std::int32_t h = fs->FileOpen(kSearchIndexFile, kOpenForWriting);
    ASSERT_GE(h, 0);
    // Replaces 8192 bytes of the index file with junk while the tables keep their contents, so
    // every note can be indexed again from them.
    std::vector<char> junk(8192, 'x');
    ASSERT_EQ(fs->FileWrite(h, junk.data(), static_cast<std::int32_t>(junk.size())), 8192);
    fs->FileClose(h);
  }
  // Damage to the index must not keep the notebook from opening; it shows only as an incomplete
  // index.
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_FALSE(nb->Search().Complete());
  while (!nb->Search().RebuildStep(std::chrono::milliseconds(50)).finished) {
  }
  EXPECT_EQ(nb->Search().Search("zebra", {}, 0).total, 1u);
  EXPECT_EQ(nb->Search().Verify(), std::vector<std::string>{});
}

TEST_F(SearchIndexTest, VerifyFindsAnIndexThatDisagreesWithTheNotesAndARebuildMendsIt) {
  NewNotebook();
  const std::int32_t id = tree().GetFirst()->Data.TextID;
  // The index told of a text the note never held, and stamped as current.
  nb->Search().NoteStored(id, BytesOf("phantom words"));
  // Saving commits the false report together with the present state of the tables. Complete
  // compares only that state and so says true; it takes Verify, which compares the index with the
  // notes, to find the difference.
  trees().SaveCurrent();
  Reopen();
  ASSERT_TRUE(nb->Search().Complete());
  const std::vector<std::string> problems = nb->Search().Verify();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("another text"), std::string::npos) << problems[0];
  nb->Search().RebuildNow();
  EXPECT_EQ(nb->Search().Verify(), std::vector<std::string>{});
  EXPECT_EQ(nb->Search().Search("phantom", {}, 0).total, 0u);
}

// Nothing of a protected notebook's notes reaches the disk in clear: not in
// the notebook, its journal, nor any other file written beside it.
TEST_F(SearchIndexTest, ProtectedNotebookWritesNoWordOfItsNotesInClear) {
  NewNotebook("pa55word");
  const std::vector<std::string> secrets = {"Quetzalcoatl", "xylophonist", "Brobdingnag",
                                            "zugzwangs"};
  for (const std::string& s : secrets) {
    InsertItem(trees(), TInsertMode::kRoot, [&](TNodeData& d) {
      d.Title = s + "title";
      return true;
    });
    nb->Notes().WriteCurrentBody(BytesOf("the secret word is " + s + " and more " + s));
    trees().SaveCurrent();
    // Title and body both begin a word with this prefix, yet the total is 1 because it counts
    // items and not occurrences.
    EXPECT_EQ(nb->Search().Search(s.substr(0, 5) + "*", {}, 0).total, 1u);
  }
  trees().AddNewTree("Brobdingnagtree", 0);
  trees().SaveCurrent();
  nb->Close();
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_TRUE(nb->Search().Complete());
  // The title holds the word only run together with "title", so this hit comes from the body and
  // shows that the index can be read again after reopening.
  EXPECT_EQ(nb->Search().Search("xylophonist", {}, 0).total, 1u);
  nb->Close();
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path("."))) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Case is folded on both sides, so that a word stored in lower case by the index would be
    // found as well as one stored as it was typed.
    std::string lower = bytes;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    for (const std::string& s : secrets) {
      std::string word = s;
      std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
      EXPECT_EQ(lower.find(word), std::string::npos) << word << " in " << entry.path();
    }
  }
  // Without a file to read, the loop above would pass with nothing checked.
  EXPECT_GE(files, 1);
}

}  // namespace
}  // namespace bp
