// qvdbf pack, zap, create, and index adding and dropping tags one at a time,
// run as programs on real files; the results are read by Perl XBase (tags
// walked) and Debian's python3-dbfread (values and memos) as second opinions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

// The first column (record numbers) of list output.
std::vector<std::string> Column1(const std::string& out) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (!line.empty()) v.push_back(line.substr(0, line.find('\t')));
    at = end + 1;
  }
  return v;
}

bool HavePerlXBase() {
  return system("perl -MXBase::Index -e 1 2>/dev/null") == 0;
}

bool HaveDbfread() {
  return system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") == 0;
}

// Perl's XBase reader walks a tag of the file and answers the record numbers.
std::vector<std::string> PerlWalk(const std::string& mdx, const std::string& tag) {
  return Column1(
      qvtest::RunShell("perl -MXBase::Index -e 'my $i = XBase::mdx->new($ARGV[0], \"tag\" => "
                       "$ARGV[1]) or die; $i->prepare_select; while (my @d = $i->fetch) { print "
                       "\"$d[1]\\n\" }' " +
                       mdx + " " + tag + " 2>&1")
          .out);
}

// NAME|NOTES of every record as python3-dbfread reads them (deleted ones
// left out), one line each. dbfread takes a dBASE IV memo's length as that
// of its data alone and so reads 8 bytes of the block's padding after the
// text; they are dropped here.
std::string DbfreadRows(const std::string& table) {
  return qvtest::RunShell(
             "/usr/bin/python3 -c \"import dbfread, sys\n"
             "for r in dbfread.DBF(sys.argv[1], encoding='cp437'):\n"
             "  print(r['NAME'] + '|' + (r['NOTES'] or '').rstrip(chr(0)))\" " +
             table + " 2>&1")
      .out;
}

class QvdbfUpkeepTest : public qvtest::TempDirTest {
 protected:
  // t.dbf: 12 records N1..N12 with amounts, memos on the odd ones, records
  // 2, 3, 8 and 12 marked deleted (3 with a memo), three tags.
  void MakeTable() {
    qvtest::WriteText("defs.txt", "name,C,10,0\namount,N,8,2\nnotes,M,10,0\n");
    std::string data;
    for (int i = 1; i <= 12; ++i)
      data += "N" + std::to_string(i) + ";" + std::to_string((i * 37) % 11) + ".5\n";
    qvtest::WriteText("data.txt", data);
    ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt data.txt t.dbf").status, 0);
    for (int i = 1; i <= 12; i += 2) {
      qvtest::ToolRun r = qvtest::Qvdbf("replace t.dbf " + std::to_string(i) + " 'NOTES=memo " +
                                        std::to_string(i) + " " + std::string(300, 'x') + "'");
      ASSERT_EQ(r.status, 0) << r.out;
    }
    for (const char* r : {"2", "3", "8", "12"})
      ASSERT_EQ(qvtest::Qvdbf(std::string("delete t.dbf ") + r).status, 0);
    ASSERT_EQ(
        qvtest::Qvdbf("index t.dbf NAME=NAME 'AMT=AMOUNT;desc' 'SOME=NAME;for=AMOUNT > 4'").status,
        0);
  }
};

