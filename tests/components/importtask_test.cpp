// The create-and-import task on the sample files, byte for byte, and its
// failures: missing files, definitions that make no table.
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "components/engine.h"
#include "components/fielddefs.h"
#include "components/importtask.h"
#include "components/warnings.h"
#include "engine/core/engine.h"
#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/platform/ui.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/workarea.h"
#include "tests/support/engine_test.h"
#include "tests/support/regional.h"

namespace {

namespace fs = std::filesystem;
using qvtest::ReadBytes;

class ImportTaskTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
    // The task's own error handling decides; the engine's default is kept.
    qv::SetHandleErrorsAtOnce(true);
  }
  void CopySamples() {
    for (const char* name : {"datadef.txt", "textfile.txt"})
      fs::copy_file(fs::path(QV_SOURCE_DIR) / "app" / "sample" / name, name);
  }
};

void Put(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}

std::string Pad(const std::string& s, size_t n) {
  return s + std::string(n - s.size(), ' ');
}

TEST_F(ImportTaskTest, SampleFilesGiveTheExactTable) {
  CopySamples();
  qvtest::WriteText("newone.dbf", "an old table that must go");
  qv::ImportTaskResult r =
      qv::CreateAndImport("datadef.txt", "textfile.txt", "newone.dbf", {.replace = true});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.imported, 5);
  EXPECT_TRUE(ui_.messages.empty());  // the sample definitions need no correction
  EXPECT_TRUE(qv::CurrentWorkArea() == nullptr);

  struct Def {
    const char* name;
    char type;
    uint8_t length, decimals;
  } defs[] = {{"NAME", 'C', 25, 0}, {"CITY", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2},
              {"QTY", 'N', 5, 0},   {"RATE", 'F', 8, 3},  {"PAID", 'L', 1, 0},
              {"SINCE", 'D', 8, 0}, {"NOTES", 'M', 10, 0}};
  const std::string memo0 = "          ";  // no memo
  // The records as ANSI text; the table keeps them in the OEM code page.
  const std::vector<std::string> rows = {
      " " + Pad("M\xFCller; Hans", 25) + Pad("Berlin", 20) + "   1234.50" + "   12" + "   0.125" +
          "T" + "19990131" + memo0,
      " " +
          Pad("Ren\xE9"
              "e Dubois",
              25) +
          Pad("Paris", 20) + "    -45.50" + "    3" + "   2.500" + "F" + "20230815" + memo0,
      " " + Pad("Smith", 25) + Pad("New York", 20) + "      0.00" + "    0" + "   1.000" + "T" +
          "20000229" + memo0,
      " " +
          Pad("Jos\xE9 Garc\xED"
              "a",
              25) +
          Pad("Madrid", 20) + "     99.99" + "    0" + "   0.000" + "F" + "        " + memo0,
      " " + Pad("Anna K\xF6hler ", 25) + Pad("Z\xFCrich", 20) + "      7.00" + "  120" +
          "   0.750" + "F" + "20240307" + memo0,
  };
  const size_t header_length = 32 * 9 + 1, record_length = 88;
  std::vector<uint8_t> want(header_length + rows.size() * record_length + 1, 0);
  want[0] = 0x8B;  // a table with a memo file
  want[1] = 124;   // 2024
  want[2] = 3;
  want[3] = 7;
  want[4] = static_cast<uint8_t>(rows.size());
  qv::EncodeFixed16(want.data() + 8, header_length);
  qv::EncodeFixed16(want.data() + 10, record_length);
  want[29] = 0x01;  // language byte: OEM 437
  for (size_t i = 0; i < std::size(defs); ++i) {
    Put(want, 32 * (i + 1), defs[i].name);
    want[32 * (i + 1) + 11] = static_cast<uint8_t>(defs[i].type);
    want[32 * (i + 1) + 16] = defs[i].length;
    want[32 * (i + 1) + 17] = defs[i].decimals;
  }
  want[header_length - 1] = 0x0D;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), record_length) << i;
    Put(want, header_length + i * record_length, qv::platform::AnsiToOem(rows[i]));
  }
  want.back() = 0x1A;
  EXPECT_EQ(ReadBytes("newone.dbf"), want);

  std::vector<uint8_t> memo(24, 0);
  memo[0] = 1;
  Put(memo, 8, "newone");
  memo[18] = 0x02;
  memo[19] = 0x01;
  memo[21] = 0x02;  // block size 512
  EXPECT_EQ(ReadBytes("newone.dbt"), memo);

  // A second run replaces the table instead of adding to it.
  r = qv::CreateAndImport("datadef.txt", "textfile.txt", "newone.dbf", {.replace = true});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadBytes("newone.dbf"), want);
}

