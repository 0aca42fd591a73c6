// The write group's life cycle without any I/O: which state each call leads
// to, what the page file is asked to do, and what a commit or undo forgets.
#include "container/page_write_group.h"

#include <gtest/gtest.h>

namespace bp {
namespace {

using State = TPageWriteGroup::State;
using Ending = TPageWriteGroup::Ending;

constexpr std::int32_t kPage = 4096;
constexpr FilePos kTenPages = 10 * kPage;
char kTableA, kTableB;  // two owners, told apart by address

void Hold(TPageWriteGroup& g, PageNo page) {
  bool added = false;
  g.Hold(page, added).Now.assign(kPage, 1);
}

TEST(PageWriteGroup, EachEndingLeadsToItsState) {
  struct Case {
    const char* name;
    void (*run)(TPageWriteGroup&);  // from idle to the ending under test
    Ending ending;
    State after;
  };
  const Case cases[] = {
      {"a group that overwrote nothing is done",
       [](TPageWriteGroup& g) { g.Begin(true, &kTableA, true, kTenPages); }, Ending::kDone,
       State::kIdle},
      {"a group that held a page commits",
       [](TPageWriteGroup& g) {
         g.Begin(true, &kTableA, true, kTenPages);
         Hold(g, 3);
       },
       Ending::kCommit, State::kCommitting},
      {"a group whose journal went hot commits though it holds nothing",
       [](TPageWriteGroup& g) {
         g.Begin(true, &kTableA, true, kTenPages);
         g.JournalStarted();
       },
       Ending::kCommit, State::kCommitting},
      {"a write failed in an inner group: the outermost is carried",
       [](TPageWriteGroup& g) {
         g.Begin(true, &kTableA, true, kTenPages);
         g.Begin(true, nullptr, true, kTenPages);
         Hold(g, 2);
         g.Fail();
         EXPECT_EQ(g.End(true), Ending::kInner);
         EXPECT_TRUE(g.Failed());
       },
       Ending::kFailed, State::kCarried},
      {"a group of a store without a journal fails without being carried",
       [](TPageWriteGroup& g) {
         g.Begin(true, &kTableA, false, kTenPages);
         g.Fail();
       },
       Ending::kFailed, State::kIdle},
  };
  for (const Case& c : cases) {
    TPageWriteGroup g;
    c.run(g);
    EXPECT_EQ(g.End(true), c.ending) << c.name;
    EXPECT_EQ(g.GetState(), c.after) << c.name;
    const char* why = "";
    EXPECT_TRUE(g.CheckInvariants(kPage, &why)) << c.name << ": " << why;
  }
}

TEST(PageWriteGroup, ACarriedFailureWaitsForAMendingGroupOrAnUndo) {
  TPageWriteGroup g;
  g.Begin(true, &kTableA, true, kTenPages);
  Hold(g, 4);
  g.JournalStarted();
  EXPECT_EQ(g.End(false), Ending::kFailed);
  ASSERT_TRUE(g.Carrying());
  EXPECT_EQ(g.CarriedOwner(), &kTableA);

  // A single operation resumes it but cannot commit it; the owner stays.
  g.Begin(false, &kTableB, true, 20 * kPage);
  EXPECT_EQ(g.GetState(), State::kResumed);
  EXPECT_EQ(g.StartSize(), kTenPages) << "the size to cut back to is the failed group's";
  EXPECT_EQ(g.End(true), Ending::kFailed);
  EXPECT_EQ(g.CarriedOwner(), &kTableA);

  // A mending group commits it with its own pages; a failed commit carries
  // it again.
  g.Begin(true, &kTableB, true, 20 * kPage);
  EXPECT_EQ(g.End(true), Ending::kCommit);
  g.Carry();
  EXPECT_TRUE(g.Carrying());
  EXPECT_EQ(g.Held().size(), 1u);

  g.Undone();
  EXPECT_EQ(g.GetState(), State::kIdle);
  EXPECT_TRUE(g.Held().empty());
  EXPECT_FALSE(g.JournalHot());
  EXPECT_EQ(g.CarriedOwner(), nullptr);
  EXPECT_TRUE(g.CheckInvariants(kPage));
}

// The marks describe one group: a page handed out free in a group that
// then overwrote nothing must not be written in place by the next group,
// where it holds committed bytes.
TEST(PageWriteGroup, MarksAndFreedPagesEndWithTheGroup) {
  TPageWriteGroup g;
  g.Begin(true, nullptr, true, kTenPages);
  g.SetMark(5, TPageWriteGroup::kPageAllocated);
  g.NoteFreed(6);
  EXPECT_EQ(g.End(true), Ending::kDone);
  EXPECT_EQ(g.Mark(5), TPageWriteGroup::kPageHeldBack);
  EXPECT_FALSE(g.Freed(6));

  // The header page, written early, is saved like any other.
  g.Begin(true, nullptr, true, kTenPages);
  Hold(g, 0);
  g.SetMark(7, TPageWriteGroup::kPageAllocated);
  ASSERT_EQ(g.End(true), Ending::kCommit);
  g.Release(0);
  g.SetMark(0, TPageWriteGroup::kPageSaved);
  EXPECT_TRUE(g.CheckInvariants(kPage));
  g.Committed();
  EXPECT_EQ(g.Mark(0), TPageWriteGroup::kPageHeldBack);
  EXPECT_EQ(g.Mark(7), TPageWriteGroup::kPageHeldBack);
  EXPECT_TRUE(g.CheckInvariants(kPage));
}

TEST(PageWriteGroup, InvariantsCatchPagesHeldThatShouldNotBe) {
  const char* why = nullptr;
  TPageWriteGroup appended;
  appended.Begin(true, nullptr, true, kTenPages);
  Hold(appended, 10);  // past the size the group began with
  EXPECT_FALSE(appended.CheckInvariants(kPage, &why));
  EXPECT_STREQ(why, "a page the group appended is held");

  TPageWriteGroup in_place;
  in_place.Begin(true, nullptr, true, kTenPages);
  in_place.SetMark(3, TPageWriteGroup::kPageAllocated);
  Hold(in_place, 3);
  EXPECT_FALSE(in_place.CheckInvariants(kPage, &why));
  EXPECT_STREQ(why, "a page written in place is held");

  TPageWriteGroup unjournalled;
  unjournalled.Begin(true, nullptr, false, kTenPages);
  Hold(unjournalled, 3);
  EXPECT_FALSE(unjournalled.CheckInvariants(kPage, &why));
}

}  // namespace
}  // namespace bp
