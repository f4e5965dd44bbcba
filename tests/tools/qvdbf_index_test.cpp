// qvdbf index, tags, seek and --order, run as programs; the index files they
// write are walked by Perl's XBase reader as a second opinion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

// The fixture's five records are 1 SMITH, 2 ADAMS, 3 JONES, 4 BAKER and 5 SMITHERS; the orders
// expected in the tests are these record numbers. JONES has no date, which shows where a blank key
// sorts, and SMITH is a prefix of SMITHERS, which tells partial from exact seeks.
class QvdbfIndexTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    qvtest::WriteText("defs.txt", "name,C,10,0\namount,N,10,2\nborn,D,8,0\n");
    qvtest::WriteText("data.txt",
                      "SMITH;95000.5;20000101\nADAMS;12.25;19991231\nJONES;91000;\n"
                      "BAKER;-5;20240229\nSMITHERS;7;20240101\n");
    ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt data.txt cust.dbf").status, 0);
  }
};

// The first column (record numbers) of list/eval output.
std::vector<std::string> Column1(const std::string& out) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a line end is still taken.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // Without a tab, find answers npos and substr keeps the whole line, so output holding nothing
    // but a number, as from eval or the Perl walk, works too.
    if (!line.empty()) v.push_back(line.substr(0, line.find('\t')));
    at = end + 1;
  }
  return v;
}

