#include "app/qvsample/uvandrel.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "components/qvfiledataset.h"
#include "engine/platform/files.h"
#include "engine/platform/ui.h"
#include "engine/services/errors.h"
#include "engine/table/import.h"

namespace qvsample {

namespace {

// One line of datadef.txt without the blanks and control characters around it.
std::string TrimLine(const std::string& line) {
  size_t first = 0;
  size_t last = line.size();
  while (first < last && static_cast<unsigned char>(line[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(line[last - 1]) <= ' ') --last;
  return line.substr(first, last - first);
}

// The non-empty lines of a text file, read to its end. Lines end with LF,
// CR LF or a lone CR.
std::vector<std::string> ReadDefinitionLines(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) {
    namespace p = qv::platform;
    const uint16_t code = errno == ENOENT   ? p::kFileNotFound
                          : errno == EACCES ? p::kAccessDenied
                                            : p::kReadError;
    throw EInOutError(code, qv::ErrorTableText(code));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(f, std::fclose);
  std::vector<std::string> lines;
  std::string line;
  auto take = [&] {
    std::string t = TrimLine(line);
    if (!t.empty()) lines.push_back(t);
    line.clear();
  };
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n' || c == '\r') {
      take();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(f)) {
    throw EInOutError(qv::platform::kReadError, qv::ErrorTableText(qv::platform::kReadError));
  }
  take();
  return lines;
}

}  // namespace

void CreateAndImportTask() {
  // The old table goes first, so that rows are never appended twice.
  std::remove("newone.dbf");
  auto table = std::make_unique<qv::TQvDbf>();
  table->DbfFields.clear();
  table->DbfFields = ReadDefinitionLines("datadef.txt");
  table->SetDbfFileName("newone.dbf");
  table->SetExclusive(true);
  table->SetActive(true);
  qv::SetDelimitedFormat(';', '"', 0);
  table->AppendFromDelimited("textfile.txt");
  table->SetActive(false);
}

void ShowException(const std::exception& e) {
  qv::platform::Ui().MessageBox(e.what(), QApplication::applicationName().toStdString(),
                                0x10 /* stop icon, OK */);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName("Form1");
  setWindowTitle("File creation / ASCII delimited import sample");
  setGeometry(200, 109, 363, 192);
  // The design's font is 11 pixels high; the toolkit's sans-serif font of that
  // height keeps the texts within the design's widths.
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);
  auto place = [](QWidget* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(left, top, width, height);
  };
  Button1 = new QPushButton("Click Me", this);
  place(Button1, "Button1", 64, 112, 233, 25);
  Label4 = new QLabel("This application shows how to accomplish the following task:", this);
  place(Label4, "Label4", 32, 48, 286, 13);
  Label5 = new QLabel("1. Create a DBF using a data definition file.", this);
  place(Label5, "Label5", 64, 72, 201, 13);
  Label6 = new QLabel("2. Import Data into the newly created database", this);
  place(Label6, "Label6", 64, 88, 221, 13);
  // Labels sized for the original font grow to fit this toolkit's.
  for (QLabel* l : {Label4, Label5, Label6}) {
    l->resize(std::max(l->width(), l->sizeHint().width()),
              std::max(l->height(), l->sizeHint().height()));
  }
  // And the window keeps the design's margin to the right of the widest one.
  if (Label4->geometry().right() + 32 > width()) resize(Label4->geometry().right() + 32, height());
  // The button is the only control that takes the focus, so it is first in
  // the tab order and has the focus when the window opens.
  Button1->setDefault(true);
  Button1->setFocus();
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::Button1Click() {
  if (done_) {
    close();
    return;
  }
  Button1->setEnabled(false);
  Button1->setText("Wait...");
  Button1->repaint();
  QApplication::processEvents();
  std::exception_ptr failure;
  try {
    CreateAndImportTask();
  } catch (...) {
    failure = std::current_exception();
  }
  Button1->setText("Done. Check your files.");
  done_ = true;
  Button1->setEnabled(true);
  Button1->setFocus();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      ShowException(e);
    } catch (...) {
      ShowException(std::runtime_error("Unknown exception"));
    }
  }
}

}  // namespace qvsample
