// The read-ahead window of natural-order reads: scans across many windows in
// both directions read every record once and right, this area's own writes
// are seen at once, and in a shared table what another process (a real one)
// wrote is seen where fresh reads are promised: after a lock, on SKIP(0) and
// GO, when the window has aged, and, for appended records, when the scan
// reaches the end of the records it knew.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/platform/clock.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/navigation.h"
#include "engine/table/readahead.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::ImageText;
using tabletest::TableTest;

template <typename Body>
int RunChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    StartTableEngine();
    SetHandleErrorsAtOnce(false);
    _exit(body());
  }
  return qvtest::WaitChild(pid);
}

// In another process: record n of t.dbf gets the text, under its record lock.
int ChangeElsewhere(int32_t n, const std::string& text) {
  return RunChild([&] {
    USE("t");
    GO(n);
    if (Errors().ErrorCode != 0 || !RLock()) return 10;
    tabletest::SetImageText(1, text);
    REPLACE();
    if (Errors().ErrorCode != 0) return 11;
    Unlock();
    CloseArea();
    return Errors().ErrorCode == 0 ? 0 : 12;
  });
}

// In another process: `count` records "N1".."Ncount" appended to t.dbf.
int AppendElsewhere(int count) {
  return RunChild([&] {
    USE("t");
    if (Errors().ErrorCode != 0 || !ALock()) return 20;
    for (int i = 1; i <= count; ++i) {
      ClearRecord();
      tabletest::SetImageText(1, "N" + std::to_string(i));
      APPEND();
      if (Errors().ErrorCode != 0) return 21;
    }
    Unlock();
    CloseArea();
    return Errors().ErrorCode == 0 ? 0 : 22;
  });
}

std::string Name(const std::string& s) {
  return tabletest::Pad(s, 9);
}

uint32_t fake_ticks = 0;
uint32_t FakeTicks() {
  return fake_ticks;
}

class ReadAheadTest : public TableTest {
 protected:
  void TearDown() override {
    platform::SetTickCountSource(nullptr);
    TableTest::TearDown();
  }
  const RecordWindow& Window() { return CurrentWorkArea()->table.window; }
  // t.dbf of 50 records opened shared and read from the top, with the tick
  // count in the test's hands (fake_ticks).
  void OpenSharedUnderATestClock() {
    fake_ticks = 1000;
    platform::SetTickCountSource(FakeTicks);
    tabletest::MakeNames("t.dbf", 50);
    USE("t");
    GoTop();
    ASSERT_GT(Window().Count(), 10);
  }
};

// Far more records than one window holds, an OEM letter in each (translated
// once, on the way into the record buffer) and deleted records hidden.
TEST_F(ReadAheadTest, ScansAcrossManyWindowsReadEveryRecordOnce) {
  const int n = 30000;  // 300,000 bytes of records
  std::vector<std::string> recs;
  for (int i = 1; i <= n; ++i) {
    recs.push_back(std::string(i % 7 == 0 ? "*" : " ") +
                   tabletest::Pad("\x81" + std::to_string(i), 9));
  }
  tabletest::MakeTable("t.dbf", {tabletest::Def("NAME", 'C', 9)}, recs);
  for (const char* mode : {"t", "t exclusive"}) {
    SCOPED_TRACE(mode);
    USE(mode);
    Navigation().HideDeleted = true;
    int32_t expect = 1;
    for (GoTop(); !dEOF(); SKIP(1)) {
      if (expect % 7 == 0) ++expect;
      ASSERT_EQ(RecNo(), expect);
      ASSERT_EQ(ImageText(1), Name("\xFC" + std::to_string(expect)));
      ++expect;
    }
    EXPECT_EQ(expect, n + 1);
    EXPECT_EQ(Errors().ErrorCode, 0);
    expect = n;
    for (GoBottom(); !dBOF(); SKIP(-1)) {
      if (expect % 7 == 0) --expect;
      ASSERT_EQ(RecNo(), expect);
      ASSERT_EQ(ImageText(1), Name("\xFC" + std::to_string(expect)));
      --expect;
    }
    EXPECT_EQ(expect, 0);
    EXPECT_EQ(RecNo(), 1);
    Navigation().HideDeleted = false;
    // Peek over the whole table gives the stored bytes, untranslated.
    for (int32_t r = 1; r <= n; r += 997) {
      ASSERT_EQ(Peek(1, r), recs[r - 1].substr(1)) << r;
      ASSERT_EQ(Peek(0, r), recs[r - 1].substr(0, 1)) << r;
    }
    EXPECT_GT(Window().Count(), 1);
  }
}

