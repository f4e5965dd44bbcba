// The lock protocol: exact byte ranges in the lock region, the per-area
// account (state, count, list), the limits, retries with waits, and the
// exclusive reopen. A second open of the same file stands in for another
// program: its byte-range locks conflict with ours as another process's do.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/platform/clock.h"
#include "engine/services/errors.h"
#include "engine/table/locks.h"
#include "engine/table/workarea.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::TableTest;

// A table with a 100-byte header (one field and padding) and 50-byte
// records, the layout whose lock offsets are easy to check by hand.
void MakeWideHeaderTable(const std::string& name, int records) {
  tabletest::MakeTable(name, {tabletest::Def("NAME", 'C', 49)});
  std::vector<uint8_t> b = qvtest::ReadBytes(name);
  b.resize(65);  // header and descriptors, without the end marker
  b.resize(100, 0);
  b[8] = 100;
  b[9] = 0;
  b[4] = static_cast<uint8_t>(records);
  for (int i = 1; i <= records; ++i) {
    std::string r = " " + tabletest::Pad("REC" + std::to_string(i), 49);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0x1A);
  qvtest::WriteBytes(name, b);
}

// Whether any open of the file holds a lock on the range, asked through a
// raw descriptor that bypasses the sharing rules.
bool RangeLockedAnywhere(const std::string& name, uint32_t offset, uint32_t length) {
  int fd = open(name.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fcntl(fd, F_OFD_GETLK, &fl);
  close(fd);
  return fl.l_type != F_UNLCK;
}

class LockTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    MakeWideHeaderTable("t.dbf", 10);
    USE("t");
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    ASSERT_EQ(CurrentWorkArea()->table.header_length, 100);
    ASSERT_EQ(RecSize(), 50);
    ASSERT_EQ(other_.Open("t.dbf", 0x40), 0);
  }
  void TearDown() override {
    other_.Close();
    TableTest::TearDown();
  }
  // Whether the other open can lock [offset, offset + length) (and lets go).
  bool OtherCanLock(uint32_t offset, uint32_t length) {
    if (other_.LockBytes(offset, length) != 0) return false;
    other_.UnlockBytes(offset, length);
    return true;
  }
  std::vector<int32_t> List() { return CurrentWorkArea()->lock_list; }
  uint8_t State() { return CurrentWorkArea()->lock_state; }

  platform::File other_;
};

TEST_F(LockTest, RecordAndAppendLocksCoverTheirExactRanges) {
  GO(3);
  ASSERT_TRUE(RLock());
  EXPECT_TRUE(RangeLockedAnywhere("t.dbf", 0x400000C8, 50));
  EXPECT_FALSE(OtherCanLock(0x400000C8, 1));
  EXPECT_FALSE(OtherCanLock(0x400000C8 + 49, 1));
  EXPECT_TRUE(OtherCanLock(0x400000C7, 1));
  EXPECT_TRUE(OtherCanLock(0x400000C8 + 50, 1));
  EXPECT_TRUE(OtherCanLock(0x40000001, 1));  // no append lock
  EXPECT_TRUE(UnlockRec(3));
  EXPECT_TRUE(OtherCanLock(0x400000C8, 50));

  ASSERT_TRUE(ALock());
  EXPECT_FALSE(OtherCanLock(0x40000001, 1));
  EXPECT_TRUE(OtherCanLock(0x40000000, 1));
  EXPECT_TRUE(OtherCanLock(0x40000002, 1));
  Unlock();
  EXPECT_EQ(State(), lsNone);
  EXPECT_TRUE(OtherCanLock(0x40000001, 1));

  ASSERT_TRUE(LockTableByte());
  EXPECT_FALSE(OtherCanLock(0x40000000, 1));
  UnlockTableByte();
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_TRUE(OtherCanLock(0x40000000, 1));
}

TEST_F(LockTest, LockHeldElsewhereFailsWithoutAReport) {
  GO(2);
  ASSERT_EQ(other_.LockBytes(0x40000000 + 100 + 50, 50), 0);
  ui_.boxes.clear();
  SetHandleErrorsAtOnce(true);
  EXPECT_FALSE(RLock());
  SetHandleErrorsAtOnce(false);
  EXPECT_EQ(Locks().LastLockError, 33);
  EXPECT_EQ(State(), lsNone);
  EXPECT_TRUE(ui_.boxes.empty());
  GO(1);
  EXPECT_TRUE(RLock());
}