TEST_F(QvdbfUpkeepTest, PackKeepsTheOtherRecordsInOrderWithTheirMemosAndRebuildsTheTags) {
  MakeTable();
  const size_t memo_before = qvtest::ReadBytes("t.dbt").size();
  qvtest::ToolRun r = qvtest::Qvdbf("pack t.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("4 records removed, 8 kept\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memo:   " + std::to_string(memo_before) + " bytes before"),
            std::string::npos)
      << r.out;
  // The records kept, in their order, no deletion mark, their memos with them.
  const std::vector<std::string> names = {"N1", "N4", "N5", "N6", "N7", "N9", "N10", "N11"};
  r = qvtest::Qvdbf("list t.dbf --raw");
  ASSERT_EQ(Column1(r.out).size(), names.size()) << r.out;
  std::string want_rows;
  for (size_t i = 0; i < names.size(); ++i) {
    const int n = std::stoi(names[i].substr(1));
    const std::string memo =
        n % 2 == 1 ? "memo " + std::to_string(n) + " " + std::string(300, 'x') : std::string();
    EXPECT_EQ(qvtest::Qvdbf("memo t.dbf " + std::to_string(i + 1) + " NOTES").out,
              memo.empty() ? "" : memo + "\n")
        << names[i];
    want_rows += names[i] + "|" + memo + "\n";
  }
  EXPECT_EQ(r.out.find('*'), std::string::npos) << r.out;
  // Five memos of six stay: the memo file is smaller.
  EXPECT_LT(qvtest::ReadBytes("t.dbt").size(), memo_before);
  // Every tag equals a rebuild from the same definitions.
  const std::vector<uint8_t> packed_index = qvtest::ReadBytes("t.mdx");
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf NAME=NAME").status, 0);
  EXPECT_TRUE(qvtest::ReadBytes("t.mdx") == packed_index);
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --order AMT").out).size(), 8u);
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --order NAME").out),
            (std::vector<std::string>{"1", "7", "8", "2", "3", "4", "5", "6"}));
  if (HavePerlXBase()) {
    for (const char* tag : {"NAME", "AMT", "SOME"})
      EXPECT_EQ(PerlWalk("t.mdx", tag),
                Column1(qvtest::Qvdbf(std::string("list t.dbf --order ") + tag).out))
          << tag;
  }
  if (HaveDbfread()) {
    EXPECT_EQ(DbfreadRows("t.dbf"), want_rows);
  }
  // Nothing is left in the folder but the table's files.
  EXPECT_EQ(qvtest::RunShell("ls -A").out, "data.txt\ndefs.txt\nt.dbf\nt.dbt\nt.mdx\n");
}

TEST_F(QvdbfUpkeepTest, ZapKeepsHeaderMemoHeaderAndTagsEmptyAndAppendsWorkAfterwards) {
  MakeTable();
  const std::string tags = qvtest::Qvdbf("tags t.dbf").out;
  qvtest::ToolRun r = qvtest::Qvdbf("zap t.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("12 records removed, 0 kept\n"), std::string::npos) << r.out;
  EXPECT_EQ(qvtest::Qvdbf("list t.dbf").out, "");
  EXPECT_EQ(qvtest::Qvdbf("tags t.dbf").out, tags);
  EXPECT_NE(qvtest::Qvdbf("info t.dbf").out.find("Records:          0\n"), std::string::npos);
  EXPECT_LE(qvtest::ReadBytes("t.dbt").size(), 512u);  // the header only
  r = qvtest::Qvdbf("append t.dbf NAME=ZED AMOUNT=9 NOTES=again");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(qvtest::Qvdbf("append t.dbf NAME=ADA AMOUNT=1").status, 0);
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --order NAME").out),
            (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --order SOME").out), (std::vector<std::string>{"1"}));
  EXPECT_EQ(qvtest::Qvdbf("memo t.dbf 1 NOTES").out, "again\n");
  if (HavePerlXBase()) {
    EXPECT_EQ(PerlWalk("t.mdx", "NAME"), (std::vector<std::string>{"2", "1"}));
  }
  if (HaveDbfread()) {
    EXPECT_EQ(DbfreadRows("t.dbf"), "ZED|again\nADA|\n");
  }
}

TEST_F(QvdbfUpkeepTest, TagsAreAddedRebuiltAndDroppedOneAtATimeAndTheRestStay) {
  MakeTable();
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf 'LAST=RIGHT(NAME,1)'").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("tags t.dbf").out,
            "NAME,F,F,NAME\n\nAMT,T,F,AMOUNT\n\nSOME,F,F,NAME\nAMOUNT > 4\n"
            "LAST,F,F,RIGHT(NAME,1)\n\n");
  // A tag of the same name is rebuilt in its place.
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf 'amt=AMOUNT'").status, 0);
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf --drop SOME name").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("tags t.dbf").out, "AMT,F,F,AMOUNT\n\nLAST,F,F,RIGHT(NAME,1)\n\n");
  const std::vector<std::string> amt = Column1(qvtest::Qvdbf("list t.dbf --order AMT").out);
  EXPECT_EQ(amt.size(), 12u);
  if (HavePerlXBase()) {
    EXPECT_EQ(PerlWalk("t.mdx", "AMT"), amt);
    EXPECT_EQ(PerlWalk("t.mdx", "LAST"), Column1(qvtest::Qvdbf("list t.dbf --order LAST").out));
  }
  // A tag that is not there changes nothing.
  const std::vector<uint8_t> index = qvtest::ReadBytes("t.mdx");
  qvtest::ToolRun r = qvtest::Qvdbf("index t.dbf --drop NOSUCH");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("there is no tag NOSUCH"), std::string::npos) << r.out;
  EXPECT_TRUE(qvtest::ReadBytes("t.mdx") == index);
  // 47 tags at most.
  std::string many;
  for (int i = 1; i <= 45; ++i) many += " T" + std::to_string(i) + "=NAME";
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf" + many).status, 0);
  const std::vector<uint8_t> full = qvtest::ReadBytes("t.mdx");
  r = qvtest::Qvdbf("index t.dbf ONEMORE=NAME");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("at most 47 tags"), std::string::npos) << r.out;
  EXPECT_TRUE(qvtest::ReadBytes("t.mdx") == full);
  // The last tags dropped take the index with them.
  std::string all = " AMT LAST";
  for (int i = 1; i <= 45; ++i) all += " T" + std::to_string(i);
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf --drop" + all).status, 0);
  EXPECT_FALSE(std::ifstream("t.mdx").good());
  EXPECT_NE(qvtest::Qvdbf("info t.dbf").out.find("Production index: no"), std::string::npos);
}

