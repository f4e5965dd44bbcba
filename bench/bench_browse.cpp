// The grid browser's window over a table of 1,000,000 records: the time
// from nothing to the first painted grid, then a scroll from the first row
// to the last in 400 jumps, each painted; the process's resident memory
// after the open, at its highest during the scroll and at the end. A plain
// QTableView over Qt's QSqlQueryModel on the same rows in SQLite does the
// same in the same run (it has to fetch every row it passes). Then both
// again in the order of the NAME column: the browser in a tag of the
// table's index (its rows are learnt as the tag is walked), SQLite with an
// index on the column and ORDER BY.
//
//   bench_browse [RECORDS] [--dir DIR]
#include <QApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QSqlQueryModel>
#include <QTableView>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/qvbrowse/browsewindow.h"
#include "bench/model_table.h"
#include "components/engine.h"
#include "components/qt/datasetmodel.h"
#include "engine/index/index.h"
#include "engine/platform/ui.h"
#include "engine/services/errors.h"
#include "engine/table/table.h"

namespace {

struct Run {
  double open = 0, scroll = 0;
  long open_kb = 0, peak_kb = 0, end_kb = 0;
};

// Jumps the view across the model, painting each stop.
void ScrollView(QTableView& view, int records, Run& run, long base_kb) {
  QAbstractItemModel& model = *view.model();
  const int jumps = 400;
  int last = 0;
  for (int j = 0; j <= jumps; ++j) {
    // A model that cannot tell its size grows as the view asks for more.
    const long long target = static_cast<long long>(j) * (records - 1) / jumps;
    while (target >= model.rowCount() && model.canFetchMore(QModelIndex()))
      model.fetchMore(QModelIndex());
    last = static_cast<int>(std::min<long long>(target, model.rowCount() - 1));
    view.scrollTo(model.index(last, 0), QAbstractItemView::PositionAtTop);
    // Rendered now, as a paint would (the offscreen platform paints only
    // what is exposed).
    (void)view.viewport()->grab();
    run.peak_kb = std::max(run.peak_kb, ResidentKb() - base_kb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const BenchArgs args = ParseBenchArgs(argc, argv, "bench_browse");
  const int n = args.records;
  const std::string dir = args.dir;
  const std::string dbf = dir + "/browse.dbf", sqlite = dir + "/browse.sqlite";
  std::printf("writing %d records...\n", n);
  WriteTable(dbf, n);
  const bool have_sqlite = QSqlDatabase::isDriverAvailable("QSQLITE") && WriteSqlite(sqlite, n);

  qv::EngineStart();
  // The browser's window, opened in an order and scrolled end to end.
  auto browse = [&](const std::string& order, const char* label) {
    Run ours;
    const long base = ResidentKb();
    const double t0 = Now();
    qv::BrowseOptions options;
    options.table = dbf;
    options.order = order;
    qv::BrowseWindow window(options);
    if (!window.isOpen() || window.model() == nullptr) {
      std::printf("%s the table did not open\n", label);
      return ours;
    }
    window.show();
    QApplication::processEvents();
    (void)window.view()->viewport()->grab();
    const double t1 = Now();
    ours.open = t1 - t0;
    ours.open_kb = ResidentKb() - base;
    ScrollView(*window.view(), n, ours, base);
    ours.scroll = Now() - t1;
    ours.end_kb = ResidentKb() - base;
    std::printf(
        "%s open %.3f s, scroll %.3f s (%d rows), %lld records read, "
        "memory +%ld KB after open, +%ld KB at most, +%ld KB at the end\n",
        label, ours.open, ours.scroll, window.model()->rowCount(), window.model()->recordsRead(),
        ours.open_kb, ours.peak_kb, ours.end_kb);
    return ours;
  };
  const Run ours = browse("", "qvbrowse window:            ");
  // The NAME tag, built beforehand.
  qv::USE(dbf + " exclusive");
  std::vector<qv::TagDefinition> tags(1);
  tags[0].name = "NAME", tags[0].key_expr = "NAME";
  qv::MakeIndex(tags, "");
  qv::SetProductionIndex(true);  // the table opens its index from now on
  qv::WriteDbfHeader(qv::CurrentWorkArea()->table);
  if (qv::Errors().ErrorCode != 0) std::printf("index: %s\n", qv::Errors().ErrorMessage.c_str());
  qv::CloseArea();
  const Run ours_ordered = browse("NAME", "qvbrowse window, NAME tag: ");
  qv::EngineShutdown();
  if (have_sqlite) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "read");
    db.setDatabaseName(QString::fromStdString(sqlite));
    db.open();
    auto peer_run = [&](const char* query, const char* label) {
      Run peer;
      const long base = ResidentKb();
      const double t0 = Now();
      QSqlQueryModel model;
      model.setQuery(query, db);
      QTableView view;
      view.setModel(&model);
      view.resize(820, 520);
      view.show();
      QApplication::processEvents();
      (void)view.viewport()->grab();
      const double t1 = Now();
      peer.open = t1 - t0;
      peer.open_kb = ResidentKb() - base;
      ScrollView(view, n, peer, base);
      peer.scroll = Now() - t1;
      peer.end_kb = ResidentKb() - base;
      std::printf(
          "%s open %.3f s, scroll %.3f s (%d rows), memory +%ld KB after "
          "open, +%ld KB at most, +%ld KB at the end\n",
          label, peer.open, peer.scroll, model.rowCount(), peer.open_kb, peer.peak_kb, peer.end_kb);
      return peer;
    };
    const Run peer = peer_run("SELECT * FROM t", "QTableView + QSqlQueryModel:");
    std::printf("ratio (SQLite time / ours): open %.2f, open and scroll %.2f\n",
                peer.open / ours.open, (peer.open + peer.scroll) / (ours.open + ours.scroll));
    QSqlQuery(db).exec("CREATE INDEX t_name ON t(name)");
    const Run ordered = peer_run("SELECT * FROM t ORDER BY name", "the same, ORDER BY name:    ");
    std::printf("ratio in NAME order (SQLite time / ours): open %.2f, open and scroll %.2f\n",
                ordered.open / ours_ordered.open,
                (ordered.open + ordered.scroll) / (ours_ordered.open + ours_ordered.scroll));
  } else {
    std::printf("QSqlQueryModel over SQLite: not run (the Qt SQLite driver is not installed)\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
