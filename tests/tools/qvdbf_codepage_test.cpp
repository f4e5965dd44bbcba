// Tables as other programs read and write them: the code page in the
// language byte, accented text per page, every digit of wide numbers, blank
// dates for impossible ones, changes to other programs' tables that leave
// the fields not named as they were; checked with Debian's python3-dbfread,
// python3-dbf and Perl XBase and with the file bytes, and the same letters
// whatever the user's locale. Also the tool's text for error codes the
// error table has no text for.
#include <gtest/gtest.h>
#include <iconv.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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
    TableBuilder({{"NAME", 'C', 8, 0}})
        .Language(language_byte)
        .Stored(" M\xFCller  ")
        .Write("g.dbf");
    EXPECT_EQ(Qvdbf("list g.dbf --pad").out, "1\t \tMüller  \n");
    WriteText("more.txt", "Señor\n");
    ToolRun r = Qvdbf("import g.dbf more.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Body("g.dbf", 1, 0, 8), "Se\xF1or   ");
    EXPECT_EQ(ReadBytes("g.dbf")[29], language_byte);  // rewritten as read
  }
  // No byte: the page of the user's language (850 for German, 437 in C).
  TableBuilder({{"NAME", 'C', 3, 0}}).Stored(" \x81\x9B\x9D").Write("z.dbf");
  EXPECT_EQ(QvdbfIn("de_DE.UTF-8", "list z.dbf --pad").out, "1\t \tüøØ\n");
  EXPECT_EQ(QvdbfIn("C.UTF-8", "list z.dbf --pad").out, "1\t \tü¢¥\n");
  EXPECT_NE(QvdbfIn("de_DE.UTF-8", "info z.dbf").out.find("850 (the user's language"),
            std::string::npos);
  // A wrong header: the bytes are 850 whatever it says.
  TableBuilder({{"NAME", 'C', 3, 0}}).Language(0x03).Stored(" \x81\x9B\x9D").Write("w.dbf");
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