TEST_F(ImportTaskTest, MissingFilesChangeNothing) {
  qvtest::WriteText("newone.dbf", "old");
  qvtest::WriteText("textfile.txt", "a\n");
  qv::ImportTaskResult r =
      qv::CreateAndImport("nodefs.txt", "textfile.txt", "newone.dbf", {.replace = true});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Cannot read nodefs.txt: File not found");
  EXPECT_EQ(ReadBytes("newone.dbf"), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // Without a text file nothing is made, nor replaced.
  qvtest::WriteText("defs.txt", "name,C,10,0\n");
  for (const char* table : {"newone.dbf", "other.dbf"}) {
    r = qv::CreateAndImport("defs.txt", "notext.txt", table, {.replace = true});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cannot read notext.txt: File not found");
  }
  EXPECT_EQ(ReadBytes("newone.dbf"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists("other.dbf"));
  r = qv::ImportIntoTable("newone.dbf", "notext.txt");
  EXPECT_EQ(r.error, "Cannot read notext.txt: File not found");
  // The folder holds what it held: no work folder is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"defs.txt", "newone.dbf", "textfile.txt"}));
}

TEST_F(ImportTaskTest, DefinitionsThatMakeNoTable) {
  qvtest::WriteText("t.txt", "a\n");
  struct Case {
    const char* defs;
    const char* error_start;
  } cases[] = {
      {"name,C,10,0\nbad,C\n", "defs.txt line 2 (bad,C): a definition line is name,type,length"},
      {"name,C,0,0\n", "Error # 211"},
      {"\n \t \n", "The field definitions"},  // no lines at all
  };
  for (const Case& c : cases) {
    ui_.messages.clear();
    qvtest::WriteText("defs.txt", c.defs);
    qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
    EXPECT_FALSE(r.ok) << c.defs;
    EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << r.error;
    ASSERT_FALSE(ui_.messages.empty()) << c.defs;
    EXPECT_EQ(ui_.messages.back(), "Could not create 'made.dbf'");
    EXPECT_FALSE(fs::exists("made.dbf"));
  }
}

// Definition lines the table cannot be made of are named with their line
// and why; a missing decimal count is 0, a long name is cut with a warning,
// an X line is left out with one.
TEST_F(ImportTaskTest, DefinitionLinesAreCheckedLineByLine) {
  qvtest::WriteText("t.txt", "1\n");
  struct Case {
    const char* defs;
    const char* error;    // empty: the table is made
    const char* warning;  // the one warning, or empty
    const char* fields;   // the fields made, as `fields` writes them
  } cases[] = {
      {"qty,N,5\nname,C,3\n", "", "", "qty, N, 5, 0|name, C, 3, 0|"},
      {"a,C,1,0\n\nflag,X,1,0\n", "", "defs.txt line 3 (flag,X,1,0): type X defines no field; "
                                      "the line is left out", "a, C, 1, 0|"},
      {"customer_number,N,5,0\n", "",
       "defs.txt line 1 (customer_number,N,5,0): the name customer_number has more than 10 "
       "characters; the field is named customer_n",
       "customer_n, N, 5, 0|"},
      {"a,C,1,0\nflag,Q,1,0\n",
       "defs.txt line 2 (flag,Q,1,0): unknown type 'Q' (C text, N or F number, L logical, D date, "
       "M memo; X leaves the line out)",
       "", ""},
      {"first name,C,10,0\n",
       "defs.txt line 1 (first name,C,10,0): a field name has the letters A to Z, digits and '_' "
       "only",
       "", ""},
      {"a-b,C,1,0\n",
       "defs.txt line 1 (a-b,C,1,0): a field name has the letters A to Z, digits and '_' only", "",
       ""},
      {"a,C,1,0\n,C,1,0\n", "defs.txt line 2 (,C,1,0): the field has no name", "", ""},
      {"a,,1,0\n", "defs.txt line 1 (a,,1,0): the field has no type", "", ""},
      {"a,C,1,0,9\n",
       "defs.txt line 1 (a,C,1,0,9): a definition line is name,type,length,decimals", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defs);
    qvtest::WriteText("defs.txt", c.defs);
    fs::remove("made.dbf");
    qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.ok, *c.error == '\0');
    EXPECT_EQ(r.warnings, *c.warning == '\0' ? std::vector<std::string>()
                                              : std::vector<std::string>{c.warning});
    if (!r.ok) {
      EXPECT_FALSE(fs::exists("made.dbf"));
      continue;
    }
    qv::USE("made");
    qv::TQvFieldDefs defs;
    defs.LoadDbfFields();
    qv::CloseArea();
    std::string fields;
    for (const std::string& line : defs.DbfFields) fields += line + "|";
    EXPECT_EQ(fields, c.fields);
  }
}

TEST_F(ImportTaskTest, CorrectionsWarnAndTheTaskGoesOn) {
  qvtest::WriteText("defs.txt", "  amount,N,25,2\r\n\r\n\tcode,c,3,0\r\n");
  qvtest::WriteText("t.txt", "1.5;ab\n");
  qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(ui_.messages,
            (std::vector<std::string>{"Invalid field definition for : amount,N,25,2. Will use "
                                      "corrected definition: amount,N,20,2",
                                      "Invalid field definition for : code,c,3,0. Will use "
                                      "corrected definition: code,C,3,0"}));
}

TEST_F(ImportTaskTest, ImportIntoAnExistingSharedTable) {
  qvtest::WriteText("defs.txt", "name,C,4,0\n");
  qvtest::WriteText("t.txt", "a\nb\n");
  ASSERT_TRUE(qv::CreateAndImport("defs.txt", "t.txt", "made.dbf").ok);
  qv::ImportTaskResult r = qv::ImportIntoTable("made.dbf", "t.txt");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.imported, 2);
  auto b = ReadBytes("made.dbf");
  EXPECT_EQ(b[4], 4);  // two and two records
  EXPECT_EQ(b.size(), 66u + 4 * 5);

  r = qv::ImportIntoTable("absent.dbf", "t.txt");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Failure to open"), std::string::npos) << r.error;
}

}  // namespace

