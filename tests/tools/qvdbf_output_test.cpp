// What list, eval and locate print, run as a separate program: NUL bytes of
// other writers shown as blanks on every path, numbers as stored, output of
// many buffers in order, and an output that cannot be written reported.

#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

using qvtest::Qvdbf;
using qvtest::ToolRun;

class QvdbfOutputTest : public qvtest::TempDirTest {};

TEST_F(QvdbfOutputTest, NulBytesAreShownAsBlanksEverywhere) {
  // NAME C(6), CITY C(4), BIG N(12), AMT N(9,3). Record 1 pads with NULs,
  // record 2 is a number too large for 32 bits and asterisks.
  const std::string records = std::string(" Ab\0\0\0\0\0x\0\0", 11) + "  3000000000 9999.990" +
                              std::string(" Cd    \0\0\0\0", 11) + " -4000000000*********";
  qvtest::TableBuilder(
      {{"NAME", 'C', 6, 0}, {"CITY", 'C', 4, 0}, {"BIG", 'N', 12, 0}, {"AMT", 'N', 9, 3}})
      .Stored(records)
      .Write("nul.dbf");
  const struct {
    const char* args;
    const char* out;
  } cases[] = {
      {"list nul.dbf --pad",
       "1\t \tAb    \t x  \t3000000000\t9999.990\n"
       "2\t \tCd    \t    \t-4000000000\t*********\n"},
      {"list nul.dbf --pad --raw",
       "1\t \tAb    \t x  \t  3000000000\t 9999.990\n"
       "2\t \tCd    \t    \t -4000000000\t*********\n"},
      {"list nul.dbf --pad --for \"CITY = ' x'\"", "1\t \tAb    \t x  \t3000000000\t9999.990\n"},
      {"eval nul.dbf NAME", "1\tAb    \n2\tCd    \n"},
      {"eval nul.dbf \"TRIM(NAME) + '|' + CITY + '|'\"", "1\tAb| x  |\n2\tCd|    |\n"},
      {"locate nul.dbf NAME Ab --partial", "1\t \tAb\t x\t3000000000\t9999.990\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = Qvdbf(c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(QvdbfOutputTest, NulBytesInsideLongTextsToo) {
  // Texts longer than a machine word, with NULs at the end and in between.
  const std::string records = std::string(" abcdefghijkl\0\0\0\0\0\0\0\0", 21) +
                              std::string(" abcdefgh\0ijklmnop\0\0\0", 21);
  qvtest::TableBuilder({{"TEXT", 'C', 20, 0}}).Stored(records).Write("long.dbf");
  ToolRun r = Qvdbf("list long.dbf --pad");
  EXPECT_EQ(r.out, "1\t \tabcdefghijkl        \n2\t \tabcdefgh ijklmnop   \n");
  r = Qvdbf("eval long.dbf 'TEXT + \"|\"'");
  EXPECT_EQ(r.out, "1\tabcdefghijkl        |\n2\tabcdefgh ijklmnop   |\n");
}

TEST_F(QvdbfOutputTest, ManyBuffersComeOutInOrder) {
  // 20,000 records of 30 bytes: about 700 KB of list output.
  std::string records, want_list, want_eval;
  for (int i = 1; i <= 20000; ++i) {
    std::string name = "name" + std::to_string(i) + "\xE9";  // an e acute in OEM 437: 0x82
    name.back() = '\x82';
    name.resize(20, ' ');
    std::string qty = std::to_string(i * 7);
    qty.insert(0, 9 - qty.size(), ' ');
    records += " " + name + qty;
    std::string shown = "name" + std::to_string(i) + "\xC3\xA9";
    want_list += std::to_string(i) + "\t \t" + shown +
                 std::string(20 - 5 - std::to_string(i).size(), ' ') + "\t" +
                 std::to_string(i * 7) + "\n";
    want_eval += std::to_string(i) + "\t" + std::to_string(i * 7) + ".50\n";
  }
  qvtest::TableBuilder({{"NAME", 'C', 20, 0}, {"QTY", 'N', 9, 0}})
      .Stored(records)
      .Write("many.dbf");
  ToolRun r = Qvdbf("list many.dbf --pad");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == want_list) << r.out.substr(0, 200);
  r = Qvdbf("eval many.dbf 'QTY + 0.5'");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == want_eval) << r.out.substr(0, 200);
}

TEST_F(QvdbfOutputTest, AnOutputThatCannotBeWrittenFailsTheCommand) {
  std::string records;
  for (int i = 0; i < 5000; ++i) records += " abcdefghij";
  qvtest::TableBuilder({{"NAME", 'C', 10, 0}}).Stored(records).Write("t.dbf");
  qvtest::WriteText("defs.txt", "name,C,10,0\nnotes,M,10,0\n");
  qvtest::WriteText("rows.txt", "a\n");
  ASSERT_EQ(Qvdbf("create-import defs.txt rows.txt m.dbf").status, 0);
  ASSERT_EQ(Qvdbf("replace m.dbf 1 NOTES=text").status, 0);
  ASSERT_EQ(Qvdbf("index m.dbf N=NAME").status, 0);
  // Every command, whatever little it prints.
  for (const char* command :
       {"list t.dbf --pad", "eval t.dbf NAME", "info t.dbf", "fields t.dbf", "memo m.dbf 1 NOTES",
        "tags m.dbf", "locate t.dbf NAME abcdefghij", "seek m.dbf N a", "export t.dbf",
        "append m.dbf NAME=b", "index m.dbf N=NAME", "repair m.dbf", "--version", "help",
        "help list", "list --help", "import m.dbf rows.txt",
        "create-import defs.txt rows.txt n.dbf"}) {
    ToolRun r = Qvdbf(std::string(command) + " >/dev/full 2>err.txt; echo status=$?");
    EXPECT_EQ(r.out, "status=1\n") << command;
    const std::vector<uint8_t> err = qvtest::ReadBytes("err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()), "qvdbf: the output could not be written\n")
        << command;
  }
}

TEST_F(QvdbfOutputTest, ExclusiveReadingKeepsOthersOutAndReadsTheSame) {
  std::string records;
  for (int i = 0; i < 3; ++i) records += " row" + std::to_string(i) + "      ";
  qvtest::TableBuilder({{"NAME", 'C', 10, 0}}).Stored(records).Write("t.dbf");
  for (const char* command : {"list t.dbf --pad", "eval t.dbf NAME"}) {
    ToolRun shared = Qvdbf(command);
    ToolRun alone = Qvdbf(std::string(command) + " --exclusive");
    EXPECT_EQ(alone.status, 0) << alone.out;
    EXPECT_EQ(alone.out, shared.out);
  }
  // Another open of the table (as another program would hold it) refuses
  // the exclusive read, not the shared one.
  qv::platform::File other;
  ASSERT_EQ(other.Open("t.dbf", 0x42), 0);
  EXPECT_EQ(Qvdbf("list t.dbf --pad").status, 0);
  ToolRun refused = Qvdbf("list t.dbf --pad --exclusive");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Failure to open"), std::string::npos) << refused.out;
}

}  // namespace
