// Several engines on several threads at once, each thread with its own:
// readers scanning one table and checking its sum in the order of the file
// and of a tag, writers appending to and changing one shared indexed table,
// and a thread whose calls fail, all at the same time. The build under
// ThreadSanitizer runs this too. Afterwards every tag of the written table
// is equal to a rebuild.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/engine.h"
#include "components/importtask.h"
#include "engine/core/engine.h"
#include "engine/index/index.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "engine/table/import.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "quorvin/quorvin.h"
#include "support/qvtest.h"

namespace {

constexpr int kReaders = 3;
constexpr int kWriters = 3;
constexpr int kAppends = 40;  // by each writer
constexpr int kScans = 4;     // by each reader, in each order
constexpr int kReadRecords = 200;

// Runs the bodies on threads of their own, all at once, and waits for them
// at most `seconds`. What a body throws is a failure of the test. A thread
// still running then fails the test and ends the program: a hang is never
// waited out.
void RunAtOnce(const std::vector<std::function<void()>>& bodies, int seconds = 240) {
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  std::vector<std::string> failures(bodies.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        bodies[i]();
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
      std::lock_guard<std::mutex> lock(m);
      ++done;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds),
                     [&] { return done == static_cast<int>(bodies.size()); })) {
      std::fprintf(stderr, "%d of %zu threads still running after %d s\n",
                   static_cast<int>(bodies.size()) - done, bodies.size(), seconds);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
}

class ApiThreadsTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    TempDirTest::SetUp();
  }
};

// The tags of the table's production index against a rebuild, on an engine
// of the engine's own interface; its record count.
std::vector<std::string> CheckTags(const std::string& table, int32_t* records) {
  qv::Engine engine;
  qv::EngineScope scope(engine);
  qv::EngineStart();
  qv::SetHandleErrorsAtOnce(false);
  qv::USE(qv::UseRequest{table, true, ""});
  std::vector<std::string> faults;
  if (qv::Errors().ErrorCode != 0 || !qv::SetIndexTo("")) {
    faults.push_back("cannot open " + table + ": " + qv::Errors().ErrorMessage);
  } else {
    faults = qv::CheckIndex();
  }
  *records = qv::RecCount();
  qv::EngineShutdown();
  return faults;
}

