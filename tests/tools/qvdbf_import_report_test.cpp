// create-import and import run as programs: the report of the values they
// could not store as given, the summary line, --strict leaving everything
// as it was, CSV with --header, and export read back by the import.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "components/engine.h"
#include "engine/index/index.h"
#include "engine/services/errors.h"
#include "engine/table/workarea.h"
#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::QvdbfApart;
using qvtest::ReadBytes;
using qvtest::ToolOutput;

// One line of each kind of change, an empty line and a clean one.
const char kDefs[] = "name,C,5,0\r\nqty,N,4,0\r\nprice,N,6,2\r\nborn,D,8,0\r\nok,L,1,0\r\n";
// Ten lines make nine records and one skipped line. The first seven and the one with extra columns
// have one change each, eight in all, and Gus has none. Eve's line is 21 characters and 3000
// blanks; the report expects 973 dropped from these 3021, so 2048 are kept.
std::string KindsData() {
  return "Ann;12abc;1.00;20200101;T\r\n"
         "Bea;1;3.14159;20200101;T\r\n"
         "Cid;123456;1.00;20200101;T\r\n"
         "Dan;1;1.00;20230230;T\r\n"
         "\xE6\x97\xA5x;1;1.00;20200101;T\r\n"
         "abcdefgh;1;1.00;20200101;T\r\n"
         "Eve;1;1.00;20200101;T" +
         std::string(3000, ' ') +
         "\r\n"
         "\r\n"
         "Fay;1;1.00;20200101;T;extra;more\r\n"
         "Gus;7;2.50;20240229;F\r\n";
}

// The tests share these three input files and drive the built program in a temporary directory,
// mostly checking one command by means of another: what an import stored is read back with list or
// export. Only the test of --order also calls the engine directly, to make an index.
class QvdbfReportTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    qvtest::WriteText("defs.txt", kDefs);
    qvtest::WriteText("kinds.txt", KindsData());
    // Each value fits its field exactly as written, with two decimals for the price, so importing
    // this file must report nothing.
    qvtest::WriteText("clean.txt", "Hal;3;4.50;19991231;T\r\n");
  }
};

