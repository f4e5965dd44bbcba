/*
 * Works out the frame, size and place of a small message window and hands the results to a
 * platform port that does the drawing. The state is kept here even without a real window, since a
 * missing port is replaced by one that draws nothing. Text reaches the port through ShowText, also
 * for the progress bar, and StepProgress finds that bar through the shared
 * Components().CurrentProgressWindow.
 */
#include "components/qvmsg.h"

#include <algorithm>

#include "components/warnings.h"
#include "engine/services/text.h"

namespace qv {

namespace {

// Stands in when the services show no windows: the state is kept, nothing
// is shown; texts measure one pixel per character.
class NoWindow : public platform::MessageWindowPort {
 public:
  platform::UiSize MeasureText(const std::string& text, bool) override {
    return {static_cast<int>(text.size()), 1};
  }
  void SetDialogFrame(bool) override {}
  void SetCaption(const std::string&) override {}
  void SetBounds(const platform::UiRect&) override {}
  void SetFramePanelVisible(bool) override {}
  void SetTextPanelBounds(const platform::UiRect&) override {}
  void Show() override {}
  void SetText(const std::string&) override {}
};

}  // namespace

TQvMsg::TQvMsg() : port_(platform::Ui().CreateMessageWindow()) {
  if (!port_) port_ = std::make_unique<NoWindow>();
  // Taken once: a form that moves or loses focus later does not move this window's centre.
  has_centre_form_ = platform::Ui().ActiveFormBounds(&centre_form_);
}

TQvMsg::~TQvMsg() = default;

void TQvMsg::SetCaption(const std::string& caption) {
  caption_ = caption;
  port_->SetCaption(caption);
}

void TQvMsg::ShowText(const std::string& message) {
  if (!message.empty()) message_ = message;
  const platform::UiSize text = port_->MeasureText(message_, false);

  bool style_changed = false;
  // The caption alone decides the frame, so a SetCaption takes full effect only at the next
  // ShowText.
  if (caption_.empty() && border_ != TBorderStyle::bsNone) {
    border_ = TBorderStyle::bsNone;
    style_changed = true;
  } else if (!caption_.empty() && border_ != TBorderStyle::bsDialog) {
    border_ = TBorderStyle::bsDialog;
    style_changed = true;
  }
  if (style_changed) port_->SetDialogFrame(border_ == TBorderStyle::bsDialog);

  // Without a dialog frame the text panel is inset by 4 on each side; with one, the system's
  // caption and frame sizes replace these.
  int c = 0, d = 4, e = 4, caption_width = 0;
  if (border_ == TBorderStyle::bsDialog) {
    platform::UiServices& ui = platform::Ui();
    c = ui.SystemMetric(platform::smCyCaption);
    d = ui.SystemMetric(platform::smCxDlgFrame);
    e = ui.SystemMetric(platform::smCyDlgFrame);
    caption_width = port_->MeasureText(caption_, true).width;
    frame_panel_visible_ = false;
  } else {
    frame_panel_visible_ = true;
  }
  port_->SetFramePanelVisible(frame_panel_visible_);

  // A text of 100 by 1 with a caption height of 20 asks for 130 by 51, or wider if the caption
  // needs it.
  const int wanted_width = std::max(text.width + kMargin, caption_width);
  const int wanted_height = text.height + kMargin + c;
  // Once either side has to grow, both take the wanted size, so the other may end smaller than it
  // was.
  if (bounds_.width < wanted_width || bounds_.height < wanted_height || style_changed) {
    bounds_.width = wanted_width;
    bounds_.height = wanted_height;
    if (has_centre_form_) {
      bounds_.left = centre_form_.left + (centre_form_.width - bounds_.width) / 2;
      bounds_.top = centre_form_.top + (centre_form_.height - bounds_.height) / 2;
    } else {
      const platform::UiSize screen = platform::Ui().ScreenSize();
      bounds_.left = (screen.width - bounds_.width) / 2;
      bounds_.top = (screen.height - bounds_.height) / 2;
    }
    port_->SetBounds(bounds_);
    text_panel_.width = bounds_.width - 2 * d;
    text_panel_.height = bounds_.height - c - 2 * e;
    text_panel_.left = border_ == TBorderStyle::bsDialog ? 0 : d;
    text_panel_.top = border_ == TBorderStyle::bsDialog ? 0 : e;
    port_->SetTextPanelBounds(text_panel_);
    visible_ = true;
    port_->Show();
  }
  port_->SetText(message_);
  platform::Ui().ProcessMessages();
}

TQvProgress100::TQvProgress100(const std::string& caption) {
  SetCaption(caption);
  bar_ = Replicate('|', 100);
  ShowText(bar_);
}

// The 100th step empties the bar, but ShowText repeats its last message for an empty text, so one
// "|" stays visible; the 101st step refills the bar.
void TQvProgress100::StepBar() {
  if (!bar_.empty()) {
    bar_.erase(0, 1);
  } else {
    bar_ = Replicate('|', 100);
  }
  ShowText(bar_);
}

void StepProgress() {
  // The pointer is null outside a build, and the step then does nothing.
  if (Components().CurrentProgressWindow != nullptr) Components().CurrentProgressWindow->StepBar();
}

}  // namespace qv
