// Shared fixture of the index tests: a fresh directory, the table engine,
// the expression engine and the index engine started; quiet error handling;
// helpers that make tables from rows and read the index file's bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/index/index_internal.h"
#include "engine/index/mdx_format.h"
#include "engine/services/errors.h"
#include "table/table_testing.h"

namespace indextest {

using tabletest::Def;
using tabletest::Pad;

class IndexTest : public tabletest::TableTest {
 protected:
  void SetUp() override {
    tabletest::TableTest::SetUp();
    qv::StartExprEngine();
    qv::StartIndexEngine();
  }
  void TearDown() override {
    qv::SetHandleErrorsAtOnce(false);
    qv::ResetIndexSettings();
    qv::EndIndexEngine();
    tabletest::TableTest::TearDown();
  }

  // Opens a table exclusively into area 1.
  void UseExclusive(const std::string& name) {
    qv::Select(1);
    qv::USE(name + " exclusive");
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  }
};

inline qv::TagDefinition Tag(const std::string& name, const std::string& key,
                             const std::string& for_expr = "", bool descending = false,
                             bool unique = false) {
  qv::TagDefinition d;
  d.name = name;
  d.key_expr = key;
  d.for_expr = for_expr;
  d.descending = descending;
  d.unique = unique;
  return d;
}

// Rows of field texts (already padded to the field lengths); the deletion
// flag is blank.
inline void MakeRows(const std::string& name, std::vector<qv::DbfField> defs,
                     const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> records;
  for (const auto& row : rows) {
    std::string r = " ";
    for (size_t i = 0; i < row.size(); ++i) r += Pad(row[i], defs[i].length);
    records.push_back(r);
  }
  tabletest::MakeTable(name, std::move(defs), records);
}

// A number right-aligned in a field of width w with d decimals.
inline std::string Num(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  return buf;
}

// The 1024 bytes of the node (or anchor) at a block of a file.
inline std::vector<uint8_t> BlockBytes(const std::vector<uint8_t>& file, uint32_t block) {
  const size_t at = static_cast<size_t>(block) * 512;
  if (at + 1024 > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                              file.begin() + static_cast<std::ptrdiff_t>(at + 1024));
}

inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return qv::DecodeFixed32(b.data() + at);
}
inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return qv::DecodeFixed16(b.data() + at);
}

// The record numbers of a walk from GoTop with SKIP (or from GoBottom with
// SKIP(-1)) in the current area.
inline std::vector<int32_t> Walk(bool forward) {
  std::vector<int32_t> out;
  if (forward) {
    qv::GoTop();
    while (!qv::dEOF() && qv::Errors().ErrorCode == 0) {
      out.push_back(qv::RecNo());
      qv::SKIP(1);
      if (out.size() > 100000) break;
    }
  } else {
    qv::GoBottom();
    while (!qv::dBOF() && qv::Errors().ErrorCode == 0 && qv::RecNo() <= qv::RecCount()) {
      out.push_back(qv::RecNo());
      qv::SKIP(-1);
      if (out.size() > 100000) break;
    }
  }
  return out;
}

}  // namespace indextest
