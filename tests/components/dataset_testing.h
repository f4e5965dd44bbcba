// Shared pieces of the table dataset tests: a small concrete dataset that
// opens its table with USE (exclusively unless told to share, then posting
// under record and append locks), a writer and a reader of DBF files that
// work on the bytes alone (not through the engine), and the fixture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "components/engine.h"
#include "components/qvdataset.h"
#include "components/warnings.h"
#include "engine/platform/ui.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/fields.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "tests/support/engine_test.h"
#include "tests/support/qvtest.h"
#include "tests/support/regional.h"

namespace dstest {

class TableDataSet : public qv::TQvDataSet {
 public:
  explicit TableDataSet(const std::string& name = "") { Name = name; }
  ~TableDataSet() override { DestroyDataSet(); }

  bool Shared = false;
  bool ReadOnly = false;
  bool TakeLocks = true;  // shared tables: lock around each change

  bool OpenTable(const std::string& file_name) override {
    std::string command = file_name;
    if (!Shared) command += " EXCLUSIVE";
    if (!Name.empty()) command += " ALIAS " + Name;
    qv::USE(command);
    return qv::ErrorCode == 0;
  }
  void s_AppendWithLock() override { Change("s_AppendWithLock", true, qv::APPEND); }
  void s_DeleteWithLock() override { Change("s_DeleteWithLock", false, qv::DeleteRec); }
  void s_RestoreWithLock() override { Change("s_RestoreWithLock", false, qv::RecallRec); }
  void s_ReplaceWithLock() override { Change("s_ReplaceWithLock", false, qv::REPLACE); }

  using qv::TQvDataSet::ImageToBuffer;

 protected:
  bool GetCanModify() override { return !ReadOnly; }

 private:
  void Change(const std::string& tag, bool append, void (*command)()) {
    if (!GetCanModify()) return;
    SelectArea(tag);
    const bool lock = Shared && TakeLocks;
    if (lock && !(append ? qv::ALock() : qv::RLock())) return;
    command();
    if (lock) qv::Unlock();
  }
};

// A field of a table written by WriteDbf.
struct FieldSpec {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
};

// Writes a dBASE III table: `records` are the record texts without the
// deletion flag; `deleted` marks records (same index) as deleted.
inline void WriteDbf(const std::string& path, const std::vector<FieldSpec>& fields,
                     const std::vector<std::string>& records,
                     const std::vector<bool>& deleted = {}) {
  std::vector<uint8_t> b(32, 0);
  b[0] = 0x03;
  b[1] = 124;  // 2024
  b[2] = 3;
  b[3] = 7;
  uint16_t record_length = 1;
  for (const FieldSpec& f : fields) record_length = static_cast<uint16_t>(record_length + f.length);
  const uint32_t count = static_cast<uint32_t>(records.size());
  const uint16_t header_length = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(count >> (8 * i));
  b[8] = static_cast<uint8_t>(header_length);
  b[9] = static_cast<uint8_t>(header_length >> 8);
  b[10] = static_cast<uint8_t>(record_length);
  b[11] = static_cast<uint8_t>(record_length >> 8);
  for (const FieldSpec& f : fields) {
    uint8_t d[32] = {};
    std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), 10));
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = f.length;
    d[17] = f.decimals;
    b.insert(b.end(), d, d + 32);
  }
  b.push_back(0x0D);
  for (size_t r = 0; r < records.size(); ++r) {
    std::string text = records[r];
    text.resize(record_length - 1u, ' ');
    b.push_back(r < deleted.size() && deleted[r] ? '*' : ' ');
    b.insert(b.end(), text.begin(), text.end());
  }
  b.push_back(0x1A);
  qvtest::WriteBytes(path, b);
}

// A record's text (without the deletion flag) from one value per field:
// C, D and L values left-aligned, numbers right-aligned, each to its width.
inline std::string RecordText(const std::vector<FieldSpec>& fields,
                              const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : std::string();
    const size_t w = fields[i].length;
    if (v.size() > w) v.resize(w);
    if (fields[i].type == 'N' || fields[i].type == 'F')
      out += std::string(w - v.size(), ' ') + v;
    else
      out += v + std::string(w - v.size(), ' ');
  }
  return out;
}

// The records of a table file as they are on disk (deletion flag first),
// counted from the file size so that records appended since the header was
// last written are seen too.
// What python3-dbfread prints when it runs `script` (stdout and stderr),
// for reading our files back through a reader that is not ours.
inline std::string RunDbfread(const std::string& script) {
  FILE* p = popen(("/usr/bin/python3 -c \"import dbfread\n" + script + "\" 2>&1").c_str(), "r");
  if (p == nullptr) return "<no python>";
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<std::string> ReadDbfRecords(const std::string& path) {
  const std::vector<uint8_t> b = qvtest::ReadBytes(path);
  if (b.size() < 32) return {};
  const size_t header_length = b[8] | (b[9] << 8);
  const size_t record_length = b[10] | (b[11] << 8);
  std::vector<std::string> out;
  if (record_length == 0) return out;
  for (size_t at = header_length; at + record_length <= b.size(); at += record_length)
    out.emplace_back(reinterpret_cast<const char*>(b.data() + at), record_length);
  return out;
}

class DataSetTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    qvtest::ReleaseRegionalState();
  }
};

}  // namespace dstest
