// Engine texts are ANSI bytes; the console gets them as UTF-8.
// The installed user-interface services and the two implementations that
// need no GUI: the console one and the recording one used by tests.
#include "engine/platform/ui.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/core/engine.h"
#include "engine/platform/codepage.h"

namespace qv::platform {

namespace {
// The UI services installed in the current engine (none: the console).
struct UiState {
  UiServices* services = nullptr;
};
UiState& UiSlot() {
  return EngineState<UiState, EnginePart::kUi>();
}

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

namespace {

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

// A message window on the terminal: one line of standard error, rewritten
// in place at every message and cleared when the window goes.
class ConsoleWindow : public MessageWindowPort {
 public:
  explicit ConsoleWindow(ConsoleUi& ui) : ui_(ui), terminal_(StderrIsTerminal()) {}
  ~ConsoleWindow() override {
    if (!written_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  UiSize MeasureText(const std::string& text, bool /*system_font*/) override {
    return {static_cast<int>(text.size()), 1};
  }
  void SetDialogFrame(bool /*dialog*/) override {}
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void SetBounds(const UiRect& /*bounds*/) override {}
  void SetFramePanelVisible(bool /*visible*/) override {}
  void SetTextPanelBounds(const UiRect& /*bounds*/) override {}
  void Show() override {}
  void SetText(const std::string& text) override {
    if (!terminal_) return;
    const std::string line = ConsoleWindowLine(caption_, text, ui_.ScreenSize().width);
    std::fprintf(stderr, "\r%s\x1b[K", AnsiToUtf8(line).c_str());
    std::fflush(stderr);
    written_ = true;
  }

 private:
  ConsoleUi& ui_;
  bool terminal_;
  bool written_ = false;
  std::string caption_;
};

// A message window of the recording services: every call lands in its
// record, which the services keep.
class RecordedWindow : public MessageWindowPort {
 public:
  RecordedWindow(RecordingUi& ui, std::shared_ptr<RecordingUi::Window> record)
      : ui_(ui), w_(std::move(record)) {}
  ~RecordedWindow() override { w_->destroyed = true; }
  UiSize MeasureText(const std::string& text, bool system_font) override {
    int lines = 1;
    size_t longest = 0, current = 0;
    for (char c : text) {
      if (c == '\n') {
        ++lines;
        current = 0;
      } else if (c != '\r') {
        longest = std::max(longest, ++current);
      }
    }
    const int per_char = system_font ? ui_.system_char_width : ui_.char_width;
    return {static_cast<int>(longest) * per_char, lines * ui_.line_height};
  }
  void SetDialogFrame(bool dialog) override { w_->dialog = dialog; }
  void SetCaption(const std::string& caption) override { w_->caption = caption; }
  void SetBounds(const UiRect& bounds) override { w_->bounds = bounds; }
  void SetFramePanelVisible(bool visible) override { w_->frame_panel_visible = visible; }
  void SetTextPanelBounds(const UiRect& bounds) override { w_->text_panel = bounds; }
  void Show() override {
    w_->visible = true;
    ++w_->show_calls;
  }
  void SetText(const std::string& text) override { w_->texts.push_back(text); }

 private:
  RecordingUi& ui_;
  std::shared_ptr<RecordingUi::Window> w_;
};

}  // namespace

std::string ConsoleWindowLine(const std::string& caption, const std::string& text, int columns) {
  const size_t room = static_cast<size_t>(std::max(columns, 2) - 1);
  const bool bar = !text.empty() && text.find_first_not_of('|') == std::string::npos;
  std::string line = caption;
  if (bar) {
    // A 100-step bar that loses one "|" per step: the part still to go, drawn
    // in the columns left beside the caption and the percentage done.
    const size_t left = std::min<size_t>(text.size(), 100);
    char done[8];
    std::snprintf(done, sizeof done, " %3d%%", static_cast<int>(100 - left));
    const size_t fixed = caption.size() + 3 + 5;  // " [", "]" and the percentage
    const size_t width = room > fixed ? std::min<size_t>(room - fixed, 100) : 0;
    if (width >= 10) {
      const size_t filled = (left * width + 99) / 100;
      line += " [" + std::string(filled, '|') + std::string(width - filled, ' ') + "]";
    }
    line += done;
  } else {
    if (!line.empty() && !text.empty()) line += ' ';
    line += text;
  }
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  if (line.size() > room) line.resize(room);
  return line;
}

std::unique_ptr<MessageWindowPort> ConsoleUi::CreateMessageWindow() {
  return std::make_unique<ConsoleWindow>(*this);
}

UiSize ConsoleUi::ScreenSize() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}

std::unique_ptr<MessageWindowPort> RecordingUi::CreateMessageWindow() {
  windows.push_back(std::make_shared<Window>());
  return std::make_unique<RecordedWindow>(*this, windows.back());
}

bool RecordingUi::ActiveFormBounds(UiRect* bounds) {
  if (!has_active_form) return false;
  *bounds = active_form;
  return true;
}

int RecordingUi::SystemMetric(int index) {
  switch (index) {
    case smCyCaption:
      return caption_height;
    case smCxDlgFrame:
      return dialog_frame_width;
    case smCyDlgFrame:
      return dialog_frame_height;
    default:
      return 0;
  }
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
  return UiSlot().services ? *UiSlot().services : Console();
}

UiServices* SetUi(UiServices* ui) {
  UiServices* previous = UiSlot().services ? UiSlot().services : &Console();
  UiSlot().services = ui;
  return previous;
}

bool UiInstalled() {
  return UiSlot().services != nullptr;
}

}  // namespace qv::platform
