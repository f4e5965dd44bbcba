// Writers and readers on one shared indexed table: 8 writer programs each
// replace their own records one by one (the NAME key moves with every
// change), first alone, then while 8 reader programs walk the table in NAME
// order without pause, every move a reader of the index of its own (as
// `qvdbf list --order` did before it read in batches). Prints the changes
// per second of both runs and the 99th percentile and worst time of one
// change (from asking for its record lock to giving it back). The readers
// must not starve the writers: the changes per second with readers should
// stay of the order of those without. QV_BENCH_RECORDS sets the changes per
// writer (200). There is no peer: SQLite's readers never hold off a writer.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/index_rows.h"
#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/services/errors.h"
#include "engine/table/recimage.h"
#include "engine/table/table.h"

namespace {

constexpr int kWriters = 8;
constexpr int kReaders = 8;
constexpr int kRecords = 5000;

void StartEngine() {
  qv::StartTableEngine();
  qv::StartExprEngine();
  qv::StartIndexEngine();
  qv::SetHandleErrorsAtOnce(false);
}

void SetRow(const std::string& name, int amount) {
  qv::WorkArea* wa = qv::CurrentWorkArea();
  char rec[64];
  std::snprintf(rec, sizeof rec, " %-10s%8d", name.c_str(), amount);
  std::memcpy(wa->table.record.data(), rec, wa->table.record_length);
  qv::ScatterRecord(wa->table, wa->image);
}

void MakeTable(const std::string& table) {
  std::vector<qv::DbfField> defs(2);
  defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 10;
  defs[1].name = "AMT", defs[1].type = 'N', defs[1].length = 8;
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, table, defs);
  qv::USE(table + " exclusive");
  for (int i = 0; i < kRecords; ++i) {
    SetRow(bench::RowName(i).substr(0, 9), i);
    qv::APPEND();
  }
  std::vector<qv::TagDefinition> tags(2);
  tags[0].name = "NAME", tags[0].key_expr = "NAME";
  tags[1].name = "AMT", tags[1].key_expr = "AMT";
  qv::MakeIndex(tags, "");
  qv::SetProductionIndex(true);
  qv::CloseArea();
}

bool OpenShared(const std::string& table) {
  qv::Select(1);
  qv::USE(table);
  if (qv::Errors().ErrorCode != 0 || !qv::SetIndexTo("")) return false;
  qv::Set_Order_To(0);
  return qv::Errors().ErrorCode == 0;
}

// One writer: its changes' times in microseconds, written to `out`.
int Writer(const std::string& table, int w, int changes, int out) {
  StartEngine();
  if (!OpenShared(table)) return 10;
  for (int j = 0; j < changes; ++j) {
    const int32_t rec = 1 + (w + j * kWriters) % kRecords;
    const auto t0 = std::chrono::steady_clock::now();
    qv::GO(rec);
    for (int tries = 0;; ++tries) {
      {
        qv::QuietErrors quiet;
        if (qv::RLock()) break;
        qv::Errors().ErrorCode = 0;
      }
      if (tries > 100000) return 11;
      qv::platform::SleepMs(1);
    }
    qv::GO(rec);
    char name[16];
    std::snprintf(name, sizeof name, "W%d%07d", w, j);
    SetRow(name, j);
    qv::REPLACE();
    if (qv::Errors().ErrorCode != 0) return 12;
    qv::Unlock();
    const int32_t us = static_cast<int32_t>(bench::MsSince(t0) * 1000);
    if (write(out, &us, sizeof us) != sizeof us) return 13;
  }
  qv::CloseArea();
  return 0;
}

int Reader(const std::string& table, int stop) {
  StartEngine();
  if (!OpenShared(table) || !qv::SetOrderToTag("NAME")) return 20;
  for (;;) {
    pollfd f{stop, POLLIN, 0};
    if (poll(&f, 1, 0) > 0) break;
    for (qv::GoTop(); !qv::dEOF() && qv::Errors().ErrorCode == 0; qv::SKIP(1)) {
    }
    if (qv::Errors().ErrorCode != 0) return 21;
  }
  qv::CloseArea();
  return 0;
}

struct Figures {
  double per_second = 0;
  double p99_ms = 0;
  double worst_ms = 0;
  bool ok = true;
};

Figures Run(const std::string& table, int changes, bool with_readers) {
  Figures f;
  int stop[2];
  if (pipe(stop) != 0) return f;
  std::vector<pid_t> readers;
  if (with_readers) {
    for (int r = 0; r < kReaders; ++r) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(stop[1]);
        _exit(Reader(table, stop[0]));
      }
      readers.push_back(pid);
    }
    qv::platform::SleepMs(300);  // the readers are walking
  }
  int times[2];
  if (pipe(times) != 0) return f;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(times[0]);
      _exit(Writer(table, w, changes, times[1]));
    }
    writers.push_back(pid);
  }
  close(times[1]);
  std::vector<int32_t> us;
  int32_t v = 0;
  while (read(times[0], &v, sizeof v) == sizeof v) us.push_back(v);
  close(times[0]);
  const double wall_ms = bench::MsSince(t0);
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.ok = false;
  }
  close(stop[1]);
  for (pid_t pid : readers) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.ok = false;
  }
  close(stop[0]);
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.per_second = static_cast<double>(us.size()) / (wall_ms / 1000);
  f.p99_ms = us[us.size() * 99 / 100] / 1000.0;
  f.worst_ms = us.back() / 1000.0;
  if (us.size() != static_cast<size_t>(kWriters * changes)) f.ok = false;
  return f;
}

}  // namespace

int main() {
  const int changes = bench::RecordsFromEnv(200);
  char tmpl[] = "/tmp/bench_share.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string table = dir + "/share.dbf";
  StartEngine();
  MakeTable(table);
  qv::EndIndexEngine();
  qv::EndTableEngine();
  const Figures alone = Run(table, changes, false);
  const Figures read = Run(table, changes, true);
  std::printf("%d writers x %d changes of a %d-record table with 2 tags, shared\n", kWriters,
              changes, kRecords);
  std::printf("alone:          %8.1f changes/s   p99 %8.2f ms   worst %8.2f ms%s\n",
              alone.per_second, alone.p99_ms, alone.worst_ms, alone.ok ? "" : "   (FAILED)");
  std::printf("with %d readers: %8.1f changes/s   p99 %8.2f ms   worst %8.2f ms%s\n", kReaders,
              read.per_second, read.p99_ms, read.worst_ms, read.ok ? "" : "   (FAILED)");
  std::printf("ratio with readers / alone: %.2f\n",
              alone.per_second > 0 ? read.per_second / alone.per_second : 0.0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return alone.ok && read.ok ? 0 : 1;
}
