// Visual FoxPro tables and the field types of dBASE 7: tables python3-dbf
// writes read with every value it put in, our changes read back by
// python3-dbf and python3-dbfread, and what no peer here writes (varchar and
// varbinary with their length bits, autoincrement fields, dBASE 7's ordered
// numbers and timestamps, 31-character names) built byte by byte from the
// formats and decoded again in the test. A table whose structural .cdx the
// engine does not keep is read, and changed only when asked to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "support/table_builder.h"
#include "tool_testing.h"

namespace qvtest {
namespace {

class QvdbfVfpTest : public TempDirTest {};

bool HavePython(const char* module) {
  return system(("/usr/bin/python3 -c 'import " + std::string(module) + "' 2>/dev/null").c_str()) ==
         0;
}

std::string Python(const std::string& script) {
  WriteText("peer.py", script);
  return RunShell("/usr/bin/python3 peer.py 2>&1").out;
}

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  qv::EncodeFixed32(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint32_t>(v));
  return s;
}

// dBASE 7's ordered forms: big endian, the sign bit flipped (doubles: all
// bits of a negative one turned).
std::string Ordered32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

std::string OrderedDouble(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  u = (u >> 63) == 0 ? u | (uint64_t{1} << 63) : ~u;
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(u >> (56 - 8 * i));
  return s;
}

double FromOrdered(const std::vector<uint8_t>& b, size_t at) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = u << 8 | b[at + static_cast<size_t>(i)];
  u = (u >> 63) != 0 ? u ^ (uint64_t{1} << 63) : ~u;
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

// The bytes of record n (from 1) of a table file.
std::vector<uint8_t> Record(const std::vector<uint8_t>& b, size_t n) {
  const size_t header = b[8] | b[9] << 8, length = b[10] | b[11] << 8;
  const size_t at = header + (n - 1) * length;
  return std::vector<uint8_t>(b.begin() + static_cast<long>(at),
                              b.begin() + static_cast<long>(at + length));
}

// python3-dbf writes a Visual FoxPro table of every type it has, with null
// values and memos; we read each value as it put it in, in list, export and
// eval, and the fields as its descriptors have them.
TEST_F(QvdbfVfpTest, TablesOfPythonDbfReadWithEveryValue) {
  if (!HavePython("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  Python(
      "import dbf, datetime\n"
      "t = dbf.Table('p.dbf', 'name C(8) null; num I null; dbl B null; cur Y null; "
      "ts T null; memo M null; pic G null; qty N(9,2) null; day D null; ok L null', "
      "dbf_type='vfp')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('abc', -2147483647, 3.25, 12.5, datetime.datetime(2024,1,2,13,45,10), "
      "'first memo\\r\\nsecond line', b'\\x01\\x02', 1.5, datetime.date(2020,2,29), True))\n"
      "t.append((dbf.Null,)*10)\n"
      "t.append(('z', 2147483646, -1e300, -922337203685477, "
      "datetime.datetime(1999,12,31,23,59,59), '', b'', -12345.67, datetime.date(1,1,1), "
      "False))\n"
      "t.close()\n");
  ToolRun r = Qvdbf("list p.dbf --header");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "RECNO\tDEL\tNAME\tNUM\tDBL\tCUR\tTS\tMEMO\tPIC\tQTY\tDAY\tOK\n"
            "1\t \tabc\t-2147483647\t3.25\t12.5000\t2024-01-02 13:45:10\tfirst memo\t\x01\x02\t"
            "1.50\t02/29/20\tT\n"
            "2\t \t.NULL.\t.NULL.\t.NULL.\t.NULL.\t.NULL.\t.NULL.\t.NULL.\t.NULL.\t.NULL.\t.NULL.\n"
            "3\t \tz\t2147483646\t-1e+300\t-922337203685477.0000\t1999-12-31 23:59:59\t\t\t"
            "-12345.67\t01/01/01\tF\n");
  r = Qvdbf("export p.dbf --iso");
  EXPECT_EQ(r.out,
            "\"abc\";-2147483647;3.25;12.5000;2024-01-02 13:45:10;1.50;2020-02-29;T\n"
            ";;;;;;;\n"
            "\"z\";2147483646;-1e+300;-922337203685477.0000;1999-12-31 23:59:59;-12345.67;"
            "0001-01-01;F\n");
  r = Qvdbf("eval p.dbf \"STR(NUM/7,14,3)+' '+STR(CUR*2,20,4)+' '+LEFT(TS,10)\" --limit 1");
  EXPECT_EQ(r.out, "1\t-306783378.143              25.0000 2024-01-02\n");
  r = Qvdbf("fields p.dbf");
  EXPECT_EQ(r.out,
            "name, C, 8, 0\nnum, I, 4, 0\ndbl, B, 8, 0\ncur, Y, 8, 0\nts, T, 8, 0\n"
            "memo, M, 4, 0\npic, G, 4, 0\nqty, N, 9, 2\nday, D, 8, 0\nok, L, 1, 0\n");
  r = Qvdbf("info p.dbf");
  EXPECT_NE(r.out.find("Layout:           Visual FoxPro\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    2  NUM         I       4    0      9  null\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(Qvdbf("memo p.dbf 1 MEMO").out, "first memo\nsecond line\n");
  EXPECT_EQ(Qvdbf("locate p.dbf NUM 2147483646").out.substr(0, 6), "3\t \tz\t");
  EXPECT_EQ(Qvdbf("locate p.dbf \"NAME;CUR\" abc 12.5000").out.substr(0, 8), "1\t \tabc\t");
  r = Qvdbf("check p.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
}

// Values we write into python3-dbf's table (append, replace, null values,
// memos, delete and recall) are read back by python3-dbf and dbfread as we
// wrote them, and the fields not named keep their bytes.
TEST_F(QvdbfVfpTest, OurChangesAreReadByThePeers) {
  if (!HavePython("dbf") || !HavePython("dbfread")) GTEST_SKIP() << "python3-dbf or dbfread";
  Python(
      "import dbf, datetime\n"
      "t = dbf.Table('p.dbf', 'name C(8) null; num I null; dbl B null; cur Y null; "
      "ts T null; memo M null; day D null', dbf_type='vfp')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('keep', 7, 0.5, 1.25, datetime.datetime(2024,1,2,3,4,5), 'old memo', "
      "datetime.date(2001,2,3)))\n"
      "t.close()\n");
  const std::vector<uint8_t> first = Record(ReadBytes("p.dbf"), 1);
  struct Step {
    const char* args;
  } steps[] = {
      {"append p.dbf NAME=new NUM=-42 DBL=-0.125 CUR=-3.0001 \"TS=2030-06-07 08:09:10\" "
       "\"MEMO=new memo\" DAY=2030-06-07"},
      {"append p.dbf NAME=nulls"},
      {"replace p.dbf 2 NUM= DBL=2.5"},
      {"delete p.dbf 3"},
      {"recall p.dbf 3"},
      {"append p.dbf NAME=gone"},
      {"delete p.dbf 4"},
  };
  for (const Step& s : steps) {
    ToolRun r = Qvdbf(s.args);
    EXPECT_EQ(r.status, 0) << s.args << ": " << r.out;
  }
  EXPECT_EQ(Record(ReadBytes("p.dbf"), 1), first);
  EXPECT_EQ(Python("import dbf\n"
                   "t = dbf.Table('p.dbf'); t.open()\n"
                   "for r in t:\n"
                   "    print(dbf.is_deleted(r), '|'.join(str(v).strip() for v in r))\n"),
            "False keep|7|0.5|1.2500|2024-01-02 03:04:05|old memo|2001-02-03\n"
            "False new||2.5|-3.0001|2030-06-07 08:09:10|new memo|2030-06-07\n"
            "False nulls|0|0.0|0.0000|None||None\n"
            "True gone|0|0.0|0.0000|None||None\n");
  // dbfread reads no null bits: a null number is its zero bytes.
  EXPECT_EQ(Python("import dbfread\n"
                   "for r in dbfread.DBF('p.dbf'):\n"
                   "    print('|'.join(repr(v) for k, v in r.items() if k != '_NULLFLAGS'))\n"),
            "'keep'|7|0.5|Decimal('1.25')|datetime.datetime(2024, 1, 2, 3, 4, 5)|'old memo'|"
            "datetime.date(2001, 2, 3)\n"
            "'new'|0|2.5|Decimal('-3.0001')|datetime.datetime(2030, 6, 7, 8, 9, 10)|"
            "'new memo'|datetime.date(2030, 6, 7)\n"
            "'nulls'|0|0.0|Decimal('0')|None|None|None\n");
}

// Visual FoxPro 0x32 (varchar, varbinary) with an autoincrement field: a V
// or Q value shorter than its field has its length in the last byte and its
// length bit set in _NullFlags; a null V has its null bit. Appends take the
// next value and write the one after it (next + step) into the descriptor.
TEST_F(QvdbfVfpTest, VarcharVarbinaryAndAutoincrementFields) {
  const std::vector<FieldSpec> fields = {
      {"ID", 'I', 4, 0, 0x0C, 25, 5},  // next value 25, step 5
      {"V", 'V', 6, 0, 0x02},          // bits: 0 its length, 1 null
      {"Q", 'Q', 4, 0, 0x04},          // bit 2 its length
      {"_NullFlags", '0', 1, 0, 0x05},
  };
  const std::string v_abc = std::string("abc\0\0\x03", 6);
  const std::string q_01ff = std::string("\x01\xFF\0\x02", 4);
  TableBuilder(fields)
      .Layout(TableLayout::kVisualFoxPro)
      .Version(0x32)
      .Records({" " + Le32(10) + v_abc + q_01ff + "\x05",
                " " + Le32(15) + "abcdef" + "\xDE\xAD\xBE\xEF" + std::string(1, '\0'),
                " " + Le32(20) + std::string(10, '\0') + "\x06"})
      .Write("v.dbf");
  ToolRun r = Qvdbf("list v.dbf");
  EXPECT_EQ(r.out, "1\t \t10\tabc\t01FF\n2\t \t15\tabcdef\tDEADBEEF\n3\t \t20\t.NULL.\t\n");
  EXPECT_EQ(Qvdbf("eval v.dbf \"'['+V+']'+STR(ID+1,3)\" --limit 1").out, "1\t[abc   ] 11\n");

  r = Qvdbf("append v.dbf V=xy Q=0a0B0c");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "appended record 4\n");
  r = Qvdbf("append v.dbf V=");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> b = ReadBytes("v.dbf");
  EXPECT_EQ(qv::DecodeFixed32(b.data() + 32 + 19), 35u);  // the descriptor's next value
  struct Want {
    size_t record;
    std::string bytes;  // after the deletion flag
  } wants[] = {
      {4, Le32(25) + std::string("xy\0\0\0\x02", 6) + std::string("\x0A\x0B\x0C\x03", 4) + "\x05"},
      {5, Le32(30) + std::string(5, '\0') + std::string(1, '\0') + std::string(4, '\0') + "\x05"},
  };
  for (const Want& w : wants) {
    const std::vector<uint8_t> rec = Record(b, w.record);
    EXPECT_EQ(std::string(rec.begin() + 1, rec.end()), w.bytes) << "record " << w.record;
  }
  EXPECT_EQ(Qvdbf("list v.dbf --limit 5").out.substr(r.out.size() > 0 ? 0 : 0),
            "1\t \t10\tabc\t01FF\n2\t \t15\tabcdef\tDEADBEEF\n3\t \t20\t.NULL.\t\n"
            "4\t \t25\txy\t0A0B0C\n5\t \t30\t\t\n");

  // Values the fields cannot hold are refused before anything changes.
  struct Refused {
    const char* args;
    const char* message;
  } refused[] = {
      {"replace v.dbf 2 V=toolong", "V takes at most 6 characters"},
      {"replace v.dbf 2 Q=0102030405", "Q takes hexadecimal digits for at most 4 bytes"},
      {"replace v.dbf 2 Q=zz", "Q takes hexadecimal digits"},
      {"append v.dbf ID=3", "ID is an autoincrement field"},
  };
  for (const Refused& c : refused) {
    r = Qvdbf(c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_EQ(ReadBytes("v.dbf"), b);
}

// dBASE 7: I and + big endian with the sign bit flipped, O and @ doubles
// ordered by their bytes (@: milliseconds since 1 January 4713 BC), B a
// binary memo in the dBASE IV memo file; names of up to 31 characters shown
// whole everywhere and found by eval. An append gives + its next value.
TEST_F(QvdbfVfpTest, Dbase7FieldTypesAndLongNames) {
  const std::string longname = "A_VERY_LONG_FIELD_NAME_OF_31_CH";
  ASSERT_EQ(longname.size(), 31u);
  const std::vector<FieldSpec> fields = {
      {longname, 'C', 5}, {"COUNT", 'I', 4}, {"ID", '+', 4, 0, 0, 3},
      {"RATE", 'O', 8},   {"STAMP", '@', 8}, {"BLOB", 'B', 10},
  };
  // 2024-01-02 is Julian day 2460312.
  const double stamp = 2460312.0 * 86400000.0 + ((13 * 60 + 45) * 60 + 10) * 1000.0 + 250;
  TableBuilder(fields)
      .Layout(TableLayout::kDbase7)
      .Version(0x8C)
      .Records({" hello" + Ordered32(-5) + Ordered32(1) + OrderedDouble(-2.5) +
                    OrderedDouble(stamp) + "         1",
                "      " + std::string(24, '\0') + "          "})
      .Write("d7.dbf");
  std::vector<uint8_t> memo(512, 0);
  memo[0] = 2;                                        // next free block
  memo[18] = 0x02, memo[19] = 0x01, memo[21] = 0x02;  // block size 512
  const std::string blob = std::string("\xFF\xFF\x08\x00", 4) + Le32(8 + 9) +
                           "blob\x01"
                           "data";
  memo.insert(memo.end(), blob.begin(), blob.end());
  memo.resize(1024, 0);
  WriteBytes("d7.dbt", memo);

  ToolRun r = Qvdbf("list d7.dbf --header");
  EXPECT_EQ(r.out, "RECNO\tDEL\t" + longname +
                       "\tCOUNT\tID\tRATE\tSTAMP\tBLOB\n"
                       "1\t \thello\t-5\t1\t-2.5\t2024-01-02 13:45:10.250\tblob\x01"
                       "data\n"
                       "2\t \t\t\t\t\t\t\n");
  EXPECT_EQ(Qvdbf("fields d7.dbf").out,
            "a_very_long_field_name_of_31_ch, C, 5, 0\ncount, I, 4, 0\nid, +, 4, 0\n"
            "rate, O, 8, 0\nstamp, @, 8, 0\nblob, B, 10, 0\n");
  EXPECT_EQ(Qvdbf("export d7.dbf --header --limit 1").out,
            longname + ";COUNT;ID;RATE;STAMP\n\"hello\";-5;1;-2.5;2024-01-02 13:45:10.250\n");
  EXPECT_EQ(Qvdbf("eval d7.dbf \"" + longname + "+STR(COUNT*RATE,6,1)\" --limit 1").out,
            "1\thello  12.5\n");

  r = Qvdbf("append d7.dbf " + longname +
            "=x COUNT=2147483647 RATE=-1e-300 \"STAMP=2000-02-29 00:00:01\" BLOB=more");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> b = ReadBytes("d7.dbf");
  EXPECT_EQ(qv::DecodeFixed32(b.data() + 68 + 48 * 2 + 40), 4u);  // + gave 3, next is 4
  const std::vector<uint8_t> rec = Record(b, 3);
  EXPECT_EQ(std::string(rec.begin() + 1, rec.begin() + 6), "x    ");
  EXPECT_EQ(std::string(rec.begin() + 6, rec.begin() + 14), Ordered32(2147483647) + Ordered32(3));
  EXPECT_EQ(FromOrdered(rec, 14), -1e-300);
  EXPECT_EQ(FromOrdered(rec, 22), 2451604.0 * 86400000.0 + 1000.0);  // Julian day of 2000-02-29
  EXPECT_EQ(Qvdbf("list d7.dbf --limit 3").out.substr(Qvdbf("list d7.dbf --limit 2").out.size()),
            "3\t \tx\t2147483647\t3\t-1e-300\t2000-02-29 00:00:01\tmore\n");
}

// A table whose flag byte announces a structural .cdx (Visual FoxPro, and
// FoxPro 2 with no MDX beside it) is read as any other; a change is refused,
// naming the index that would go stale, unless --ignore-cdx asks for it.
TEST_F(QvdbfVfpTest, TablesWithAStructuralCdxAreReadAndChangedOnlyWhenAsked) {
  TableBuilder({{"NAME", 'C', 4}, {"N", 'I', 4}})
      .Layout(TableLayout::kVisualFoxPro)
      .Flags(0x01)
      .Records({" abcd" + Le32(1)})
      .Write("c.dbf");
  WriteBytes("c.cdx", std::vector<uint8_t>(1024, 0));
  TableBuilder({{"NAME", 'C', 4}}).Version(0xF5).Flags(0x01).Row({"abcd"}).Write("f.dbf");
  WriteBytes("f.fpt", std::vector<uint8_t>(512, 0));
  WriteBytes("f.cdx", std::vector<uint8_t>(1024, 0));
  for (const char* table : {"c.dbf", "f.dbf"}) {
    SCOPED_TRACE(table);
    const std::vector<uint8_t> before = ReadBytes(table);
    EXPECT_EQ(Qvdbf(std::string("list ") + table + " --limit 1").out.substr(0, 8), "1\t \tabcd");
    EXPECT_NE(Qvdbf(std::string("info ") + table).out.find("Structural index: yes"),
              std::string::npos);
    WriteText("more.txt", "efgh\n");
    for (const std::string change : {"append T NAME=x", "replace T 1 NAME=y", "delete T 1",
                                     "import T more.txt", "pack T", "zap T"}) {
      std::string args = change;
      args.replace(args.find('T'), 1, table);
      ToolRun r = Qvdbf(args);
      EXPECT_EQ(r.status, 1) << args << ": " << r.out;
      EXPECT_NE(r.out.find("would go stale"), std::string::npos) << args << ": " << r.out;
      EXPECT_EQ(ReadBytes(table), before) << args;
    }
    ToolRun r = Qvdbf(std::string("replace ") + table + " 1 NAME=wxyz --ignore-cdx");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Qvdbf(std::string("list ") + table + " --limit 1").out.substr(0, 8), "1\t \twxyz");
  }
}


// create-import --format vfp makes a Visual FoxPro table of every type it
// takes (memos in a .fpt of 64-byte blocks): python3-dbf and dbfread read
// the values we put in, and so do we; a value a field cannot hold is
// reported as the import reports it. With V and Q fields the table is 0x32,
// which neither peer reads: their bytes and length bits are decoded here.
TEST_F(QvdbfVfpTest, CreateImportWritesVisualFoxProTablesThePeersRead) {
  WriteText("defs.txt",
            "name,C,6,0\nqty,N,6,2\nday,D,8,0\nok,L,1,0\nnotes,M,10,0\nn,I,4,0\n"
            "dbl,B,8,3\ncur,Y,8,0\nts,T,8,0\n");
  WriteText("data.txt",
            "abc;1.5;20240102;T;-7;0.125;12.3456;2024-01-02 13:45:10\n"
            "d;-2.25;;F;2147483647;-1e10;-0.0001;\n"
            "e;0;;F;x;y;1.23456;notatime\n");
  ToolRun r = Qvdbf("create-import defs.txt data.txt t.dbf --format vfp");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 not a number, 1 number rounded, 1 not a date"), std::string::npos)
      << r.out;
  const std::vector<uint8_t> b = ReadBytes("t.dbf");
  ASSERT_GT(b.size(), 32u);
  EXPECT_EQ(b[0], 0x30);
  EXPECT_EQ(b[28], 0x02);  // a memo file
  EXPECT_EQ(qv::DecodeFixed16(b.data() + 8), 32 + 32 * 9 + 1 + 263);
  const std::vector<uint8_t> fpt = ReadBytes("t.fpt");
  ASSERT_GE(fpt.size(), 8u);
  EXPECT_EQ(fpt[6] << 8 | fpt[7], 64);
  EXPECT_EQ(Qvdbf("list t.dbf").out,
            "1\t \tabc\t1.50\t01/02/24\tT\t\t-7\t0.125\t12.3456\t2024-01-02 13:45:10\n"
            "2\t \td\t-2.25\t  /  /  \tF\t\t2147483647\t-10000000000.000\t-0.0001\t\n"
            "3\t \te\t0.00\t  /  /  \tF\t\t0\t0.000\t1.2346\t\n");
  EXPECT_EQ(Qvdbf("fields t.dbf").out,
            "name, C, 6, 0\nqty, N, 6, 2\nday, D, 8, 0\nok, L, 1, 0\nnotes, M, 4, 0\n"
            "n, I, 4, 0\ndbl, B, 8, 3\ncur, Y, 8, 0\nts, T, 8, 0\n");
  if (HavePython("dbf")) {
    EXPECT_EQ(Python("import dbf\n"
                     "t = dbf.Table('t.dbf'); t.open()\n"
                     "for r in t:\n"
                     "    print('|'.join(str(v).strip() for v in r))\n"),
              "abc|1.5|2024-01-02|True||-7|0.125|12.3456|2024-01-02 13:45:10\n"
              "d|-2.25|None|False||2147483647|-10000000000.0|-0.0001|None\n"
              "e|0.0|None|False||0|0.0|1.2346|None\n");
  }
  if (HavePython("dbfread")) {
    EXPECT_EQ(Python("import dbfread\n"
                     "for r in dbfread.DBF('t.dbf'):\n"
                     "    print('|'.join(repr(r[k]) for k in ('NAME', 'N', 'DBL', 'CUR', 'TS')))\n"),
              "'abc'|-7|0.125|Decimal('12.3456')|datetime.datetime(2024, 1, 2, 13, 45, 10)\n"
              "'d'|2147483647|-10000000000.0|Decimal('-0.0001')|None\n"
              "'e'|0|0.0|Decimal('1.2346')|None\n");
  }

  WriteText("vdefs.txt", "v,V,5,0\nq,Q,3,0\n");
  WriteText("vdata.txt", "xy;0A0B\nvvvvv;ABCDEF\ntoolong;zz\n");
  r = Qvdbf("create-import vdefs.txt vdata.txt v.dbf --format vfp");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1 not a number, 1 text cut"), std::string::npos) << r.out;
  EXPECT_EQ(Qvdbf("list v.dbf").out, "1\t \txy\t0A0B\n2\t \tvvvvv\tABCDEF\n3\t \ttoolo\t\n");
  const std::vector<uint8_t> v = ReadBytes("v.dbf");
  EXPECT_EQ(v[0], 0x32);
  // A V or Q value shorter than its field: its length in the last byte and
  // its length bit set (V bit 0, Q bit 1 of _NullFlags).
  struct Want {
    size_t record;
    std::string bytes;
  } wants[] = {
      {1, std::string("xy\0\0\x02", 5) + std::string("\x0A\x0B\x02", 3) + "\x03"},
      {2, std::string("vvvvv") + "\xAB\xCD\xEF" + std::string(1, '\0')},
      {3, std::string("toolo") + std::string("\0\0\0", 3) + "\x02"},
  };
  for (const Want& w : wants) {
    const std::vector<uint8_t> rec = Record(v, w.record);
    EXPECT_EQ(std::string(rec.begin() + 1, rec.end()), w.bytes) << "record " << w.record;
  }
}

}  // namespace
}  // namespace qvtest
