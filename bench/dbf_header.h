// The header of a dBASE III table for the benchmarks that write their tables
// straight to a file: the 32-byte table header (version 3, a fixed date, the
// record count, header and record lengths), one 32-byte descriptor a field
// and the terminator. The records and the end mark are the caller's.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/services/coding.h"

namespace bench {

struct HeaderField {
  const char* name;
  char type;
  int length, decimals;
};

inline std::string DbfHeader(std::initializer_list<HeaderField> fields, uint32_t records) {
  std::string header(32, '\0');
  int record_length = 1;
  for (const HeaderField& f : fields) {
    std::string d(32, '\0');
    std::memcpy(&d[0], f.name, std::strlen(f.name));
    d[11] = f.type, d[16] = char(f.length), d[17] = char(f.decimals);
    header += d;
    record_length += f.length;
  }
  header += '\x0D';
  header[0] = 3, header[1] = 124, header[2] = 1, header[3] = 1;
  qv::EncodeFixed32(qv::CodingBytes(header, 4), records);
  qv::EncodeFixed16(qv::CodingBytes(header, 8), uint16_t(header.size()));
  qv::EncodeFixed16(qv::CodingBytes(header, 10), uint16_t(record_length));
  return header;
}

}  // namespace bench
