/*
 * Runs a record view against a real table and checks its order, position and lookups, alone and
 * next to changes made through the table itself. The fixture creates the table and hands out
 * record buffers, parsed filters and range ends. Owner stands in for a table object: it refreshes
 * its view, stores a change, patches the view with the index position the storage returned, and
 * then takes the change counter, in that order. The patched views are compared with fixed
 * expectations and, in the random test, with a view built from scratch. A counting record source
 * bounds how many records a build or lookup may read, and the master expression text is checked
 * separately.
 */
#include "engine/record_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/data_manager.h"
#include "engine/record_format.h"
#include "engine/search_parser.h"
#include "engine/table_test_support.h"

namespace bp {
namespace {

// Reads of the table's records, counted.
class CountingRecords : public TIndexRecordSource {
 public:
  explicit CountingRecords(TIndexRecordSource& inner) : inner_(inner) {}
  // Counts the read before passing it on, so reading the same record twice counts as two reads.
  ConstRecordBytes IndexRecord(std::int32_t record_no) override {
    ++reads;
    return inner_.IndexRecord(record_no);
  }
  // Public so that a test can set it back to 0 and measure one build or lookup alone.
  std::int64_t reads = 0;

 private:
  // Not owned: the wrapped source must outlive this object, and this object the view that reads
  // through it.
  TIndexRecordSource& inner_;
};

constexpr int kKeyIndex = 0;

// Table "T": hidden key ID, TITLE, N, with the indexes BYN (N) and BYTITLE
// (TITLE, without regard to case).
class RecordViewTest : public DataManagerTest {
 protected:
  void SetUp() override {
    Create("T", {Field("ID", ftAutoInc), Field("TITLE", ftString, 20), Field("N", ftInteger)},
           false, "", {{"BYN", "N", "", "", 0}, {"BYTITLE", "TITLE", "", "TITLE", 0}});
    // The index numbers are looked up by name once the table is open, so no test depends on the
    // order in which the indexes were defined.
    m = Open("T", link);
    by_n = m->InternalGetIndexNo("BYN");
    by_title = m->InternalGetIndexNo("BYTITLE");
  }

  std::vector<std::uint8_t> Rec(const std::string& title, std::int32_t n) const {
    return Record(m, title, n);
  }
  // Stores a record without any view, returning its physical number.
  std::int32_t Add(const std::string& title, std::int32_t n) {
    auto rec = Rec(title, n);
    // Passes -1 where a view's owner passes its index number, since no view needs the new record's
    // index position here.
    m->aaInsertRecord(rec.data(), -1);
    // A new record goes behind the existing ones, so it has the highest physical number: the first
    // record added to an empty table is 0.
    return m->RecordCount() - 1;
  }
  // The caller owns the parser. TViewRestrictions keeps a plain pointer to it, so it must live as
  // long as the restrictions are in use.
  std::unique_ptr<TSearchParser> Parse(const std::string& text) {
    auto p = std::make_unique<TSearchParser>(TFilterTable{m->Definition(), m->Layout()});
    p->Parse(text);
    return p;
  }
  // The key is a whole record buffer, but with FieldCount 1 just the first field of the index is
  // compared. That is N under BYN, so the blank title plays no part, and the range end fits no
  // other index here.
  TKeyRangeEnd NKey(std::int32_t n, bool exclusive) {
    TKeyRangeEnd end;
    end.Key = Rec("", n);
    end.Exclusive = exclusive;
    end.FieldCount = 1;
    return end;
  }
  std::vector<std::string> Titles(const TRecordView& view) {
    std::vector<std::string> out;
    for (std::int32_t r : view.Records()) out.push_back(Title(m, r));
    return out;
  }
  // The position must be inside the view, not -1 or Count(). Tests follow a record by its ID
  // because a delete elsewhere can change its physical number, while its ID stays.
  std::int32_t CurrentId(const TRecordView& view) { return Key(m, view.RecordAt(view.Position())); }

