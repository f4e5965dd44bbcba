// Tables behind the code-page services (codepage.cpp); not for other callers.
#pragma once

#include <cstdint>

namespace qv::platform::cpdata {

// The character of each byte value; searched backwards to find the byte for a character.
extern const uint16_t kAnsi1252Unicode[256];
// The plain letter to fall back on, as a byte of the same page; 0 where there is none.
extern const char kAnsi1252Base[256];
extern const uint8_t kAnsi1252Upper[256];
extern const uint8_t kAnsi1252Lower[256];
extern const uint8_t kAnsi1252Alpha[256];
extern const uint16_t kAnsi1251Unicode[256];
extern const char kAnsi1251Base[256];
extern const uint8_t kAnsi1251Upper[256];
extern const uint8_t kAnsi1251Lower[256];
extern const uint8_t kAnsi1251Alpha[256];
// OEM pages carry no case or letter tables.
extern const uint16_t kOem437Unicode[256];
extern const char kOem437Base[256];
extern const uint16_t kOem850Unicode[256];
extern const char kOem850Base[256];
extern const uint16_t kOem866Unicode[256];
extern const char kOem866Base[256];

}  // namespace qv::platform::cpdata
