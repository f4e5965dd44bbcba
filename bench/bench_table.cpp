// Work-area commands over a table of 100,000 records: a full scan with SKIP,
// random GO, REPLACE under a record lock and APPEND under the append lock on
// a shared table. Each record step reads the file (nothing is cached), so
// the scan is compared with the floor of one positioned read per record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/services/errors.h"
#include "engine/table/table.h"

namespace {

constexpr int kRecords = 100000;

// Owns the shared table for the whole run: the constructor makes a fresh temporary folder, starts
// the engine and fills the table, and the destructor ends the engine before it deletes the folder.
struct Fixture {
  std::string dir;
  std::string table;
  Fixture() {
    char tmpl[] = "/tmp/qvbench.XXXXXX";
    dir = mkdtemp(tmpl);
    table = dir + "/bench.dbf";
    qv::StartTableEngine();
    qv::SetHandleErrorsAtOnce(false);
    std::vector<qv::DbfField> defs(3);
    defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 20;
    defs[1].name = "PRICE", defs[1].type = 'N', defs[1].length = 10, defs[1].decimals = 2;
    defs[2].name = "QTY", defs[2].type = 'N', defs[2].length = 6;
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, table, defs);
    qv::DbfFile t;
    t.file_name = table;
    qv::OpenDbf(t, 0x12);
    for (int i = 1; i <= kRecords; ++i) {
      char rec[64];
      // The record image is one blank, then 20 + 10 + 6 characters, 37 in all. Record 7 holds
      // "item7", 1.75 and 7; the largest price, 25000.00, still fits its 10 places.
      std::snprintf(rec, sizeof rec, " %-20s%10.2f%6d", ("item" + std::to_string(i)).c_str(),
                    i * 0.25, i % 1000);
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

// The static is built on the first call, which the benchmarks make before their timed loops, and
// is shared from then on. Appended records stay in the table, so the append benchmark is
// registered last.
Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_ScanWithSkip(benchmark::State& state) {
  qv::USE(Data().table);
  int64_t records = 0;
  for (auto _ : state) {
    for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1)) ++records;
  }
  state.SetItemsProcessed(records);
  qv::CloseArea();
}
BENCHMARK(BM_ScanWithSkip)->Unit(benchmark::kMillisecond);

// The floor: one positioned read of each record, nothing else.
void BM_ScanRawReads(benchmark::State& state) {
  qv::USE(Data().table);
  // Both lengths are read while the work area is open; the timed loop then needs just the
  // descriptor. Record i + 1 starts at header + i * length.
  const int16_t header = qv::CurrentWorkArea()->table.header_length;
  const uint16_t length = qv::RecSize();
  qv::CloseArea();
  int fd = open(Data().table.c_str(), O_RDONLY);
  std::vector<char> buf(length);
  int64_t records = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      benchmark::DoNotOptimize(
          pread(fd, buf.data(), length, header + static_cast<off_t>(i) * length));
      ++records;
    }
  }
  state.SetItemsProcessed(records);
  close(fd);
}
BENCHMARK(BM_ScanRawReads)->Unit(benchmark::kMillisecond);

void BM_RandomGo(benchmark::State& state) {
  qv::USE(Data().table);
  // A fixed seed repeats the same sequence of records on every run, so timings stay comparable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kRecords);
  for (auto _ : state) qv::GO(pick(rng));
  state.SetItemsProcessed(state.iterations());
  qv::CloseArea();
}
BENCHMARK(BM_RandomGo);

void BM_ReplaceWithRecordLock(benchmark::State& state) {
  qv::USE(Data().table);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(1, kRecords);
  for (auto _ : state) {
    // GO comes before RLock because the lock is meant for the record just reached. Unlocking
    // inside the loop makes each pass pay for a full lock and release.
    qv::GO(pick(rng));
    qv::RLock();
    qv::REPLACE();
    qv::Unlock();
  }
  state.SetItemsProcessed(state.iterations());
  qv::CloseArea();
}
BENCHMARK(BM_ReplaceWithRecordLock);

void BM_AppendWithAppendLock(benchmark::State& state) {
  qv::USE(Data().table);
  for (auto _ : state) {
    qv::ALock();
    qv::ClearRecord();
    qv::APPEND();
    qv::Unlock();
  }
  state.SetItemsProcessed(state.iterations());
  qv::CloseArea();
}
BENCHMARK(BM_AppendWithAppendLock);

}  // namespace

BENCHMARK_MAIN();
