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

#include "bench/model_table.h"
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
    return qv::Errors().ErrorCode == 0;
  }
  void s_AppendWithLock() override {}
  void s_DeleteWithLock() override {}
  void s_RestoreWithLock() override {}
  void s_ReplaceWithLock() override {}
};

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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const BenchArgs args = ParseBenchArgs(argc, argv, "bench_model");
  const int n = args.records;
  const std::string dir = args.dir;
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
