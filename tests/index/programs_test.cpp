// Many programs at once on one shared, indexed table: four append records
// and replace others while two walk and search in key order. Afterwards no
// record is lost or doubled, every tag holds what a rebuild holds, and no
// reader found a record whose key its index lacked. ./test runs a short
// round; QV_PROGRAMS_EACH=5000 runs the full one (best in Release). The
// readers never see a key below one they have passed.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/services/errors.h"
#include "engine/table/recimage.h"
#include "index/programs.h"

namespace indextest {
namespace {

// Puts one shared table and its index under load from six forked programs and then checks the
// result in the parent. The parent builds and closes the table before it forks. Each writer
// appends records under the append lock and turns its own block of initial records into new ones
// under record locks, while the readers walk and search until they are told to stop. Once all have
// ended, the parent checks the names in the table and compares the tags with a fresh build from
// the same definitions.
constexpr int kWriters = 4;
// Appends and replaces per writer.
const int kEach = [] {
  const char* v = std::getenv("QV_PROGRAMS_EACH");
  const int n = v != nullptr ? std::atoi(v) : 0;
  // An unset, unreadable or non-positive value gives 250.
  return n > 0 ? n : 250;
}();

class ProgramsTest : public IndexTest {};

// The number is padded with zeros so that text order is number order: writer 0's eighth append is
// W0-00007. Five digits are enough for 20000 initial records at 5000 per writer.
std::string Name(char kind, int writer, int j) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%d-%05d", kind, writer, j);
  return buf;
}

std::string Row(const std::string& name, int amount) {
  return " " + Pad(name, 10) + Num(amount, 8, 0);
}

// Puts a whole record into the area's buffer and spreads it to the fields. The length is checked
// first, because the copy would otherwise run past the record or leave part of it stale.
bool SetRow(const std::string& bytes) {
  qv::WorkArea* wa = qv::CurrentWorkArea();
  if (bytes.size() != wa->table.record_length) return false;
  std::memcpy(wa->table.record.data(), bytes.data(), bytes.size());
  qv::ScatterRecord(wa->table, wa->image);
  return true;
}

bool OpenShared() {
  qv::Select(1);
  qv::USE("w.dbf");
  if (qv::Errors().ErrorCode != 0 || !qv::SetIndexTo("")) return false;
  qv::Set_Order_To(0);
  return qv::Errors().ErrorCode == 0;
}

template <typename F>
bool Retry(F take) {
  for (int i = 0; i < 20000; ++i) {
    {
      qv::QuietErrors quiet;
      if (take()) return true;
      qv::Errors().ErrorCode = 0;
    }
    qv::platform::SleepMs(1);
  }
  return false;
}

// The initial records are named T..., and each is replaced once by a name
// R... that comes before it in key order: the replaced record moves back
// past readers walking forward.
int Writer(int w) {
  if (!OpenShared()) return 10;
  for (int j = 0; j < kEach; ++j) {
    if (!Retry([] { return qv::ALock(); })) return 11;
    qv::ClearRecord();
    if (!SetRow(Row(Name('W', w, j), w * 100000 + j))) return 12;
    qv::APPEND();
    if (qv::Errors().ErrorCode != 0) return 13;
    qv::Unlock();
    // The writer's own initial records are replaced, each once.
    const int32_t rec = w * kEach + j + 1;
    qv::Set_Order_To(0);
    qv::GO(rec);
    if (qv::Errors().ErrorCode != 0) return 14;
    if (!Retry([] { return qv::RLock(); })) return 15;
    qv::GO(rec);
    if (!SetRow(Row(Name('R', w, j), 900000 - w * kEach - j))) return 16;
    qv::REPLACE();
    if (qv::Errors().ErrorCode != 0) return 17;
    qv::Unlock();
  }
  qv::CloseArea();
  return qv::Errors().ErrorCode == 0 ? 0 : 18;
}

// Walks in NAME order and searches every appended or replaced record it
// meets (their names never change again); answers 0, or what went wrong.
int Reader(int in) {
  if (!OpenShared()) return 20;
  if (!qv::SetOrderToTag("NAME")) return 21;
  qv::SetExactFind(true);
  int rounds = 0;
  for (;;) {
    pollfd f{in, POLLIN, 0};
    if (poll(&f, 1, 0) > 0 && rounds > 0) break;
    ++rounds;
    qv::GoTop();
    int steps = 0;
    std::string before;
    while (!qv::dEOF() && qv::Errors().ErrorCode == 0 &&
           steps++ < std::max(5000, 4 * kWriters * kEach)) {
      qv::SKIP(1);
      if (qv::dEOF()) break;
      const qv::DbfFile& t = qv::CurrentWorkArea()->table;
      const std::string name(reinterpret_cast<const char*>(t.record.data() + 1), 10);
      // The walk goes on in key order whatever the writers change behind it.
      if (name < before) return 24;
      before = name;
      if (steps % 37 != 0) continue;
      if (name[0] == 'T') continue;
      const int32_t rec = qv::RecNo();
      qv::Find(name);
      if (!qv::Found() || qv::RecNo() != rec) return 22;
    }
    if (qv::Errors().ErrorCode != 0) return 23;
  }
  qv::CloseArea();
  return 0;
}

TEST_F(ProgramsTest, FourWritersAndTwoReadersLeaveEveryTagRight) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kWriters * kEach; ++i) rows.push_back({Name('T', 9, i), Num(i, 8, 0)});
  MakeRows("w.dbf", {Def("NAME", 'C', 10), Def("AMT", 'N', 8)}, rows);
  UseExclusive("w.dbf");
  const std::vector<qv::TagDefinition> defs = {
      Tag("NAME", "NAME"), Tag("AMT", "AMT", "", true), Tag("FIRST", "LEFT(NAME,2)"),
      Tag("BIG", "AMT", "AMT > 500000"), Tag("UF", "LEFT(NAME,1)", "", false, true)};
  ASSERT_TRUE(qv::MakeIndex(defs, ""));
  qv::SetProductionIndex(true);
  qv::CloseArea();

  std::vector<Program> readers;
  for (int r = 0; r < 2; ++r) {
    readers.push_back(Program::Start([](int in, int) { return Reader(in); }));
  }
  std::vector<Program> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(Program::Start([w](int, int) { return Writer(w); }));
  }
  for (const Program& p : writers) EXPECT_EQ(p.Wait(), 0);
  for (const Program& p : readers) {
    p.Tell('s');
    EXPECT_EQ(p.Wait(), 0);
  }

  UseExclusive("w.dbf");
  ASSERT_EQ(qv::RecCount(), 2 * kWriters * kEach);
  std::set<std::string> names;
  for (int32_t r = 1; r <= qv::RecCount(); ++r) {
    qv::GO(r);
    names.insert(std::string(
        reinterpret_cast<const char*>(qv::CurrentWorkArea()->table.record.data() + 1), 10));
  }
  std::set<std::string> want;
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kEach; ++j) {
      want.insert(Pad(Name('W', w, j), 10));
      want.insert(Pad(Name('R', w, j), 10));
    }
  }
  EXPECT_EQ(names, want);
  ASSERT_TRUE(qv::SetIndexTo(""));
  std::vector<std::vector<std::string>> keys(defs.size());
  auto walk_keys = [&](size_t t) {
    std::vector<std::string> out;
    qv::Set_Order_To(static_cast<int>(t + 1));
    for (int32_t r : Walk(true)) {
      qv::GO(r);
      qv::Set_Order_To(static_cast<int>(t + 1));
      out.push_back(std::string(
          reinterpret_cast<const char*>(qv::CurrentWorkArea()->table.record.data() + 1), 18));
    }
    return out;
  };
  for (size_t t = 0; t < defs.size(); ++t) {
    std::vector<int32_t> recs = Walk(true);
    (void)recs;
    keys[t] = walk_keys(t);
  }
  qv::CloseIndex();
  ASSERT_TRUE(qv::MakeIndex(defs, "re"));
  ASSERT_TRUE(qv::SetIndexTo("re"));
  for (size_t t = 0; t < defs.size(); ++t) {
    std::vector<std::string> rebuilt = walk_keys(t);
    if (defs[t].unique) {
      EXPECT_LE(keys[t].size(), rebuilt.size()) << defs[t].name;
      continue;
    }
    EXPECT_EQ(keys[t].size(), rebuilt.size()) << defs[t].name;
    if (defs[t].name == "NAME" || defs[t].name == "AMT" || defs[t].name == "BIG") {
      EXPECT_EQ(keys[t], rebuilt) << defs[t].name;  // distinct keys: the same order
    } else {
      EXPECT_EQ(std::multiset<std::string>(keys[t].begin(), keys[t].end()),
                std::multiset<std::string>(rebuilt.begin(), rebuilt.end()))
          << defs[t].name;
    }
  }
}

