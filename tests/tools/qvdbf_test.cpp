// The qvdbf tool, run as a program on a small table made here.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/real48.h"
#include "engine/table/table.h"
#include "support/engine_test.h"
#include "tools/tool_testing.h"

namespace {

using namespace qv;

// Builds small tables with the engine in process, then runs qvdbf as a separate program on them
// and compares its exit code and printed text. The fixture leaves a closed stock.dbf behind for
// each test, while the memo and date tests also make tables of their own by copying raw record
// bytes. Table and tool share nothing but the files on disk, so whatever the engine holds open
// while the tool runs decides whether the tool can open the table.
struct ToolResult {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// The arguments are read as shell words, so a condition with blanks or a > sign has to be quoted
// inside the string, as in --for 'qty > 5'.
ToolResult RunTool(const std::string& arguments) {
  qvtest::ToolRun run = qvtest::Qvdbf(arguments);
  return {run.status, run.out};
}

// Makes stock.dbf anew before each test and closes it again, so a test that wants the table held
// open has to call USE itself.
class QvdbfToolTest : public qvtest::EngineTest<qvtest::TablePart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // NAME C 8, PRICE N 7.2, QTY N 4, OK L; three records, the second deleted.
    std::vector<DbfField> defs(4);
    defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 8;
    defs[1].name = "PRICE", defs[1].type = 'N', defs[1].length = 7, defs[1].decimals = 2;
    defs[2].name = "QTY", defs[2].type = 'N', defs[2].length = 4;
    defs[3].name = "OK", defs[3].type = 'L', defs[3].length = 1;
    DbfFile dbf;
    CreateDbf(dbf, "stock.dbf", defs);
    ASSERT_EQ(Errors().ErrorCode, 0);
    USE("stock exclusive");
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    struct Row {
      const char* name;
      double price;
      int32_t qty;
      bool ok;
      bool deleted;
    } rows[] = {{"M\xFCller", 12.5, 3, true, false},
                {"Smith", 1, 10, false, true},
                {"Jones", 0.25, 7, true, false}};
    // Records are filled through the work area's in-memory image, not as dBASE text: field 0 is
    // the deletion mark, numbers are binary and a logical is one byte. APPEND then writes the
    // image out as the next record, so the order of the rows gives the record numbers 1 to 3.
    for (const Row& row : rows) {
      ClearRecord();
      uint8_t* name = FieldAddress(1);
      // Text in the image is a length byte followed by the characters: Smith is 5 and then its
      // five letters.
      name[0] = static_cast<uint8_t>(std::strlen(row.name));
      std::memcpy(name + 1, row.name, name[0]);
      EncodeReal48(row.price, FieldAddress(2));
      EncodeFixedInt32(FieldAddress(3), row.qty);
      *FieldAddress(4) = row.ok ? 1 : 0;
      *FieldAddress(0) = row.deleted ? 1 : 0;
      APPEND();
      ASSERT_EQ(Errors().ErrorCode, 0);
    }
    // Without this the exclusive USE above would still hold the table and the tool could not open
    // it.
    CloseArea();
  }
};

