// The sample window driven as a person uses it: the button's three states,
// the table the task makes (read back from its bytes), a second run, odd
// definition lines, a missing definition file and the closing click.
#include "app/qvsample/uvandrel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/platform/ui.h"
#include "engine/services/coding.h"
#include "support/engine_test.h"

namespace {

// A file that can't be opened gives an empty string, not an error, and later tests rely on this to
// show that no table was made. Binary mode keeps CR LF pairs and table bytes as they are on disk.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on disk before the form is clicked.
void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string SampleFile(const char* name) {
  return ReadFile(std::string(QV_SOURCE_DIR) + "/app/sample/" + name);
}

// The header of a table as any reader sees it: date of last change and
// record count.
struct Header {
  // The year is the full one: the table keeps it as an offset from 1900 in one byte, so 125
  // becomes 2025.
  int year, month, day;
  uint32_t records;
  uint16_t header_length, record_length;
};

Header ReadHeader(const std::string& table) {
  const std::string b = ReadFile(table);
  // The ASSERT macros need a void function, so a short file is recorded as a failure here and an
  // all-zero header is returned instead of reading past the end.
  EXPECT_GE(b.size(), 32u);
  if (b.size() < 32) return {};
  const uint8_t* p = qv::CodingBytes(b, 0);
  // Bytes 1 to 3 hold year, month and day, bytes 4 to 7 the record count, 8 and 9 the header
  // length, 10 and 11 the record length.
  return {1900 + p[1], p[2], p[3], qv::DecodeFixed32(p + 4), qv::DecodeFixed16(p + 8),
          qv::DecodeFixed16(p + 10)};
}

int NonEmptyLines(const std::string& text) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the CR of a CR LF end in the line, so it counts as blank here:
    // "Anna;3\r\n\r\n" gives 1.
    if (line.find_first_not_of(" \t\r") != std::string::npos) ++n;
  }
  return n;
}

class SampleWindowTest : public qvtest::EngineTest<qvtest::WholeEngine> {};

TEST_F(SampleWindowTest, LooksAsDesignedWithTheButtonFocused) {
  qvsample::TForm1 form;
  form.show();
  QApplication::setActiveWindow(&form);
  // A widget reports focus only while its window is active, so the focus check further down
  // depends on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "File creation / ASCII delimited import sample");
  EXPECT_EQ(form.Label4->text().toStdString(),
            "This application shows how to accomplish the following task:");
  EXPECT_EQ(form.Label5->text().toStdString(), "1. Create a DBF using a data definition file.");
  EXPECT_EQ(form.Label6->text().toStdString(), "2. Import Data into the newly created database");
  EXPECT_EQ(form.Button1->text().toStdString(), "Click Me");
  EXPECT_EQ(form.Button1->geometry(), QRect(64, 112, 233, 25));
  // The design's size, wider only where this font needs more room for the text.
  EXPECT_GE(form.width(), 363);
  EXPECT_LE(form.Label4->geometry().right() + 32, form.width());
  EXPECT_EQ(form.height(), 192);
  EXPECT_TRUE(form.Button1->hasFocus());
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_FALSE(form.Done());
}

