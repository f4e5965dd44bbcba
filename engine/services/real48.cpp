// Conversion between doubles and the 6-byte real.
#include "engine/services/real48.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

constexpr int kBias = 129;
constexpr int kFractionBits = 39;
constexpr uint64_t kHidden = uint64_t{1} << kFractionBits;  // the implied leading 1
constexpr uint64_t kFractionMask = kHidden - 1;

void Store(bool negative, int exponent_byte, uint64_t fraction, uint8_t out[kReal48Size]) {
  out[0] = static_cast<uint8_t>(exponent_byte);
  for (int i = 1; i <= 5; ++i) {
    out[i] = static_cast<uint8_t>(fraction & 0xFF);
    fraction >>= 8;
  }
  if (negative) out[5] |= 0x80;
}

// The 40 significant bits of |x| rounded to nearest, ties to even, and e
// with |x| = m * 2^e, 0.5 <= m < 1 (for the doubles too small to be normal).
uint64_t Rounded40(double x, int* e) {
  const double m = std::frexp(std::fabs(x), e);
  const double scaled = std::ldexp(m, kFractionBits + 1);  // exact
  const int saved_mode = std::fegetround();
  if (saved_mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const uint64_t mantissa = static_cast<uint64_t>(std::nearbyint(scaled));
  if (saved_mode != FE_TONEAREST) std::fesetround(saved_mode);
  return mantissa;
}

}  // namespace

const double kReal48Max = std::ldexp(2.0 - std::ldexp(1.0, -kFractionBits), 126);
const double kReal48Min = std::ldexp(1.0, -128);

bool EncodeReal48(double x, uint8_t out[kReal48Size]) {
  std::memset(out, 0, kReal48Size);
  if (std::isnan(x)) return false;
  if (x == 0) return true;
  const bool negative = std::signbit(x);
  if (std::isinf(x)) {
    Store(negative, 255, kFractionMask, out);
    return false;
  }
  int e = 0;
  uint64_t mantissa = 0;
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased != 0) {
    // A normal double: its 53-bit significand rounded to 40 bits in integer
    // arithmetic, ties to even, as Rounded40 rounds.
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    constexpr int kDrop = 52 - kFractionBits;  // bits below the 40 kept
    mantissa = significand >> kDrop;
    const uint64_t rest = significand & ((uint64_t{1} << kDrop) - 1);
    const uint64_t half = uint64_t{1} << (kDrop - 1);
    if (rest > half || (rest == half && (mantissa & 1) != 0)) ++mantissa;
    e = biased - 1022;  // |x| = significand * 2^(biased - 1075) = m * 2^e, 0.5 <= m < 1
  } else {
    mantissa = Rounded40(x, &e);
  }
  if (mantissa == (kHidden << 1)) {  // rounded up to the next power of two
    mantissa >>= 1;
    ++e;
  }
  // |x| = 1.fraction * 2^(e-1), so the biased exponent is e - 1 + 129.
  const int exponent_byte = e - 1 + kBias;
  if (exponent_byte < 1) return true;  // below the smallest value: zero
  if (exponent_byte > 255) {
    Store(negative, 255, kFractionMask, out);
    return false;
  }
  Store(negative, exponent_byte, mantissa & kFractionMask, out);
  return true;
}

double DecodeReal48(const uint8_t in[kReal48Size]) {
  if (in[0] == 0) return 0.0;
  uint64_t fraction = in[5] & 0x7F;
  for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | in[i];
  const double magnitude =
      std::ldexp(static_cast<double>(kHidden | fraction), in[0] - kBias - kFractionBits);
  return (in[5] & 0x80) ? -magnitude : magnitude;
}

double RoundToReal48(double x) {
  uint8_t bytes[kReal48Size];
  EncodeReal48(x, bytes);
  return DecodeReal48(bytes);
}

}  // namespace qv