namespace {

// Runs `body` in a child process; the child's exit code is what it returns.
template <typename Body>
pid_t Spawn(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int ExitCodeOf(pid_t pid) {
  return qvtest::WaitChild(pid);
}

std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ImportTaskTest, ExistingTablesAreReplacedOnlyWhenAskedAndNeverInUse) {
  qvtest::WriteText("defs.txt", "name,C,4,0\n");
  qvtest::WriteText("t.txt", "a\nb\n");
  ASSERT_TRUE(qv::CreateAndImport("defs.txt", "t.txt", "made.dbf").ok);
  const std::vector<uint8_t> old = ReadBytes("made.dbf");
  qvtest::WriteText("t.txt", "c\n");

  qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.table_exists);
  EXPECT_EQ(r.error, "made.dbf exists already; it was left as it was");
  EXPECT_EQ(ReadBytes("made.dbf"), old);

  // Another program has the table open (shared, as an importer would).
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = Spawn([&] {
    qv::platform::File f;
    if (f.Open("made.dbf", qv::platform::fmReadWrite | qv::platform::fmShareDenyNone) != 0)
      return 1;
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) return 2;
    return 0;
  });
  char c = 0;
  ASSERT_TRUE(qvtest::ReadByteWithin(ready[0], &c));
  r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf", {.replace = true});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.table_exists);
  EXPECT_EQ(r.error, "made.dbf is in use by another program; it was left as it was");
  EXPECT_EQ(ReadBytes("made.dbf"), old);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(ExitCodeOf(child), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf", {.replace = true});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(ReadBytes("made.dbf")[4], 1);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"defs.txt", "made.dbf", "t.txt"}));

  // Names are exact: a table of another case is another table.
  r = qv::CreateAndImport("defs.txt", "t.txt", "MADE.DBF");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadBytes("made.dbf")[4], 1);
  EXPECT_TRUE(fs::exists("MADE.DBF"));
}