TEST_F(SampleWindowTest, ClickRunsTheTaskShowingWaitThenDoneAndASecondClickCloses) {
  // The inputs are copied into the working directory, where the table is also read back, and must
  // be there before the click.
  WriteFile("datadef.txt", SampleFile("datadef.txt"));
  const std::string data = SampleFile("textfile.txt");
  WriteFile("textfile.txt", data);
  qvsample::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // What the button shows while the task runs: the task is under way when
  // the table's creation starts, so look at the button from the first event
  // the engine lets through (the import's message processing) -- and at the
  // latest right after the click returns.
  std::string during;
  // Both starting values are the wrong answers: if the timer never fires during the click, the
  // text stays empty and this stays true, and both checks fail.
  bool enabled_during = true;
  QTimer::singleShot(0, [&] {
    during = form.Button1->text().toStdString();
    enabled_during = form.Button1->isEnabled();
  });
  // The click is delivered synchronously, so when this returns the whole task has run.
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_EQ(during, "Wait...");
  EXPECT_FALSE(enabled_during);
  EXPECT_EQ(form.Button1->text().toStdString(), "Done. Check your files.");
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_TRUE(form.Done());

  const Header h = ReadHeader("newone.dbf");
  EXPECT_EQ(h.records, static_cast<uint32_t>(NonEmptyLines(data)));
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // tm_year counts from 1900 and tm_mon from 0, hence the two shifts.
  EXPECT_EQ(h.year, 1900 + today.tm_year);
  EXPECT_EQ(h.month, today.tm_mon + 1);
  EXPECT_EQ(h.day, today.tm_mday);
  EXPECT_FALSE(ReadFile("newone.dbt").empty());

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(SampleWindowTest, ASecondRunReplacesTheTableAndOddDefinitionLinesAreTaken) {
  // Blank lines, a line of spaces, a tab-indented line and CR LF ends.
  WriteFile("datadef.txt", "\r\n   \r\nNAME,C,10,0\r\n\t\tQTY,N,5,0\r\n\t\r\n");
  WriteFile("textfile.txt", "Anna;3\r\nBert;4\r\n\r\nCarl;5\r\n");
  for (int run = 0; run < 2; ++run) {
    // Each run needs a new form, since a second click on a finished one closes it instead of
    // running the task.
    qvsample::TForm1 form;
    form.show();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(form.Button1->text().toStdString(), "Done. Check your files.");
    const Header h = ReadHeader("newone.dbf");
    // The blank third data line makes no record. Still 3 on the second run means the table was
    // replaced; appending would give 6.
    EXPECT_EQ(h.records, 3u) << "run " << run;
    // A 32-byte header, one 32-byte descriptor for each of the two fields and one terminator byte:
    // 97.
    EXPECT_EQ(h.header_length, 32 + 2 * 32 + 1);
    // One byte for the deletion flag, then the widths of NAME and QTY: 16.
    EXPECT_EQ(h.record_length, 1 + 10 + 5);
  }
  const std::string b = ReadFile("newone.dbf");
  EXPECT_EQ(b.substr(32, 4), "NAME");
  EXPECT_EQ(b.substr(64, 3), "QTY");
  // The first record starts at byte 97: a blank flag, "Anna" padded right to 10, then 3
  // right-aligned in 5.
  EXPECT_EQ(b.substr(32 + 64 + 1, 16), " Anna          3");
}

TEST_F(SampleWindowTest, AMissingDefinitionFileIsShownAndTheButtonStillEndsDone) {
  qv::platform::RecordingUi ui;
  qv::platform::UiServices* previous = qv::platform::SetUi(&ui);
  qvsample::TForm1 form;
  form.show();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  // The previous services go back before any assertion can leave the test, because ui is a local
  // and the engine must not keep a pointer to it.
  qv::platform::SetUi(previous);
  EXPECT_EQ(form.Button1->text().toStdString(), "Done. Check your files.");
  EXPECT_TRUE(form.Done());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "File not found");
  EXPECT_TRUE(ReadFile("newone.dbf").empty());
}

TEST_F(SampleWindowTest, CorrectedDefinitionsAreShownAsMessagesAndTheTaskGoesOn) {
  qv::platform::RecordingUi ui;
  qv::platform::UiServices* previous = qv::platform::SetUi(&ui);
  // Two definitions out of range: a character width of 300, and 7 decimals in a number only 5
  // wide. Two messages are expected in all, and no box.
  WriteFile("datadef.txt", "NAME,C,300,0\nQTY,N,5,7\n");
  WriteFile("textfile.txt", "Anna;3\n");
  qvsample::TForm1 form;
  form.show();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  qv::platform::SetUi(previous);
  EXPECT_EQ(form.Button1->text().toStdString(), "Done. Check your files.");
  EXPECT_EQ(ui.messages.size(), 2u);
  for (const auto& b : ui.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
  EXPECT_EQ(ReadHeader("newone.dbf").records, 1u);
}

TEST_F(SampleWindowTest, DefinitionsThatMakeNoTableEndTheTaskWithTheFailureShown) {
  qv::platform::RecordingUi ui;
  qv::platform::UiServices* previous = qv::platform::SetUi(&ui);
  WriteFile("datadef.txt", "NAME,C,0,0\n");
  WriteFile("textfile.txt", "Anna\n");
  qvsample::TForm1 form;
  form.show();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  qv::platform::SetUi(previous);
  EXPECT_EQ(form.Button1->text().toStdString(), "Done. Check your files.");
  // The failure text may arrive as a message or in a box, so both are joined before the search; a
  // separate check demands at least one box.
  std::string shown;
  for (const std::string& m : ui.messages) shown += m + "\n";
  for (const auto& b : ui.boxes) shown += b.text + "\n";
  EXPECT_NE(shown.find("Could not create 'newone.dbf'"), std::string::npos) << shown;
  EXPECT_FALSE(ui.boxes.empty()) << shown;
  EXPECT_TRUE(ReadFile("newone.dbf").empty());
}

}  // namespace
