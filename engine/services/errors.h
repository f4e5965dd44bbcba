// The engine's one error state and the one way of reporting failures.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv {

// Process-wide error state.
extern uint16_t ErrorCode;
extern uint16_t LastErrorCode;
extern std::string ErrorMessage;
extern bool HandleErrorsAtOnce;  // initially true
extern bool RaiseOnError;        // initially false
extern bool ErrorHalted;         // initially false
using ErrorHookProc = void (*)();
extern ErrorHookProc UserErrorHook;  // initially none

// The engine's exception: its message is the full error text.
class EQuorvinError : public std::runtime_error {
 public:
  explicit EQuorvinError(const std::string& text) : std::runtime_error(text) {}
};

void ReportError(uint16_t code, const std::string& message);
void HandleError();
std::string ErrorText(uint16_t code);
// The fixed text of a code ("Undefined error" when unknown, "" for 0).
std::string ErrorTableText(uint16_t code);
std::string TakeErrorMessage();
std::string LastErrorText();
bool SetHandleErrorsAtOnce(bool on);
bool SetRaiseOnError(bool on);
[[noreturn]] void RaiseQuorvinError(const std::string& text);
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style);

// Puts the error state back to its initial values (engine start, tests).
void ResetErrorState();

// Keeps the first error reported while it lives, whatever later commands
// (a close, a cleanup) do to ErrorCode, so that an operation of many engine
// calls can answer the error that actually stopped it. Scopes nest; a
// report reaches the innermost one.
class FirstError {
 public:
  FirstError();
  ~FirstError();
  FirstError(const FirstError&) = delete;
  FirstError& operator=(const FirstError&) = delete;

  // Takes a code left in ErrorCode without a report (0 is ignored); only
  // the first code is kept.
  void Note(uint16_t code, const std::string& message);
  // Notes ErrorCode and ErrorMessage when ErrorCode is set.
  void NoteCurrent() { Note(ErrorCode, ErrorMessage); }
  uint16_t code() const { return code_; }
  const std::string& message() const { return message_; }
  // The error as one line: the code's text, then the context message.
  std::string Text() const;

 private:
  FirstError* outer_;
  uint16_t code_ = 0;
  std::string message_;
};

// Saves HandleErrorsAtOnce, switches it, and restores it on scope exit.
class QuietErrors {
 public:
  explicit QuietErrors(bool handle_at_once = false)
      : saved_(SetHandleErrorsAtOnce(handle_at_once)) {}
  ~QuietErrors() { SetHandleErrorsAtOnce(saved_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  bool saved_;
};

}  // namespace qv
