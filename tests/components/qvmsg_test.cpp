// The message and progress windows through the recording UI services:
// sizing to the text and the caption, centring on the active form or the
// screen, the border styles and panels, the bar's steps, repainting; and the
// console's progress line on a real terminal.
#include "components/qvmsg.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/platform/ui.h"
#include "tests/support/qvtest.h"

namespace {

using qv::TBorderStyle;
using qv::TQvMsg;
using qv::TQvProgress100;
using qv::platform::RecordingUi;
using qv::platform::UiRect;

class QvMsgTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = qv::platform::SetUi(&ui_); }
  void TearDown() override { qv::platform::SetUi(previous_); }
  RecordingUi ui_;  // 7 pixels a character (8 in "System"), 13 a line

 private:
  qv::platform::UiServices* previous_ = nullptr;
};

TEST_F(QvMsgTest, ProgressWindowIsCentredOnTheActiveFormOrTheScreen) {
  // Bar: 100 x 7 + 30 = 730 wide; 13 + 30 + caption 19 = 62 high.
  struct Case {
    bool form;
    UiRect want;
  } cases[] = {
      // 100 + (640 - 730) div 2, 100 + (480 - 62) div 2
      {true, {55, 309, 730, 62}},
      // (1024 - 730) div 2, (768 - 62) div 2
      {false, {147, 353, 730, 62}},
  };
  for (const Case& c : cases) {
    ui_.has_active_form = c.form;
    ui_.active_form = {100, 100, 640, 480};
    TQvProgress100 p("Indexing CUST.MDX...");
    EXPECT_EQ(p.Bounds(), c.want) << c.form;
    EXPECT_EQ(p.BorderStyle(), TBorderStyle::bsDialog);
    EXPECT_TRUE(p.Visible());
    const RecordingUi::Window& w = *ui_.windows.back();
    EXPECT_EQ(w.bounds, c.want);
    EXPECT_TRUE(w.dialog);
    EXPECT_EQ(w.caption, "Indexing CUST.MDX...");
    EXPECT_TRUE(w.visible);
    // The dialog frame hides the frame panel; the text panel is the client
    // area: width - 2 x 3, height - 19 - 2 x 3, at (0, 0).
    EXPECT_FALSE(w.frame_panel_visible);
    EXPECT_EQ(w.text_panel, (UiRect{0, 0, 724, 37}));
    EXPECT_EQ(w.texts, std::vector<std::string>{std::string(100, '|')});
  }
  EXPECT_EQ(ui_.process_messages_calls, 2);
  EXPECT_TRUE(ui_.windows[0]->destroyed);
}

TEST_F(QvMsgTest, CaptionWiderThanTheTextSetsTheWidth) {
  TQvMsg m;
  const std::string caption = "A caption much longer than its text";  // 35 x 8 = 280
  m.SetCaption(caption);
  m.ShowText("Hi");  // 2 x 7 + 30 = 44
  EXPECT_EQ(m.Bounds().width, 280);
  EXPECT_EQ(m.Bounds().height, 13 + 30 + 19);
  EXPECT_EQ(m.Bounds().left, (1024 - 280) / 2);
}

TEST_F(QvMsgTest, WindowWithoutCaptionHasNoBorderAndTheFramePanel) {
  TQvMsg m;
  EXPECT_FALSE(m.Visible());
  EXPECT_EQ(m.Bounds(), (UiRect{0, 0, 0, 0}));
  m.ShowText("Working");  // 7 x 7 + 30 = 79; 13 + 30 = 43
  EXPECT_EQ(m.BorderStyle(), TBorderStyle::bsNone);
  EXPECT_EQ(m.Bounds(), (UiRect{(1024 - 79) / 2, (768 - 43) / 2, 79, 43}));
  const RecordingUi::Window& w = *ui_.windows.back();
  EXPECT_FALSE(w.dialog);
  EXPECT_TRUE(w.frame_panel_visible);
  EXPECT_EQ(w.text_panel, (UiRect{4, 4, 71, 35}));

  // A caption changes the style: the window is sized anew, even smaller.
  m.SetCaption("C");
  m.ShowText("");
  EXPECT_EQ(m.BorderStyle(), TBorderStyle::bsDialog);
  EXPECT_EQ(m.Bounds().width, 79);
  EXPECT_EQ(m.Bounds().height, 43 + 19);
  EXPECT_EQ(w.show_calls, 2);
}