TEST_F(QvdbfIndexTest, IndexBuildsTheProductionIndexAndListWalksATagsOrder) {
  qvtest::ToolRun r = qvtest::Qvdbf(
      "index cust.dbf NAME=NAME 'RICH=AMOUNT;for=AMOUNT > 90000' 'BORN=BORN;desc' "
      "'FIRST=LEFT(NAME,1);unique'");
  ASSERT_EQ(r.status, 0) << r.out;
  // The tags built with their counts, and no progress bar when the output is
  // not a terminal.
  EXPECT_EQ(r.out, "tag NAME: 5 keys\ntag RICH: 2 keys\ntag BORN: 5 keys\ntag FIRST: 4 keys\n");
  r = qvtest::Qvdbf("tags cust.dbf");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "NAME,F,F,NAME\n\nRICH,F,F,AMOUNT\nAMOUNT > 90000\nBORN,T,F,BORN\n\n"
            "FIRST,F,T,LEFT(NAME,1)\n\n");
  struct Case {
    std::string tag;
    std::vector<std::string> records;
  };
  const Case cases[] = {{"NAME", {"2", "4", "3", "1", "5"}},
                        {"rich", {"3", "1"}},
                        {"BORN", {"3", "4", "5", "1", "2"}},
                        {"FIRST", {"2", "4", "3", "1"}}};
  for (const Case& c : cases) {
    r = qvtest::Qvdbf("list cust.dbf --order " + c.tag);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Column1(r.out), c.records) << c.tag;
    r = qvtest::Qvdbf("eval cust.dbf 'RECNO()' --order " + c.tag);
    EXPECT_EQ(Column1(r.out), c.records) << c.tag;
  }
  // Without --order the indexed table is still listed in record order.
  EXPECT_EQ(Column1(qvtest::Qvdbf("list cust.dbf").out),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  r = qvtest::Qvdbf("info cust.dbf");
  EXPECT_NE(
      r.out.find("Production index: yes\nIndex file:       " + Dir() +
                 "/cust.mdx\n"
                 "Tags:             4\n  NAME,F,F,NAME\n  RICH,F,F,AMOUNT FOR AMOUNT > 90000\n"),
      std::string::npos)
      << r.out;
  // An unknown tag: the tags there are.
  r = qvtest::Qvdbf("list cust.dbf --order NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "qvdbf: " + Dir() + "/cust.mdx has no tag NOPE; its tags: NAME, RICH, BORN, FIRST\n");
}

TEST_F(QvdbfIndexTest, SeekPrintsTheRecordFoundOrExitsOne) {
  ASSERT_EQ(qvtest::Qvdbf("index cust.dbf NAME=NAME AMT=AMOUNT 'DOWN=NAME;desc'").status, 0);
  struct Case {
    std::string args;
    int status;
    std::string first;  // the record found, or what was not found
  };
  const Case cases[] = {
      {"NAME SMI", 0, "1"},
      {"NAME SMI --exact", 1, "NAME = SMI"},
      {"NAME SMITH --exact", 0, "1"},
      {"DOWN SMI", 0, "5"},
      {"AMT 91000", 0, "3"},
      {"AMT 12.25", 0, "2"},
      {"AMT 13", 1, "AMT = 13"},
      {"NAME ZZ", 1, "NAME = ZZ"},
      {"name ZZ", 1, "NAME = ZZ"},
  };
  for (const Case& c : cases) {
    qvtest::ToolRun r = qvtest::Qvdbf("seek cust.dbf " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    if (c.status == 0) {
      EXPECT_EQ(Column1(r.out), std::vector<std::string>{c.first}) << c.args;
    } else {
      EXPECT_EQ(r.out, "qvdbf: no record with " + c.first + "\n") << c.args;
    }
  }
  qvtest::ToolRun r = qvtest::Qvdbf("seek cust.dbf NAME SMITH");
  EXPECT_EQ(r.out, "1\t \tSMITH\t95000.50\t01/01/00\n");
}

// Another program changes the indexed table without keeping its index (as
// Perl's XBase does): the commands that read through a tag stop with a
// message that says the index is out of date and how to rebuild it, exit
// status 1, instead of answering from the stale index. Natural order is
// unaffected, and our own changes never make an index look stale.
TEST_F(QvdbfIndexTest, AnIndexAnotherProgramLeftBehindIsNeverUsedSilently) {
  if (system("perl -MXBase -e 1 2>/dev/null") != 0) GTEST_SKIP() << "no Perl XBase";
  struct Case {
    const char* what;
    std::string perl;  // what the other program does to the table ($t)
    std::string command;
    std::string says;
  };
  const std::string append = "$t->set_record($t->last_record + 1, \"ZULU\", 1, \"20240101\")";
  const std::string rename = "$t->set_record(1, \"ZED\", 12.25, \"19991231\")";
  // The header counts three records, the file holds three: a pack elsewhere.
  const std::string cut =
      "$t->close; undef $t; open(my $f, \"+<\", $ARGV[0]); binmode $f; read($f, my $h, 12); "
      "my ($n, $hl, $rl) = unpack(\"x4 V v v\", $h); truncate($f, $hl + 3 * $rl); "
      "seek($f, 4, 0); print $f pack(\"V\", 3); close $f";
  const Case cases[] = {
      {"appended", append, "list cust.dbf --order NAME", "holds 5 keys, but the table holds 6"},
      {"appended", append, "eval cust.dbf NAME --order NAME", "holds 5 keys"},
      {"changed", rename, "list cust.dbf --order NAME", "for record 2, whose key is now \"ZED\""},
      {"changed", rename, "eval cust.dbf 'AMOUNT' --order NAME", "whose key is now"},
      {"changed", rename, "seek cust.dbf NAME ADAMS", "whose key is now \"ZED\""},
      {"cut", cut, "list cust.dbf --order NAME", "lists record 4, but the table holds 3"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt data.txt cust.dbf --replace").status, 0);
    ASSERT_EQ(qvtest::Qvdbf("index cust.dbf NAME=NAME").status, 0);
    ASSERT_EQ(qvtest::Qvdbf("list cust.dbf --order NAME").status, 0);
    const std::string perl = "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die XBase->errstr; " +
                             c.perl + "; $t->close if ref $t' cust.dbf 2>&1";
    qvtest::ToolRun p = qvtest::RunShell(perl);
    ASSERT_EQ(p.status, 0) << c.what << ": " << p.out;
    qvtest::ToolOutput r = qvtest::QvdbfApart(c.command);
    EXPECT_EQ(r.status, 1) << c.what << ": " << c.command << "\n" << r.out;
    EXPECT_NE(r.err.find("Index out of date"), std::string::npos) << c.command << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.command << "\n" << r.err;
    EXPECT_NE(r.err.find("qvdbf reindex " + Dir() + "/cust.dbf"), std::string::npos) << r.err;
    EXPECT_EQ(qvtest::Qvdbf("list cust.dbf").status, 0) << c.what;  // natural order reads on
  }
  // Our own changes keep the index true: nothing looks stale.
  ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt data.txt cust.dbf --replace").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("index cust.dbf NAME=NAME").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("append cust.dbf NAME=ZULU").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("replace cust.dbf 2 NAME=ZED").status, 0);
  qvtest::ToolRun r = qvtest::Qvdbf("list cust.dbf --order NAME");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Column1(r.out), (std::vector<std::string>{"4", "3", "1", "5", "2", "6"}));
  EXPECT_EQ(qvtest::Qvdbf("seek cust.dbf NAME ZED").status, 0);
}

TEST_F(QvdbfIndexTest, BadTagDefinitionsAreUsageErrors) {
  for (const char* def : {"NAME", "=NAME", "TOOLONGNAME12=NAME", "A=NAME;sideways", "B-C=NAME"}) {
    qvtest::ToolRun r = qvtest::Qvdbf(std::string("index cust.dbf '") + def + "'");
    EXPECT_EQ(r.status, 2) << def << "\n" << r.out;
  }
  qvtest::ToolRun r = qvtest::Qvdbf("index cust.dbf 'BAD=NAME +'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(std::ifstream("cust.mdx").good());  // no half-built index stays
  r = qvtest::Qvdbf("seek cust.dbf NAME SMITH");
  EXPECT_EQ(r.status, 2) << r.out;  // no index to seek in
  EXPECT_NE(r.out.find("there is no index " + Dir() + "/cust.mdx"), std::string::npos) << r.out;
  // Keys and conditions the index cannot take are named before anything is
  // built: the index there stays.
  ASSERT_EQ(qvtest::Qvdbf("index cust.dbf NAME=NAME").status, 0);
  const std::vector<uint8_t> index_before = qvtest::ReadBytes("cust.mdx");
  const struct {
    const char* def;
    const char* message;
  } cases[] = {
      {"RICH=AMOUNT>1",
       "qvdbf: tag RICH: the key AMOUNT>1 is a logical value; a key is a text, a number or a "
       "date\n"},
      {"RICH=AMOUNT;for=NAME", "qvdbf: tag RICH: the condition NAME is not a logical expression\n"},
  };
  for (const auto& c : cases) {
    r = qvtest::Qvdbf(std::string("index cust.dbf '") + c.def + "'");
    EXPECT_EQ(r.status, 1) << c.def;
    EXPECT_EQ(r.out, c.message) << c.def;
  }
  EXPECT_TRUE(qvtest::ReadBytes("cust.mdx") == index_before);
  EXPECT_EQ(qvtest::Qvdbf("tags cust.dbf").out, "NAME,F,F,NAME\n\n");
}

// Perl's XBase reader walks a tag of the file and answers the record numbers.
std::vector<std::string> PerlWalk(const std::string& mdx, const std::string& tag) {
  // The second value of each fetch is the record number, printed one to a line for Column1. Perl's
  // errors are sent into the same output, so a failed walk makes the comparison fail and shows its
  // message.
  const std::string cmd =
      "perl -MXBase::Index -e 'my $i = XBase::mdx->new($ARGV[0], \"tag\" => $ARGV[1]) or die; "
      "$i->prepare_select; while (my @d = $i->fetch) { print \"$d[1]\\n\" }' " +
      mdx + " " + tag + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // If the command could not be started there is nothing to close, and the answer is an empty
  // list.
  if (p != nullptr) pclose(p);
  return Column1(out);
}

TEST_F(QvdbfIndexTest, PerlXBaseReadsTheTagsInTheSameOrder) {
  // The module is optional on a machine, so the test is skipped without it.
  if (system("perl -MXBase::Index -e 1 2>/dev/null") != 0) GTEST_SKIP() << "no Perl XBase";
  // Enough records for trees of several levels.
  std::string data;
  // 7919 shares no factor with 1000, so 3000 records give 1000 different names, each three times.
  // Amounts run from -400.5 to 596.5, so the filter above zero leaves some out. Days stay within 1
  // to 28, months 1 to 12 and years 1950 to 2009, so every date is valid: i = 59 gives 20091204.
  for (int i = 0; i < 3000; ++i) {
    data += "N" + std::to_string((i * 7919) % 1000) + ";" + std::to_string((i * 31) % 997 - 400) +
            ".5;" + std::to_string(19500101 + (i % 28) + 100 * (i % 12) + 10000 * (i % 60)) + "\n";
  }
  qvtest::WriteText("many.txt", data);
  ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt many.txt big.dbf").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("index big.dbf NAME=NAME AMT=AMOUNT 'BORN=BORN;desc' 'U=NAME;unique' "
                          "'POS=NAME;for=AMOUNT > 0'")
                .status,
            0);
  for (const std::string tag : {"NAME", "AMT", "BORN", "U", "POS"}) {
    std::vector<std::string> ours = Column1(qvtest::Qvdbf("list big.dbf --order " + tag).out);
    // The unique tag is the smallest with 1000 entries. The bound keeps two empty or badly
    // shortened walks from passing as equal.
    ASSERT_GT(ours.size(), 900u) << tag;
    // With repeated names this also compares the order among records of equal key.
    EXPECT_EQ(PerlWalk("big.mdx", tag), ours) << tag;
  }
}

// Numbers of 20 digits are keyed by every digit: the order of a tag over
// them is the order of the numbers (the largest above zero, two that differ
// in the last digit apart), seek finds each, and Perl XBase walks the same
// order.
TEST_F(QvdbfIndexTest, TwentyDigitNumbersKeepEveryDigitInTheirKeys) {
  qvtest::WriteText("bigdefs.txt", "n,N,20,0\n");
  const char* values[] = {"12345678901234567891",
                          "-9999999999999999999",
                          "0",
                          "99999999999999999999",
                          "12345678901234567890",
                          "-1",
                          "1",
                          "10000000000000000000"};
  std::string data;
  for (const char* v : values) data += std::string(v) + "\n";
  qvtest::WriteText("bigdata.txt", data);
  ASSERT_EQ(qvtest::Qvdbf("create-import bigdefs.txt bigdata.txt wide.dbf").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("index wide.dbf N=N").status, 0);
  const std::vector<std::string> order = {"2", "6", "3", "7", "8", "5", "1", "4"};
  EXPECT_EQ(Column1(qvtest::Qvdbf("list wide.dbf --order N").out), order);
  for (size_t i = 0; i < std::size(values); ++i) {
    qvtest::ToolRun r = qvtest::Qvdbf(std::string("seek wide.dbf N ") + values[i]);
    EXPECT_EQ(r.status, 0) << values[i] << r.out;
    EXPECT_EQ(Column1(r.out), std::vector<std::string>{std::to_string(i + 1)}) << values[i];
  }
  // The keys follow a change.
  ASSERT_EQ(qvtest::Qvdbf("replace wide.dbf 1 N=-1234567890123456789").status, 0);
  EXPECT_EQ(Column1(qvtest::Qvdbf("list wide.dbf --order N").out),
            (std::vector<std::string>{"2", "1", "6", "3", "7", "8", "5", "4"}));
  if (system("perl -MXBase::Index -e 1 2>/dev/null") == 0) {
    EXPECT_EQ(PerlWalk("wide.mdx", "N"), Column1(qvtest::Qvdbf("list wide.dbf --order N").out));
  }
}

}  // namespace