TEST_F(QvdbfReportTest, EachChangedValueIsReportedThenCountedByKind) {
  ToolOutput r = QvdbfApart("create-import defs.txt kinds.txt t.dbf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9 records imported, 1 line skipped, 8 values changed\n");
  EXPECT_EQ(r.err,
            "1:QTY: given '12abc', stored '12' (not a number)\n"
            "2:PRICE: given '3.14159', stored '3.14' (number rounded)\n"
            "3:QTY: given '123456', stored '****' (number too wide)\n"
            "4:BORN: given '20230230', stored '' (not a date)\n"
            "5:NAME: given '\xE6\x97\xA5x', stored '?x' (characters not in the code page)\n"
            "6:NAME: given 'abcdefgh', stored 'abcde' (text cut)\n"
            "7: 973 characters beyond the line buffer dropped (line too long)\n"
            "9: 2 columns beyond the table's fields ignored (extra columns)\n"
            "values changed: 1 not a number, 1 number rounded, 1 number too wide, 1 not a date, "
            "1 characters not in the code page, 1 text cut, 1 line too long, 1 extra columns\n");

  // import reports the same way, into the existing table.
  r = QvdbfApart("import t.dbf kinds.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9 records imported, 1 line skipped, 8 values changed\n");
  // The first report line has 48 characters; with its line break and the "2" of the next line that
  // makes 50. Numbering starts at 1 again although the table already holds nine records.
  EXPECT_EQ(r.err.substr(0, 50), "1:QTY: given '12abc', stored '12' (not a number)\n2");
  r = QvdbfApart("import t.dbf clean.txt");
  EXPECT_EQ(r.out, "1 record imported, 0 lines skipped, 0 values changed\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(QvdbfReportTest, OnlyTheFirstTwentyAreListed) {
  std::string data;
  // Each quantity starts with a letter, so no leading digits can be kept and 0 is stored, unlike
  // '12abc', which gave 12.
  for (int i = 0; i < 25; ++i) data += "Ann;x" + std::to_string(i) + ";1;20200101;T\n";
  qvtest::WriteText("many.txt", data);
  ToolOutput r = QvdbfApart("create-import defs.txt many.txt t.dbf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "25 records imported, 0 lines skipped, 25 values changed\n");
  EXPECT_NE(r.err.find("20:QTY: given 'x19', stored '0' (not a number)\n... and 5 more\n"
                       "values changed: 25 not a number\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("21:"), std::string::npos) << r.err;
}

TEST_F(QvdbfReportTest, StrictKeepsNothingWhenAValueWouldChange) {
  // The check's scratch table goes to TMPDIR; nothing may stay there.
  fs::create_directory("tmp");
  // The tool runs as a child process and inherits the variable. The full path keeps it valid
  // whatever directory the child works in.
  ASSERT_EQ(setenv("TMPDIR", PathOf("tmp").c_str(), 1), 0);
  ASSERT_EQ(QvdbfApart("create-import defs.txt clean.txt t.dbf").status, 0);
  // The table holds Hal's record at this point; these bytes are what the refused import must leave
  // behind.
  const std::vector<uint8_t> before = ReadBytes("t.dbf");

  ToolOutput r = QvdbfApart("import t.dbf kinds.txt --strict");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The changes are still listed one by one under --strict, so the user can correct the input;
  // only the last line tells that nothing was stored.
  EXPECT_TRUE(r.err.starts_with("1:QTY: given '12abc', stored '12' (not a number)\n")) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("qvdbf: --strict: 8 values would not be stored as given; the "
                      "table was left as it was\n"))
      << r.err;
  EXPECT_EQ(ReadBytes("t.dbf"), before);  // byte for byte

  r = QvdbfApart("create-import defs.txt kinds.txt new.dbf --strict");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      r.err.ends_with("qvdbf: --strict: 8 values would not be stored as given; no table "
                      "was made\n"))
      << r.err;
  // With create-import there is no earlier table to keep, so a refusal must not leave a new file
  // either.
  EXPECT_FALSE(fs::exists("new.dbf"));
  EXPECT_TRUE(fs::is_empty("tmp"));

  // A file without changes is imported as without --strict.
  r = QvdbfApart("import t.dbf clean.txt --strict");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 record imported, 0 lines skipped, 0 values changed\n");
  r = QvdbfApart("create-import defs.txt clean.txt new.dbf --strict");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(QvdbfApart("list new.dbf --raw").out, "1\t \tHal  \t   3\t  4.50\t19991231\tT\n");
  // The scratch directory is looked at after refusals and again after successful runs, since both
  // ways out have to clear it.
  EXPECT_TRUE(fs::is_empty("tmp"));

  // Standard input is read once and checked from a copy.
  const std::vector<uint8_t> kept = ReadBytes("t.dbf");
  r = QvdbfApart("import t.dbf - --strict < kinds.txt");
  EXPECT_EQ(r.status, 2) << r.err;
  // The comparison is with kept and not with before, because the strict import of clean.txt
  // further up has added a record since.
  EXPECT_EQ(ReadBytes("t.dbf"), kept);
  r = QvdbfApart("import t.dbf - --strict < clean.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 record imported, 0 lines skipped, 0 values changed\n");
  r = QvdbfApart("create-import defs.txt - piped.dbf --strict < clean.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(QvdbfApart("list piped.dbf --raw").out, "1\t \tHal  \t   3\t  4.50\t19991231\tT\n");
  EXPECT_TRUE(fs::is_empty("tmp"));
  // The variable belongs to the whole test process, so it is taken back before other tests start
  // the tool.
  unsetenv("TMPDIR");
}

TEST_F(QvdbfReportTest, CsvWithAHeaderMatchedByName) {
  // Columns in another order than the fields, names in any case, every
  // RFC 4180 case in the values.
  qvtest::WriteText("in.csv",
                    "OK,Price,name,born,qty\r\n"
                    "T,1.50,\"a,b\",20200101,1\r\n"
                    "F,2.00,\"q\"\"x\",20200102,2\n"
                    "T,3.00,\"l\r\nm\",20200103,3\r\n"
                    ",,,,\r\n"
                    "\r\n");
  ToolOutput r = QvdbfApart("create-import defs.txt in.csv t.dbf --csv --header");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A line of commas alone is a record of five empty values, while a line with nothing on it is
  // skipped. Line breaks inside quotes do not end a record, and the one record that ends in a bare
  // line feed is read like the others.
  EXPECT_EQ(r.out, "4 records imported, 1 line skipped, 0 values changed\n");
  r = QvdbfApart("export t.dbf --csv --header");
  // Export writes the fields in the table's order, not in that of the file read. The empty values
  // of the fourth record come back as 0, 0.00, an empty date and F, though the import counted no
  // change for them.
  EXPECT_EQ(r.out,
            "NAME,QTY,PRICE,BORN,OK\r\n"
            "\"a,b\",1,1.50,20200101,T\r\n"
            "\"q\"\"x\",2,2.00,20200102,F\r\n"
            "\"l\r\nm\",3,3.00,20200103,T\r\n"
            ",0,0.00,,F\r\n");

  // Names that are no field's: by position, with a warning.
  qvtest::WriteText("pos.csv", "a,b,c\r\nZed,5,1\r\n");
  r = QvdbfApart("import t.dbf pos.csv --csv --header");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "qvdbf: warning: the header names 'a', 'b', 'c', which are no field of the table; the "
            "columns go to the fields by position\n");
  // The four records from before make this one number 5. Its three columns fill NAME, QTY and
  // PRICE in turn; BORN and OK, which got no column, show as blank and F.
  EXPECT_EQ(QvdbfApart("list t.dbf --raw --for 'RECNO()=5'").out,
            "5\t \tZed  \t   5\t  1.00\t        \tF\n");
}

TEST_F(QvdbfReportTest, ExportThenCreateImportGivesTheSameRecords) {
  // The sample files are copied because the commands below name them without a path.
  for (const char* name : {"datadef.txt", "textfile.txt"})
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "app" / "sample" / name, name);
  ASSERT_EQ(QvdbfApart("create-import datadef.txt textfile.txt a.dbf").status, 0);
  const std::string records = QvdbfApart("list a.dbf --raw").out;
  // An empty listing would equal another empty listing, and the comparisons below would prove
  // nothing.
  ASSERT_FALSE(records.empty());
  // The import has to be told the same form that the export wrote, so the options go in pairs.
  struct Case {
    const char* export_args;
    const char* import_args;
  } cases[] = {
      {"", ""},
      {"--csv", "--csv"},
      {"--csv --header", "--csv --header"},
      {"--header --sep tab", "--header --sep tab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.export_args);
    ToolOutput e = QvdbfApart(std::string("export a.dbf ") + c.export_args);
    ASSERT_EQ(e.status, 0) << e.err;
    qvtest::WriteText("out.txt", e.out);
    // Table and memo file of the last pass go away first, so that each pass is judged by what it
    // made itself. On the first pass there is nothing to remove, which fs::remove accepts.
    fs::remove("b.dbf");
    fs::remove("b.dbt");
    ToolOutput i =
        QvdbfApart(std::string("create-import datadef.txt out.txt b.dbf ") + c.import_args);
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(i.out, "5 records imported, 0 lines skipped, 0 values changed\n");
    // The listing of the first table is the measure for every form, so a loss in any one of them
    // shows here.
    EXPECT_EQ(QvdbfApart("list b.dbf --raw").out, records);
  }
  // UTF-8 out, whatever the table's code page.
  EXPECT_NE(QvdbfApart("export a.dbf")
                .out.find("\"M\xC3\xBCller; Hans\";\"Berlin\";1234.50;12;"
                          "0.125;T;19990131\n"),
            std::string::npos);
}

TEST_F(QvdbfReportTest, DelimitedExportRefusesTextsItCannotCarry) {
  // A double quote, a CR LF and a lone CR inside a text: the delimited form
  // would drop the quote or split the record, so export stops before such a
  // record, exit status 1; --csv carries all three and reads back the same.
  qvtest::WriteText("in.csv",
                    "Al,1,1.00,20200101,T\r\n"
                    "\"q\"\"x\",2,2.00,20200102,F\r\n"
                    "\"l\r\nm\",3,3.00,20200103,T\r\n"
                    "\"c\rd\",4,4.00,20200104,T\r\n");
  ASSERT_EQ(QvdbfApart("create-import defs.txt in.csv t.dbf --csv").status, 0);
  ToolOutput r = QvdbfApart("export t.dbf");
  EXPECT_EQ(r.status, 1);
  // Records are written as the export goes along, so the one before the refused record is already
  // out; the exit status tells that the output is not complete.
  EXPECT_EQ(r.out, "\"Al\";1;1.00;20200101;T\n");
  EXPECT_EQ(r.err,
            "qvdbf: record 2: field NAME holds a double quote or a line break, which the "
            "delimited form cannot carry; --csv writes it\n");
  // Record 2 has covered the double quote. Each condition here picks one record alone, the CR LF
  // or the lone CR, so nothing may come out before the refusal.
  for (const char* cond : {"'RECNO()=3'", "'RECNO()=4'"}) {
    SCOPED_TRACE(cond);
    r = QvdbfApart(std::string("export t.dbf --for ") + cond);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
  }

  r = QvdbfApart("export t.dbf --csv");
  ASSERT_EQ(r.status, 0) << r.err;
  qvtest::WriteText("out.csv", r.out);
  ToolOutput i = QvdbfApart("create-import defs.txt out.csv b.dbf --csv");
  ASSERT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.out, "4 records imported, 0 lines skipped, 0 values changed\n");
  // Comparing the two raw listings covers the quote and both kinds of line break at once, in
  // records 2 to 4.
  EXPECT_EQ(QvdbfApart("list b.dbf --raw").out, QvdbfApart("list t.dbf --raw").out);
}

TEST_F(QvdbfReportTest, ExportChoosesRecordsAndOrder) {
  qvtest::WriteText("rows.txt", "Cy;3;1;20200101;T\nAl;1;1;20200101;F\nBo;2;1;20200101;T\n");
  ASSERT_EQ(QvdbfApart("create-import defs.txt rows.txt t.dbf").status, 0);
  // The logical field serves as the whole condition and drops Al, whose value is F. Texts are
  // quoted in this form, numbers and dates are not.
  ToolOutput r = QvdbfApart("export t.dbf --for OK --sep ,");
  EXPECT_EQ(r.out, "\"Cy\",3,1.00,20200101,T\n\"Bo\",2,1.00,20200101,T\n");
  // At most N records, dates in ISO form, which the import reads back.
  r = QvdbfApart("export t.dbf --limit 2 --iso");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"Cy\";3;1.00;2020-01-01;T\n\"Al\";1;1.00;2020-01-01;F\n");
  // A limit of 0 means no records, not the absence of a limit.
  EXPECT_EQ(QvdbfApart("export t.dbf --limit 0").out, "");
  EXPECT_EQ(QvdbfApart("export t.dbf --limit x").status, 2);
  qvtest::WriteText("iso.txt", QvdbfApart("export t.dbf --iso").out);
  ASSERT_EQ(QvdbfApart("create-import defs.txt iso.txt back.dbf").status, 0);
  // Both tables are exported without --iso, so the texts agree only if the hyphenated dates were
  // read as the same days.
  EXPECT_EQ(QvdbfApart("export back.dbf").out, QvdbfApart("export t.dbf").out);
  r = QvdbfApart("export t.dbf --order NAME");  // no index yet
  EXPECT_NE(r.status, 0);
  // The order is looked up in the index file named after the table, and the message has to name
  // that file.
  EXPECT_NE(r.err.find("t.mdx"), std::string::npos) << r.err;

  // A production index with a tag on NAME.
  qv::EngineStart();
  qv::SetHandleErrorsAtOnce(false);
  qv::USE("t exclusive");
  // The engine's error state is read after USE, so that a table that failed to open stops the test
  // with the engine's own message.
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  ASSERT_TRUE(qv::MakeIndex({{"BYNAME", "NAME", "", false, false}}, ""));
  // The table was opened for exclusive use, so it is closed and the engine shut down before the
  // tool, another process, opens it.
  qv::CloseArea();
  qv::EngineShutdown();
  qv::ResetErrorState();
  r = QvdbfApart("export t.dbf --order byname --csv");
  EXPECT_EQ(r.status, 0) << r.err;
  // The records are stored as Cy, Al, Bo and come out by name. The tag was made as BYNAME and
  // asked for as byname, so case does not matter.
  EXPECT_EQ(r.out, "Al,1,1.00,20200101,F\r\nBo,2,1.00,20200101,T\r\nCy,3,1.00,20200101,T\r\n");
  r = QvdbfApart("export t.dbf --order nosuch");
  EXPECT_EQ(r.status, 1);
  // An unknown tag is refused before any record is written, and the message lists the tags there
  // are.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qvdbf: " + Dir() + "/t.mdx has no tag nosuch; its tags: BYNAME\n");
}