TEST_F(ImportTaskTest, WorkFoldersOfEndedProgramsAreRemoved) {
  qvtest::WriteText("defs.txt", "name,C,4,0\nnotes,M,10,0\n");
  qvtest::WriteText("t.txt", "a\n");
  // A program that ended (its number is free) and one that still runs.
  pid_t ended = Spawn([] { return 0; });
  ASSERT_EQ(ExitCodeOf(ended), 0);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t running = Spawn([&] {
    char c;
    return read(hold[0], &c, 1) == 1 ? 0 : 1;
  });
  const std::string stale = ".QVTMP-" + std::to_string(ended);
  const std::string live = ".QVTMP-" + std::to_string(running);
  for (const std::string& dir : {stale, live}) {
    fs::create_directory(dir);
    qvtest::WriteText(dir + "/made.dbf", "half a table");
    qvtest::WriteText(dir + "/made.dbt", "memo");
  }
  qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(FolderNames(),
            (std::vector<std::string>{live, "defs.txt", "made.dbf", "made.dbt", "t.txt"}));
  // The memo file names the table, not the work folder's copy of it.
  std::vector<uint8_t> memo = ReadBytes("made.dbt");
  ASSERT_EQ(memo.size(), 24u);
  EXPECT_EQ(std::string(memo.begin() + 8, memo.begin() + 16), std::string("made\0\0\0\0", 8));
  ASSERT_EQ(write(hold[1], "x", 1), 1);
  EXPECT_EQ(ExitCodeOf(running), 0);
  close(hold[0]);
  close(hold[1]);

  // A failed run leaves the folder as it found it.
  fs::remove_all(live);
  qvtest::WriteText("defs.txt", "name,C,0,0\n");
  r = qv::CreateAndImport("defs.txt", "t.txt", "other.dbf");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"defs.txt", "made.dbf", "made.dbt", "t.txt"}));
}

