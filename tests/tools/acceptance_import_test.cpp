// create-import, import and fields run as programs: the table the program
// makes from the sample files is the one the engine's task makes, and the
// failures leave what they promise.
#include <filesystem>
#include <string>
#include <vector>

#include "components/engine.h"
#include "components/importtask.h"
#include "engine/platform/codepage.h"
#include "engine/platform/ui.h"
#include "engine/services/errors.h"
#include "support/qvtest.h"
#include "tests/support/engine_test.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Qvdbf;
using qvtest::ReadBytes;

class QvdbfImportTest : public qvtest::EngineTest<> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (const char* name : {"datadef.txt", "textfile.txt"})
      fs::copy_file(fs::path(QV_SOURCE_DIR) / "app" / "sample" / name, name);
  }
};

TEST_F(QvdbfImportTest, CreateImportGivesTheTableOfTheTask) {
  qvtest::WriteText("newone.dbf", "an old table that must go");
  qvtest::ToolRun r = Qvdbf("create-import datadef.txt textfile.txt newone.dbf --replace");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("5 records imported"), std::string::npos) << r.out;
  const std::vector<uint8_t> table = ReadBytes("newone.dbf");
  const std::vector<uint8_t> memo = ReadBytes("newone.dbt");

  // The same task inside this process, with the code pages the program
  // takes from the C locale, gives the same bytes (today's date included).
  fs::create_directory("inproc");
  fs::current_path("inproc");
  for (const char* name : {"datadef.txt", "textfile.txt"})
    fs::copy_file(fs::path("..") / name, name);
  qv::EngineStart();
  qv::platform::SetAnsiCodePage(1252);
  qv::platform::SetOemCodePage(437);
  qv::platform::RecordingUi ui;
  qv::platform::UiServices* previous = qv::platform::SetUi(&ui);
  qv::ImportTaskResult task = qv::CreateAndImport("datadef.txt", "textfile.txt", "newone.dbf");
  qv::platform::SetUi(previous);
  qv::EngineShutdown();
  qv::ResetErrorState();
  ASSERT_TRUE(task.ok) << task.error;
  EXPECT_EQ(ReadBytes("newone.dbf"), table);
  EXPECT_EQ(ReadBytes("newone.dbt"), memo);
  ASSERT_GT(table.size(), 8u);
  EXPECT_EQ(table[4], 5);
  EXPECT_EQ(table.back(), 0x1A);
  fs::current_path("..");

  // fields gives the definition lines back; list shows the five records.
  r = Qvdbf("fields newone.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"name, C, 25, 0", "amount, N, 10, 2", "rate, F, 8, 3", "paid, L, 1, 0",
                           "since, D, 8, 0", "notes, M, 10, 0"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  r = Qvdbf("list newone.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Smith"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("M\xC3\xBCller; Hans"), std::string::npos)
      << r.out;  // UTF-8 on the terminal
}

TEST_F(QvdbfImportTest, ImportAppendsToAnExistingTable) {
  ASSERT_EQ(Qvdbf("create-import datadef.txt textfile.txt t.dbf").status, 0);
  qvtest::WriteText("more.txt", "Extra;Rome;1;2;3;T;20010101\r\n");
  qvtest::ToolRun r = Qvdbf("import t.dbf more.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1 record imported, 0 lines skipped, 0 values changed\n"), std::string::npos)
      << r.out;
  std::vector<uint8_t> b = ReadBytes("t.dbf");
  ASSERT_GT(b.size(), 8u);
  EXPECT_EQ(b[4], 6);
  EXPECT_EQ(b.back(), 0x1A);
  r = Qvdbf("list t.dbf");
  EXPECT_NE(r.out.find("Rome"), std::string::npos) << r.out;

  // Another separator and no quoting.
  qvtest::WriteText("tab.txt", "\"Q\"\tOslo\r\n");
  r = Qvdbf("import t.dbf tab.txt --sep tab --quote none");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Qvdbf("list t.dbf");
  EXPECT_NE(r.out.find("\"Q\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Oslo"), std::string::npos) << r.out;
}

TEST_F(QvdbfImportTest, FailuresAndCorrections) {
  // No definition file: an error, a failure status and no table.
  qvtest::ToolRun r = Qvdbf("create-import nothere.txt textfile.txt a.dbf");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists("a.dbf"));
  EXPECT_NE(r.out.find("nothere"), std::string::npos) << r.out;

  // No data file: an error before anything is made.
  r = Qvdbf("create-import datadef.txt nothere.txt b.dbf");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "qvdbf: Cannot read nothere.txt: File not found\n");
  EXPECT_FALSE(fs::exists("b.dbf"));

  // Definitions that make no table: the warning and a failure status.
  qvtest::WriteText("bad.txt", "name,C,10,0,extra\r\n");
  r = Qvdbf("create-import bad.txt textfile.txt c.dbf");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Could not create"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists("c.dbf"));

  // Lines the creation takes otherwise than written are named with their
  // line; the task goes on.
  qvtest::WriteText("warn.txt", "name,C,10\r\nflag,X,1,0\r\nverylongname,N,5\r\n");
  r = Qvdbf("create-import warn.txt textfile.txt w.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("qvdbf: warning: warn.txt line 2 (flag,X,1,0): type X defines no field; "
                       "the line is left out\n"
                       "qvdbf: warning: warn.txt line 3 (verylongname,N,5): the name "
                       "verylongname has more than 10 characters; the field is named verylongna\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Qvdbf("fields w.dbf").out, "name, C, 10, 0\nverylongna, N, 5, 0\n");
  qvtest::WriteText("badname.txt", "name,C,10,0\r\ncity name,C,10,0\r\n");
  r = Qvdbf("create-import badname.txt textfile.txt b2.dbf");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("qvdbf: badname.txt line 2 (city name,C,10,0): a field name has the "
                       "letters A to Z, digits and '_' only\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists("b2.dbf"));

  // A corrected line warns and the task goes on.
  qvtest::WriteText("fix.txt", "amount,N,25,2\r\nname,C,10,0\r\n");
  qvtest::WriteText("rows.txt", "12.5;Ann\r\n");
  r = Qvdbf("create-import fix.txt rows.txt d.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1 record imported, 0 lines skipped, 0 values changed\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Will use corrected definition: amount,N,20,2"), std::string::npos) << r.out;
  r = Qvdbf("fields d.dbf");
  EXPECT_NE(r.out.find("amount, N, 20, 2"), std::string::npos) << r.out;

  // Wrong arguments: a usage line and a failure status.
  for (const char* args :
       {"create-import a b", "import t.dbf", "fields", "import t.dbf x --sep ab"}) {
    r = Qvdbf(args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_FALSE(r.out.empty()) << args;
  }
}

}  // namespace
