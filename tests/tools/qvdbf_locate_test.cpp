// qvdbf locate, run as a separate program over a table built byte by byte:
// the record found, every match with --all, the options, and the exit codes.
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tests/support/engine_test.h"
#include "tools/tool_testing.h"

namespace {

using qvtest::Qvdbf;
using qvtest::ToolRun;

// NAME C(8), CITY C(6), AMT N(6,2); OEM 437 (0x81 is u umlaut).
std::vector<uint8_t> People() {
  // Each record is 21 bytes: the deletion flag, then 8, 6 and 6 for the fields, padded by hand. A
  // blank too many or too few would shift every field after it. Record 3 carries the flag '*', and
  // records 2 to 4 share the start SMITH, so that exact, partial and contained matches give
  // different sets.
  const std::string records = std::string(" JONES   LONDON  1.00") + " SMITHSONROME   12.50" +
                              "*SMITH   PARIS  12.50" + " SMITH   PARIS   2.00" +
                              " M\x81LLER  OSLO    3.00";
  return qvtest::TableBuilder({{"NAME", 'C', 8, 0}, {"CITY", 'C', 6, 0}, {"AMT", 'N', 6, 2}})
      .Stored(records)
      .Bytes();
}

class QvdbfLocateTest : public qvtest::EngineTest<> {
 protected:
  // The table is written anew for each test, after the base class is set up, under the relative
  // name the commands use.
  void SetUp() override {
    EngineTest::SetUp();
    qvtest::WriteBytes("people.dbf", People());
  }
};

// A line of output is the record number, the deletion flag and the fields, parted by tabs. Deleted
// records are found too: NAME SMITH stops at record 3, and only --all goes on to record 4. AMT is
// matched as a number, so 12.5 finds the stored " 12.50".
TEST_F(QvdbfLocateTest, PrintsTheRecordsFound) {
  struct Case {
    // Single quotes keep a semicolon or trailing blanks within one argument.
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"people.dbf NAME SMITH --partial", 0, "2\t \tSMITHSON\tROME\t12.50\n"},
      // A field's text without its trailing blanks, unless --exact.
      {"people.dbf NAME SMITH", 0, "3\t*\tSMITH\tPARIS\t12.50\n"},
      {"people.dbf name smith --nocase --all", 0,
       "3\t*\tSMITH\tPARIS\t12.50\n4\t \tSMITH\tPARIS\t2.00\n"},
      {"people.dbf NAME SMITH --exact", 1, "qvdbf: no record with NAME = SMITH\n"},
      {"people.dbf NAME 'SMITH   ' --exact", 0, "3\t*\tSMITH\tPARIS\t12.50\n"},
      {"people.dbf NAME 'SMITH   '", 0, "3\t*\tSMITH\tPARIS\t12.50\n"},
      {"people.dbf NAME smith --partial --nocase --all", 0,
       "2\t \tSMITHSON\tROME\t12.50\n3\t*\tSMITH\tPARIS\t12.50\n4\t \tSMITH\tPARIS"
       "\t2.00\n"},
      {"people.dbf NAME MIT --contained --all", 0,
       "2\t \tSMITHSON\tROME\t12.50\n3\t*\tSMITH\tPARIS\t12.50\n4\t \tSMITH\tPARIS"
       "\t2.00\n"},
      {"people.dbf AMT 12.5 --all", 0,
       "2\t \tSMITHSON\tROME\t12.50\n3\t*\tSMITH\tPARIS\t12.50\n"},
      // Several fields: a record matches when every field holds its value.
      {"people.dbf 'CITY;AMT' PARIS 2", 0, "4\t \tSMITH\tPARIS\t2.00\n"},
      {"people.dbf 'NAME;CITY' SMITH PARIS --all", 0,
       "3\t*\tSMITH\tPARIS\t12.50\n4\t \tSMITH\tPARIS\t2.00\n"},
      {"people.dbf 'NAME;CITY' X OSLO --partial", 1,
       "qvdbf: no record with NAME = X and CITY = OSLO\n"},
      {"people.dbf 'NAME;AMT' JONES 2", 1, "qvdbf: no record with NAME = JONES and AMT = 2\n"},
      {"people.dbf NAME 'M\xC3\xBC' --partial --raw", 0, "5\t \tM\xC3\xBCLLER  \tOSLO  \t  3.00\n"},
      {"people.dbf CITY NOWHERE --partial", 1, "qvdbf: no record with CITY = NOWHERE\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = Qvdbf("locate " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    // The whole output is compared, so a match too many fails as well as one too few.
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

// Wrong use ends with status 2, an engine error with 1. A search without a match also ends with 1,
// so the text is needed to tell those two apart.
TEST_F(QvdbfLocateTest, WrongUseAndEngineErrors) {
  struct Case {
    std::string args;
    int status;
    // A part of the output, not all of it.
    std::string text;
  } cases[] = {
      {"", 2, "no table given"},
      {"people.dbf", 2, "no field given"},
      {"people.dbf 'NAME;CITY' X", 2, "give one value for each field (2)"},
      {"people.dbf NAME X --fast", 2, "unknown option: --fast"},
      {"people.dbf NAME X --exact --partial", 2, "--exact compares the whole field"},
      {"people.dbf NOPE X", 1, "Unrecognized field name [Locate/Count/Sum(NOPE)]"},
      {"missing.dbf NAME X", 1, "File not found"},
  };
  for (const Case& c : cases) {
    ToolRun r = Qvdbf("locate " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
