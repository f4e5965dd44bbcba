#include "tools/qvdbf/parallel_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "components/engine.h"
#include "engine/core/engine.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "engine/table/hooks.h"
#include "engine/table/table.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/output.h"

namespace qvdbf {

namespace {

// The table bytes of one range: large enough that a worker's reads and its
// set-up cost little beside its records, small enough that the blocks in
// flight (a few per thread) hold little memory.
constexpr size_t kRangeBytes = 256 * 1024;
// Blocks made and not yet written, per thread.
constexpr size_t kBlocksPerThread = 3;

int32_t RecordsPerRange(uint16_t record_length) {
  return static_cast<int32_t>(
      std::max<size_t>(kRangeBytes / std::max<uint16_t>(record_length, 1), 1));
}

// One range's output.
struct ScanBlock {
  std::string bytes;
  std::vector<size_t> ends;  // with a limit: where each printed record's output ends
  long count = 0;            // records printed
  bool stopped = false;      // a printer stopped the scan after `bytes`
  std::string stop;
};

// A worker's engine, its open table and the command's printer. Made and
// destroyed on the worker's thread; the printer and the condition end before
// the engine does.
struct ScanWorker {
  std::unique_ptr<qv::Engine> engine = std::make_unique<qv::Engine>();
  std::unique_ptr<qv::EngineScope> scope = std::make_unique<qv::EngineScope>(*engine);
  qv::CompiledExpr* condition = nullptr;
  RecordPrinter print;
  RangePrinter print_range;

  ~ScanWorker() {
    print = nullptr;
    print_range = nullptr;
    if (condition != nullptr && qv::Hooks().ExprHooks != nullptr)
      qv::Hooks().ExprHooks->Free(condition);
    try {
      qv::EngineShutdown();
    } catch (const qv::EQuorvinError&) {
      // A read-only table closes without writing; nothing to report.
    }
    scope.reset();
    engine.reset();
  }

  // The engine set up as the command's own (text and date options, errors
  // raised), the table opened shared for reading, the condition compiled.
  void Open(const ParallelScan& scan) {
    qv::EngineStart();
    ApplyTextOptions();
    qv::SetHandleErrorsAtOnce(true);
    qv::SetRaiseOnError(true);
    ApplyDateOptions(scan.dates);
    qv::Areas().OpenModeOverride = 0x40;
    qv::USE(qv::UseRequest{scan.table, false, ""});
    // The condition is tested here record by record instead of hiding
    // records as a filter: a filter's step to the next visible record
    // would run past the end of the range.
    if (!scan.for_expr.empty()) {
      condition = qv::Hooks().ExprHooks->Compile(FromTerminal(scan.for_expr));
      if (condition == nullptr) qv::ReportError(qv::kErrExprSyntax, " [--for]");
    }
    if (scan.prepare_range) {
      print_range = scan.prepare_range();
    } else {
      print = scan.prepare();
    }
  }

  bool Holds() {
    if (condition == nullptr) return true;
    const uint8_t* result = qv::Hooks().ExprHooks->Evaluate(condition);
    return result == nullptr || result[0] != 0;
  }

  // The records [first, end) that the table holds, as the single scan
  // visits them.
  void Scan(int32_t first, int32_t end, long limit, ScanBlock& block) {
    Output out(&block.bytes);
    auto printed = [&] {
      ++block.count;
      if (limit < 0) return;
      out.Finish();
      block.ends.push_back(block.bytes.size());
    };
    if (print_range) {
      print_range(first, end, out, printed);
      out.Finish();
      return;
    }
    for (qv::GO(first); !qv::dEOF() && qv::RecNo() < end; qv::SKIP(1)) {
      if (!Holds()) continue;
      const Printed p = print(out, &block.stop);
      if (p == Printed::kStop) {
        block.stopped = true;
        break;
      }
      if (p == Printed::kPrinted) {
        printed();
        if (limit >= 0 && block.ends.size() >= static_cast<size_t>(limit)) break;
      }
    }
    out.Finish();
  }
};

}  // namespace

int ScanThreads(bool natural_order, bool exclusive) {
  const int threads = qv::ThreadCount();
  const qv::WorkArea* wa = qv::CurrentWorkArea();
  if (threads <= 1 || !natural_order || exclusive || wa == nullptr) return 1;
  const int32_t per = RecordsPerRange(wa->table.record_length);
  const int32_t ranges = (wa->table.record_count + per - 1) / per;
  if (ranges < 2) return 1;
  return std::min(threads, ranges);
}

bool RunParallelScan(const ParallelScan& scan, int threads, Output& out, std::string* stop,
                     long* printed_out) {
  const qv::DbfFile& t = qv::CurrentWorkArea()->table;
  const int32_t count = t.record_count;
  const int32_t per = RecordsPerRange(t.record_length);
  const size_t ranges = static_cast<size_t>((count + per - 1) / per);
  long printed = 0;
  bool stopped = false;
  auto setup = [&scan, per, ranges](int) {
    auto worker = std::make_shared<ScanWorker>();
    worker->Open(scan);
    return [worker, per, ranges, limit = scan.limit](size_t i, ScanBlock& block) {
      const int32_t first = 1 + static_cast<int32_t>(i) * per;
      // The last range goes on to wherever the table ends by then.
      const int32_t end = i + 1 == ranges ? std::numeric_limits<int32_t>::max() : first + per;
      worker->Scan(first, end, limit, block);
    };
  };
  auto take = [&](size_t, ScanBlock& block) {
    if (scan.limit >= 0 && printed + static_cast<long>(block.ends.size()) >= scan.limit) {
      // The last record wanted is in this block.
      const size_t n = static_cast<size_t>(scan.limit - printed);
      if (n > 0) out.Bytes(block.bytes.data(), block.ends[n - 1]);
      printed = scan.limit;
      return false;
    }
    out.Bytes(block.bytes);
    printed += block.count;
    if (block.stopped) {
      *stop = block.stop;
      stopped = true;
      return false;
    }
    return true;
  };
  qv::RunOrdered<ScanBlock>(threads, ranges, static_cast<size_t>(threads) * kBlocksPerThread, setup,
                            take);
  if (printed_out != nullptr) *printed_out = printed;
  return !stopped;
}

}  // namespace qvdbf