// Engines of one process that make tables in one folder at once each build
// in a work folder of their own: none takes another's for a stale one.
TEST_F(ImportTaskTest, EnginesOfOneProcessImportIntoOneFolderAtOnce) {
  qvtest::WriteText("defs.txt", "name,C,10,0\nnotes,M,10,0\n");
  std::string rows;
  for (int i = 0; i < 2000; ++i) rows += "row" + std::to_string(i) + ";memo " + std::to_string(i) + "\n";
  qvtest::WriteText("t.txt", rows);
  constexpr int kEngines = 4;
  std::vector<std::string> errors(kEngines);
  std::vector<std::thread> threads;
  for (int k = 0; k < kEngines; ++k)
    threads.emplace_back([k, &errors] {
      qv::Engine engine;
      qv::EngineScope scope(engine);
      qv::EngineStart();
      for (int round = 0; round < 3; ++round) {
        qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "t" + std::to_string(k) + ".dbf",
                                                     {.replace = true});
        if (!r.ok || r.imported != 2000) errors[k] += r.error + ";";
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kEngines; ++k) EXPECT_EQ(errors[k], "") << "engine " << k;
  std::vector<std::string> expected{"defs.txt", "t.txt"};
  for (int k = 0; k < kEngines; ++k) {
    expected.push_back("t" + std::to_string(k) + ".dbf");
    expected.push_back("t" + std::to_string(k) + ".dbt");
  }
  EXPECT_EQ(FolderNames(), expected);
}

// A program killed between giving its new table the table's name and giving
// its memo file the memo's name leaves that memo file in its work folder:
// the next run in the folder moves it beside the table it belongs to.
TEST_F(ImportTaskTest, AMemoFileLeftBetweenTheTwoRenamesJoinsItsTable) {
  qvtest::WriteText("defs.txt", "name,C,4,0\nnotes,M,10,0\n");
  qvtest::WriteText("t.txt", "a;one\n");
  ASSERT_TRUE(qv::CreateAndImport("defs.txt", "t.txt", "made.dbf").ok);
  const std::vector<uint8_t> old_memo = ReadBytes("made.dbt");
  // The new table and its memo as the killed run left them: the table
  // already renamed, the memo file still in the folder of the ended run.
  qvtest::WriteText("t.txt", "b\nc\n");
  fs::create_directory("new");
  ASSERT_TRUE(qv::CreateAndImport("defs.txt", "t.txt", "new/made.dbf").ok);
  pid_t ended = Spawn([] { return 0; });
  ASSERT_EQ(ExitCodeOf(ended), 0);
  const std::string stale = ".QVTMP-" + std::to_string(ended);
  fs::create_directory(stale);
  fs::rename("new/made.dbt", stale + "/made.dbt");
  fs::copy_file("made.dbf", stale + "/previous");
  fs::rename("new/made.dbf", "made.dbf");
  {  // the new table's memo blocks, told apart from the old file's
    std::ofstream out(stale + "/made.dbt", std::ios::binary | std::ios::app);
    out << std::string(512, 'n');
  }
  const std::vector<uint8_t> new_memo = ReadBytes(stale + "/made.dbt");
  ASSERT_NE(new_memo, old_memo);

  EXPECT_EQ(qv::RemoveStaleWorkFolders(""), (std::vector<std::string>{"made.dbt"}));
  EXPECT_EQ(ReadBytes("made.dbt"), new_memo);
  EXPECT_FALSE(fs::exists(stale));

  // A folder that still holds its table was left before the first rename:
  // the table under the name is the old one and keeps its memo file.
  fs::create_directory(stale);
  qvtest::WriteText(stale + "/made.dbf", "half a table");
  qvtest::WriteText(stale + "/made.dbt", "memo");
  EXPECT_TRUE(qv::RemoveStaleWorkFolders("").empty());
  EXPECT_EQ(ReadBytes("made.dbt"), new_memo);
  EXPECT_FALSE(fs::exists(stale));
}

// The sweep of work folders removes only folders this user's programs
// made: a link under a work folder's name, pointing at a folder that holds
// files (anyone's, in a shared folder), leaves them all; a link inside a
// real work folder is never moved beside the table as its memo file.
TEST_F(ImportTaskTest, TheSweepNeverFollowsALink) {
  auto text = [](const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
  };
  qvtest::WriteText("defs.txt", "name,C,4,0\nnotes,M,10,0\n");
  qvtest::WriteText("t.txt", "a\n");
  pid_t ended = Spawn([] { return 0; });
  ASSERT_EQ(ExitCodeOf(ended), 0);
  fs::create_directory("elsewhere");
  qvtest::WriteText("elsewhere/their.dbf", "someone's table");
  qvtest::WriteText("elsewhere/their.dbt", "someone's memos");
  const std::string planted = ".QVTMP-" + std::to_string(ended);
  fs::create_directory_symlink("elsewhere", planted);
  EXPECT_TRUE(qv::RemoveStaleWorkFolders("made.dbf").empty());
  qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(text("elsewhere/their.dbf"), "someone's table");
  EXPECT_EQ(text("elsewhere/their.dbt"), "someone's memos");
  EXPECT_TRUE(fs::is_symlink(planted));

  // A real stale folder holding only a link named like a memo file: the
  // folder goes, the link is not moved beside the table, its target stays.
  fs::remove(planted);
  fs::create_directory(planted);
  fs::create_symlink("../elsewhere/their.dbt", planted + "/made.dbt");
  const std::vector<uint8_t> memo = ReadBytes("made.dbt");
  EXPECT_TRUE(qv::RemoveStaleWorkFolders("made.dbf").empty());
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_FALSE(fs::is_symlink("made.dbt"));
  EXPECT_EQ(ReadBytes("made.dbt"), memo);
  EXPECT_EQ(text("elsewhere/their.dbt"), "someone's memos");
}

TEST_F(ImportTaskTest, ByteOrderMarksAreSkipped) {
  qvtest::WriteText("defs.txt", "\xEF\xBB\xBFid,N,3,0\r\nname,C,5,0\r\n");
  qvtest::WriteText("t.txt",
                    "\xEF\xBB\xBF"
                    "7;ab\r\n8;cd\r\n");
  qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.imported, 2);
  std::vector<uint8_t> b = ReadBytes("made.dbf");
  ASSERT_EQ(b.size(), 32u * 3 + 1 + 2 * 9 + 1);
  EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 43), std::string("ID\0\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(std::string(b.begin() + 97, b.begin() + 115), "   7ab      8cd   ");
}

