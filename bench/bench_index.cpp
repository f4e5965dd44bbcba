// The index engine against SQLite on the same 1,000,000 rows (QV_BENCH_RECORDS
// changes the count): building a C(20), an N(10,2) and a D tag (the external
// sort path) against CREATE INDEX of the same three columns; random Finds
// against indexed lookups; a walk of every record in key order with SKIP
// against an ordered scan (ORDER BY the indexed column). Each figure is
// printed with SQLite's and the ratio; the build also prints the most memory
// it added while it ran.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/index_rows.h"
#include "bench/sqlite_lib.h"
#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/table.h"

namespace {

using bench::RssKb;
// Each value is worked out from the record number alone, so both engines hold the same rows and a
// key to search for can be made again without reading the table.
const auto Name = bench::RowName;
const auto Amount = bench::RowAmount;
const auto Born = bench::RowBorn;

int Records() {
  return bench::RecordsFromEnv(1000000);
}

// Highest resident size in KB seen so far. It is a global because the build calls SampleRss
// without arguments, and the Fixture sets it to the starting size just before the build.
long peak_rss = 0;
void SampleRss() {
  peak_rss = std::max(peak_rss, RssKb());
}

// Writes the table, then times the index build, all in the constructor. The table is left open at
// the end, and the functions below reach it through Select(1).
struct Fixture {
  std::string dir;
  std::string table;
  int records;
  double build_ms = 0;
  long build_rss_added_kb = 0;
  Fixture() : records(Records()) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvbench.XXXXXX";
    dir = mkdtemp(tmpl);
    // Code in this process that honours TMPDIR now puts its temporary files under dir, so the
    // destructor's remove_all takes them too.
    setenv("TMPDIR", dir.c_str(), 1);
    table = dir + "/idx.dbf";
    qv::StartTableEngine();
    qv::StartExprEngine();
    qv::StartIndexEngine();
    qv::SetHandleErrorsAtOnce(false);
    std::vector<qv::DbfField> defs(3);
    defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 20;
    defs[1].name = "AMOUNT", defs[1].type = 'N', defs[1].length = 10, defs[1].decimals = 2;
    defs[2].name = "BORN", defs[2].type = 'D', defs[2].length = 8;
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, table, defs);
    qv::DbfFile t;
    t.file_name = table;
    qv::OpenDbf(t, 0x12);
    for (int i = 1; i <= records; ++i) {
      char rec[64];
      // The leading blank is the deletion flag of a DBF record, so the layout is 1 + 20 + 10 + 8 =
      // 39 bytes. The widths pad but do not cut: a longer name would push the later fields out of
      // place.
      std::snprintf(rec, sizeof rec, " %-20s%10.2f%s", Name(i).c_str(), Amount(i), Born(i).c_str());
      std::memcpy(t.record.data(), rec, t.record_length);
      qv::AppendDbfRecord(t);
    }
    qv::CloseDbf(t);
    // The rows went in through a bare DbfFile before any tag existed, so MakeIndex meets a full
    // table and has to build every key.
    qv::USE(table + " exclusive");
    std::vector<qv::TagDefinition> tags(3);
    tags[0].name = "NAME", tags[0].key_expr = "NAME";
    tags[1].name = "AMOUNT", tags[1].key_expr = "AMOUNT";
    tags[2].name = "BORN", tags[2].key_expr = "BORN";
    // Taken after the rows are written, so that memory used for loading them does not count as the
    // build's.
    const long before = RssKb();
    peak_rss = before;
    qv::SetBuildProgress(SampleRss, 100);
    const auto a = std::chrono::steady_clock::now();
    if (!qv::MakeIndex(tags, ""))
      std::printf("MakeIndex failed: %s\n", qv::Errors().ErrorMessage.c_str());
    const auto b = std::chrono::steady_clock::now();
    qv::SetBuildProgress(nullptr, 0);
    build_ms = std::chrono::duration<double, std::milli>(b - a).count();
    // With 50,000 KB before and a peak of 82,000 KB this gives 32,000. A rise that falls between
    // two samples is not seen.
    build_rss_added_kb = peak_rss - before;
    qv::SetIndexTo("");
  }
  // The engines end before the directory goes, since the table is still open until then.
  ~Fixture() {
    qv::EndIndexEngine();
    qv::EndTableEngine();
    std::filesystem::remove_all(dir);
  }
};

// The first call builds the fixture and later calls return the same one. main calls it ahead of
// the benchmarks so that no benchmark's time includes the build.
Fixture& Data() {
  static Fixture f;
  return f;
}

