// Byte offsets of the table file's headers and field descriptors, as
// doc/dbf_format.md describes them. All multi-byte numbers are little endian
// (engine/services/coding.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::dbf_layout {

// The ordinary header (dBASE III/IV, also the first 32 bytes of dBASE 7).
constexpr size_t kHeaderSize = 32;
constexpr size_t kVersion = 0;
constexpr size_t kUpdateYear = 1;  // year - 1900, then month and day
constexpr size_t kUpdateMonth = 2;
constexpr size_t kUpdateDay = 3;
constexpr size_t kRecordCount = 4;   // 32 bits, signed
constexpr size_t kHeaderLength = 8;  // 16 bits, signed
constexpr size_t kRecordLength = 10;
constexpr size_t kProductionIndex = 28;
constexpr size_t kLanguage = 29;

// The ordinary field descriptor.
constexpr size_t kDescriptorSize = 32;
constexpr size_t kFieldName = 0;  // 11 bytes, NUL-padded
constexpr size_t kFieldType = 11;
constexpr size_t kFieldLength = 16;
constexpr size_t kFieldDecimals = 17;
// Visual FoxPro's use of the descriptor's free bytes.
constexpr size_t kFieldFlags = 18;
constexpr size_t kFieldNextValue = 19;  // autoincrement: 32 bits
constexpr size_t kFieldStep = 23;       // autoincrement: 8 bits
// The backlink (the database container's path) after the terminator of a
// Visual FoxPro table.
constexpr size_t kBacklinkSize = 263;

// The dBASE 7 field descriptor, after a skipped block of 36 bytes.
constexpr size_t kD7DescriptorSize = 48;
constexpr size_t kD7FieldNameSize = 32;
constexpr size_t kD7FieldType = 32;
constexpr size_t kD7FieldLength = 33;
constexpr size_t kD7FieldDecimals = 34;
constexpr size_t kD7FieldNextValue = 40;  // autoincrement (+): 32 bits

// The dBASE II header: 8 bytes, then 32 descriptor slots of 16 bytes.
constexpr size_t kD2HeaderSize = 8;
constexpr size_t kD2RecordCount = 1;  // 16 bits
constexpr size_t kD2UpdateMonth = 3;
constexpr size_t kD2UpdateDay = 4;
constexpr size_t kD2UpdateYear = 5;
constexpr size_t kD2RecordLength = 6;
constexpr size_t kD2SlotSize = 16;
constexpr size_t kD2FieldType = 11;
constexpr size_t kD2FieldLength = 12;
constexpr size_t kD2FieldDecimals = 15;

constexpr uint8_t kTerminator = 0x0D;  // ends the descriptors

}  // namespace qv::dbf_layout