// A data file in any single-byte page, named as --codepage names pages,
// goes into tables of other pages by its characters; a character the table
// lacks is reported.
TEST_F(QvdbfCodePageTest, DataFilesInAnyPage) {
  WriteText("defs.txt", "name,C,8,0\n");
  const struct {
    const char* encoding;
    std::string bytes;  // "Łódź" in the data file's page
    const char* table_page;
    std::string stored;  // in the table's page
  } cases[] = {
      {"cp852", "\x9D\xA2\x64\xAB", "1250", "\xA3\xF3\x64\x9F"},
      {"windows-1250", "\xA3\xF3\x64\x9F", "852", "\x9D\xA2\x64\xAB"},
      {"iso-8859-2", "\xA3\xF3\x64\xBC", "utf-8", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    WriteText("data.txt", c.bytes + "\n");
    std::remove("t.dbf");
    ToolRun r = Qvdbf(std::string("create-import defs.txt data.txt t.dbf --encoding ") +
                      c.encoding + " --codepage " + c.table_page);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 values changed"), std::string::npos) << r.out;
    EXPECT_EQ(Body("t.dbf", 0, 0, c.stored.size()), c.stored);
    EXPECT_EQ(Qvdbf("list t.dbf").out, "1\t \tŁódź\n");
  }
  WriteText("data.txt", "\x9D\xA2\x64\xAB\n");  // 852
  ToolRun r = Qvdbf("create-import defs.txt data.txt l.dbf --encoding cp852 --codepage 1252");
  EXPECT_NE(r.out.find("characters not in the code page"), std::string::npos) << r.out;
  EXPECT_EQ(Qvdbf("import l.dbf data.txt --encoding cp999").status, 2);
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
  TableBuilder({{"D", 'D', 8, 0}}).Stored(" 00000000 20230230 19991231").Write("d.dbf");
  EXPECT_EQ(Qvdbf("list d.dbf --pad").out, "1\t \t  /  /  \n2\t \t02/30/23\n3\t \t12/31/99\n");
  EXPECT_EQ(Qvdbf("list d.dbf --pad --raw").out, "1\t \t00000000\n2\t \t20230230\n3\t \t19991231\n");
}

// A dBASE III table with a memo file as other programs leave it: record 1
// with a memo at block 1, record 2 with the blank number, "?" logical and
// blank memo field of a program that had no values for them.
void WriteForeignMemoTable() {
  TableBuilder({{"NAME", 'C', 6, 0}, {"QTY", 'N', 5, 0}, {"OK", 'L', 1, 0}, {"NOTES", 'M', 10, 0}})
      .Version(0x83)
      .Language(0x03)
      .Stored(std::string(" first ") + "    7" + "T" + "         1")  // record 1
      .Stored(std::string(" second") + "     " + "?" + "          ")  // record 2
      .Write("f.dbf");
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
  TableBuilder({{"N", 'N', 3, 0}}).Stored("   1").Write("t.dbf");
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

// The text of `bytes` in a page, by iconv ("" when iconv cannot).
std::string IconvText(const char* to, const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out(bytes.size() * 4 + 4, '\0');
  char* ip = const_cast<char*>(bytes.data());
  char* op = out.data();
  size_t il = bytes.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 &&
                  iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::string();
  out.resize(out.size() - ol);
  return out;
}

// Checks with python3-dbfread that the table's records hold the lines of
// want.txt, one character field each (blanks cut); the page from the
// language byte, or `encoding` when given. A character that Python's own
// codec of the page lacks is the reader's gap and is passed over. Prints
// "ok N" or the first differences.
std::string CheckWithDbfread(const std::string& table, const std::string& encoding) {
  WriteText("check.py",
            "import sys, dbfread\n"
            "enc = sys.argv[2] or None\n"
            "t = dbfread.DBF(sys.argv[1], encoding=enc, char_decode_errors='strict')\n"
            "want = open('want.txt', encoding='utf-8').read().split('\\n')[:-1]\n"
            "bad = []\n"
            "n = 0\n"
            "for r, w in zip(t, want):\n"
            "    v = list(r.values())[0]\n"
            "    n += 1\n"
            "    if v != w:\n"
            "        try:\n"
            "            w.encode(t.encoding)\n"
            "        except UnicodeError:\n"
            "            continue\n"
            "        bad.append(repr((v, w)))\n"
            "print('ok %d' % n if not bad and n == len(want) else ' '.join(bad[:5]) or n)\n");
  return RunShell("/usr/bin/python3 check.py " + table + " '" + encoding + "' 2>&1").out;
}

// Every supported page: each of its characters (one per record) goes from
// a UTF-8 data file into a table of that page, is stored as the page's
// bytes, lists as it was given under two locales, and another reader
// decodes it from the language byte (or the .cpg file) alike.
TEST_F(QvdbfCodePageTest, EveryPageKeepsEachOfItsCharacters) {
  const struct {
    const char* page;  // as --codepage takes it
    const char* iconv;
    uint8_t language_byte;
    const char* cpg;  // the .cpg file of a page without a byte
  } cases[] = {
      {"437", "CP437", 0x01, ""},
      {"737", "CP737", 0x6A, ""},
      {"775", "CP775", 0, "CP775"},
      {"850", "CP850", 0x02, ""},
      {"852", "CP852", 0x64, ""},
      {"857", "CP857", 0x6B, ""},
      {"860", "CP860", 0x24, ""},
      {"861", "CP861", 0x67, ""},
      {"862", "CP862", 0, "CP862"},
      {"863", "CP863", 0x6C, ""},
      {"864", "CP864", 0, "CP864"},
      {"865", "CP865", 0x66, ""},
      {"866", "CP866", 0x26, ""},
      {"874", "CP874", 0x7C, ""},
      {"1250", "CP1250", 0xC8, ""},
      {"1251", "CP1251", 0xC9, ""},
      {"1252", "CP1252", 0x03, ""},
      {"1253", "CP1253", 0xCB, ""},
      {"1254", "CP1254", 0xCA, ""},
      {"1255", "CP1255", 0x7D, ""},
      {"1256", "CP1256", 0x7E, ""},
      {"1257", "CP1257", 0xCC, ""},
      {"1258", "CP1258", 0, "CP1258"},
      {"10000", "MACINTOSH", 0x04, ""},
      {"10007", "MAC-CYRILLIC", 0x96, ""},
      {"10029", "MAC-CENTRALEUROPE", 0x97, ""},
      {"iso-8859-2", "ISO-8859-2", 0, "ISO-8859-2"},
      {"koi8-r", "KOI8-R", 0, "KOI8-R"},
  };
  WriteText("defs.txt", "ch,C,4,0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // Each character of the page's upper half (no controls), one per line.
    std::string data, listed, stored;
    int n = 0;
    for (int b = 0x80; b < 0x100; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string u = IconvText("UTF-8", c.iconv, byte);
      if (u.empty() || (u.size() == 2 && static_cast<uint8_t>(u[0]) == 0xC2 &&
                        static_cast<uint8_t>(u[1]) < 0xA0))
        continue;  // undefined, or a control
      data += u + "\n";
      listed += std::to_string(++n) + "\t \t" + u + "\n";
      stored += byte;
    }
    ASSERT_GT(n, 60);
    WriteText("data.txt", data);
    WriteText("want.txt", data);
    std::remove("t.dbf");
    std::remove("t.cpg");
    ToolRun r = Qvdbf(std::string("create-import defs.txt data.txt t.dbf --codepage ") + c.page);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint8_t> b = ReadBytes("t.dbf");
    EXPECT_EQ(b[29], c.language_byte);
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += Body("t.dbf", i, 0, 1);
    EXPECT_EQ(bytes, stored);
    if (*c.cpg != 0) {
      const std::vector<uint8_t> cpg = ReadBytes("t.cpg");
      EXPECT_EQ(std::string(cpg.begin(), cpg.end()), std::string(c.cpg) + "\n");
    } else {
      EXPECT_NE(access("t.cpg", F_OK), 0);
    }
    for (const char* lang : {"C.UTF-8", "de_DE.UTF-8"})
      EXPECT_EQ(QvdbfIn(lang, "list t.dbf").out, listed) << lang;
    // The reader takes the page from the language byte (it knows no 0x6C
    // nor 0xCC), or is told the page the .cpg file names.
    std::string codec;
    for (const char* p = c.cpg; *p != 0; ++p) codec += static_cast<char>(std::tolower(*p));
    if (std::string(c.page) != "863" && std::string(c.page) != "1257") {
      EXPECT_EQ(CheckWithDbfread("t.dbf", codec), "ok " + std::to_string(n) + "\n");
    }
  }
}

// The East Asian pages: double-byte characters stored as their pair, never
// cut in two when a text is cut to its field (the cut is reported), read
// back by another reader.
TEST_F(QvdbfCodePageTest, DoubleByteTablesCutWholeCharacters) {
  const struct {
    const char* page;
    const char* iconv;
    uint8_t language_byte;
    const char* text;  // 7 characters; 5 fit in 9 bytes...
  } cases[] = {
      {"932", "CP932", 0x7B, "日本語テキスト"},
      {"936", "CP936", 0x7A, "中文的文本测试"},
      {"949", "CP949", 0x79, "한국어텍스트임"},
      {"950", "CP950", 0x78, "繁體中文的文本"},
  };
  WriteText("defs.txt", "name,C,9,0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string text = c.text;
    WriteText("data.txt", "a" + text + "\n" + "x\n");
    std::remove("t.dbf");
    ToolRun r = Qvdbf(std::string("create-import defs.txt data.txt t.dbf --codepage ") + c.page);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("1 text cut"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes("t.dbf")[29], c.language_byte);
    // "a" and four characters of two bytes: 9 bytes, nothing split.
    size_t cut = 0;
    for (int k = 0; k < 4; ++k) {
      cut += 1;
      while (cut < text.size() && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) ++cut;
    }
    const std::string four = text.substr(0, cut);
    EXPECT_EQ(Body("t.dbf", 0, 0, 9), IconvText(c.iconv, "UTF-8", "a" + four));
    EXPECT_EQ(Qvdbf("list t.dbf --limit 1").out, "1\t \ta" + four + "\n");
    WriteText("want.txt", "a" + four + "\nx\n");
    EXPECT_EQ(CheckWithDbfread("t.dbf", ""), "ok 2\n");
    // Written by the tool: too long for the field is refused, one that fits is kept.
    EXPECT_EQ(Qvdbf("append t.dbf 'NAME=" + text + "'").status, 2);
    ASSERT_EQ(Qvdbf("replace t.dbf 2 'NAME=" + four + "'").status, 0);
    EXPECT_EQ(Body("t.dbf", 1, 0, 8), IconvText(c.iconv, "UTF-8", four));
    // A byte-built table of the page (language byte only) reads the same.
    TableBuilder({{"NAME", 'C', 9, 0}})
        .Language(c.language_byte)
        .Stored(" " + IconvText(c.iconv, "UTF-8", "a" + four))
        .Write("b.dbf");
    EXPECT_EQ(Qvdbf("list b.dbf").out, "1\t \ta" + four + "\n");
  }
}

// Data files in the double-byte pages: each character reaches the table as
// it is, in its page or by way of the characters in another; a pair whose
// second byte is the separator stays one character (delimited and CSV), and
// a line longer than the line buffer is cut after a whole character.
TEST_F(QvdbfCodePageTest, DoubleByteDataFiles) {
  const struct {
    const char* encoding;
    const char* iconv;
    const char* table_page;
    const char* table_iconv;
    const char* text;  // the second byte of the first character is '|'
  } cases[] = {
      {"cp932", "CP932", "932", "CP932", "倒ポ表示"},
      {"shift_jis", "CP932", "utf-8", "UTF-8", "倒ポ表示"},
      {"936", "CP936", "936", "CP936", "亅中文"},
      {"gbk", "CP936", "950", "CP950", "億中文"},
      {"949", "CP949", "utf-8", "UTF-8", "한국어"},
      {"big5", "CP950", "950", "CP950", "吜繁體"},
  };
  WriteText("defs.txt", "name,C,12,0\nn,N,3,0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string bytes = IconvText(c.iconv, "UTF-8", c.text);
    const std::string stored = IconvText(c.table_iconv, "UTF-8", c.text);
    ASSERT_FALSE(bytes.empty());
    WriteText("data.txt", bytes + "|7\n");
    for (const char* how : {"", " --csv"}) {
      SCOPED_TRACE(how);
      std::remove("t.dbf");
      ToolRun r = Qvdbf(std::string("create-import defs.txt data.txt t.dbf --sep '|' --encoding ") +
                        c.encoding + " --codepage " + c.table_page + how);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("0 values changed"), std::string::npos) << r.out;
      EXPECT_EQ(Body("t.dbf", 0, 0, stored.size()), stored);
      EXPECT_EQ(Qvdbf("list t.dbf").out, std::string("1\t \t") + c.text + "\t7\n");
    }
  }
  // The line buffer (2048 bytes) ends inside a pair: the line keeps the
  // pair's first byte out, the column holds three whole characters.
  const std::string three = IconvText("CP932", "UTF-8", "日本語");
  WriteText("long.txt", "1;" + std::string(2038, 'x') + ";" + three +
                            IconvText("CP932", "UTF-8", "字字字") + "\n");
  WriteText("ldefs.txt", "n,N,3,0\nfill,C,10,0\nname,C,10,0\n");
  ToolRun r = Qvdbf("create-import ldefs.txt long.txt l.dbf --encoding cp932 --codepage 932");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Body("l.dbf", 0, 13, 10), three + "    ");
}

