// Delimited import, side by side: a generated file of N rows is imported by
// the create-and-import task and, in the same run, by SQLite's .import and by
// GDAL's ogr2ogr into a DBF when those programs are installed. Prints rows
// per second and the ratios.
//
//   bench_import [ROWS] [--dir DIR] [--only-engine] [--keep] [--changes] [--indexed]
//
// --indexed imports the file instead into an empty table with three tags
// (a text, a number and a date: `import` keeps every tag as it appends),
// against SQLite's .import into a table with three indexes on the same
// columns.
//
// --changes imports the file a second time with an amount of three decimals
// in every line (so every line has a rounded value) and an observer of the
// import's changes installed, and prints what the reports cost.
//
// ROWS defaults to 1,000,000. The files go to DIR (a fresh temporary folder
// by default, removed at the end unless --keep is given).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "components/engine.h"
#include "components/importtask.h"
#include "engine/index/index.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/workarea.h"
#include "engine/table/import.h"

namespace {

namespace fs = std::filesystem;

// A small deterministic generator, so every run imports the same text.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

const char* const kFirst[] = {"Anna",  "Bernd", "Chloe", "Daniel", "Emma", "Felix",
                              "Greta", "Hugo",  "Ines",  "Jonas",  "Karl", "Lena"};
const char* const kLast[] = {"Meyer", "Dubois", "Smith",    "Garcia", "Rossi",
                             "Novak", "Jensen", "Kowalski", "Silva",  "Brown"};
const char* const kCity[] = {"Berlin", "Paris", "New York", "Madrid", "Rome",
                             "Prague", "Oslo",  "Warsaw",   "Lisbon", "London"};

// name C30 (quoted, half of them with the separator inside), city C20,
// amount N12.2, qty N8, rate N10.4, since D, paid L.
void WriteDefinitions(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "name,C,30,0\r\ncity,C,20,0\r\namount,N,12,2\r\nqty,N,8,0\r\n"
         "rate,N,10,4\r\nsince,D,8,0\r\npaid,L,1,0\r\n";
}

uint64_t WriteData(const std::string& path, long rows, bool three_decimals = false) {
  std::ofstream out(path, std::ios::binary);
  Random r;
  std::string line;
  char num[64];
  for (long i = 0; i < rows; ++i) {
    line.clear();
    line += '"';
    line += kLast[r.Below(10)];
    line += r.Below(2) ? "; " : " ";
    line += kFirst[r.Below(12)];
    line += "\";";
    line += kCity[r.Below(10)];
    std::snprintf(num, sizeof num,
                  three_decimals ? ";%u.%03u;%u;%u.%04u;%04u%02u%02u;%c\r\n"
                                 : ";%u.%02u;%u;%u.%04u;%04u%02u%02u;%c\r\n",
                  r.Below(1000000), three_decimals ? 1 + 2 * r.Below(499) : r.Below(100),
                  r.Below(100000), r.Below(100), r.Below(10000), 1950 + r.Below(70),
                  1 + r.Below(12), 1 + r.Below(28), "TF"[r.Below(2)]);
    line += num;
    out << line;
  }
  out.flush();
  return static_cast<uint64_t>(out.tellp());
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Installed(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command in the folder and answers its time, or a negative
// value when it failed.
double TimeCommand(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double s = Seconds(t0);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return -1;
  }
  return s;
}

// Counts the changes it is told about, as a report would before printing.
class CountingObserver : public qv::ImportObserver {
 public:
  bool OnChange(const qv::ImportChangeEvent& e) override {
    ++seen;
    bytes += e.given.size() + e.stored.size();
    return true;
  }
  long seen = 0;
  size_t bytes = 0;
};

void Line(const char* who, long rows, double secs, double engine_secs) {
  if (secs < 0) return;
  std::printf("%-28s %8.3f s %12.0f rows/s", who, secs, rows / secs);
  if (engine_secs > 0 && secs != engine_secs)
    std::printf("   engine is %.2fx faster", secs / engine_secs);
  std::printf("\n");
}

// The indexed run: an empty table with three tags, then the import; SQLite
// imports into a table with three indexes.
int RunIndexed(long rows, bool only_engine) {
  std::ofstream("empty.txt").close();
  qv::EngineStart();
  qv::ImportTaskResult made =
      qv::CreateAndImport("defs.txt", "empty.txt", "indexed.dbf", {.replace = true});
  if (made.ok) {
    qv::USE(qv::UseRequest{"indexed.dbf", true, ""});
    if (qv::Errors().ErrorCode == 0 && qv::MakeIndex({{"NAME", "NAME", "", false, false},
                                                      {"AMOUNT", "AMOUNT", "", false, false},
                                                      {"SINCE", "SINCE", "", false, false}},
                                                     "")) {
      qv::SetProductionIndex(true);
      qv::WriteDbfHeader(qv::CurrentWorkArea()->table);
    }
    made.ok = qv::Errors().ErrorCode == 0;
    qv::CloseArea();
  }
  if (!made.ok) {
    std::fprintf(stderr, "the indexed table could not be made\n");
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  const qv::ImportTaskResult r = qv::ImportIntoTable("indexed.dbf", "data.txt");
  const double engine = Seconds(t0);
  qv::EngineShutdown();
  if (!r.ok || r.imported != rows) {
    std::fprintf(stderr, "import failed: %s (%d rows)\n", r.error.c_str(), r.imported);
    return 1;
  }
  Line("import, 3 tags (this engine)", rows, engine, 0);
  if (!only_engine && Installed("sqlite3")) {
    fs::remove("indexed.db");
    std::ofstream script("sqlite.sql");
    script << "CREATE TABLE t(name TEXT, city TEXT, amount REAL, qty INTEGER, rate REAL, "
              "since TEXT, paid TEXT);\nCREATE INDEX t_name ON t(name);\n"
              "CREATE INDEX t_amount ON t(amount);\nCREATE INDEX t_since ON t(since);\n"
              ".mode csv\n.separator ;\n.import data.txt t\n";
    script.close();
    Line("sqlite3 .import, 3 indexes", rows, TimeCommand("sqlite3 indexed.db < sqlite.sql"),
         engine);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  std::string dir;
  bool only_engine = false, keep = false, changes = false, indexed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--only-engine") {
      only_engine = true;
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--changes") {
      changes = true;
    } else if (a == "--indexed") {
      indexed = true;
    } else if (!a.empty() && a[0] != '-') {
      rows = std::atol(a.c_str());
    } else {
      std::fprintf(stderr, "usage: %s [ROWS] [--dir DIR] [--only-engine] [--keep] [--changes] "
                   "[--indexed]\n",
                   argv[0]);
      return 2;
    }
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/bench_import.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  fs::create_directories(dir);
  fs::current_path(dir);

  WriteDefinitions("defs.txt");
  auto t0 = std::chrono::steady_clock::now();
  uint64_t bytes = WriteData("data.txt", rows);
  std::printf("%ld rows, %.1f MB of delimited text generated in %.2f s (%s)\n", rows, bytes / 1e6,
              Seconds(t0), dir.c_str());

  if (indexed) {
    const int rc = RunIndexed(rows, only_engine);
    fs::current_path("/");
    if (own_dir && !keep) fs::remove_all(dir);
    return rc;
  }

  qv::EngineStart();
  t0 = std::chrono::steady_clock::now();
  qv::ImportTaskResult r =
      qv::CreateAndImport("defs.txt", "data.txt", "bench.dbf", {.replace = true});
  double engine = Seconds(t0);
  qv::EngineShutdown();
  if (!r.ok || r.imported != rows) {
    std::fprintf(stderr, "create-import failed: %s (%d rows)\n", r.error.c_str(), r.imported);
    return 1;
  }
  Line("create-import (this engine)", rows, engine, 0);

  if (changes) {
    WriteData("rounded.txt", rows, true);
    CountingObserver observer;
    qv::EngineStart();
    qv::SetImportObserver(&observer);
    t0 = std::chrono::steady_clock::now();
    r = qv::CreateAndImport("defs.txt", "rounded.txt", "rounded.dbf", {.replace = true});
    const double observed = Seconds(t0);
    const int64_t counted = qv::LastImportCounts().TotalChanges();
    qv::SetImportObserver(nullptr);
    qv::EngineShutdown();
    std::printf("%-28s %8.3f s %12.0f rows/s   %ld changes told (%lld counted), %+.1f%%\n",
                "  every line rounded", observed, rows / observed, observer.seen,
                static_cast<long long>(counted), 100.0 * (observed - engine) / engine);
  }

  if (!only_engine && Installed("sqlite3")) {
    fs::remove("bench.db");
    std::ofstream script("sqlite.sql");
    script << "CREATE TABLE t(name TEXT, city TEXT, amount REAL, qty INTEGER, rate REAL, "
              "since TEXT, paid TEXT);\n.mode csv\n.separator ;\n.import data.txt t\n";
    script.close();
    Line("sqlite3 .import", rows, TimeCommand("sqlite3 bench.db < sqlite.sql"), engine);
  }
  if (!only_engine && Installed("ogr2ogr")) {
    fs::remove_all("ogr");
    Line("ogr2ogr CSV -> DBF", rows,
         TimeCommand("ogr2ogr -f 'ESRI Shapefile' ogr CSV:data.txt -oo SEPARATOR=SEMICOLON "
                     "-oo HEADERS=NO -oo AUTODETECT_TYPE=YES -nln bench >/dev/null 2>&1"),
         engine);
  }

  fs::current_path("/");
  if (own_dir && !keep) fs::remove_all(dir);
  return 0;
}