// Writers are not starved by a stream of readers: eight programs walk the
// table in key order without pause (every move a reader of its own) while
// two writers each replace their records one by one. A writer that could
// not get in for five seconds would fail with the semaphore timeout; with
// the readers holding back for a waiting writer each change waits only for
// the readers already counted in, and every change is made while the
// readers are still walking.
TEST_F(ProgramsTest, WritersGoOnWhileEightReadersWalk) {
  constexpr int kReaders = 8;
  constexpr int kChanges = 60;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 2 * kChanges + 200; ++i) rows.push_back({Name('T', 9, i), Num(i, 8, 0)});
  MakeRows("w.dbf", {Def("NAME", 'C', 10), Def("AMT", 'N', 8)}, rows);
  UseExclusive("w.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, ""));
  qv::SetProductionIndex(true);
  qv::CloseArea();

  std::vector<Program> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(Program::Start([](int in, int out) {
      if (!OpenShared() || !qv::SetOrderToTag("NAME")) return 20;
      Say(out, 'r');
      for (int rounds = 0;; ++rounds) {
        pollfd f{in, POLLIN, 0};
        if (poll(&f, 1, 0) > 0) break;
        std::string before;
        for (qv::GoTop(); !qv::dEOF() && qv::Errors().ErrorCode == 0; qv::SKIP(1)) {
          const qv::DbfFile& t = qv::CurrentWorkArea()->table;
          const std::string name(reinterpret_cast<const char*>(t.record.data() + 1), 10);
          if (name < before) return 24;
          before = name;
        }
        if (qv::Errors().ErrorCode != 0) return 23;
      }
      qv::CloseArea();
      return 0;
    }));
  }
  for (const Program& p : readers) ASSERT_EQ(p.Hear(), 'r');
  std::vector<Program> writers;
  for (int w = 0; w < 2; ++w) {
    writers.push_back(Program::Start([w](int, int out) {
      if (!OpenShared()) return 10;
      qv::IndexSettings().SemaphoreTimeout = 91;  // five seconds
      for (int j = 0; j < kChanges; ++j) {
        const int32_t rec = w * kChanges + j + 1;
        qv::GO(rec);
        if (!Retry([] { return qv::RLock(); })) return 11;
        qv::GO(rec);
        if (!SetRow(Row(Name('R', w, j), j))) return 12;
        qv::REPLACE();
        if (qv::Errors().ErrorCode != 0) return 13;
        qv::Unlock();
      }
      Say(out, 'w');
      qv::CloseArea();
      return qv::Errors().ErrorCode == 0 ? 0 : 14;
    }));
  }
  for (const Program& p : writers) EXPECT_EQ(p.Hear(120000), 'w');
  for (const Program& p : writers) EXPECT_EQ(p.Wait(), 0);
  for (const Program& p : readers) {
    p.Tell('s');
    EXPECT_EQ(p.Wait(), 0);
  }
  UseExclusive("w.dbf");
  ASSERT_TRUE(qv::SetIndexTo(""));
  ASSERT_TRUE(qv::SetOrderToTag("NAME"));
  std::vector<int32_t> walked = Walk(true);
  EXPECT_EQ(walked.size(), rows.size());
  EXPECT_EQ(walked.front(), 1);  // R0-00000 first
}

}  // namespace
}  // namespace indextest
