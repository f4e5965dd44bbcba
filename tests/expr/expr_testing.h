// Fixture of the expression tests: a fresh engine in a temporary directory
// with a few small tables written byte by byte, errors collected instead of
// halting, and helpers that compile and evaluate a text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "support/engine_test.h"

namespace exprtest {

struct FieldDef {
  std::string name;
  char type;
  int length;
  int decimals;
};

// Writes a dBASE III table: header, descriptors, records (each given as
// the deletion flag followed by the field texts), end marker.
inline void WriteTable(const std::string& path, const std::vector<FieldDef>& fields,
                       const std::vector<std::string>& records, bool memo = false) {
  int record_length = 1;
  for (const auto& f : fields) record_length += f.length;
  const int header_length = 32 + 32 * int(fields.size()) + 1;
  std::vector<uint8_t> b(32, 0);
  b[0] = memo ? 0x83 : 0x03;
  b[1] = 98, b[2] = 3, b[3] = 15;
  b[4] = uint8_t(records.size());
  qv::EncodeFixed16(b.data() + 8, uint16_t(header_length));
  qv::EncodeFixed16(b.data() + 10, uint16_t(record_length));
  for (const auto& f : fields) {
    std::vector<uint8_t> d(32, 0);
    std::memcpy(d.data(), f.name.data(), f.name.size());
    d[11] = uint8_t(f.type);
    d[16] = uint8_t(f.length);
    d[17] = uint8_t(f.decimals);
    b.insert(b.end(), d.begin(), d.end());
  }
  b.push_back(0x0D);
  for (const auto& r : records) {
    EXPECT_EQ(int(r.size()), record_length) << r;
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0x1A);
  qvtest::WriteBytes(path, b);
  if (memo) {
    std::string dbt = path.substr(0, path.size() - 3) + "DBT";
    std::vector<uint8_t> m(512, 0);
    m[0] = 1;
    qvtest::WriteBytes(dbt, m);
  }
}

class ExprTest : public qvtest::EngineTest<qvtest::TablePart, qvtest::ExprPart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::SetDateFormat(0);
    qv::Dates().CenturyOn = false;
    qv::Dates().CenturyPivot = 1930;
    WriteTable("PEOPLE.DBF",
               {{"NAME", 'C', 10, 0},
                {"PRICE", 'N', 10, 2},
                {"AMOUNT", 'N', 8, 0},
                {"BIRTH", 'D', 8, 0},
                {"ACTIVE", 'L', 1, 0},
                {"DATE", 'D', 8, 0},
                {"NOTES", 'M', 10, 0},
                {"FLAG", 'L', 1, 0}},
               {std::string(" ") + "SMITH     " + "    123.45" + "    1500" + "19980315" + "T" +
                    "20000101" + "         0" + "F",
                std::string("*") + "AB        " + "         0" + "       0" + "        " + "F" +
                    "20000101" + "         0" + "Y"},
               true);
    WriteTable("CUST.DBF", {{"CITY", 'C', 12, 0}, {"NAME", 'C', 8, 0}},
               {std::string(" ") + "Springfield " + "Jones   "});
    WriteTable("EMPTY.DBF", {{"NAME", 'C', 6, 0}, {"N", 'N', 5, 1}, {"D", 'D', 8, 0}}, {});
    qv::Select(2);
    qv::USE("cust");
    qv::Select(3);
    qv::USE("cust alias CUSTOMERS_LONGER");
    qv::Select(4);
    qv::USE("empty");
    qv::Select(1);
    qv::USE("people");
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  }

  // The result of a text as a string: C and M as they are, N with up to 12
  // significant digits, L as .T./.F., D as DTOS text; "error: " and the
  // message when it does not compile.
  std::string Eval(const std::string& text) {
    qv::Errors().ErrorCode = 0;
    qv::CompiledExpr* e = qv::AssignExpr(text);
    if (!e) return "error: " + qv::Errors().ErrorMessage;
    std::string out = ValueOf(e);
    qv::FreeExpr(e);
    return out;
  }
  static std::string ValueOf(qv::CompiledExpr* e) {
    void* r = qv::EvaluateExpr(e);
    char buffer[64];
    switch (e->result_type) {
      case 'C':
      case 'M':
        return static_cast<const char*>(r);
      case 'L':
        return *static_cast<int32_t*>(r) ? ".T." : ".F.";
      case 'D':
        return qv::DayNumberToDtos(*static_cast<double*>(r));
      default:
        std::snprintf(buffer, sizeof buffer, "%.12g", *static_cast<double*>(r));
        return buffer;
    }
  }
  // The message ExprError builds for a text short enough to be shown whole.
  static std::string ErrorFor(const std::string& message, const std::string& text) {
    return "Error in expression : " + message + "\r\n[" + text + "]\r\n [AssignExpr]";
  }
};

}  // namespace exprtest
