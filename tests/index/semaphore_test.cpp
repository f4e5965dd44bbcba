// The semaphore file between programs: logins, the readers count holding off
// a writer, the update counter making the others re-read their anchors, the
// last logout deleting the file. The other program is a forked process with
// its own engine; the two talk over pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/services/errors.h"
#include "index/index_testing.h"
#include "index/programs.h"

namespace indextest {
namespace {

class SemaphoreTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    MakeRows("cust.dbf", {Def("NAME", 'C', 6)}, {{"BB"}, {"AA"}, {"CC"}});
    // The index is built under exclusive use, because MakeIndex refuses a table that it cannot
    // have alone.
    UseExclusive("cust.dbf");
    ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, ""));
    qv::CloseArea();
  }

  // Opens the table shared with its index in area 1.
  static bool OpenShared() {
    qv::Select(1);
    qv::USE("cust.dbf");
    if (qv::Errors().ErrorCode != 0) return false;
    return qv::SetIndexTo("");
  }

  static std::vector<uint8_t> Record() { return qvtest::ReadBytes("cust.@s@"); }
};

TEST_F(SemaphoreTest, TwoProgramsLoggedInShowTwoUsersAndTheLastLogoutDeletesTheFile) {
  Program other = Program::Start([](int in, int out) {
    Await(in);  // logs in second
    if (!OpenShared()) return 1;
    Say(out, static_cast<char>('0' + qv::CurrentIndexState()->semaphore->login_number));
    Await(in);
    qv::CloseArea();
    Say(out, 'c');
    return 0;
  });
  ASSERT_TRUE(OpenShared()) << qv::Errors().ErrorMessage;
  EXPECT_EQ(qv::CurrentIndexState()->semaphore->login_number, 1);
  other.Tell('l');
  EXPECT_EQ(other.Hear(), '2');
  EXPECT_EQ(Record(), (std::vector<uint8_t>{2, 0, 0, 0}));
  other.Tell('x');
  EXPECT_EQ(other.Hear(), 'c');
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 0, 0, 0}));
  qv::CloseArea();
  EXPECT_FALSE(std::ifstream("cust.@s@").good());
}

TEST_F(SemaphoreTest, AReaderHoldsOffAWriterUntilItStopsReading) {
  Program reader = Program::Start([](int in, int out) {
    if (!OpenShared()) return 1;
    qv::SetReadSemaphoreProc(true);
    Say(out, 'r');
    Await(in);
    // Let the writer poll for a while, then leave the bracket.
    qv::platform::SleepMs(300);
    Say(out, 'd');
    qv::SetReadSemaphoreProc(false);
    Await(in);
    qv::CloseArea();
    return qv::Errors().ErrorCode == 0 ? 0 : 2;
  });
  ASSERT_TRUE(OpenShared());
  ASSERT_EQ(reader.Hear(), 'r');
  EXPECT_EQ(Record(), (std::vector<uint8_t>{2, 1, 0, 0}));
  reader.Tell('g');
  qv::SetLockSemaphoreProc(true);  // waits for the reader's DECREAD
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  EXPECT_EQ(reader.Hear(0), 'd');  // already said before the lock could be had
  EXPECT_TRUE(qv::CurrentIndexState()->semaphore->locked);
  qv::SetLockSemaphoreProc(false);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{2, 0, 1, 0}));
  reader.Tell('x');
  EXPECT_EQ(reader.Wait(), 0);
  qv::CloseArea();
  EXPECT_FALSE(std::ifstream("cust.@s@").good());
}

TEST_F(SemaphoreTest, TheUpdateCounterMakesTheOtherProgramReReadItsAnchorsOnce) {
  Program other = Program::Start([](int in, int out) {
    if (!OpenShared()) return 1;
    Say(out, 'o');
    Await(in);
    qv::SetReadSemaphoreProc(true);
    // The first call sees the counter at 1 where this program last knew 0, and takes note of it,
    // so the second call finds nothing new.
    const bool first = qv::CheckIndexChanged();
    const bool second = qv::CheckIndexChanged();
    qv::SetReadSemaphoreProc(false);
    Say(out, first ? 'T' : 'F');
    Say(out, second ? 'T' : 'F');
    qv::CloseArea();
    return 0;
  });
  ASSERT_TRUE(OpenShared());
  // Waiting here puts the child's opening before the update, so that what it has read dates from
  // counter 0.
  ASSERT_EQ(other.Hear(), 'o');
  qv::SetLockSemaphoreProc(true);
  qv::SetLockSemaphoreProc(false);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{2, 0, 1, 0}));
  EXPECT_FALSE(qv::CheckIndexChanged());  // the writer saw its own change
  other.Tell('g');
  EXPECT_EQ(other.Hear(), 'T');
  EXPECT_EQ(other.Hear(), 'F');
  EXPECT_EQ(other.Wait(), 0);
  qv::CloseArea();
}