// Text of Central European pages and UTF-8 across the commands that meet
// it: an import into the table with a tag over UPPER(NAME), a replace and a
// seek of the new key, an alter to wider fields and a pack (the page and
// every character kept, the .cpg file where the page needs one), and an
// export imported again into a new table of the page.
TEST_F(QvdbfCodePageTest, PagesHoldThroughIndexReplaceAlterPackAndExport) {
  WriteText("defs.txt", "name,C,12,0\nn,N,4,0\n");
  WriteText("wider.txt", "name,C,14,0\nn,N,4,0\nok,L,1,0\n");
  WriteText("data.txt", "łódź;1\nŻółw;2\n");
  WriteText("more.txt", "šťastný;3\nćma;4\n");
  const std::string listed = "1\t \tłódź\t1\n2\t \tŻółw\t2\n3\t \tšťastný\t3\n4\t \tĆwierć\t4\n";
  const struct {
    const char* page;
    const char* order;  // the records in the order of UPPER(NAME), the page's byte order
    const char* cwierc;  // the keys of Ćwierć and Żółw (in UTF-8 only ASCII letters change case)
    const char* zolw;
  } cases[] = {
      {"852", "4123", "ĆWIERĆ", "ŻÓŁW"},
      {"1250", "3124", "ĆWIERĆ", "ŻÓŁW"},
      {"utf-8", "4132", "ĆWIERć", "ŻółW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_EQ(RunShell("rm -f t.* u.*").status, 0);
    const std::string page = c.page;
    const bool cpg = page == "utf-8";
    ASSERT_EQ(Qvdbf("create-import defs.txt data.txt t.dbf --codepage " + page).status, 0);
    ASSERT_EQ(Qvdbf("index t.dbf 'UN=UPPER(NAME)'").status, 0);
    ToolRun r = Qvdbf("import t.dbf more.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 values changed"), std::string::npos) << r.out;
    ASSERT_EQ(Qvdbf("replace t.dbf 4 NAME=Ćwierć").status, 0);
    EXPECT_EQ(Qvdbf(std::string("seek t.dbf UN ") + c.cwierc).out, "4\t \tĆwierć\t4\n");
    EXPECT_EQ(Qvdbf(std::string("seek t.dbf UN ") + c.zolw).out, "2\t \tŻółw\t2\n");
    EXPECT_EQ(Qvdbf("list t.dbf").out, listed);
    r = Qvdbf("alter t.dbf wider.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("4 records kept, 0 values changed"), std::string::npos) << r.out;
    ASSERT_EQ(Qvdbf("pack t.dbf").status, 0);
    EXPECT_EQ(Qvdbf("check t.dbf").status, 0);
    std::string ordered;
    for (const char* n = c.order; *n != 0; ++n) {
      const size_t line = static_cast<size_t>(*n - '1');
      size_t at = 0;
      for (size_t k = 0; k < line; ++k) at = listed.find('\n', at) + 1;
      ordered += listed.substr(at, listed.find('\n', at) - at) + "\tF\n";
    }
    EXPECT_EQ(Qvdbf("list t.dbf --order UN").out, ordered);
    EXPECT_EQ(RunShell("ls t.*").out, cpg ? "t.cpg\nt.dbf\nt.mdx\n" : "t.dbf\nt.mdx\n");
    r = RunShell(std::string("LC_ALL=C ") + QVDBF_PATH + " export t.dbf > out.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    r = Qvdbf("create-import wider.txt out.txt u.dbf --codepage " + page);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 values changed"), std::string::npos) << r.out;
    EXPECT_EQ(Qvdbf("list u.dbf").out, Qvdbf("list t.dbf").out);
  }
}

