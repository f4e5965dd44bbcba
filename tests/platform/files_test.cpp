// File access, sharing modes and byte-range locks.
#include "engine/platform/files.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/qvtest.h"

namespace qv::platform {
namespace {

class FilesTest : public qvtest::TempDirTest {};

TEST_F(FilesTest, CreateWriteReadSizeTruncate) {
  File f;
  ASSERT_EQ(f.Create("t.bin", fmReadWrite | fmShareExclusive), kOk);
  ASSERT_EQ(f.WriteAt(0, "hello world", 11), kOk);
  ASSERT_EQ(f.WriteAt(20, "X", 1), kOk);
  uint64_t size = 0;
  ASSERT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 21u);
  char buf[8] = {};
  EXPECT_EQ(f.ReadAt(6, buf, 5), kOk);
  EXPECT_EQ(std::string(buf, 5), "world");
  size_t got = 99;
  EXPECT_EQ(f.ReadAt(18, buf, 8, &got), kReadError);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(f.Truncate(5), kOk);
  EXPECT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(f.Flush(), kOk);
  EXPECT_EQ(f.Close(), kOk);
  EXPECT_EQ(qvtest::ReadBytes("t.bin").size(), 5u);
}

}  // namespace
}  // namespace qv::platform