TEST_F(ImportTaskTest, DuplicateFieldNamesMakeNoTable) {
  qvtest::WriteText("t.txt", "1\n");
  struct Case {
    const char* defs;
    const char* error;  // empty: the table is made
  } cases[] = {
      {"ID,N,5,0\nname,C,5,0\n\nid,C,3,0\n",
       "Field name ID is defined twice in defs.txt: line 1 (ID,N,5,0) and line 4 (id,C,3,0)"},
      // The engine keeps 10 characters of a name.
      {"customer_no,N,5,0\n  Customer_nr , C,5,0\n",
       "Field name CUSTOMER_N is defined twice in defs.txt: line 1 (customer_no,N,5,0) and "
       "line 2 (Customer_nr , C,5,0)"},
      {"a,C,1,0\nskip,X,1,0\nSKIP,C,1,0\n", ""},  // an X line defines no field
  };
  for (const Case& c : cases) {
    qvtest::WriteText("defs.txt", c.defs);
    fs::remove("made.dbf");
    qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "t.txt", "made.dbf");
    EXPECT_EQ(r.error, c.error) << c.defs;
    EXPECT_EQ(r.ok, *c.error == '\0');
    EXPECT_EQ(fs::exists("made.dbf"), *c.error == '\0') << c.defs;
  }
}

}  // namespace

namespace {

using qv::platform::FaultScope;
using qv::platform::FileFault;
using qv::platform::FileOp;

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::kWrite:
      return "write";
    case FileOp::kFlush:
      return "flush";
    case FileOp::kTruncate:
      return "truncate";
    default:
      return "rename";
  }
}

