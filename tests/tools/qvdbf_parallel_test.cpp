// The reading commands on several threads print byte for byte what they
// print on one: over tables large enough for several ranges of records, with
// deleted records, memos, numbers other programs left blank, NUL padding,
// empty dates, texts of several code pages and conditions that hold for no
// record, some or all.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/services/coding.h"
#include "support/qvtest.h"
#include "tests/support/table_builder.h"
#include "tools/tool_testing.h"

namespace {

using qvtest::QvdbfApart;
using qvtest::ToolOutput;

// 30,000 records of 50 bytes: NAME C(20), AMOUNT N(10,2), BORN D, ACTIVE L,
// NOTE M(10). Every 7th record is deleted, every 11th has a blank amount
// (blanks, as other programs write it), every 13th an empty date of zeros,
// every 17th a name padded with NUL bytes; names hold bytes above 0x7F.
// Three records have memos (one near each end and one in the middle), and
// record 25,000 has a double quote in its name.
constexpr int kRecords = 30000;

std::string Records() {
  std::string all;
  all.reserve(kRecords * 50);
  for (int i = 1; i <= kRecords; ++i) {
    std::string r(i % 7 == 0 ? "*" : " ");
    char name[21];
    std::snprintf(name, sizeof name, "N%05d %c%c", (i * 7919) % 100000,
                  static_cast<char>(0x80 + i % 120), static_cast<char>(0xC0 + i % 60));
    std::string n = name;
    if (i == 25000) n = "say \"hi\"";
    n.resize(20, i % 17 == 0 ? '\0' : ' ');
    r += n;
    char amount[11];
    std::snprintf(amount, sizeof amount, "%10.2f", ((i * 37) % 1000000) / 100.0);
    r += i % 11 == 0 ? std::string(10, ' ') : std::string(amount);
    char born[9];
    std::snprintf(born, sizeof born, "%04d%02d%02d", 1940 + i % 80, 1 + i % 12, 1 + i % 28);
    r += i % 13 == 0 ? std::string("00000000") : std::string(born);
    r += i % 3 == 0 ? "F" : "T";
    const int memo = i == 2 ? 1 : i == 15000 ? 2 : i == kRecords - 1 ? 3 : 0;
    r += memo == 0 ? std::string(10, ' ') : std::string(9, ' ') + std::to_string(memo);
    all += r;
  }
  return all;
}

// A dBASE III memo file with three memos in blocks 1 to 3.
std::vector<uint8_t> MemoFile() {
  std::vector<uint8_t> b(4 * 512, 0);
  qv::EncodeFixed32(b.data(), 4);
  const char* texts[] = {"first memo\r\nsecond line", "the middle one", "near the end"};
  for (int i = 0; i < 3; ++i) {
    std::string t = texts[i];
    t += "\x1A\x1A";
    std::copy(t.begin(), t.end(), b.begin() + 512 * (i + 1));
  }
  return b;
}

class QvdbfParallelTest : public qvtest::TempDirTest {
 protected:
  // The table in the code page of `language` (the header's language byte).
  void WriteTable(uint8_t language) {
    qvtest::TableBuilder({{"NAME", 'C', 20},
                          {"AMOUNT", 'N', 10, 2},
                          {"BORN", 'D', 8},
                          {"ACTIVE", 'L', 1},
                          {"NOTE", 'M', 10}})
        .Version(0x83)  // with a dBASE III memo file
        .Language(language)
        .Stored(records_)
        .Write("big.dbf");
    qvtest::WriteBytes("big.dbt", MemoFile());
  }

