// The fault-injecting mode of the file layer: which call fails, with which
// code, what a short write leaves in the file, and that nothing else changes.
#include <errno.h>

#include <string>

#include "engine/platform/files.h"
#include "tests/support/engine_test.h"

namespace qv::platform {
namespace {

class FileFaultsTest : public qvtest::EngineTest<> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qvtest::WriteText("t.dbf", "0123456789");
    ASSERT_EQ(file_.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  }
  void TearDown() override {
    file_.Close();
    EngineTest::TearDown();
  }
  std::string Contents() {
    std::vector<uint8_t> b = qvtest::ReadBytes("t.dbf");
    return std::string(b.begin(), b.end());
  }
  File file_;
};

// Each operation fails on its nth call with the code the real failure of
// that errno gives; the calls before and after it work.
TEST_F(FileFaultsTest, TheNthCallFailsWithTheCodeOfTheRealFailure) {
  struct Case {
    FileOp op;
    int error;
    uint16_t code;
  } cases[] = {
      {FileOp::kWrite, ENOSPC, kWriteError},    {FileOp::kWrite, EIO, kWriteError},
      {FileOp::kWrite, EDQUOT, kWriteError},    {FileOp::kWrite, EBADF, kInvalidHandle},
      {FileOp::kFlush, EIO, kWriteError},       {FileOp::kFlush, EINVAL, kOk},
      {FileOp::kTruncate, ENOSPC, kWriteError}, {FileOp::kTruncate, EPERM, kAccessDenied},
      {FileOp::kRename, EACCES, kAccessDenied}, {FileOp::kRename, EXDEV, 17},
      {FileOp::kRename, ENOENT, kFileNotFound}, {FileOp::kRead, EIO, kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    SCOPED_TRACE(c.error);
    qvtest::WriteText("t.dbf", "0123456789");
    FaultScope fault(FileFault(c.op, 2, c.error));
    auto call = [&](int i) -> uint16_t {
      switch (c.op) {
        case FileOp::kWrite:
          return file_.WriteAt(static_cast<uint64_t>(i), "X", 1);
        case FileOp::kFlush:
          return file_.Flush();
        case FileOp::kTruncate:
          return file_.Truncate(static_cast<uint64_t>(10 - i));
        case FileOp::kRename: {
          const std::string from = i % 2 == 0 ? "t.dbf" : "u.dbf";
          return RenameFile(from, i % 2 == 0 ? "u.dbf" : "t.dbf");
        }
        case FileOp::kRead: {
          char byte = 0;
          return file_.ReadAt(static_cast<uint64_t>(i), &byte, 1);
        }
      }
      return 0;
    };
    EXPECT_EQ(call(0), kOk);
    EXPECT_EQ(call(1), c.code);
    EXPECT_EQ(call(1), kOk);  // the same call again: the fault has passed
    EXPECT_EQ(fault.Hits(), 1);
    EXPECT_EQ(FileOpCalls(c.op), 3);
    if (c.op == FileOp::kWrite) {
      EXPECT_EQ(Contents(), "XX23456789");  // no byte of the failed write
    }
    if (c.op == FileOp::kTruncate) {
      EXPECT_EQ(Contents(), "012345678");
    }
    if (c.op == FileOp::kRename) {
      EXPECT_TRUE(FileExists("t.dbf"));
      EXPECT_FALSE(FileExists("u.dbf"));
    }
  }
}

// A disk that fills up in the middle of a write: the first bytes land, the
// call fails, and with `sticky` every write after it fails too.
TEST_F(FileFaultsTest, ShortWriteLeavesItsFirstBytesAndStickyFaultsStay) {
  FaultScope fault(FileFault(FileOp::kWrite, 2, ENOSPC).Written(3).Sticky());
  EXPECT_EQ(file_.WriteAt(0, "AB", 2), kOk);
  EXPECT_EQ(file_.WriteAt(4, "abcdefgh", 8), kWriteError);
  EXPECT_EQ(file_.WriteAt(0, "Z", 1), kWriteError);
  EXPECT_EQ(file_.Flush(), kOk);  // only writes are failed
  EXPECT_EQ(Contents(), "AB23abc789");
  EXPECT_EQ(fault.Hits(), 2);
  ClearFileFault();
  EXPECT_EQ(file_.WriteAt(0, "Z", 1), kOk);
}

// A full disk: rewriting bytes the file has still works, growing it fails.
TEST_F(FileFaultsTest, GrowingOnlyFaultsLetTheFileBeRewritten) {
  FaultScope fault(FileFault(FileOp::kWrite, 1, ENOSPC).Growing().Sticky().Written(2));
  EXPECT_EQ(file_.WriteAt(0, "AB", 2), kOk);
  EXPECT_EQ(file_.WriteAt(8, "CD", 2), kOk);           // ends at the end: no growth
  EXPECT_EQ(file_.WriteAt(9, "xyz", 3), kWriteError);  // the first growing write: two bytes land
  EXPECT_EQ(file_.WriteAt(11, "!", 1), kWriteError);   // the disk stays full
  EXPECT_EQ(file_.WriteAt(3, "E", 1), kOk);
  EXPECT_EQ(Contents(), "AB2E4567Cxy");
  EXPECT_EQ(fault.Hits(), 2);
}

// Only calls on files whose path contains the given part count; with nth 0
// nothing fails and the calls are only counted.
TEST_F(FileFaultsTest, PathFilterAndCountingOnly) {
  File memo;
  ASSERT_EQ(memo.Create("t.dbt", fmReadWrite | fmShareExclusive), kOk);
  {
    FaultScope fault(FileFault(FileOp::kWrite, 1, EIO).OnPath(".dbt"));
    EXPECT_EQ(file_.WriteAt(0, "A", 1), kOk);
    EXPECT_EQ(memo.WriteAt(0, "B", 1), kWriteError);
    EXPECT_EQ(FileOpCalls(FileOp::kWrite), 1);
  }
  {
    FaultScope count(FileFault(FileOp::kWrite, 0));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file_.WriteAt(0, "A", 1), kOk);
    EXPECT_EQ(memo.Flush(), kOk);
    EXPECT_EQ(FileOpCalls(FileOp::kWrite), 5);
    EXPECT_EQ(FileOpCalls(FileOp::kFlush), 1);
    EXPECT_EQ(count.Hits(), 0);
  }
  EXPECT_EQ(FileOpCalls(FileOp::kWrite), 0);  // disarmed: nothing is counted
}

}  // namespace
}  // namespace qv::platform
