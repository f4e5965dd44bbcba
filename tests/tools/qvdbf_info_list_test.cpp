// The qvdbf tool's info and list commands, run as a separate program over a
// table built byte by byte.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tests/support/engine_test.h"
#include "tools/tool_testing.h"

namespace {

using qvtest::Qvdbf;
using qvtest::ToolRun;

// A table of two records: NAME C(6), AMT N(7,2), QTY N(4,0), OK L, BORN D.
std::vector<uint8_t> SampleTable() {
  // OEM 437: 0x81 is u umlaut.
  std::string records =
      std::string(" M\x81ller  12.50  42T20240105") + "*Smith   -3.25  -7F        ";
  return qvtest::TableBuilder({{"NAME", 'C', 6, 0},
                               {"AMT", 'N', 7, 2},
                               {"QTY", 'N', 4, 0},
                               {"OK", 'L', 1, 0},
                               {"BORN", 'D', 8, 0}})
      .Stored(records)
      .Bytes();
}

class QvdbfTest : public qvtest::EngineTest<> {};

TEST_F(QvdbfTest, InfoShowsHeaderAndFields) {
  qvtest::WriteBytes("sample.dbf", SampleTable());
  ToolRun r = Qvdbf("info sample.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* want :
       {"Version byte:     0x03", "Records:          2", "Header length:    193",
        "Record length:    27", "Last update:      2024-01-05", "AMT         N"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

// The year of the last update: the header holds it less 1900, and some
// writers less 2000; no table is from before 1980.
TEST_F(QvdbfTest, InfoReadsTheYearOfLastUpdateEitherWay) {
  const struct {
    uint8_t byte;
    const char* shown;
  } cases[] = {{124, "2024-01-05"}, {26, "2026-01-05"}, {99, "1999-01-05"}, {80, "1980-01-05"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b = SampleTable();
    b[1] = c.byte;
    qvtest::WriteBytes("sample.dbf", b);
    ToolRun r = Qvdbf("info sample.dbf");
    EXPECT_NE(r.out.find(std::string("Last update:      ") + c.shown), std::string::npos)
        << int(c.byte) << "\n"
        << r.out;
  }
}

TEST_F(QvdbfTest, InfoOfADbaseTwoTable) {
  // 8-byte header and 16-byte slots: byte 28 is inside the second field's name.
  qvtest::TableBuilder({{"NAME", 'C', 5}, {"PRICE", 'N', 5}})
      .Layout(qvtest::TableLayout::kDbase2)
      .NoEndMarker()
      .Row({"Anna", "1"})
      .Write("old.dbf");
  ToolRun r = Qvdbf("info old.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* want : {"Layout:           dBASE II\n", "Header length:    521\n",
                           "Production index: no\n", "Fields:           2\n"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

TEST_F(QvdbfTest, ListShowsValuesOrStoredText) {
  std::vector<uint8_t> table = SampleTable();
  qvtest::WriteBytes("sample.dbf", table);
  ToolRun r = Qvdbf("list sample.dbf --pad");
  EXPECT_EQ(r.status, 0) << r.out;
  // Text is shown in UTF-8; the date in the C locale's layout.
  EXPECT_EQ(r.out,
            "1\t \tM\xC3\xBCller\t12.50\t42\tT\t01/05/24\n"
            "2\t*\tSmith \t-3.25\t-7\tF\t  /  /  \n");
  r = Qvdbf("list --raw --pad sample.dbf");
  EXPECT_EQ(r.out,
            "1\t \tM\xC3\xBCller\t  12.50\t  42\tT\t20240105\n"
            "2\t*\tSmith \t  -3.25\t  -7\tF\t        \n");
  EXPECT_EQ(qvtest::ReadBytes("sample.dbf"), table);  // only read
}

TEST_F(QvdbfTest, FailuresGiveTheEngineTextAndAStatus) {
  struct Case {
    const char* args;
    int status;
    const char* text;
  } cases[] = {
      {"info missing.dbf", 1, "Failure to open /"},
      {"info missing.dbf", 1, "/missing.dbf [USE/OpenDbf]"},  // the name as given
      {"list notatable.dbf --pad", 1, "Error # 210 (Not a dBASE data file)"},
      {"info", 2, "usage: qvdbf info"},
      {"frobnicate x", 2, "usage: qvdbf COMMAND"},
  };
  qvtest::WriteText("notatable.dbf", "this is plain text, long enough for a header.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Qvdbf(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
  ToolRun help = Qvdbf("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("list TABLE"), std::string::npos);
}

}  // namespace
