// Small text helpers shared by the framework's units.
#pragma once

#include <string>

namespace qv::dataset_internal {

// ASCII upper case: names of fields compare without regard to case.
inline std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A message pattern with its "%s" places filled in order.
inline std::string Fill(const char* pattern, const std::string& a, const std::string& b = "") {
  std::string text = pattern;
  size_t at = text.find("%s");
  if (at != std::string::npos) {
    text.replace(at, 2, a);
    at = text.find("%s", at + a.size());
    if (at != std::string::npos) text.replace(at, 2, b);
  }
  return text;
}

}  // namespace qv::dataset_internal
