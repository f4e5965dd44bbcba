/*
 * Checks the file name services: splitting and changing names as plain text, then looking up,
 * creating and erasing real files, and reading free disk space. The file tests use relative names,
 * which resolve against the fixture's directory Dir(). Failures are read from qv::Errors() under
 * QuietErrors, so a reported error is recorded and the test goes on.
 */
#include "engine/services/filenames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/services/errors.h"
#include "engine/services/start.h"
#include "tests/support/engine_test.h"

namespace {

class FileNamesTest : public qvtest::EngineTest<qvtest::ServicesPart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::StartServices();
  }
};

// The directory keeps its trailing slash and the extension its dot, so the three parts join up to
// the path again. Only the last dot of the file name starts an extension: cust.tar.gz gives
// cust.tar and .gz.
TEST(FileNameTextTest, SplitAndExtensions) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/data/cust.dbf", "/data/", "cust", ".dbf"},
      {"cust", "", "cust", ""},
      {"a.b/cust", "a.b/", "cust", ""},  // a dot in a directory is no extension
      {"cust.tar.gz", "", "cust.tar", ".gz"},
      {"dir/", "dir/", "", ""},
      {"cust.", "", "cust", "."},
  };
  for (const auto& c : cases) {
    std::string d, n, e;
    qv::SplitName(c.path, d, n, e);
    EXPECT_EQ(d, c.dir) << c.path;
    EXPECT_EQ(n, c.name) << c.path;
    EXPECT_EQ(e, c.ext) << c.path;
  }
  std::string d, n, e;
  // Each part is limited to 64 characters, so 70 on either side of the dot come back shortened.
  qv::SplitName(std::string(70, 'n') + "." + std::string(70, 'e'), d, n, e);
  EXPECT_EQ(n.size(), 64u);
  EXPECT_EQ(e.size(), 64u);

  // DefaultExt adds an extension only where there is none and drops trailing blanks first.
  // ForceExt replaces an existing one. The extension is passed without its dot.
  EXPECT_EQ(qv::DefaultExt("/data/CUST", "DBF"), "/data/CUST.DBF");
  EXPECT_EQ(qv::DefaultExt("/data/CUST  ", "DBF"), "/data/CUST.DBF");
  EXPECT_EQ(qv::DefaultExt("/data/CUST.TXT", "DBF"), "/data/CUST.TXT");
  EXPECT_EQ(qv::DefaultExt("a.b/CUST", "TXT"), "a.b/CUST.TXT");
  EXPECT_EQ(qv::ForceExt("/data/cust.dbf", "MDX"), "/data/cust.MDX");
  EXPECT_EQ(qv::ForceExt("cust", "MDX"), "cust.MDX");
  EXPECT_EQ(qv::StripExt("/data/cust.dbf"), "/data/cust");
  EXPECT_EQ(qv::StripExt("a.b/cust"), "a.b/cust");
  // Long names are not cut when an extension is added or replaced.
  const std::string long_name(100, 'x');
  EXPECT_EQ(qv::ForceExt(long_name + ".dbf", "dbt"), long_name + ".dbt");
}

TEST_F(FileNamesTest, ExpandAndExists) {
  EXPECT_EQ(qv::ExpandName("t.dbf"), Dir() + "/t.dbf");
  EXPECT_EQ(qv::ExpandName("./sub/../t.dbf"), Dir() + "/t.dbf");
  // The mixed case matters: the lookup of cust.dbf below succeeds only if case is ignored on a
  // file system that may distinguish it.
  qvtest::WriteText("Cust.DBF", "x");
  qvtest::WriteText(".hidden", "x");
  std::filesystem::create_directory("adir");
  EXPECT_TRUE(qv::FileExists("Cust.DBF"));
  EXPECT_TRUE(qv::FileExists("cust.dbf"));  // found without regard to case
  EXPECT_TRUE(qv::FileExists(PathOf("Cust.DBF")));
  EXPECT_TRUE(qv::FileExists(".hidden"));
  EXPECT_FALSE(qv::FileExists("adir"));
  qvtest::WriteText("adir/inside.dbf", "x");
  EXPECT_FALSE(qv::FileExists("adir/"));  // a directory name, not a file
  EXPECT_TRUE(qv::FileExists("adir/inside.dbf"));
  EXPECT_FALSE(qv::FileExists("missing.dbf"));
  EXPECT_FALSE(qv::FileExists("nodir/x.dbf"));
  EXPECT_FALSE(qv::FileExists(""));
  qvtest::WriteText("a[1].dbf", "x");  // brackets are no pattern
  // Read as a pattern, a[1].dbf would match a1.dbf but not the file that bears this very name.
  EXPECT_TRUE(qv::FileExists("a[1].dbf"));
  EXPECT_FALSE(qv::FileExists("a[12].dbf"));
}

