// Record navigation: natural order with hidden records, the phantom record,
// both ends, GO, the relation guard, filter and while conditions, and the
// indexed paths through a fake index engine.
#include <string>
#include <vector>

#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "table/fake_index.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::Calls;
using tabletest::FakeIndex;
using tabletest::ImageText;
using tabletest::TableTest;

// Each test works on a table `t.dbf` whose text field 1 reads "R" plus the record number, so the
// image text shows which record was really read, apart from what RecNo() says.
class NavigationTest : public TableTest {
 protected:
  // The ASSERT ends only this helper when USE fails; the calling test goes on after it.
  void Open(int records, const std::vector<int>& deleted = {}) {
    tabletest::MakeNames("t.dbf", records, deleted);
    USE("t");
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  }
  // Checks position, image and both end flags together, because a move can change one of them
  // without the others.
  void ExpectAt(int32_t rec, const std::string& text, bool bof, bool eof) {
    EXPECT_EQ(RecNo(), rec);
    EXPECT_EQ(ImageText(1), text);
    EXPECT_EQ(dBOF(), bof);
    EXPECT_EQ(dEOF(), eof);
  }
  // Nine spaces, the full width of field 1, which is how the image of the phantom record reads.
  const std::string blank = std::string(9, ' ');
};

TEST_F(NavigationTest, EmptyTable) {
  Open(0);
  GoTop();
  GoBottom();
  EXPECT_EQ(Errors().ErrorCode, 0);
  // With no records the position is 0, not record count + 1, and both flags are set together.
  ExpectAt(0, blank, true, true);

  SKIP(1);
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, "Database \"" + DbfName() + "\" is empty. [SKIP]");
  EXPECT_TRUE(dBOF() && dEOF());

  GO(1);
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, "Invalid record number = 1 Database \"" + DbfName() + "\" [GO]");
}

TEST_F(NavigationTest, HiddenDeletedRecordsAndThePhantomRecord) {
  Open(3, {2});
  Navigation().HideDeleted = true;
  GoTop();
  ExpectAt(1, "R1       ", false, false);
  SKIP(1);
  ExpectAt(3, "R3       ", false, false);
  SKIP(1);
  EXPECT_EQ(Errors().ErrorCode, 0);
  // The phantom record is numbered record count + 1, here 3 + 1 = 4; stepping onto it is a legal
  // move and no error.
  ExpectAt(4, blank, false, true);
  SKIP(-1);
  ExpectAt(3, "R3       ", false, false);
  SKIP(-1);
  ExpectAt(1, "R1       ", false, false);
  GoBottom();
  ExpectAt(3, "R3       ", false, false);

  // With hiding off, the same step back from record 3 stops on 2 instead of passing over it to 1.
  Navigation().HideDeleted = false;
  SKIP(-1);
  ExpectAt(2, "R2       ", false, false);
  EXPECT_TRUE(Deleted());
}

TEST_F(NavigationTest, NothingVisibleLandsOnThePhantomWithBothFlags) {
  Open(3, {1, 2, 3});
  Navigation().HideDeleted = true;
  GoTop();
  ExpectAt(4, blank, true, true);
  // Moves away first; otherwise GoBottom would start where it is expected to end, and the check
  // would pass even if it did nothing.
  GO(2);
  GoBottom();
  ExpectAt(4, blank, true, true);
}

TEST_F(NavigationTest, SkipBackPastTheStartGoesTop) {
  Open(10);
  GO(2);
  // 2 - 5 lies before the first record: the move ends on record 1 with at-start set and raises no
  // error.
  SKIP(-5);
  EXPECT_EQ(Errors().ErrorCode, 0);
  ExpectAt(1, "R1       ", true, false);
  GO(9);
  // 9 + 5 = 14 is beyond the 10 records, so the move ends on the phantom record 11, however far it
  // overshoots.
  SKIP(5);
  ExpectAt(11, blank, false, true);
  SKIP(0);
  ExpectAt(11, blank, false, true);
  GO(4);
  SKIP(3);
  ExpectAt(7, "R7       ", false, false);
  SKIP(-2);
  ExpectAt(5, "R5       ", false, false);
}

