// Number texts: formatting of integers and reals, and the forgiving readers
// of typed numbers (currency signs, thousands separators, the local decimal
// character).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/engine.h"

namespace qv {

// The local decimal character ("." initially; chosen at engine start from the
// user's language, later from the system's separators) and thousands
// separator ("," initially).
struct NumberState {
  char DecimalChar = '.';
  char ThousandsChar = ',';
};
inline NumberState& Numbers() {
  return EngineState<NumberState, EnginePart::kNumbers>();
}

// Decimal text right-aligned in width; never cut.
std::string IntToText(int64_t value, int width);
// Fixed-point text of x with that many decimals, right-aligned in width, at
// most 30 characters; the decimal point is DecimalChar.
std::string FloatToText(int width, int decimals, double x);

// A typed whole number as a signed 16-bit value, clamped to -32768..32767.
int16_t StrToShortInt(const std::string& text);
// Normalises a typed number into "-", digits and one "." (see numbers.cpp).
void CleanNumber(std::string& text);
// The value of a typed number, rounded to the precision of the 6-byte real.
double TextToReal(const std::string& text);
// The whole part of a typed number as a signed 32-bit value (clamped).
int32_t TextToLong(const std::string& text);

}  // namespace qv
