// Shared fixture of the table-file tests: a fresh directory, quiet error
// handling, default settings and code pages, and a fixed today. The tables
// themselves come from qvtest::TableBuilder.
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
#include "support/table_builder.h"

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

// Opens a file quietly and returns the descriptor.
inline qv::DbfFile Open(const std::string& name, uint8_t mode = 0x12) {
  qv::DbfFile dbf;
  dbf.file_name = name;
  qv::OpenDbf(dbf, mode);
  return dbf;
}

}  // namespace dbftest
