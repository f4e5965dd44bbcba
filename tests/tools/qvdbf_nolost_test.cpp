// create-import and import as programs where data could be lost: data files
// that are no files, full disks, tables other programs have open, two
// programs importing at once, counts after a kill, and qvdbf repair.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/coding.h"
#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Qvdbf;
using qvtest::ReadBytes;
using qvtest::ToolRun;

// A shell command line with "QVDBF" standing for the program.
ToolRun Shell(std::string command) {
  for (size_t at; (at = command.find("QVDBF")) != std::string::npos;)
    command.replace(at, 5, std::string("LC_ALL=C ") + QVDBF_PATH);
  return qvtest::RunShell("( " + command + " ) 2>&1");
}

// Starts qvdbf with the arguments as a process of its own.
pid_t StartQvdbf(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(QVDBF_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("LC_ALL", "C", 1);
    execv(QVDBF_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  return qvtest::WaitChild(pid);
}

// Rows "TAG;N" for N = 1..count.
void WriteRows(const std::string& file, const std::string& tag, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += tag + ";" + std::to_string(i) + "\n";
  qvtest::WriteText(file, text);
}

uint32_t HeaderCount(const std::vector<uint8_t>& b) {
  return b.size() >= 8 ? qv::DecodeFixed32(b.data() + 4) : 0;
}

// TAG C 1, SEQ N 6: 32 * 3 + 1 bytes of header, records of 8 bytes.
constexpr size_t kHeader = 97, kRecord = 8;

size_t CompleteRecords(const std::vector<uint8_t>& b) {
  return b.size() > kHeader ? (b.size() - kHeader) / kRecord : 0;
}

// The names in the folder that are no file the test made: work folders.
std::vector<std::string> WorkFolders() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().starts_with(".QVTMP")) names.push_back(e.path().filename());
  return names;
}

class QvdbfNoLostTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    qvtest::WriteText("defs.txt", "tag,C,1,0\nseq,N,6,0\n");
  }
  // A table of `count` rows tagged `tag`.
  void MakeTable(const std::string& table, const std::string& tag, int count) {
    WriteRows("made.txt", tag, count);
    ToolRun r = Qvdbf("create-import defs.txt made.txt " + table + " --replace");
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

TEST_F(QvdbfNoLostTest, DataSourcesAreCheckedAndStreamsReadToTheirEnd) {
  WriteRows("rows.txt", "A", 3);
  mkfifo("fifo", 0600);
  struct Case {
    const char* command;
    const char* output;  // what the program prints
    int records;         // -1: no table
  } cases[] = {
      {"QVDBF create-import defs.txt missing.txt t.dbf",
       "qvdbf: Cannot read missing.txt: File not found\n", -1},
      {"QVDBF create-import defs.txt . t.dbf", "qvdbf: Cannot read .: it is a directory\n", -1},
      {"QVDBF create-import defs.txt /dev/zero t.dbf",
       "qvdbf: Cannot read /dev/zero: it is a device, not a file or a pipe\n", -1},
      {"cat rows.txt | QVDBF create-import defs.txt - t.dbf",
       "3 records imported, 0 lines skipped, 0 values changed\n", 3},
      {"QVDBF create-import defs.txt /dev/stdin t.dbf < rows.txt",
       "3 records imported, 0 lines skipped, 0 values changed\n", 3},
      {"QVDBF create-import defs.txt - t.dbf < rows.txt",
       "3 records imported, 0 lines skipped, 0 values changed\n", 3},
      {"QVDBF create-import defs.txt rows.txt nofolder/t.dbf",
       "qvdbf: Cannot create nofolder/t.dbf: Path not found\n", -1},
      {"cat rows.txt > fifo & QVDBF create-import defs.txt fifo t.dbf",
       "3 records imported, 0 lines skipped, 0 values changed\n", 3},
  };
  for (const Case& c : cases) {
    fs::remove("t.dbf");
    ToolRun r = Shell(c.command);
    EXPECT_EQ(r.out, c.output) << c.command;
    EXPECT_EQ(r.status, c.records < 0 ? 1 : 0) << c.command;
    EXPECT_EQ(fs::exists("t.dbf"), c.records >= 0) << c.command;
    if (c.records >= 0) {
      EXPECT_EQ(HeaderCount(ReadBytes("t.dbf")), uint32_t(c.records));
    }
  }
  // Appending from a pipe, and the checks before a shared import.
  ToolRun r = Shell("cat rows.txt | QVDBF import t.dbf -");
  EXPECT_EQ(r.out, "3 records imported, 0 lines skipped, 0 values changed\n");
  EXPECT_EQ(HeaderCount(ReadBytes("t.dbf")), 6u);
  const std::vector<uint8_t> before = ReadBytes("t.dbf");
  r = Shell("QVDBF import t.dbf /dev/zero");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadBytes("t.dbf"), before);
  EXPECT_TRUE(WorkFolders().empty());
}

