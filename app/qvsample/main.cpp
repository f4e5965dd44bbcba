// qvsample: the window that runs the create-and-import task of the engine's
// sample (see uvandrel.h).
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/halting_ui.h"
#include "app/qvsample/uvandrel.h"
#include "components/engine.h"
#include "components/qt/display.h"
#include "engine/platform/ui.h"

// Checks for a display before QApplication is built, because Qt aborts the process when it cannot
// reach one; here it ends with status 1 and a message instead.
int main(int argc, char** argv) {
  if (const std::string none = qv::NoDisplayMessage("qvsample"); !none.empty()) {
    std::fprintf(stderr, "%s\n", none.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("qvsample");
  qv::HaltingQtUiServices ui;
  qv::platform::SetUi(&ui);
  qv::EngineStart();
  int code = 0;
  {
    // The inner block destroys the form before EngineShutdown runs.
    qvsample::TForm1 form;
    form.show();
    code = QApplication::exec();
  }
  qv::EngineShutdown();
  return code;
}
