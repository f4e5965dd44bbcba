// Shared pieces of the table dataset tests: a small concrete dataset that
// opens its table with USE (exclusively unless told to share, then posting
// under record and append locks), a reader of DBF files that works on the
// bytes alone (not through the engine; the tables are written by
// qvtest::TableBuilder), and the fixture.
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
#include "tests/support/table_builder.h"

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
    return qv::Errors().ErrorCode == 0;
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

// The records of a table file as they are on disk (deletion flag first),
// counted from the file size so that records appended since the header was
// last written are seen too.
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
