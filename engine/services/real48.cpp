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
  const double m = std::frexp(std::fabs(x), &e);  // |x| = m * 2^e, 0.5 <= m < 1
  // 40 significant bits (the implied 1 and the fraction); the scaling is exact
  // and the rounding to an integer goes to the even neighbour on a tie.
  double scaled = std::ldexp(m, kFractionBits + 1);
  const int saved_mode = std::fegetround();
  if (saved_mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  uint64_t mantissa = static_cast<uint64_t>(std::nearbyint(scaled));
  if (saved_mode != FE_TONEAREST) std::fesetround(saved_mode);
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
