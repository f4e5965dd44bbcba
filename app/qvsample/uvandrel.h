// The sample program's one window: three lines that explain the task and one
// button. The first click creates newone.dbf from the field definition lines
// of datadef.txt and imports the delimited rows of textfile.txt into it (all
// three named relative to the current folder); the second click closes the
// window.
#pragma once

#include <QWidget>
#include <stdexcept>
#include <string>
#include "engine/services/errors.h"

class QLabel;
class QPushButton;

namespace qvsample {

// What the language run time raises when a text file cannot be read: the
// message is the system's text for the error code.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// The create-and-import task on the files of the current folder. Raises
// EInOutError when datadef.txt cannot be read, and whatever the table
// component raises when the table cannot be made.
void CreateAndImportTask();

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);

  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QPushButton* Button1;

  bool Done() const { return done_; }

 public slots:
  void Button1Click();

 private:
  bool done_ = false;
};

// The application's default handling of an exception that leaves an event
// handler: a message box with the exception's text.
void ShowException(const std::exception& e);

}  // namespace qvsample
