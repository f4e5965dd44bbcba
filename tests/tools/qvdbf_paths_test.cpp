// Table names on the command line, run as programs: names are bytes that
// reach the file system unchanged, keep their case, are never taken for USE
// options, and only the last name of an existing file is found without
// regard to case. Creating never touches a file of another name.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Qvdbf;
using qvtest::ReadBytes;
using qvtest::ToolRun;

class QvdbfPathsTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    qvtest::WriteText("defs.txt", "name,C,8,0\r\n");
    qvtest::WriteText("rows.txt", "Ann\r\nBob\r\n");
  }
  // Creates `table` (as a shell word) holding one record with `text`.
  void Make(const std::string& table, const std::string& text) {
    qvtest::WriteText("one.txt", text + "\r\n");
    ToolRun r = Qvdbf("create-import defs.txt one.txt " + table);
    ASSERT_EQ(r.status, 0) << table << "\n" << r.out;
  }
};

TEST_F(QvdbfPathsTest, Utf8NamesReachTheFileSystemAsGiven) {
  fs::create_directory("caf\xC3\xA9");
  // caf\u00e9/t.dbf, t\u00e5ble.dbf and two names in Japanese and Chinese.
  const std::string names[] = {"caf\xC3\xA9/t.dbf", std::string("t\xC3\xA5") + "ble.dbf",
                               "\xE6\x97\xA5\xE6\x9C\xAC.dbf", "\xE4\xB8\xAD\xE5\x9B\xBD.dbf"};
  for (size_t i = 0; i < std::size(names); ++i)
    Make(std::string("'") + names[i] + "'", "row" + std::to_string(i));
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(name));
    ToolRun r = Qvdbf(std::string("list '") + name + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    // Each table holds its own record: no two names became one file.
    EXPECT_EQ(r.out, "1\t \trow" + std::to_string(i) + "\n");
    r = Qvdbf(std::string("info '") + name + "'");
    EXPECT_NE(r.out.find(std::string("/") + name + "\n"), std::string::npos) << r.out;
  }
  // Nothing was created under a converted name.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(".")) entries += e.path().extension() == ".dbf";
  EXPECT_EQ(entries, 3);
}

TEST_F(QvdbfPathsTest, CreatingUsesTheExactNameAndLeavesOtherFilesAlone) {
  Make("Report.dbf", "old");
  const std::vector<uint8_t> before = ReadBytes("Report.dbf");
  Make("REPORT.DBF", "new");
  EXPECT_EQ(ReadBytes("Report.dbf"), before);
  ASSERT_TRUE(fs::exists("REPORT.DBF"));
  EXPECT_NE(Qvdbf("list REPORT.DBF --pad").out.find("new"), std::string::npos);
  EXPECT_NE(Qvdbf("list Report.dbf --pad").out.find("old"), std::string::npos);
  // A name without extension takes ".dbf" in the case of the name.
  Make("lower", "l");
  Make("UPPER", "u");
  EXPECT_TRUE(fs::exists("lower.dbf"));
  EXPECT_TRUE(fs::exists("UPPER.DBF"));
  EXPECT_NE(Qvdbf("list lower --pad").out.find("\tl"), std::string::npos);
}

TEST_F(QvdbfPathsTest, ExistingFilesAreFoundByTheirLastNameOnly) {
  fs::create_directory("Data");
  fs::create_directory("data");
  Make("Data/t.dbf", "upper");
  Make("data/t.dbf", "lower");
  EXPECT_NE(Qvdbf("list Data/t.dbf --pad").out.find("upper"), std::string::npos);
  EXPECT_NE(Qvdbf("list data/t.dbf --pad").out.find("lower"), std::string::npos);
  // The last name is found without regard to case, and shown as on disk.
  ToolRun r = Qvdbf("info data/T.DBF");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("/data/t.dbf\n"), std::string::npos) << r.out;
  // A folder is never looked up so.
  r = Qvdbf("info DATA/t.dbf");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Error # 3 (Path not found)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/DATA/t.dbf [USE/OpenDbf]"), std::string::npos) << r.out;
}

TEST_F(QvdbfPathsTest, UseOptionWordsInANameAreJustPartOfThePath) {
  for (const char* name :
       {"a alias b.dbf", "x exclusive.dbf", "virtual file.dbf", "linked list.dbf"}) {
    SCOPED_TRACE(name);
    Make(std::string("'") + name + "'", "ok");
    ASSERT_TRUE(fs::exists(name));
    ToolRun r = Qvdbf(std::string("list '") + name + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "1\t \tok\n");
  }
}

// A blank at the start of a name is part of it, for every command: the
// table " t.dbf" is not t.dbf.
TEST_F(QvdbfPathsTest, BlanksInANameArePartOfItForEveryCommand) {
  Make("t.dbf", "plain");
  Make("' t.dbf'", "blank");
  ASSERT_TRUE(fs::exists(" t.dbf"));
  EXPECT_EQ(Qvdbf("list t.dbf").out, "1\t \tplain\n");
  EXPECT_EQ(Qvdbf("list ' t.dbf'").out, "1\t \tblank\n");
  EXPECT_EQ(Qvdbf("append ' t.dbf' NAME=more").out, "appended record 2\n");
  qvtest::WriteText("last.txt", "last\r\n");
  EXPECT_EQ(Qvdbf("import ' t.dbf' last.txt").status, 0);
  EXPECT_EQ(Qvdbf("index ' t.dbf' N=NAME").out, "tag N: 3 keys\n");
  EXPECT_EQ(Qvdbf("locate ' t.dbf' NAME more").out, "2\t \tmore\n");
  EXPECT_EQ(Qvdbf("list t.dbf").out, "1\t \tplain\n");
  EXPECT_FALSE(fs::exists("t.mdx"));
}

TEST_F(QvdbfPathsTest, WhatIsNotATableGetsAnErrorThatSaysSo) {
  fs::create_directory("sub");
  ASSERT_EQ(mkfifo("pipe.dbf", 0600), 0);
  struct Case {
    const char* args;
    int status;
    const char* text;
  } cases[] = {
      // A missing file in an existing folder: file not found, the name as given.
      {"info sub/Missing.dbf", 1, "Error # 2 (File not found)"},
      {"info sub/Missing.dbf", 1, "/sub/Missing.dbf [USE/OpenDbf]"},
      {"info nodir/t.dbf", 1, "Error # 3 (Path not found)"},
      {"info sub", 1, "/sub: it is a folder, not a table"},
      {"info sub/", 1, "it is a folder, not a table"},
      {"list pipe.dbf --pad", 1, "/pipe.dbf: it is not a regular file"},
      {"info ''", 2, "the table name is empty"},
      {"list ''", 2, "the table name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Qvdbf(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
  // A name longer than a file name may be is said to be so, in a table's
  // name or in a folder's.
  const std::string a300(300, 'a');
  for (const std::string& name : {a300 + ".dbf", "sub/" + a300 + "/t.dbf"}) {
    for (const char* command : {"info ", "list ", "append "}) {
      ToolRun r = Qvdbf(command + name + (command[0] == 'a' ? " NAME=x" : ""));
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_EQ(r.out, "qvdbf: the name aaaaaaaaaaaaaaaaaaaaaaaa... has " +
                           std::to_string(name.starts_with("sub") ? 300 : 304) +
                           " bytes, more than a file name may have (255)\n")
          << command;
    }
  }
}

}  // namespace
