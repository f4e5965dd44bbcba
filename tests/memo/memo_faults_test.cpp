// Memo writes when the disk fails: a flush that fails when a memo is closed
// after writing, and a rename that fails when a packed memo file takes the
// place of the old one. Each ends with the engine's error, and the table and
// its memos open again as they were before the fault.
#include <errno.h>
#include <gtest/gtest.h>

#include "engine/platform/files.h"
#include "engine/services/errors.h"
#include "memo_testing.h"

namespace memotest {
namespace {

using qv::Errors;
using qv::platform::FaultScope;
using qv::platform::FileFault;
using qv::platform::FileOp;

class MemoFaultsTest : public MemoTest {};

TEST_F(MemoFaultsTest, FailingFlushWhenAMemoIsClosed) {
  MakeMemoTable("t.dbf", 0x8B, {0, 0}, true);
  const int32_t kept = qv::AddMemo("written before");
  qv::Poke(Ref(kept), 2, 1);
  qv::GO(2);
  int32_t n = 0;
  auto f = qv::AssignMemo(&n);
  ASSERT_EQ(f->Rewrite(), 0);
  ASSERT_EQ(f->Write("never committed"), 0);
  {
    FaultScope fault(FileFault(FileOp::kFlush, 1, EIO).OnPath("t.dbt"));
    EXPECT_EQ(f->Close(), 29);
    EXPECT_EQ(fault.Hits(), 1);
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Errors().ErrorCode, 29);
  EXPECT_EQ(Errors().ErrorMessage.substr(Errors().ErrorMessage.size() - 20),
            "[EditMemo/CloseMemo]");
  qv::CloseAll();

  qv::USE("t.dbf");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(qv::RecCount(), 2);
  EXPECT_EQ(qv::MemoTextOf(qv::MemoReference(qv::Peek(2, 1))), "written before");
  EXPECT_EQ(qv::Peek(2, 2), Ref(0));
}

TEST_F(MemoFaultsTest, FailingRenameLeavesTheMemoFileAsItWas) {
  const struct {
    uint8_t type;
    const char* memo;
  } cases[] = {{0x8B, "t.dbt"}, {0x83, "t.dbt"}, {0xF5, "t.fpt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    MakeMemoTable("t.dbf", c.type, {0, 0, 0}, true);
    const int32_t a = qv::AddMemo("memo A");
    qv::AddMemo(std::string(2000, 'x'));  // referred to by nothing: a pack drops it
    const int32_t b = qv::AddMemo("memo B");
    qv::Poke(Ref(a), 2, 1);
    qv::Poke(Ref(b), 2, 3);
    const std::string table = Bytes("t.dbf");
    const std::string memo = Bytes(c.memo);
    {
      FaultScope fault(FileFault(FileOp::kRename, 1, EACCES));
      qv::PackMemofile();
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_EQ(Errors().ErrorCode, qv::platform::kAccessDenied);
    EXPECT_NE(Errors().ErrorMessage.find("[PackMemofile]"), std::string::npos)
        << Errors().ErrorMessage;
    EXPECT_FALSE(qv::platform::FileExists("t.$$$"));
    EXPECT_EQ(Bytes(c.memo), memo);
    // The area still works on the old file.
    ASSERT_NE(qv::CurrentMemoFile(), nullptr);
    EXPECT_EQ(qv::MemoTextOf(qv::MemoReference(qv::Peek(2, 3))), "memo B");
    qv::CloseAll();
    EXPECT_EQ(Bytes("t.dbf"), table);

    qv::USE("t.dbf");
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    EXPECT_EQ(qv::MemoTextOf(qv::MemoReference(qv::Peek(2, 1))), "memo A");
    EXPECT_EQ(qv::MemoTextOf(qv::MemoReference(qv::Peek(2, 3))), "memo B");
    qv::CloseAll();
  }
}

}  // namespace
}  // namespace memotest