// Every write, flush, truncation and rename of a create-import over an
// existing table fails in turn: each run is an error, and the old table and
// its memo file stay byte for byte, with no work folder left.
TEST_F(ImportTaskTest, EveryFailingFileStepOfACreateImportLeavesTheOldTable) {
  qvtest::WriteText("defs.txt", "name,C,8,0\nnotes,M,10,0\nn,N,5,0\n");
  qvtest::WriteText("old.txt", "a;1\nb;2\nc;3\n");
  std::string rows;
  for (int i = 1; i <= 10; ++i) rows += "new" + std::to_string(i) + ";" + std::to_string(i) + "\n";
  qvtest::WriteText("new.txt", rows);
  ASSERT_TRUE(qv::CreateAndImport("defs.txt", "old.txt", "t.dbf").ok);
  const std::vector<uint8_t> old_table = ReadBytes("t.dbf"), old_memo = ReadBytes("t.dbt");
  auto restore = [&] {
    qvtest::WriteBytes("t.dbf", old_table);
    qvtest::WriteBytes("t.dbt", old_memo);
  };
  for (FileOp op : {FileOp::kWrite, FileOp::kFlush, FileOp::kTruncate, FileOp::kRename}) {
    int calls = 0;
    {
      FaultScope count(FileFault(op, 0));
      ASSERT_TRUE(qv::CreateAndImport("defs.txt", "new.txt", "t.dbf", {.replace = true}).ok);
      calls = qv::platform::FileOpCalls(op);
    }
    // The table and its memo file are flushed and renamed; nothing is cut.
    EXPECT_EQ(calls > 0, op != FileOp::kTruncate) << OpName(op);
    for (int n = 1; n <= calls; ++n) {
      restore();
      FaultScope fault(FileFault(op, n, EIO));
      qv::ImportTaskResult r =
          qv::CreateAndImport("defs.txt", "new.txt", "t.dbf", {.replace = true});
      EXPECT_FALSE(r.ok) << OpName(op) << " " << n;
      EXPECT_FALSE(r.error.empty()) << OpName(op) << " " << n;
      EXPECT_EQ(fault.Hits(), 1) << OpName(op) << " " << n;
      EXPECT_EQ(ReadBytes("t.dbf"), old_table) << OpName(op) << " " << n << ": " << r.error;
      EXPECT_EQ(ReadBytes("t.dbt"), old_memo) << OpName(op) << " " << n << ": " << r.error;
      EXPECT_EQ(FolderNames(),
                (std::vector<std::string>{"defs.txt", "new.txt", "old.txt", "t.dbf", "t.dbt"}))
          << OpName(op) << " " << n;
    }
  }
}

// The files of the table t.dbf in the folder (t.dbf, t.cpg, T.CPG, ...) by
// name, with their bytes.
std::map<std::string, std::vector<uint8_t>> TableFiles() {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& name : FolderNames())
    if (name.size() > 2 && (name[0] == 't' || name[0] == 'T') && name[1] == '.')
      files[name] = ReadBytes(name);
  return files;
}

