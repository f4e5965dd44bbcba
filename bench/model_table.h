// The table of the item model benchmarks, written straight to a DBF file
// and, for the peer, to an SQLite database through Qt's driver; and the
// clock and resident memory they report.
#pragma once

#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/dbf_header.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long ResidentKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// CODE C(8), V N(7,0), NAME C(20), AMOUNT N(10,2), DAY D: 54 bytes a record.
void WriteTable(const std::string& path, int n) {
  const std::string b = bench::DbfHeader({{"CODE", 'C', 8, 0},
                                          {"V", 'N', 7, 0},
                                          {"NAME", 'C', 20, 0},
                                          {"AMOUNT", 'N', 10, 2},
                                          {"DAY", 'D', 8, 0}},
                                         uint32_t(n));
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), out);
  char rec[64];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(rec, sizeof rec, " K%07d%7dName number %-9d%10.2f2024%02d%02d", i, i % 9999991, i,
                  (i % 100000) / 100.0, i % 12 + 1, i % 28 + 1);
    std::fwrite(rec, 1, 54, out);
  }
  std::fputc(0x1A, out);
  std::fclose(out);
}

bool WriteSqlite(const std::string& path, int n) {
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "write");
  db.setDatabaseName(QString::fromStdString(path));
  if (!db.open()) return false;
  {
    QSqlQuery q(db);
    q.exec("CREATE TABLE t (code TEXT, v INTEGER, name TEXT, amount REAL, day TEXT)");
    db.transaction();
    q.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    char code[16], name[32], day[16];
    for (int i = 1; i <= n; ++i) {
      std::snprintf(code, sizeof code, "K%07d", i);
      std::snprintf(name, sizeof name, "Name number %d", i);
      std::snprintf(day, sizeof day, "2024%02d%02d", i % 12 + 1, i % 28 + 1);
      q.bindValue(0, QString::fromLatin1(code));
      q.bindValue(1, i % 9999991);
      q.bindValue(2, QString::fromLatin1(name));
      q.bindValue(3, (i % 100000) / 100.0);
      q.bindValue(4, QString::fromLatin1(day));
      q.exec();
    }
    db.commit();
  }
  db.close();
  return true;
}

// The arguments of a model benchmark, [RECORDS] [--dir DIR]: the records
// to write (1,000,000 by default) and the folder for the files (made; a
// new one in the temporary folder by default, named after the program).
struct BenchArgs {
  int records = 1000000;
  std::string dir;
};
BenchArgs ParseBenchArgs(int argc, char** argv, const std::string& program) {
  BenchArgs a;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      a.dir = argv[++i];
    else
      a.records = std::atoi(argv[i]);
  }
  if (a.dir.empty())
    a.dir = std::filesystem::temp_directory_path() / (program + "." + std::to_string(getpid()));
  std::filesystem::create_directories(a.dir);
  return a;
}

}  // namespace