// A run announced ahead (a parallel scan's range) is read in the largest
// windows from its first record on, never beyond its last; a read outside
// it starts small as ever.
TEST_F(ReadAheadTest, AnAnnouncedRunIsReadInLargeWindowsThatEndWithIt) {
  tabletest::MakeNames("t.dbf", 30000);  // 10-byte records
  USE("t");
  DbfFile& t = CurrentWorkArea()->table;
  const int32_t largest = static_cast<int32_t>(kWindowMaxBytes / 10);
  const int32_t smallest = static_cast<int32_t>(kWindowMinBytes / 10);
  struct Case {
    int32_t run_first, run_last, read;  // the run announced, the record read
    int32_t first, count;               // the window then
  } cases[] = {
      {1001, 1100, 1001, 1001, 100},                           // the run alone
      {2001, 29000, 2001, 2001, largest},                      // the largest window at once
      {2001, 29000, 2001 + largest, 2001 + largest, largest},  // anywhere in it
      {20001, 20007, 20001, 20001, 7},                         // to its end
      {2001, 29000, 29500, 29500, smallest},                   // beyond the run: small
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    t.window.Drop();  // each read fills the window anew
    t.window.ExpectRun(c.run_first, c.run_last);
    GetDbfRecordAhead(t, c.read, true, false);
    ASSERT_EQ(Errors().ErrorCode, 0);
    EXPECT_EQ(RecNo(), c.read);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.record.data()) + 1, 9),
              Name("R" + std::to_string(c.read)));
    EXPECT_EQ(Window().First(), c.first);
    EXPECT_EQ(Window().Count(), c.count);
  }
}

// Records passed over are read into the record buffer only; whatever looks
// at the image (filter, while and relation procedures) still sees the
// record it is called for, and so does the caller after the move.
TEST_F(ReadAheadTest, ProceduresAndCallersSeeTheRecordInTheImage) {
  tabletest::MakeNames("t.dbf", 40, {3, 4, 5, 20});
  USE("t");
  Navigation().HideDeleted = true;
  WorkArea* wa = CurrentWorkArea();
  int wrong = 0;
  auto image_is_current = [&wrong] {
    // The phantom record after the last one is blank.
    const std::string want = RecNo() > 40 ? Name("") : Name("R" + std::to_string(RecNo()));
    if (ImageText(1) != want) ++wrong;
  };
  wa->filter_proc = [&] {
    image_is_current();
    return RecNo() % 3 != 0;
  };
  wa->while_proc = [&] {
    image_is_current();
    return true;
  };
  wa->relation_proc = image_is_current;
  int visited = 0;
  for (GoTop(); !dEOF(); SKIP(1)) {
    image_is_current();
    ++visited;
  }
  for (GoBottom(); !dBOF(); SKIP(-2)) image_is_current();
  SKIP(7);
  image_is_current();
  EXPECT_EQ(visited, 40 - 4 - 12);  // deleted, and the other multiples of 3
  EXPECT_EQ(wrong, 0);
}

