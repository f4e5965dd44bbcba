// Tables as other programs read and write them: the code page in the
// language byte, accented text per page, every digit of wide numbers, blank
// dates for impossible ones, changes to other programs' tables that leave
// the fields not named as they were; checked with Debian's python3-dbfread,
// python3-dbf and Perl XBase and with the file bytes, and the same letters
// whatever the user's locale. Also the tool's text for error codes the
// error table has no text for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tool_testing.h"

namespace qvtest {
namespace {

// qvdbf under a real locale (LANG set, LC_ALL unset).
ToolRun QvdbfIn(const std::string& lang, const std::string& args) {
  return RunShell("env -u LC_ALL -u LC_MESSAGES -u LC_TIME -u LC_NUMERIC LANG=" + lang + " " +
                  std::string(QVDBF_PATH) + " " + args + " 2>&1");
}

// The records of t.dbf as python3-dbfread decodes them (its code page from
// the language byte), one line each: the fields' repr() joined by "|".
std::string ReadWithDbfread(const std::string& table) {
  WriteText("read.py",
            "import sys, dbfread\n"
            "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
            "for r in t:\n"
            "    print('|'.join(repr(v) for v in r.values()))\n");
  std::string out;
  FILE* p = popen(("/usr/bin/python3 read.py " + table + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Body(const std::string& path, size_t record, size_t offset, size_t length) {
  std::vector<uint8_t> b = ReadBytes(path);
  const size_t header = b[8] | b[9] << 8;
  const size_t reclen = b[10] | b[11] << 8;
  const size_t at = header + record * reclen + 1 + offset;
  return std::string(b.begin() + at, b.begin() + at + length);
}

class QvdbfCodePageTest : public TempDirTest {};

// A new table records the page its text is stored in, the text is stored
// in that page, and another program decodes the same letters from it.
TEST_F(QvdbfCodePageTest, NewTablesRecordTheirPageAndAnotherReaderAgrees) {
  const struct {
    const char* page;
    uint8_t language_byte;
    const char* utf8;    // the text imported (a UTF-8 data file)
    const char* stored;  // its bytes in the page
  } cases[] = {
      {"437", 0x01, "Müller Größe",
       "M\x81ller Gr\x94\xE1"
       "e"},
      {"850", 0x02, "Müller Øre",
       "M\x81ller \x9D"
       "re"},
      {"1252", 0x03, "Müller Øre", "M\xFCller \xD8re"},
      {"866", 0x26, "Щука", "\x99\xE3\xAA\xA0"},
      {"1251", 0xC9, "Щука", "\xD9\xF3\xEA\xE0"},
  };
  WriteText("defs.txt", "name,C,12,0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    WriteText("data.txt", std::string(c.utf8) + "\n");
    std::remove("t.dbf");
    ToolRun r = Qvdbf(std::string("create-import defs.txt data.txt t.dbf --codepage ") + c.page);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadBytes("t.dbf")[29], c.language_byte);
    const std::string stored = c.stored;
    EXPECT_EQ(Body("t.dbf", 0, 0, stored.size()), stored);
    EXPECT_EQ(ReadWithDbfread("t.dbf"), "'" + std::string(c.utf8) + "'\n");
    // The engine reads it back by the byte, whatever the user's language.
    for (const char* lang : {"C.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8"}) {
      r = QvdbfIn(lang, "list t.dbf --pad");
      EXPECT_EQ(r.out, "1\t \t" + std::string(c.utf8) + std::string(12 - stored.size(), ' ') + "\n")
          << lang;
    }
    r = Qvdbf("info t.dbf");
    EXPECT_NE(r.out.find(std::string("Code page:        ") + c.page + " (language byte"),
              std::string::npos)
        << r.out;
  }
}

// Tables of other writers marked Windows-1252 (0x03; GDAL and shapelib
// write 0x57) list with their letters, and an import into them stores
// Windows-1252 bytes; a byte of 0 follows the user's language, and
// --codepage overrides a wrong header.
TEST_F(QvdbfCodePageTest, ForeignPagesAreReadAndWrittenInTheirPage) {
  for (uint8_t language_byte : {0x03, 0x57, 0x58}) {
    SCOPED_TRACE(int(language_byte));
    std::vector<uint8_t> b = DbaseThreeTable({{"NAME", 'C', 8, 0}}, " M\xFCller  ");
    b[29] = language_byte;
    WriteBytes("g.dbf", b);
    EXPECT_EQ(Qvdbf("list g.dbf --pad").out, "1\t \tMüller  \n");
    WriteText("more.txt", "Señor\n");
    ToolRun r = Qvdbf("import g.dbf more.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Body("g.dbf", 1, 0, 8), "Se\xF1or   ");
    EXPECT_EQ(ReadBytes("g.dbf")[29], language_byte);  // rewritten as read
  }
  // No byte: the page of the user's language (850 for German, 437 in C).
  WriteBytes("z.dbf", DbaseThreeTable({{"NAME", 'C', 3, 0}}, " \x81\x9B\x9D"));
  EXPECT_EQ(QvdbfIn("de_DE.UTF-8", "list z.dbf --pad").out, "1\t \tüøØ\n");
  EXPECT_EQ(QvdbfIn("C.UTF-8", "list z.dbf --pad").out, "1\t \tü¢¥\n");
  EXPECT_NE(QvdbfIn("de_DE.UTF-8", "info z.dbf").out.find("850 (the user's language"),
            std::string::npos);
  // A wrong header: the bytes are 850 whatever it says.
  std::vector<uint8_t> wrong = DbaseThreeTable({{"NAME", 'C', 3, 0}}, " \x81\x9B\x9D");
  wrong[29] = 0x03;
  WriteBytes("w.dbf", wrong);
  EXPECT_EQ(Qvdbf("list w.dbf --pad --codepage 850").out, "1\t \tüøØ\n");
  EXPECT_EQ(Qvdbf("list w.dbf --pad --codepage 12").status, 2);
}

// A table written in 850 and one written in 1252 list with the same letters
// under C.UTF-8 and de_DE.UTF-8.
TEST_F(QvdbfCodePageTest, TablesOfTwoPagesListAlikeUnderEveryLocale) {
  WriteText("defs.txt", "name,C,10,0\n");
  WriteText("data.txt", "Ærøskøbing\nGrüße\n");
  ASSERT_EQ(Qvdbf("create-import defs.txt data.txt a.dbf --codepage 850").status, 0);
  ASSERT_EQ(Qvdbf("create-import defs.txt data.txt b.dbf --codepage 1252").status, 0);
  EXPECT_NE(ReadBytes("a.dbf"), ReadBytes("b.dbf"));
  const std::string want = "1\t \tÆrøskøbing\n2\t \tGrüße     \n";
  for (const char* lang : {"C.UTF-8", "de_DE.UTF-8"}) {
    EXPECT_EQ(QvdbfIn(lang, "list a.dbf --pad").out, want) << lang;
    EXPECT_EQ(QvdbfIn(lang, "list b.dbf --pad").out, want) << lang;
  }
}

// A data file that is not UTF-8 is read as the ANSI page; --encoding names
// another; characters the table's page lacks become "?".
TEST_F(QvdbfCodePageTest, DataFileEncodings) {
  WriteText("defs.txt", "name,C,6,0\n");
  WriteText("ansi.txt", "M\xFCller\n");  // Windows-1252
  ASSERT_EQ(Qvdbf("create-import defs.txt ansi.txt t.dbf --codepage 1252").status, 0);
  EXPECT_EQ(Body("t.dbf", 0, 0, 6), "M\xFCller");
  WriteText("oem.txt", "M\x81ller\n");  // 437
  ASSERT_EQ(Qvdbf("import t.dbf oem.txt --encoding cp437").status, 0);
  EXPECT_EQ(Body("t.dbf", 1, 0, 6), "M\xFCller");
  WriteText("euro.txt", "5 €\n");
  ASSERT_EQ(Qvdbf("create-import defs.txt euro.txt e.dbf --codepage 437").status, 0);
  EXPECT_EQ(Body("e.dbf", 0, 0, 6), "5 ?   ");
  EXPECT_EQ(Qvdbf("import t.dbf oem.txt --encoding ebcdic").status, 2);

  // A data file that is not UTF-8 is read in the ANSI page that goes with
  // the table's page: Windows-1251 for a Russian user's new table (866) and
  // for 1251 tables, whatever the user's language; Windows-1252 otherwise.
  WriteText("ru.txt", "\xD9\xF3\xEA\xE0\n");  // "Щука" in Windows-1251
  ASSERT_EQ(QvdbfIn("ru_RU.UTF-8", "create-import defs.txt ru.txt ru.dbf").status, 0);
  EXPECT_EQ(Body("ru.dbf", 0, 0, 6), "\x99\xE3\xAA\xA0  ");  // 866
  ASSERT_EQ(QvdbfIn("de_DE.UTF-8", "create-import defs.txt ru.txt r1.dbf --codepage 1251").status,
            0);
  EXPECT_EQ(Body("r1.dbf", 0, 0, 6), "\xD9\xF3\xEA\xE0  ");
  ASSERT_EQ(QvdbfIn("ru_RU.UTF-8", "create-import defs.txt ansi.txt de.dbf --codepage 850").status,
            0);
  EXPECT_EQ(Body("de.dbf", 0, 0, 6), "M\x81ller");  // read as 1252, stored as 850
}

// Every digit of wide numbers, and blank dates where the date was
// impossible, as python3-dbfread reads them.
TEST_F(QvdbfCodePageTest, ExactNumbersAndRealDatesForAnotherReader) {
  WriteText("defs.txt", "big,N,18,0\nmoney,N,15,2\nneg,N,19,0\nborn,D,8,0\n");
  WriteText("data.txt",
            "123456789012345678;9999999999.99;-4000000000;20230230\n"
            "3000000000;123456789012.34;0;2023-01-31\n"
            "1;0.125;-1;19991301\n");
  ToolRun r = Qvdbf("create-import defs.txt data.txt t.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Body("t.dbf", 0, 0, 18), "123456789012345678");
  EXPECT_EQ(Body("t.dbf", 0, 18, 15), "  9999999999.99");
  EXPECT_EQ(Body("t.dbf", 1, 18, 15), "123456789012.34");
  EXPECT_EQ(ReadWithDbfread("t.dbf"),
            "123456789012345678|9999999999.99|-4000000000|None\n"
            "3000000000|123456789012.34|0|datetime.date(2023, 1, 31)\n"
            "1|0.12|-1|None\n");
  // eval of one number field shows it as stored, beyond a double's digits.
  EXPECT_EQ(Qvdbf("eval t.dbf big --limit 1").out, "1\t123456789012345678\n");
  EXPECT_EQ(Qvdbf("eval t.dbf 'BIG + 0' --limit 1").out, "1\t123456789012345680.00\n");
  // The tool shows them as stored.
  EXPECT_EQ(Qvdbf("list t.dbf --pad").out,
            "1\t \t123456789012345678\t9999999999.99\t-4000000000\t  /  /  \n"
            "2\t \t3000000000\t123456789012.34\t0\t01/31/23\n"
            "3\t \t1\t0.12\t-1\t  /  /  \n");
}

// The tool under real locales: the date layout of list and eval, month and
// day names, the decimal separator of imported numbers, and the code page
// a table without a language byte is read in.
TEST_F(QvdbfCodePageTest, RealLocales) {
  const struct {
    const char* lang;
    const char* date;    // 31 December 1999 as list shows it
    const char* names;   // CMONTH and CDOW of it
    const char* number;  // "1,5" imported into N(6,2)
    const char* page;
  } cases[] = {
      {"de_DE.UTF-8", "31.12.1999", "Dezember Freitag", "1.50", "850"},
      {"fr_FR.UTF-8", "31/12/1999", "December Friday", "1.50", "850"},
      {"en_GB.UTF-8", "31/12/99", "December Friday", "15.00", "437"},
      {"ru_RU.UTF-8", "31.12.1999", "Dezember Freitag", "1.50", "866"},
  };
  WriteText("defs.txt", "born,D,8,0\nn,N,6,2\n");
  WriteText("data.txt", "19991231;\"1,5\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    std::remove("t.dbf");
    ToolRun r = QvdbfIn(c.lang, "create-import defs.txt data.txt t.dbf");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(QvdbfIn(c.lang, "list t.dbf --pad").out,
              std::string("1\t \t") + c.date + "\t" + c.number + "\n");
    EXPECT_EQ(QvdbfIn(c.lang, "eval t.dbf \"TRIM(CMONTH(BORN)) + ' ' + TRIM(CDOW(BORN))\"").out,
              std::string("1\t") + c.names + "\n");
    std::vector<uint8_t> b = ReadBytes("t.dbf");
    b[29] = 0;  // no language byte: the user's language decides
    WriteBytes("t.dbf", b);
    EXPECT_NE(QvdbfIn(c.lang, "info t.dbf")
                  .out.find(std::string("Code page:        ") + c.page + " (the user's language"),
              std::string::npos);
  }
}

// Dates are shown as stored; eight zeros, an empty date of other writers,
// as blank.
TEST_F(QvdbfCodePageTest, StoredDatesAreShownAsStored) {
  WriteBytes("d.dbf", DbaseThreeTable({{"D", 'D', 8, 0}}, " 00000000 20230230 19991231"));
  EXPECT_EQ(Qvdbf("list d.dbf --pad").out, "1\t \t  /  /  \n2\t \t02/30/23\n3\t \t12/31/99\n");
  EXPECT_EQ(Qvdbf("list d.dbf --pad --raw").out, "1\t \t00000000\n2\t \t20230230\n3\t \t19991231\n");
}

// A dBASE III table with a memo file as other programs leave it: record 1
// with a memo at block 1, record 2 with the blank number, "?" logical and
// blank memo field of a program that had no values for them.
void WriteForeignMemoTable() {
  std::vector<uint8_t> b = DbaseThreeTable(
      {{"NAME", 'C', 6, 0}, {"QTY", 'N', 5, 0}, {"OK", 'L', 1, 0}, {"NOTES", 'M', 10, 0}},
      std::string(" first ") + "    7" + "T" + "         1" +  // record 1
          " second" + "     " + "?" + "          ");           // record 2
  b[0] = 0x83;
  b[29] = 0x03;
  WriteBytes("f.dbf", b);
  std::vector<uint8_t> memo(1024, 0);
  memo[0] = 2;  // the next free block
  const std::string text = "memo text\x1A\x1A";
  std::copy(text.begin(), text.end(), memo.begin() + 512);
  WriteBytes("f.dbt", memo);
}

// The fields a record holds, as the named program reads them: one line per
// record, the values joined by "|" ("-" for none); empty when the program
// is not installed.
std::string ReadWith(const std::string& program, const std::string& table) {
  std::string command;
  if (program == "python3-dbf") {
    if (system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) return "";
    WriteText("readdbf.py",
              "import sys, dbf\n"
              "t = dbf.Table(sys.argv[1]); t.open()\n"
              "for r in t:\n"
              "    print('|'.join('-' if v is None else str(v).strip() for v in r))\n");
    command = "/usr/bin/python3 readdbf.py " + table;
  } else {
    if (system("perl -MXBase -e 1 2>/dev/null") != 0) return "";
    command =
        "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die XBase->errstr; "
        "for my $i (0 .. $t->last_record) { my @r = $t->get_record($i); shift @r; "
        "print join(\"|\", map { defined $_ ? $_ : \"-\" } @r), \"\\n\" }' " +
        table;
  }
  return RunShell(command + " 2>&1").out;
}

// replace, import and append into another program's table: the fields not
// named keep their bytes (blank numbers, "?" logicals and blank memo fields
// among them), a record without a memo gets a blank memo field, and the
// other programs read back what they wrote and what the tool added.
TEST_F(QvdbfCodePageTest, ChangesToAnotherProgramsTableKeepTheFieldsNotNamed) {
  WriteForeignMemoTable();
  const std::vector<uint8_t> memo_before = ReadBytes("f.dbt");
  ToolRun r = Qvdbf("replace f.dbf 2 NAME=zweite");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Qvdbf("replace f.dbf 1 QTY=8");
  ASSERT_EQ(r.status, 0) << r.out;
  WriteText("more.txt", "third;9;T\n");
  r = Qvdbf("import f.dbf more.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Qvdbf("append f.dbf NAME=fourth");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Body("f.dbf", 0, 0, 22), "first     8T         1");
  EXPECT_EQ(Body("f.dbf", 1, 0, 22), "zweite     ?          ");
  EXPECT_EQ(Body("f.dbf", 2, 6, 16), "    9T          ");
  EXPECT_EQ(Body("f.dbf", 3, 6, 16), "    0F          ");
  EXPECT_TRUE(ReadBytes("f.dbt") == memo_before);
  const std::string want_perl =
      "first|8|1|memo text\n"
      "zweite|-|-|-\n"
      "third|9|1|-\n"
      "fourth|0|0|-\n";
  const std::string perl = ReadWith("perl", "f.dbf");
  if (!perl.empty()) {
    EXPECT_EQ(perl, want_perl);
  }
  const std::string want_python =
      "first|8|True|memo text\n"
      "zweite|-|-|\n"
      "third|9|True|\n"
      "fourth|0|False|\n";
  const std::string python = ReadWith("python3-dbf", "f.dbf");
  if (!python.empty()) {
    EXPECT_EQ(python, want_python);
  }
  if (perl.empty() && python.empty()) GTEST_SKIP() << "neither Perl XBase nor python3-dbf";
}

// For codes the error table has no text for, the tool prints the code and
// the context message, without the empty parenthesis.
TEST_F(QvdbfCodePageTest, ErrorsWithoutATextShowTheirContext) {
  WriteBytes("t.dbf", DbaseThreeTable({{"N", 'N', 3, 0}}, "   1"));
  ToolRun r = Qvdbf("eval t.dbf '(1'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("qvdbf: Error # 351: Error in expression : Syntax error\n", 0), 0u)
      << r.out;
  r = Qvdbf("eval t.dbf '1/0'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "qvdbf: Error # 358: Error during evaluation: Divide by 0 [Evaluate/Engine]\n");
  r = Qvdbf("list absent.dbf --pad");
  EXPECT_NE(r.out.find("Error # 2 (File not found)\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qvtest