namespace {

// It starts from the same five records; each test builds the indexes it needs.
class QvdbfChangeTest : public QvdbfIndexTest {};

TEST_F(QvdbfChangeTest, AppendReplaceDeleteRecallKeepTheIndexUpToDate) {
  ASSERT_EQ(qvtest::Qvdbf("index cust.dbf NAME=NAME 'RICH=AMOUNT;for=AMOUNT > 90000' "
                          "'BORN=BORN;desc'")
                .status,
            0);
  qvtest::ToolRun r = qvtest::Qvdbf("append cust.dbf NAME=AARON AMOUNT=99999.99 BORN=20010203");
  ASSERT_EQ(r.status, 0) << r.out;
  r = qvtest::Qvdbf("replace cust.dbf 2 AMOUNT=95000");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Column1(qvtest::Qvdbf("list cust.dbf --order NAME").out),
            (std::vector<std::string>{"6", "2", "4", "3", "1", "5"}));
  EXPECT_EQ(Column1(qvtest::Qvdbf("list cust.dbf --order RICH").out),
            (std::vector<std::string>{"3", "2", "1", "6"}));
  // Fields not named keep their stored bytes.
  EXPECT_EQ(qvtest::Qvdbf("list cust.dbf --raw --limit 2").out,
            "1\t \tSMITH     \t  95000.50\t20000101\n2\t \tADAMS     \t  95000.00\t19991231\n");
  ASSERT_EQ(qvtest::Qvdbf("delete cust.dbf 1").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("seek cust.dbf NAME SMITH --exact").out,
            "1\t*\tSMITH\t95000.50\t01/01/00\n");
  ASSERT_EQ(qvtest::Qvdbf("recall cust.dbf 1").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("seek cust.dbf BORN 02/03/01").out.substr(0, 4), "6\t \t");
  // Values the fields cannot hold as given change nothing.
  const std::vector<uint8_t> before = qvtest::ReadBytes("cust.dbf");
  const std::vector<uint8_t> index_before = qvtest::ReadBytes("cust.mdx");
  for (const char* bad : {"append cust.dbf AMOUNT=1.234", "append cust.dbf NAME=ABCDEFGHIJK",
                          "append cust.dbf BORN=20011301", "append cust.dbf NOSUCH=1",
                          "replace cust.dbf 2 AMOUNT=abc", "replace cust.dbf 99 NAME=X",
                          "append cust.dbf AMOUNT=123456789012"}) {
    r = qvtest::Qvdbf(bad);
    EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
  }
  EXPECT_TRUE(qvtest::ReadBytes("cust.dbf") == before);
  EXPECT_TRUE(qvtest::ReadBytes("cust.mdx") == index_before);
  // Another program's walk of the changed table reads right (Perl XBase).
  if (system("perl -MXBase::Index -e 1 2>/dev/null") == 0) {
    EXPECT_EQ(PerlWalk("cust.mdx", "NAME"),
              (std::vector<std::string>{"6", "2", "4", "3", "1", "5"}));
  }
}

