// A table whose memo file is missing, run as a program: info shows the
// header and says which companion file is missing; reading commands are
// refused with the engine's message and one line naming the missing file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::QvdbfApart;
using qvtest::ToolOutput;

class QvdbfMissingMemoTest : public qvtest::TempDirTest {};

TEST_F(QvdbfMissingMemoTest, InfoWorksAndReadersSayWhatIsMissing) {
  qvtest::WriteText("defs.txt", "name,C,8,0\r\nnote,M,10,0\r\n");
  qvtest::WriteText("rows.txt", "Ann\r\n");
  ASSERT_EQ(QvdbfApart("create-import defs.txt rows.txt t.dbf").status, 0);
  ToolOutput r = QvdbfApart("info t.dbf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Memo file:        yes (" + PathOf("t.dbt") + ")\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");

  fs::remove("t.dbt");
  r = QvdbfApart("info t.dbf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Memo file:        yes, but " + PathOf("t.dbt") + " is missing\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Records:          1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    2  NOTE        M      10    0      9\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "qvdbf: " + PathOf("t.dbt") + " is missing: list and export cannot read this table\n");

  for (const char* args : {"list t.dbf", "eval t.dbf NAME", "fields t.dbf"}) {
    SCOPED_TRACE(args);
    r = QvdbfApart(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qvdbf: Error # ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Memo file not found"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("qvdbf: " + PathOf("t.dbt") +
                                " is missing; 'qvdbf info' shows the header and fields\n"))
        << r.err;
  }
}

// A memo file that is there but read-only: the tables's readers read it,
// its writers are told that it is read-only, not that it is missing. Run as
// another user than root, for whom no file is read-only.
TEST_F(QvdbfMissingMemoTest, AReadOnlyMemoFileIsToldAsSuch) {
  if (geteuid() != 0 || system("setpriv --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run qvdbf as another user";
  qvtest::WriteText("defs.txt", "name,C,8,0\r\nnote,M,10,0\r\n");
  qvtest::WriteText("rows.txt", "Ann\r\n");
  ASSERT_EQ(QvdbfApart("create-import defs.txt rows.txt t.dbf").status, 0);
  ASSERT_EQ(QvdbfApart("replace t.dbf 1 NOTE=hello").status, 0);
  // The folder and the table are the other user's; the memo file is not
  // theirs to write.
  ASSERT_EQ(chown(Dir().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown("t.dbf", 65534, 65534), 0);
  ASSERT_EQ(chmod("t.dbt", 0444), 0);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  std::string command = "cd " + Dir() + " && " + as_nobody + QVDBF_PATH;
  qvtest::ToolRun read = qvtest::RunShell("LC_ALL=C " + command + " memo t.dbf 1 NOTE 2>&1");
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.out, "hello\n");
  qvtest::ToolRun write =
      qvtest::RunShell("LC_ALL=C " + command + " replace t.dbf 1 NAME=Bob 2>&1");
  EXPECT_EQ(write.status, 1) << write.out;
  EXPECT_NE(write.out.find("Memo file cannot be opened for writing (it is read-only): " +
                           PathOf("t.dbt")),
            std::string::npos)
      << write.out;
  EXPECT_EQ(write.out.find("not found"), std::string::npos) << write.out;
  ASSERT_EQ(chown(Dir().c_str(), 0, 0), 0);
}

// An indexed table in a folder no new file can be made in (read-only
// media): read in the order of its records as anywhere; a tag's order,
// which needs the semaphore file, is refused saying that file cannot be
// made, not that something is missing.
TEST_F(QvdbfMissingMemoTest, AnIndexedTableInAReadOnlyFolderIsReadable) {
  if (geteuid() != 0 || system("setpriv --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run qvdbf as another user";
  qvtest::WriteText("defs.txt", "name,C,8,0\r\n");
  qvtest::WriteText("rows.txt", "Bob\r\nAnn\r\n");
  ASSERT_EQ(QvdbfApart("create-import defs.txt rows.txt t.dbf").status, 0);
  ASSERT_EQ(QvdbfApart("index t.dbf N=NAME").status, 0);
  ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);  // root's: no other user makes files here
  const std::string command = "LC_ALL=C setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              std::string(QVDBF_PATH) + " ";
  const struct {
    const char* args;
    const char* out;
  } reads[] = {
      {"list t.dbf", "1\t \tBob\n2\t \tAnn\n"},
      {"locate t.dbf NAME Ann", "2\t \tAnn\n"},
      {"export t.dbf", "\"Bob\"\n\"Ann\"\n"},
      {"tags t.dbf", "N,F,F,NAME\n\n"},
  };
  for (const auto& c : reads) {
    qvtest::ToolRun r = qvtest::RunShell("cd " + Dir() + " && " + command + c.args + " 2>&1");
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  qvtest::ToolRun r = qvtest::RunShell("cd " + Dir() + " && " + command + "info t.dbf 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Tags:             1\n  N,F,F,NAME\n"), std::string::npos) << r.out;
  r = qvtest::RunShell("cd " + Dir() + " && " + command + "list t.dbf --order N 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Cannot create the semaphore file " + PathOf("t.@s@") +
                       " (the folder is read-only)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
}

}  // namespace
