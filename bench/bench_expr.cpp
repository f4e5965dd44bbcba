// Expression evaluation speed: two expressions compiled once and evaluated
// for each of 1,000,000 records, reported as nanoseconds per evaluation.
//
//   EvalOnly   the record bytes are put into the record buffer from memory,
//              so the figure is the evaluator's alone
//   ScanEval   GoTop/SKIP through the table file, evaluating at each record
//   SQLite     the same values computed by SQLite over an in-memory table,
//              when its library is installed (loaded at run time)
//
// And the compilation itself, in microseconds per expression:
//
//   CompileFree    compiles an expression and frees the oldest of the ones
//                  compiled before, with 0 or 1,000 others live (an
//                  application with many tags and filters open)
//   SqlitePrepare  SQLite prepares and finalizes the same computation
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/dbf_header.h"
#include "bench/sqlite_lib.h"
#include "components/engine.h"
#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/services/errors.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace {

// Every benchmark starts with Prepare, which builds the rows in `records` once, writes them to a
// DBF in a temporary folder and leaves that table open in the current work area. The engine
// benchmarks compile and evaluate against this work area, while the SQLite ones copy the same
// `records` into a memory database kept in `sqlite`. The first benchmark argument indexes
// kExpressions or the `sql` array at the same position, so these lists must stay in step. main
// closes the engine and then deletes the folder.
constexpr int kRecords = 1000000;
// Deletion flag, NAME, BORN, AMOUNT and ACTIVE make 40 bytes, with the fields at offsets 1, 21, 29
// and 39. Record, Load and the header's field list rely on this layout.
constexpr int kRecordLength = 1 + 20 + 8 + 10 + 1;
const char* const kExpressions[] = {"UPPER(NAME)+DTOS(BORN)", "AMOUNT > 1000 .AND. ACTIVE"};

std::vector<char> records;  // all records, as in the file
std::string directory;

// Writes exactly kRecordLength bytes with no terminator. For i = 5: "person number 5", 19550606,
// 6.25 right-aligned in 10 characters, and 'T'.
void Record(int i, char* r) {
  char buffer[64];
  // The blanks pad NAME and leave the first byte as a blank, which marks a DBF record as not
  // deleted.
  std::memset(r, ' ', kRecordLength);
  // The largest i, 999999, gives 20 characters and just fills NAME.
  std::snprintf(buffer, sizeof buffer, "person number %d", i);
  std::memcpy(r + 1, buffer, std::strlen(buffer));
  // Days stop at 28, so the date exists in any month.
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", 1950 + i % 60, 1 + i % 12, 1 + i % 28);
  std::memcpy(r + 21, buffer, 8);
  // Amounts run from 0.00 to 2498.75; those above 1000 start at i % 2000 = 801, so the comparison
  // gives both answers.
  std::snprintf(buffer, sizeof buffer, "%10.2f", (i % 2000) * 1.25);
  std::memcpy(r + 29, buffer, 10);
  r[39] = i % 3 ? 'T' : 'F';
}