// SQLite with the same rows in a table of its own, and its three indexes.
struct Sqlite : bench::SqliteLib {
  sqlite3* db = nullptr;
  double index_ms = 0;
  // Set before the attempt, so the library is looked for once; after a failure db stays null and
  // later calls return false from that.
  bool loaded = false;

  bool Ready() {
    if (loaded) return db != nullptr;
    loaded = true;
    if (!Load()) return false;
    open((Data().dir + "/idx.sqlite").c_str(), &db);
    exec(db, "CREATE TABLE t(name TEXT, amount REAL, born TEXT)", nullptr, nullptr, nullptr);
    // One transaction holds all the inserts; without it SQLite would commit after each row and
    // loading would take far longer.
    exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    prepare(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
    for (int i = 1; i <= Data().records; ++i) {
      const std::string name = Name(i);
      const std::string born = Born(i);
      // SQLITE_TRANSIENT makes SQLite copy the text. reset keeps the bindings, while name and born
      // are gone at the end of each pass.
      bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      bind_double(ins, 2, Amount(i));
      bind_text(ins, 3, born.c_str(), -1, SQLITE_TRANSIENT);
      step(ins);
      reset(ins);
    }
    finalize(ins);
    exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The rows are committed by now, so the clock covers the three CREATE INDEX statements alone,
    // as build_ms covers MakeIndex alone.
    const auto a = std::chrono::steady_clock::now();
    exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
    exec(db, "CREATE INDEX t_amount ON t(amount)", nullptr, nullptr, nullptr);
    exec(db, "CREATE INDEX t_born ON t(born)", nullptr, nullptr, nullptr);
    index_ms = bench::MsSince(a);
    return true;
  }
};
Sqlite sqlite;

constexpr int kFinds = 100000;

// The fixed seed gives the same list on every call, so both engines look up the same keys in the
// same order.
std::vector<int> RandomRecords() {
  std::mt19937 rng(42);
  std::vector<int> v(kFinds);
  // The remainder runs from 0 to records - 1 and the 1 added makes it a record number: of
  // 1,000,000 records, 0 becomes 1 and 999,999 becomes 1,000,000. Numbers may repeat.
  for (int& r : v) r = 1 + static_cast<int>(rng() % static_cast<unsigned>(Data().records));
  return v;
}

// Returns the milliseconds for all kFinds keys together. The key strings are made before the clock
// starts, and misses are counted inside the loop but printed after it stops.
double FindAll() {
  qv::Select(1);
  qv::SetOrderToTag("NAME");
  qv::SetExactFind(true);
  const std::vector<int> recs = RandomRecords();
  std::vector<std::string> keys;
  for (int r : recs) keys.push_back(Name(r));
  const auto a = std::chrono::steady_clock::now();
  int missing = 0;
  for (const std::string& k : keys) {
    qv::Find(k);
    if (!qv::Found()) ++missing;
  }
  const double ms = bench::MsSince(a);
  // The setting is global to the engine, so it is put back for whatever runs next.
  qv::SetExactFind(false);
  if (missing != 0) std::printf("Find: %d keys not found\n", missing);
  return ms;
}

// Needs a Ready that returned true, as it uses the loaded functions and the open database.
double SqliteLookups() {
  const std::vector<int> recs = RandomRecords();
  sqlite3_stmt* q;
  // amount and born are not in the index on name, so each lookup also has to fetch the table row.
  sqlite.prepare(sqlite.db, "SELECT rowid, name, amount, born FROM t WHERE name = ? LIMIT 1", -1,
                 &q, nullptr);
  std::vector<std::string> keys;
  for (int r : recs) keys.push_back(Name(r));
  const auto a = std::chrono::steady_clock::now();
  int missing = 0;
  for (const std::string& k : keys) {
    // No copy is needed here: keys does not change while the loop runs, so the pointer stays good
    // through step.
    sqlite.bind_text(q, 1, k.c_str(), -1, SQLITE_STATIC);
    if (sqlite.step(q) != SQLITE_ROW) ++missing;
    sqlite.reset(q);
  }
  const double ms = bench::MsSince(a);
  sqlite.finalize(q);
  if (missing != 0) std::printf("SQLite: %d keys not found\n", missing);
  return ms;
}

// Sets the order before the clock starts, then steps from the top until end of file; count
// receives the number of steps, which is the records visited.
double WalkAll(const char* tag, int64_t* count) {
  qv::Select(1);
  qv::SetOrderToTag(tag);
  const auto a = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1)) ++n;
  *count = n;
  return bench::MsSince(a);
}