TEST_F(NavigationTest, SkipAtEitherEnd) {
  Open(3);
  int relations = 0;
  CurrentWorkArea()->relation_proc = [&] { ++relations; };
  GoTop();
  // Standing on record 1 is not enough for dBOF(); the flag is set by trying to step before it.
  ASSERT_TRUE(dBOF() == false);
  SKIP(-1);  // reaches the start: record 1 with at-start set
  ExpectAt(1, "R1       ", true, false);
  relations = 0;
  SKIP(-1);  // already at the start: nothing happens, no relation call
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(relations, 0);
  ExpectAt(1, "R1       ", true, false);

  GoBottom();
  SKIP(1);
  ExpectAt(4, blank, false, true);
  // The two ends differ: a second step past the end is error 212, while a second step before the
  // start is silently ignored.
  SKIP(1);
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, "Database \"" + DbfName() + "\" is past EOF. [SKIP]");
  EXPECT_EQ(RecNo(), 4);
}

TEST_F(NavigationTest, GoOutOfRangeKeepsTheImage) {
  Open(3);
  GO(2);
  // Zero, one past the last record and a negative number: each moves the position to 4 with at-end
  // set, yet the image still holds record 2.
  for (int32_t n : {0, 4, -1}) {
    GO(n);
    EXPECT_EQ(Errors().ErrorCode, 212) << n;
    EXPECT_EQ(Errors().ErrorMessage, "Invalid record number = " + std::to_string(n) +
                                         " Database \"" + DbfName() + "\" [GO]");
    EXPECT_EQ(RecNo(), 4);
    EXPECT_TRUE(dEOF());
    EXPECT_EQ(ImageText(1), "R2       ");
  }
  GO(3);
  EXPECT_EQ(Errors().ErrorCode, 0);
  ExpectAt(3, "R3       ", false, false);
}

TEST_F(NavigationTest, QueriesOnAnEmptyArea) {
  Select(9);
  // Both end queries answer true without a table, so a loop that runs until either end stops at
  // once.
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(Errors().ErrorMessage, "No database in use [dEOF]  WorkArea = 9");
  EXPECT_TRUE(dBOF());
  EXPECT_EQ(RecCount(), 0);
  EXPECT_EQ(RecNo(), 0);
  EXPECT_EQ(RecSize(), 0);
  EXPECT_FALSE(IsWhileOn());
  SKIP(1);
  EXPECT_EQ(Errors().ErrorMessage, "No database in use [SKIP()]  WorkArea = 9");
  GO(1);
  EXPECT_EQ(Errors().ErrorMessage, "No database in use [GO()]  WorkArea = 9");
}

TEST_F(NavigationTest, RawGoForTheIndexEngine) {
  Open(3);
  Dbf4RawGo(2);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(ImageText(1), "R2       ");
  // Beyond the 3 records this goes to the phantom record and blanks the image, where GO would
  // report an error and keep the old image.
  Dbf4RawGo(9);
  EXPECT_EQ(RecNo(), 4);
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(ImageText(1), blank);
  Dbf4RawGo(0);
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, " [Dbf4RawGo]");
}

TEST_F(NavigationTest, RelationMovingItsOwnTableIsCyclical) {
  Open(3);
  // The procedure runs as part of the GO below and moves the very table that is being moved, which
  // is reported as error 224 with the table's name.
  CurrentWorkArea()->relation_proc = [] { GO(1); };
  GO(2);
  EXPECT_EQ(Errors().ErrorCode, 224);
  EXPECT_EQ(Errors().ErrorMessage, DbfName());
  // The procedure is back in place after the call.
  EXPECT_TRUE(static_cast<bool>(CurrentWorkArea()->relation_proc));
}

TEST_F(NavigationTest, RelationMovingAnotherAreaIsFine) {
  tabletest::MakeNames("child.dbf", 5);
  Select(2);
  USE("child");
  Select(1);
  Open(3);
  int32_t child_rec = 0;
  CurrentWorkArea()->relation_proc = [&] {
    Select(2);
    // The child stands on record 1 after USE, so one call brings it to 2; a second call during the
    // same SKIP would show as 3.
    GO(RecNo() + 1);
    child_rec = RecNo();
    // deliberately does not select area 1 again
  };
  SKIP(1);
  EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(Areas().CurrentArea, 1);
  EXPECT_EQ(RecNo(), 2);
  EXPECT_EQ(child_rec, 2);
}

