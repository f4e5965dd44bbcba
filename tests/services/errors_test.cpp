/*
 * Checks how an error code becomes text, how a report is recorded, and which of four outcomes
 * follows: kept quietly, passed to a user hook, raised as an exception, or shown in a box before
 * the program halts. The tests share the state behind qv::Errors(), where ErrorCode outlives the
 * taking of the text while LastErrorCode and ErrorMessage are cleared by it. Fixture tests watch
 * the boxes through ui_. The death tests install their own UI in a child process, because there
 * Halt really ends the process.
 */
#include "engine/services/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/platform/ui.h"
#include "tests/support/engine_test.h"

namespace {

// Supplies ui_, which records each message box in boxes and returns answer from it. Its Halt
// returns, so a test can go on after an error that would end a real program.
class ErrorsTest : public qvtest::EngineTest<qvtest::ServicesPart> {};

// Code 0 gives an empty string, while an unlisted code still shows its number with "Undefined
// error". Codes 4 and 18 share one text. The blanks before some closing brackets belong to the
// expected text, so trimming the table would break these rows.
TEST(ErrorTextTest, FormatsCodeAndTableText) {
  struct Case {
    uint16_t code;
    const char* text;
  } cases[] = {
      {0, ""},
      {7, "Error # 7 (Undefined error)"},
      {1301, "Error # 1301 (Undefined error)"},
      {65535, "Error # 65535 (Undefined error)"},
      {18, "Error # 18 (Too many open files)"},
      {4, "Error # 4 (Too many open files)"},
      {210, "Error # 210 (Not a dBASE data file)"},
      {151, "Error # 151 (Unknown unit)"},
      {101, "Error # 101 (Disk write error (probable cause: Disk Full).)"},
      {227, "Error # 227 (Insufficient disk space )"},
      {228, "Error # 228 (Unbalanced Push/Pop operation )"},
      {1103, "Error # 1103 (Invalid Operation )"},
      {1202,
       "Error # 1202 (Semaphore file error. Possible solutions: log into network or load "
       "SHARE.EXE before running Windows)"},
      {1300, "Error # 1300 (File format not supported)"},
      {37, "Error # 37 (Undefined error)"},
      {1002, "Error # 1002 (Undefined error)"},
  };
  // The code is streamed into the failure message because the loop would otherwise not show which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(qv::ErrorText(c.code), c.text) << c.code;
}

// The 97 codes from 1203 to 1299 share one text, so an off-by-one at either end would show up in
// this loop or in the neighbours 1201 and 1300.
TEST(ErrorTextTest, WholeNetworkRangeAndItsNeighbours) {
  for (unsigned code = 1203; code <= 1299; ++code)
    EXPECT_EQ(qv::ErrorTableText(static_cast<uint16_t>(code)), "Network Error") << code;
  EXPECT_EQ(qv::ErrorTableText(1201), "File not locked");
  EXPECT_EQ(qv::ErrorTableText(1300), "File format not supported");
  EXPECT_EQ(qv::ErrorTableText(1301), "Undefined error");
}

// Taking the text with LastErrorText clears LastErrorCode and ErrorMessage, so a second call
// yields an empty string. ErrorCode stays at 220, and callers can still test it afterwards.
TEST_F(ErrorsTest, QuietReportIsRecordedAndTakenOnce) {
  qv::QuietErrors quiet;
  qv::ReportError(220, "first");
  qv::ReportError(220, "x");  // replaces the first message
  EXPECT_EQ(qv::Errors().ErrorCode, 220);
  EXPECT_EQ(qv::Errors().LastErrorCode, 220);
  EXPECT_EQ(qv::Errors().ErrorMessage, "x");
  EXPECT_EQ(qv::LastErrorText(), "Error # 220 (Invalid parameter)\r\nx");
  EXPECT_EQ(qv::Errors().LastErrorCode, 0);
  EXPECT_EQ(qv::Errors().ErrorMessage, "");
  EXPECT_EQ(qv::Errors().ErrorCode, 220);
  EXPECT_EQ(qv::LastErrorText(), "");
  EXPECT_TRUE(ui_.boxes.empty());
}

// Each setter returns the old value, which lets a caller put it back later. The first expectations
// also pin the starting state: errors are handled at once and are not raised. Each pair of calls
// leaves its switch as it was found.
TEST_F(ErrorsTest, SwitchesAnswerTheirPreviousValue) {
  EXPECT_TRUE(qv::SetHandleErrorsAtOnce(false));
  EXPECT_FALSE(qv::SetHandleErrorsAtOnce(true));
  EXPECT_FALSE(qv::SetRaiseOnError(true));
  EXPECT_TRUE(qv::SetRaiseOnError(false));
  {
    // The quiet state lasts only as long as this object, so the inner block is needed to see the
    // switch return to true.
    qv::QuietErrors quiet;
    EXPECT_FALSE(qv::Errors().HandleErrorsAtOnce);
  }
  EXPECT_TRUE(qv::Errors().HandleErrorsAtOnce);
}

TEST_F(ErrorsTest, RaiseModeThrowsFullTextAndCanRaiseAgain) {
  qv::SetRaiseOnError(true);
  // The second round shows that a raised error leaves nothing behind that would suppress the next
  // one, as a set ErrorHalted would.
  for (int round = 0; round < 2; ++round) {
    try {
      qv::ReportError(215, "No database in use [GoTop]  WorkArea = 1");
      FAIL() << "no exception";
    } catch (const qv::EQuorvinError& e) {
      EXPECT_STREQ(e.what(),
                   "Error # 215 (No database in use)\r\nNo database in use [GoTop]  WorkArea = 1");
    }
    EXPECT_FALSE(qv::Errors().ErrorHalted);
    EXPECT_EQ(qv::Errors().ErrorCode, 215);
    EXPECT_EQ(qv::Errors().LastErrorCode, 0);  // the message was taken for the text
    EXPECT_EQ(qv::Errors().ErrorMessage, "");
  }
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(ErrorsTest, RaiseQuorvinErrorCarriesTheText) {
  try {
    qv::RaiseQuorvinError("some text");
    FAIL();
  } catch (const std::runtime_error& e) {  // derives from the run time's base class
    EXPECT_STREQ(e.what(), "some text");
  }
}

// The hook is a plain function without an object, so its results go into globals. Tests using it
// must zero hook_calls first. The start value 99 keeps a code of 0 seen by the hook apart from a
// hook that never ran.
int hook_calls = 0;
uint16_t hook_saw_code = 99;
void CountingHook() {
  ++hook_calls;
  hook_saw_code = qv::Errors().ErrorCode;
}

// Even code 0 reaches the hook, unlike the default handling, which ignores it. CountingHook never
// takes the text, so code and message are still stored after the report.
TEST_F(ErrorsTest, UserHookRunsForEveryCodeAndReplacesTheDefault) {
  hook_calls = 0;
  qv::Errors().UserErrorHook = CountingHook;
  qv::SetRaiseOnError(true);  // the hook wins over raise mode too
  qv::ReportError(0, "nothing");
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(hook_saw_code, 0);
  qv::ReportError(2, "File not found [x]");
  EXPECT_EQ(hook_calls, 2);
  EXPECT_EQ(hook_saw_code, 2);
  EXPECT_EQ(qv::Errors().LastErrorCode, 2);
  EXPECT_EQ(qv::Errors().ErrorMessage,
            "File not found [x]");  // the hook decides whether to take it
  EXPECT_TRUE(ui_.boxes.empty());
}

// HandleError works from the stored ErrorCode, so with zero there is nothing to show, raise or
// halt for.
TEST_F(ErrorsTest, DeferredHandlingWithCodeZeroDoesNothing) {
  qv::Errors().ErrorCode = 0;
  qv::HandleError();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(qv::Errors().ErrorHalted);
}

// A report after the halt still records its code and message but goes no further, so an error
// during shutdown cannot start the handling again.
TEST_F(ErrorsTest, AfterHaltNothingIsHandled) {
  qv::Errors().ErrorHalted = true;
  hook_calls = 0;
  qv::Errors().UserErrorHook = CountingHook;
  qv::ReportError(220, "during shutdown");
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(qv::Errors().ErrorCode, 220);
  EXPECT_EQ(qv::Errors().ErrorMessage, "during shutdown");
}

TEST_F(ErrorsTest, ShowMessageBoxGoesThroughTheUiServices) {
  ui_.answer = qv::platform::idCancel;
  EXPECT_EQ(qv::ShowMessageBox("text", "caption", qv::platform::mbOkCancel),
            qv::platform::idCancel);
  // Stops the test here if no box was recorded, since the lines below index the first one.
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "text");
  EXPECT_EQ(ui_.boxes[0].caption, "caption");
  EXPECT_EQ(ui_.boxes[0].style, qv::platform::mbOkCancel);
}

TEST_F(ErrorsTest, ANonHaltingHostAndAHostWithoutServicesGetTheErrorRaised) {
  // The host's services show the box; their Halt returns, so the error goes
  // on as an exception and the engine is not left halted.
  EXPECT_THROW(qv::ReportError(215, "[GoTop]"), qv::EQuorvinError);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Program halted.");
  EXPECT_FALSE(qv::Errors().ErrorHalted);
  // Without any services nothing is shown.
  qv::platform::UiServices* previous = qv::platform::SetUi(nullptr);
  try {
    qv::ReportError(2, "File not found [x.dbf]");
    // ADD_FAILURE lets the test run on, whereas FAIL would return at once and skip putting the
    // previous UI back.
    ADD_FAILURE() << "no exception";
  } catch (const qv::EQuorvinError& e) {
    EXPECT_STREQ(e.what(), "Error # 2 (File not found)\r\nFile not found [x.dbf]");
  }
  qv::platform::SetUi(previous);
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

// A UI that reports the halt box on standard error (with the line break made
// visible) so that the dying process's output can be checked.
class StderrUi : public qv::platform::UiServices {
 public:
  // Prints the raw length, in which the line break counts as two characters, and the ErrorHalted
  // flag at that moment. The expected halted=0 shows that the box comes up before the flag is set.
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override {
    std::string shown;
    for (char c : text)
      shown += c == '\r'   ? std::string("<CR>")
               : c == '\n' ? std::string("<LF>")
                           : std::string(1, c);
    std::fprintf(stderr, "BOX len=%zu style=%u caption=[%s] text=[%s] halted=%d\n", text.size(),
                 style, caption.c_str(), shown.c_str(), qv::Errors().ErrorHalted ? 1 : 0);
    std::fflush(stderr);
    return qv::platform::idOk;
  }
  void ShowMessage(const std::string&) override {}
  void ProcessMessages() override {}
  // Does not return, unlike the fixture's Halt, so the exit status the death tests check is the
  // one passed in here.
  void Halt(int exit_code) override { std::exit(exit_code); }
};

TEST(ErrorsDeathTest, HaltShowsTextCutTo255AndExitsWithTheCode) {
  // "Error # 220 (Invalid parameter)" is 31 characters, the line break 2, so
  // 222 characters of the message fit into the box.
  std::string message(221, 'a');
  // The B is character 222 of the message, so it is the last one kept: 31 + 2 + 222 = 255. CDEFG
  // is cut off.
  message += "BCDEFG";
  // The block runs in a child process, so its UI and error state do not reach other tests. Should
  // ReportError return, the exit with 0 would fail the expected 220.
  EXPECT_EXIT(
      {
        static StderrUi ui;
        qv::ResetErrorState();
        qv::platform::SetUi(&ui);
        qv::ReportError(220, message);
        std::fprintf(stderr, "returned from ReportError\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(220),
      "BOX len=255 style=16 caption=\\[Program halted\\.\\] text=\\[Error # 220 \\(Invalid "
      "parameter\\)<CR><LF>a+B\\] halted=0");
}

// An exit status keeps just the low eight bits, and 1280 is 5 * 256, so passing it on unchanged
// would look like success to the parent. The expected status is 255 instead.
TEST(ErrorsDeathTest, HaltNeverExitsAsSuccess) {
  // 1280 is a network error whose low eight bits are zero.
  EXPECT_EXIT(
      {
        static StderrUi ui;
        qv::ResetErrorState();
        qv::platform::SetUi(&ui);
        qv::ReportError(1280, "[LockRec]");
        std::exit(0);
      },
      ::testing::ExitedWithCode(255),
      "text=\\[Error # 1280 \\(Network Error\\)<CR><LF>\\[LockRec\\]\\]");
}

// No message was recorded, yet the line break still follows the table text: 26 characters plus 2
// give the expected length of 28.
TEST(ErrorsDeathTest, DeferredHaltUsesTheStoredCode) {
  EXPECT_EXIT(
      {
        static StderrUi ui;
        qv::ResetErrorState();
        qv::platform::SetUi(&ui);
        qv::Errors().ErrorCode = 2;  // stored by a file operation, no report
        qv::HandleError();
        std::exit(0);
      },
      ::testing::ExitedWithCode(2),
      "BOX len=28 style=16 caption=\\[Program halted\\.\\] text=\\[Error # 2 \\(File not "
      "found\\)<CR><LF>\\]");
}

}  // namespace
