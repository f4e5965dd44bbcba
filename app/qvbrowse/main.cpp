// qvbrowse TABLE [--order TAG] [--exclusive] [--readonly] [--century]: a window that
// shows a table's records in a grid, opens its production index, searches,
// and edits the records in place (shared with other programs unless
// --exclusive).
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/halting_ui.h"
#include "app/qvbrowse/browsewindow.h"
#include "components/engine.h"
#include "components/qt/display.h"
#include "engine/platform/ui.h"
#include "engine/table/dbf.h"

namespace {

const char kUsage[] =
    "usage: qvbrowse TABLE [--order TAG] [--exclusive] [--readonly] [--century]\n"
    "  --order TAG   show the records in the order of the index tag TAG\n"
    "  --exclusive   keep other programs out of the table meanwhile\n"
    "  --readonly    change nothing\n"
    "  --century     show and type dates with four-digit years\n"
    "Keys: Ctrl+O open, F5 reload, Ctrl+F find, F3/Shift+F3 find next/previous,\n"
    "Ctrl+G go to a record, Insert/Ctrl+N a new row (kept once left changed), Delete\n"
    "mark deleted, Ctrl+R recall, Ctrl+M memo (Ctrl+Enter keeps it), Alt+O order,\n"
    "Ctrl+K order by the column (or click its name), Ctrl+Q quit. Every action is\n"
    "also in the menus.\n";

// Answers the exit status for bad arguments, -1 when they are good.
int ParseArguments(int argc, char** argv, qv::BrowseOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--order" && i + 1 < argc) {
      options->order = argv[++i];
    } else if (a == "--exclusive") {
      options->exclusive = true;
    } else if (a == "--readonly") {
      options->read_only = true;
    } else if (a == "--century") {
      options->century = true;
    } else if (a.starts_with("--") || !options->table.empty()) {
      std::fprintf(stderr, "qvbrowse: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      options->table = a;
    }
  }
  if (options->table.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  qv::BrowseOptions options;
  const int bad = ParseArguments(argc, argv, &options);
  if (bad >= 0) return bad;
  if (const std::string none = qv::NoDisplayMessage("qvbrowse"); !none.empty()) {
    std::fprintf(stderr, "%s\n", none.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("qvbrowse");
  qv::HaltingQtUiServices ui;
  qv::platform::SetUi(&ui);
  qv::EngineStart();
  // One table at a time, in its own page: every character of it reaches the
  // grid, and goes back, straight between that page and Qt's strings.
  qv::Dbf().AnsiPageFollowsTable = true;
  int status = 0;
  {
    qv::BrowseWindow window(options);
    if (!window.isOpen()) {
      QMessageBox::critical(nullptr, "qvbrowse", window.openError());
      std::fprintf(stderr, "qvbrowse: %s\n", window.openError().toLocal8Bit().constData());
      status = 1;
    } else {
      window.show();
      status = QApplication::exec();
    }
  }
  qv::EngineShutdown();
  qv::platform::SetUi(nullptr);
  return status;
}
