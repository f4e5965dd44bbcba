/*
 * Checks the 6-byte real format by comparing encoded bytes, decoded values and rounding results.
 * The first byte is the exponent plus 129, the next five hold 39 fraction bits with the lowest
 * byte first, and the top bit of the last byte is the sign. Encoding also returns whether the
 * value could be represented, which is how overflow and NaN are told from ordinary results.
 */
#include "engine/services/real48.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

using Bytes = std::array<uint8_t, qv::kReal48Size>;

// The flag is optional, so tests that only compare bytes can leave it out.
Bytes Encode(double x, bool* ok = nullptr) {
  Bytes b{};
  bool r = qv::EncodeReal48(x, b.data());
  if (ok) *ok = r;
  return b;
}

// For -3.5, which is 1.75 * 2^1, the exponent byte is 129 + 1 = 0x82. The fraction .75 sets the
// two highest fraction bits, 0x60, and the sign adds 0x80, giving 0xE0 in the last byte.
TEST(Real48Test, KnownByteImages) {
  struct Case {
    double value;
    Bytes bytes;
  } cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {2.0, {0x82, 0, 0, 0, 0, 0}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {10.0, {0x84, 0, 0, 0, 0, 0x20}},             // 1.25 * 2^3
      {-3.5, {0x82, 0, 0, 0, 0, 0xE0}},             // 1.75 * 2^1, sign bit set
      {0.1, {0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}},  // rounded up in the last bit
      {std::ldexp(1.0, 126), {0xFF, 0, 0, 0, 0, 0}},
      {std::ldexp(1.0, -128), {0x01, 0, 0, 0, 0, 0}},
      {qv::kReal48Max, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.value), c.bytes) << c.value;
    // Compared with the rounded value because 0.1 has no exact form in 40 bits.
    EXPECT_EQ(qv::DecodeReal48(c.bytes.data()), qv::RoundToReal48(c.value)) << c.value;
  }
  EXPECT_EQ(qv::DecodeReal48(Bytes{0x84, 0, 0, 0, 0, 0x20}.data()), 10.0);
}

TEST(Real48Test, ValuesTheFormatHoldsRoundTripExactly) {
  const double values[] = {1.0,
                           -1.0,
                           1234.5,
                           -0.75,
                           std::ldexp(1.0, 40),
                           std::ldexp(1.0, -100),
                           1.0 + std::ldexp(1.0, -39),  // the last fraction bit
                           549755813887.0,              // 2^39 - 1: 39 significant bits
                           1099511627775.0,             // 2^40 - 1: all 40 bits
                           qv::kReal48Max,
                           -qv::kReal48Max,
                           qv::kReal48Min,
                           -qv::kReal48Min};
  // The leading 1 bit is implied and not stored, so 39 fraction bits hold 40 significant ones.
  // This is why 2^40 - 1 comes back unchanged.
  for (double v : values) {
    Bytes b = Encode(v);
    EXPECT_EQ(qv::DecodeReal48(b.data()), v) << v;
    EXPECT_EQ(qv::RoundToReal48(v), v) << v;
  }
}

TEST(Real48Test, StoringRoundsToNearestWithTiesToEven) {
  // The step between neighbouring values. A double has 52 fraction bits, so quarters and halves of
  // this step are exact and the ties below are real ties.
  const double ulp = std::ldexp(1.0, -39);  // of values in [1, 2)
  struct Case {
    double in, out;
  } cases[] = {
      {1.0 + ulp / 4, 1.0},
      {1.0 + ulp * 3 / 4, 1.0 + ulp},
      {1.0 + ulp / 2, 1.0},                      // tie: stays even
      {1.0 + ulp * 3 / 2, 1.0 + 2 * ulp},        // tie: up to even
      {-(1.0 + ulp * 3 / 2), -(1.0 + 2 * ulp)},  // symmetric for negatives
      {2.0 - ulp / 4, 2.0},                      // carries into the exponent
      {0.1, 0.1000000000000227373675443232059478759765625},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::RoundToReal48(c.in), c.out) << c.in;
}

// Too small and too large are treated differently: a tiny value becomes zero and counts as stored,
// while a large one is held at the maximum with its sign and returns false.
TEST(Real48Test, OutOfRangeValues) {
  bool ok = true;
  EXPECT_EQ(Encode(std::ldexp(1.0, -129), &ok), (Bytes{}));  // below the smallest: zero
  EXPECT_TRUE(ok);
  // Just below the smallest value, but rounding reaches it.
  EXPECT_EQ(qv::RoundToReal48(std::ldexp(1.0 - std::ldexp(1.0, -45), -128)), qv::kReal48Min);
  EXPECT_EQ(qv::RoundToReal48(std::numeric_limits<double>::denorm_min()), 0.0);

  // 2^127 would need the exponent byte 129 + 127 = 256, one more than a byte can hold.
  EXPECT_EQ(Encode(std::ldexp(1.0, 127), &ok), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_FALSE(ok);
  EXPECT_EQ(qv::RoundToReal48(-1e300), -qv::kReal48Max);
  EXPECT_EQ(qv::RoundToReal48(std::numeric_limits<double>::infinity()), qv::kReal48Max);
  // NaN gives the same bytes as zero, so only the returned flag tells them apart.
  EXPECT_EQ(Encode(std::nan(""), &ok), (Bytes{}));
  EXPECT_FALSE(ok);
}

TEST(Real48Test, ZeroExponentMeansZeroWhateverTheOtherBytes) {
  EXPECT_EQ(qv::DecodeReal48(Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}.data()), 0.0);
  // signbit is needed here because -0.0 compares equal to 0.0. The format has no negative zero, so
  // the sign bit is dropped in both directions.
  EXPECT_FALSE(std::signbit(qv::DecodeReal48(Bytes{0, 0, 0, 0, 0, 0x80}.data())));
  Bytes neg_zero = Encode(-0.0);
  EXPECT_EQ(neg_zero, (Bytes{}));
}

}  // namespace