// A link under the semaphore file's name (to anyone's file) is never
// emptied nor written: the shared open of the index fails and says why.
TEST_F(SemaphoreTest, ALinkUnderTheSemaphoreNameIsNeverWritten) {
  qvtest::WriteText("victim.txt", "someone's text");
  ASSERT_EQ(symlink("victim.txt", "cust.@s@"), 0);
  try {
    EXPECT_FALSE(OpenShared());
    ADD_FAILURE() << "the index opened";
  } catch (const qv::EQuorvinError& e) {  // never passed over silently
    EXPECT_NE(std::string(e.what()).find("Error # 5 (File access denied)"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("cust.@s@ is a symbolic link"), std::string::npos)
        << e.what();
  }
  const std::vector<uint8_t> text = qvtest::ReadBytes("victim.txt");
  EXPECT_EQ(std::string(text.begin(), text.end()), "someone's text");
}

TEST_F(SemaphoreTest, NestingCountsAndTheReadersLimit) {
  ASSERT_TRUE(OpenShared());
  qv::SetReadSemaphoreProc(true);
  qv::SetReadSemaphoreProc(true);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 1, 0, 0}));
  qv::SetReadSemaphoreProc(false);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 1, 0, 0}));
  qv::SetReadSemaphoreProc(false);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 0, 0, 0}));
  // The writer's own reads leave the file alone.
  qv::SetLockSemaphoreProc(true);
  qv::SetReadSemaphoreProc(true);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 1, 0, 0}));
  qv::SetReadSemaphoreProc(false);
  qv::SetLockSemaphoreProc(false);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 0, 1, 0}));
  qv::SetLockSemaphoreProc(false);
  EXPECT_EQ(qv::Errors().ErrorCode, 254);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Non-symmetrical Lock-Unlock [SetLockSemaphoreProc]");
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 0, 1, 0}));
  qv::CurrentIndexState()->lock_level = 0;
  // 127 readers stay 127.
  qvtest::WriteBytes("cust.@s@", {1, 127, 1, 0});
  qv::SetReadSemaphoreProc(true);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 127, 1, 0}));
  qv::SetReadSemaphoreProc(false);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 126, 1, 0}));
  qvtest::WriteBytes("cust.@s@", {1, 0, 1, 0});
  qv::CloseArea();
}