  TDatasetLink link;
  TVizaDataManager* m = nullptr;
  int by_n = -1;
  int by_title = -1;
};

// A table object's use of its view: refresh before each step, store the
// change, patch.
struct Owner {
  TVizaDataManager& table;
  TRecordView view;
  // Set before the first Use. Stale() looks at the storage object's changes and not at these, so a
  // Refresh after changing them on a fresh view would keep the old selection.
  TViewRestrictions restrictions;
  // Runs between the refresh and the stored change: another table object's
  // change the view has not seen.
  std::function<void()> between;

  Owner(TVizaDataManager& t, int index) : table(t), view(t) { view.SetIndex(index); }

  // With between set, the view is already behind the table when the caller stores its own change.
  // The patch that follows must notice this and rebuild, or the other change would be lost once
  // TakeCounter marks the view as fresh.
  void Use() {
    view.Refresh(restrictions);
    if (between) between();
  }
  std::int32_t Insert(std::vector<std::uint8_t> rec) {
    Use();
    const std::int32_t pos = table.aaInsertRecord(rec.data(), view.Index());
    // Taken after the insert. A record that between added came earlier, so the last physical
    // record is still the one stored here.
    const std::int32_t r = table.RecordCount() - 1;
    view.AfterInsert(r, pos, restrictions);
    // Comes last: without it the view would count its owner's own change as unseen and rebuild at
    // the next Refresh.
    view.TakeCounter();
    return r;
  }
  void EditCurrent(std::vector<std::uint8_t> rec) {
    Use();
    // Read after Use, because a refresh may rebuild the view and shift positions. An insert by
    // between leaves this number valid, as it adds behind the existing records; a delete there
    // could put another record under it.
    const std::int32_t r = view.RecordAt(view.Position());
    const std::int32_t pos = table.aaUpdateRecord(rec.data(), view.Index(), r);
    view.AfterEdit(r, pos, restrictions);
    view.TakeCounter();
  }
  void DeleteCurrent() {
    Use();
    const std::int32_t r = view.RecordAt(view.Position());
    // Must run before the record is deleted. The delete moves the last physical record into the
    // freed slot, and the view's entry for that record has to be found while its old number still
    // holds.
    const TRecordView::TDeleteNote note = view.BeforeDelete(restrictions);
    // The position returned is that of the moved record in the index, not of the deleted one;
    // AfterDelete uses it to renumber the view's entry.
    const std::int32_t pos = table.aaDeleteRecord(view.Index(), r);
    view.AfterDelete(r, pos, note);
    view.TakeCounter();
  }
};

TEST_F(RecordViewTest, BuildSelectsAndOrders) {
  // Key, N and title orders all differ; the title order ignores case.
  for (auto [t, n] : std::vector<std::pair<const char*, int>>{
           {"d", 4}, {"B", 2}, {"a", 5}, {"e", 1}, {"c", 3}, {"f", 6}})
    Add(t, n);
  auto n_below_5 = Parse("N < 5");
  auto title_b = Parse("TITLE = 'B'");
  auto n_is_5 = Parse("N = 5");
  // N runs from 1 to 6, so 2 to 4 inclusive selects B, c and d, while the exclusive ends leave
  // just c with N = 3.
  const TKeyRangeEnd two = NKey(2, false), two_ex = NKey(2, true);
  const TKeyRangeEnd four = NKey(4, false), four_ex = NKey(4, true);
  struct Case {
    const char* name;
    int index;
    TSearchParser* filter;
    TSearchParser* master;
    const TKeyRangeEnd* from;
    const TKeyRangeEnd* to;
    std::vector<std::string> titles;
  };
  // Each expected list follows from the six records above. An order that minded case would put B
  // before a. In the master case the filter selects B (N = 2) and the master a (N = 5), so nothing
  // is left. The last range starts after 4 and ends before 2, and must give an empty view.
  const std::vector<Case> cases = {
      {"key order", kKeyIndex, nullptr, nullptr, nullptr, nullptr, {"d", "B", "a", "e", "c", "f"}},
      {"N order", by_n, nullptr, nullptr, nullptr, nullptr, {"e", "B", "c", "d", "a", "f"}},
      {"title order, no case",
       by_title,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {"a", "B", "c", "d", "e", "f"}},
      {"filtered", by_n, n_below_5.get(), nullptr, nullptr, nullptr, {"e", "B", "c", "d"}},
      {"filter and master AND-ed",
       by_title,
       n_below_5.get(),
       title_b.get(),
       nullptr,
       nullptr,
       {"B"}},
      {"master without a match in the filter",
       by_n,
       title_b.get(),
       n_is_5.get(),
       nullptr,
       nullptr,
       {}},
      {"range inclusive", by_n, nullptr, nullptr, &two, &four, {"B", "c", "d"}},
      {"range exclusive", by_n, nullptr, nullptr, &two_ex, &four_ex, {"c"}},
      {"range and filter", by_n, title_b.get(), nullptr, &two, &four, {"B"}},
      {"empty range", by_n, nullptr, nullptr, &four_ex, &two_ex, {}},
  };
  for (const Case& c : cases) {
    TRecordView view(*m);
    view.SetIndex(c.index);
    TViewRestrictions r;
    r.Filter = c.filter;
    r.Master = c.master;
    r.RangeStart = c.from;
    r.RangeEnd = c.to;
    view.Build(r);
    EXPECT_EQ(Titles(view), c.titles) << c.name;
    // A view that had no current record before the build has none to keep, so it stays before the
    // first record.
    EXPECT_EQ(view.Position(), -1) << c.name;
    EXPECT_FALSE(view.Stale()) << c.name;
    for (std::int32_t p = 0; p < view.Count(); ++p) {
      // Both lookups must lead back to the same position, by physical number and by ID. Passes
      // judges one record by itself, so it also checks the build's selection independently.
      EXPECT_EQ(view.PositionOfRecord(view.RecordAt(p)), p) << c.name;
      EXPECT_EQ(view.PositionOfId(Key(m, view.RecordAt(p))), p) << c.name;
      EXPECT_TRUE(view.Passes(view.RecordAt(p), r)) << c.name;
    }
    // Records left out are not found and do not pass.
    for (std::int32_t rec = 0; rec < m->RecordCount(); ++rec) {
      const bool in = std::count(view.Records().begin(), view.Records().end(), rec) > 0;
      if (in) continue;
      EXPECT_EQ(view.PositionOfRecord(rec), -1) << c.name;
      EXPECT_EQ(view.PositionOfId(Key(m, rec)), -1) << c.name;
      EXPECT_FALSE(view.Passes(rec, r)) << c.name;
    }
  }
}

TEST_F(RecordViewTest, RebuildKeepsTheCurrentRecordWhileItIsStillSelected) {
  for (int n : {5, 3, 8, 1}) Add("x", n);
  TRecordView view(*m);
  view.SetIndex(by_n);
  view.Build({});
  // In N order the view holds 1, 3, 5, 8, so position 2 is the record added first.
  view.SetPosition(2);  // N = 5, ID 1
  ASSERT_EQ(CurrentId(view), 1);
  EXPECT_EQ(view.PositionOfId(999), -1);

  Add("x", 4);  // sorts before it: its position moves, the record stays current
  EXPECT_TRUE(view.Stale());
  view.Refresh({});
  // The order is now 1, 3, 4, 5, 8, which puts N = 5 at position 3.
  EXPECT_EQ(view.Position(), 3);
  EXPECT_EQ(CurrentId(view), 1);

  auto small = Parse("N < 5");
  TViewRestrictions r;
  r.Filter = small.get();
  // Calls Build directly, because a new filter alone does not make the view stale. N = 5 fails the
  // filter, so the position falls back to -1 and 1, 3 and 4 remain.
  view.Build(r);
  EXPECT_EQ(view.Position(), -1);
  EXPECT_EQ(view.Count(), 3);

  m->aaInsertRecord(Rec("x", 2).data(), -1);
  view.Clear();
  EXPECT_TRUE(view.Stale());
  EXPECT_EQ(view.Count(), 0);
}

TEST_F(RecordViewTest, MovesFollowTheFetchRules) {
  TRecordView view(*m);
  // The table is still empty. In an empty view even kPrior reports the end, not the beginning.
  view.Build({});
  for (TViewMove move : {TViewMove::kCurrent, TViewMove::kNext, TViewMove::kPrior})
    EXPECT_EQ(view.Move(move), TViewMoveResult::kEOF);

  for (int n : {1, 2, 3}) Add("x", n);
  view.Refresh({});
  EXPECT_EQ(view.Move(TViewMove::kCurrent), TViewMoveResult::kError);  // before the first
  EXPECT_EQ(view.Move(TViewMove::kNext), TViewMoveResult::kOk);
  EXPECT_EQ(view.Position(), 0);
  EXPECT_EQ(view.Move(TViewMove::kNext), TViewMoveResult::kOk);
  EXPECT_EQ(view.Move(TViewMove::kNext), TViewMoveResult::kOk);
  // The two ends differ: kNext on the last record reports the end and stays on it, while kPrior on
  // the first record reports the beginning and moves to -1.
  EXPECT_EQ(view.Move(TViewMove::kNext), TViewMoveResult::kEOF);
  EXPECT_EQ(view.Position(), 2);
  EXPECT_EQ(view.Move(TViewMove::kCurrent), TViewMoveResult::kOk);
  view.SetPosition(0);
  EXPECT_EQ(view.Move(TViewMove::kPrior), TViewMoveResult::kBOF);
  EXPECT_EQ(view.Position(), -1);
  // Count() is the place after the last record: there is nothing to fetch there, but kPrior steps
  // back onto the last one.
  view.SetPosition(view.Count());
  EXPECT_EQ(view.Move(TViewMove::kCurrent), TViewMoveResult::kError);
  EXPECT_EQ(view.Move(TViewMove::kPrior), TViewMoveResult::kOk);
  EXPECT_EQ(view.Position(), 2);
  view.SetPosition(99);
  EXPECT_EQ(view.Position(), view.Count());
}

TEST_F(RecordViewTest, SecondViewRebuildsAfterTheFirstsPatchedInsert) {
  for (int n : {1, 2}) Add("x", n);
  Owner first(*m, by_n);
  Owner second(*m, kKeyIndex);
  first.Use();
  second.Use();
  // N = 0 sorts first in the first view, while in key order the new record comes last, so the two
  // views must end up with different orders.
  first.Insert(Rec("y", 0));
  EXPECT_FALSE(first.view.Stale());
  EXPECT_TRUE(second.view.Stale());
  second.Use();
  EXPECT_EQ(second.view.Count(), 3);
  EXPECT_EQ(Titles(second.view), (std::vector<std::string>{"x", "x", "y"}));
  EXPECT_EQ(Titles(first.view), (std::vector<std::string>{"y", "x", "x"}));
}

TEST_F(RecordViewTest, InsertGrowsTheViewOnlyWhenTheRecordPasses) {
  for (int n : {1, 5, 9}) Add("x", n);
  auto small = Parse("N < 6");
  struct Case {
    const char* name;
    TSearchParser* filter;
    int n;
    std::int32_t count;
    std::int32_t position;  // of the current record afterwards
    bool new_is_current;
  };
  // From N = 1, 5, 9: adding 7 unfiltered gives 1, 5, 7, 9 and position 2. Under N < 6 the view
  // holds 1, 5; adding 3 gives 1, 3, 5 and position 1, while 7 fails the filter and leaves count
  // and position alone.
  for (const Case& c : {Case{"unfiltered", nullptr, 7, 4, 2, true},
                        Case{"filtered, passes", small.get(), 3, 3, 1, true},
                        Case{"filtered, fails", small.get(), 7, 2, 0, false}}) {
    Owner owner(*m, by_n);
    owner.restrictions.Filter = c.filter;
    owner.Use();
    owner.view.SetPosition(0);
    const std::int32_t r = owner.Insert(Rec("new", c.n));
    EXPECT_EQ(owner.view.Count(), c.count) << c.name;
    EXPECT_EQ(owner.view.Position(), c.position) << c.name;
    if (c.new_is_current) {
      EXPECT_EQ(owner.view.RecordAt(owner.view.Position()), r) << c.name;
    }
    // Restores the three records for the next case. The new record is the last physical one, so no
    // other record moves.
    m->aaDeleteRecord(-1, r);
  }
}

TEST_F(RecordViewTest, DeletingTheOnlyOrTheLastRecord) {
  Owner owner(*m, by_n);
  Add("only", 1);
  owner.Use();
  owner.view.SetPosition(0);
  owner.DeleteCurrent();
  EXPECT_EQ(owner.view.Count(), 0);
  EXPECT_EQ(owner.view.Position(), -1);

  for (int n : {1, 2, 3}) Add("x", n);
  owner.Use();
  owner.view.SetPosition(2);
  // Deleting at the end leaves no following record to become current, so the position steps back
  // to the new last one.
  owner.DeleteCurrent();
  EXPECT_EQ(owner.view.Count(), 2);
  EXPECT_EQ(owner.view.Position(), 1);
  // The IDs 2 to 4 belong to these three records, as the deleted record's ID 1 is not used again.
  EXPECT_EQ(CurrentId(owner.view), 3);  // N = 2
}

TEST_F(RecordViewTest, DeleteKeepsTheMovedLastRecordReachableByItsId) {
  // The last physical record moves into the deleted one's slot.
  auto all = Parse("N < 100");
  // The filter lets every record through, so the restricted and the unrestricted view hold the
  // same records and must end the same.
  for (TSearchParser* filter : {static_cast<TSearchParser*>(nullptr), all.get()}) {
    Add("a", 30);
    Add("b", 10);
    Add("c", 20);
    // Noted before the delete, as physical number 2 no longer exists afterwards. IDs go on rising
    // in the second round, so the value cannot be written as a constant.
    const std::int32_t moved_id = Key(m, 2);
    Owner owner(*m, by_n);
    owner.restrictions.Filter = filter;
    owner.Use();
    owner.view.SetPosition(owner.view.PositionOfRecord(0));  // "a"
    // The view lists the physical numbers 1, 2, 0 for b, c, a. Deleting 0 moves c from 2 to 0, so
    // the patched view must read 1, 0.
    owner.DeleteCurrent();
    ASSERT_EQ(m->RecordCount(), 2);
    EXPECT_EQ(Titles(owner.view), (std::vector<std::string>{"b", "c"}));
    const std::int32_t p = owner.view.PositionOfId(moved_id);
    ASSERT_EQ(p, 1);
    EXPECT_EQ(owner.view.RecordAt(p), 0);
    EXPECT_EQ(Title(m, 0), "c");
    while (m->RecordCount() > 0) m->aaDeleteRecord(-1, 0);
  }
}

TEST_F(RecordViewTest, EditingTheOrderingFieldMovesTheRecordAndKeepsItCurrent) {
  for (int n : {1, 2, 3, 4}) Add("x", n);
  auto all = Parse("N < 100");
  for (TSearchParser* filter : {static_cast<TSearchParser*>(nullptr), all.get()}) {
    Owner owner(*m, by_n);
    owner.restrictions.Filter = filter;
    owner.Use();
    owner.view.SetPosition(0);
    const std::int32_t id = CurrentId(owner.view);
    owner.EditCurrent(Rec("x", 10));  // to the end
    EXPECT_EQ(owner.view.Position(), 3);
    EXPECT_EQ(CurrentId(owner.view), id);
    owner.EditCurrent(Rec("x", 0));  // back to the front
    EXPECT_EQ(owner.view.Position(), 0);
    EXPECT_EQ(CurrentId(owner.view), id);
    // Puts N back to 1 so that the next round starts from the same four records.
    owner.EditCurrent(Rec("x", 1));
  }
  // An edit that takes the current record out of a filtered view.
  Owner owner(*m, by_n);
  auto small = Parse("N < 4");
  owner.restrictions.Filter = small.get();
  owner.Use();
  // The view holds N = 1, 2, 3 and the last is current. Once it has left the view, the record
  // before it becomes current.
  owner.view.SetPosition(2);
  owner.EditCurrent(Rec("x", 50));
  EXPECT_EQ(owner.view.Count(), 2);
  EXPECT_EQ(owner.view.Position(), 1);
}

TEST_F(RecordViewTest, IdFilterAndIdLookupReadFewRecords) {
  for (int i = 0; i < 2000; ++i) Add("x", i % 7);
  CountingRecords counted(m->IndexRecords());
  TRecordView view(*m, counted);
  view.SetIndex(by_n);
  m->Indexes().Array(by_n);  // built beforehand, outside the count

  auto by_id = Parse("ID = 1234");
  TViewRestrictions r;
  r.Filter = by_id.get();
  view.Build(r);
  ASSERT_EQ(view.Count(), 1);
  EXPECT_EQ(Key(m, view.RecordAt(0)), 1234);
  // One record matches, found through the key index and then placed in N order. About 285 records
  // share its N, so the limit of 100 fails if the build reads that whole run, let alone the table.
  EXPECT_LT(counted.reads, 100);

  // Without an index to answer it, the filter reads every record.
  counted.reads = 0;
  // BYTITLE orders TITLE without regard to case and is not expected to answer this filter, so the
  // build has to test the records one by one.
  auto by_title = Parse("TITLE = 'y'");
  r.Filter = by_title.get();
  view.Build(r);
  EXPECT_EQ(view.Count(), 0);
  EXPECT_GE(counted.reads, 2000);

  // Looking up an ID in a view ordered by another field: key index, then
  // the view, then the walk over equal N values (about 2000 / 7 of them).
  view.Build({});
  // Reset after the build, so that just the lookup is counted. The limit lies below the length of
  // the run of equal N values, so the walk along it must not read each record.
  counted.reads = 0;
  const std::int32_t p = view.PositionOfId(1000);
  ASSERT_GE(p, 0);
  EXPECT_EQ(Key(m, view.RecordAt(p)), 1000);
  EXPECT_LT(counted.reads, 100);
}

TEST_F(RecordViewTest, KeyFilterViewMatchesTheRecordByRecordAnswer) {
  // Equal N values and titles, so the other orders hold runs of equal keys.
  for (int i = 0; i < 300; ++i) Add(i % 3 == 0 ? "b" : "A", i % 7);
  // From 2 inclusive to 4 exclusive leaves N = 2 and 3. ID 150 has N = 149 % 7 = 2 and is inside;
  // IDs 1 and 300 have N = 0 and 5 and fall out, so a key match outside the range must give an
  // empty view.
  const TKeyRangeEnd two = NKey(2, false), four = NKey(4, true);
  for (const int index : {kKeyIndex, by_n, by_title}) {
    for (const bool ranged : {false, true}) {
      // The range ends hold N values, which mean nothing to the other two orders.
      if (ranged && index != by_n) continue;
      // IDs run from 1 to 300, so 0 and 301 match no record and test both ends of the key index.
      for (const std::int32_t id : {1, 150, 300, 0, 301}) {
        const std::string name = "index " + std::to_string(index) + (ranged ? " ranged" : "") +
                                 ", ID = " + std::to_string(id);
        auto filter = Parse("ID = " + std::to_string(id));
        TViewRestrictions r;
        r.Filter = filter.get();
        if (ranged) {
          r.RangeStart = &two;
          r.RangeEnd = &four;
        }
        TRecordView view(*m);
        view.SetIndex(index);
        // The record current before the rebuild stays current when it passes.
        view.Build({});
        const std::int32_t was = view.PositionOfId(id);
        view.SetPosition(was);
        view.Build(r);
        // The reference answer walks the whole index order and tests each record by itself,
        // without the shortcuts a build may take. Comparing the lists also checks the order.
        std::vector<std::int32_t> expected;
        for (const std::int32_t rec : m->Indexes().Array(index))
          if (view.Passes(rec, r)) expected.push_back(rec);
        EXPECT_EQ(view.Records(), expected) << name;
        if (expected.empty()) {
          EXPECT_EQ(view.Position(), -1) << name;
        } else if (was >= 0) {
          EXPECT_EQ(CurrentId(view), id) << name;
        }
      }
    }
  }
}

TEST(MasterExpressionTest, TermsPerValue) {
  using K = TMasterValue::TKind;
  struct Case {
    std::vector<std::string> fields;
    std::vector<TMasterValue> values;
    std::string expected;
  };
  // The text is compared exactly, so brackets stay even around a single term and a quote inside a
  // string is doubled. An empty string becomes IS NULL with a space before the bracket, while a
  // NULL value gives it without one.
  const std::vector<Case> cases = {
      {{"PARENT"}, {{K::kOther, "12"}}, "(PARENT = 12)"},
      {{"A", "B"}, {{K::kString, "it's"}, {K::kOther, "1.5"}}, "(A = 'it''s') and (B = 1.5)"},
      {{"A", "B"}, {{K::kWideString, "x"}, {K::kNull, ""}}, "(A = 'x') and (B IS NULL)"},
      {{"A", "B"}, {{K::kString, ""}, {K::kOther, "3"}}, "(A IS NULL ) and (B = 3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildMasterExpression(c.fields, c.values), c.expected);
}

TEST_F(RecordViewTest, MasterExpressionRestrictsTheView) {
  for (auto [t, n] : std::vector<std::pair<const char*, int>>{{"a", 1}, {"b", 2}, {"it's", 2}})
    Add(t, n);
  // The doubled quote has to survive the parser too. The record b shares N = 2 and is kept out by
  // the title term alone.
  auto master = Parse(BuildMasterExpression({"TITLE", "N"}, {{TMasterValue::TKind::kString, "it's"},
                                                             {TMasterValue::TKind::kOther, "2"}}));
  TRecordView view(*m);
  view.SetIndex(by_title);
  TViewRestrictions r;
  r.Master = master.get();
  view.Build(r);
  EXPECT_EQ(Titles(view), (std::vector<std::string>{"it's"}));
}

// Random inserts, edits and deletes through one view; after every step the
// patched view must equal a view built from scratch, and the record the step
// worked on must be current when it is in the view.
TEST_F(RecordViewTest, PatchedViewEqualsRebuiltViewAfterEveryStep) {
  auto filter = Parse("N < 6");
  // The range keeps N = 2 to 6, and together with the filter N = 2 to 5. Values are drawn from 0
  // to 9, so edits often carry records in and out of the view.
  const TKeyRangeEnd from = NKey(2, false), to = NKey(7, true);
  struct Setup {
    const char* name;
    int index;
    bool filtered;
    bool ranged;
  };
  const std::vector<Setup> setups = {{"key order", kKeyIndex, false, false},
                                     {"by N", by_n, false, false},
                                     {"by title, filtered", by_title, true, false},
                                     {"by N, range", by_n, false, true},
                                     {"by N, range and filter", by_n, true, true}};
  // The fixed seed repeats the same draws on each run, so a failing step can be reproduced.
  std::mt19937 rng(20261215);
  // B and b are equal under BYTITLE, which makes runs of equal keys whose inner order the patches
  // must also get right.
  const char* titles[] = {"a", "B", "b", "c"};
  for (const Setup& s : setups) {
    while (m->RecordCount() > 0) m->aaDeleteRecord(-1, 0);
    Owner owner(*m, s.index);
    if (s.filtered) owner.restrictions.Filter = filter.get();
    if (s.ranged) {
      owner.restrictions.RangeStart = &from;
      owner.restrictions.RangeEnd = &to;
    }
    Owner other(*m, by_title);  // a second table object that only reads
    for (int step = 0; step < 400; ++step) {
      // Builds the view on the first step. It comes before the count is read, so that the
      // positions drawn below are valid for the view that Use then finds already fresh.
      owner.view.Refresh(owner.restrictions);
      const std::int32_t count = owner.view.Count();
      const int action = static_cast<int>(rng() % 10);
      auto rec = Rec(titles[rng() % 4], static_cast<std::int32_t>(rng() % 10));
      std::optional<std::int32_t> worked_id;
      std::string what;
      // Cleared so that the other object's insert from an earlier step does not run again.
      owner.between = nullptr;
      if (rng() % 8 == 0) {
        const std::int32_t n = static_cast<std::int32_t>(rng() % 10);
        // The value is drawn beforehand and captured by copy. The insert goes straight to the
        // table, so the view knows nothing of it when its own change is patched.
        owner.between = [this, n] { m->aaInsertRecord(Rec("foreign", n).data(), -1); };
      }
      // Four in ten steps insert, three edit and three delete. An empty view has no current record
      // to edit or delete, so it gets an insert.
      if (action < 4 || count == 0) {
        owner.view.SetPosition(count == 0 ? -1 : static_cast<std::int32_t>(rng() % count));
        const std::int32_t r = owner.Insert(rec);
        worked_id = Key(m, r);
        what = "insert";
      } else if (action < 7) {
        owner.view.SetPosition(static_cast<std::int32_t>(rng() % count));
        // Read before the edit, which may take the record out of the view and make another one
        // current.
        worked_id = CurrentId(owner.view);
        owner.EditCurrent(rec);
        what = "edit";
      } else {
        owner.view.SetPosition(static_cast<std::int32_t>(rng() % count));
        owner.DeleteCurrent();
        what = "delete";
      }
      SCOPED_TRACE(std::string(s.name) + ", step " + std::to_string(step) + ", " + what);
      EXPECT_FALSE(owner.view.Stale());
      TRecordView rebuilt(*m);
      rebuilt.SetIndex(s.index);
      rebuilt.Build(owner.restrictions);
      // Stops the test at the first difference, since later steps would go on patching a wrong
      // view.
      ASSERT_EQ(owner.view.Records(), rebuilt.Records());
      const std::int32_t p = owner.view.Position();
      if (owner.view.Count() == 0) {
        EXPECT_EQ(p, -1);
      } else {
        // Only a view that started out empty may stand before its first
        // record after another object's insert made it non-empty.
        ASSERT_GE(p, owner.between ? -1 : 0);
        ASSERT_LT(p, owner.view.Count());
      }
      // Asks the rebuilt view whether the record belongs, so a patch that wrongly dropped it
      // cannot hide the error. Deletes leave worked_id empty.
      if (worked_id && rebuilt.PositionOfId(*worked_id) >= 0) {
        EXPECT_EQ(CurrentId(owner.view), *worked_id);
      }
      // Refreshing just every 50 steps lets many changes pile up. This view has no restrictions,
      // so one rebuild must bring in every stored record.
      if (step % 50 == 0) {
        other.Use();
        EXPECT_EQ(other.view.Count(), m->RecordCount());
      }
    }
  }
}

}  // namespace
}  // namespace bp
