// Engine texts are ANSI bytes; the console gets them as UTF-8.
// The installed user-interface services and the two implementations that
// need no GUI: the console one and the recording one used by tests.
#include "engine/platform/ui.h"

#include <cstdio>
#include <cstdlib>

#include "engine/platform/codepage.h"

namespace qv::platform {

namespace {
UiServices* g_ui = nullptr;

// Never destroyed: exit handlers (the engine's shutdown among them) may
// still show a box after static objects are gone.
ConsoleUi& Console() {
  static ConsoleUi* const console = new ConsoleUi();
  return *console;
}
}  // namespace

int ConsoleUi::MessageBox(const std::string& text, const std::string& caption, unsigned /*style*/) {
  std::fprintf(stderr, "%s\n%s\n", AnsiToUtf8(caption).c_str(), AnsiToUtf8(text).c_str());
  std::fflush(stderr);
  return idOk;
}

void ConsoleUi::ShowMessage(const std::string& text) {
  std::fprintf(stderr, "%s\n", AnsiToUtf8(text).c_str());
  std::fflush(stderr);
}

int RecordingUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  boxes.push_back({text, caption, style});
  return answer;
}

void RecordingUi::ShowMessage(const std::string& text) {
  messages.push_back(text);
}

void RecordingUi::ShowProgress(const std::string& title, const std::string& text, int percent) {
  progress.push_back(title + "|" + text + "|" + std::to_string(percent));
}

UiServices& Ui() {
  return g_ui ? *g_ui : Console();
}

UiServices* SetUi(UiServices* ui) {
  UiServices* previous = g_ui ? g_ui : &Console();
  g_ui = ui;
  return previous;
}

void TerminateProgram(int code) {
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace qv::platform