// A change that cannot be finished changes nothing: an index file reached
// through a link is never written, so an append is taken back; a record a
// killed append left without its keys cannot be replaced, and its replace
// fails (exit 1) without changing the table or the index.
TEST_F(QvdbfChangeTest, AChangeThatCannotBeFinishedChangesNothing) {
  ASSERT_EQ(qvtest::Qvdbf("index cust.dbf NAME=NAME AMT=AMOUNT").status, 0);
  std::filesystem::rename("cust.mdx", "real.mdx");
  std::filesystem::create_symlink("real.mdx", "cust.mdx");
  std::vector<uint8_t> table = qvtest::ReadBytes("cust.dbf");
  std::vector<uint8_t> index = qvtest::ReadBytes("real.mdx");
  qvtest::ToolRun r = qvtest::Qvdbf("append cust.dbf NAME=LINKED");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("is a symbolic link"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The record was not appended: the table is as it was."), std::string::npos)
      << r.out;
  EXPECT_TRUE(qvtest::ReadBytes("cust.dbf") == table);
  EXPECT_TRUE(qvtest::ReadBytes("real.mdx") == index);
  std::filesystem::remove("cust.mdx");
  std::filesystem::rename("real.mdx", "cust.mdx");

  // Record 6 as a killed append leaves it: in the file, without keys.
  table.pop_back();  // the end-of-file marker
  const std::string killed = " KILLED          1.0020240101";
  table.insert(table.end(), killed.begin(), killed.end());
  table.push_back(0x1A);
  qvtest::WriteBytes("cust.dbf", table);
  for (const char* change : {"replace cust.dbf 6 AMOUNT=2", "replace cust.dbf 6 NAME=OTHER"}) {
    r = qvtest::Qvdbf(change);
    EXPECT_EQ(r.status, 1) << change << "\n" << r.out;
    EXPECT_TRUE(qvtest::ReadBytes("cust.dbf") == table) << change;
    EXPECT_TRUE(qvtest::ReadBytes("cust.mdx") == index) << change;
  }
}

// append and replace read values in the forms the import reads; append
// names the record it made.
TEST_F(QvdbfChangeTest, ValuesTakeTheImportsFormsAndAppendNamesItsRecord) {
  qvtest::WriteText("okdefs.txt", "born,D,8,0\nok,L,1,0\n");
  qvtest::WriteText("none.txt", "");
  ASSERT_EQ(qvtest::Qvdbf("create-import okdefs.txt none.txt ok.dbf").status, 0);
  struct Case {
    std::string values;
    std::string stored;  // list --raw of the record
  } cases[] = {
      {"BORN=2001-02-03 OK=yes", "20010203\tT"}, {"BORN=20010203 OK=no", "20010203\tF"},
      {"BORN=02/03/01 OK=y", "20010203\tT"},     {"OK=n", "        \tF"},
      {"OK=TRUE", "        \tT"},                {"OK=false", "        \tF"},
      {"OK=.T.", "        \tT"},                 {"OK=", "        \t?"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    qvtest::ToolOutput r = qvtest::QvdbfApart("append ok.dbf " + c.values);
    EXPECT_EQ(r.status, 0) << c.values << "\n" << r.err;
    EXPECT_EQ(r.out, "appended record " + std::to_string(n) + "\n") << c.values;
    r = qvtest::QvdbfApart("replace ok.dbf " + std::to_string(n) + " " + c.values);
    EXPECT_EQ(r.status, 0) << c.values << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.values;
  }
  const std::string listed = qvtest::Qvdbf("list ok.dbf --raw").out;
  std::string want;
  n = 0;
  for (const Case& c : cases) want += std::to_string(++n) + "\t \t" + c.stored + "\n";
  EXPECT_EQ(listed, want);
  for (const char* bad : {"OK=maybe", "BORN=2001-13-01", "BORN=2001-2-3"}) {
    qvtest::ToolOutput r = qvtest::QvdbfApart(std::string("append ok.dbf ") + bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out, "") << bad;
  }
}

// A memo keeps its text whole: blanks at the end of it and of its lines
// stay, as another program reads them.
TEST_F(QvdbfChangeTest, MemoTextKeepsItsTrailingBlanks) {
  qvtest::WriteText("memodefs.txt", "name,C,10,0\nnotes,M,10,0\n");
  qvtest::WriteText("one.txt", "Anna\n");
  ASSERT_EQ(qvtest::Qvdbf("create-import memodefs.txt one.txt m.dbf").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("replace m.dbf 1 \"NOTES=$(printf 'one  \\ntwo   ')\"").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("memo m.dbf 1 NOTES").out, "one  \ntwo   \n");
  EXPECT_EQ(qvtest::Qvdbf("memo m.dbf 1 NOTES --raw").out, "one  \r\ntwo   ");
  if (system("perl -MXBase -e 1 2>/dev/null") == 0) {
    qvtest::ToolRun r = qvtest::RunShell(
        "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die; "
        "print \"[\", ($t->get_record(0, \"NOTES\"))[1], \"]\"' m.dbf");
    EXPECT_EQ(r.out, "[one  \r\ntwo   ]");
  }
  // Blanks only: no memo, as an empty text.
  ASSERT_EQ(qvtest::Qvdbf("replace m.dbf 1 'NOTES=   '").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("list m.dbf --raw").out, "1\t \tAnna      \t          \n");
}

// A memo field takes its text as a new memo, lines ending CR LF as the memo
// store keeps them, letters in the table's page; another program reads it.
// The memo file's lock waits as the record and append locks do: while
// another program holds it (here for a second), a change with a
// memo waits up to --wait seconds and then goes through; without a wait it
// fails at once saying the memo file cannot be locked.
TEST_F(QvdbfChangeTest, TheMemoLockWaitsAsLongAsWaitSays) {
  qvtest::WriteText("memodefs.txt", "name,C,10,0\nnotes,M,10,0\n");
  qvtest::WriteText("two.txt", "Anna\nBert\n");
  ASSERT_EQ(qvtest::Qvdbf("create-import memodefs.txt two.txt m.dbf").status, 0);
  // Holds byte 10 of the memo file, the memo lock, from "held" to its end.
  auto hold = [](double seconds) {
    unlink("held");
    unlink("done");
    const std::string py =
        "python3 -c 'import fcntl, time; f = open(\"m.dbt\", \"r+b\"); "
        "fcntl.lockf(f, fcntl.LOCK_EX, 1, 10); open(\"held\", \"w\").close(); time.sleep(" +
        std::to_string(seconds) + "); f.close(); open(\"done\", \"w\").close()' &";
    if (system(py.c_str()) != 0) return false;
    for (int i = 0; i < 2000 && !std::ifstream("held").good(); ++i) usleep(5000);
    return std::ifstream("held").good();
  };
  struct Case {
    const char* args;
    int status;
  };
  const Case cases[] = {
      {"replace m.dbf 1 NOTES=one --wait 0", 1},
      {"replace m.dbf 1 NOTES=two --wait 20", 0},
      {"append m.dbf NAME=Cleo NOTES=three --wait 0", 1},
      {"append m.dbf NAME=Cleo NOTES=four --wait 20", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(hold(1)) << c.args;
    qvtest::ToolRun r = qvtest::Qvdbf(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    if (c.status != 0) {
      EXPECT_NE(r.out.find("Cannot lock memo file"), std::string::npos) << r.out;
    }
    for (int i = 0; i < 2000 && !std::ifstream("done").good(); ++i) usleep(5000);
    ASSERT_TRUE(std::ifstream("done").good()) << "the holder did not end";
  }
  EXPECT_EQ(qvtest::Qvdbf("memo m.dbf 1 NOTES").out, "two\n");
  EXPECT_EQ(qvtest::Qvdbf("memo m.dbf 3 NOTES").out, "four\n");
  const std::string list = qvtest::Qvdbf("list m.dbf").out;
  EXPECT_EQ(list.find("Cleo"), list.rfind("Cleo")) << list;  // the refused append added nothing
}

// A memo field takes its text as a new memo, lines ending CR LF as the memo
// store keeps them, letters in the table's page; another program reads it.
TEST_F(QvdbfChangeTest, MemoFieldsTakeTheirTextAsANewMemo) {
  qvtest::WriteText("memodefs.txt", "name,C,10,0\nnotes,M,10,0\n");
  qvtest::WriteText("two.txt", "Anna\nBert\n");
  // The letters with umlauts have different bytes in the two pages: u umlaut is 0x81 in 437 and
  // 0xFC in 1252. The second column is the same page under the name iconv knows.
  const struct {
    const char* page;
    const char* iconv;
  } pages[] = {{"437", "cp437"}, {"1252", "cp1252"}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    const std::string table = std::string("m") + p.page + ".dbf";
    ASSERT_EQ(qvtest::Qvdbf("create-import memodefs.txt two.txt " + table + " --codepage " + p.page)
                  .status,
              0);
    // The shell runs printf inside the double quotes, so the tool gets a real LF between the two
    // lines.
    qvtest::ToolRun r =
        qvtest::Qvdbf("replace " + table + " 1 \"NOTES=$(printf 'Grüße aus Köln\\nZeile 2')\"");
    ASSERT_EQ(r.status, 0) << r.out;
    r = qvtest::Qvdbf("append " + table + " NAME=Cleo NOTES=kurz");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(qvtest::Qvdbf("memo " + table + " 1 NOTES").out, "Grüße aus Köln\nZeile 2\n");
    // The import made records 1 and 2, so the appended one is number 3.
    EXPECT_EQ(qvtest::Qvdbf("memo " + table + " 3 NOTES").out, "kurz\n");
    if (system("perl -MXBase -e 1 2>/dev/null") == 0) {
      // Perl counts records from 0 and returns the deletion flag first, so element 1 is the memo.
      // Its bytes come in the table's page and iconv turns them into UTF-8. The empty middle part
      // is Bert, who has no memo.
      r = qvtest::RunShell(
          "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die; "
          "print join(\"|\", map { ($t->get_record($_, \"NOTES\"))[1] } 0 .. 2)' " +
          table + " | iconv -f " + p.iconv + " -t utf-8");
      EXPECT_EQ(r.out, "Grüße aus Köln\r\nZeile 2||kurz");
    }
    // An empty text leaves the record without a memo: a blank field.
    ASSERT_EQ(qvtest::Qvdbf("replace " + table + " 1 NOTES=").status, 0);
    // The memo field itself is ten characters wide, and all of them are blank again.
    EXPECT_EQ(qvtest::Qvdbf("list " + table + " --raw --limit 1").out,
              "1\t \tAnna      \t          \n");
  }
}

}  // namespace

namespace {

TEST_F(QvdbfIndexTest, ABuildOnATerminalShowsAProgressBarPerTag) {
  // script gives the tool a pseudo-terminal, without which no bar would be drawn; where it is
  // missing the test is skipped.
  if (system("script -qec true /dev/null >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  const std::string cmd = "script -qec \"" + std::string(QVDBF_PATH) +
                          " index cust.dbf NAME=NAME AMT=AMOUNT\" /dev/null 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p != nullptr) pclose(p);
  // Each step redraws the line after a carriage return. The bar has 20 places, so one mark stands
  // for 5%.
  EXPECT_NE(out.find("\rNAME       [#                   ]   5%"), std::string::npos) << out;
  EXPECT_NE(out.find("\rNAME       [####################] 100%"), std::string::npos);
  EXPECT_NE(out.find("\rAMT        [####################] 100%"), std::string::npos);
  EXPECT_EQ(qvtest::Qvdbf("tags cust.dbf").out, "NAME,F,F,NAME\n\nAMT,F,F,AMOUNT\n\n");
}

}  // namespace
