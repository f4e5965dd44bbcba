// User-interface services the engine needs: message boxes, letting the host
// process pending events during waits, and the progress and message windows.
// The default implementation suits a process without a GUI; the Qt
// application installs its own; tests install a recording one.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv::platform {

// Message box style bits and results (Windows values).
enum : unsigned {
  mbOk = 0x00,
  mbOkCancel = 0x01,
  mbYesNo = 0x04,
  mbRetryCancel = 0x05,
  mbIconHand = 0x10,
  mbIconQuestion = 0x20,
  mbIconExclamation = 0x30,
  mbIconAsterisk = 0x40,
};
enum : int { idOk = 1, idCancel = 2, idRetry = 4, idYes = 6, idNo = 7 };

// Window geometry in pixels (screen coordinates for windows, window
// coordinates for panels).
struct UiRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const UiRect&) const = default;
};
struct UiSize {
  int width = 0;
  int height = 0;
  bool operator==(const UiSize&) const = default;
};

// System metrics the message window asks for (Windows index values).
enum : int { smCyCaption = 4, smCxDlgFrame = 7, smCyDlgFrame = 8 };

// The native side of one message window: a top-level window without border
// icons that stays on top, yellow, with a frame panel filling it and a text
// panel showing one centred message with a single border. The window logic
// (sizing, centring, styles) lives above it; this side only carries out.
class MessageWindowPort {
 public:
  virtual ~MessageWindowPort() = default;
  // Size of the text in the window's font; with `system_font` in the font
  // named "System" (the caption is measured so).
  virtual UiSize MeasureText(const std::string& text, bool system_font) = 0;
  // Dialog frame with a caption bar (true) or no border at all (false).
  virtual void SetDialogFrame(bool dialog) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetBounds(const UiRect& bounds) = 0;
  virtual void SetFramePanelVisible(bool visible) = 0;
  virtual void SetTextPanelBounds(const UiRect& bounds) = 0;
  virtual void Show() = 0;
  // Puts the message into the text panel and repaints the panel.
  virtual void SetText(const std::string& text) = 0;
};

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

  // The native side of a new, hidden message window; nullptr when these
  // services show none (the window then only keeps its state).
  virtual std::unique_ptr<MessageWindowPort> CreateMessageWindow() { return nullptr; }
  // The bounds of the application's active form; false when there is none.
  virtual bool ActiveFormBounds(UiRect* /*bounds*/) { return false; }
  virtual UiSize ScreenSize() { return {640, 480}; }
  // GetSystemMetrics for the indexes above.
  virtual int SystemMetric(int /*index*/) { return 0; }
  // Asked after an error halted the program (its box shown): a host that
  // ends itself then exits here with `exit_code`. The engine never ends its
  // host: by default this returns, and the error goes on as an exception.
  virtual void Halt(int /*exit_code*/) {}
};

// Writes the text (caption first) to standard error and answers OK. Its
// message windows are one line on standard error, rewritten in place, when
// standard error is a terminal, and nothing otherwise.
class ConsoleUi : public UiServices {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void ShowMessage(const std::string& text) override;
  void ProcessMessages() override {}
  std::unique_ptr<MessageWindowPort> CreateMessageWindow() override;
  // Columns and lines of the terminal (80 x 24 when unknown).
  UiSize ScreenSize() override;
};

// The line a console message window writes for its caption and message
// (without the line start and clearing): a message of vertical bars only
// (a progress bar) is drawn as a bar of the columns that are left; the line
// never exceeds `columns` - 1 characters. ANSI text.
std::string ConsoleWindowLine(const std::string& caption, const std::string& text, int columns);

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

  // What the message windows were told, kept after they are gone.
  struct Window {
    std::string caption;
    bool dialog = false;
    UiRect bounds;
    bool frame_panel_visible = false;
    UiRect text_panel;
    bool visible = false;
    std::vector<std::string> texts;  // every SetText, in order
    int show_calls = 0;
    bool destroyed = false;
  };
  std::unique_ptr<MessageWindowPort> CreateMessageWindow() override;
  bool ActiveFormBounds(UiRect* bounds) override;
  UiSize ScreenSize() override { return screen; }
  int SystemMetric(int index) override;

  std::vector<Box> boxes;
  std::vector<std::string> messages;
  std::vector<std::string> progress;
  int process_messages_calls = 0;
  int hide_progress_calls = 0;
  int answer = idOk;

  // The recorded message windows, in order of creation.
  std::vector<std::shared_ptr<Window>> windows;
  // What the services answer: the active form (none while has_active_form
  // is false), the screen, the caption height and dialog frame sizes, and
  // text measures of `char_width` per character and `line_height` per line
  // (`system_char_width` in the "System" font).
  bool has_active_form = false;
  UiRect active_form;
  UiSize screen{1024, 768};
  int caption_height = 19;
  int dialog_frame_width = 3;
  int dialog_frame_height = 3;
  int char_width = 7;
  int system_char_width = 8;
  int line_height = 13;
};

// The services installed in the current engine (ConsoleUi until something
// else is installed).
UiServices& Ui();
// Installs `ui` (not owned) in the current engine; nullptr restores the
// console default. Returns the previous one.
UiServices* SetUi(UiServices* ui);
// Whether a host installed services in the current engine (the console
// default is not installed: without a host's services the engine's errors
// are raised, never shown).
bool UiInstalled();

}  // namespace qv::platform
