// The 6-byte real of the record image: one exponent byte (biased by 129, 0
// meaning zero) and a 39-bit fraction below an implied leading 1, least
// significant byte first, with the sign in the top bit of the last byte.
// Every value it holds is exactly a double; storing a double rounds it to the
// nearest value the format holds (ties to the even fraction).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

constexpr size_t kReal48Size = 6;
// Largest magnitude: 2^126 * (2 - 2^-39); smallest non-zero: 2^-128.
extern const double kReal48Max;
extern const double kReal48Min;

// Writes x as six bytes. Zero, and magnitudes that round below the smallest
// value, give six zero bytes. Returns false when x cannot be held: NaN gives
// zero, infinities and magnitudes beyond the largest give the largest value
// of the same sign.
bool EncodeReal48(double x, uint8_t out[kReal48Size]);
// The value of six bytes (exact).
double DecodeReal48(const uint8_t in[kReal48Size]);
// x rounded to the precision (and range) of the 6-byte real.
double RoundToReal48(double x);

}  // namespace qv
