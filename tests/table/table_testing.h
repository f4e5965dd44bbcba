// Shared fixture of the work-area tests: a fresh directory and a freshly
// started table engine per case, quiet error handling, a recording UI, and
// helpers that make small tables and read or fill the record image.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/ui.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/table.h"
#include "support/engine_test.h"

namespace tabletest {

class TableTest : public qvtest::EngineTest<qvtest::TablePart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::SetDateFormat(0);
  }
};

inline qv::DbfField Def(const std::string& name, char type, uint8_t length, uint8_t decimals = 0) {
  qv::DbfField f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  return f;
}

// Creates the table and appends the records, each the full record text
// (deletion flag first) of the table's record length.
inline void MakeTable(const std::string& name, std::vector<qv::DbfField> defs,
                      const std::vector<std::string>& records = {}) {
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, name, defs);
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  if (records.empty()) return;
  qv::DbfFile t;
  t.file_name = name;
  qv::OpenDbf(t, 0x12);
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  for (const std::string& r : records) {
    ASSERT_EQ(r.size(), t.record_length) << r;
    std::memcpy(t.record.data(), r.data(), r.size());
    qv::AppendDbfRecord(t);
  }
  qv::CloseDbf(t);
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
}

// A text left-aligned in n characters.
inline std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// A table of one C(9) field NAME (record length 10) with records "R1".."Rn";
// the records whose numbers are listed are marked deleted.
inline void MakeNames(const std::string& name, int n, const std::vector<int>& deleted = {}) {
  std::vector<std::string> recs;
  for (int i = 1; i <= n; ++i) {
    bool del = false;
    for (int d : deleted) del = del || d == i;
    recs.push_back(std::string(del ? "*" : " ") + Pad("R" + std::to_string(i), 9));
  }
  MakeTable(name, {Def("NAME", 'C', 9)}, recs);
}

// The C slot of field n in the current image as text.
inline std::string ImageText(int n) {
  const uint8_t* slot = qv::FieldAddress(n);
  if (slot == nullptr) return "<no field>";
  return std::string(reinterpret_cast<const char*>(slot + 1), slot[0]);
}

inline void SetImageText(int n, const std::string& s) {
  uint8_t* slot = qv::FieldAddress(n);
  ASSERT_NE(slot, nullptr);
  slot[0] = static_cast<uint8_t>(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

inline int32_t ImageInt(int n) {
  return qv::DecodeFixedInt32(qv::FieldAddress(n));
}

inline void SetImageInt(int n, int32_t v) {
  qv::EncodeFixedInt32(qv::FieldAddress(n), v);
}

// Bytes [pos, pos + n) of a file.
inline std::string FileBytes(const std::string& path, size_t pos, size_t n) {
  std::vector<uint8_t> b = qvtest::ReadBytes(path);
  if (pos >= b.size()) return std::string();
  n = std::min(n, b.size() - pos);
  return std::string(reinterpret_cast<const char*>(b.data() + pos), n);
}

}  // namespace tabletest
