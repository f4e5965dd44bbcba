// The UI services of a Qt application: message boxes as QMessageBox, pending
// events processed through the Qt event loop, and the message and progress
// windows (TQvMsg, TQvProgress100) as small frameless, stay-on-top, yellow
// top-level widgets. A Qt program installs them with
// qv::platform::SetUi(&services) after creating its QApplication.
#pragma once

#include <memory>
#include <string>

#include "engine/platform/ui.h"

class QWidget;

namespace qv {

class QtUiServices : public platform::UiServices {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void ShowMessage(const std::string& text) override;
  void ProcessMessages() override;
  std::unique_ptr<platform::MessageWindowPort> CreateMessageWindow() override;
  // The active window (other than a message window), in screen coordinates
  // with its frame.
  bool ActiveFormBounds(platform::UiRect* bounds) override;
  // The primary screen.
  platform::UiSize ScreenSize() override;
  // The caption height and dialog frame of the current style.
  int SystemMetric(int index) override;
};

// The object name of the message windows' top-level widgets and of their
// text panel, so that a program (or a test) can find them.
inline constexpr const char* kMessageWindowName = "TQvMsg";
inline constexpr const char* kTextPanelName = "TextPanel";
inline constexpr const char* kFramePanelName = "FramePanel";

}  // namespace qv