// Records come translated from the table's code page wherever their
// letters stand: OEM 437 0x81 and 0xA4 are 1252's u umlaut and n tilde.
TEST_F(ReadAheadTest, EveryByteOfARecordIsTranslated) {
  std::vector<std::string> recs;
  for (int k = 0; k < 21; ++k) {
    std::string text(21, 'a');
    text[k] = '\x81';
    text[(k * 7) % 21] = '\xA4';
    recs.push_back(" " + text);
  }
  tabletest::MakeTable("t.dbf", {tabletest::Def("TEXT", 'C', 21)}, recs);
  USE("t");
  int k = 0;
  for (GoTop(); !dEOF(); SKIP(1), ++k) {
    std::string want(21, 'a');
    want[k] = '\xFC';
    want[(k * 7) % 21] = '\xF1';
    EXPECT_EQ(ImageText(1), want) << k;
  }
  EXPECT_EQ(k, 21);
}

// A window of plain ASCII needs no translated copy, until this area writes
// a letter beyond ASCII into it.
TEST_F(ReadAheadTest, AWrittenLetterBeyondAsciiIsTranslatedOnTheWayBack) {
  for (const char* mode : {"t exclusive", "t"}) {
    SCOPED_TRACE(mode);
    tabletest::MakeNames("t.dbf", 30);
    USE(mode);
    GoTop();
    SKIP(4);
    ASSERT_TRUE(RLock());
    tabletest::SetImageText(1, "M\xFCller");  // ANSI u umlaut, 0x81 in the file
    REPLACE();
    Unlock();
    SKIP(1);
    EXPECT_EQ(ImageText(1), Name("R6"));
    SKIP(-1);
    EXPECT_EQ(ImageText(1), Name("M\xFCller"));
    EXPECT_EQ(Peek(1, 5), Name("M\x81ller"));
    SKIP(10);
    EXPECT_EQ(ImageText(1), Name("R15"));
    ASSERT_TRUE(RLock());
    tabletest::SetImageText(1, "R15");
    REPLACE();
    tabletest::SetImageText(1, "\xE9t\xE9");  // e acute: 0x82
    REPLACE();
    Unlock();
    SKIP(-10);
    EXPECT_EQ(ImageText(1), Name("M\xFCller"));
    SKIP(10);
    EXPECT_EQ(ImageText(1), Name("\xE9t\xE9"));
    CloseArea();
  }
}

TEST_F(ReadAheadTest, OwnWritesAreSeenAtOnce) {
  for (const char* mode : {"t exclusive", "t"}) {
    SCOPED_TRACE(mode);
    tabletest::MakeNames("t.dbf", 20);
    USE(mode);
    GoTop();
    SKIP(2);
    ASSERT_EQ(RecNo(), 3);
    ASSERT_GT(Window().Count(), 5);  // records after 3 are held
    ASSERT_TRUE(RLock());
    tabletest::SetImageText(1, "CHANGED");
    REPLACE();
    DeleteRec();
    Poke("XY", 1, 3);
    Unlock();
    const bool exclusive = CurrentWorkArea()->exclusive;
    if (exclusive) Poke("POKED", 1, 5);  // needs no lock there
    SKIP(1);
    SKIP(-1);
    EXPECT_EQ(ImageText(1), Name("XYANGED"));
    EXPECT_TRUE(Deleted());
    EXPECT_EQ(Peek(1, 3), Name("XYANGED"));
    SKIP(2);
    EXPECT_EQ(ImageText(1), Name(exclusive ? "POKED" : "R5"));
    ASSERT_TRUE(ALock());
    ClearRecord();
    tabletest::SetImageText(1, "APPENDED");
    APPEND();
    Unlock();
    GoBottom();
    EXPECT_EQ(RecNo(), 21);
    EXPECT_EQ(ImageText(1), Name("APPENDED"));
    SKIP(-1);
    EXPECT_EQ(ImageText(1), Name("R20"));
    CloseArea();
  }
}

