/*
 * Checks the navigation, editing and notification rules of TDataSet by running it over a small
 * in-memory set. TMemorySet supplies the storage hooks: GetRecord moves a position and copies a
 * row into a buffer, field access works on that buffer, and InternalPost writes it back. The
 * fixture fills three rows but leaves opening to the test, so rows can be cleared or made
 * read-only first. TRecordingLink turns the callbacks of an attached link into a list of strings,
 * whose order the tests compare.
 */
#include "engine/recordset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bp {
namespace {

// A record set over a vector: ID (key), NAME (string), N (integer).
class TMemorySet : public TDataSet {
 public:
  struct Row {
    // Zero means no record has been loaded: Add and InternalPost hand out numbers from 1, and
    // GetRecord tests for it.
    std::int32_t Id = 0;
    TFieldValue Name, N;
  };
  std::vector<Row> rows;
  bool read_only = false;
  std::int32_t last_id = 0;
  int post_failures = 0;  // the next posts that fail

  void Add(const std::string& name, std::int64_t n) { rows.push_back({++last_id, name, n}); }

  bool CanModify() const override { return !read_only; }
  std::int32_t RecordCount() override { return static_cast<std::int32_t>(rows.size()); }
  std::int32_t RecNo() override { return pos_ + 1; }
  void SetRecNo(std::int32_t n) override {
    ScrollTo([&] { pos_ = n - 1; });
  }
  int CompareBookmarks(const std::optional<std::int32_t>& a,
                       const std::optional<std::int32_t>& b) override {
    // An empty bookmark equals another empty one and sorts before a filled one, as std::optional
    // compares. Filled ones compare by ID, which matches row order because new rows go to the end
    // with rising IDs.
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  bool BookmarkValid(const std::optional<std::int32_t>& b) override { return b && Find(*b) >= 0; }
  std::unique_ptr<TStream> CreateBlobStream(TField&, TBlobStreamMode) override { return nullptr; }

 protected:
  void InternalOpen() override {
    open_ = true;
    AddField("ID", ftAutoInc, 0, false, -1);
    AddField("NAME", ftString, 20, false, 0);
    AddField("N", ftInteger, 0, false, 1);
  }
  void InternalClose() override { open_ = false; }
  bool IsCursorOpen() const override { return open_; }
  // One step before the first row, so that the next kNext read lands on index 0; InternalLast
  // mirrors this with the row count for kPrior.
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = RecordCount(); }
  TGetResult GetRecord(TGetMode mode, bool resync) override {
    const std::int32_t count = RecordCount();
    if (count == 0) return TGetResult::kEOF;
    // Rows may have shifted since the buffer was read, so a resync finds the row again by ID. When
    // the ID is gone, as after a delete, pos_ stays and points at whatever took its place.
    if (resync && buf_.Id != 0 && Find(buf_.Id) >= 0) pos_ = Find(buf_.Id);
    if (mode == TGetMode::kNext) {
      if (pos_ >= count - 1) return TGetResult::kEOF;
      ++pos_;
    } else if (mode == TGetMode::kPrior) {
      if (pos_ <= 0) {
        pos_ = -1;
        return TGetResult::kBOF;
      }
      --pos_;
    } else if (pos_ < 0 || pos_ >= count) {
      return TGetResult::kError;
    }
    buf_ = rows[pos_];
    return TGetResult::kOk;
  }
  // The number is provisional: last_id advances only in InternalPost, so a cancelled insert uses
  // none up.
  void InternalInitRecord() override { buf_ = Row{last_id + 1, {}, {}}; }
  void InternalPost() override {
    if (post_failures > 0) {
      --post_failures;
      throw Exception("post failed");
    }
    if (State() == dsInsert) {
      ++last_id;
      rows.push_back(buf_);
      // New rows go to the end wherever the insert began, and the position follows so that the new
      // record is current.
      pos_ = RecordCount() - 1;
    } else {
      rows[Find(buf_.Id)] = buf_;
    }
  }
  void InternalDelete() override {
    rows.erase(rows.begin() + Find(buf_.Id));
    // After the erase pos_ already names the following row; only at the end must it step back.
    // With a, b, c and pos_ 1, repeated deletes leave it on c (1), then a (0), then at -1 for the
    // empty set.
    if (pos_ >= RecordCount()) pos_ = RecordCount() - 1;
  }
  void InternalGotoBookmark(std::int32_t id) override { pos_ = Find(id); }
  std::optional<std::int32_t> CurrentBookmark() override { return buf_.Id; }
  TFieldValue GetFieldValue(const TField& f) override {
    if (f.FieldNo() == -1) return std::int64_t{buf_.Id};
    return f.FieldNo() == 0 ? buf_.Name : buf_.N;
  }
  void SetFieldValue(TField& f, const TFieldValue& v) override {
    if (f.FieldNo() == 0) buf_.Name = v;
    if (f.FieldNo() == 1) buf_.N = v;
  }

