// The one exception of the library: every failure of the engine reaches the
// program as a quorvin::Error carrying the engine's error code and its whole
// message. Threads: an Error is a plain value and may be used on any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvin {

class Error : public std::runtime_error {
 public:
  // `text` is the engine's full text: the heading "Error # CODE (what the
  // code means)", a line break, then the message naming what failed.
  Error(int code, const std::string& text);

  // The engine's error code (2 file not found, 32 sharing violation, 33 lock
  // violation, 215 no table, 220 invalid parameter, ...).
  int code() const noexcept { return code_; }
  // The message without its heading line.
  const std::string& message() const noexcept { return message_; }

 private:
  int code_;
  std::string message_;
};

// A call refused before anything was read or changed because of what it was
// given: a field or tag the table does not have, a value the field cannot
// hold as given, a record number outside the table.
class InvalidArgument : public Error {
 public:
  using Error::Error;
};

}  // namespace quorvin