// A disk that fills up: the program's file size limit makes every write
// beyond it fail as a full disk does (the signal it would send is ignored).
TEST_F(QvdbfNoLostTest, AFullDiskIsAnErrorAndLosesNothing) {
  MakeTable("t.dbf", "O", 2);
  const std::vector<uint8_t> old = ReadBytes("t.dbf");
  WriteRows("big.txt", "B", 30000);                           // about 240 KB of records
  const std::string limit = "trap '' XFSZ; ulimit -f 100; ";  // 51,200 bytes

  ToolRun r = Shell(limit + "QVDBF create-import defs.txt big.txt t.dbf --replace");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Error # 101"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("records imported"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes("t.dbf"), old);
  EXPECT_TRUE(WorkFolders().empty());

  // Appending: what was written before the disk filled stays, and is
  // counted exactly (no torn block beyond the count).
  r = Shell(limit + "QVDBF import t.dbf big.txt");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Error # 101"), std::string::npos) << r.out;
  const std::vector<uint8_t> now = ReadBytes("t.dbf");
  ASSERT_GT(now.size(), old.size());
  EXPECT_EQ(HeaderCount(now), CompleteRecords(now));
  EXPECT_NE(r.out.find("qvdbf: " + std::to_string(HeaderCount(now) - 2) +
                       " records imported before the error stay in the table\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ((now.size() - kHeader) % kRecord, 1u);
  EXPECT_EQ(now.back(), 0x1A);
  EXPECT_EQ(std::vector<uint8_t>(now.begin() + kHeader, now.begin() + kHeader + 2 * kRecord),
            std::vector<uint8_t>(old.begin() + kHeader, old.end() - 1));
  r = Qvdbf("repair t.dbf");
  EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;
}

TEST_F(QvdbfNoLostTest, ATableBeingImportedIsNotReplaced) {
  MakeTable("t.dbf", "O", 2);
  WriteRows("rows.txt", "I", 10000);
  const std::string rows = [] {
    std::vector<uint8_t> b = ReadBytes("rows.txt");
    return std::string(b.begin(), b.end());
  }();
  ASSERT_EQ(mkfifo("feed", 0600), 0);
  pid_t importer = StartQvdbf({"import", "t.dbf", "feed"});
  int feed = open("feed", O_WRONLY);
  ASSERT_GE(feed, 0);
  const size_t half = rows.find('\n', rows.size() / 2) + 1;
  ASSERT_EQ(write(feed, rows.data(), half), ssize_t(half));
  // Wait until the importer has the table open: an exclusive open fails.
  for (int i = 0; i < 500; ++i) {
    ToolRun probe = Qvdbf("repair t.dbf");
    if (probe.out.find("sharing violation") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ToolRun r = Qvdbf("create-import defs.txt rows.txt t.dbf --replace");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "qvdbf: t.dbf is in use by another program; it was left as it was\n");
  ASSERT_EQ(write(feed, rows.data() + half, rows.size() - half), ssize_t(rows.size() - half));
  close(feed);
  EXPECT_EQ(ExitCodeOf(importer), 0);
  std::vector<uint8_t> b = ReadBytes("t.dbf");
  EXPECT_EQ(HeaderCount(b), 10002u);
  EXPECT_EQ(CompleteRecords(b), 10002u);
  EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(QvdbfNoLostTest, TwoCreateImportsAtOnceLeaveOneWholeTable) {
  WriteRows("a.txt", "A", 3000);
  WriteRows("b.txt", "B", 5000);
  for (int trial = 0; trial < 4; ++trial) {
    MakeTable("t.dbf", "O", 1);
    pid_t a = StartQvdbf({"create-import", "defs.txt", "a.txt", "t.dbf", "--replace"});
    pid_t b = StartQvdbf({"create-import", "defs.txt", "b.txt", "t.dbf", "--replace"});
    const int ea = ExitCodeOf(a), eb = ExitCodeOf(b);
    EXPECT_TRUE(ea == 0 || ea == 1) << ea;
    EXPECT_TRUE(eb == 0 || eb == 1) << eb;
    EXPECT_TRUE(ea == 0 || eb == 0);  // one of them always gets through
    std::vector<uint8_t> t = ReadBytes("t.dbf");
    const uint32_t count = HeaderCount(t);
    EXPECT_TRUE(count == 3000 || count == 5000) << count;
    EXPECT_EQ(CompleteRecords(t), count);
    // Every record of the one data set, none of the other.
    const char tag = count == 3000 ? 'A' : 'B';
    size_t others = 0;
    for (size_t i = 0; i < count; ++i) others += t[kHeader + i * kRecord + 1] != uint8_t(tag);
    EXPECT_EQ(others, 0u);
    EXPECT_TRUE(WorkFolders().empty());
  }
}

TEST_F(QvdbfNoLostTest, TwoImportsIntoOneSharedTableBothComplete) {
  MakeTable("t.dbf", "O", 0);
  WriteRows("a.txt", "A", 20000);
  WriteRows("b.txt", "B", 20000);
  pid_t a = StartQvdbf({"import", "t.dbf", "a.txt"});
  pid_t b = StartQvdbf({"import", "t.dbf", "b.txt"});
  EXPECT_EQ(ExitCodeOf(a), 0);
  EXPECT_EQ(ExitCodeOf(b), 0);
  std::vector<uint8_t> t = ReadBytes("t.dbf");
  ASSERT_EQ(HeaderCount(t), 40000u);
  ASSERT_EQ(t.size(), kHeader + 40000 * kRecord + 1);
  std::set<std::string> seen;
  for (size_t i = 0; i < 40000; ++i)
    seen.insert(std::string(t.begin() + kHeader + i * kRecord + 1,
                            t.begin() + kHeader + (i + 1) * kRecord));
  EXPECT_EQ(seen.size(), 40000u);
  EXPECT_TRUE(seen.count("A 20000") && seen.count("B     1"));
}

// An import waiting for more of its data holds no lock: another import
// into the table completes meanwhile, and a reader sees the first one's
// records arrive before it has finished.
TEST_F(QvdbfNoLostTest, AnImportBetweenBlocksLetsAnotherImportIn) {
  MakeTable("t.dbf", "O", 0);
  WriteRows("a.txt", "A", 20000);
  WriteRows("b.txt", "B", 300);
  const std::vector<uint8_t> a = ReadBytes("a.txt");
  const std::string rows(a.begin(), a.end());
  ASSERT_EQ(mkfifo("feed", 0600), 0);
  pid_t importer = StartQvdbf({"import", "t.dbf", "feed"});
  int feed = open("feed", O_WRONLY);
  ASSERT_GE(feed, 0);
  const size_t half = rows.find('\n', rows.size() / 2) + 1;
  ASSERT_EQ(write(feed, rows.data(), half), ssize_t(half));
  // Records of the first half arrive while the importer waits for the rest.
  uint32_t seen = 0;
  for (int i = 0; i < 500 && seen == 0; ++i) {
    seen = HeaderCount(ReadBytes("t.dbf"));
    if (seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, 10000u + 1);
  ToolRun r = Qvdbf("import t.dbf b.txt --wait 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "300 records imported, 0 lines skipped, 0 values changed\n");
  ASSERT_EQ(write(feed, rows.data() + half, rows.size() - half), ssize_t(rows.size() - half));
  close(feed);
  EXPECT_EQ(ExitCodeOf(importer), 0);
  std::vector<uint8_t> t = ReadBytes("t.dbf");
  ASSERT_EQ(HeaderCount(t), 20300u);
  ASSERT_EQ(t.size(), kHeader + 20300 * kRecord + 1);
  std::set<std::string> distinct;
  size_t b_before_last_a = 0;
  bool a_after = false;
  for (size_t i = 20300; i-- > 0;) {
    const char* rec = reinterpret_cast<const char*>(t.data()) + kHeader + i * kRecord + 1;
    distinct.insert(std::string(rec, kRecord - 1));
    if (rec[0] == 'A') a_after = true;
    if (rec[0] == 'B' && a_after) ++b_before_last_a;
  }
  EXPECT_EQ(distinct.size(), 20300u);
  EXPECT_EQ(b_before_last_a, 300u);  // the second import's records sit between the first's
}

// The wait for the append lock: another program holds it; the import gives
// up after --wait seconds with a clear message and changes nothing.
TEST_F(QvdbfNoLostTest, ImportWaitsForTheAppendLockAndThenGivesUp) {
  MakeTable("t.dbf", "O", 1);
  const std::vector<uint8_t> old = ReadBytes("t.dbf");
  WriteRows("rows.txt", "I", 5);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // Holds the append byte (lock base + 1) of the table.
    int fd = open("t.dbf", O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000001;
    fl.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_TRUE(qvtest::ReadByteWithin(ready[0], &c));
  ToolRun r = Qvdbf("import t.dbf rows.txt --wait 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Cannot take the append lock of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("another program held it for 1 seconds"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes("t.dbf"), old);
  // Released while the import waits: it goes on.
  pid_t importer = StartQvdbf({"import", "t.dbf", "rows.txt", "--wait", "20"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(ExitCodeOf(holder), 0);
  EXPECT_EQ(ExitCodeOf(importer), 0);
  EXPECT_EQ(HeaderCount(ReadBytes("t.dbf")), 6u);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// Records beyond the header's count while another program appends are
// its own: no reader advises a repair then.
TEST_F(QvdbfNoLostTest, NoRepairAdviceWhileAnotherProgramAppends) {
  MakeTable("t.dbf", "R", 5);
  std::vector<uint8_t> b = ReadBytes("t.dbf");
  b[4] = 2;  // two counted, five written: an append under way
  qvtest::WriteBytes("t.dbf", b);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // Holds the append byte (lock base + 1) of the table, as an appender.
    int fd = open("t.dbf", O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000001;
    fl.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_TRUE(qvtest::ReadByteWithin(ready[0], &c));
  for (const char* command : {"list t.dbf", "info t.dbf", "eval t.dbf SEQ"}) {
    ToolRun r = Shell(std::string("QVDBF ") + command + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out, "") << command;
  }
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(ExitCodeOf(holder), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  // Nobody appends now: the advice.
  ToolRun r = Shell("QVDBF list t.dbf 2>&1 >/dev/null");
  EXPECT_NE(r.out.find("`qvdbf repair t.dbf`"), std::string::npos) << r.out;
  ASSERT_EQ(Qvdbf("repair t.dbf").status, 0);

  // Readers beside a program appending one record after another never see
  // a reason for the advice (bounded: the appender makes 150 records).
  pid_t appender = fork();
  if (appender == 0) {
    const std::string cmd = std::string("for i in $(seq 150); do LC_ALL=C ") + QVDBF_PATH +
                            " append t.dbf TAG=A SEQ=$i >/dev/null || exit 1; done";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  int reads = 0;
  int status = 0;
  pid_t ended = 0;
  for (; (ended = waitpid(appender, &status, WNOHANG)) == 0 && reads < 2000; ++reads) {
    seen += Shell("QVDBF list t.dbf --limit 1 2>&1 >/dev/null").out;
  }
  if (ended == 0) {
    kill(appender, SIGKILL);
    waitpid(appender, &status, 0);
    ADD_FAILURE() << "the appender did not end within 2000 reads";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(seen, "") << reads << " reads";
  EXPECT_GT(reads, 0);
  EXPECT_EQ(HeaderCount(ReadBytes("t.dbf")), CompleteRecords(ReadBytes("t.dbf")));
}

TEST_F(QvdbfNoLostTest, ReadingCommandsWarnAndRepairSetsTheCount) {
  MakeTable("t.dbf", "R", 5);
  // A program died after writing five records and a torn sixth, its header
  // still counting two.
  std::vector<uint8_t> b = ReadBytes("t.dbf");
  b.pop_back();  // the end marker
  b[4] = 2;
  b.insert(b.end(), {' ', 'X', ' '});
  qvtest::WriteBytes("t.dbf", b);
  const std::string warning =
      "qvdbf: the header counts 2 records, the file holds 5; `qvdbf repair t.dbf` sets the count "
      "from the file\n";
  for (const char* command : {"list t.dbf", "info t.dbf", "eval t.dbf SEQ"}) {
    ToolRun r = Shell(std::string("QVDBF ") + command + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out, warning) << command;
  }
  ToolRun r = Qvdbf("repair t.dbf");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "t.dbf: the header counted 2 records, the file holds 5 records; the count is set, "
            "the 3 bytes after the last complete record cut\n");
  std::vector<uint8_t> fixed = ReadBytes("t.dbf");
  ASSERT_EQ(fixed.size(), kHeader + 5 * kRecord + 1);
  EXPECT_EQ(HeaderCount(fixed), 5u);
  EXPECT_EQ(fixed.back(), 0x1A);
  EXPECT_EQ(std::vector<uint8_t>(fixed.begin() + 12, fixed.end() - 1),
            std::vector<uint8_t>(b.begin() + 12, b.end() - 3));
  r = Shell("QVDBF list t.dbf 2>&1 >/dev/null");
  EXPECT_EQ(r.out, "");
  r = Qvdbf("repair t.dbf");
  EXPECT_EQ(r.out, "t.dbf: 5 records, nothing to repair\n");
  EXPECT_EQ(ReadBytes("t.dbf"), fixed);
  // Another DBF reader agrees.
  r = Shell("/usr/bin/python3 -c \"import dbfread; print(len(list(dbfread.DBF('t.dbf'))))\"");
  if (r.status == 0) {
    EXPECT_EQ(r.out, "5\n");
  }
}

// A create-import killed after its new table got the table's name and before
// its memo file did left that memo file in its work folder: repair puts it
// beside its table and says so.
TEST_F(QvdbfNoLostTest, RepairFinishesAReplacementKilledBetweenItsRenames) {
  qvtest::WriteText("memodefs.txt", "tag,C,1,0\nnote,M,10,0\n");
  qvtest::WriteText("made.txt", "A\n");
  ASSERT_EQ(Qvdbf("create-import memodefs.txt made.txt m.dbf").status, 0);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_EQ(ExitCodeOf(ended), 0);
  const std::string stale = ".QVTMP-" + std::to_string(ended);
  fs::create_directory(stale);
  const std::string left = "the new table's memo blocks";
  qvtest::WriteText(stale + "/m.dbt", left);
  ToolRun r = Qvdbf("repair m.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "m.dbt: the memo file of a replaced table, left in its work folder, is in place\n"
            "m.dbf: 1 record, nothing to repair\n");
  const std::vector<uint8_t> memo = ReadBytes("m.dbt");
  EXPECT_EQ(std::string(memo.begin(), memo.end()), left);
  EXPECT_TRUE(WorkFolders().empty());
}

// Killed at random moments, an import leaves a table that opens, whose
// header counts every complete record but at most one block (4096 records
// here), and that repair brings to the exact count. A killed create-import
// leaves the old table as it was, and its work folder goes with the next run.
TEST_F(QvdbfNoLostTest, KilledImportsLeaveCountsRepairCanFinish) {
  WriteRows("big.txt", "K", 200000);
  std::mt19937 random(20240307);
  for (int trial = 0; trial < 6; ++trial) {
    const bool create = trial % 2 == 1;
    if (!create || !fs::exists("t.dbf")) MakeTable("t.dbf", "O", 3);
    const std::vector<uint8_t> before = ReadBytes("t.dbf");
    pid_t p = create ? StartQvdbf({"create-import", "defs.txt", "big.txt", "t.dbf", "--replace"})
                     : StartQvdbf({"import", "t.dbf", "big.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    kill(p, SIGKILL);
    const int code = ExitCodeOf(p);
    std::vector<uint8_t> t = ReadBytes("t.dbf");
    if (create) {
      // The old table, or (when the kill came late, after the rename) the
      // whole new one.
      if (code == 0 || t != before) {
        EXPECT_EQ(HeaderCount(t), 200000u) << "trial " << trial;
        EXPECT_EQ(CompleteRecords(t), 200000u) << "trial " << trial;
      }
      MakeTable("other.dbf", "O", 1);  // a next run in the folder
      EXPECT_TRUE(WorkFolders().empty()) << "trial " << trial;
      continue;
    }
    ASSERT_GE(t.size(), kHeader);
    const size_t held = CompleteRecords(t), counted = HeaderCount(t);
    EXPECT_LE(counted, held) << "trial " << trial;
    EXPECT_LE(held - counted, 4096u) << "trial " << trial;
    EXPECT_GE(counted, 3u);
    EXPECT_EQ(Qvdbf("info t.dbf").status, 0);
    ToolRun r = Qvdbf("repair t.dbf");
    EXPECT_EQ(r.status, 0) << r.out;
    t = ReadBytes("t.dbf");
    EXPECT_EQ(HeaderCount(t), held);
    EXPECT_EQ(t.size(), kHeader + held * kRecord + 1);
    fs::remove("t.dbf");
  }
}

}  // namespace