 private:
  std::int32_t Find(std::int32_t id) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Id == id) return static_cast<std::int32_t>(i);
    return -1;
  }
  bool open_ = false;
  std::int32_t pos_ = -1;
  // Working copy of the current record. Edits stay here until InternalPost, which is why
  // cancelling or closing leaves rows as they were.
  Row buf_;
};

// Logs callbacks by name, so tests can check which notifications came and in what order. A null
// field in RecordChanged is logged as plain "record".
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> events;
  void ActiveChanged() override { events.push_back("active"); }
  void EditingChanged() override { events.push_back("editing"); }
  void RecordChanged(TField* f) override {
    events.push_back(f ? "field " + f->FieldName() : "record");
  }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled() override { events.push_back("scrolled"); }
  void UpdateData() override { events.push_back("update"); }
};

class RecordSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set.Add("a", 1);
    set.Add("b", 2);
    set.Add("c", 3);
  }
  std::string Names() {
    std::string out;
    for (set.First(); !set.Eof(); set.Next()) out += set.FieldByName("name").AsString();
    return out;
  }
  TMemorySet set;
};

TEST_F(RecordSetTest, NavigationWalksBothWaysAndSetsEofBof) {
  set.Open();
  EXPECT_TRUE(set.Bof());
  EXPECT_FALSE(set.Eof());
  EXPECT_EQ(Names(), "abc");
  set.Last();
  EXPECT_TRUE(set.Eof());
  EXPECT_EQ(set.FieldByName("N").AsInteger(), 3);
  set.Prior();
  set.Prior();
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "a");
  set.Prior();  // at the start: stays on the first record
  EXPECT_TRUE(set.Bof());
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "a");
  // The failed Prior must leave the cursor on a, not before it: otherwise this Next would read a
  // again.
  set.Next();
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "b");
}

TEST_F(RecordSetTest, EmptySetRulesForEditAndDelete) {
  set.rows.clear();
  set.Open();
  EXPECT_TRUE(set.Eof() && set.Bof() && set.IsEmpty());
  EXPECT_TRUE(set.FieldByName("NAME").IsNull());
  try {
    set.Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
  set.Edit();  // nothing to edit: inserts
  EXPECT_EQ(set.State(), dsInsert);
  // SetUp used IDs 1 to 3 and clearing rows does not reset last_id, so the pending record shows 4.
  EXPECT_EQ(set.FieldByName("ID").AsInteger(), 4);
  set.Delete();  // in insert state: cancels
  EXPECT_EQ(set.State(), dsBrowse);
  EXPECT_TRUE(set.rows.empty());
}

TEST_F(RecordSetTest, MovePostsModifiedRecordAndCancelsUnmodifiedOne) {
  int cancels = 0, posts = 0;
  set.AfterCancel = [&](TDataSet&) { ++cancels; };
  set.AfterPost = [&](TDataSet&) { ++posts; };
  set.Open();
  set.Edit();
  EXPECT_FALSE(set.Modified());
  set.FieldByName("NAME").SetAsString("x");
  EXPECT_TRUE(set.Modified());
  set.Next();
  EXPECT_EQ(std::get<std::string>(set.rows[0].Name), "x");
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "b");
  set.Edit();
  set.Last();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(set.State(), dsBrowse);
  // Post and Cancel outside edit and insert state do nothing.
  set.Post();
  set.Cancel();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(cancels, 1);
}

TEST_F(RecordSetTest, InsertPostMakesNewRecordCurrentAndCancelRestoresOld) {
  std::vector<std::string> order;
  // Only the first entry spells out std::pair, which fixes the type for the braces after it. The
  // name is captured through an initializer because a structured binding cannot be captured
  // directly before C++20.
  for (auto [event, name] : {std::pair{&set.BeforeInsert, "BeforeInsert"},
                             {&set.OnNewRecord, "OnNewRecord"},
                             {&set.AfterInsert, "AfterInsert"},
                             {&set.BeforePost, "BeforePost"},
                             {&set.AfterPost, "AfterPost"}})
    *event = [&order, name = std::string(name)](TDataSet&) { order.push_back(name); };
  set.Open();
  set.Next();
  set.Insert();
  set.FieldByName("NAME").SetAsString("d");
  set.Post();
  EXPECT_EQ(order, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert",
                                             "BeforePost", "AfterPost"}));
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "d");
  EXPECT_EQ(set.FieldByName("ID").AsInteger(), 4);
  set.First();
  set.Next();
  set.Insert();
  set.Cancel();
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "b");
  EXPECT_EQ(set.rows.size(), 4u);
}

