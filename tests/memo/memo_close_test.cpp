// A work area owns its memo file: a close that raises before the memo step
// still releases the file, its descriptor and its sharing locks.
#include <dirent.h>
#include <gtest/gtest.h>

#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "memo_testing.h"
#include "table/fake_index.h"

namespace memotest {
namespace {

using qv::Errors;

// Open descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

class MemoCloseTest : public MemoTest {};

TEST_F(MemoCloseTest, CloseThatRaisesStillReleasesTheMemoFile) {
  MakeMemoTable("t.dbf", 0x8B, {0});
  qv::CloseAll();
  const int before = OpenDescriptors();
  qv::USE("t.dbf exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  ASSERT_NE(qv::CurrentMemoFile(), nullptr);
  EXPECT_EQ(OpenDescriptors(), before + 2);  // the table and its memo file

  // An index step that raises comes before the memo file is closed.
  {
    tabletest::FakeIndex index;
    index.close_raises = true;
    index.Install();
    EXPECT_THROW(qv::CloseArea(), qv::EQuorvinError);
  }
  EXPECT_EQ(qv::CurrentWorkArea(), nullptr);
  EXPECT_EQ(OpenDescriptors(), before);

  // Nothing holds the files any more: an exclusive open succeeds.
  qv::USE("t.dbf exclusive");
  EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_NE(qv::CurrentMemoFile(), nullptr);
}

// The same for the slot reset of a new engine start.
TEST_F(MemoCloseTest, EngineStartReleasesTheMemoFilesOfOpenAreas) {
  MakeMemoTable("t.dbf", 0x8B, {0});
  qv::CloseAll();
  const int before = OpenDescriptors();
  qv::USE("t.dbf exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  qv::StartTableEngine();
  qv::StartMemoStore();
  qv::SetHandleErrorsAtOnce(false);
  EXPECT_EQ(OpenDescriptors(), before);
  qv::USE("t.dbf exclusive");
  EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
}

}  // namespace
}  // namespace memotest