// Data of `lines` lines in the manner of `style`: every few lines a value
// that is changed on its way in, a blank line, and (for CSV) quoted fields
// holding separators, doubled quotes and line breaks of every kind.
enum class Style { kCsv, kCsvUnclosed, kDelimited, kDelimitedEndMark, kDelimitedCr };
std::string ThreadsData(Style style, int lines) {
  const bool csv = style == Style::kCsv || style == Style::kCsvUnclosed;
  const char sep = csv ? ',' : ';';
  std::string d = csv ? "NAME,QTY,PRICE,BORN,OK\r\n" : "";
  for (int i = 1; i <= lines; ++i) {
    const std::string n = std::to_string(i);
    std::string name;
    // The same remainder gives a different difficulty in each form: line breaks inside quotes for
    // CSV, separators in quotes or text after a closing quote for the delimited form. The 300
    // letters fill a whole chunk of the threads test, and the 2100 pass the 2048 characters kept
    // of a line.
    switch (i % 8) {
      case 0:
        name = csv ? "\"two\nlines " + n + "\"" : "\"q;" + n + "\"";
        break;
      case 1:
        name = csv ? "\"say \"\"hi\"\" " + n + "\"" : "\"ab\"cd" + n;
        break;
      case 2:
        name = csv ? "\"cr\r\nlf " + n + "\"" : "  lead" + n;
        break;
      case 3:
        name = csv ? "x\"y" + n : "\"" + n + "\"";
        break;
      case 4:
        name = "much too long a name " + n;
        break;
      case 5:
        name = csv ? "\"" + std::string(300, 'q') + "\r" + n + "\"" : std::string(2100, 'w');
        break;
      case 6:
        name = "Zo\xC3\xAB \xE6\x97\xA5 " + n;
        break;
      default:
        name = "n" + n;
        break;
    }
    const std::string qty = i % 13 == 0 ? "7abc" : i % 17 == 0 ? "1234567" : n;
    const std::string born = i % 19 == 0 ? "20230230"
                                         : "2020" + std::string(i % 12 < 9 ? "0" : "") +
                                               std::to_string(i % 12 + 1) + "15";
    // Three decimals go into a field with two, so ordinary lines have a change to report as well
    // and the order of the report is tested throughout.
    d += name + sep + qty + sep + std::to_string(i) + ".125" + sep + born + sep +
         (i % 2 ? "T" : "F");
    d += style == Style::kDelimitedCr && i % 3 == 0 ? "\r" : "\r\n";
    if (i % 23 == 0) d += csv ? "\r\n" : "\n";
    if (style == Style::kCsvUnclosed && i == lines / 2) d += "\"never closed,";
    if (style == Style::kDelimitedEndMark && i == lines * 2 / 3) d += "\x1A;after the mark\r\n";
  }
  return d;
}

