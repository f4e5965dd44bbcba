// The table file's header as bytes: what a header says (layout, counts,
// lengths, fields) or why it is no table header, with no file in sight.
// OpenDbf reads the bytes and hands them here; the fuzz target calls the
// parser directly.
//
//   uint8_t prolog[32];  ...read the first 32 bytes...
//   std::vector<uint8_t> bytes(DbfHeaderBytes(prolog, got));  ...read them...
//   DbfHeader header;
//   DbfHeaderError error;
//   if (!ParseDbfHeader(bytes.data(), got, file_size, name, &header, &error)) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/table/dbf.h"

namespace qv {

// What a readable header describes.
struct DbfHeader {
  std::array<uint8_t, 32> prolog{};  // the first 32 bytes as they are
  DbfLayout layout = DbfLayout::Ordinary;
  bool has_memo = false;
  int16_t header_length = 0;   // position of record 1
  uint16_t record_length = 0;  // at least 1
  int32_t record_count = 0;    // 0 to kMaxDbfRecords
  std::string update_date;     // YYYYMMDD
  std::vector<DbfField> fields;
  NullFlags null_flags;         // Visual FoxPro: the _NullFlags column
  bool structural_cdx = false;  // the flag byte announces a .cdx (Visual FoxPro, FoxPro)
};

// Why the bytes are no header the engine reads: the code and message the
// open reports. `detail`, when not empty, is reported first with the same
// code (the field that made the header unreadable).
struct DbfHeaderError {
  uint16_t code = 0;
  std::string detail;
  std::string message;
};

// The failure of reading a header's bytes (`code` from the file layer), or
// of a header whose parts cannot be read (`detail` names the part).
DbfHeaderError DbfHeaderReadError(const std::string& name, uint16_t code, std::string detail = {});

// How many bytes from the start of the file the header occupies, judged from
// the first `n` bytes (the 32-byte prolog; fewer when the file is shorter).
// The parser needs no more than this; a file that holds fewer is parsed as
// far as it goes and rejected where its bytes end.
size_t DbfHeaderBytes(const uint8_t* prolog, size_t n);

// Parses the header in `bytes` (`n` of them, from offset 0 of a file of
// `file_size` bytes named `name`) under the current table settings (the extra
// version bytes). Returns false with `*error` filled when the header is
// unreadable or inconsistent: a short prolog, an unknown version, a field
// count out of range, a descriptor area cut short (code 100), an unknown
// field type, no fields, or a record length of 0.
bool ParseDbfHeader(const uint8_t* bytes, size_t n, uint64_t file_size, const std::string& name,
                    DbfHeader* header, DbfHeaderError* error);

}  // namespace qv