TEST_F(RecordSetTest, ReadOnlyAndNotEditingErrors) {
  set.read_only = true;
  set.Open();
  for (auto op : {&TDataSet::Insert, &TDataSet::Edit, &TDataSet::Delete}) {
    try {
      (set.*op)();
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
    }
  }
  EXPECT_THROW(set.FieldByName("NAME").SetAsString("x"), EDatabaseError);
  try {
    set.FieldByName("Missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Missing' not found");
  }
  EXPECT_EQ(&set.FieldByName("nAmE"), set.FindField("NAME"));
}

TEST_F(RecordSetTest, CloseInEditStateDiscardsAndFiresCloseEvents) {
  std::vector<std::string> order;
  set.BeforeClose = [&](TDataSet&) { order.push_back("before"); };
  set.AfterClose = [&](TDataSet&) { order.push_back("after"); };
  set.Open();
  set.Edit();
  set.FieldByName("NAME").SetAsString("zz");
  set.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(std::get<std::string>(set.rows[0].Name), "a");
  EXPECT_EQ(set.State(), dsInactive);
  EXPECT_EQ(set.FieldCount(), 0u);
}

TEST_F(RecordSetTest, DeleteMovesToNextThenPrevious) {
  set.Open();
  set.Next();
  set.Delete();
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "c");
  set.Delete();
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "a");
  set.Delete();
  EXPECT_TRUE(set.IsEmpty());
}

// Two DisableControls calls need two EnableControls calls: the first leaves the link silent about
// changes, and the second sends a single "changed" for the post and the move together.
TEST_F(RecordSetTest, DisabledControlsNestAndReportOnceWhenEnabled) {
  TRecordingLink link;
  link.SetDataSet(&set);
  set.Open();
  link.events.clear();
  set.DisableControls();
  set.DisableControls();
  set.Edit();
  set.FieldByName("NAME").SetAsString("q");
  set.Post();  // editors still write their pending edits
  set.Next();
  set.EnableControls();
  EXPECT_EQ(link.events, std::vector<std::string>{"update"});
  set.EnableControls();
  EXPECT_EQ(link.events, (std::vector<std::string>{"update", "changed"}));
  link.events.clear();
  set.Edit();
  set.FieldByName("N").SetAsInteger(9);
  EXPECT_EQ(link.events, (std::vector<std::string>{"editing", "record", "field N"}));
  set.Cancel();
  // The fixture's set outlives this local link, so the link is detached before it goes out of
  // scope.
  link.SetDataSet(nullptr);
}

TEST_F(RecordSetTest, PostErrorEventRetriesOrAborts) {
  set.Open();
  int calls = 0;
  set.OnPostError = [&](TDataSet&, const Exception&, TDataAction& action) {
    // The count runs on across posts: the first failure asks for a retry, which succeeds because
    // post_failures has dropped to 0, and the second asks for an abort, which reaches the caller
    // as EAbort.
    action = ++calls == 1 ? TDataAction::daRetry : TDataAction::daAbort;
  };
  set.post_failures = 1;
  set.Edit();
  set.FieldByName("N").SetAsInteger(5);
  set.Post();  // fails once, retried
  EXPECT_EQ(std::get<std::int64_t>(set.rows[0].N), 5);
  set.post_failures = 1;
  set.Edit();
  set.FieldByName("N").SetAsInteger(6);
  EXPECT_THROW(set.Post(), EAbort);
  EXPECT_EQ(set.State(), dsEdit);  // a failed post keeps the edit
  set.OnPostError = nullptr;
  set.post_failures = 1;
  // Without a handler the original exception reaches the caller. The edit is still open with N at
  // 6, so the Post after it succeeds.
  EXPECT_THROW(set.Post(), Exception);
  set.Post();
  EXPECT_EQ(std::get<std::int64_t>(set.rows[0].N), 6);
}

TEST_F(RecordSetTest, LocateLookupAndBookmarks) {
  set.Open();
  set.Last();
  const auto mark = set.GetBookmark();
  EXPECT_TRUE(set.Locate("NAME", {std::string("B")}, loCaseInsensitive));
  EXPECT_EQ(set.FieldByName("N").AsInteger(), 2);
  // All listed fields must match, and no row has both values: b goes with 2, and 3 with c.
  EXPECT_FALSE(set.Locate("NAME;N", {std::string("b"), std::int64_t{3}}));
  EXPECT_EQ(set.FieldByName("N").AsInteger(), 2);  // stays put
  const auto found = set.Lookup("N", {std::int64_t{1}}, "NAME");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::get<std::string>(found[0]), "a");
  EXPECT_EQ(set.FieldByName("N").AsInteger(), 2);  // Lookup does not move
  set.GotoBookmark(mark);
  EXPECT_EQ(set.FieldByName("NAME").AsString(), "c");
  EXPECT_TRUE(set.BookmarkValid(mark));
}

}  // namespace
}  // namespace bp
