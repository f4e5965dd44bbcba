// The item model over a table of 1,000,000 records, scrolled the way a view
// scrolls it: open, then 400 jumps spread from the first to the last row,
// each reading the 40 rows a window shows (every column). Qt's own model
// over SQLite (QSqlQueryModel on the same rows, a database file without an
// index) does the same in the same run. Each line gives the wall time, the
// records the model read, and how much the process grew (resident memory).
//
//   bench_model [RECORDS] [--dir DIR]
#include <unistd.h>

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "components/engine.h"
#include "components/qt/datasetmodel.h"
#include "components/qvdataset.h"
#include "engine/services/errors.h"
#include "engine/table/fields.h"
#include "engine/table/workarea.h"

namespace {

class BenchDataSet : public qv::TQvDataSet {
 public:
  ~BenchDataSet() override { DestroyDataSet(); }
  bool OpenTable(const std::string& file_name) override {
    qv::USE(file_name + " EXCLUSIVE");
    return qv::ErrorCode == 0;
  }
  void s_AppendWithLock() override {}
  void s_DeleteWithLock() override {}
  void s_RestoreWithLock() override {}
  void s_ReplaceWithLock() override {}
};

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
  struct F {
    const char* name;
    char type;
    uint8_t len, dec;
  } fields[] = {{"CODE", 'C', 8, 0},
                {"V", 'N', 7, 0},
                {"NAME", 'C', 20, 0},
                {"AMOUNT", 'N', 10, 2},
                {"DAY", 'D', 8, 0}};
  std::vector<uint8_t> b(32, 0);
  b[0] = 0x03;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  const int header = 32 + 32 * 5 + 1, reclen = 54;
  b[8] = header & 0xFF;
  b[9] = header >> 8;
  b[10] = reclen;
  for (const F& f : fields) {
    uint8_t d[32] = {};
    std::memcpy(d, f.name, std::strlen(f.name));
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = f.len;
    d[17] = f.dec;
    b.insert(b.end(), d, d + 32);
  }
  b.push_back(0x0D);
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

// Jumps across the model reading the rows of a 40-row window.
long long Scroll(QAbstractItemModel& model) {
  long long cells = 0;
  const int jumps = 400;
  for (int j = 0; j <= jumps; ++j) {
    int rows = model.rowCount();
    const long long target = static_cast<long long>(j) * 999999 / jumps;
    // A model that cannot tell its size grows as the view asks for more.
    while (target + 40 > rows && model.canFetchMore(QModelIndex())) {
      model.fetchMore(QModelIndex());
      rows = model.rowCount();
    }
    const int first = static_cast<int>(std::min<long long>(target, std::max(0, rows - 40)));
    for (int r = first; r < first + 40 && r < rows; ++r)
      for (int c = 0; c < model.columnCount(); ++c)
        cells += model.data(model.index(r, c)).isValid();
  }
  return cells;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000000;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else
      n = std::atoi(argv[i]);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (dir.empty())
    dir = std::filesystem::temp_directory_path() / ("bench_model." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string dbf = dir + "/model.dbf", sqlite = dir + "/model.sqlite";
  std::printf("writing %d records...\n", n);
  WriteTable(dbf, n);
  const bool have_sqlite = QSqlDatabase::isDriverAvailable("QSQLITE") && WriteSqlite(sqlite, n);

  qv::EngineStart();
  qv::SetHandleErrorsAtOnce(false);
  double ours = 0;
  {
    const long before = ResidentKb();
    const double t0 = Now();
    BenchDataSet ds;
    ds.DbfFileName = dbf;
    ds.Open();
    qv::DataSetModel model(&ds);
    const double t1 = Now();
    const long long cells = Scroll(model);
    const double t2 = Now();
    ours = t2 - t0;
    std::printf(
        "DataSetModel over the table: open %.3f s, scroll %.3f s, %lld records read, %d rows "
        "cached, "
        "%lld cells, memory +%ld KB\n",
        t1 - t0, t2 - t1, model.recordsRead(), model.cachedRows(), cells, ResidentKb() - before);
  }
  qv::EngineShutdown();
  if (have_sqlite) {
    const long before = ResidentKb();
    const double t0 = Now();
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "read");
    db.setDatabaseName(QString::fromStdString(sqlite));
    db.open();
    QSqlQueryModel model;
    model.setQuery("SELECT * FROM t", db);
    const double t1 = Now();
    const long long cells = Scroll(model);
    const double t2 = Now();
    std::printf(
        "QSqlQueryModel over SQLite:  open %.3f s, scroll %.3f s, %d rows held, %lld cells, memory "
        "+%ld KB\n",
        t1 - t0, t2 - t1, model.rowCount(), cells, ResidentKb() - before);
    std::printf("ratio (SQLite time / ours): %.2f\n", (t2 - t0) / ours);
  } else {
    std::printf("QSqlQueryModel over SQLite: not run (the Qt SQLite driver is not installed)\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
