// File access, sharing modes and byte-range locks. Everything that concerns
// other programs is tried against a real second process.
#include "engine/platform/files.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/platform/paths.h"
#include "tests/support/engine_test.h"

namespace qv::platform {
namespace {

class FilesTest : public qvtest::EngineTest<> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qvtest::WriteText("t.dbf", "0123456789abcdefghij");
  }
};

// A forked process that runs `body` step by step: each Step() lets it run to
// its next Sync() and waits until it gets there. The child's exit status is
// the number of the first failed check (0 = all passed).
class Child {
 public:
  using Body = std::function<int(Child&)>;
  explicit Child(Body body) {
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child_[1]);
      close(to_parent_[0]);
      int rc = body(*this);
      Signal();
      _exit(rc);
    }
    close(to_child_[0]);
    close(to_parent_[1]);
    Wait();  // until the child's first Sync()
  }
  ~Child() {
    if (pid_ > 0) Finish();
  }
  // In the child: tells the parent it reached this point, waits for Step()
  // (or Finish()).
  void Sync() {
    Signal();
    char c;
    if (read(to_child_[0], &c, 1) < 0) _exit(99);
  }
  // In the parent: lets the child run to its next Sync() (or its end).
  void Step() {
    char c = 'g';
    if (write(to_child_[1], &c, 1) != 1) std::abort();
    Wait();
  }
  // In the parent: runs the child to its end; answers its exit status.
  int Finish() {
    close(to_child_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(to_parent_[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }

 private:
  void Signal() {
    char c = 'r';
    if (write(to_parent_[1], &c, 1) != 1) _exit(98);
  }
  void Wait() {
    char c;
    if (read(to_parent_[0], &c, 1) != 1) {
    }
  }
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(ErrorCodeFromErrnoTest, MapsErrnoToFileCodes) {
  const struct {
    int err;
    uint16_t code;
  } cases[] = {
      {0, 0},        {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},
      {ENFILE, 4},   {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},       {EBADF, 6},
      {ETXTBSY, 32}, {EAGAIN, 33}, {EIO, 100},   {ENOSPC, 101},     {EDQUOT, 101},
      {EFBIG, 101},  {EROFS, 19},  {EXDEV, 17},  {ENOMEM, 8},       {EPROTO, 31},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST_F(FilesTest, CreateWriteReadSizeTruncate) {
  File f;
  ASSERT_EQ(f.Create("new.bin", fmReadWrite | fmShareExclusive), kOk);
  ASSERT_EQ(f.WriteAt(0, "hello world", 11), kOk);
  ASSERT_EQ(f.WriteAt(20, "X", 1), kOk);
  uint64_t size = 0;
  ASSERT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 21u);
  char buf[8] = {};
  EXPECT_EQ(f.ReadAt(6, buf, 5), kOk);
  EXPECT_EQ(std::string(buf, 5), "world");
  size_t got = 99;
  EXPECT_EQ(f.ReadAt(18, buf, 8, &got), kReadError);  // short read
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(f.ReadAt(1000, buf, 1, &got), kReadError);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f.Truncate(5), kOk);
  EXPECT_EQ(f.Flush(), kOk);
  EXPECT_EQ(f.Close(), kOk);
  EXPECT_EQ(qvtest::ReadBytes("new.bin").size(), 5u);
  // Create empties an existing file.
  ASSERT_EQ(f.Create("new.bin", fmReadWrite | fmShareDenyNone), kOk);
  EXPECT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 0u);
}

TEST_F(FilesTest, OpenFailuresCarryFileCodes) {
  mkdir("sub", 0755);
  File f;
  EXPECT_EQ(f.Open("missing.dbf", fmRead), kFileNotFound);
  EXPECT_EQ(f.Open("nodir/t.dbf", fmRead), kPathNotFound);
  EXPECT_EQ(f.Create("nodir/t.dbf", fmReadWrite), kPathNotFound);
  EXPECT_EQ(f.Open("sub", fmRead), kAccessDenied);
  EXPECT_EQ(f.Open("t.dbf", 0x03), kInvalidAccessCode);
  EXPECT_EQ(f.Open("t.dbf", 0x52), kInvalidAccessCode);
  EXPECT_FALSE(f.IsOpen());
  // Every operation on a file that is not open.
  char c;
  uint64_t size;
  EXPECT_EQ(f.ReadAt(0, &c, 1), kInvalidHandle);
  EXPECT_EQ(f.WriteAt(0, &c, 1), kInvalidHandle);
  EXPECT_EQ(f.Size(&size), kInvalidHandle);
  EXPECT_EQ(f.LockBytes(0, 1), kInvalidHandle);
  EXPECT_EQ(f.Close(), kInvalidHandle);
}

TEST_F(FilesTest, ReadOnlyAccessRefusesWrites) {
  File f;
  ASSERT_EQ(f.Open("t.dbf", fmRead | fmShareDenyNone), kOk);
  EXPECT_EQ(f.WriteAt(0, "x", 1), kAccessDenied);
  EXPECT_EQ(f.Truncate(0), kAccessDenied);
  EXPECT_EQ(qvtest::ReadBytes("t.dbf").size(), 20u);
  File w;
  ASSERT_EQ(w.Open("t.dbf", fmWrite | fmShareDenyNone), kOk);
  char b;
  EXPECT_EQ(w.ReadAt(0, &b, 1), kAccessDenied);
  EXPECT_EQ(w.WriteAt(0, "w", 1), kOk);
  w.Close();
}

// A file the program may not write to still opens for reading, keeps its
// sharing and takes byte locks. Run in a second process without privileges.
TEST_F(FilesTest, FileWithoutWritePermission) {
  chmod(Dir().c_str(), 0755);
  chmod("t.dbf", 0444);
  File mine;
  ASSERT_EQ(mine.Open("t.dbf", fmRead | fmShareDenyNone), kOk);
  Child child([](Child& self) {
    if (geteuid() == 0 && setuid(65534) != 0) return 1;
    File f;
    if (f.Open("t.dbf", fmReadWrite | fmShareDenyNone) != kAccessDenied) return 2;
    if (f.Open("t.dbf", fmRead | fmShareDenyWrite) != kOk) return 3;
    if (f.LockBytes(0x40000000, 1) != kOk) return 4;
    self.Sync();
    if (f.LockBytes(0x40000010, 1) != kLockViolation) return 5;  // held by the parent
    if (!f.RangeLockedByOther(0x40000010, 1)) return 7;
    char c;
    if (f.ReadAt(0, &c, 1) != kOk || c != '0') return 6;
    return 0;
  });
  // The child's lock is only a read lock in the kernel; another read-only
  // open must still be kept out of its range.
  Child second([](Child&) {
    if (geteuid() == 0 && setuid(65534) != 0) return 1;
    File f;
    if (f.Open("t.dbf", fmRead | fmShareDenyNone) != kOk) return 2;
    if (f.LockBytes(0x40000000, 1) != kLockViolation) return 3;
    if (f.LockBytes(0x40000020, 1) != kOk) return 4;
    return 0;
  });
  EXPECT_EQ(second.Finish(), 0);
  File other;
  EXPECT_EQ(other.Open("t.dbf", fmReadWrite | fmShareDenyNone), kSharingViolation);
  EXPECT_EQ(mine.LockBytes(0x40000000, 1), kLockViolation);
  EXPECT_EQ(mine.LockBytes(0x40000010, 1), kOk);
  EXPECT_EQ(child.Finish(), 0);
}

TEST_F(FilesTest, OpenResolvesNameCaseInsensitively) {
  qvtest::WriteText("CUST.DBF", "upper");
  File f;
  ASSERT_EQ(f.Open("cust.dbf", fmRead | fmShareDenyNone), kOk);
  EXPECT_EQ(f.Path(), "CUST.DBF");
  char buf[5];
  EXPECT_EQ(f.ReadAt(0, buf, 5), kOk);
  EXPECT_EQ(std::string(buf, 5), "upper");
}

// Every pair of modes in one process, as two opens of the same file.
TEST_F(FilesTest, SharingModesBetweenTwoOpens) {
  const struct {
    uint8_t first, second;
    uint16_t expected;
  } cases[] = {
      {fmReadWrite | fmShareDenyNone, fmReadWrite | fmShareDenyNone, kOk},
      {fmReadWrite | fmShareCompat, fmReadWrite | fmShareDenyNone, kOk},
      {fmRead | fmShareDenyNone, fmRead | fmShareDenyNone, kOk},
      {fmReadWrite | fmShareExclusive, fmRead | fmShareDenyNone, kSharingViolation},
      {fmRead | fmShareDenyNone, fmReadWrite | fmShareExclusive, kSharingViolation},
      {fmRead | fmShareExclusive, fmRead | fmShareExclusive, kSharingViolation},
      {fmReadWrite | fmShareDenyWrite, fmRead | fmShareDenyNone, kOk},
      {fmReadWrite | fmShareDenyWrite, fmReadWrite | fmShareDenyNone, kSharingViolation},
      {fmRead | fmShareDenyWrite, fmRead | fmShareDenyWrite, kOk},
      {fmReadWrite | fmShareDenyNone, fmRead | fmShareDenyWrite, kSharingViolation},
      {fmWrite | fmShareDenyRead, fmWrite | fmShareDenyNone, kOk},
      {fmWrite | fmShareDenyRead, fmRead | fmShareDenyNone, kSharingViolation},
      {fmRead | fmShareDenyNone, fmWrite | fmShareDenyRead, kSharingViolation},
  };
  for (const auto& c : cases) {
    File a, b;
    ASSERT_EQ(a.Open("t.dbf", c.first), kOk);
    EXPECT_EQ(b.Open("T.DBF", c.second), c.expected)
        << std::hex << "first 0x" << int(c.first) << " second 0x" << int(c.second);
    // Once the first open is gone the second mode is always granted, so a
    // failed attempt left nothing behind.
    a.Close();
    b.Close();
    EXPECT_EQ(b.Open("t.dbf", c.second), kOk);
  }
}

TEST_F(FilesTest, CreateDoesNotEmptyAFileDeniedToIt) {
  File holder, f;
  ASSERT_EQ(holder.Open("t.dbf", fmRead | fmShareDenyWrite), kOk);
  EXPECT_EQ(f.Create("t.dbf", fmReadWrite | fmShareExclusive), kSharingViolation);
  EXPECT_EQ(qvtest::ReadBytes("t.dbf").size(), 20u);
}

TEST_F(FilesTest, ExclusiveOpenAgainstAnotherProcess) {
  // The other process holds the file exclusively: every open here fails.
  {
    Child child([](Child& self) {
      File f;
      if (f.Open("t.dbf", fmReadWrite | fmShareExclusive) != kOk) return 1;
      self.Sync();
      f.Close();
      self.Sync();
      return 0;
    });
    File f;
    EXPECT_EQ(f.Open("t.dbf", fmRead | fmShareDenyNone), kSharingViolation);
    EXPECT_EQ(f.Open("t.dbf", fmReadWrite | fmShareExclusive), kSharingViolation);
    child.Step();  // the child closes
    EXPECT_EQ(f.Open("t.dbf", fmReadWrite | fmShareExclusive), kOk);
    EXPECT_EQ(child.Finish(), 0);
  }
  // And the other way round: an open here makes the other's exclusive open
  // fail, while its shared open succeeds.
  File mine;
  ASSERT_EQ(mine.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  Child child([](Child&) {
    File f;
    if (f.Open("t.dbf", fmReadWrite | fmShareExclusive) != kSharingViolation) return 1;
    if (f.Open("t.dbf", fmReadWrite | fmShareDenyNone) != kOk) return 2;
    if (f.WriteAt(0, "C", 1) != kOk) return 3;
    return 0;
  });
  EXPECT_EQ(child.Finish(), 0);
  char c;
  ASSERT_EQ(mine.ReadAt(0, &c, 1), kOk);
  EXPECT_EQ(c, 'C');  // the other's write is seen at once
}

// Several processes race to open the file, some exclusively, some shared.
// The sharing rules must hold at every moment: an exclusive holder is alone.
TEST_F(FilesTest, SharingCheckAndTakeIsAtomicUnderContention) {
  struct Shared {
    std::atomic<int> exclusive, shared, violations, exclusive_wins, shared_wins;
  };
  void* mem =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Shared* st = new (mem) Shared{};
  std::vector<pid_t> pids;
  for (int k = 0; k < 6; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      struct timespec hold = {0, 20000};
      for (int i = 0; i < 400; ++i) {
        bool exclusive = (i + k) % 3 == 0;
        File f;
        uint8_t mode = exclusive ? fmReadWrite | fmShareExclusive : fmRead | fmShareDenyWrite;
        if (f.Open("t.dbf", mode) != kOk) continue;
        if (exclusive) {
          if (st->exclusive.fetch_add(1) != 0 || st->shared.load() != 0) st->violations++;
          st->exclusive_wins++;
          nanosleep(&hold, nullptr);
          st->exclusive.fetch_sub(1);
        } else {
          st->shared.fetch_add(1);
          if (st->exclusive.load() != 0) st->violations++;
          st->shared_wins++;
          nanosleep(&hold, nullptr);
          st->shared.fetch_sub(1);
        }
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  EXPECT_EQ(st->violations.load(), 0);
  EXPECT_GT(st->exclusive_wins.load(), 0);
  EXPECT_GT(st->shared_wins.load(), 0);
  munmap(mem, sizeof(Shared));
}

TEST_F(FilesTest, ByteLocksBetweenTwoOpensOfOneProcess) {
  File a, b;
  ASSERT_EQ(a.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  ASSERT_EQ(b.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  const uint64_t rec = 0x40000000 + 100;
  ASSERT_EQ(a.LockBytes(rec, 50), kOk);
  EXPECT_EQ(b.LockBytes(rec + 49, 1), kLockViolation);
  EXPECT_EQ(b.LockBytes(rec - 10, 11), kLockViolation);
  EXPECT_EQ(b.LockBytes(rec + 50, 50), kOk);  // the next record is free
  EXPECT_TRUE(b.RangeLockedByOther(rec, 1));
  // An empty range locks nothing and is never in anyone's way.
  EXPECT_EQ(b.LockBytes(rec + 260, 0), kOk);
  EXPECT_EQ(b.LockBytes(rec + 255, 10), kOk);
  EXPECT_EQ(b.UnlockBytes(rec + 260, 0), kOk);
  EXPECT_EQ(b.UnlockBytes(rec + 255, 10), kOk);
  EXPECT_FALSE(a.RangeLockedByOther(rec, 50));  // own locks do not count
  // Locks do not stack within one open, and only a held range unlocks.
  EXPECT_EQ(a.LockBytes(rec + 10, 5), kLockViolation);
  EXPECT_EQ(a.UnlockBytes(rec, 10), kNotLocked);
  EXPECT_EQ(a.UnlockBytes(rec, 50), kOk);
  EXPECT_EQ(a.UnlockBytes(rec, 50), kNotLocked);
  EXPECT_EQ(b.LockBytes(rec, 50), kOk);
  // Closing some other open of the file leaves these locks alone.
  {
    File c;
    ASSERT_EQ(c.Open("t.dbf", fmRead | fmShareDenyNone), kOk);
  }
  EXPECT_EQ(a.LockBytes(rec, 1), kLockViolation);
  // Plain reads and writes of the data are never blocked by the locks.
  char buf[20];
  EXPECT_EQ(a.ReadAt(0, buf, 20), kOk);
  EXPECT_EQ(a.WriteAt(0, "Z", 1), kOk);
  // Closing drops the open's locks.
  b.Close();
  EXPECT_EQ(a.LockBytes(rec, 100), kOk);
}

TEST_F(FilesTest, ByteLocksAgainstAnotherProcess) {
  File f;
  ASSERT_EQ(f.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  Child child([](Child& self) {
    File g;
    if (g.Open("t.dbf", fmReadWrite | fmShareDenyNone) != kOk) return 1;
    if (g.LockBytes(0x40000001, 1) != kOk) return 2;
    self.Sync();
    if (g.UnlockBytes(0x40000001, 1) != kOk) return 3;
    self.Sync();
    return 0;
  });
  EXPECT_EQ(f.LockBytes(0x40000001, 1), kLockViolation);
  EXPECT_EQ(f.LockBytes(0x40000000, 0x3FFFFFFF), kLockViolation);
  char c;
  EXPECT_EQ(f.ReadAtUnlocked(0x40000001, &c, 1), kLockViolation);
  EXPECT_EQ(f.ReadAtUnlocked(5, &c, 1), kOk);
  child.Step();  // the child unlocks
  EXPECT_EQ(f.LockBytes(0x40000001, 1), kOk);
  EXPECT_EQ(child.Finish(), 0);
}

TEST_F(FilesTest, ReadAtUnlockedRefusesRangesLockedByOthers) {
  File a, b;
  ASSERT_EQ(a.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  ASSERT_EQ(b.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  ASSERT_EQ(a.LockBytes(4, 4), kOk);
  char buf[4];
  size_t got = 9;
  EXPECT_EQ(b.ReadAtUnlocked(0, buf, 5, &got), kLockViolation);  // overlaps byte 4
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(b.ReadAtUnlocked(0, buf, 4), kOk);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(a.ReadAtUnlocked(4, buf, 4), kOk);  // the holder reads its own range
  EXPECT_EQ(std::string(buf, 4), "4567");
  ASSERT_EQ(a.UnlockBytes(4, 4), kOk);
  EXPECT_EQ(b.ReadAtUnlocked(4, buf, 4), kOk);
}

TEST_F(FilesTest, SharingBytesStayOutOfTheLockRegion) {
  // Locking the whole record-lock region, or anything below the sharing
  // bytes, leaves the sharing of the file untouched.
  File a, b;
  ASSERT_EQ(a.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
  ASSERT_EQ(a.LockBytes(0, kShareLockBase), kOk);
  EXPECT_EQ(b.Open("t.dbf", fmReadWrite | fmShareDenyNone), kOk);
}

TEST_F(FilesTest, SharingBytesAreNotForCallersToLock) {
  // A lock and unlock over the sharing bytes would drop this open's marks
  // and let a conflicting open in.
  File a, b;
  ASSERT_EQ(a.Open("t.dbf", fmReadWrite | fmShareExclusive), kOk);
  EXPECT_EQ(a.LockBytes(kShareLockBase, 5), 87);
  EXPECT_EQ(a.LockBytes(kShareLockBase - 1, 2), 87);
  EXPECT_EQ(a.LockBytes(0, kShareLockBase + 3), 87);
  EXPECT_EQ(a.UnlockBytes(kShareLockBase, 5), kNotLocked);
  EXPECT_EQ(b.Open("t.dbf", fmRead | fmShareDenyNone), kSharingViolation);
  EXPECT_EQ(a.LockBytes(kShareLockBase + 5, 1), kOk);
}

TEST_F(FilesTest, MovedFileKeepsItsOpenAndLocks) {
  File a;
  ASSERT_EQ(a.Open("t.dbf", fmReadWrite | fmShareExclusive), kOk);
  ASSERT_EQ(a.LockBytes(10, 1), kOk);
  File moved(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(moved.UnlockBytes(10, 1), kOk);
  File other;
  EXPECT_EQ(other.Open("t.dbf", fmRead | fmShareDenyNone), kSharingViolation);
  moved = File();
  EXPECT_EQ(other.Open("t.dbf", fmRead | fmShareDenyNone), kOk);
}

TEST_F(FilesTest, DeleteRenameAndExistence) {
  qvtest::WriteText("MEMO.DBT", "m");
  mkdir("dir", 0755);
  EXPECT_TRUE(FileExists("memo.dbt"));
  EXPECT_FALSE(FileExists("dir"));
  EXPECT_TRUE(DirectoryExists("dir"));
  // Renaming and deleting take the exact name: another case is another file.
  EXPECT_EQ(RenameFile("memo.dbt", "other.dbt"), kFileNotFound);
  EXPECT_EQ(RenameFile("MEMO.DBT", "other.dbt"), kOk);
  EXPECT_TRUE(FileExists("other.dbt"));
  EXPECT_EQ(DeleteFile("OTHER.DBT"), kFileNotFound);
  EXPECT_TRUE(FileExists("other.dbt"));
  EXPECT_EQ(DeleteFile("other.dbt"), kOk);
  EXPECT_FALSE(FileExists("other.dbt"));
  EXPECT_EQ(DeleteFile("other.dbt"), kFileNotFound);
  EXPECT_EQ(DeleteFile("nodir/other.dbt"), kPathNotFound);
}

// A work folder's removal never follows a link: a link under the folder's
// name leaves the folder it points to and its files alone, and a link inside
// a real folder goes without what it points to.
TEST_F(FilesTest, RemovingAnOwnFolderNeverFollowsLinks) {
  ASSERT_EQ(mkdir("precious", 0755), 0);
  qvtest::WriteText("precious/data.dbf", "keep me");
  qvtest::WriteText("outside.txt", "keep me too");
  ASSERT_EQ(symlink("precious", "linked"), 0);
  EXPECT_EQ(RemoveOwnFolder("linked"), kAccessDenied);
  EXPECT_EQ(RemoveOwnFolder("t.dbf"), kAccessDenied);  // not a folder
  EXPECT_TRUE(FileExists("precious/data.dbf"));

  ASSERT_EQ(MakeDirectory("work"), kOk);
  qvtest::WriteText("work/new.dbf", "made here");
  ASSERT_EQ(symlink("../outside.txt", "work/new.dbt"), 0);
  ASSERT_EQ(symlink("../precious", "work/folder"), 0);
  EXPECT_EQ(RemoveOwnFolder("work"), kOk);
  EXPECT_FALSE(DirectoryExists("work"));
  EXPECT_EQ(qvtest::ReadBytes("outside.txt").size(), 11u);
  EXPECT_TRUE(FileExists("precious/data.dbf"));
  EXPECT_TRUE(FileExists("linked/data.dbf"));  // the link itself was not removed

  // A subfolder is never emptied: the folder stays with it.
  ASSERT_EQ(MakeDirectory("work"), kOk);
  ASSERT_EQ(MakeDirectory("work/inner"), kOk);
  qvtest::WriteText("work/inner/kept", "x");
  EXPECT_NE(RemoveOwnFolder("work"), kOk);
  EXPECT_TRUE(FileExists("work/inner/kept"));
}

// The files that go with a table are created only under their own names: a
// link there is refused and its target keeps every byte.
TEST_F(FilesTest, CreateUnlinkedRefusesALink) {
  qvtest::WriteText("victim.txt", "keep me");
  ASSERT_EQ(symlink("victim.txt", "t.dbt"), 0);
  File f;
  EXPECT_EQ(f.CreateUnlinked("t.dbt", fmReadWrite | fmShareExclusive), kAccessDenied);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(qvtest::ReadBytes("victim.txt").size(), 7u);
  EXPECT_EQ(f.CreateUnlinked("new.dbt", fmReadWrite | fmShareExclusive), kOk);
  EXPECT_FALSE(f.Linked());
  f.Close();
  // Opening through a link is allowed and said.
  EXPECT_EQ(f.Open("t.dbt", fmRead | fmShareDenyNone), kOk);
  EXPECT_TRUE(f.Linked());
}

// Files in memory behave as files on disk for everything the engine does
// with them, and never reach the disk.
TEST_F(FilesTest, FilesInMemory) {
  const std::string name = std::string(kMemoryFolder) + "m.dbf";
  const std::string other = std::string(kMemoryFolder) + "n.dbf";
  ClearMemoryFiles();
  File f;
  EXPECT_EQ(f.Open(name, fmReadWrite | fmShareDenyNone), kFileNotFound);
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(KindOfPath(name), PathKind::kMissing);

  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  PutMemoryFile(name, bytes, sizeof bytes);
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(KindOfPath(name), PathKind::kFile);
  EXPECT_EQ(ResolveExistingName(name), name);
  ASSERT_EQ(f.Open(name, fmReadWrite | fmShareDenyNone), kOk);
  EXPECT_TRUE(f.IsOpen());
  uint8_t buf[8] = {};
  size_t got = 0;
  EXPECT_EQ(f.ReadAt(3, buf, 4, &got), kReadError);  // past the end: short
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(f.WriteAt(7, "xy", 2), kOk);  // a gap reads as zeros
  uint64_t size = 0;
  EXPECT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(MemoryFileBytes(name), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 'x', 'y'}));
  EXPECT_EQ(f.Truncate(2), kOk);
  EXPECT_EQ(MemoryFileBytes(name), (std::vector<uint8_t>{1, 2}));

  // Locks of two opens exclude each other, as on disk.
  File g;
  ASSERT_EQ(g.Open(name, fmRead | fmShareDenyNone), kOk);
  EXPECT_EQ(f.LockBytes(100, 10), kOk);
  EXPECT_EQ(f.LockBytes(105, 1), kLockViolation);  // overlaps its own
  EXPECT_EQ(g.LockBytes(109, 5), kLockViolation);
  EXPECT_TRUE(g.RangeLockedByOther(100, 1));
  EXPECT_EQ(g.ReadAtUnlocked(100, buf, 1), kLockViolation);
  EXPECT_EQ(g.WriteAt(0, "z", 1), kAccessDenied);  // opened for reading
  EXPECT_EQ(f.UnlockBytes(100, 10), kOk);
  EXPECT_EQ(g.LockBytes(109, 5), kOk);
  g.Close();  // its locks go with it
  EXPECT_EQ(f.LockBytes(109, 5), kOk);
  f.Close();

  // Create empties; rename and delete go by the exact names.
  ASSERT_EQ(f.Create(name, fmShareExclusive), kOk);
  EXPECT_EQ(f.Size(&size), kOk);
  EXPECT_EQ(size, 0u);
  f.Close();
  PutMemoryFile(other, bytes, 1);
  EXPECT_EQ(RenameFileNoReplace(name, other), kAccessDenied);
  EXPECT_EQ(RenameFile(name, other), kOk);
  EXPECT_FALSE(FileExists(name));
  EXPECT_TRUE(MemoryFileBytes(other).empty());
  EXPECT_EQ(RenameFile(other, "on-disk.dbf"), 17);  // not between memory and a disk
  EXPECT_EQ(DeleteFile(other), kOk);
  EXPECT_EQ(DeleteFile(other), kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(std::string(kMemoryFolder)));
  ClearMemoryFiles();
}

}  // namespace
}  // namespace qv::platform
