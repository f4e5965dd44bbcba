// LOCATE of a value held only by the last of 1,000,000 records (goal: at most
// 50 ms), exact, by prefix and without regard to case, and CONTINUE over a
// value that every tenth record holds. The peer is SQLite (when installed)
// answering the same question on the same rows in a database file without an
// index, so that it scans as the search does; its figure is printed with the
// ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sqlite_lib.h"
#include "engine/services/errors.h"
#include "engine/table/table.h"

namespace {

constexpr int kRecords = 1000000;

std::string Name(int i) {
  return "customer" + std::to_string(i);
}

struct Fixture {
  std::string dir;
  std::string table;
  std::string database;
  Fixture() {
    char tmpl[] = "/tmp/qvbench.XXXXXX";
    dir = mkdtemp(tmpl);
    table = dir + "/locate.dbf";
    database = dir + "/locate.sqlite";
    qv::StartTableEngine();
    qv::SetHandleErrorsAtOnce(false);
    std::vector<qv::DbfField> defs(4);
    defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 20;
    defs[1].name = "CITY", defs[1].type = 'C', defs[1].length = 20;
    defs[2].name = "AMOUNT", defs[2].type = 'N', defs[2].length = 10, defs[2].decimals = 2;
    defs[3].name = "ACTIVE", defs[3].type = 'L', defs[3].length = 1;
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, table, defs);
    qv::DbfFile t;
    t.file_name = table;
    qv::OpenDbf(t, 0x12);
    for (int i = 1; i <= kRecords; ++i) {
      char rec[64];
      std::snprintf(rec, sizeof rec, " %-20s%-20s%10.2f%c", Name(i).c_str(),
                    i % 10 == 0 ? "PARIS" : "LONDON", i * 0.25, i % 2 ? 'T' : 'F');
      std::memcpy(t.record.data(), rec, t.record_length);
      qv::AppendDbfRecord(t);
    }
    qv::CloseDbf(t);
  }
  ~Fixture() {
    qv::EndTableEngine();
    std::filesystem::remove_all(dir);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

double g_locate_ms = 0;  // exact Locate, for the ratio printed by the peer

void LocateLast(benchmark::State& state) {
  qv::USE(Data().table);
  const bool exact = state.range(0) == 0;
  const bool nocase = state.range(0) == 2;
  std::string value = Name(kRecords);
  if (exact) value.resize(20, ' ');
  if (nocase) value[0] = 'C';
  for (auto _ : state) {
    const bool found = qv::Locate("NAME", value, nocase, exact);
    if (!found || qv::RecNo() != kRecords) state.SkipWithError("not found");
  }
  const char* labels[] = {"exact", "prefix", "nocase"};
  state.SetLabel(labels[state.range(0)]);
  qv::CloseArea();
}
BENCHMARK(LocateLast)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The time of one exact Locate, measured apart so that the peer can print
// the ratio whatever the benchmark filter.
double MeasureLocateMs() {
  qv::USE(Data().table);
  std::string value = Name(kRecords);
  value.resize(20, ' ');
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    qv::Locate("NAME", value, false, true);
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  qv::CloseArea();
  return best;
}

void ContinueAll(benchmark::State& state) {
  qv::USE(Data().table);
  int64_t hits = 0;
  for (auto _ : state) {
    for (bool found = qv::Locate("CITY", std::string("PARIS"), false, false); found && !qv::dEOF();
         qv::Continue())
      ++hits;
  }
  state.SetItemsProcessed(hits);
  qv::CloseArea();
}
BENCHMARK(ContinueAll)->Unit(benchmark::kMillisecond);

// SQLite with the same rows in a database file.
struct Sqlite : bench::SqliteLib {
  sqlite3* db = nullptr;

  bool Load() {
    if (db != nullptr) return true;
    if (!SqliteLib::Load()) return false;
    open(Data().database.c_str(), &db);
    exec(db, "CREATE TABLE t(name TEXT, city TEXT, amount REAL, active INTEGER)", nullptr, nullptr,
         nullptr);
    exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    prepare(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
    for (int i = 1; i <= kRecords; ++i) {
      const std::string name = Name(i);
      bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      bind_text(ins, 2, i % 10 == 0 ? "PARIS" : "LONDON", -1, SQLITE_STATIC);
      bind_double(ins, 3, i * 0.25);
      bind_double(ins, 4, i % 2);
      step(ins);
      reset(ins);
    }
    finalize(ins);
    exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return true;
  }
};
Sqlite sqlite;

void SqlitePeer(benchmark::State& state) {
  if (!sqlite.Load()) {
    state.SkipWithError("libsqlite3 not installed");
    return;
  }
  sqlite3_stmt* q;
  sqlite.prepare(sqlite.db, "SELECT rowid FROM t WHERE name = ? LIMIT 1", -1, &q, nullptr);
  const std::string name = Name(kRecords);
  int64_t rowid = 0;
  for (auto _ : state) {
    sqlite.bind_text(q, 1, name.c_str(), -1, SQLITE_STATIC);
    if (sqlite.step(q) == SQLITE_ROW) rowid = sqlite.column_int(q, 0);
    sqlite.reset(q);
  }
  sqlite.finalize(q);
  if (rowid != kRecords) state.SkipWithError("not found");
  state.SetLabel("SELECT rowid FROM t WHERE name = ? (no index)");
}
BENCHMARK(SqlitePeer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio, from one measurement of each.
  g_locate_ms = MeasureLocateMs();
  if (sqlite.Load()) {
    sqlite3_stmt* q;
    sqlite.prepare(sqlite.db, "SELECT rowid FROM t WHERE name = ? LIMIT 1", -1, &q, nullptr);
    const std::string name = Name(kRecords);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      sqlite.bind_text(q, 1, name.c_str(), -1, SQLITE_STATIC);
      sqlite.step(q);
      sqlite.reset(q);
      const auto end = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    sqlite.finalize(q);
    std::printf("Locate in the last of %d records: %.1f ms; SQLite scan: %.1f ms; ratio %.2f\n",
                kRecords, g_locate_ms, best, g_locate_ms / best);
  } else {
    std::printf("Locate in the last of %d records: %.1f ms (SQLite not installed)\n", kRecords,
                g_locate_ms);
  }
  benchmark::Shutdown();
  return 0;
}
