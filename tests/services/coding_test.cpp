// The fixed-width integers of the file formats, byte for byte in both orders.
#include "engine/services/coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CodingTest, IntegersInBothByteOrders) {
  uint8_t b[4] = {};
  qv::EncodeFixed32(b, 0x12345678u);
  EXPECT_EQ(0, std::memcmp(b, "\x78\x56\x34\x12", 4));
  EXPECT_EQ(qv::DecodeFixed32(b), 0x12345678u);
  qv::EncodeFixed32BE(b, 0x12345678u);
  EXPECT_EQ(0, std::memcmp(b, "\x12\x34\x56\x78", 4));
  EXPECT_EQ(qv::DecodeFixed32BE(b), 0x12345678u);
  qv::EncodeFixed16(b, 0xA1B2);
  EXPECT_EQ(0, std::memcmp(b, "\xB2\xA1", 2));
  EXPECT_EQ(qv::DecodeFixed16(b), 0xA1B2);
  qv::EncodeFixed16BE(b, 0xA1B2);
  EXPECT_EQ(0, std::memcmp(b, "\xA1\xB2", 2));
  EXPECT_EQ(qv::DecodeFixed16BE(b), 0xA1B2);
}

TEST(CodingTest, SignedValuesAndHighBytes) {
  uint8_t b[4];
  qv::EncodeFixedInt32(b, -2);
  EXPECT_EQ(0, std::memcmp(b, "\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(qv::DecodeFixedInt32(b), -2);
  // Bytes with the top bit set must not sign-extend into the neighbours.
  const std::string s("\x00\xFF\x80\x90\xA0", 5);
  EXPECT_EQ(qv::DecodeFixed32(qv::CodingBytes(s, 1)), 0xA09080FFu);
  EXPECT_EQ(qv::DecodeFixed32BE(qv::CodingBytes(s, 1)), 0xFF8090A0u);
  EXPECT_EQ(qv::DecodeFixed16(qv::CodingBytes(s, 0)), 0xFF00);
  EXPECT_EQ(qv::DecodeFixedInt32(qv::CodingBytes(s, 1)), static_cast<int32_t>(0xA09080FFu));
}

}  // namespace