TEST_F(NavigationTest, RelationFoundFlagIsRestored) {
  Open(3);
  FakeIndex idx;
  idx.Install();
  // The move itself does not use the index here, yet the found flag must still be kept across the
  // relation call.
  idx.in_use = false;  // present, natural order
  idx.found = true;
  CurrentWorkArea()->relation_proc = [&] { idx.found = false; };
  SKIP(1);
  EXPECT_TRUE(idx.found);
}

TEST_F(NavigationTest, FilterAndWhileConditions) {
  Open(6);
  WorkArea* wa = CurrentWorkArea();
  // Only odd records are visible.
  wa->filter_proc = [] { return CurrentWorkArea()->table.current_record % 2 == 1; };
  GoTop();
  EXPECT_EQ(RecNo(), 1);
  // Only visible records count as steps: 1 to 3 to 5.
  SKIP(2);
  EXPECT_EQ(RecNo(), 5);
  GoBottom();
  EXPECT_EQ(RecNo(), 5);
  wa->filter_proc = nullptr;

  EXPECT_FALSE(IsWhileOn());
  wa->while_proc = [] { return CurrentWorkArea()->table.current_record <= 3; };
  EXPECT_TRUE(IsWhileOn());
  GO(2);
  SKIP(5);  // stopped on record 4 by the while condition
  EXPECT_EQ(RecNo(), 4);
  // At-end is set although records 5 and 6 still follow, so a scan loop ends where the while
  // condition first fails.
  EXPECT_TRUE(dEOF());
}

TEST_F(NavigationTest, FilterThatSelectsAnotherAreaIsUndone) {
  tabletest::MakeNames("other.dbf", 1);
  Select(3);
  USE("other");
  Select(1);
  Open(3);
  CurrentWorkArea()->filter_proc = [] {
    Select(3);
    return true;
  };
  GoTop();
  SKIP(1);
  // The filter leaves area 3 selected whenever it runs; unless the move selects area 1 again,
  // RecNo() would answer for the other table.
  EXPECT_EQ(Areas().CurrentArea, 1);
  EXPECT_EQ(RecNo(), 2);
}

TEST_F(NavigationTest, RecCountOfAnExclusiveAreaIsNotReRead) {
  tabletest::MakeNames("t.dbf", 2);
  USE("t exclusive");
  // Grow the file behind the engine's back.
  std::vector<uint8_t> bytes = qvtest::ReadBytes("t.dbf");
  bytes.pop_back();  // end marker
  // Two records of 10 bytes, a flag byte and nine of text each. The header still says 2, so the 4
  // expected after reopening must come from the data in the file.
  std::string extra = " R3        R4       ";
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  qvtest::WriteBytes("t.dbf", bytes);
  EXPECT_EQ(RecCount(), 2);
  USE("t");
  EXPECT_EQ(RecCount(), 4);
}

// --- Indexed order -------------------------------------------------------

class IndexedNavigationTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    Open(4, {4});
    // Key order, by record number: 3 is first and 2 is last. Record 4, the deleted one, lies
    // between 1 and 2.
    idx.order = {3, 1, 4, 2};
    idx.Install();
    // Take() hands over the logged calls and empties the log, so each test starts with its own
    // calls only.
    idx.Take();
  }
  FakeIndex idx;
};

