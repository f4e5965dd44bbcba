// The error state, the error table and the handling of reported errors.
#include "engine/services/errors.h"

#include <algorithm>
#include <iterator>

#include "engine/platform/ui.h"

namespace qv {

namespace {

// Stores the latest error, turns codes into text and decides what becomes of a reported error.
// ReportError writes the code and message into the shared state behind Errors() and, when
// HandleErrorsAtOnce is on, passes control to HandleError, which calls the user's hook, throws, or
// shows a box and asks the host to halt. With the flag off the error simply stays in the state
// until LastErrorText or TakeErrorMessage fetches it, and fetching consumes the message. Open
// FirstError scopes form a stack linked through the same state and keep their own copy, so they
// are unaffected by that consumption.
struct ErrorEntry {
  uint16_t code;
  const char* text;
};

// Sorted by code. Some texts end in a blank on purpose; codes 1203..1299 are
// handled apart as one range.
constexpr ErrorEntry kErrorTable[] = {
    {1, "Invalid DOS function code"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {8, "Not enough memory"},
    {9, "Memory block address invalid"},
    {10, "Environment invalid"},
    {11, "Format invalid"},
    {12, "Invalid file access code"},
    {13, "Data invalid"},
    {14, "Unknown unit"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "Too many open files"},
    {19, "Disk write-protected"},
    {20, "Unknown unit"},
    {21, "Drive not ready"},
    {22, "Unknown command"},
    {23, "CRC error in data"},
    {24, "Bad drive request structure length"},
    {25, "Disk seek error"},
    {26, "Unknown media type"},
    {27, "Disk sector not found"},
    {28, "Printer out of paper"},
    {29, "Device write fault"},
    {30, "Device read fault"},
    {31, "General failure"},
    {32, "File sharing violation"},
    {33, "File lock violation"},
    {34, "Disk change invalid"},
    {35, "File Control Block unavailable"},
    {36, "File sharing buffer overflow"},
    {50, "Unsupported network request"},
    {51, "Remote machine not listening"},
    {52, "Duplicate name on network"},
    {53, "Network name not found"},
    {54, "Network busy"},
    {55, "Device no longer exists on network"},
    {56, "Net-Bios command limit exceeded"},
    {57, "Error in network adapter hardware"},
    {58, "Incorrect response from network"},
    {59, "Unexpected network error"},
    {60, "Remote adapter incompatible"},
    {100, "Disk read error"},
    {101, "Disk write error (probable cause: Disk Full)."},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Disk sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "File sharing violation"},
    {200, "Division by zero error"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay-manager not installed"},
    {209, "Overlay file read error"},
    {210, "Not a dBASE data file"},
    {211, "Invalid database field type encountered"},
    {212, "Request beyond range"},
    {213, "End of file found unexpectedly"},
    {214, "File already in use"},
    {215, "No database in use"},
    {216, "GP Fault"},
    {217, "Insufficient memory"},
    {218, "Invalid pointer specified"},
    {219, "Cannot duplicate file handle"},
    {220, "Invalid parameter"},
    {221, "Index file not open"},
    {222, "Corrupted index file"},
    {223, "Index version mismatch"},
    {224, "Cyclical relationship detected"},
    {225, "Exclusive Use() required"},
    {226, "BROWSE not active"},
    {227, "Insufficient disk space "},
    {228, "Unbalanced Push/Pop operation "},
    {229, "dBASE IV memo files not supported"},
    {230, "No dBASE memory variables loaded"},
    {231, "Screen library not open"},
    {239, "Missing colon in time"},
    {240, "Non-numeric character in time"},
    {241, "Invalid time specified"},
    {242, "Negative time specified"},
    {243, "TimeDiff result negative"},
    {254, "Quorvin internal error"},
    {266, "Invalid size"},
    {1003, "Invalid memo address"},
    {1004, "Disk full"},
    {1005, "Memo file write error"},
    {1007, "Memo file is already open"},
    {1012, "Insufficient disk space to pack memo file"},
    {1017, "Cannot lock memo file"},
    {1018, "Cannot unlock memo file"},
    {1019, "Invalid memo operation: database not open or no memo field in database"},
    {1100, "Not a valid operation on Linked List"},
    {1101, "Virtual File Manager Unit not Linked in"},
    {1102, "Virtual File Memory Management Error"},
    {1103, "Invalid Operation "},
    {1200, "Record not locked"},
    {1201, "File not locked"},
    {1202,
     "Semaphore file error. Possible solutions: log into network or load SHARE.EXE before "
     "running Windows"},
    {1300, "File format not supported"},
};

// Applies to the text in the halt box only; the exception carries the full text.
constexpr size_t kHaltTextLimit = 255;

}  // namespace

std::string ErrorTableText(uint16_t code) {
  if (code == 0) return "";
  // Answered before the search because the table jumps from 1202 to 1300; a code such as 1250
  // would otherwise come out as undefined.
  if (code >= 1203 && code <= 1299) return "Network Error";
  // The binary search relies on the table being in ascending code order, so a new entry must go in
  // its sorted place.
  auto it = std::lower_bound(std::begin(kErrorTable), std::end(kErrorTable), code,
                             [](const ErrorEntry& e, uint16_t c) { return e.code < c; });
  // lower_bound gives the first entry not below the code, which need not be a match: 7 lands on
  // the entry for 8 and so falls through to "Undefined error".
  if (it != std::end(kErrorTable) && it->code == code) return it->text;
  return "Undefined error";
}

std::string ErrorText(uint16_t code) {
  if (code == 0) return "";
  // Code 2 gives "Error # 2 (File not found)"; an unknown code still shows its number.
  return "Error # " + std::to_string(code) + " (" + ErrorTableText(code) + ")";
}

// Pushes this scope on the stack, remembering the one that was open before.
FirstError::FirstError() : outer_(Errors().innermost_first_error) {
  Errors().innermost_first_error = this;
}

FirstError::~FirstError() {
  // Pops by restoring the outer scope, so scopes must end in the reverse order of their creation,
  // as local objects do. What was noted here is not handed to the outer scope.
  Errors().innermost_first_error = outer_;
}

void FirstError::Note(uint16_t code, const std::string& message) {
  // A nonzero code_ marks the scope as filled, so zero must never be stored as a first error.
  if (code == 0 || code_ != 0) return;
  code_ = code;
  message_ = message;
}

std::string FirstError::Text() const {
  if (code_ == 0) return std::string();
  std::string text = ErrorText(code_);
  // The context follows on the same line: code 2 with message "X" gives "Error # 2 (File not
  // found): X".
  if (!message_.empty()) text += (text.empty() ? "" : ": ") + message_;
  return text;
}

void ReportError(uint16_t code, const std::string& message) {
  // Noted before anything else because HandleError below may throw or empty the stored message.
  if (Errors().innermost_first_error != nullptr)
    Errors().innermost_first_error->Note(code, message);
  Errors().ErrorCode = code;
  Errors().LastErrorCode = code;
  Errors().ErrorMessage = message;
  if (Errors().HandleErrorsAtOnce) HandleError();
}

void HandleError() {
  // Errors reported while the host is halting end here, without a second box or a nested halt.
  if (Errors().ErrorHalted) return;
  // Brings LastErrorCode into step when HandleError is called directly after ErrorCode was set
  // without a report.
  Errors().LastErrorCode = Errors().ErrorCode;
  if (Errors().UserErrorHook != nullptr) {
    // The hook takes no arguments and reads the error from Errors(), where the message is still in
    // place. It runs even for code 0, and when it returns, the reporting caller carries on.
    Errors().UserErrorHook();
    return;
  }
  if (Errors().ErrorCode == 0) return;
  // Taking the message also zeroes LastErrorCode, but ErrorCode survives and is still needed for
  // the exit status.
  std::string full = ErrorText(Errors().ErrorCode) + "\r\n" + TakeErrorMessage();
  // Without a host's UI services there is nobody to show a box to nor to
  // end: the error goes to the caller.
  if (Errors().RaiseOnError || !platform::UiInstalled()) throw EQuorvinError(full);
  std::string shown = full;
  if (shown.size() > kHaltTextLimit) shown.resize(kHaltTextLimit);
  ShowMessageBox(shown, "Program halted.", platform::mbIconHand);
  // Must be set before Halt, so that errors raised by the host's shutdown work meet the early
  // return above.
  Errors().ErrorHalted = true;
  // Only the low eight bits of an exit status reach the parent; a code such
  // as 1280 would otherwise end the program as if it had succeeded.
  platform::Ui().Halt((Errors().ErrorCode & 0xFF) != 0 ? Errors().ErrorCode : 255);
  // A host that does not end itself gets the error as an exception, and
  // the engine goes on working.
  Errors().ErrorHalted = false;
  throw EQuorvinError(full);
}

std::string TakeErrorMessage() {
  std::string message = std::move(Errors().ErrorMessage);
  // A moved-from string has an unspecified value, so it is cleared explicitly.
  Errors().ErrorMessage.clear();
  Errors().LastErrorCode = 0;
  return message;
}

std::string LastErrorText() {
  if (Errors().LastErrorCode == 0) return "";
  // Built in a statement of its own because TakeErrorMessage zeroes LastErrorCode, and the
  // operands of one expression could be evaluated in either order. A second call with no new error
  // returns an empty text.
  std::string head = ErrorText(Errors().LastErrorCode);
  return head + "\r\n" + TakeErrorMessage();
}

// Returns the old setting so that callers can put it back; QuietErrors depends on this to nest
// correctly.
bool SetHandleErrorsAtOnce(bool on) {
  bool previous = Errors().HandleErrorsAtOnce;
  Errors().HandleErrorsAtOnce = on;
  return previous;
}

bool SetRaiseOnError(bool on) {
  bool previous = Errors().RaiseOnError;
  Errors().RaiseOnError = on;
  return previous;
}

// Throws directly: the error state, the hook and any open FirstError scope do not see this text.
void RaiseQuorvinError(const std::string& text) {
  throw EQuorvinError(text);
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) {
  // There is no window capture to own the box here; the installed UI
  // services decide how the box appears.
  return platform::Ui().MessageBox(text, caption, style);
}

// Leaves innermost_first_error alone, since open scopes are live objects that unlink themselves
// when destroyed.
void ResetErrorState() {
  Errors().ErrorCode = 0;
  Errors().LastErrorCode = 0;
  Errors().ErrorMessage.clear();
  Errors().HandleErrorsAtOnce = true;
  Errors().RaiseOnError = false;
  Errors().UserErrorHook = nullptr;
  // A halted program has ended; a fresh engine start begins unhalted.
  Errors().ErrorHalted = false;
}

}  // namespace qv