TEST_F(QvdbfToolTest, InfoShowsTheHeaderAndTheFields) {
  ToolResult r = RunTool("info stock.dbf");
  ASSERT_EQ(r.code, 0) << r.out;
  // The numbers follow from the four fields: the header is 32 + 4 * 32 + 1 = 161 bytes and a
  // record is 1 + 8 + 7 + 4 + 1 = 21. The last column is the field's offset behind the deletion
  // mark: PRICE at 1 + 8 = 9, OK at 9 + 7 + 4 = 20.
  for (const char* line :
       {"Layout:           dBASE III/IV\n", "Version byte:     0x03\n", "Records:          3\n",
        "Header length:    161\n", "Record length:    21\n", "Memo file:        no\n",
        "Production index: no\n", "Fields:           4\n",
        "    2  PRICE       N       7    2      9\n",
        "    4  OK          L       1    0     20\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
  }
  EXPECT_NE(r.out.find("/stock.dbf\n"), std::string::npos);
}

TEST_F(QvdbfToolTest, ListShowsImageValuesOrStoredText) {
  // The table is an OEM table: the stored 0x81 reads as the ANSI u-umlaut,
  // shown in UTF-8. Texts come without the blanks that pad them unless
  // --pad.
  ToolResult r = RunTool("list stock.dbf");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "1\t \tM\xC3\xBCller\t12.50\t3\tT\n"
            "2\t*\tSmith\t1.00\t10\tF\n"
            "3\t \tJones\t0.25\t7\tT\n");
  r = RunTool("list stock.dbf --pad");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "1\t \tM\xC3\xBCller  \t12.50\t3\tT\n"
            "2\t*\tSmith   \t1.00\t10\tF\n"
            "3\t \tJones   \t0.25\t7\tT\n");

  r = RunTool("list stock.dbf --raw --limit 2");
  ASSERT_EQ(r.code, 0) << r.out;
  // With --raw numbers keep their field width, 7 for PRICE and 4 for QTY, and names stay padded
  // without --pad, but text is still shown in UTF-8. The limit of 2 leaves out Jones.
  EXPECT_EQ(r.out,
            "1\t \tM\xC3\xBCller  \t  12.50\t   3\tT\n"
            "2\t*\tSmith   \t   1.00\t  10\tF\n");
}

TEST_F(QvdbfToolTest, ListReadsATableAnotherProgramHasOpen) {
  USE("stock");  // shared, as another program would hold it
  ASSERT_EQ(Errors().ErrorCode, 0);
  ToolResult r = RunTool("list stock.dbf --pad --limit 1");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, 4), "1\t \t");
  // Swaps the shared hold for an exclusive one, which the tool in its own process must then fail
  // to get past.
  USE("stock exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0);
  r = RunTool("info stock.dbf");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Failure to open"), std::string::npos) << r.out;
}

