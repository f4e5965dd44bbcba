// Two programs on one shared table, as real processes: concurrent appends
// under the append lock, records appended elsewhere becoming reachable, and
// record locks excluding the other process until released.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/platform/clock.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/locks.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::TableTest;

// Runs `body` in a child process with a freshly started engine; the child's
// exit code is what body returns.
template <typename Body>
pid_t Spawn(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    StartTableEngine();
    SetHandleErrorsAtOnce(false);
    int code = body();
    _exit(code);
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  return qvtest::WaitChild(pid);
}

class SharingTest : public TableTest {
 protected:
  void MakeLog() {
    tabletest::MakeTable("log.dbf", {tabletest::Def("TAG", 'C', 1), tabletest::Def("SEQ", 'N', 6)});
  }
};

// One writer: appends `count` records tagged `tag`, each under its own
// append lock. Exit code 0 on success.
int AppendRecords(char tag, int count) {
  USE("log");
  if (Errors().ErrorCode != 0) return 10;
  for (int i = 1; i <= count; ++i) {
    // The other writer holds the byte only for one append; ten seconds
    // without getting it means it never lets go.
    for (int tries = 0; !ALock(); ++tries) {
      if (tries == 10000) return 13;
      platform::SleepMs(1);
    }
    ClearRecord();
    tabletest::SetImageText(1, std::string(1, tag));
    tabletest::SetImageInt(2, i);
    APPEND();
    if (Errors().ErrorCode != 0) return 11;
    Unlock();
  }
  CloseArea();
  return Errors().ErrorCode == 0 ? 0 : 12;
}

TEST_F(SharingTest, TwoProcessesAppendUnderTheAppendLock) {
  MakeLog();
  pid_t a = Spawn([] { return AppendRecords('A', 1000); });
  pid_t b = Spawn([] { return AppendRecords('B', 1000); });
  ASSERT_EQ(ExitCodeOf(a), 0);
  ASSERT_EQ(ExitCodeOf(b), 0);

  std::vector<uint8_t> bytes = qvtest::ReadBytes("log.dbf");
  EXPECT_EQ(qv::DecodeFixed32(bytes.data() + 4), 2000u);

  USE("log");
  ASSERT_EQ(Errors().ErrorCode, 0);
  ASSERT_EQ(RecCount(), 2000);
  const DbfFile& t = CurrentWorkArea()->table;
  EXPECT_EQ(bytes.size(), t.header_length + 2000u * t.record_length + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  std::set<std::pair<std::string, int32_t>> seen;
  for (GoTop(); !dEOF(); SKIP(1)) {
    EXPECT_FALSE(Deleted()) << RecNo();
    seen.insert({tabletest::ImageText(1), tabletest::ImageInt(2)});
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_TRUE(seen.count({"A", 1000}) && seen.count({"B", 1000}) && seen.count({"A", 1}));
}

TEST_F(SharingTest, RecordsAppendedElsewhereBecomeReachable) {
  MakeLog();
  USE("log");
  ASSERT_EQ(RecCount(), 0);
  ASSERT_EQ(ExitCodeOf(Spawn([] { return AppendRecords('C', 3); })), 0);
  EXPECT_EQ(RecCount(), 3);
  GO(3);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(tabletest::ImageInt(2), 3);
  GoTop();
  SKIP(2);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_FALSE(dEOF());
}

// A reader that opened the table while it was empty starts at GoTop and
// reads what the other program appended since; so does one that had read it
// to its end before.
TEST_F(SharingTest, GoTopSeesRecordsAppendedSinceTheOpen) {
  MakeLog();
  USE("log");
  ASSERT_TRUE(dEOF());
  ASSERT_EQ(ExitCodeOf(Spawn([] { return AppendRecords('D', 2); })), 0);
  GoTop();
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(RecNo(), 1);
  EXPECT_FALSE(dEOF());
  EXPECT_EQ(tabletest::ImageText(1), "D");
  ASSERT_EQ(ExitCodeOf(Spawn([] { return AppendRecords('E', 1); })), 0);
  int seen = 0;
  for (GoTop(); !dEOF(); SKIP(1)) ++seen;
  EXPECT_EQ(seen, 3);
}

// Closing a table it appended to, a program must not write its end marker
// while another program holds the append lock: that byte may be the other
// program's next record.
TEST_F(SharingTest, CloseLeavesTheEndToAnAppenderHoldingTheLock) {
  MakeLog();
  USE("log");
  ASSERT_TRUE(ALock());
  ClearRecord();
  APPEND();
  APPEND();
  Unlock();
  const size_t size_before = qvtest::ReadBytes("log.dbf").size();
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = Spawn([&] {
    USE("log");
    if (!ALock()) return 30;
    char c = '1';
    if (write(to_parent[1], &c, 1) != 1) return 31;
    if (read(to_child[0], &c, 1) != 1) return 32;
    ClearRecord();
    tabletest::SetImageText(1, "Z");
    APPEND();
    Unlock();
    CloseArea();
    return Errors().ErrorCode == 0 ? 0 : 33;
  });
  char c = 0;
  ASSERT_TRUE(qvtest::ReadByteWithin(to_parent[0], &c));
  {
    platform::FakeClock clock;
    CloseArea();  // gives up waiting for the append byte after about a second
    EXPECT_EQ(clock.SleptMs(), 1000u);
  }
  std::vector<uint8_t> bytes = qvtest::ReadBytes("log.dbf");
  EXPECT_EQ(bytes.size(), size_before);  // no end marker written
  EXPECT_EQ(bytes[4], 2);                // but the count is up to date
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  EXPECT_EQ(ExitCodeOf(child), 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  USE("log");
  EXPECT_EQ(RecCount(), 3);
  GO(3);
  EXPECT_EQ(tabletest::ImageText(1), "Z");
  EXPECT_EQ(qvtest::ReadBytes("log.dbf").back(), 0x1A);
}

TEST_F(SharingTest, LockedRecordWaitsForTheOtherProcess) {
  tabletest::MakeNames("t.dbf", 5);
  USE("t");
  GO(2);
  ASSERT_TRUE(RLock());
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = Spawn([&] {
    USE("t");
    GO(2);
    if (RLock()) return 20;  // must be refused while the parent holds it
    if (Locks().LastLockError != 33) return 21;
    GO(3);
    if (!RLock()) return 22;  // another record is free
    char c = '1';
    if (write(to_parent[1], &c, 1) != 1) return 23;
    if (read(to_child[0], &c, 1) != 1) return 24;
    GO(2);
    if (!RLock()) return 25;  // released by the parent now
    tabletest::SetImageText(1, "CHILD");
    REPLACE();
    if (Errors().ErrorCode != 0) return 26;
    Unlock();
    CloseArea();
    return 0;
  });
  char c = 0;
  ASSERT_TRUE(qvtest::ReadByteWithin(to_parent[0], &c));
  // The child holds record 3 now.
  GO(3);
  EXPECT_FALSE(RLock());
  GO(2);
  EXPECT_TRUE(UnlockRec(2));
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  EXPECT_EQ(ExitCodeOf(child), 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  SKIP(0);
  EXPECT_EQ(tabletest::ImageText(1), "CHILD    ");
}

}  // namespace
