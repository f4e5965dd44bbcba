// The Qt message and progress windows on the offscreen platform: a
// frameless or dialog-framed, stay-on-top, yellow window sized to its text,
// centred on the active window or the screen, repainted as the bar steps.
#include "components/qt/qtui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <string>

#include "components/qvmsg.h"

namespace {

QWidget* MessageWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == qv::kMessageWindowName) return w;
  }
  return nullptr;
}

class QtUiTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = qv::platform::SetUi(&ui_); }
  void TearDown() override { qv::platform::SetUi(previous_); }
  qv::QtUiServices ui_;

 private:
  qv::platform::UiServices* previous_ = nullptr;
};

TEST_F(QtUiTest, ProgressWindowIsCentredOnTheActiveFormAndRepaints) {
  QWidget form;
  form.setGeometry(100, 100, 640, 480);
  form.show();
  QApplication::setActiveWindow(&form);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &form);
  const QRect f = form.frameGeometry();

  const std::string caption = "Indexing CUST.MDX...";
  {
    qv::TQvProgress100 progress(caption);
    QWidget* w = MessageWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->windowTitle().toStdString(), caption);
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::yellow));

    // Centred on the form: the window's outer bounds as the logic set them.
    const qv::platform::UiRect b = progress.Bounds();
    EXPECT_EQ(b.left, f.left() + (f.width() - b.width) / 2);
    EXPECT_EQ(b.top, f.top() + (f.height() - b.height) / 2);
    EXPECT_EQ(w->pos(), QPoint(b.left, b.top));
    // At least as wide as the bar plus the margin and as the caption in "System".
    auto* text = w->findChild<QLabel*>(qv::kTextPanelName);
    ASSERT_NE(text, nullptr);
    QFont system = w->font();
    system.setFamily("System");
    const QString bar(100, '|');
    EXPECT_GE(b.width, QFontMetrics(w->font()).boundingRect(bar).width() + 30);
    EXPECT_GE(b.width, QFontMetrics(system).boundingRect(QString::fromStdString(caption)).width());
    EXPECT_EQ(text->text(), bar);
    EXPECT_EQ(text->alignment(), Qt::AlignCenter);

    // Painted yellow beside the text.
    const QImage shot = w->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(3, 3), QColor(Qt::yellow));

    for (int i = 0; i < 40; ++i) progress.StepBar();
    EXPECT_EQ(text->text(), QString(60, '|'));
    // A shorter text keeps the window's size.
    EXPECT_EQ(progress.Bounds().width, b.width);
  }
  EXPECT_EQ(MessageWindow(), nullptr);
}

TEST_F(QtUiTest, MessageWithoutActiveFormIsCentredOnTheScreenWithoutBorder) {
  QApplication::setActiveWindow(nullptr);
  QApplication::processEvents();
  qv::TQvMsg message;
  message.ShowText("Please wait");
  QWidget* w = MessageWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const qv::platform::UiRect b = message.Bounds();
  EXPECT_EQ(b.left, (screen.width() - b.width) / 2);
  EXPECT_EQ(b.top, (screen.height() - b.height) / 2);
  EXPECT_EQ(w->geometry(), QRect(b.left, b.top, b.width, b.height));
  auto* frame = w->findChild<QWidget*>(qv::kFramePanelName);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->isVisible());
  auto* text = w->findChild<QLabel*>(qv::kTextPanelName);
  EXPECT_EQ(text->geometry(), QRect(4, 4, b.width - 8, b.height - 8));
  // An empty text shows the last one again.
  message.ShowText("");
  EXPECT_EQ(text->text().toStdString(), "Please wait");
}

// Presses the button with the given text of the next modal box once it shows.
void PressWhenShown(const QString& text, QString* seen_text, QString* seen_title) {
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    *seen_text = box->text();
    *seen_title = box->windowTitle();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text().remove('&') == text) b->click();
    }
  });
}

TEST_F(QtUiTest, MessageBoxesAnswerTheButtonPressed) {
  struct Case {
    unsigned style;
    QString press;
    int answer;
  } cases[] = {
      {qv::platform::mbOk | qv::platform::mbIconHand, "OK", qv::platform::idOk},
      {qv::platform::mbYesNo | qv::platform::mbIconQuestion, "No", qv::platform::idNo},
      {qv::platform::mbYesNo, "Yes", qv::platform::idYes},
      {qv::platform::mbOkCancel, "Cancel", qv::platform::idCancel},
  };
  for (const Case& c : cases) {
    QString text, title;
    PressWhenShown(c.press, &text, &title);
    // ANSI text: 0xFC is u-umlaut.
    EXPECT_EQ(ui_.MessageBox("M\xFCller", "Program halted.", c.style), c.answer);
    EXPECT_EQ(text, QString::fromUtf8("M\xC3\xBCller"));
    EXPECT_EQ(title, "Program halted.");
  }
}

// A box closed gives the keyboard back to the window it was shown over, also
// where no window manager hands the activation back.
TEST_F(QtUiTest, AClosedMessageBoxGivesTheKeyboardBackToItsWindow) {
  QWidget form;
  form.setObjectName("Form");
  form.resize(300, 200);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 1000));
  QString text, title;
  for (int i = 0; i < 2; ++i) {
    PressWhenShown("OK", &text, &title);
    if (i == 0)
      ui_.MessageBox("Locked.", "qvbrowse", qv::platform::mbOk);
    else
      ui_.ShowMessage("Not found.");
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &form) << i;
  }
}

}  // namespace