// Exit code 2 stands for a command line that cannot be used, 1 for a well-formed command that
// fails while running, and 0 for help that was asked for.
TEST_F(QvdbfToolTest, ErrorsAndUsage) {
  struct Case {
    std::string args;
    int code;
    std::string text;  // part of the output
  } cases[] = {
      {"info nosuch.dbf", 1, "Failure to open "},
      {"", 2, "usage: qvdbf"},
      {"frobnicate", 2, "unknown command: frobnicate"},
      {"list", 2, "no table given"},
      {"list stock.dbf --limit x", 2, "--limit needs a count"},
      {"list stock.dbf --date-format 9", 2, "--date-format needs a code"},
      {"--help", 0, "list TABLE [--limit N]"},
      {"list --help", 0, "usage: qvdbf list TABLE"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST_F(QvdbfToolTest, ForKeepsTheRecordsWhoseConditionHolds) {
  // A numeric comparison; field names in any case; deleted records are listed too.
  ToolResult r = RunTool("list stock.dbf --pad --for 'qty > 5'");
  EXPECT_EQ(r.code, 0) << r.out;
  // The quantities are 3, 10 and 7, so records 2 and 3 pass; they keep their own record numbers.
  EXPECT_EQ(r.out, "2\t*\tSmith   \t1.00\t10\tF\n3\t \tJones   \t0.25\t7\tT\n");
  // A text comparison against the blank-padded field.
  r = RunTool("list stock.dbf --pad --for 'NAME = \"Jones\"'");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "3\t \tJones   \t0.25\t7\tT\n");
  r = RunTool("list stock.dbf --pad --for OK --limit 1");
  EXPECT_EQ(r.out, "1\t \tM\xC3\xBCller  \t12.50\t3\tT\n");
  r = RunTool("list stock.dbf --pad --for QTY");  // not a condition
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("--for needs a logical expression"), std::string::npos) << r.out;
  // An expression that does not parse ends with 1 and an engine error, while the valid but numeric
  // QTY above ends with 2.
  r = RunTool("list stock.dbf --pad --for 'OK .AND.'");
  EXPECT_EQ(r.code, 1) << r.out;
  // Finding the text at position 0 means that the output starts with the error, with no rows
  // listed before it.
  EXPECT_EQ(r.out.rfind("qvdbf: Error # ", 0), 0u) << r.out;
}

TEST_F(QvdbfToolTest, MemoFieldsShowTheFirstLineOfTheirText) {
  std::vector<DbfField> defs(2);
  defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 5;
  defs[1].name = "NOTE", defs[1].type = 'M', defs[1].length = 10;
  DbfFile dbf;
  CreateDbf(dbf, "notes.dbf", defs);
  ASSERT_EQ(Errors().ErrorCode, 0);
  DbfFile t;
  t.file_name = "notes.dbf";
  OpenDbf(t, 0x12);
  // Each string is one whole record of 16 bytes: the deletion mark, 5 for NAME and 10 for NOTE,
  // which holds the memo's block number as right-aligned text. Block 0 means that Bert has no
  // memo.
  for (const char* rec : {" Anna          1", " Bert          0"}) {
    std::memcpy(t.record.data(), rec, 16);
    AppendDbfRecord(t);
  }
  CloseDbf(t);
  ASSERT_EQ(Errors().ErrorCode, 0);
  // A dBASE IV memo file with 512-byte blocks: the header says block 2 is
  // the next free one; block 1 holds a length-headed memo of two lines.
  std::vector<uint8_t> memo(1024, 0);
  memo[0] = 2;
  // The block size, low byte first: 0x0200 is 512.
  memo[20] = 0x00;
  memo[21] = 0x02;
  // Stored in the OEM code page, as the table's records are: 0x84 is a-umlaut.
  const std::string text = "First l\x84ne\r\nSecond line";
  // Block 1 starts at byte 1 * 512. Its first 8 bytes are the memo's own header, so the text
  // begins at 520.
  memo[512] = 0xFF;
  memo[513] = 0xFF;
  memo[514] = 8;
  // The stored length counts the 8 header bytes too: 23 bytes of text give 31. One byte is enough
  // only while the sum stays below 256.
  memo[516] = static_cast<uint8_t>(text.size() + 8);
  std::memcpy(&memo[520], text.data(), text.size());
  qvtest::WriteBytes("notes.dbt", memo);

  ToolResult r = RunTool("list notes.dbf --pad");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "1\t \tAnna \tFirst l\xC3\xA4ne\n2\t \tBert \t\n");
  r = RunTool("memo notes.dbf 1 NOTE");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "First l\xC3\xA4ne\nSecond line\n");  // the terminal's line ends
  r = RunTool("memo notes.dbf 1 NOTE --raw");
  EXPECT_EQ(r.out, "First l\x84ne\r\nSecond line");  // the stored bytes
  r = RunTool("list notes.dbf --pad --raw");
  // Here --raw shows the block number kept in the record instead of the memo's text.
  EXPECT_EQ(r.out, "1\t \tAnna \t         1\n2\t \tBert \t         0\n");
}

TEST_F(QvdbfToolTest, DatesFollowTheChosenFormat) {
  std::vector<DbfField> defs(1);
  defs[0].name = "BORN", defs[0].type = 'D', defs[0].length = 8;
  DbfFile dbf;
  CreateDbf(dbf, "dates.dbf", defs);
  DbfFile t;
  t.file_name = "dates.dbf";
  OpenDbf(t, 0x12);
  // Nine bytes are the whole record: a blank for not deleted, then the date as year, month and
  // day.
  std::memcpy(t.record.data(), " 20240105", 9);
  AppendDbfRecord(t);
  CloseDbf(t);
  ASSERT_EQ(Errors().ErrorCode, 0);
  // 5 January tells the orders apart: format 0 puts the month first, format 3 the day, and
  // --century widens the year to four digits.
  EXPECT_EQ(RunTool("list dates.dbf --pad --date-format 0").out, "1\t \t01/05/24\n");
  EXPECT_EQ(RunTool("list dates.dbf --pad --date-format 3 --century").out, "1\t \t05-01-2024\n");
  EXPECT_EQ(RunTool("list dates.dbf --pad --raw").out, "1\t \t20240105\n");
}

}  // namespace