TEST_F(QvdbfUpkeepTest, AFailingIndexLeavesTheOldIndexAndTheTablesMark) {
  MakeTable();
  const std::vector<uint8_t> index = qvtest::ReadBytes("t.mdx");
  const std::vector<uint8_t> table = qvtest::ReadBytes("t.dbf");
  for (const char* bad : {"'X=NOSUCH'", "'X=.T.'", "'X=NAME;for=NOSUCH > 1'"}) {
    qvtest::ToolRun r = qvtest::Qvdbf(std::string("index t.dbf ") + bad);
    EXPECT_EQ(r.status, 1) << bad << "\n" << r.out;
    EXPECT_TRUE(qvtest::ReadBytes("t.mdx") == index) << bad;
    EXPECT_TRUE(qvtest::ReadBytes("t.dbf") == table) << bad;
  }
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --order NAME").out).size(), 12u);
  EXPECT_EQ(qvtest::RunShell("ls -A").out, "data.txt\ndefs.txt\nt.dbf\nt.dbt\nt.mdx\n");
}

TEST_F(QvdbfUpkeepTest, CreateMakesAnEmptyTableAndCreateImportTakesTheNullDevice) {
  qvtest::WriteText("defs.txt", "name,C,10,0\nnotes,M,10,0\n");
  qvtest::ToolRun r = qvtest::Qvdbf("create defs.txt e.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(qvtest::Qvdbf("info e.dbf").out.find("Records:          0\n"), std::string::npos);
  EXPECT_TRUE(std::ifstream("e.dbt").good());
  EXPECT_EQ(qvtest::Qvdbf("create defs.txt e.dbf").status, 1);  // exists already
  EXPECT_EQ(qvtest::Qvdbf("create defs.txt e.dbf --replace").status, 0);
  EXPECT_EQ(qvtest::Qvdbf("create defs.txt e.dbf --csv").status, 2);
  EXPECT_EQ(qvtest::Qvdbf("create defs.txt").status, 2);
  ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt /dev/null n.dbf").status, 0);
  EXPECT_TRUE(qvtest::ReadBytes("n.dbf").size() == qvtest::ReadBytes("e.dbf").size());
  ASSERT_EQ(qvtest::Qvdbf("append e.dbf NAME=one NOTES=first").status, 0);
  if (HaveDbfread()) {
    EXPECT_EQ(DbfreadRows("e.dbf"), "one|first\n");
  }
}

TEST_F(QvdbfUpkeepTest, AlterKeepsAndConvertsValuesWithTheReportAndRebuildsTheTags) {
  MakeTable();
  // NAME narrowed to 2 and renamed, AMOUNT made a text, a field added.
  qvtest::WriteText("new.txt", "title,C,2,0\namount,C,6,0\nnotes,M,10,0\nextra,N,3,0\n");
  qvtest::ToolRun r = qvtest::Qvdbf("alter t.dbf new.txt --rename NAME=TITLE");
  EXPECT_EQ(r.status, 1) << r.out;  // the tags over NAME
  EXPECT_NE(r.out.find("tags NAME, SOME of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--drop-tags"), std::string::npos) << r.out;
  const std::vector<uint8_t> before = qvtest::ReadBytes("t.dbf");
  r = qvtest::Qvdbf("alter t.dbf new.txt --rename NAME=TITLE --drop-tags --strict");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(qvtest::ReadBytes("t.dbf") == before);
  r = qvtest::Qvdbf("alter t.dbf new.txt --rename NAME=TITLE --drop-tags");
  ASSERT_EQ(r.status, 0) << r.out;
  // N10, N11 and N12 lose their last letter, each one reported.
  EXPECT_NE(r.out.find("10:TITLE: given 'N10', stored 'N1' (text cut)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("12 records kept, 3 values changed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tag NAME dropped"), std::string::npos) << r.out;
  EXPECT_EQ(qvtest::Qvdbf("fields t.dbf").out,
            "title, C, 2, 0\namount, C, 6, 0\nnotes, M, 10, 0\nextra, N, 3, 0\n");
  EXPECT_EQ(qvtest::Qvdbf("tags t.dbf").out, "AMT,T,F,AMOUNT\n\n");
  // Values, deleted marks and memos with their records.
  r = qvtest::Qvdbf("list t.dbf --raw --limit 3");
  EXPECT_EQ(r.out,
            "1\t \tN1\t4.50  \t         1\t   \n2\t*\tN2\t8.50  \t          \t   \n"
            "3\t*\tN3\t1.50  \t         2\t   \n");
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --for 'DELETED()'").out),
            (std::vector<std::string>{"2", "3", "8", "12"}));
  EXPECT_EQ(qvtest::Qvdbf("memo t.dbf 5 NOTES").out, "memo 5 " + std::string(300, 'x') + "\n");
  EXPECT_EQ(qvtest::Qvdbf("memo t.dbf 4 NOTES").out, "");
  EXPECT_EQ(Column1(qvtest::Qvdbf("list t.dbf --order AMT").out).size(), 12u);
  if (HavePerlXBase()) {
    EXPECT_EQ(PerlWalk("t.mdx", "AMT"), Column1(qvtest::Qvdbf("list t.dbf --order AMT").out));
  }
  if (HaveDbfread()) {
    r = qvtest::RunShell(
        "/usr/bin/python3 -c \"import dbfread, sys\n"
        "for r in dbfread.DBF(sys.argv[1]):\n"
        "  print(r['TITLE'], r['AMOUNT'], r['EXTRA'], len((r['NOTES'] or '').rstrip(chr(0))))\" "
        "t.dbf 2>&1");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "N1 4.50 None 307") << r.out;
  }
  EXPECT_EQ(qvtest::RunShell("ls -A").out, "data.txt\ndefs.txt\nnew.txt\nt.dbf\nt.dbt\nt.mdx\n");
}

// A pack or an alter killed at a random moment leaves the old table whole:
// after the clean-up of the next run (repair) the folder holds the old table
// or the new one, each complete, and no work folder.
TEST_F(QvdbfUpkeepTest, APackOrAnAlterKilledAtARandomMomentLeavesAWholeTable) {
  qvtest::WriteText("defs.txt", "name,C,10,0\namount,N,8,2\nnotes,M,10,0\n");
  qvtest::WriteText("wider.txt", "name,C,12,0\namount,N,8,2\nnotes,M,10,0\nextra,L,1,0\n");
  std::string data;
  for (int i = 1; i <= 3000; ++i) data += "N" + std::to_string(i) + ";" + std::to_string(i) + "\n";
  qvtest::WriteText("data.txt", data);
  ASSERT_EQ(qvtest::Qvdbf("create-import defs.txt data.txt t.dbf").status, 0);
  for (const char* rec : {"1", "2", "1500", "2999", "3000"})
    ASSERT_EQ(qvtest::Qvdbf(std::string("replace t.dbf ") + rec + " NOTES=memo" + rec).status, 0);
  for (const char* rec : {"2", "10", "1499", "3000"})
    ASSERT_EQ(qvtest::Qvdbf(std::string("delete t.dbf ") + rec).status, 0);
  ASSERT_EQ(qvtest::Qvdbf("index t.dbf NAME=NAME AMT=AMOUNT").status, 0);
  const std::string before = qvtest::Qvdbf("list t.dbf --raw").out;
  struct Case {
    std::vector<const char*> args;
    // What the new table holds: records, and memos by record number.
    size_t records;
    std::vector<std::pair<std::string, std::string>> memos;
  };
  const Case cases[] = {
      {{"pack", "k/t.dbf"}, 2996, {{"1", "memo1"}, {"1497", "memo1500"}, {"2996", "memo2999"}}},
      {{"alter", "k/t.dbf", "wider.txt"}, 3000, {{"2", "memo2"}, {"3000", "memo3000"}}},
  };
  std::mt19937 random(27);
  for (const Case& c : cases) {
    int old_seen = 0, new_seen = 0;
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE(std::string(c.args[0]) + " trial " + std::to_string(trial));
      ASSERT_EQ(qvtest::RunShell("rm -rf k && mkdir k && cp t.dbf t.dbt t.mdx k/").status, 0);
      std::vector<char*> argv = {const_cast<char*>(QVDBF_PATH)};
      for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
      argv.push_back(nullptr);
      std::fflush(stdout);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        (void)!freopen("/dev/null", "w", stdout);
        execv(QVDBF_PATH, argv.data());
        _exit(127);
      }
      usleep(std::uniform_int_distribution<useconds_t>(0, 150000)(random));
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      qvtest::Qvdbf("repair k/t.dbf");
      EXPECT_EQ(qvtest::RunShell("ls -A k").out, "t.dbf\nt.dbt\nt.mdx\n");
      const std::string now = qvtest::Qvdbf("list k/t.dbf --raw").out;
      if (now == before) {
        ++old_seen;
        continue;
      }
      ++new_seen;
      EXPECT_EQ(Column1(now).size(), c.records);
      for (const auto& [rec, memo] : c.memos)
        EXPECT_EQ(qvtest::Qvdbf("memo k/t.dbf " + rec + " NOTES").out, memo + "\n") << rec;
      EXPECT_EQ(Column1(qvtest::Qvdbf("list k/t.dbf --order AMT").out).size(), c.records);
    }
    std::printf("%s: old table %d times, new table %d times\n", c.args[0], old_seen, new_seen);
  }
}