TEST_F(FileNamesTest, UniqueFilenameCreatesAnEmptyFile) {
  const char* old = getenv("TMPDIR");
  // Copies the value, because the pointer from getenv may become invalid once setenv changes the
  // variable.
  std::string saved = old ? old : "";
  setenv("TMPDIR", Dir().c_str(), 1);
  std::string a = qv::UniqueFilename();
  std::string b = qv::UniqueFilename();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // rfind with position 0 can match only at the start, so this tests for the prefix QVP.
  EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("QVP", 0), 0u);
  EXPECT_EQ(std::filesystem::file_size(a), 0u);

  // A directory that does not exist makes creating the file fail, which must give an empty name
  // and a recorded error.
  setenv("TMPDIR", PathOf("no/such/dir").c_str(), 1);
  {
    qv::QuietErrors quiet;
    EXPECT_EQ(qv::UniqueFilename(), "");
  }
  EXPECT_NE(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Error requesting unique file name [UniqueFilename]");
  // A variable that was not set before is removed again, since an empty TMPDIR is not the same as
  // none.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// A plain name and a mask fail differently. A missing single file sets code 2 and a message, while
// a mask that finds nothing sets only a code and reports nothing.
TEST_F(FileNamesTest, EraseSingleFileAndMasks) {
  qv::QuietErrors quiet;
  qvtest::WriteText("one.tmp", "x");
  qv::EraseFiles("one.tmp");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_FALSE(std::filesystem::exists("one.tmp"));

  qv::EraseFiles("one.tmp");
  EXPECT_EQ(qv::Errors().ErrorCode, 2);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Error erasing one.tmp");

  for (const char* n : {"a.@s@", "b.@s@", ".c.@s@", "keep.dbf", "k[1].x", "k1.x"})
    qvtest::WriteText(n, "x");
  std::filesystem::create_directory("d.@s@");
  qv::EraseFiles("*.@s@");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_FALSE(std::filesystem::exists("a.@s@"));
  EXPECT_FALSE(std::filesystem::exists("b.@s@"));
  EXPECT_TRUE(std::filesystem::exists(".c.@s@"));  // hidden files are left
  EXPECT_TRUE(std::filesystem::exists("d.@s@"));   // and directories
  EXPECT_TRUE(std::filesystem::exists("keep.dbf"));
  // What is left matches only a hidden file and a directory: a search
  // without result, not reported.
  qv::Errors().ErrorMessage.clear();
  // The message was emptied just before, as the one about one.tmp could otherwise still stand and
  // hide whether this call reports.
  qv::EraseFiles("*.@s@");
  EXPECT_EQ(qv::Errors().ErrorCode, 18);
  EXPECT_EQ(qv::Errors().ErrorMessage, "");
  // The star is a wildcard but the brackets are literal. Taken as a character set, k[1]* would
  // erase k1.x and leave k[1].x.
  qv::EraseFiles("k[1]*");
  EXPECT_FALSE(std::filesystem::exists("k[1].x"));
  EXPECT_TRUE(std::filesystem::exists("k1.x"));

  qv::ResetErrorState();
  qv::QuietErrors quiet_again;
  qv::EraseFiles("*.zzz");
  EXPECT_NE(qv::Errors().ErrorCode, 0);  // the search's own code, not reported
  EXPECT_EQ(qv::Errors().ErrorMessage, "");
  EXPECT_EQ(qv::Errors().LastErrorCode, 0);
}

TEST_F(FileNamesTest, EraseByMaskCountsFailures) {
  // Erasing from a read-only directory fails; a superuser could erase there,
  // so the erase runs in a child process without privileges.
  chmod(Dir().c_str(), 0755);
  std::filesystem::create_directory("ro");
  qvtest::WriteText("ro/x1.tmp", "x");
  qvtest::WriteText("ro/x2.tmp", "x");
  qvtest::WriteText("ro/y1.tmp", "x");
  // Erasing a file needs write permission on its directory, not on the file, so taking it from ro
  // is enough to make both erasures fail.
  chmod("ro", 0555);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Expectations failing in the child would not reach the parent's results, so the outcome travels
  // as the exit status: 0 for success, 1 for a wrong result, 10 if privileges could not be
  // dropped. _exit skips the exit handlers inherited from the test program.
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    qv::QuietErrors quiet;
    qv::EraseFiles("ro/x?.tmp");
    // y1.tmp does not match x?.tmp, so the count is 2 although ro holds three files.
    bool ok = qv::Errors().ErrorCode == 5 &&
              qv::Errors().ErrorMessage == "Could not erase 2 files like ro/x?.tmp" &&
              qv::FileNames().EraseFailures.size() == 2;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Gives back write permission, without which the files in ro could not be removed later.
  chmod("ro", 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists("ro/x1.tmp"));
}

TEST_F(FileNamesTest, DiskFree) {
  EXPECT_GT(qv::DiskFreeKB(""), 0);
  // Other programs write to the same file system meanwhile.
  EXPECT_NEAR(qv::DiskFreeKB("  "), qv::DiskFreeKB(Dir()), 1e6);
  // An unknown directory gives the largest 32-bit value rather than zero or an error, so a caller
  // cannot take this result for a full disk.
  EXPECT_EQ(qv::DiskFreeKB("no/such/dir"), 2147483647);
  EXPECT_GT(qv::DiskFreeKB(0), 0);
}

}  // namespace
