// Shared fixture of the memo store tests: a fresh directory, a started table
// engine and memo store per case, quiet error handling, and helpers that
// make tables with memo fields and look at the bytes of their memo files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/memo/memo.h"
#include "engine/memo/memostream.h"
#include "engine/memo/memotext.h"
#include "engine/platform/codepage.h"
#include "engine/platform/ui.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/table.h"
#include "support/engine_test.h"

namespace memotest {

class MemoTest : public qvtest::EngineTest<qvtest::TablePart, qvtest::MemoPart> {};

inline qv::DbfField Def(const std::string& name, char type, uint8_t length) {
  qv::DbfField f;
  f.name = name;
  f.type = type;
  f.length = length;
  return f;
}

// A 10-character memo field text.
inline std::string Ref(int32_t block) {
  if (block == 0) return std::string(10, ' ');
  std::string s = std::to_string(block);
  return std::string(10 - s.size(), ' ') + s;
}

// Creates `name` (NAME C(5), NOTES M) with the memo type, one record per
// entry holding that memo reference, and opens it shared in area 1.
inline void MakeMemoTable(const std::string& name, uint8_t memo_type,
                          const std::vector<int32_t>& refs = {}, bool exclusive = false) {
  qv::Dbf().DefaultMemoType = memo_type;
  std::vector<qv::DbfField> defs = {Def("NAME", 'C', 5), Def("NOTES", 'M', 10)};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, name, defs);
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  if (!refs.empty()) {
    qv::DbfFile t;
    t.file_name = name;
    qv::OpenDbf(t, 0x12);
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
    int i = 0;
    for (int32_t r : refs) {
      std::string rec = " R" + std::to_string(++i);
      rec.resize(6, ' ');
      rec += Ref(r);
      std::memcpy(t.record.data(), rec.data(), rec.size());
      qv::AppendDbfRecord(t);
    }
    qv::CloseDbf(t);
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  }
  qv::Select(1);
  qv::USE(name + (exclusive ? " exclusive" : ""));
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  ASSERT_NE(qv::CurrentMemoFile(), nullptr);
}

inline std::string Bytes(const std::string& path) {
  std::vector<uint8_t> b = qvtest::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

inline uint32_t LE32(const std::string& s, size_t pos) {
  return qv::DecodeFixed32(qv::CodingBytes(s, pos));
}
inline uint32_t BE32(const std::string& s, size_t pos) {
  return qv::DecodeFixed32BE(qv::CodingBytes(s, pos));
}

// The length header of a dBASE IV memo: FF FF 08 00 + total length.
inline std::string Dbt4Head(uint32_t total) {
  std::string h = "\xFF\xFF\x08";
  h.push_back('\0');
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(total >> (8 * i)));
  return h;
}

// The memo's text read back through the text device, ReadLine by ReadLine
// joined with "|".
inline std::string ReadLines(int32_t block) {
  auto f = qv::AssignMemo(&block);
  if (!f) return "<no device>";
  if (f->Reset() != 0) return "<reset failed>";
  std::string all, line;
  bool first = true;
  while (f->ReadLine(&line)) {
    if (!first) all += "|";
    all += line;
    first = false;
  }
  f->Close();
  return all;
}

// Memo n read whole through a stream, in small pieces.
inline std::string ReadAll(int32_t n, bool detect = false) {
  if (qv::CreateBlobDescriptor(detect, n, qv::bsRead) == 0 && n != 0) return "<no stream>";
  std::string out, buf(7, '\0');  // small pieces cross every boundary
  int32_t got;
  while ((got = qv::ReadBlobStream(buf.data(), int32_t(buf.size()))) > 0) out.append(buf, 0, got);
  qv::DestroyBlobDescriptor();
  return out;
}

}  // namespace memotest
