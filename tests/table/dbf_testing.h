// Shared fixture of the table-file tests: a fresh directory, quiet error
// handling, default settings and code pages, and a fixed today.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "support/engine_test.h"

namespace dbftest {

class DbfTest : public qvtest::EngineTest<qvtest::TablePart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::platform::SystemTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 7;
    qv::platform::SetLocalTimeOverride(t);
  }
};

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  qv::EncodeFixed16(b.data() + at, v);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  qv::EncodeFixed32(b.data() + at, v);
}
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.data(), s.size());
}

struct FieldSpec {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals;
};

// An ordinary-layout table image: header, descriptors, terminator, the given
// records (each already record-length bytes) and the end marker.
inline std::vector<uint8_t> OrdinaryTable(const std::vector<FieldSpec>& fields,
                                          const std::vector<std::string>& records,
                                          uint8_t version = 0x03) {
  size_t header_length = 32 * (fields.size() + 1) + 1;
  size_t record_length = 1;
  for (const FieldSpec& f : fields) record_length += f.length;
  std::vector<uint8_t> b(header_length, 0);
  b[0] = version;
  b[1] = 99;
  b[2] = 12;
  b[3] = 31;
  Put32(b, 4, static_cast<uint32_t>(records.size()));
  Put16(b, 8, static_cast<uint16_t>(header_length));
  Put16(b, 10, static_cast<uint16_t>(record_length));
  b[29] = 0x57;  // a language byte that must survive rewrites
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t d = 32 * (i + 1);
    PutText(b, d, fields[i].name);
    b[d + 11] = static_cast<uint8_t>(fields[i].type);
    b[d + 16] = fields[i].length;
    b[d + 17] = fields[i].decimals;
  }
  b[header_length - 1] = 0x0D;
  for (const std::string& r : records) b.insert(b.end(), r.begin(), r.end());
  b.push_back(0x1A);
  return b;
}

// Opens a file quietly and returns the descriptor.
inline qv::DbfFile Open(const std::string& name, uint8_t mode = 0x12) {
  qv::DbfFile dbf;
  dbf.file_name = name;
  qv::OpenDbf(dbf, mode);
  return dbf;
}

// A dBASE 7 file: 32-byte header, 36 skipped bytes, 48-byte descriptors.
inline std::vector<uint8_t> Dbase7Table(const std::vector<FieldSpec>& fields,
                                        const std::vector<std::string>& records,
                                        uint8_t version = 0x04) {
  size_t header_length = 68 + 48 * fields.size() + 1;
  std::vector<uint8_t> b(header_length, 0);
  b[0] = version;
  b[1] = 120;
  b[2] = 2;
  b[3] = 29;
  Put32(b, 4, static_cast<uint32_t>(records.size()));
  Put16(b, 8, static_cast<uint16_t>(header_length));
  size_t record_length = 1;
  for (int i = 32; i < 68; ++i) b[i] = 0x0D;  // the skipped block is never interpreted
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t d = 68 + 48 * i;
    PutText(b, d, fields[i].name);
    b[d + 32] = static_cast<uint8_t>(fields[i].type);
    b[d + 33] = fields[i].length;
    b[d + 34] = fields[i].decimals;
    record_length += fields[i].length;
  }
  Put16(b, 10, static_cast<uint16_t>(record_length));
  b[header_length - 1] = 0x0D;
  for (const std::string& r : records) b.insert(b.end(), r.begin(), r.end());
  b.push_back(0x1A);
  return b;
}

}  // namespace dbftest
