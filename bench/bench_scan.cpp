// Reading a table of 1,000,000 records (63 bytes each) from end to end, on an
// exclusive and on a shared open, with SQLite answering the same question on
// the same rows (a database file without an index) in the same run:
//
//   skip scan      GoTop / SKIP(1) to the end, every record in the image
//                  (SQLite: SELECT * FROM t, every column read)
//   filtered scan  the same with the filter AMOUNT > 9990 .AND. ACTIVE
//                  (SQLite: ... WHERE amount > 9990 AND active = 'T')
//   expression     UPPER(NAME)+DTOS(BORN) at every record
//                  (SQLite: SELECT upper(name) || born FROM t)
//   locate last    LOCATE of the NAME only the last record holds (goal: at
//                  most 50 ms) (SQLite: SELECT rowid FROM t WHERE name = ?)
//   one read each  GO to every record in turn: one read of the file per
//                  record, the cost the read-ahead window saves
//
// Each line gives the wall time, the user and kernel time of this process,
// and the ratio to SQLite's time.
//
//   bench_scan [RECORDS] [--dir DIR] [--keep]   run the comparisons
//   bench_scan [RECORDS] --write DIR            only write DIR/scan.dbf and
//                                               DIR/scan.sqlite (bench_scan.sh)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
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
#include "engine/table/locate.h"
#include "engine/table/table.h"

namespace {

namespace fs = std::filesystem;

// NAME C(30), CITY C(10), AMOUNT N(10,2), BORN D, ACTIVE L, QTY N(3).
constexpr int kRecordLength = 1 + 30 + 10 + 10 + 8 + 1 + 3;
const char* const kCities[] = {"Berlin", "Paris",  "Madrid", "Rome",   "Prague",
                               "Oslo",   "Warsaw", "Lisbon", "London", "Vienna"};

void Record(int i, char* r) {
  char buffer[64];
  std::memset(r, ' ', kRecordLength);
  std::snprintf(buffer, sizeof buffer, "Person number %d", i + 1);
  std::memcpy(r + 1, buffer, std::strlen(buffer));
  std::memcpy(r + 31, kCities[i % 10], std::strlen(kCities[i % 10]));
  std::snprintf(buffer, sizeof buffer, "%10.2f", ((i * 7919LL) % 1000000) / 100.0);
  std::memcpy(r + 41, buffer, 10);
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", 1940 + i % 70, 1 + i % 12, 1 + i % 28);
  std::memcpy(r + 51, buffer, 8);
  r[59] = i % 3 ? 'T' : 'F';
  std::snprintf(buffer, sizeof buffer, "%3d", i % 1000);
  std::memcpy(r + 60, buffer, 3);
}

void WriteTable(const std::string& path, int records) {
  const std::string header = bench::DbfHeader({{"NAME", 'C', 30, 0},
                                               {"CITY", 'C', 10, 0},
                                               {"AMOUNT", 'N', 10, 2},
                                               {"BORN", 'D', 8, 0},
                                               {"ACTIVE", 'L', 1, 0},
                                               {"QTY", 'N', 3, 0}},
                                              uint32_t(records));
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  std::vector<char> block(size_t(10000) * kRecordLength);
  for (int i = 0; i < records; i += 10000) {
    const int n = std::min(10000, records - i);
    for (int k = 0; k < n; ++k) Record(i + k, &block[size_t(k) * kRecordLength]);
    std::fwrite(block.data(), 1, size_t(n) * kRecordLength, f);
  }
  std::fputc(0x1A, f);
  std::fclose(f);
}

// SQLite, as the peer of the scans.
struct Sqlite : bench::SqliteLib {
  sqlite3* db = nullptr;