  // The command on one thread and on several: the same output, errors and
  // exit status.
  void ExpectSameOnThreads(const std::string& args, bool prints = true) {
    SCOPED_TRACE(args);
    const ToolOutput one = QvdbfApart(args + " --threads 1", "timeout 120 ");
    ASSERT_NE(one.status, 124) << "timed out";
    EXPECT_EQ(one.out.size() > 0, prints) << one.err;
    for (int threads : {2, 5}) {
      const ToolOutput many =
          QvdbfApart(args + " --threads " + std::to_string(threads), "timeout 120 ");
      EXPECT_EQ(many.status, one.status) << threads;
      EXPECT_EQ(many.err, one.err) << threads;
      EXPECT_TRUE(many.out == one.out)
          << threads << ": " << many.out.size() << " bytes against " << one.out.size();
    }
  }

  const std::string records_ = Records();
};

TEST_F(QvdbfParallelTest, ListEvalAndExportPrintWhatOneThreadPrints) {
  WriteTable(0x03);
  const char* const commands[] = {
      "list big.dbf",
      "list big.dbf --raw --header",
      "list big.dbf --pad --iso --limit 23456",
      "list big.dbf --for 'AMOUNT > 9990 .AND. ACTIVE'",      // some
      "list big.dbf --for 'AMOUNT < 0'",                      // none (a line for the test: header)
      "list big.dbf --for '.NOT. DELETED() .OR. DELETED()'",  // all
      "eval big.dbf 'UPPER(NAME) + DTOS(BORN)'",
      "eval big.dbf AMOUNT --for 'MOD(RECNO(), 1000) = 1'",
      "eval big.dbf 'BORN + 1' --century --limit 29999",
      "export big.dbf --csv --header",
      "export big.dbf --for 'ACTIVE' --iso --csv",
      "export big.dbf",  // stops at record 25,000's double quote
      "export big.dbf --limit 100",
  };
  for (const char* c : commands) {
    if (std::string(c).find("< 0") != std::string::npos) {
      // No record matches: only the header line is printed.
      ExpectSameOnThreads(std::string(c) + " --header");
      continue;
    }
    ExpectSameOnThreads(c);
  }
}

TEST_F(QvdbfParallelTest, ConditionsLimitsAndFailuresPrintWhatOneThreadPrints) {
  // The workers test the condition on the record as read and put only the
  // records that pass into the image: memos of the records that pass,
  // conditions on the deletion mark, limits that end inside a range, and a condition or an
  // expression that fails on record 20,000 (in the fourth of six ranges),
  // where the output before it is the same and so is the error.
  WriteTable(0x03);
  const char* const commands[] = {
      // The records with memos, whose first lines are printed from the
      // memo blocks in the image.
      "list big.dbf --for 'RECNO() = 2 .OR. RECNO() = 15000 .OR. RECNO() > 29990'",
      "eval big.dbf NOTE --for 'MOD(RECNO(), 2500) = 0 .OR. RECNO() < 4'",
      "list big.dbf --for 'DELETED()' --limit 1000",
      "list big.dbf --for 'ACTIVE' --limit 12345 --iso",
      "eval big.dbf NAME --for '.NOT. ACTIVE' --limit 7001",
      // Export leaves the deleted records out, and they do not count
      // towards the limit.
      "export big.dbf --csv --for 'DELETED() .OR. AMOUNT > 5000'",
      "export big.dbf --csv --for 'DELETED() .OR. ACTIVE' --limit 9000",
      "list big.dbf --for 'AMOUNT / (20000 - RECNO()) > 0'",
      "eval big.dbf 'AMOUNT / (20000 - RECNO())'",
      "export big.dbf --csv --for 'AMOUNT / (20000 - RECNO()) > 0'",
  };
  for (const char* c : commands) ExpectSameOnThreads(c);
  // A memo is no value a condition can compare: refused alike.
  ExpectSameOnThreads("list big.dbf --for '\"middle\" $ NOTE'", false);
  // The failure is the engine's, after the records before it.
  const ToolOutput failed =
      QvdbfApart("eval big.dbf 'AMOUNT / (20000 - RECNO())' --threads 5", "timeout 120 ");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Divide by 0"), std::string::npos) << failed.err;
  ASSERT_GT(failed.out.size(), 2u);
  const size_t last_line = failed.out.rfind('\n', failed.out.size() - 2) + 1;
  EXPECT_EQ(failed.out.substr(last_line, 6), "19999\t");
}

TEST_F(QvdbfParallelTest, RecordsBeyondTheHeadersCountAreReadAsOnOneThread) {
  // Another program appended 10,000 records and has not yet written the
  // count (its header says 20,000): a shared scan reads every record the
  // file holds, on one thread and on several alike.
  WriteTable(0x03);
  std::vector<uint8_t> bytes = qvtest::ReadBytes("big.dbf");
  qv::EncodeFixed32(bytes.data() + 4, 20000);
  qvtest::WriteBytes("big.dbf", bytes);
  ExpectSameOnThreads("list big.dbf");
  ExpectSameOnThreads("export big.dbf --csv --for 'AMOUNT > 5000'");
  ExpectSameOnThreads("eval big.dbf 'RECNO()' --for 'RECNO() > 19990'");
  const ToolOutput all = QvdbfApart("eval big.dbf 'RECNO()' --threads 5", "timeout 120 ");
  EXPECT_TRUE(all.out.ends_with("\n30000\t30000.00\n"))
      << all.out.substr(all.out.size() - std::min<size_t>(all.out.size(), 60));
}

TEST_F(QvdbfParallelTest, VisualFoxProBinaryFieldsPrintAlikeOnSeveralThreads) {
  // Integers, currency, date-times and doubles, which are shown through
  // their text form, in 30,000 records (six ranges).
  qvtest::WriteText("defs.txt", "NAME,C,12,0\nN,I,4,0\nPRICE,Y,8,4\nAT,T,8,0\nRATE,B,8,3\n");
  std::string data;
  for (int i = 1; i <= kRecords; ++i) {
    char line[120];
    std::snprintf(line, sizeof line, "\"n%d\";%d;%d.%04d;2024-%02d-%02d %02d:%02d:%02d;%d.%03d\n",
                  i, i * 37 - 500000, i, i % 10000, 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                  (i * 7) % 60, i % 1000, i % 997);
    data += line;
  }
  qvtest::WriteText("data.txt", data);
  const ToolOutput made = QvdbfApart("create-import defs.txt data.txt vfp.dbf --format vfp");
  ASSERT_EQ(made.status, 0) << made.err;
  ExpectSameOnThreads("list vfp.dbf");
  ExpectSameOnThreads("export vfp.dbf --csv --for 'N > 0'");
  ExpectSameOnThreads("eval vfp.dbf 'PRICE * 2' --for 'RATE > 500'");
}

TEST_F(QvdbfParallelTest, LocateFindsWhatOneThreadFinds) {
  WriteTable(0x03);
  ExpectSameOnThreads("locate big.dbf NAME 'say \"hi\"'");  // record 25,000 alone
  ExpectSameOnThreads("locate big.dbf NAME N7 --partial --all");
  ExpectSameOnThreads("locate big.dbf NAME n12 --partial --nocase");
  ExpectSameOnThreads("locate big.dbf 'ACTIVE;NAME' F N9 --partial --all --raw");
  ExpectSameOnThreads("locate big.dbf NOTE middle --contained --all");  // in a memo
  ExpectSameOnThreads("locate big.dbf NAME nobody", false);
  ExpectSameOnThreads("locate big.dbf TOWN Paris", false);  // no such field
}

TEST_F(QvdbfParallelTest, AnIndexBuiltOnSeveralThreadsIsTheSameFile) {
  // 60,000 records (the same ones twice), enough for the keys to be
  // evaluated and sorted on several threads; tags of every key type, with a
  // condition, descending and unique.
  const std::string twice = records_ + records_;
  for (uint8_t language : {0x03, 0x26}) {
    SCOPED_TRACE(static_cast<int>(language));
    std::vector<uint8_t> built[3];
    const int thread_counts[] = {1, 3, 8};
    for (int i = 0; i < 3; ++i) {
      qvtest::TableBuilder({{"NAME", 'C', 20},
                            {"AMOUNT", 'N', 10, 2},
                            {"BORN", 'D', 8},
                            {"ACTIVE", 'L', 1},
                            {"NOTE", 'M', 10}})
          .Version(0x83)
          .Language(language)
          .Stored(twice)
          .Write("idx.dbf");
      qvtest::WriteBytes("idx.dbt", MemoFile());
      std::remove("idx.mdx");
      const ToolOutput r = QvdbfApart(
          "index idx.dbf NAME=NAME AMOUNT=AMOUNT BORN=BORN 'MIX=UPPER(NAME)+DTOS(BORN);for=ACTIVE' "
          "'BACK=AMOUNT;desc' 'ONCE=LEFT(NAME,4);unique' 'LATE=BORN;for=AMOUNT>9000' "
          "--threads " +
              std::to_string(thread_counts[i]),
          "timeout 120 ");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("tag NAME: 60000 keys"), std::string::npos) << r.out;
      built[i] = qvtest::ReadBytes("idx.mdx");
      ASSERT_GT(built[i].size(), 2048u);
    }
    EXPECT_TRUE(built[1] == built[0]) << "3 threads";
    EXPECT_TRUE(built[2] == built[0]) << "8 threads";
    // And the index agrees with its table.
    const ToolOutput check = QvdbfApart("check idx.dbf", "timeout 120 ");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Rebuilt by reindex, and by pack (which drops the deleted records), on
    // one thread and on several: the same files.
    const std::vector<uint8_t> table = qvtest::ReadBytes("idx.dbf");
    std::vector<uint8_t> reindexed[2], packed[2], packed_table[2];
    for (int i = 0; i < 2; ++i) {
      const std::string threads = i == 0 ? " --threads 1" : " --threads 5";
      qvtest::WriteBytes("idx.dbf", table);
      const ToolOutput again = QvdbfApart("reindex idx.dbf" + threads, "timeout 120 ");
      ASSERT_EQ(again.status, 0) << again.err;
      reindexed[i] = qvtest::ReadBytes("idx.mdx");
      const ToolOutput pack = QvdbfApart("pack idx.dbf" + threads, "timeout 120 ");
      ASSERT_EQ(pack.status, 0) << pack.err;
      packed[i] = qvtest::ReadBytes("idx.mdx");
      packed_table[i] = qvtest::ReadBytes("idx.dbf");
    }
    EXPECT_TRUE(reindexed[1] == reindexed[0]);
    EXPECT_TRUE(packed[1] == packed[0]);
    EXPECT_TRUE(packed_table[1] == packed_table[0]);
    EXPECT_LT(packed_table[0].size(), table.size());
  }
}

TEST_F(QvdbfParallelTest, EveryCodePageReadsAlikeOnSeveralThreads) {
  // OEM 437 by the user's language, OEM 866, Windows-1250 and Shift-JIS
  // (characters of two bytes).
  for (uint8_t language : {0x00, 0x26, 0xC8, 0x7B}) {
    SCOPED_TRACE(static_cast<int>(language));
    WriteTable(language);
    ExpectSameOnThreads("list big.dbf");
    ExpectSameOnThreads("eval big.dbf 'LOWER(NAME)' --for 'ACTIVE'");
    // Tested on the bytes of the records as read (after translation).
    ExpectSameOnThreads(
        "list big.dbf --for 'NAME >= \"N5\" .AND. NAME # \"N50\" .OR. -AMOUNT < -9990'");
    ExpectSameOnThreads("export big.dbf --csv");
  }
  WriteTable(0x03);
  ExpectSameOnThreads("list big.dbf --codepage 866");
}

}  // namespace
