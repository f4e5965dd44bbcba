// Fixed-width integers in the byte order of a file format. Every header,
// descriptor, memo block and record slot the engine reads or writes goes
// through these, byte by byte, so that no field is ever read through a cast
// of a misaligned pointer or in the host's byte order.
//
// Little endian ("LE") is the order of the table files and of the dBASE memo
// files; big endian ("BE") is the order of the FoxPro memo file header and
// block headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv {

inline uint16_t DecodeFixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t DecodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void EncodeFixed16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeFixed32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t DecodeFixed16BE(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t DecodeFixed32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void EncodeFixed16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void EncodeFixed32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Signed 32-bit values (the integer slot of the record image) in two's
// complement, little endian.
inline int32_t DecodeFixedInt32(const uint8_t* p) {
  return static_cast<int32_t>(DecodeFixed32(p));
}
inline void EncodeFixedInt32(uint8_t* p, int32_t v) {
  EncodeFixed32(p, static_cast<uint32_t>(v));
}

// 64-bit values and doubles (IEEE 754 bits), little endian: the wide
// integers and floating-point values of the dataset's record buffer.
inline uint64_t DecodeFixed64(const uint8_t* p) {
  return static_cast<uint64_t>(DecodeFixed32(p)) |
         (static_cast<uint64_t>(DecodeFixed32(p + 4)) << 32);
}
inline void EncodeFixed64(uint8_t* p, uint64_t v) {
  EncodeFixed32(p, static_cast<uint32_t>(v));
  EncodeFixed32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline double DecodeDouble(const uint8_t* p) {
  const uint64_t bits = DecodeFixed64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
inline void EncodeDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  EncodeFixed64(p, bits);
}

// The same over bytes held in text or byte buffers (file contents read whole,
// test expectations); `at` is the offset of the first byte.
inline const uint8_t* CodingBytes(const std::string& s, size_t at) {
  return reinterpret_cast<const uint8_t*>(s.data()) + at;
}
inline uint8_t* CodingBytes(std::string& s, size_t at) {
  return reinterpret_cast<uint8_t*>(s.data()) + at;
}
inline const uint8_t* CodingBytes(const std::vector<uint8_t>& b, size_t at) {
  return b.data() + at;
}
inline uint8_t* CodingBytes(std::vector<uint8_t>& b, size_t at) {
  return b.data() + at;
}

}  // namespace qv
