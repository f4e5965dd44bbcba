// The engine's one error state and the one way of reporting failures.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/core/engine.h"

namespace qv {

class FirstError;
using ErrorHookProc = void (*)();

// The engine's error state (one for each engine).
struct ErrorState {
  uint16_t ErrorCode = 0;
  uint16_t LastErrorCode = 0;
  std::string ErrorMessage;
  bool HandleErrorsAtOnce = true;
  bool RaiseOnError = false;
  bool ErrorHalted = false;
  ErrorHookProc UserErrorHook = nullptr;
  FirstError* innermost_first_error = nullptr;  // the open FirstError scope, if any
};
inline ErrorState& Errors() {
  return EngineState<ErrorState, EnginePart::kErrors>();
}

// The engine's exception: its message is the full error text.
class EQuorvinError : public std::runtime_error {
 public:
  explicit EQuorvinError(const std::string& text) : std::runtime_error(text) {}
};

// The codes the engine reports itself, by their texts in the error table
// (ErrorTableText). System and file codes come from the platform layer
// (platform::kFileNotFound and the others in engine/platform/files.h).
enum : uint16_t {
  kErrInvalidFunction = 1,        // "Invalid DOS function code" (an index that does not match)
  kErrFreeNilPointer = 9,         // "Memory block address invalid"
  kErrDeviceWriteFault = 29,      // "Device write fault"
  kErrDeviceReadFault = 30,       // "Device read fault"
  kErrCriticalReadOnly = 150,     // "Disk write-protected", as a critical error
  kErrCriticalSharing = 162,      // "File sharing violation", as a critical error
  kErrCriticalLock = 163,         // a lock violation, as a critical error
  kErrNotDbase = 210,             // "Not a dBASE data file"
  kErrInvalidFieldType = 211,     // "Invalid database field type encountered"
  kErrBeyondRange = 212,          // "Request beyond range"
  kErrUnexpectedEof = 213,        // "End of file found unexpectedly"
  kErrNoDatabase = 215,           // "No database in use"
  kErrNoMemory = 217,             // "Insufficient memory"
  kErrInvalidParameter = 220,     // "Invalid parameter"
  kErrIndexNotOpen = 221,         // "Index file not open"
  kErrCorruptedIndex = 222,       // "Corrupted index file" (also: a table without fields)
  kErrCyclicalRelation = 224,     // "Cyclical relationship detected"
  kErrExclusiveRequired = 225,    // "Exclusive Use() required"
  kErrNoDiskSpace = 227,          // "Insufficient disk space "
  kErrInternal = 254,             // "Quorvin internal error"
  kErrInvalidSize = 266,          // "Invalid size"
  kErrExprTooLong = 300,          // a key or FOR expression longer than an anchor holds
  kErrExprFirst = 350,            // the first of the expression engine's codes
  kErrExprSyntax = 351,           // an expression that does not compile
  kErrExprPoolOverflow = 354,     // the working pool of an evaluation is full
  kErrExprType = 356,             // operands or results of the wrong type
  kErrExprEvaluation = 358,       // a failure during an evaluation (division by zero)
  kErrExprEmpty = 359,            // an expression without a text
  kErrExprNotLogical = 362,       // a condition whose result is not logical
  kErrExprLast = 363,             // the last of the expression engine's codes
  kErrInvalidMemoAddress = 1003,  // "Invalid memo address"
  kErrMemoDiskFull = 1004,        // "Disk full"
  kErrMemoWrite = 1005,           // "Memo file write error"
  kErrMemoAlreadyOpen = 1007,     // "Memo file is already open"
  kErrPackDiskSpace = 1012,       // "Insufficient disk space to pack memo file"
  kErrMemoLock = 1017,            // "Cannot lock memo file"
  kErrMemoUnlock = 1018,          // "Cannot unlock memo file"
  kErrNoMemoField = 1019,         // "Invalid memo operation: database not open or no memo field..."
  kErrLinkedList = 1100,          // "Not a valid operation on Linked List"
  kErrNoVirtualFiles = 1101,      // "Virtual File Manager Unit not Linked in"
  kErrInvalidOperation = 1103,    // "Invalid Operation "
  kErrRecordNotLocked = 1200,     // "Record not locked"
  kErrSemaphore = 1202,           // "Semaphore file error. ..."
};

void ReportError(uint16_t code, const std::string& message);
// Handles the error in ErrorCode: the user's hook when one is set; else
// raised as EQuorvinError when RaiseOnError is on or the host installed no UI
// services; else the "Program halted." box and the UI services' Halt (the
// host ends itself there, or the error is raised after all). The engine
// never ends the program itself.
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
  void NoteCurrent() { Note(Errors().ErrorCode, Errors().ErrorMessage); }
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