// A .cpg file beside a table whose language byte is 0 names its page, in
// the names GDAL and ArcGIS write; info says where the page came from; a
// UTF-8 table is read and written, its text cut at character boundaries.
TEST_F(QvdbfCodePageTest, CpgFilesNameThePageOfTablesWithoutALanguageByte) {
  const struct {
    const char* cpg;
    std::string bytes;
    const char* utf8;
    const char* page;
  } cases[] = {
      {"UTF-8\n", "Cr\xC3\xA8me  ", "Crème  ", "UTF-8"},
      {"UTF8", "Cr\xC3\xA8me  ", "Crème  ", "UTF-8"},
      {"CP1252\r\n", "Cr\xE8me   ", "Crème   ", "1252"},
      {"1252", "Cr\xE8me   ", "Crème   ", "1252"},
      {"ANSI 1251", "\xD9\xF3\xEA\xE0    ", "Щука    ", "1251"},
      {"ISO-8859-1", "Cr\xE8me   ", "Crème   ", "28591"},
      {"88591", "Cr\xE8me   ", "Crème   ", "28591"},
      {"OEM", "Cr\x8Ame   ", "Crème   ", "437"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpg);
    TableBuilder({{"NAME", 'C', 8, 0}}).Stored(" " + c.bytes).Write("g.dbf");
    WriteText("g.cpg", c.cpg);
    std::string want = std::string(c.utf8);
    want.erase(want.find_last_not_of(' ') + 1);  // list shows no padding blanks
    EXPECT_EQ(Qvdbf("list g.dbf").out, "1\t \t" + want + "\n");
    ToolRun r = Qvdbf("info g.dbf");
    EXPECT_NE(r.out.find(std::string("Code page:        ") + c.page + " ("), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("/g.cpg; language byte 0x00)"), std::string::npos) << r.out;
  }
  // The language byte wins over a .cpg file.
  TableBuilder({{"NAME", 'C', 8, 0}}).Language(0x01).Stored(" Cr\x8Ame   ").Write("g.dbf");
  WriteText("g.cpg", "UTF-8");
  EXPECT_EQ(Qvdbf("list g.dbf").out, "1\t \tCrème\n");

  // A UTF-8 table made by the tool: a .cpg beside it, text cut whole.
  WriteText("defs.txt", "name,C,6,0\n");
  WriteText("data.txt", "Crème brûlée\n日本語\n");
  ToolRun r = Qvdbf("create-import defs.txt data.txt u.dbf --codepage utf-8");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadBytes("u.dbf")[29], 0);
  EXPECT_EQ(ReadBytes("u.cpg"), std::vector<uint8_t>({'U', 'T', 'F', '-', '8', '\n'}));
  EXPECT_EQ(Body("u.dbf", 0, 0, 6), "Cr\xC3\xA8me");
  EXPECT_EQ(Body("u.dbf", 1, 0, 6), "\xE6\x97\xA5\xE6\x9C\xAC");  // 日本, 語 cut whole
  EXPECT_EQ(Qvdbf("list u.dbf").out, "1\t \tCrème\n2\t \t日本\n");
  EXPECT_EQ(Qvdbf("append u.dbf NAME=Ωμέ").status, 0);
  r = Qvdbf("list u.dbf");
  EXPECT_EQ(r.out.substr(r.out.rfind("3\t")), "3\t \tΩμέ\n");
  WriteText("want.txt", "Crème\n日本\nΩμέ\n");
  EXPECT_EQ(CheckWithDbfread("u.dbf", "utf-8"), "ok 3\n");
  EXPECT_NE(Qvdbf("info u.dbf").out.find("/u.cpg; language byte 0x00)"), std::string::npos);
}