TEST_F(LockTest, LockListOrderForTheUnlockSelectors) {
  for (int32_t n : {3, 7, 9}) {
    GO(n);
    ASSERT_TRUE(RLock());
  }
  EXPECT_EQ(List(), (std::vector<int32_t>{9, 7, 3}));
  EXPECT_EQ(CurrentWorkArea()->lock_count, 3);
  EXPECT_TRUE(UnlockRec(-2));  // the most recent
  EXPECT_EQ(List(), (std::vector<int32_t>{7, 3}));
  EXPECT_TRUE(OtherCanLock(0x40000000 + 100 + 8 * 50, 50));
  EXPECT_FALSE(OtherCanLock(0x40000000 + 100 + 2 * 50, 50));
  EXPECT_TRUE(UnlockRec(-1));  // the oldest
  EXPECT_EQ(List(), (std::vector<int32_t>{7}));
  EXPECT_TRUE(OtherCanLock(0x40000000 + 100 + 2 * 50, 50));
  EXPECT_EQ(State(), lsRecords);
  EXPECT_TRUE(UnlockRec(-3));
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(State(), lsNone);
  EXPECT_EQ(CurrentWorkArea()->lock_count, 0);
  EXPECT_TRUE(OtherCanLock(0x40000000 + 100 + 6 * 50, 50));
}

TEST_F(LockTest, RepeatedRecordLockAddsOneEntry) {
  GO(4);
  ASSERT_TRUE(RLock());
  ASSERT_TRUE(RLock());
  EXPECT_EQ(List(), (std::vector<int32_t>{4}));
  EXPECT_TRUE(IsLocked(4));
  EXPECT_FALSE(IsLocked(5));
  EXPECT_TRUE(UnlockRec(4));
  EXPECT_EQ(State(), lsNone);
}

TEST_F(LockTest, UnlockRecSelectorsThatReleaseNothing) {
  SetHandleErrorsAtOnce(true);  // these are stored, never shown
  ui_.boxes.clear();
  EXPECT_FALSE(UnlockRec(5));
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Record not locked. [UnlockRec(5)]");
  for (int32_t n : {0, -4, -100}) {
    EXPECT_FALSE(UnlockRec(n));
    EXPECT_EQ(Errors().ErrorCode, 220);
    EXPECT_EQ(Errors().ErrorMessage, "[UnlockRec(" + std::to_string(n) + ")]");
  }
  EXPECT_TRUE(UnlockRec(-1));  // nothing held: nothing to release
  EXPECT_TRUE(UnlockRec(-2));
  EXPECT_TRUE(UnlockRec(-3));
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_TRUE(ui_.boxes.empty());
  SetHandleErrorsAtOnce(false);
}

TEST_F(LockTest, AppendAndRecordLocksExcludeEachOther) {
  GO(1);
  ASSERT_TRUE(RLock());
  EXPECT_FALSE(ALock());
  EXPECT_EQ(Errors().ErrorCode, 0);
  Unlock();
  ASSERT_TRUE(ALock());
  EXPECT_TRUE(ALock());  // already held
  EXPECT_FALSE(RLock());
  EXPECT_EQ(State(), lsAppend);
  // The whole-file state, which no command enters, covers every record.
  Unlock();
  CurrentWorkArea()->lock_state = lsFile;
  EXPECT_TRUE(IsLocked(8));
  EXPECT_FALSE(ALock());
  EXPECT_FALSE(RLock());
}

TEST_F(LockTest, RecordLockLimit) {
  Locks().RLockLimit = 2;
  GO(1);
  ASSERT_TRUE(RLock());
  GO(2);
  ASSERT_TRUE(RLock());
  GO(3);
  EXPECT_FALSE(RLock());
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, "Quorvin record lock limit exceeded [RLock]");
  GO(2);
  Errors().ErrorCode = 0;
  EXPECT_FALSE(RLock());  // even an already locked record, once the limit is reached
  EXPECT_EQ(Errors().ErrorCode, 212);
}