TEST_F(ReadAheadTest, AScanSeesRecordsAppendedElsewhereBeforeItEnds) {
  for (int records : {3, 20000}) {
    SCOPED_TRACE(records);
    tabletest::MakeNames("t.dbf", records);
    USE("t");
    GoTop();
    SKIP(1);
    ASSERT_EQ(AppendElsewhere(5), 0);
    int32_t seen = 2;
    std::string last;
    for (SKIP(1); !dEOF(); SKIP(1)) {
      ++seen;
      last = ImageText(1);
    }
    EXPECT_EQ(seen, records + 5);
    EXPECT_EQ(last, Name("N5"));
    // Backwards from the new end as well.
    GoBottom();
    EXPECT_EQ(ImageText(1), Name("N5"));
    SKIP(-5);
    EXPECT_EQ(ImageText(1), Name("R" + std::to_string(records)));
    CloseArea();
  }
}

TEST_F(ReadAheadTest, ALockMakesTheNextReadFresh) {
  struct Case {
    const char* name;
    bool (*lock)();
  } cases[] = {{"record lock", RLock}, {"append lock", ALock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tabletest::MakeNames("t.dbf", 50);
    USE("t");
    GoTop();
    SKIP(3);  // record 4; the window holds the records after it
    ASSERT_GT(Window().Count(), 10);
    ASSERT_EQ(ChangeElsewhere(5, "OTHER5"), 0);
    ASSERT_EQ(ChangeElsewhere(3, "OTHER3"), 0);
    ASSERT_TRUE(c.lock());
    SKIP(1);
    EXPECT_EQ(ImageText(1), Name("OTHER5"));
    Unlock();
    ASSERT_EQ(ChangeElsewhere(4, "OTHER4"), 0);
    ASSERT_TRUE(c.lock());
    SKIP(-1);
    EXPECT_EQ(ImageText(1), Name("OTHER4"));
    SKIP(-1);
    EXPECT_EQ(ImageText(1), Name("OTHER3"));
    Unlock();
    CloseArea();
  }
}

TEST_F(ReadAheadTest, SkipZeroAndGoReadTheFile) {
  tabletest::MakeNames("t.dbf", 50);
  USE("t");
  GoTop();
  SKIP(2);
  ASSERT_GT(Window().Count(), 10);
  ASSERT_EQ(ChangeElsewhere(3, "OTHER3"), 0);
  ASSERT_EQ(ChangeElsewhere(8, "OTHER8"), 0);
  ASSERT_EQ(ChangeElsewhere(9, "OTHER9"), 0);
  SKIP(0);
  EXPECT_EQ(ImageText(1), Name("OTHER3"));
  GO(8);
  EXPECT_EQ(ImageText(1), Name("OTHER8"));
  // The window was dropped by the fresh read: the step after it reads the
  // file again.
  SKIP(1);
  EXPECT_EQ(ImageText(1), Name("OTHER9"));
}

TEST_F(ReadAheadTest, ASharedWindowIsReadAgainOnceItHasAged) {
  OpenSharedUnderATestClock();
  ASSERT_EQ(ChangeElsewhere(2, "OTHER2"), 0);
  ASSERT_EQ(ChangeElsewhere(3, "OTHER3"), 0);
  fake_ticks += kWindowMaxAgeMs;
  SKIP(1);
  EXPECT_EQ(ImageText(1), Name("OTHER2"));
  EXPECT_EQ(Peek(1, 3), Name("OTHER3"));
}

// Within one move the age is looked at once, but a filter procedure may
// take long: after it, the age counts again.
TEST_F(ReadAheadTest, AfterASlowFilterProcedureTheAgeCountsAgain) {
  OpenSharedUnderATestClock();
  ASSERT_EQ(ChangeElsewhere(3, "OTHER3"), 0);
  CurrentWorkArea()->filter_proc = [] {
    if (RecNo() != 2) return true;
    fake_ticks += kWindowMaxAgeMs;  // a slow look at record 2, which it hides
    return false;
  };
  SKIP(1);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_EQ(ImageText(1), Name("OTHER3"));
}

}  // namespace