TEST_F(IndexedNavigationTest, MovesFollowTheKeyOrderInsideTheReadBracket) {
  Navigation().HideDeleted = true;
  EXPECT_TRUE(HasIndexOrder());
  GoTop();
  EXPECT_EQ(RecNo(), 3);
  // GoTop stores the position inside the read bracket, whereas SKIP stores it after the bracket is
  // closed; the expected lists fix this order.
  EXPECT_EQ(idx.Take(), (Calls{"read+", "first", "store", "read-"}));
  SKIP(1);
  EXPECT_EQ(RecNo(), 1);
  EXPECT_EQ(idx.Take(), (Calls{"read+", "next", "read-", "store"}));
  SKIP(1);  // 4 is deleted and hidden
  EXPECT_EQ(RecNo(), 2);
  // One visible step costs two index moves: from 1 to the hidden 4, then on to 2.
  EXPECT_EQ(idx.Take(), (Calls{"read+", "next", "next", "read-", "store"}));
  SKIP(1);
  EXPECT_EQ(RecNo(), 5);
  EXPECT_TRUE(dEOF());
  // No key follows record 2, so the move ends on the phantom record 4 + 1 = 5 and the index is
  // synced before the bracket closes.
  EXPECT_EQ(idx.Take(), (Calls{"read+", "next", "sync", "read-", "store"}));
  SKIP(-1);
  EXPECT_EQ(RecNo(), 2);
  idx.Take();
  GoBottom();
  EXPECT_EQ(RecNo(), 2);
  EXPECT_EQ(idx.Take(), (Calls{"read+", "last", "store", "read-"}));
  GO(4);
  EXPECT_EQ(idx.Take(), (Calls{"read+", "sync", "store", "read-"}));
  EXPECT_TRUE(idx.Clean());
}

TEST_F(IndexedNavigationTest, SkipBackPastTheFirstKeyGoesTopWithAtStart) {
  GoTop();
  SKIP(1);
  idx.Take();
  SKIP(-3);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_TRUE(dBOF());
  // From record 1, the second key, the first "prior" reaches 3 and the next finds nothing. The
  // move then goes to the top inside its own bracket, so "read+" appears twice before the first
  // "read-", and at-start is set afterwards.
  EXPECT_EQ(idx.Take(), (Calls{"read+", "prior", "prior", "read+", "first", "store", "read-",
                               "setstart", "read-", "store"}));
  EXPECT_TRUE(idx.Clean());
}

TEST_F(IndexedNavigationTest, NoKeyMeansThePhantomRecord) {
  idx.order.clear();
  GoTop();
  EXPECT_EQ(RecNo(), 5);
  EXPECT_TRUE(CurrentWorkArea()->table.at_start && CurrentWorkArea()->table.at_end);
  GoBottom();
  EXPECT_EQ(RecNo(), 5);
  // Each move opens and closes its bracket even when no key is found, and neither stores a
  // position.
  EXPECT_EQ(idx.Take(), (Calls{"read+", "first", "read-", "read+", "last", "read-"}));
}

TEST_F(IndexedNavigationTest, FailedReadStillClosesTheBracket) {
  idx.first_override = 3;
  GoTop();
  idx.Take();
  // The index answers a record beyond the table: the read fails.
  idx.order = {9};
  // With the override at 0 the fake answers from `order` again, which now names record 9 in a
  // table of 4.
  idx.first_override = 0;
  GoTop();
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(idx.read_level, 0);
  // The position is not stored after a failed read, but "read-" still follows.
  EXPECT_EQ(idx.Take(), (Calls{"read+", "first", "read-"}));
  EXPECT_TRUE(idx.Clean());
}

TEST_F(IndexedNavigationTest, RaisedErrorStillClosesTheBracket) {
  SetRaiseOnError(true);
  SetHandleErrorsAtOnce(true);
  idx.order = {9};
  // The error leaves GoTop as an exception, so the bracket has to be closed while the stack
  // unwinds. EXPECT_THROW lets the test go on even when it fails, so the two switches below are
  // reset either way.
  EXPECT_THROW(GoTop(), EQuorvinError);
  SetHandleErrorsAtOnce(false);
  SetRaiseOnError(false);
  EXPECT_TRUE(idx.Clean());
}

TEST_F(IndexedNavigationTest, IndexEngineAbsentMeansNaturalOrder) {
  ClearIndexHooks();
  GoTop();
  // Natural order starts at record 1; the key order in `idx` would have given 3.
  EXPECT_EQ(RecNo(), 1);
  SKIP(1);
  EXPECT_EQ(RecNo(), 2);
  EXPECT_TRUE(idx.Take().empty());
}

}  // namespace
