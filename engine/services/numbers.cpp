#include "engine/services/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/services/real48.h"

namespace qv {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void RemoveAll(std::string& s, char c) {
  std::erase(s, c);
}

// Value of an optional "-" and digits at the start of s, clamped to
// [lo, hi]; anything after the digits is ignored.
int64_t ReadClampedInteger(const std::string& s, int64_t lo, int64_t hi) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  // Holding v at hi - lo (65535 for 16 bits) keeps the next multiplication small, yet still lies
  // outside the range once the sign is applied: "99999" gives 32767 and "-99999" gives -32768.
  int64_t v = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > hi - lo) v = hi - lo;  // saturate long before overflowing
  }
  if (negative) v = -v;
  return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

std::string IntToText(int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<size_t>(width))
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  return digits;
}

std::string FloatToText(int width, int decimals, double x) {
  if (decimals < 0) decimals = 0;
  if (decimals > 30) decimals = 30;  // the text is cut to 30 characters anyway
  // Formatting that does not depend on the process locale: "." is always the
  // point here and DecimalChar is put in below.
  char buf[420];
  std::string text;
  if (std::isfinite(x)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    text.assign(buf, ec == std::errc() ? end : buf);
  } else {
    text = std::isnan(x) ? "NAN" : x < 0 ? "-INF" : "INF";
  }
  // Padding beyond 30 blanks cannot show after the cut.
  const size_t padded = std::min(static_cast<size_t>(width < 0 ? 0 : width), text.size() + 30);
  if (text.size() < padded) text.insert(0, padded - text.size(), ' ');
  if (text.size() > 30) text.resize(30);
  if (Numbers().DecimalChar != '.' && decimals > 0) {
    size_t dot = text.find('.');
    if (dot != std::string::npos) text[dot] = Numbers().DecimalChar;
  }
  return text;
}

int16_t StrToShortInt(const std::string& text) {
  if (text.empty()) return 0;
  std::string s = text;
  size_t b = s.find_first_not_of(' ');
  s.erase(0, b == std::string::npos ? s.size() : b);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  b = s.find_first_not_of(' ');
  s.erase(0, b == std::string::npos ? s.size() : b);
  RemoveAll(s, Numbers().DecimalChar == '.' ? ',' : '.');
  size_t dollar = s.find('$');
  if (dollar != std::string::npos) s.erase(dollar, 1);
  size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  size_t keep = 0;
  while (keep < s.size() && (IsDigit(s[keep]) || s[keep] == '-')) ++keep;
  s.resize(keep);
  // A "-" inside the digits ends the number there.
  return static_cast<int16_t>(ReadClampedInteger(s, -32768, 32767));
}

void CleanNumber(std::string& text) {
  if (text.empty()) return;
  std::string s = text;
  RemoveAll(s, '$');
  size_t b = s.find_first_not_of(" +");
  s.erase(0, b == std::string::npos ? s.size() : b);
  if (!s.empty() && s[0] == '-') {
    b = s.find_first_not_of(" +-");
    s.erase(0, b == std::string::npos ? s.size() : b);
    if (s.empty()) {
      text = s;
      return;
    }
    if (s[0] == Numbers().DecimalChar) s.insert(s.begin(), '0');
    s.insert(s.begin(), '-');
  }
  if (Numbers().DecimalChar == '.') {
    RemoveAll(s, ',');
  } else {
    RemoveAll(s, '.');
    size_t dec = s.find(Numbers().DecimalChar);
    if (dec != std::string::npos) s[dec] = '.';
  }
  if (!s.empty() && s[0] == '.') s.insert(s.begin(), '0');
  size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  size_t keep = 0;
  while (keep < s.size() && (IsDigit(s[keep]) || s[keep] == '.' || (keep == 0 && s[0] == '-')))
    ++keep;
  s.resize(keep);
  if (!s.empty() && s.back() == '.') s.pop_back();
  text = s;
}

double TextToReal(const std::string& text) {
  std::string s = text;
  CleanNumber(s);
  if (s.empty()) return 0;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Either far too large (rounds to the largest real) or far too small.
    bool negative = s[0] == '-';
    // After sign and zeros, a digit means a whole part too large for a double; a point means a
    // tiny fraction.
    size_t first = s.find_first_not_of("-0");
    bool large = first != std::string::npos && s[first] != '.';
    v = large ? (negative ? -kReal48Max : kReal48Max) : 0.0;
  } else if (ec != std::errc()) {
    v = 0;  // only "-" was left
  }
  // This limits the range too: a 1 with 300 zeros fits a double but comes back as kReal48Max.
  return RoundToReal48(v);
}

int32_t TextToLong(const std::string& text) {
  std::string s = text;
  CleanNumber(s);
  size_t dot = s.find('.');
  // Cutting at the point truncates toward zero: "-7.9" gives -7.
  if (dot != std::string::npos) s.resize(dot);
  if (s.empty()) return 0;
  return static_cast<int32_t>(ReadClampedInteger(s, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

}  // namespace qv