// A create-import that replaces a table of another page, killed before any
// of its renames or failing in any of them, leaves (after the next run's
// clean-up) either table with the .cpg file that describes it: the old one
// with its own, or none when it had none; the new one with its own, and
// without an old one its page needs none of (in whatever case it was named).
TEST_F(ImportTaskTest, ACodePageFileAlwaysDescribesItsTable) {
  qvtest::WriteText("defs.txt", "name,C,8,0\nn,N,3,0\n");
  qvtest::WriteText("old.txt", "Łódź;1\n");
  qvtest::WriteText("new.txt", "Řeřicha;2\nŽal;3\n");
  const struct {
    int old_page, new_page;  // 1250 has a language byte, the others a .cpg file
    bool old_cpg_upper;      // the old .cpg file is named T.CPG
  } cases[] = {
      {65001, 1250, false},
      {28592, 65001, false},
      {1250, 65001, false},
      {65001, 28592, true},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.old_page) + " to " + std::to_string(c.new_page);
    for (const auto& [name, bytes] : TableFiles()) fs::remove(name);
    qv::Dbf().NewTableCodePage = c.old_page;
    ASSERT_TRUE(qv::CreateAndImport("defs.txt", "old.txt", "t.dbf").ok) << what;
    if (c.old_cpg_upper) fs::rename("t.cpg", "T.CPG");
    const auto old_files = TableFiles();
    ASSERT_EQ(old_files.size(), c.old_page == 1250 ? 1u : 2u) << what;
    auto restore = [&] {
      for (const auto& [name, bytes] : TableFiles()) fs::remove(name);
      for (const auto& [name, bytes] : old_files) qvtest::WriteBytes(name, bytes);
    };
    qv::Dbf().NewTableCodePage = c.new_page;
    int renames = 0;
    {
      FaultScope count(FileFault(FileOp::kRename, 0));
      ASSERT_TRUE(qv::CreateAndImport("defs.txt", "new.txt", "t.dbf", {.replace = true}).ok);
      renames = qv::platform::FileOpCalls(FileOp::kRename);
    }
    const auto new_files = TableFiles();
    ASSERT_EQ(new_files.size(), c.new_page == 1250 ? 1u : 2u) << what;
    EXPECT_EQ(renames, c.new_page == 1250 ? 1 : 2) << what;
    for (int n = 1; n <= renames; ++n) {
      SCOPED_TRACE(what + ", rename " + std::to_string(n));
      restore();
      const pid_t child = Spawn([&] {
        qv::platform::InjectFileFault(FileFault(FileOp::kRename, n).Kills());
        qv::CreateAndImport("defs.txt", "new.txt", "t.dbf", {.replace = true});
        return 0;
      });
      ASSERT_EQ(ExitCodeOf(child), 128 + SIGKILL);
      qv::RemoveStaleWorkFolders("t.dbf");
      EXPECT_EQ(TableFiles(), old_files);
      EXPECT_EQ(FolderNames().size(), 3 + old_files.size());  // no work folder is left

      restore();
      FaultScope fault(FileFault(FileOp::kRename, n, EIO));
      EXPECT_FALSE(qv::CreateAndImport("defs.txt", "new.txt", "t.dbf", {.replace = true}).ok);
      EXPECT_EQ(TableFiles(), old_files);
    }
  }
}

// The same for an import into the table: each run is an error, and the
// header counts exactly the records the file holds, the old ones first.
TEST_F(ImportTaskTest, EveryFailingFileStepOfAnImportKeepsTheCountExact) {
  qvtest::WriteText("defs.txt", "name,C,8,0\nn,N,5,0\n");
  qvtest::WriteText("old.txt", "a;1\nb;2\nc;3\n");
  qvtest::WriteText("new.txt", "d;4\ne;5\n");
  ASSERT_TRUE(qv::CreateAndImport("defs.txt", "old.txt", "t.dbf").ok);
  const std::vector<uint8_t> old_table = ReadBytes("t.dbf");
  const size_t header = 32 * 3 + 1, record = 14;
  for (FileOp op : {FileOp::kWrite, FileOp::kFlush, FileOp::kTruncate}) {
    int calls = 0;
    {
      FaultScope count(FileFault(op, 0));
      ASSERT_TRUE(qv::ImportIntoTable("t.dbf", "new.txt").ok);
      calls = qv::platform::FileOpCalls(op);
    }
    EXPECT_EQ(calls > 0, op != FileOp::kTruncate) << OpName(op);
    for (int n = 1; n <= calls; ++n) {
      qvtest::WriteBytes("t.dbf", old_table);
      qv::ImportTaskResult r;
      {
        FaultScope fault(FileFault(op, n, EIO));
        r = qv::ImportIntoTable("t.dbf", "new.txt");
      }
      EXPECT_FALSE(r.ok) << OpName(op) << " " << n;
      const std::vector<uint8_t> b = ReadBytes("t.dbf");
      const size_t held = (b.size() - header) / record;
      EXPECT_EQ(qv::DecodeFixed32(b.data() + 4), held) << OpName(op) << " " << n << ": " << r.error;
      EXPECT_TRUE(held == 3 || held == 5) << held;
      EXPECT_TRUE(std::equal(old_table.begin() + 8, old_table.end() - 1, b.begin() + 8))
          << OpName(op) << " " << n;
    }
  }
}

}  // namespace
