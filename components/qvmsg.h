// The small windows a dataset shows while it works: TQvMsg, a message window
// that sizes itself to its text and centres itself on the form that was
// active when it was created, and TQvProgress100, a TQvMsg whose text is a
// bar of 100 "|" that loses one character per step. The window logic is
// here; the window itself comes from the installed UI services (Qt, the
// console line, or the recording services of the tests).
#pragma once

#include <memory>
#include <string>

#include "engine/platform/ui.h"

namespace qv {

enum class TBorderStyle { bsNone, bsDialog };

class TQvMsg {
 public:
  // Hidden, size 0, no border, no caption; the window stays hidden until
  // the first ShowText.
  TQvMsg();
  virtual ~TQvMsg();
  TQvMsg(const TQvMsg&) = delete;
  TQvMsg& operator=(const TQvMsg&) = delete;

  // Shows the message (an empty one shows the last message again): the
  // window takes the dialog frame when it has a caption, grows to fit the
  // text plus a margin of 30 pixels (never shrinks), centres itself when
  // it grew or changed style, and repaints while the caller keeps working.
  void ShowText(const std::string& message);

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }
  const std::string& Message() const { return message_; }
  TBorderStyle BorderStyle() const { return border_; }
  const platform::UiRect& Bounds() const { return bounds_; }
  const platform::UiRect& TextPanelBounds() const { return text_panel_; }
  bool FramePanelVisible() const { return frame_panel_visible_; }
  bool Visible() const { return visible_; }

  static constexpr int kMargin = 30;

 private:
  std::unique_ptr<platform::MessageWindowPort> port_;
  std::string caption_;
  std::string message_;
  bool has_centre_form_ = false;
  platform::UiRect centre_form_;
  TBorderStyle border_ = TBorderStyle::bsNone;
  platform::UiRect bounds_;
  platform::UiRect text_panel_;
  bool frame_panel_visible_ = true;
  bool visible_ = false;
};

class TQvProgress100 : public TQvMsg {
 public:
  explicit TQvProgress100(const std::string& caption = "Progress");
  // Takes one "|" off the bar; an empty bar is refilled with 100.
  void StepBar();
  const std::string& Bar() const { return bar_; }

 private:
  std::string bar_;
};

// StepProgress advances the progress window of an index build at open
// (Components().CurrentProgressWindow) by one step (the build's progress hook).
void StepProgress();

}  // namespace qv
