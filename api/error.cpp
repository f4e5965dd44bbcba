// The engine's errors as the library's exceptions.
#include <string>

#include "api/core.h"
#include "engine/services/errors.h"

namespace quorvin {

namespace {

// The engine's text with plain line ends.
std::string PlainLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

Error::Error(int code, const std::string& text) : std::runtime_error(text), code_(code) {
  const size_t line_end = text.find('\n');
  message_ = line_end == std::string::npos ? text : text.substr(line_end + 1);
}

namespace detail {

Error EngineError(int code, const std::string& text) {
  return Error(code, PlainLines(text));
}

void ThrowRaised(const qv::EQuorvinError& raised) {
  // The raised text begins with the heading of its code, "Error # N (...)";
  // the error state may already have been cleared by what ran since.
  const std::string text = raised.what();
  int code = qv::Errors().ErrorCode;
  if (text.rfind("Error # ", 0) == 0) {
    code = 0;
    for (size_t i = 8; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      code = code * 10 + (text[i] - '0');
  }
  throw EngineError(code, text);
}

void ThrowLeftError() {
  const uint16_t code = qv::Errors().ErrorCode;
  if (code == 0) return;
  qv::Errors().ErrorCode = 0;
  throw EngineError(code, qv::ErrorText(code) + "\n" + qv::TakeErrorMessage());
}

void ThrowInvalid(uint16_t code, const std::string& message) {
  throw InvalidArgument(code, qv::ErrorText(code) + "\n" + message);
}

}  // namespace detail

}  // namespace quorvin
