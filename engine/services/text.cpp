/*
 * Trims, searches and changes the case of text held in byte strings, and strips option words from
 * command texts. Case changes and the letter test go to the platform layer, so their results
 * depend on its code page. RemoveOption builds on the rest: it upper-cases the option and the
 * text, walks the matches with NthPos and trims what is left. No state is kept here between calls.
 */
#include "engine/services/text.h"

#include "engine/platform/codepage.h"

namespace qv {

namespace {

// The cast matters where char is signed: an accented letter such as 0xE9 would otherwise be
// negative and count as blank.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) < 33;
}

}  // namespace

std::string TrimLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && IsBlankOrControl(s[b])) ++b;
  return s.substr(b);
}

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(0, e);
}

std::string AllTrim(const std::string& s) {
  return TrimLeft(TrimRight(s));
}

char AnsiUpperChar(char c) {
  return platform::CharUpper(c);
}
char AnsiLowerChar(char c) {
  return platform::CharLower(c);
}

std::string AnsiUpper(const std::string& s) {
  std::string r = s;
  // Whole, so that the second byte of a double-byte pair stays as it is.
  platform::CharUpperBuff(r.data(), r.size());
  return r;
}

std::string AnsiLower(const std::string& s) {
  std::string r = s;
  platform::CharLowerBuff(r.data(), r.size());
  return r;
}

bool IsAlphaText(const std::string& s) {
  return !s.empty() && platform::IsCharAlpha(s[0]);
}

int CountOf(const std::string& pattern, const std::string& text) {
  if (pattern.empty() || text.empty()) return 0;
  int n = 0;
  // The search resumes after the whole match, so "aa" is found once in "aaa".
  for (size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + pattern.size()))
    ++n;
  return n;
}

int NthPos(int k, const std::string& pattern, const std::string& text) {
  if (k < 1 || pattern.empty()) return 0;
  size_t at = text.find(pattern);
  for (int i = 1; i < k && at != std::string::npos; ++i)
    at = text.find(pattern, at + pattern.size());
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string Replicate(char c, int n) {
  // The test keeps a negative n from turning into a huge unsigned length.
  return n <= 0 ? std::string() : std::string(n, c);
}

bool RemoveOption(const std::string& option, std::string& text) {
  std::string unused = text;
  return RemoveOption(option, text, unused);
}

bool RemoveOption(const std::string& option, std::string& text, std::string& as_written) {
  text = AnsiUpper(text);
  // Positions found in text also serve to erase from as_written, so a copy of another length gives
  // way to the upper-cased text.
  if (as_written.size() != text.size()) as_written = text;
  const std::string opt = AnsiUpper(option);
  bool found = false;
  // The ordinal of the match to look at next. It grows only past a match that is kept; after an
  // erasure the following match has moved up to the same ordinal.
  int k = 1;
  for (int pos = NthPos(k, opt, text); pos != 0; pos = NthPos(k, opt, text)) {
    const size_t after = static_cast<size_t>(pos - 1) + opt.size();
    bool longer_word = false;
    if (after < text.size()) {
      const char c = text[after];
      // A following digit, letter, "_" or directory separator makes the
      // occurrence part of a longer word or of a path.
      longer_word = (c >= '0' && c <= '9') || c == '\\' || c == '/' || c == '_' ||
                    IsAlphaText(std::string(1, c));
    }
    if (longer_word) {
      ++k;
    } else {
      text.erase(static_cast<size_t>(pos - 1), opt.size());
      as_written.erase(static_cast<size_t>(pos - 1), opt.size());
      found = true;
    }
  }
  // Upper-casing keeps characters below 33 as they are, so both trim alike.
  const size_t lead = text.size() - TrimLeft(text).size();
  text = AllTrim(text);
  as_written = as_written.substr(lead, text.size());
  return found;
}

std::string AnsiToOem(const std::string& s) {
  return platform::AnsiToOem(s);
}
std::string OemToAnsi(const std::string& s) {
  return platform::OemToAnsi(s);
}

}  // namespace qv