// Text of a DOS table goes straight to the terminal and back: box drawing,
// Greek and mathematical characters of 437 and 866 are kept; a REPLACE of
// another field leaves them as stored; only characters the page lacks are
// refused (exit 2, nothing changed).
TEST_F(QvdbfCodePageTest, DosCharactersAreKeptAndOnlyMissingOnesRefused) {
  const struct {
    const char* page;
    const char* text;
    const char* missing;
  } cases[] = {
      {"437", "Σ─│┌ α ░▒ √∞", "Щ"},
      {"866", "Щ─│┌ ░▒ √№ёЁ", "Σ"},
  };
  WriteText("defs.txt", "name,C,12,0\nn,N,3,0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    WriteText("data.txt", std::string(c.text) + ";1\n");
    std::remove("t.dbf");
    ToolRun r = Qvdbf(std::string("create-import defs.txt data.txt t.dbf --codepage ") + c.page);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 values changed"), std::string::npos) << r.out;
    const std::vector<uint8_t> before = ReadBytes("t.dbf");
    const std::string shown = "1\t \t" + std::string(c.text) + "\t";
    EXPECT_EQ(Qvdbf("list t.dbf").out.substr(0, shown.size()), shown);
    ASSERT_EQ(Qvdbf("replace t.dbf 1 N=2").status, 0);
    std::vector<uint8_t> after = ReadBytes("t.dbf");
    ASSERT_EQ(after.size(), before.size());
    const size_t rec = before[8] | before[9] << 8;
    EXPECT_TRUE(std::equal(before.begin() + rec, before.begin() + rec + 13, after.begin() + rec));
    // Writing them from UTF-8 stores them; a character the page lacks is refused.
    ASSERT_EQ(Qvdbf(std::string("append t.dbf 'NAME=") + c.text + "'").status, 0);
    EXPECT_EQ(Body("t.dbf", 1, 0, 12), Body("t.dbf", 0, 0, 12));
    after = ReadBytes("t.dbf");
    r = Qvdbf(std::string("append t.dbf 'NAME=a") + c.missing + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("lacks"), std::string::npos) << r.out;
    r = Qvdbf(std::string("replace t.dbf 1 'NAME=") + c.missing + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadBytes("t.dbf"), after);
  }
}

// Other writers' ways: an empty date as 00000000 (GDAL) is blank in every
// form the tool shows and exports; fields shows a wide text field's real
// width and lowers only ASCII letters of names, shown in UTF-8.
TEST_F(QvdbfCodePageTest, ZeroDatesWideFieldsAndNamesOfOtherWriters) {
  TableBuilder({{"BORN", 'D', 8, 0}}).Stored(" 00000000 20240131").Write("d.dbf");
  EXPECT_EQ(Qvdbf("list d.dbf --iso").out, "1\t \t\n2\t \t2024-01-31\n");
  EXPECT_EQ(Qvdbf("list d.dbf").out, "1\t \t  /  /  \n2\t \t01/31/24\n");
  EXPECT_EQ(Qvdbf("export d.dbf").out, "\n20240131\n");
  EXPECT_EQ(Qvdbf("eval d.dbf 'DTOS(BORN)'").out, "1\t        \n2\t20240131\n");
  // The export reads back without a change.
  WriteText("ddefs.txt", "born,D,8,0\n");
  WriteText("dates.txt", Qvdbf("export d.dbf").out);
  ToolRun r = Qvdbf("create-import ddefs.txt dates.txt back.dbf --strict");
  EXPECT_EQ(r.status, 0) << r.out;

  // A Clipper text field of 300 (length and decimals bytes together) and a
  // Cyrillic name in an 866 table.
  std::vector<uint8_t> wide = TableBuilder({{"NOTE", 'C', 44, 1}, {"X", 'N', 3, 0}})
                                  .Stored(" " + std::string(300, 'a') + "  7")
                                  .Bytes();
  wide[4] = 1, wide[5] = wide[6] = wide[7] = 0;        // one record
  wide[10] = 304 & 0xFF, wide[11] = 304 >> 8;          // of 1 + 300 + 3 bytes
  wide[29] = 0x26;                                     // 866
  std::memcpy(wide.data() + 64, "\x88\x8C\x9F\0", 4);  // ИМЯ
  WriteBytes("w.dbf", wide);
  EXPECT_EQ(Qvdbf("fields w.dbf").out, "note, C, 300, 0\nИМЯ, N, 3, 0\n");
}