// A create-import --replace between a UTF-8 table (language byte 0 and a
// .cpg file) and a Windows-1250 one (its language byte, no .cpg file),
// killed at a random moment: after the next run's clean-up (repair) the
// folder holds the old table or the new one, each with the .cpg file that
// describes it, and its text reads as it was written.
TEST_F(QvdbfUpkeepTest, AReplacementKilledAtARandomMomentLeavesTheCpgOfItsTable) {
  qvtest::WriteText("defs.txt", "name,C,12,0\nn,N,6,0\n");
  std::string utf8, cp1250;
  for (int i = 1; i <= 20000; ++i) {
    utf8 += "Łódź✓" + std::to_string(i) + ";" + std::to_string(i) + "\n";
    cp1250 += "Řeřicha" + std::to_string(i) + ";" + std::to_string(i) + "\n";
  }
  qvtest::WriteText("utf8.txt", utf8);
  qvtest::WriteText("cp1250.txt", cp1250);
  std::mt19937 random(26);
  int old_seen = 0, new_seen = 0;
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const bool to_utf8 = trial % 2 == 0;
    ASSERT_EQ(qvtest::RunShell("rm -rf k && mkdir k").status, 0);
    const std::string old_made =
        std::string("create-import defs.txt ") +
        (to_utf8 ? "cp1250.txt k/t.dbf --codepage 1250" : "utf8.txt k/t.dbf --codepage utf-8");
    ASSERT_EQ(qvtest::Qvdbf(old_made).status, 0);
    const std::string old_first = qvtest::Qvdbf("list k/t.dbf --limit 1").out;
    const std::string args = std::string(QVDBF_PATH) + " create-import defs.txt " +
                             (to_utf8 ? "utf8.txt k/t.dbf --replace --codepage utf-8"
                                      : "cp1250.txt k/t.dbf --replace --codepage 1250");
    const int ms = std::uniform_int_distribution<int>(0, 400)(random);
    qvtest::RunShell("(LC_ALL=C " + args + " >/dev/null 2>&1 & p=$!; sleep " +
                     std::to_string(ms / 1000.0) + "; kill -9 $p; wait $p) 2>/dev/null");
    qvtest::Qvdbf("repair k/t.dbf");
    const std::string first = qvtest::Qvdbf("list k/t.dbf --limit 1").out;
    const bool is_new = first != old_first;
    (is_new ? new_seen : old_seen)++;
    const bool utf8_now = is_new == to_utf8;
    EXPECT_EQ(first, utf8_now ? "1\t \tŁódź✓1\t1\n" : "1\t \tŘeřicha1\t1\n");
    EXPECT_EQ(qvtest::RunShell("ls -A k").out, utf8_now ? "t.cpg\nt.dbf\n" : "t.dbf\n");
  }
  std::printf("old table %d times, new table %d times\n", old_seen, new_seen);
}

}  // namespace
