#include "components/qt/qtui.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "components/qt/ansitext.h"

namespace qv {

namespace {

// Caption bar and dialog frame, as the style draws them (with Windows'
// usual sizes where the style has none, as on the offscreen platform).
int CaptionHeight() {
  const int h = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  return h > 0 ? h : 19;
}
int DialogFrame() {
  const int f = QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  return f > 0 ? f : 3;
}

// One message window: the top-level widget with the frame panel filling it
// and the text panel on top. The geometry it is given is the window's
// outer size; with the dialog frame the client area is that size less the
// caption bar and the frame.
class QtMessageWindow : public platform::MessageWindowPort {
 public:
  QtMessageWindow() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName(kMessageWindowName);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    SetFlags();
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    window_->resize(0, 0);

    frame_ = new QFrame(window_.get());
    frame_->setObjectName(kFramePanelName);
    frame_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame_->setLineWidth(2);

    text_ = new QLabel(window_.get());
    text_->setObjectName(kTextPanelName);
    text_->setAlignment(Qt::AlignCenter);
    text_->setFrameStyle(QFrame::Box | QFrame::Plain);  // single border, no bevel
    text_->setLineWidth(1);
    text_->raise();
  }

  platform::UiSize MeasureText(const std::string& text, bool system_font) override {
    QFont font = window_->font();
    if (system_font) font.setFamily("System");
    const QRect r =
        QFontMetrics(font).boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, FromAnsi(text));
    return {r.width(), r.height()};
  }

  void SetDialogFrame(bool dialog) override {
    dialog_ = dialog;
    const bool visible = window_->isVisible();
    SetFlags();
    if (visible) window_->show();
  }
  void SetCaption(const std::string& caption) override {
    window_->setWindowTitle(FromAnsi(caption));
  }
  void SetBounds(const platform::UiRect& b) override {
    const int c = dialog_ ? CaptionHeight() : 0;
    const int d = dialog_ ? DialogFrame() : 0;
    const int client_w = std::max(0, b.width - 2 * d);
    const int client_h = std::max(0, b.height - c - 2 * d);
    window_->resize(client_w, client_h);
    window_->move(b.left, b.top);
    frame_->setGeometry(0, 0, client_w, client_h);
  }
  void SetFramePanelVisible(bool visible) override { frame_->setVisible(visible); }
  void SetTextPanelBounds(const platform::UiRect& b) override {
    text_->setGeometry(b.left, b.top, b.width, b.height);
  }
  void Show() override {
    window_->show();
    window_->raise();
  }
  void SetText(const std::string& text) override {
    text_->setText(FromAnsi(text));
    text_->repaint();
  }

 private:
  void SetFlags() {
    Qt::WindowFlags flags = Qt::WindowStaysOnTopHint;
    if (dialog_) {
      flags |= Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    } else {
      flags |= Qt::Tool | Qt::FramelessWindowHint;
    }
    window_->setWindowFlags(flags);
  }

  std::unique_ptr<QWidget> window_;
  QFrame* frame_ = nullptr;  // owned by the window
  QLabel* text_ = nullptr;   // owned by the window
  bool dialog_ = false;
};

QMessageBox::StandardButtons Buttons(unsigned style) {
  switch (style & 0x0F) {
    case platform::mbOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case platform::mbYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case platform::mbRetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
    default:
      return QMessageBox::Ok;
  }
}

QMessageBox::Icon Icon(unsigned style) {
  switch (style & 0xF0) {
    case platform::mbIconHand:
      return QMessageBox::Critical;
    case platform::mbIconQuestion:
      return QMessageBox::Question;
    case platform::mbIconExclamation:
      return QMessageBox::Warning;
    case platform::mbIconAsterisk:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// Shows the box until it is answered, then gives the keyboard back to the
// window it was shown over. A window manager would do that; without one
// (a bare X server) the keyboard would otherwise go nowhere.
int RunBox(QMessageBox& box, QWidget* owner) {
  const QPointer<QWidget> window(owner);
  const int pressed = box.exec();
  box.hide();
  if (window != nullptr && window->isVisible()) window->activateWindow();
  return pressed;
}

}  // namespace

int QtUiServices::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  QWidget* owner = QApplication::activeWindow();
  QMessageBox box(Icon(style), FromAnsi(caption), FromAnsi(text), Buttons(style), owner);
  const int pressed = RunBox(box, owner);
  switch (pressed) {
    case QMessageBox::Cancel:
      return platform::idCancel;
    case QMessageBox::Yes:
      return platform::idYes;
    case QMessageBox::No:
      return platform::idNo;
    case QMessageBox::Retry:
      return platform::idRetry;
    default:
      return platform::idOk;
  }
}

void QtUiServices::ShowMessage(const std::string& text) {
  QWidget* owner = QApplication::activeWindow();
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), FromAnsi(text),
                  QMessageBox::Ok, owner);
  RunBox(box, owner);
}

void QtUiServices::ProcessMessages() {
  QApplication::processEvents();
}

std::unique_ptr<platform::MessageWindowPort> QtUiServices::CreateMessageWindow() {
  return std::make_unique<QtMessageWindow>();
}

bool QtUiServices::ActiveFormBounds(platform::UiRect* bounds) {
  const QWidget* form = QApplication::activeWindow();
  if (form == nullptr || form->objectName() == kMessageWindowName) return false;
  const QRect r = form->frameGeometry();
  *bounds = {r.left(), r.top(), r.width(), r.height()};
  return true;
}

platform::UiSize QtUiServices::ScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {640, 480};
  const QRect r = screen->geometry();
  return {r.width(), r.height()};
}

int QtUiServices::SystemMetric(int index) {
  switch (index) {
    case platform::smCyCaption:
      return CaptionHeight();
    case platform::smCxDlgFrame:
    case platform::smCyDlgFrame:
      return DialogFrame();
    default:
      return 0;
  }
}

}  // namespace qv