// A number column that is not a number as the user's locale writes it:
// "12,50" under C (where "," separates thousands) is reported and refused by
// --strict; --decimal-comma, or a locale with a decimal comma, reads 12.50.
TEST_F(QvdbfCodePageTest, DecimalCommaOnlyWhereTheLocaleHasItOrAsked) {
  WriteText("ndefs.txt", "n,N,8,2\n");
  WriteText("plain.txt", "1,234\n12.5\n1,234.5\n");
  ToolRun r = Qvdbf("create-import ndefs.txt plain.txt p.dbf --strict");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Qvdbf("list p.dbf").out, "1\t \t1234.00\n2\t \t12.50\n3\t \t1234.50\n");
  WriteText("comma.txt", "12,50\n1.234,5\n");
  r = Qvdbf("create-import ndefs.txt comma.txt c.dbf");
  EXPECT_NE(r.out.find("1:N: given '12,50'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(not a number)"), std::string::npos) << r.out;
  r = Qvdbf("create-import ndefs.txt comma.txt s.dbf --strict");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(access("s.dbf", F_OK), 0);
  for (const std::string& how : {"LC_ALL=C " + std::string(QVDBF_PATH) +
                                     " create-import ndefs.txt "
                                     "comma.txt k.dbf --strict --decimal-comma",
                                 "env -u LC_ALL LANG=de_DE.UTF-8 " + std::string(QVDBF_PATH) +
                                     " create-import ndefs.txt comma.txt k.dbf --strict"}) {
    std::remove("k.dbf");
    r = RunShell(how + " 2>&1");
    ASSERT_EQ(r.status, 0) << how << "\n" << r.out;
    EXPECT_EQ(Qvdbf("list k.dbf").out, "1\t \t12.50\n2\t \t1234.50\n") << how;
  }
}

// What a shell command prints (standard error too).
std::string Printed(const std::string& command) {
  return RunShell(command + " 2>&1").out;
}

// Each format level create-import writes: its version byte and memo file,
// read back with its memos by the peers that read that level (python3-dbf
// opens dBASE III and FoxPro tables, not dBASE IV ones; GDAL reads the
// fields, not memos); a dBASE III memo ends with two 0x1A; vfp makes a
// Visual FoxPro table.
TEST_F(QvdbfCodePageTest, EachFormatLevelIsReadByThePeers) {
  const struct {
    const char* format;
    uint8_t version;
    const char* memo;
    bool python_dbf;
  } cases[] = {
      {"dbase3", 0x83, "t.dbt", true},
      {"dbase4", 0x8B, "t.dbt", false},
      {"foxpro", 0xF5, "t.fpt", true},
  };
  WriteText("defs.txt", "name,C,10,0\nn,N,5,0\nnote,M,10,0\n");
  WriteText("data.txt", "Łódź;1\nŻółw;2\n");
  // dbfread reads a dBASE IV memo's length (which counts its 8-byte head) as
  // the length of the text after the head: the NULs past the text go.
  WriteText("withdbfread.py",
            "import sys, dbfread\n"
            "for r in dbfread.DBF(sys.argv[1]):\n"
            "    print(r['NAME'], r['N'], r['NOTE'].rstrip('\\x00'), sep='|')\n");
  WriteText("pydbf.py",
            "import sys, dbf\n"
            "t = dbf.Table(sys.argv[1]); t.open()\n"
            "for r in t:\n"
            "    print(r.name.strip(), r.n, r.note, sep='|')\n");
  const std::string want = "Łódź|1|first memo ąę\nŻółw|2|second\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    for (const char* f : {"t.dbf", "t.dbt", "t.fpt"}) std::remove(f);
    ToolRun r = Qvdbf(
        std::string("create-import defs.txt data.txt t.dbf --codepage 1250 --format ") + c.format);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Qvdbf("replace t.dbf 1 'NOTE=first memo ąę'").status, 0);
    ASSERT_EQ(Qvdbf("replace t.dbf 2 NOTE=second").status, 0);
    EXPECT_EQ(ReadBytes("t.dbf")[0], c.version);
    EXPECT_EQ(ReadBytes("t.dbf")[29], 0xC8);
    ASSERT_EQ(access(c.memo, F_OK), 0);
    if (c.version == 0x83) {
      const std::vector<uint8_t> m = ReadBytes(c.memo);
      const std::string first = "first memo \xB9\xEA\x1A\x1A";  // in 1250
      EXPECT_EQ(std::string(m.begin() + 512, m.begin() + 512 + first.size()), first);
    }
    EXPECT_EQ(Printed("/usr/bin/python3 withdbfread.py t.dbf"), want);
    if (c.python_dbf) {
      EXPECT_EQ(Printed("/usr/bin/python3 pydbf.py t.dbf"), want);
    }
    if (system("perl -MXBase -e 1 2>/dev/null") == 0) {
      const std::string perl = Printed(
          "perl -MXBase -e 'my $t = XBase->new(shift) or die XBase->errstr; "
          "for my $i (0 .. $t->last_record) { my @r = $t->get_record($i); "
          "$r[1] =~ s/ +$//; print join(\"|\", @r[1 .. 3]), \"\\n\" }' t.dbf");
      EXPECT_EQ(perl, IconvText("CP1250", "UTF-8", want));  // Perl XBase gives the bytes
    }
    if (system("ogrinfo --version >/dev/null 2>&1") == 0) {
      const std::string gdal = Printed("ogrinfo -q -al t.dbf");
      EXPECT_NE(gdal.find("NAME (String) = Łódź"), std::string::npos) << gdal;
      EXPECT_NE(gdal.find("NAME (String) = Żółw"), std::string::npos) << gdal;
    }
  }
  ToolRun r = Qvdbf("create-import defs.txt data.txt v.dbf --format vfp");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadBytes("v.dbf")[0], 0x30);  // Visual FoxPro (its types: qvdbf_vfp_test)
  EXPECT_EQ(Qvdbf("import t.dbf data.txt --format dbase3").status, 2);
  EXPECT_EQ(Qvdbf("create-import defs.txt data.txt w.dbf --format dbase5").status, 2);
}