double SqliteScan(const char* column, int64_t* count) {
  sqlite3_stmt* q;
  // The column name is joined into the text because a bound parameter would be a constant value
  // and would not order the rows.
  const std::string sql = std::string("SELECT rowid, name, amount, born FROM t ORDER BY ") + column;
  sqlite.prepare(sqlite.db, sql.c_str(), -1, &q, nullptr);
  const auto a = std::chrono::steady_clock::now();
  int64_t n = 0;
  double sum = 0;
  while (sqlite.step(q) == SQLITE_ROW) {
    sum += sqlite.column_double(q, 2);
    // Reading the name makes the scan fetch text as well as the amount; a row with a null name
    // would not be counted.
    if (sqlite.column_text(q, 1) != nullptr) ++n;
  }
  const double ms = bench::MsSince(a);
  benchmark::DoNotOptimize(sum);  // the amounts are read as the walk in our order reads them
  sqlite.finalize(q);
  *count = n;
  return ms;
}

void BM_Find(benchmark::State& state) {
  qv::Select(1);
  qv::SetOrderToTag("NAME");
  qv::SetExactFind(true);
  const std::vector<int> recs = RandomRecords();
  size_t i = 0;
  for (auto _ : state) {
    // The list starts over after its 100,000 keys. Unlike in FindAll, making the key is part of
    // the measured time, and BM_SqliteLookup carries the same cost.
    qv::Find(Name(recs[i++ % recs.size()]));
    if (!qv::Found()) state.SkipWithError("not found");
  }
  qv::SetExactFind(false);
}
BENCHMARK(BM_Find);

void BM_SqliteLookup(benchmark::State& state) {
  // The first call loads a million rows by default, so it stands before the timed loop.
  if (!sqlite.Ready()) {
    state.SkipWithError("libsqlite3 not installed");
    return;
  }
  const std::vector<int> recs = RandomRecords();
  sqlite3_stmt* q;
  sqlite.prepare(sqlite.db, "SELECT rowid, name, amount, born FROM t WHERE name = ? LIMIT 1", -1,
                 &q, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    const std::string k = Name(recs[i++ % recs.size()]);
    sqlite.bind_text(q, 1, k.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite.step(q) != SQLITE_ROW) state.SkipWithError("not found");
    sqlite.reset(q);
  }
  sqlite.finalize(q);
}
BENCHMARK(BM_SqliteLookup);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture& f = Data();
  benchmark::RunSpecifiedBenchmarks();
  // Returns at once if BM_SqliteLookup has already loaded the data, and loads it here if a filter
  // left that benchmark out.
  const bool peer = sqlite.Ready();
  std::printf("\n%d records\n", f.records);
  std::printf("build of C(20), N(10,2) and D tags: %.0f ms (memory added: %ld KB)", f.build_ms,
              f.build_rss_added_kb);
  if (peer) {
    // Ratios are our time over SQLite's, so below 1 means ours was faster: 600 ms against 1200 ms
    // prints 0.50.
    std::printf("; SQLite CREATE INDEX x3: %.0f ms; ratio %.2f", sqlite.index_ms,
                f.build_ms / sqlite.index_ms);
  }
  std::printf("\n");
  const double find_ms = FindAll();
  // Total milliseconds times 1000 over the count gives microseconds each: 250 ms for 100,000 Finds
  // is 2.50.
  std::printf("%d random Finds: %.0f ms (%.2f us each)", kFinds, find_ms, find_ms * 1000 / kFinds);
  if (peer) {
    const double s = SqliteLookups();
    std::printf("; SQLite indexed lookups: %.0f ms; ratio %.2f", s, find_ms / s);
  }
  std::printf("\n");
  for (const char* tag : {"NAME", "AMOUNT", "BORN"}) {
    int64_t n = 0;
    const double walk_ms = WalkAll(tag, &n);
    std::printf("walk of %lld records in %s order with SKIP: %.0f ms", static_cast<long long>(n),
                tag, walk_ms);
    if (peer) {
      int64_t m = 0;
      std::string column = tag;
      // The SQLite columns are the tag names in lower case, so the tag BORN is set against ORDER
      // BY born.
      for (char& c : column) c = static_cast<char>(std::tolower(c));
      const double s = SqliteScan(column.c_str(), &m);
      std::printf("; SQLite ORDER BY %s: %.0f ms; ratio %.2f", column.c_str(), s, walk_ms / s);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