TEST_F(SemaphoreTest, AStaleReaderCountTimesTheWriterOut) {
  ASSERT_TRUE(OpenShared());
  qvtest::WriteBytes("cust.@s@", {2, 1, 0, 0});  // a reader that ended without logging out
  qv::platform::FakeClock clock;
  try {
    qv::SetLockSemaphoreProc(true);
    ADD_FAILURE() << "no timeout";
  } catch (const qv::EQuorvinError& e) {
    const std::string name = qv::SemaphoreFileName();
    EXPECT_NE(std::string(e.what()).find("101 second timeout, cannot read: " + name + "\r\n" +
                                         "Possible cause: Other user's program has terminated "
                                         "abnormally.\r\nCure: Log all users of this application "
                                         "off the network,\r\nthen delete " +
                                         name),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(qv::Errors().ErrorCode, 1202);
  EXPECT_GE(clock.SleptMs(), 99000u);  // 1820 ticks of 1/18.2 s
  qv::CurrentIndexState()->lock_level = 0;
  qv::CurrentIndexState()->semaphore->lock_nesting = 0;
  qvtest::WriteBytes("cust.@s@", {1, 0, 0, 0});
  qv::CloseArea();
}

// A scan in natural order of a shared indexed table costs what it costs
// without the index: its moves never write the semaphore file nor read the
// index. In a tag's
// order every move is a reader of its own (INCREAD and DECREAD each write
// the record), unless the scan holds one bracket around its moves.
TEST_F(SemaphoreTest, NaturalOrderMovesLeaveTheSemaphoreFileAlone) {
  ASSERT_TRUE(OpenShared());
  auto semaphore_writes = [](auto scan) {
    qv::platform::FaultScope count(qv::platform::FileFault(qv::platform::FileOp::kWrite, 0)
                                       .OnPath("cust.@s@"));
    scan();
    return qv::platform::FileOpCalls(qv::platform::FileOp::kWrite);
  };
  auto walk = [] {
    std::vector<int32_t> recs;
    for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1)) recs.push_back(qv::RecNo());
    qv::GoBottom();
    qv::SKIP(-1);
    qv::GO(3);
    return recs;
  };
  std::vector<int32_t> natural, keyed, held;
  qv::Set_Order_To(0);
  EXPECT_EQ(semaphore_writes([&] { natural = walk(); }), 0);
  EXPECT_EQ(natural, (std::vector<int32_t>{1, 2, 3}));
  {
    // Nor do they read the index file.
    qv::platform::FaultScope count(
        qv::platform::FileFault(qv::platform::FileOp::kRead, 0).OnPath("cust.mdx"));
    EXPECT_EQ(walk(), natural);
    EXPECT_EQ(qv::platform::FileOpCalls(qv::platform::FileOp::kRead), 0);
  }
  qv::Set_Order_To(1);
  EXPECT_GE(semaphore_writes([&] { keyed = walk(); }), 2 * 4);
  EXPECT_EQ(keyed, (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(semaphore_writes([&] {
              qv::SetReadSemaphoreProc(true);
              held = walk();
              qv::SetReadSemaphoreProc(false);
            }),
            2);
  EXPECT_EQ(held, keyed);
  EXPECT_EQ(Record(), (std::vector<uint8_t>{1, 0, 0, 0}));
  qv::CloseArea();
}

// A writer that waits is not starved by readers that come one after the
// other: while it waits (holding the waiting-writer byte) a new reader holds
// back until the writer's phase is over, so the writer gets in as soon as
// the readers already counted have left.
TEST_F(SemaphoreTest, AWaitingWriterGoesBeforeTheReadersThatComeAfterIt) {
  Program reader = Program::Start([](int in, int out) {
    if (!OpenShared()) return 1;
    qv::SetReadSemaphoreProc(true);
    Say(out, 'r');
    Await(in);  // the writer is waiting now
    qv::SetReadSemaphoreProc(false);
    // At once a reader again: it must wait for the writer's phase.
    qv::SetReadSemaphoreProc(true);
    const uint16_t counter = qv::CurrentIndexState()->semaphore->Counter();
    qv::SetReadSemaphoreProc(false);
    Say(out, counter == 1 ? 'w' : 'n');
    Await(in);
    qv::CloseArea();
    return qv::Errors().ErrorCode == 0 ? 0 : 2;
  });
  Program writer = Program::Start([](int in, int out) {
    if (!OpenShared()) return 1;
    Await(in);
    Say(out, 's');
    qv::SetLockSemaphoreProc(true);  // waits for the first reader
    if (qv::Errors().ErrorCode != 0) return 3;
    qv::platform::SleepMs(200);  // a write phase that takes a while
    qv::SetLockSemaphoreProc(false);
    Await(in);
    qv::CloseArea();
    return qv::Errors().ErrorCode == 0 ? 0 : 2;
  });
  ASSERT_EQ(reader.Hear(), 'r');
  writer.Tell('g');
  ASSERT_EQ(writer.Hear(), 's');
  // Until the writer holds the waiting-writer byte.
  qv::platform::File probe;
  ASSERT_EQ(probe.Open("cust.@s@", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
  for (int i = 0; i < 2000 && !probe.RangeLockedByOther(8, 1); ++i) qv::platform::SleepMs(5);
  ASSERT_TRUE(probe.RangeLockedByOther(8, 1));
  reader.Tell('g');
  EXPECT_EQ(reader.Hear(), 'w');  // it read after the writer's phase, not before
  reader.Tell('x');
  writer.Tell('x');
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(SemaphoreTest, ExclusiveTablesNeverCreateOneAndTheDirectorySettingMovesIt) {
  UseExclusive("cust.dbf");
  ASSERT_TRUE(qv::SetIndexTo(""));
  qv::SetReadSemaphoreProc(true);
  qv::SetReadSemaphoreProc(false);
  EXPECT_FALSE(std::ifstream("cust.@s@").good());
  qv::CloseArea();
  std::filesystem::create_directory("sem");
  qv::IndexSettings().SemaphoreDirectory = Dir() + "/sem";
  ASSERT_TRUE(OpenShared());
  EXPECT_EQ(qv::SemaphoreFileName(), Dir() + "/sem/cust.@s@");
  EXPECT_TRUE(std::ifstream("sem/cust.@s@").good());
  EXPECT_FALSE(std::ifstream("cust.@s@").good());
  qv::CloseArea();
  EXPECT_FALSE(std::ifstream("sem/cust.@s@").good());
}

TEST_F(SemaphoreTest, RebuildingAnIndexAnotherProgramHasOpenIsRefused) {
  Program other = Program::Start([](int in, int out) {
    if (!OpenShared()) return 1;
    Say(out, 'o');
    Await(in);
    qv::CloseArea();
    return 0;
  });
  ASSERT_EQ(other.Hear(), 'o');
  qv::Select(1);
  qv::USE("cust.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  const std::vector<uint8_t> before = qvtest::ReadBytes("cust.mdx");
  // The other program keeps the file open: it is neither deleted under it
  // nor rebuilt, since the table cannot be had alone.
  EXPECT_FALSE(qv::MakeIndex({Tag("NAME", "NAME", "", true)}, ""));
  EXPECT_EQ(qv::Errors().ErrorCode, 225);
  EXPECT_EQ(qv::Errors().ErrorMessage, qv::DbfName() + " MakeIndex(" + Dir() + "/cust.mdx)");
  EXPECT_TRUE(qvtest::ReadBytes("cust.mdx") == before);
  other.Tell('x');
  EXPECT_EQ(other.Wait(), 0);
  qv::CloseArea();
}

}  // namespace
}  // namespace indextest