TEST_F(QvMsgTest, ShorterTextKeepsTheSizeAndEmptyTextRepaints) {
  TQvMsg m;
  m.ShowText("A longer message first");
  const UiRect first = m.Bounds();
  m.ShowText("Short");
  EXPECT_EQ(m.Bounds(), first);
  m.ShowText("");
  EXPECT_EQ(m.Message(), "Short");
  const RecordingUi::Window& w = *ui_.windows.back();
  EXPECT_EQ(w.texts, (std::vector<std::string>{"A longer message first", "Short", "Short"}));
  EXPECT_EQ(w.show_calls, 1);
  EXPECT_EQ(ui_.process_messages_calls, 3);
  // A longer text grows the window and centres it again.
  m.ShowText("A message longer than the first one");
  EXPECT_GT(m.Bounds().width, first.width);
  EXPECT_EQ(m.Bounds().left, (1024 - m.Bounds().width) / 2);
  EXPECT_EQ(w.show_calls, 2);
}

TEST_F(QvMsgTest, HundredStepsEmptyTheBarAndTheNextRefillsIt) {
  TQvProgress100 p;
  EXPECT_EQ(p.Caption(), "Progress");
  EXPECT_EQ(p.Bar(), std::string(100, '|'));
  for (int i = 0; i < 99; ++i) p.StepBar();
  EXPECT_EQ(p.Bar(), "|");
  p.StepBar();
  EXPECT_EQ(p.Bar(), "");
  // The empty bar shows the last text again.
  EXPECT_EQ(ui_.windows.back()->texts.back(), "|");
  p.StepBar();
  EXPECT_EQ(p.Bar(), std::string(100, '|'));
  EXPECT_EQ(ui_.windows.back()->texts.back(), std::string(100, '|'));
  EXPECT_EQ(ui_.windows.back()->texts.size(), 102u);
  EXPECT_EQ(ui_.windows.back()->show_calls, 1);
}

TEST(ConsoleWindowTest, LineForCaptionAndText) {
  struct Case {
    std::string caption;
    std::string text;
    int columns;
    std::string line;
  } cases[] = {
      // 59 columns: caption 17, " [", "]", " nnn%": 34 for the bar.
      {"Indexing A.MDX...", std::string(100, '|'), 60,
       "Indexing A.MDX... [" + std::string(34, '|') + "]   0%"},
      {"Indexing A.MDX...", std::string(50, '|'), 60,
       "Indexing A.MDX... [" + std::string(17, '|') + std::string(17, ' ') + "]  50%"},
      {"Indexing A.MDX...", "|", 60, "Indexing A.MDX... [|" + std::string(33, ' ') + "]  99%"},
      // Too narrow for a bar: the percentage only.
      {"Indexing A.MDX...", std::string(60, '|'), 30, "Indexing A.MDX...  40%"},
      {"", "Hello", 80, "Hello"},
      {"Note", "two\nlines", 80, "Note two lines"},
      {"Note", std::string(200, 'x'), 40, "Note " + std::string(34, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::platform::ConsoleWindowLine(c.caption, c.text, c.columns), c.line)
        << c.text.size() << " " << c.columns;
  }
}

TEST(ConsoleWindowTest, ProgressLineOnATerminalAndNothingOtherwise) {
  // Standard error is not a terminal here: nothing is written.
  qv::platform::UiServices* previous = qv::platform::SetUi(nullptr);
  testing::internal::CaptureStderr();
  {
    TQvProgress100 p("Indexing A.MDX...");
    p.StepBar();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  qv::platform::SetUi(previous);

  // A child whose standard error is a terminal draws the line in place and
  // clears it when the window goes.
  int master = -1;
  winsize ws{};
  ws.ws_col = 60;
  ws.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    qv::platform::SetUi(nullptr);
    {
      TQvProgress100 p("Indexing A.MDX...");
      for (int i = 0; i < 50; ++i) p.StepBar();
    }
    _exit(0);
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(out.find("\rIndexing A.MDX... [" + std::string(34, '|') + "]   0%\x1b[K"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("]  50%\x1b[K"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
}

}  // namespace
