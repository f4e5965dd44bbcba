// Feeds arbitrary text to the delimited import. The first byte picks the
// settings (separator, quote character, date layout, century, decimal
// comma), the rest is the text file. The text is imported twice into a new
// table with C, N, F, L, D and M fields: once opened exclusively (records
// written in blocks) and once shared under the append lock (one APPEND per
// line). Both must give the same count and the same table file. The line
// reader must give the same lines whatever its read-ahead (down to one byte
// per read: the files lie in memory, platform::kMemoryFolder, so that costs
// no system calls).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "components/engine.h"
#include "engine/platform/files.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace {

namespace fs = std::filesystem;

const std::string kTable = std::string(qv::platform::kMemoryFolder) + "t.dbf";
const std::string kText = std::string(qv::platform::kMemoryFolder) + "in.txt";

// Creates t.dbf anew, imports in.txt into it and closes it; the count.
int32_t ImportOnce(bool exclusive) {
  std::vector<qv::DbfField> defs = {{"name", 'C', 10, 0, 0},  {"qty", 'N', 6, 0, 0},
                                    {"amount", 'N', 9, 2, 0}, {"rate", 'F', 12, 5, 0},
                                    {"notes", 'M', 10, 0, 0}, {"born", 'D', 8, 0, 0},
                                    {"ok", 'L', 1, 0, 0},     {"tail", 'C', 3, 0, 0}};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, kTable, defs);
  if (qv::Errors().ErrorCode != 0) std::abort();
  qv::Select(1);
  qv::USE(exclusive ? kTable + " exclusive" : kTable);
  if (qv::Errors().ErrorCode != 0) std::abort();
  if (!exclusive && !qv::ALock()) std::abort();
  int32_t n = qv::AppendDelimited(kText);
  if (qv::Errors().ErrorCode != 0) std::abort();
  if (n > 0 && qv::RecNo() != n) std::abort();
  if (!exclusive) qv::Unlock();
  qv::CloseArea();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir =
      fs::path(tmp != nullptr ? tmp : "/tmp") / ("qv_fuzz_import_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  qv::EngineStart();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::SetHandleErrorsAtOnce(false);
  uint8_t knobs = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  static const char kSeparators[] = {';', ',', '\t', '"'};
  static const char kQuotes[] = {'"', '\'', '\0', ';'};
  qv::SetDelimitedFormat(kSeparators[knobs & 3], kQuotes[(knobs >> 2) & 3], 0);
  qv::Dates().CenturyOn = (knobs & 0x10) != 0;
  qv::SetDateFormat((knobs >> 5) % 9);
  qv::Numbers().DecimalChar = (knobs & 0x80) ? ',' : '.';

  qv::platform::PutMemoryFile(kText, data, size);

  // The line reader gives the same lines whatever its read-ahead.
  {
    std::vector<std::string> lines[3];
    const size_t blocks[3] = {1, 3, qv::kImportReadBlock};
    for (int i = 0; i < 3; ++i) {
      qv::platform::File f;
      if (f.Open(kText, qv::platform::fmRead | qv::platform::fmShareDenyNone) != 0) return 0;
      qv::DelimitedLineReader reader(f, qv::Importing().ImportBufferSize, blocks[i]);
      while (reader.NextLine()) lines[i].emplace_back(reader.Line(), reader.Length());
    }
    if (lines[0] != lines[2] || lines[1] != lines[2]) std::abort();
  }

  int32_t blocks = ImportOnce(true);
  std::vector<uint8_t> first = qv::platform::MemoryFileBytes(kTable);
  int32_t single = ImportOnce(false);
  std::vector<uint8_t> second = qv::platform::MemoryFileBytes(kTable);
  if (blocks != single || first != second) std::abort();
  qv::Numbers().DecimalChar = '.';
  return 0;
}