// Tables GDAL writes: language byte 0 and a .cpg naming the encoding; read
// with their letters in every page GDAL was asked for. And GDAL reads a UTF-8
// table of ours by its .cpg file.
TEST_F(QvdbfCodePageTest, GdalTablesAndOursReadAlike) {
  if (system("ogr2ogr --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no GDAL";
  WriteText("in.csv", "name,n\nŁódź,3\nŽluťoučký kůň,4\n");
  for (const char* encoding : {"UTF-8", "CP1250", "ISO-8859-2"}) {
    SCOPED_TRACE(encoding);
    ASSERT_EQ(system(("rm -rf g && mkdir g && ogr2ogr -f 'ESRI Shapefile' g/gd.dbf in.csv -lco "
                      "ENCODING=" +
                      std::string(encoding) + " 2>/dev/null")
                         .c_str()),
              0);
    EXPECT_EQ(ReadBytes("g/gd.dbf")[29], 0);
    ToolRun r = Qvdbf("list g/gd.dbf");
    EXPECT_EQ(r.out, "1\t \tŁódź\t3\n2\t \tŽluťoučký kůň\t4\n");
  }
  WriteText("defs.txt", "name,C,20,0\n");
  WriteText("data.txt", "Ωμέγα ✓\n");
  ASSERT_EQ(Qvdbf("create-import defs.txt data.txt u.dbf --codepage utf-8").status, 0);
  EXPECT_NE(Printed("ogrinfo -q -al u.dbf").find("NAME (String) = Ωμέγα ✓"), std::string::npos);
}

// Tables the peers write: python3-dbf's dBASE III, FoxPro and Clipper tables
// in their code pages, with memos, and Perl XBase's dBASE III memos; every
// value as the writer put it in.
TEST_F(QvdbfCodePageTest, PeersTablesReadWithTheirPagesAndMemos) {
  const struct {
    const char* type;
    const char* codepage;
    const char* name;
    const char* memo;
  } cases[] = {
      {"db3", "cp852", "Łódź", "Ęź"},
      {"fp", "cp1251", "Щука", "Ёж"},
      {"clp", "cp437", "Σ─│┌", "√∞"},
      {"db3", "cp1250", "Řeřicha", "ů"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.codepage);
    for (const char* f : {"p.dbf", "p.dbt", "p.fpt"}) std::remove(f);
    WriteText("write.py",
              "import sys, dbf\n"
              "t = dbf.Table('p.dbf', 'name C(12); n N(5,1); note M', dbf_type=sys.argv[1],\n"
              "              codepage=sys.argv[2])\n"
              "t.open(dbf.READ_WRITE)\n"
              "t.append((sys.argv[3], 1.5, 'memo ' + sys.argv[4] * 300))\n"
              "t.append((sys.argv[4], 2.0, 'second ' + sys.argv[3]))\n"
              "t.close()\n");
    ASSERT_EQ(RunShell(std::string("/usr/bin/python3 write.py ") + c.type + " " + c.codepage +
                       " '" + c.name + "' '" + c.memo + "' 2>&1")
                  .status,
              0);
    std::string long_memo = "memo ";
    for (int i = 0; i < 300; ++i) long_memo += c.memo;
    EXPECT_EQ(Qvdbf("memo p.dbf 1 NOTE").out, long_memo + "\n");
    EXPECT_EQ(Qvdbf("memo p.dbf 2 NOTE").out, std::string("second ") + c.name + "\n");
    ToolRun r = Qvdbf("list p.dbf --limit 1");
    EXPECT_EQ(r.out.substr(0, r.out.find("\tmemo")), std::string("1\t \t") + c.name + "\t1.5");
    EXPECT_EQ(Qvdbf("eval p.dbf 'TRIM(NAME) + \"|\"' --limit 1").out,
              std::string("1\t") + c.name + "|\n");
  }
  if (system("perl -MXBase -e 1 2>/dev/null") != 0) return;
  ASSERT_EQ(RunShell("perl -MXBase -e 'my $t = XBase->create(\"name\" => \"x.dbf\", "
                     "\"field_names\" => [\"NAME\", \"NOTE\"], \"field_types\" => [\"C\", \"M\"], "
                     "\"field_lengths\" => [10, 10], \"field_decimals\" => [0, 0], "
                     "\"version\" => 3) or die; $t->set_record(0, \"one\", \"first \" x 200) or "
                     "die; $t->set_record(1, \"two\", \"second\") or die; $t->close' 2>&1")
                .status,
            0);
  std::string first;
  for (int i = 0; i < 200; ++i) first += "first ";
  EXPECT_EQ(Qvdbf("memo x.dbf 1 NOTE").out, first + "\n");
  EXPECT_EQ(Qvdbf("memo x.dbf 2 NOTE").out, "second\n");
}

// Perl XBase marks a dBASE IV memo table (version => 4) with the version
// byte 0x84: it is read, changed with its dBASE IV memos and keeps its byte,
// and Perl XBase reads what we wrote.
TEST_F(QvdbfCodePageTest, PerlXBaseDBase4TablesKeepTheirVersionByte) {
  if (system("perl -MXBase -e 1 2>/dev/null") != 0) GTEST_SKIP() << "no Perl XBase";
  ASSERT_EQ(RunShell("perl -MXBase -e 'my $t = XBase->create(\"name\" => \"x.dbf\", "
                     "\"field_names\" => [\"NAME\", \"NOTE\", \"N\"], "
                     "\"field_types\" => [\"C\", \"M\", \"N\"], "
                     "\"field_lengths\" => [10, 10, 5], \"field_decimals\" => [0, 0, 0], "
                     "\"version\" => 4) or die; $t->set_record(0, \"one\", \"first \" x 200, 12) "
                     "or die; $t->set_record(1, \"two\", \"second\", 3) or die; $t->close' 2>&1")
                .status,
            0);
  ASSERT_EQ(ReadBytes("x.dbf").at(0), 0x84);
  std::string first;
  for (int i = 0; i < 200; ++i) first += "first ";
  EXPECT_EQ(Qvdbf("memo x.dbf 1 NOTE").out, first + "\n");
  EXPECT_EQ(Qvdbf("eval x.dbf 'TRIM(NAME) + STR(N, 3)'").out, "1\tone 12\n2\ttwo  3\n");
  ASSERT_EQ(Qvdbf("replace x.dbf 2 'NOTE=changed memo' N=7").status, 0);
  ASSERT_EQ(Qvdbf("append x.dbf NAME=three 'NOTE=third memo' N=33").status, 0);
  EXPECT_EQ(ReadBytes("x.dbf").at(0), 0x84);
  EXPECT_EQ(Qvdbf("check x.dbf").status, 0);
  EXPECT_EQ(Printed("perl -MXBase -e 'my $t = XBase->new(shift) or die XBase->errstr; "
                    "for my $i (0 .. $t->last_record) { print join(\"|\", "
                    "$t->get_record($i)), \"\\n\" }' x.dbf"),
            "0|one|" + first + "|12\n0|two|changed memo|7\n0|three|third memo|33\n");
}

// LibreOffice (headless Calc) reads each level we write, memos included. It
// takes no page from the language byte (IBM 850 unless told), so the text is
// 850 here; a UTF-8 table is read when told it is UTF-8.
TEST_F(QvdbfCodePageTest, LibreOfficeReadsEachLevel) {
  if (system("soffice --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no LibreOffice";
  WriteText("defs.txt", "name,C,12,0\nn,N,5,1\nnote,M,10,0\n");
  WriteText("data.txt", "Grüße Ø;1.5\n");
  std::string tables;
  for (const char* format : {"dbase3", "dbase4", "foxpro"}) {
    const std::string t = std::string("lo_") + format + ".dbf";
    ASSERT_EQ(
        Qvdbf("create-import defs.txt data.txt " + t + " --codepage 850 --format " + format).status,
        0);
    ASSERT_EQ(Qvdbf("replace " + t + " 1 'NOTE=memo of " + format + " ½'").status, 0);
    tables += " " + t;
  }
  // The conversion runs in its own profile folder, bounded in time.
  const std::string office = "HOME=$PWD timeout 180 soffice --headless ";
  const std::string to_csv = "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir out";
  ASSERT_EQ(RunShell(office + to_csv + tables + " >/dev/null 2>&1").status, 0);
  for (const char* format : {"dbase3", "dbase4", "foxpro"}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> csv = ReadBytes(std::string("out/lo_") + format + ".csv");
    EXPECT_EQ(std::string(csv.begin(), csv.end()),
              std::string("\"NAME,C,12\",\"N,N,5,1\",\"NOTE,M\"\nGrüße Ø,1.5,memo of ") + format +
                  " ½\n");
  }
  WriteText("u.txt", "Łódź ✓;2\n");
  ASSERT_EQ(Qvdbf("create-import defs.txt u.txt lo_u.dbf --codepage utf-8").status, 0);
  ASSERT_EQ(RunShell(office + "--infilter=dBase:76 " + to_csv + " lo_u.dbf >/dev/null 2>&1").status,
            0);
  const std::vector<uint8_t> csv = ReadBytes("out/lo_u.csv");
  EXPECT_EQ(std::string(csv.begin(), csv.end()),
            "\"NAME,C,12\",\"N,N,5,1\",\"NOTE,M\"\nŁódź ✓,2.0,\n");
}

}  // namespace
}  // namespace qvtest
