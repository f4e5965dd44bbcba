// User-interface services the engine needs: message boxes, letting the host
// process pending events during waits, and the progress and message windows.
// The default implementation suits a process without a GUI; the Qt
// application installs its own; tests install a recording one.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// Message box style bits and results (Windows values).
enum : unsigned {
  mbOk = 0x00,
  mbOkCancel = 0x01,
  mbYesNo = 0x04,
  mbIconHand = 0x10,
  mbIconQuestion = 0x20,
  mbIconExclamation = 0x30,
  mbIconAsterisk = 0x40,
};
enum : int { idOk = 1, idCancel = 2, idYes = 6, idNo = 7 };

class UiServices {
 public:
  virtual ~UiServices() = default;
  // A modal box; answers the button pressed.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
  // The simple message box (text only, OK button).
  virtual void ShowMessage(const std::string& text) = 0;
  // Lets the host process pending window messages.
  virtual void ProcessMessages() = 0;
  // Progress and message windows (opened by title, updated, closed).
  virtual void ShowProgress(const std::string& /*title*/, const std::string& /*text*/,
                            int /*percent*/) {}
  virtual void HideProgress() {}
};

// Writes the text (caption first) to standard error and answers OK.
class ConsoleUi : public UiServices {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void ShowMessage(const std::string& text) override;
  void ProcessMessages() override {}
};

// Remembers every box and call, answers with `answer` (OK by default).
class RecordingUi : public UiServices {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned style = 0;
  };
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void ShowMessage(const std::string& text) override;
  void ProcessMessages() override { ++process_messages_calls; }
  void ShowProgress(const std::string& title, const std::string& text, int percent) override;
  void HideProgress() override { ++hide_progress_calls; }

  std::vector<Box> boxes;
  std::vector<std::string> messages;
  std::vector<std::string> progress;
  int process_messages_calls = 0;
  int hide_progress_calls = 0;
  int answer = idOk;
};

// The installed services (ConsoleUi until something else is installed).
UiServices& Ui();
// Installs `ui` (not owned); nullptr restores the console default. Returns
// the previous one.
UiServices* SetUi(UiServices* ui);

// Orderly end of the program with an exit code: exit handlers and the
// engine's shutdown run.
[[noreturn]] void TerminateProgram(int code);

}  // namespace qv::platform