  // The same rows in a database file: text columns as the DBF holds them
  // without trailing blanks, the amount as a number, born as YYYYMMDD.
  void Write(const std::string& path, int records) {
    fs::remove(path);
    open(path.c_str(), &db);
    exec(db,
         "CREATE TABLE t(name TEXT, city TEXT, amount REAL, born TEXT, active TEXT, qty "
         "INTEGER)",
         nullptr, nullptr, nullptr);
    exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    prepare(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
    char r[kRecordLength];
    for (int i = 0; i < records; ++i) {
      Record(i, r);
      auto text = [&](int column, int at, int length) {
        while (length > 0 && r[at + length - 1] == ' ') --length;
        bind_text(ins, column, r + at, length, SQLITE_TRANSIENT);
      };
      text(1, 1, 30);
      text(2, 31, 10);
      bind_double(ins, 3, std::atof(std::string(r + 41, 10).c_str()));
      text(4, 51, 8);
      text(5, 59, 1);
      bind_int(ins, 6, std::atoi(std::string(r + 60, 3).c_str()));
      step(ins);
      reset(ins);
    }
    finalize(ins);
    exec(db, "COMMIT", nullptr, nullptr, nullptr);
    close(db);
    db = nullptr;
  }

  // Steps through the rows of a query, reading every column as text; answers
  // the rows.
  long Run(const std::string& path, const char* sql, const char* bound) {
    if (db == nullptr) open(path.c_str(), &db);
    sqlite3_stmt* q;
    prepare(db, sql, -1, &q, nullptr);
    if (bound) bind_text(q, 1, bound, -1, SQLITE_TRANSIENT);
    const int columns = column_count(q);
    long rows = 0;
    size_t checksum = 0;
    while (step(q) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        const unsigned char* v = column_text(q, c);
        checksum += v ? v[0] : 0;
      }
      ++rows;
    }
    finalize(q);
    if (checksum == 1) std::printf(" ");
    return rows;
  }
};

struct Times {
  double wall = 0, user = 0, kernel = 0;
};

double Seconds(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

template <typename Work>
Times Measure(Work work) {
  rusage r0, r1;
  getrusage(RUSAGE_SELF, &r0);
  auto t0 = std::chrono::steady_clock::now();
  work();
  Times t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  getrusage(RUSAGE_SELF, &r1);
  t.user = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
  t.kernel = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
  return t;
}

void Line(const char* what, const char* open, long rows, const Times& t, double peer) {
  std::printf("%-16s %-10s %9ld rows %8.1f ms  (user %7.1f, kernel %6.1f)", what, open, rows,
              t.wall * 1e3, t.user * 1e3, t.kernel * 1e3);
  if (peer > 0) std::printf("   ratio to SQLite %.2f", t.wall / peer);
  std::printf("\n");
}

const char* kFilter = "AMOUNT > 9990 .AND. ACTIVE";
const char* kExpression = "UPPER(NAME)+DTOS(BORN)";

}  // namespace

int main(int argc, char** argv) {
  int records = 1000000;
  std::string dir, write_only;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--write" && i + 1 < argc) {
      write_only = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else if (!a.empty() && a[0] != '-') {
      records = std::atoi(a.c_str());
    } else {
      std::fprintf(stderr, "usage: %s [RECORDS] [--dir DIR] [--keep] [--write DIR]\n", argv[0]);
      return 2;
    }
  }
  Sqlite sqlite;
  const bool peer = sqlite.Load();
  if (!write_only.empty()) {
    fs::create_directories(write_only);
    WriteTable(write_only + "/scan.dbf", records);
    if (peer) sqlite.Write(write_only + "/scan.sqlite", records);
    return 0;
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/bench_scan.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  fs::create_directories(dir);
  const std::string table = dir + "/scan.dbf";
  const std::string database = dir + "/scan.sqlite";
  WriteTable(table, records);
  if (peer) sqlite.Write(database, records);
  std::printf("%d records of %d bytes in %s%s\n", records, kRecordLength, dir.c_str(),
              peer ? "" : " (libsqlite3 not installed: no peer)");
  char last[64];
  std::snprintf(last, sizeof last, "Person number %d", records);

  qv::EngineStart();
  qv::SetHandleErrorsAtOnce(false);
  // Each comparison runs both sides in turn, three times, so that they meet
  // the same load on the machine; the best run of each counts.
  auto best = [](Times a, Times b) { return a.wall <= b.wall ? a : b; };
  for (const char* open : {"exclusive", "shared"}) {
    qv::USE(table + (std::strcmp(open, "exclusive") == 0 ? " exclusive" : ""));
    if (qv::Errors().ErrorCode != 0) {
      std::fprintf(stderr, "cannot open %s: %s\n", table.c_str(),
                   qv::Errors().ErrorMessage.c_str());
      return 1;
    }
    qv::WorkArea* wa = qv::CurrentWorkArea();
    size_t checksum = 0;
    auto compare = [&](const char* what, auto ours, const char* sql, const char* bound) {
      Times mine{1e9, 0, 0}, theirs{1e9, 0, 0};
      long rows = 0, peer_rows = 0;
      for (int run = 0; run < 3; ++run) {
        mine = best(mine, Measure([&] { rows = ours(); }));
        if (peer)
          theirs = best(theirs, Measure([&] { peer_rows = sqlite.Run(database, sql, bound); }));
      }
      Line(what, open, rows, mine, peer ? theirs.wall : 0);
      if (peer) Line(what, "SQLite", peer_rows, theirs, 0);
    };
    compare(
        "skip scan",
        [&] {
          long rows = 0;
          for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1)) {
            checksum += wa->image[1];
            ++rows;
          }
          return rows;
        },
        "SELECT * FROM t", nullptr);

    wa->filter_expr = qv::AreaOwned<qv::CompiledExpr>(qv::AssignExpr(kFilter),
                                                      [](qv::CompiledExpr* e) { qv::FreeExpr(e); });
    compare(
        "filtered scan",
        [&] {
          long rows = 0;
          for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1)) ++rows;
          return rows;
        },
        "SELECT * FROM t WHERE amount > 9990 AND active = 'T'", nullptr);
    wa->filter_expr.reset();

    qv::CompiledExpr* e = qv::AssignExpr(kExpression);
    compare(
        "expression",
        [&] {
          long rows = 0;
          for (qv::GoTop(); !qv::dEOF(); qv::SKIP(1)) {
            checksum += *static_cast<const unsigned char*>(qv::EvaluateExpr(e));
            ++rows;
          }
          return rows;
        },
        "SELECT upper(name) || born FROM t", nullptr);
    qv::FreeExpr(e);

    compare(
        "locate last",
        [&] {
          const bool found = qv::Locate("NAME", std::string(last), false, false);
          return found && qv::RecNo() == records ? 1L : 0L;
        },
        "SELECT rowid FROM t WHERE name = ?", last);

    Times t = Measure([&] {
      for (int32_t r = 1; r <= records; ++r) qv::GO(r);
    });
    Line("one read each", open, records, t, 0);
    if (checksum == 1) std::printf(" ");
    qv::CloseArea();
  }
  qv::EngineShutdown();
  if (own_dir && !keep) fs::remove_all(dir);
  return 0;
}