// Later calls return at once because `records` is filled, which matters since the library may run
// a benchmark function several times.
void Prepare() {
  if (!records.empty()) return;
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/bench_expr.XXXXXX";
  directory = mkdtemp(tmpl);
  records.resize(size_t(kRecords) * kRecordLength);
  for (int i = 0; i < kRecords; ++i) Record(i, &records[size_t(i) * kRecordLength]);
  const std::string header = bench::DbfHeader(
      {{"NAME", 'C', 20, 0}, {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 10, 2}, {"ACTIVE", 'L', 1, 0}},
      uint32_t(kRecords));
  FILE* f = std::fopen((directory + "/BENCH.DBF").c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  std::fwrite(records.data(), 1, records.size(), f);
  // 0x1A is the DBF end-of-file mark.
  std::fputc(0x1A, f);
  std::fclose(f);
  // USE below names the table without a folder.
  if (chdir(directory.c_str()) != 0) std::abort();
  qv::EngineStart();
  qv::USE("bench");
  if (qv::Errors().ErrorCode != 0) std::abort();
}

void EvalOnly(benchmark::State& state) {
  Prepare();
  qv::CompiledExpr* e = qv::AssignExpr(kExpressions[state.range(0)]);
  qv::WorkArea* wa = qv::CurrentWorkArea();
  size_t checksum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      // Fills the record buffer directly, so no navigation call is timed.
      std::memcpy(wa->table.record.data(), &records[size_t(i) * kRecordLength], kRecordLength);
      const void* r = qv::EvaluateExpr(e);
      checksum += *static_cast<const unsigned char*>(r);
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetLabel(kExpressions[state.range(0)]);
  // A rate that is inverted gives seconds per evaluation: 0.05 s for one iteration of 1,000,000
  // prints as 50n.
  state.counters["time_per_eval"] =
      benchmark::Counter(double(state.iterations()) * kRecords,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  qv::FreeExpr(e);
}

void ScanEval(benchmark::State& state) {
  Prepare();
  qv::CompiledExpr* e = qv::AssignExpr(kExpressions[state.range(0)]);
  size_t checksum = 0, count = 0;
  for (auto _ : state) {
    // GoTop is needed in each iteration, as the previous one stopped at end of file.
    for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1), ++count)
      checksum += *static_cast<const unsigned char*>(qv::EvaluateExpr(e));
  }
  benchmark::DoNotOptimize(checksum);
  state.SetLabel(kExpressions[state.range(0)]);
  state.counters["time_per_record"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  qv::FreeExpr(e);
}

// SQLite with the same rows in memory.
struct Sqlite : bench::SqliteLib {
  sqlite3* db = nullptr;

  // Reads `records`, so Prepare must have run. A non-null db means the table is already loaded.
  bool Load() {
    if (db != nullptr) return true;
    if (!SqliteLib::Load()) return false;
    open(":memory:", &db);
    exec(db, "CREATE TABLE t(name TEXT, born TEXT, amount REAL, active INTEGER)", nullptr, nullptr,
         nullptr);
    // One transaction spares a commit for each inserted row.
    exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    prepare(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      const char* r = &records[size_t(i) * kRecordLength];
      // The length is explicit because fields have no terminator; trailing blanks are kept, as in
      // the DBF.
      bind_text(ins, 1, r + 1, 20, SQLITE_TRANSIENT);
      bind_text(ins, 2, r + 21, 8, SQLITE_TRANSIENT);
      // The copy ends the number for atof, since ACTIVE follows it directly.
      bind_double(ins, 3, std::atof(std::string(r + 29, 10).c_str()));
      bind_int(ins, 4, r[39] == 'T');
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
  Prepare();
  if (!sqlite.Load()) {
    state.SkipWithError("libsqlite3 not installed");
    return;
  }
  const char* sql[] = {"SELECT upper(name)||born FROM t", "SELECT amount > 1000 AND active FROM t"};
  sqlite3_stmt* q;
  sqlite.prepare(sqlite.db, sql[state.range(0)], -1, &q, nullptr);
  size_t checksum = 0, count = 0;
  for (auto _ : state) {
    while (sqlite.step(q) == SQLITE_ROW) {
      // The second query's 0 or 1 is converted to text here, so its digit is summed.
      checksum += *sqlite.column_text(q, 0);
      ++count;
    }
    sqlite.reset(q);
  }
  benchmark::DoNotOptimize(checksum);
  sqlite.finalize(q);
  state.SetLabel(sql[state.range(0)]);
  state.counters["time_per_row"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `live` is a ring of range(1) + 1 expressions: with 1000, each new one is compiled while 1000
// others exist.
void CompileFree(benchmark::State& state) {
  Prepare();
  const char* text = kExpressions[state.range(0)];
  std::vector<qv::CompiledExpr*> live(size_t(state.range(1)) + 1, nullptr);
  for (qv::CompiledExpr*& e : live) e = qv::AssignExpr(text);
  size_t oldest = 0;
  for (auto _ : state) {
    qv::FreeExpr(live[oldest]);
    live[oldest] = qv::AssignExpr(text);
    benchmark::DoNotOptimize(live[oldest]);
    oldest = (oldest + 1) % live.size();
  }
  for (qv::CompiledExpr*& e : live) qv::FreeExpr(e);
  state.SetLabel(std::string(text) + ", " + std::to_string(state.range(1)) + " live");
}

void SqlitePrepare(benchmark::State& state) {
  Prepare();
  if (!sqlite.Load()) {
    state.SkipWithError("libsqlite3 not installed");
    return;
  }
  const char* sql[] = {"SELECT upper(name)||born FROM t", "SELECT amount > 1000 AND active FROM t"};
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    sqlite.prepare(sqlite.db, sql[state.range(0)], -1, &q, nullptr);
    benchmark::DoNotOptimize(q);
    sqlite.finalize(q);
  }
  state.SetLabel(sql[state.range(0)]);
}

BENCHMARK(EvalOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanEval)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SqlitePeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Each pair is the expression's index and the number of other live expressions.
BENCHMARK(CompileFree)->Args({0, 0})->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMicrosecond);
BENCHMARK(SqlitePrepare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The engine is shut down before the folder holding its table is removed.
  qv::EngineShutdown();
  std::filesystem::remove_all(directory);
  return 0;
}