// An import on 2, 3 and 7 threads, with chunks of a few hundred bytes so that
// many of them start inside quotes or long lines, gives the table, its memo
// file and index, the report, the summary and the exit status of one thread.
TEST_F(QvdbfReportTest, AnImportOnSeveralThreadsIsTheImportOnOne) {
  // The data has no column for the memo field; the header line matches the other columns by name.
  qvtest::WriteText("memodefs.txt",
                    "name,C,12,0\nnote,M,10,0\nqty,N,6,0\nprice,N,8,2\nborn,D,8,0\nok,L,1,0\n");
  struct Case {
    const char* what;
    Style style;
    const char* defs;
    std::string command;    // DATA and TABLE for {d} and {t}
    bool indexed = false;   // the table has a production index before the import
    bool appended = false;  // the table holds the data once before the import
  };
  const Case cases[] = {
      {"csv with a header", Style::kCsv, "defs.txt",
       "create-import defs.txt {d} {t} --csv --header"},
      {"csv with a memo field", Style::kCsv, "memodefs.txt",
       "create-import memodefs.txt {d} {t} --csv --header"},
      {"a quote that never closes", Style::kCsvUnclosed, "defs.txt",
       "create-import defs.txt {d} {t} --csv"},
      {"delimited", Style::kDelimited, "defs.txt", "create-import defs.txt {d} {t}"},
      {"delimited, no quoting", Style::kDelimited, "defs.txt",
       "create-import defs.txt {d} {t} --quote none"},
      {"a decimal comma", Style::kDelimited, "defs.txt",
       "create-import defs.txt {d} {t} --decimal-comma"},
      {"text in code page 850", Style::kCsv, "defs.txt",
       "create-import defs.txt {d} {t} --csv --header --encoding cp850"},
      {"lone carriage returns", Style::kDelimitedCr, "defs.txt", "create-import defs.txt {d} {t}"},
      {"an end-of-file mark", Style::kDelimitedEndMark, "defs.txt",
       "create-import defs.txt {d} {t}"},
      {"strict, values changed", Style::kCsv, "defs.txt",
       "create-import defs.txt {d} {t} --csv --header --strict"},
      {"appended", Style::kCsv, "defs.txt", "import {t} {d} --csv --header", false, true},
      {"appended, strict", Style::kDelimited, "defs.txt", "import {t} {d} --strict", false, true},
      {"an indexed table", Style::kCsv, "memodefs.txt", "import {t} {d} --csv --header", true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::WriteText("many.txt", ThreadsData(c.style, 400));
    const bool csv = c.style == Style::kCsv || c.style == Style::kCsvUnclosed;
    std::string command = c.command;
    // Both marks are three characters long and stand once in each command. A command without one
    // would make replace throw, as find would return npos.
    command.replace(command.find("{d}"), 3, "many.txt");
    command.replace(command.find("{t}"), 3, "th.dbf");
    // Files that a run did not make stay empty here, so a missing file on one run and a present
    // one on another count as a difference.
    struct Run {
      ToolOutput r;
      std::vector<uint8_t> dbf, dbt, mdx;
    };
    std::vector<Run> runs;
    // The run on one thread has to stay first: it is the measure for the others.
    for (int threads : {1, 2, 3, 7}) {
      // Each run starts without the files of the one before, or an import would add to them.
      for (const char* ext : {".dbf", ".dbt", ".mdx"}) fs::remove(std::string("th") + ext);
      // The table to append to is made on one thread each time, so that only the command under
      // test can cause a difference.
      if (c.appended) {
        ASSERT_EQ(QvdbfApart(std::string("create-import ") + c.defs + " many.txt th.dbf" +
                             (csv ? " --csv --header" : "") + " --threads 1")
                      .status,
                  0);
      }
      // A plain tag, one with a condition and a descending one are all in place before the import,
      // which has to keep them up to date.
      if (c.indexed) {
        ASSERT_EQ(
            QvdbfApart("index th.dbf 'NAME=UPPER(NAME)' 'QTY=QTY;for=OK' 'BORN=BORN;desc'").status,
            0);
      }
      Run run;
      // The second argument goes in front of the program and sets the variable for this run alone.
      // Lines here have more than 20 bytes, so 400 of them make over 8000 bytes and at least 27
      // chunks of 300, far more than there are threads.
      run.r = QvdbfApart(command + " --threads " + std::to_string(threads),
                         "QVDBF_IMPORT_CHUNK_BYTES=300 timeout 120 ");
      // timeout ends with 124 when it had to stop the program.
      ASSERT_NE(run.r.status, 124) << "timed out on " << threads << " threads";
      // A strict create-import with changed values leaves no table, so the file may rightly be
      // absent.
      if (fs::exists("th.dbf")) run.dbf = ReadBytes("th.dbf");
      if (fs::exists("th.dbt")) run.dbt = ReadBytes("th.dbt");
      if (fs::exists("th.mdx")) run.mdx = ReadBytes("th.mdx");
      runs.push_back(std::move(run));
    }
    const Run& one = runs[0];
    // If all runs failed in the same way they would still agree, so the first must end as an
    // import does: 0 when done, 2 when --strict refuses.
    EXPECT_TRUE(one.r.status == 0 || one.r.status == 2) << one.r.err;
    for (size_t i = 1; i < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      EXPECT_EQ(runs[i].r.status, one.r.status);
      EXPECT_EQ(runs[i].r.out, one.r.out);
      EXPECT_EQ(runs[i].r.err, one.r.err);
      // The bytes are compared with == inside EXPECT_TRUE, so that a failure prints two sizes and
      // not whole files.
      EXPECT_TRUE(runs[i].dbf == one.dbf)
          << runs[i].dbf.size() << " bytes against " << one.dbf.size();
      EXPECT_TRUE(runs[i].dbt == one.dbt);
      EXPECT_TRUE(runs[i].mdx == one.mdx);
    }
    // Equal index files could still be wrong in the same way, so the tool's own check goes over
    // the table as well.
    if (c.indexed) {
      const ToolOutput check = QvdbfApart("check th.dbf");
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    // The expected text below holds for a fresh table with the five-character NAME: a strict run
    // leaves no table, an appended one holds the data twice, and the memo definitions make NAME
    // wider.
    if (c.style == Style::kCsv && !c.appended && c.command.find("strict") == std::string::npos &&
        std::string(c.defs) == "defs.txt") {
      // Another reader finds the records of the last run, the quoted line
      // breaks and doubled quotes in them.
      qvtest::WriteText("read.py",
                        "import dbfread\n"
                        "t = list(dbfread.DBF('th.dbf'))\n"
                        "print(len(t), repr(t[0]['NAME']), repr(t[7]['NAME']), t[12]['QTY'])\n");
      const qvtest::ToolRun read = qvtest::RunShell("/usr/bin/python3 read.py 2>&1");
      EXPECT_EQ(read.out, "400 'say \"' 'two\\nl' 7\n");
    }
  }
}

}  // namespace