TEST_F(LockTest, NoSystemLocksWithoutNetworkLockingOrWhenExclusive) {
  for (bool network : {false, true}) {
    SCOPED_TRACE(network);
    other_.Close();
    Areas().NetworkLocking = network;
    USE(network ? "t exclusive" : "t");
    ASSERT_EQ(Errors().ErrorCode, 0);
    EXPECT_TRUE(CurrentWorkArea()->exclusive);
    GO(3);
    EXPECT_TRUE(RLock());
    EXPECT_EQ(List(), (std::vector<int32_t>{3}));
    EXPECT_FALSE(RangeLockedAnywhere("t.dbf", 0x40000000 + 100 + 2 * 50, 50));
    EXPECT_TRUE(UnlockRec(-3));
    EXPECT_TRUE(ALock());
    EXPECT_EQ(State(), lsAppend);
    EXPECT_FALSE(RangeLockedAnywhere("t.dbf", 0x40000001, 1));
    Unlock();
    EXPECT_EQ(Errors().ErrorCode, 0);
    CloseArea();
  }
}

TEST_F(LockTest, RetriesWaitBetweenAttemptsAndAskTheFailedProc) {
  GO(2);
  ASSERT_EQ(other_.LockBytes(0x40000000 + 100 + 50, 50), 0);
  Locks().LockRetries = 2;
  Locks().LockWaitSecs = 1;
  int asked = 0;
  Locks().LockFailedProc = [&] {
    ++asked;
    return false;
  };
  ui_.process_messages_calls = 0;
  platform::FakeClock clock;
  EXPECT_FALSE(RLock());
  EXPECT_EQ(clock.SleptMs(), 2000u);  // two waits of a second between the three attempts
  EXPECT_EQ(asked, 1);
  EXPECT_GT(ui_.process_messages_calls, 0);

  // A failed proc that answers true starts the attempts over; the second
  // round succeeds because the other side lets go.
  Locks().LockWaitSecs = 0;
  asked = 0;
  Locks().LockFailedProc = [&] {
    ++asked;
    other_.UnlockBytes(0x40000000 + 100 + 50, 50);
    return true;
  };
  EXPECT_TRUE(RLock());
  EXPECT_EQ(asked, 1);
}

TEST_F(LockTest, CloseReleasesEveryLock) {
  GO(5);
  ASSERT_TRUE(RLock());
  CloseArea();
  EXPECT_TRUE(OtherCanLock(0x40000000 + 100 + 4 * 50, 50));
}

TEST_F(LockTest, ReopenExclusiveAndBack) {
  other_.Close();
  GO(3);
  ASSERT_TRUE(RLock());
  EXPECT_EQ(ReopenExclusive(true), 0);
  EXPECT_TRUE(CurrentWorkArea()->exclusive);
  EXPECT_EQ(CurrentWorkArea()->table.open_mode, 0x12);
  platform::File probe;
  EXPECT_EQ(probe.Open("t.dbf", 0x40), 32);
  EXPECT_EQ(ReopenExclusive(false), 0);
  EXPECT_FALSE(CurrentWorkArea()->exclusive);
  ASSERT_EQ(probe.Open("t.dbf", 0x40), 0);
  // The record lock held before the reopens is a system lock again.
  EXPECT_NE(probe.LockBytes(0x40000000 + 100 + 2 * 50, 1), 0);
  // The table still reads.
  GO(7);
  EXPECT_EQ(tabletest::ImageText(1), tabletest::Pad("REC7", 49));

  // Refused while another program has the file open; the table stays usable.
  EXPECT_EQ(ReopenExclusive(true), 32);
  EXPECT_FALSE(CurrentWorkArea()->exclusive);
  GO(8);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(tabletest::ImageText(1), tabletest::Pad("REC8", 49));
  probe.Close();

  // A table that USE opened exclusive is not reopened.
  USE("t exclusive");
  EXPECT_EQ(ReopenExclusive(false), 5);
  EXPECT_TRUE(CurrentWorkArea()->exclusive);
}

}  // namespace