TEST_F(ApiThreadsTest, EnginesOnThreadsAtOnceShareNothing) {
  // The table the readers read: AMOUNT 1 to kReadRecords, in reverse in
  // the file, so that the tag's order is not the file's.
  int64_t want_sum = 0;
  {
    quorvin::Engine engine;
    quorvin::Table t = engine.Create("read.dbf", {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}});
    for (int i = kReadRecords; i >= 1; --i) {
      t.Append({{"NAME", "R" + std::to_string(i)}, {"AMOUNT", std::to_string(i) + ".25"}});
      want_sum += 100 * i + 25;
    }
    t.CreateIndex("AMOUNT", "AMOUNT");
    quorvin::Table w = engine.Create("write.dbf", {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 0}});
    w.CreateIndex("NAME", "NAME");
    w.CreateIndex("BIG", "AMOUNT", "AMOUNT >= 20");
  }

  std::vector<std::function<void()>> bodies;
  for (int r = 0; r < kReaders; ++r) {
    bodies.push_back([want_sum] {
      quorvin::Engine engine;
      quorvin::Table t = engine.Open("read.dbf", quorvin::Mode::ReadOnly);
      for (int k = 0; k < kScans; ++k) {
        int64_t sum = 0;
        for (const quorvin::Record& rec : t.Scan()) sum += std::llround(rec.Number("AMOUNT") * 100);
        if (sum != want_sum) throw std::runtime_error("sum " + std::to_string(sum));
        double last = 0;
        int64_t tagged = 0;
        for (const quorvin::Record& rec : t.Scan("AMOUNT")) {
          const double v = rec.Number("AMOUNT");
          if (v < last) throw std::runtime_error("AMOUNT out of order: " + rec.Text("AMOUNT"));
          last = v;
          tagged += std::llround(v * 100);
        }
        if (tagged != want_sum)
          throw std::runtime_error("sum in tag order " + std::to_string(tagged));
        if (t.Find("AMOUNT", "17.25") != std::optional<int64_t>(kReadRecords - 16))
          throw std::runtime_error("Find");
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    bodies.push_back([w] {
      quorvin::Engine engine;
      quorvin::Table t = engine.Open("write.dbf");
      t.SetLockWait(60000);
      for (int i = 0; i < kAppends; ++i) {
        const int64_t n = t.Append({{"NAME", "W" + std::to_string(w) + "-" + std::to_string(i)},
                                    {"AMOUNT", std::to_string(i)}});
        if (i % 5 == 0) t.Replace(n, {{"AMOUNT", std::to_string(i + 100)}});
        if (i % 7 == 0) t.Delete(n);
      }
    });
  }
  bodies.push_back([] {
    quorvin::Engine engine;
    for (int k = 0; k < 30; ++k) {
      try {
        engine.Open("missing" + std::to_string(k) + ".dbf");
        throw std::runtime_error("a missing table opened");
      } catch (const quorvin::Error& e) {
        if (e.code() != 2 ||
            e.message().find("missing" + std::to_string(k) + ".dbf") == std::string::npos) {
          throw std::runtime_error(std::string("wrong error: ") + e.what());
        }
      }
      quorvin::Table t = engine.Open("read.dbf", quorvin::Mode::ReadOnly);
      try {
        t.Read(kReadRecords + 1);
        throw std::runtime_error("read past the end");
      } catch (const quorvin::InvalidArgument& e) {
        if (e.code() != 212) throw std::runtime_error(std::string("wrong error: ") + e.what());
      }
    }
  });
  RunAtOnce(bodies);

  int32_t records = 0;
  EXPECT_EQ(CheckTags("write.dbf", &records), std::vector<std::string>());
  EXPECT_EQ(records, kWriters * kAppends);
  quorvin::Engine engine;
  quorvin::Table t = engine.Open("write.dbf", quorvin::Mode::ReadOnly);
  int big = 0, deleted = 0;
  for (const quorvin::Record& r : t.Scan("BIG")) big += r.Number("AMOUNT") >= 20;
  for (const quorvin::Record& r : t.Scan()) deleted += r.Deleted();
  // Per writer: 20 to 39, and 0, 5, 10 and 15 replaced by 100 and more.
  EXPECT_EQ(big, kWriters * (20 + 4));
  EXPECT_EQ(deleted, kWriters * 6);
}

// Two engines import at once, each on several threads of its own (the
// chunks of its data file read by worker engines): each table is the one an
// import on one thread makes.
TEST_F(ApiThreadsTest, ImportsOnSeveralThreadsInTwoEnginesAtOnce) {
  std::string data = "NAME,QTY\r\n";
  for (int i = 1; i <= 600; ++i)
    data += (i % 3 == 0 ? "\"two\nlines " : "\"a \"\"q\"\" ") + std::to_string(i) + "\"," +
            (i % 7 == 0 ? "x" : "") + std::to_string(i) + "\r\n";
  qvtest::WriteText("data.csv", data);
  qvtest::WriteText("defs.txt", "name,C,14,0\nqty,N,6,0\n");
  auto import = [](const std::string& table) {
    qv::Engine engine;
    qv::EngineScope scope(engine);
    qv::EngineStart();
    qv::Importing().ImportCsv = true;
    qv::Importing().ImportHeader = true;
    qv::Importing().ImportChunkBytes = 200;
    qv::ImportOptions options;
    options.separator = ',';
    const qv::ImportTaskResult r = qv::CreateAndImport("defs.txt", "data.csv", table, options);
    qv::EngineShutdown();
    if (!r.ok || r.imported != 600) throw std::runtime_error(table + ": " + r.error);
  };
  qv::SetThreadCount(1);
  import("one.dbf");
  qv::SetThreadCount(4);
  RunAtOnce({[&] { import("a.dbf"); }, [&] { import("b.dbf"); }});
  qv::SetThreadCount(0);
  const std::vector<uint8_t> one = qvtest::ReadBytes("one.dbf");
  EXPECT_TRUE(qvtest::ReadBytes("a.dbf") == one);
  EXPECT_TRUE(qvtest::ReadBytes("b.dbf") == one);
}

}  // namespace
