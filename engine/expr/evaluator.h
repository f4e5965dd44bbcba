// The evaluator of compiled expressions: runs the postfix code against the
// current records of the open tables and leaves the result where the
// expression's result pointer points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/expr/compiler.h"

namespace qv {

// Evaluates and answers the result pointer: a zero-terminated text for C
// and M, a double for N and D, a 32-bit integer (1 or 0) for L. Valid until
// the next evaluation of the same expression. nullptr for a null handle.
void* EvaluateExpr(CompiledExpr* handle);

// The digits of a decimal number as ReadNumber reads them: leading blanks,
// an optional sign, digits, and digits after one point; the first character
// that fits neither ends them.
struct DecimalText {
  bool negative = false;
  int64_t mantissa = 0;  // the first 18 digits as one number
  int digits = 0;        // every digit read, before and after the point
  int fraction = 0;      // the digits after the point
  size_t start = 0;      // where the digits begin (after the blanks and the sign)
  size_t end = 0;        // where they end
};
inline DecimalText ReadDecimalText(const char* p, size_t n) {
  DecimalText d;
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  if (i < n && (p[i] == '-' || p[i] == '+')) d.negative = p[i++] == '-';
  d.start = i;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    if (d.digits < 18) d.mantissa = d.mantissa * 10 + (p[i] - '0');  // longer: the slow path
    ++d.digits;
  }
  if (i < n && p[i] == '.') {
    for (++i; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
      if (d.digits < 18) d.mantissa = d.mantissa * 10 + (p[i] - '0');
      ++d.digits;
      ++d.fraction;
    }
  }
  d.end = i;
  return d;
}
// Whether the digits are few enough for their value to be the plain
// quotient below (no exponent following them).
inline bool PlainDecimal(const DecimalText& d) {
  return d.digits > 0 && d.digits <= 18 && d.fraction <= 22 && d.mantissa < (int64_t(1) << 53);
}
// That value: the mantissa over the power of ten of the fraction, signed.
double PlainDecimalValue(int64_t mantissa, int fraction, bool negative);

// Reads a decimal number as a stored numeric field (and VAL) is read:
// leading blanks, an optional sign, digits, an optional fraction and (when
// `exponent`) an exponent; stops at the first character that does not fit,
// so "12AB" reads as 12 and "" as 0. Never reads beyond the n bytes.
double ReadNumber(const char* p, size_t n, bool exponent);

// SOUNDEX of a text (four characters); exposed for the index engine's keys.
void SoundexCode(const char* text, char out[5]);

}  // namespace qv
