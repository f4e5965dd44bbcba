// Two programs post edits and inserts through TQvDbf to one shared table
// with a production index at the same time: every change lands once, the
// lock-failed event fires while the other program holds a record, and the
// index afterwards equals a fresh build.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "components/qvfiledataset.h"
#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/services/text.h"
#include "tests/components/dataset_testing.h"

namespace {

using qv::TQvDbf;

const std::vector<qvtest::FieldSpec> kOrders = {{"ID", 'C', 4}, {"QTY", 'N', 6}, {"BY", 'C', 1}};
constexpr int kBase = 12;     // records R01..R12 at the start
constexpr int kInserts = 30;  // per program
constexpr int kRounds = 30;   // edits per program

std::string Id(char prefix, int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d", prefix, n);
  return buf;
}

void OpenOrders(TQvDbf& ds) {
  ds.DbfFileName = "ORDERS.DBF";
  ds.IndexList = {"ID,F,F,ID", ""};
  ds.Open();
}

// One program's work: edits of its own base records (odd for A, even for B)
// and inserts of its own new records, each posted at once. At the start A
// holds the lock of record 2, B's first record to edit, for a while.
int Program(char who, int signal_fd, int wait_fd) {
  qv::platform::SetUi(nullptr);
  qv::SetHandleErrorsAtOnce(false);
  int failed_events = 0;
  try {
    TQvDbf ds;
    OpenOrders(ds);
    if (!ds.Active()) return 10;
    ds.OnRLockFailedOnPost = [&](qv::DataSet&, bool& retry) {
      ++failed_events;
      qv::platform::SleepMs(5);
      retry = true;
    };
    ds.OnALockFailedOnInsert = [&](qv::DataSet&, bool& retry) {
      qv::platform::SleepMs(1);
      retry = true;
    };
    char c = 0;
    if (who == 'A') {
      // Hold record 2 (one of B's) as another program would, then let B go.
      qv::Select(30);
      qv::USE("ORDERS.DBF ALIAS HOLD");
      qv::GO(2);
      if (!qv::RLock()) return 11;
      if (write(signal_fd, &c, 1) != 1) return 12;
      qv::platform::SleepMs(300);
      qv::Unlock();
      qv::CloseArea();
    } else {
      if (!qvtest::ReadByteWithin(wait_fd, &c)) return 13;
    }
    const int parity = who == 'A' ? 1 : 0;
    for (int i = 0; i < kRounds; ++i) {
      // Edit: one of this program's base records, found by key.
      const int r = 1 + ((2 * i + 1 - parity) % kBase);
      if (!ds.Locate("ID", {Id('R', r)}, 0)) return 14;
      ds.Edit();
      ds.FieldByName("QTY").SetAsInteger(ds.FieldByName("QTY").AsInteger() + 1);
      ds.FieldByName("BY").SetAsString(std::string(1, who));
      ds.Post();
      // Insert: a new record of this program.
      if (i < kInserts) {
        ds.Append();
        ds.FieldByName("ID").SetAsString(Id(who, i + 1));
        ds.FieldByName("QTY").SetAsInteger(i + 1);
        ds.FieldByName("BY").SetAsString(std::string(1, who));
        ds.Post();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%c: %s\n", who, e.what());
    return 20;
  }
  std::ofstream(std::string("events_") + who) << failed_events;
  return 0;
}

class QvDbfSharedTest : public dstest::DataSetTest {};

// The base records R01..R12 and their index ORDERS.MDX.
void MakeOrders() {
  qvtest::TableBuilder table(kOrders);
  for (int r = 1; r <= kBase; ++r) table.Row({Id('R', r), "0", ""});
  table.Write("ORDERS.DBF");
  TQvDbf ds;
  OpenOrders(ds);  // builds ORDERS.MDX
  ASSERT_TRUE(ds.Active());
}

TEST_F(QvDbfSharedTest, TwoProgramsPostToOneIndexedTable) {
  ASSERT_NO_FATAL_FAILURE(MakeOrders());
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::map<pid_t, char> programs;
  for (char who : {'A', 'B'}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Program(who, go[1], go[0]));
    programs[pid] = who;
  }
  for (auto& [pid, who] : programs) EXPECT_EQ(qvtest::WaitChild(pid), 0) << who;
  // B met the record A held: its handler ran (and retried) until A let go.
  int b_events = 0;
  std::ifstream("events_B") >> b_events;
  EXPECT_GT(b_events, 0);

  // Every change once: the base records carry the edits, the new ones are
  // there exactly once each.
  const std::vector<std::string> stored = dstest::ReadDbfRecords("ORDERS.DBF");
  ASSERT_EQ(stored.size(), static_cast<size_t>(kBase + 2 * kInserts));
  std::map<std::string, int> ids;
  int edits = 0;
  for (const std::string& rec : stored) {
    const std::string id = rec.substr(1, 4);
    ++ids[qv::AllTrim(id)];
    if (id[0] == 'R') edits += qv::TextToLong(rec.substr(5, 6));
  }
  EXPECT_EQ(edits, 2 * kRounds);
  EXPECT_EQ(ids.size(), stored.size());
  for (int i = 1; i <= kInserts; ++i) {
    EXPECT_EQ(ids[Id('A', i)], 1) << i;
    EXPECT_EQ(ids[Id('B', i)], 1) << i;
  }

  // The index in key order equals the keys sorted, as a fresh build has them.
  TQvDbf ds;
  OpenOrders(ds);
  std::vector<std::string> walked;
  for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(ds.FieldByName("ID").AsString());
  std::vector<std::string> sorted;
  for (const auto& [id, n] : ids) sorted.push_back(id);
  EXPECT_EQ(walked, sorted);
  ds.Close();
  ds.CreateIndex = qv::TCreateIndexType::ciAlways;  // a fresh build
  OpenOrders(ds);
  std::vector<std::string> rebuilt;
  for (ds.First(); !ds.Eof(); ds.Next()) rebuilt.push_back(ds.FieldByName("ID").AsString());
  EXPECT_EQ(walked, rebuilt);
}

// Programs that come and go all the time: each opens the shared indexed
// table (the open erases a semaphore file nobody uses, then logs in), reads
// in key order, changes its own record and closes (logs out), again and
// again, while the others do the same. No open, read or write may fail: the
// semaphore file is never missing or half written for a program that needs
// it. At the end the last one out has removed it, and the tag holds every
// record in order.
int ComeAndGo(int who, int cycles) {
  qv::platform::SetUi(nullptr);
  qv::SetHandleErrorsAtOnce(false);
  try {
    for (int i = 0; i < cycles; ++i) {
      TQvDbf ds;
      OpenOrders(ds);
      if (!ds.Active()) return 10;
      int seen = 0;
      for (ds.First(); !ds.Eof() && seen < 4; ds.Next()) ++seen;
      if (seen != 4) return 11;
      if (i % 3 == 0) {
        ds.OnRLockFailedOnPost = [](qv::DataSet&, bool& retry) {
          qv::platform::SleepMs(1);
          retry = true;
        };
        if (!ds.Locate("ID", {Id('R', who + 1)}, 0)) return 12;
        ds.Edit();
        ds.FieldByName("QTY").SetAsInteger(ds.FieldByName("QTY").AsInteger() + 1);
        ds.Post();
      }
      ds.Close();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "program %d: %s\n", who, e.what());
    return 20;
  }
  return 0;
}

TEST_F(QvDbfSharedTest, ProgramsLoggingInAndOutAllTheTimeNeverFail) {
  constexpr int kPrograms = 6;
  constexpr int kCycles = 40;
  ASSERT_NO_FATAL_FAILURE(MakeOrders());
  std::vector<pid_t> programs;
  for (int who = 0; who < kPrograms; ++who) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(ComeAndGo(who, kCycles));
    programs.push_back(pid);
  }
  for (size_t i = 0; i < programs.size(); ++i)
    EXPECT_EQ(qvtest::WaitChild(programs[i]), 0) << "program " << i;
  EXPECT_FALSE(std::ifstream("ORDERS.@S@").good());  // the last one out removed it

  const std::vector<std::string> stored = dstest::ReadDbfRecords("ORDERS.DBF");
  ASSERT_EQ(stored.size(), static_cast<size_t>(kBase));
  for (int who = 0; who < kPrograms; ++who) {
    EXPECT_EQ(qv::TextToLong(stored[static_cast<size_t>(who)].substr(5, 6)), (kCycles + 2) / 3)
        << who;
  }
  TQvDbf ds;
  OpenOrders(ds);
  std::vector<std::string> walked;
  for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(ds.FieldByName("ID").AsString());
  EXPECT_EQ(walked.size(), static_cast<size_t>(kBase));
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
}

// The semaphore file's first four bytes: users, readers, update counter.
std::vector<uint8_t> SemaphoreRecord() {
  std::ifstream in("ORDERS.@S@", std::ios::binary);
  std::vector<uint8_t> b(4, 0xFF);
  in.read(reinterpret_cast<char*>(b.data()), 4);
  return b;
}

// A scan in a tag order (as an item model fetching rows makes) is one reader
// from its start to its end, not one per move; afterwards the table takes
// writes at once.
TEST_F(QvDbfSharedTest, AScanInATagOrderIsOneReaderUntilItEnds) {
  qvtest::TableBuilder table(kOrders);
  for (int r = kBase; r >= 1; --r) table.Row({Id('R', r), "0", ""});
  table.Write("ORDERS.DBF");
  TQvDbf ds;
  OpenOrders(ds);
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(SemaphoreRecord()[1], 0);  // nobody reading
  ds.First();
  ds.BeginScan();
  const std::vector<uint8_t> during = SemaphoreRecord();
  EXPECT_EQ(during[1], 1);
  std::vector<std::string> walked;
  for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(ds.FieldByName("ID").AsString());
  EXPECT_EQ(walked.size(), static_cast<size_t>(kBase));
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_EQ(SemaphoreRecord(), during);  // the moves did not register one by one
  ds.EndScan();
  EXPECT_EQ(SemaphoreRecord()[1], 0);
  EXPECT_EQ(ds.FieldByName("ID").AsString(), Id('R', 1));  // back where the scan began
  // A post right after the scan: no reader is left to wait for.
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(5);
  ds.Post();
  EXPECT_EQ(SemaphoreRecord()[1], 0);
  // A dataset with an edit pending holds nothing over a scan.
  ds.Edit();
  ds.BeginScan();
  EXPECT_EQ(SemaphoreRecord()[1], 0);
  ds.EndScan();
  ds.Cancel();
  // In natural order neither the scan nor its moves count as readers: they
  // never touch the index.
  qv::Select(ds.WorkAreaNo());
  qv::Set_Order_To(0);
  const std::vector<uint8_t> before = SemaphoreRecord();
  ds.BeginScan();
  EXPECT_EQ(SemaphoreRecord()[1], 0);
  std::vector<std::string> natural;
  for (ds.First(); !ds.Eof(); ds.Next()) natural.push_back(ds.FieldByName("ID").AsString());
  ds.EndScan();
  EXPECT_EQ(natural.size(), static_cast<size_t>(kBase));
  EXPECT_EQ(natural.front(), Id('R', kBase));  // the records' own order
  EXPECT_EQ(SemaphoreRecord(), before);
}

}  // namespace
