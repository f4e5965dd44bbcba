#include "tools/qvdbf/parallel_scan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "components/engine.h"
#include "engine/core/engine.h"
#include "engine/platform/system.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "engine/table/hooks.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"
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
// Records a worker prints between two looks at the age of its read-ahead
// window.
constexpr int kPrintedPerAgeCheck = 256;
// Ranges for each worker, at least, when the threads are left to the scan
// and a condition (or a search) passes over most records: testing a record
// costs a fraction of printing it, and a worker's start (its thread, its
// engine, its open of the table) must be paid for by its share.
constexpr int32_t kRangesPerTestingWorker = 4;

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
  std::exception_ptr failed;  // an engine error after `bytes`, thrown when they are written

  // Empty for the next range, keeping the memory of `bytes`.
  void Reuse() {
    bytes.clear();
    ends.clear();
    count = 0;
    stopped = false;
    stop.clear();
    failed = nullptr;
  }
};

// A worker's engine, its open table and the command's printer. Made and
// destroyed on the worker's thread; the printer and the condition end before
// the engine does.
struct ScanWorker {
  std::unique_ptr<qv::Engine> engine = std::make_unique<qv::Engine>();
  std::unique_ptr<qv::EngineScope> scope = std::make_unique<qv::EngineScope>(*engine);
  RecordPrinter print;
  RangePrinter print_range;
  ImageUse image = ImageUse::kWhole;
  // The quick test of the condition on the bytes of a record, when it has
  // one (held by the condition): records it turns away are not read into
  // the record buffer.
  const qv::RecordTest* prefilter = nullptr;
  // With kShown: the fields whose slots are filled, and where their slots
  // are; empty when the image is filled whole.
  std::vector<std::pair<const qv::DbfField*, size_t>> shown;
  size_t fields_end = 0;  // the record bytes the fields take

  ~ScanWorker() {
    prefilter = nullptr;
    print = nullptr;
    print_range = nullptr;
    try {
      qv::EngineShutdown();
    } catch (const qv::EQuorvinError&) {
      // A read-only table closes without writing; nothing to report.
    }
    scope.reset();
    engine.reset();
  }

  // The engine set up as the command's own (text and date options, errors
  // raised), the table opened shared for reading, the condition set as the
  // command sets it.
  void Open(const ParallelScan& scan) {
    qv::EngineStart();
    ApplyTextOptions();
    qv::SetHandleErrorsAtOnce(true);
    qv::SetRaiseOnError(true);
    ApplyDateOptions(scan.dates);
    qv::Areas().OpenModeOverride = 0x40;
    qv::USE(qv::UseRequest{scan.table, false, ""});
    // Compiled before on the command's thread: it compiles here as well.
    if (ApplyForCondition(scan.for_expr) != kExitOk)
      qv::ReportError(qv::kErrExprSyntax, " [--for]");
    qv::WorkArea& wa = *qv::CurrentWorkArea();
    if (!wa.filter_proc && wa.filter_expr != nullptr && qv::Hooks().ExprHooks != nullptr)
      prefilter = qv::Hooks().ExprHooks->QuickTest(wa.filter_expr.get(), wa.table);
    if (scan.prepare_range) {
      print_range = scan.prepare_range();
      return;
    }
    print = scan.prepare();
    image = scan.image;
    if (image == ImageUse::kShown) ChooseShownSlots();
  }

  void ChooseShownSlots() {
    const qv::DbfFile& t = qv::CurrentWorkArea()->table;
    size_t offset = 1;
    for (const qv::DbfField& f : t.fields) {
      const bool text = f.storage == qv::FieldStorage::Text;
      if (f.type == 'M' && !text) {
        // A binary memo slot scatters with the record's null flags: the
        // whole image then.
        image = ImageUse::kWhole;
        shown.clear();
        return;
      }
      if (f.type == 'D' || f.type == 'L' || f.type == 'M') shown.emplace_back(&f, offset);
      offset += qv::SlotSize(f);
      fields_end = std::max<size_t>(fields_end, size_t{f.position} + f.length);
    }
  }

  // The record buffer into the image, as far as the printer reads it.
  void FillImage(qv::WorkArea& wa) {
    const qv::DbfFile& t = wa.table;
    if (image == ImageUse::kNone || t.virtual_request.is_virtual) return;
    // A record that falls short of its fields (a foreign file) is scattered
    // whole, which pads it.
    if (image == ImageUse::kWhole || t.record.size() < fields_end) {
      qv::ScatterRecord(t, wa.image);
      return;
    }
    wa.image[0] = t.record[0] == '*' ? 1 : 0;
    for (const auto& [f, offset] : shown)
      qv::ScatterField(*f, t.record.data() + f->position, wa.image + offset);
  }

  // The records [first, end) that the table holds, as the single scan
  // visits them: each read through the table's read-ahead window, tested
  // (deleted records, the condition) on the record as read, and only the
  // records that pass are put into the image and printed.
  void Scan(int32_t first, int32_t end, long limit, ScanBlock& block) {
    Output out(&block.bytes);
    auto printed = [&] {
      ++block.count;
      if (limit < 0) return;
      out.Finish();
      block.ends.push_back(block.bytes.size());
    };
    try {
      if (print_range) {
        print_range(first, end, out, printed);
      } else {
        ScanRecords(first, end, limit, out, block, printed);
      }
    } catch (const qv::EQuorvinError&) {
      // What was printed before the failing record goes out before the
      // error, as on one thread.
      block.failed = std::current_exception();
    }
    out.Finish();
  }

  void ScanRecords(int32_t first, int32_t end, long limit, Output& out, ScanBlock& block,
                   const std::function<void()>& printed) {
    qv::WorkArea& wa = *qv::CurrentWorkArea();
    qv::DbfFile& t = wa.table;
    // The window's age is looked at when the range starts and again after
    // every few hundred records printed, as a move on one thread looks at it
    // once for all the records it passes over: a worker goes through its
    // range without pausing (it prints into memory).
    bool age_checked = false;
    int printed_since_check = 0;
    t.window.ExpectRun(first, end - 1);
    for (int32_t n = first; n < end; ++n) {
      if (n > t.record_count) {
        // Records appended meanwhile are looked for where the known ones
        // end, as a step beyond the end does.
        qv::RefreshRecCount();
        if (n > t.record_count) break;
      }
      if (prefilter != nullptr) {
        const int32_t next = qv::PassOverTurnedAway(wa, n, end - 1, *prefilter, &age_checked);
        if (next > std::min(end - 1, t.record_count)) {
          n = next - 1;  // all passed over: on to the end, or to records appended meanwhile
          continue;
        }
        n = next;
      }
      qv::GetDbfRecordAhead(t, n, true, wa.exclusive || age_checked);
      age_checked = true;
      if (!qv::IsVisible()) continue;
      FillImage(wa);
      const Printed p = print(out, &block.stop);
      if (++printed_since_check == kPrintedPerAgeCheck) {
        printed_since_check = 0;
        age_checked = false;
      }
      if (p == Printed::kStop) {
        block.stopped = true;
        break;
      }
      if (p == Printed::kPrinted) {
        printed();
        if (limit >= 0 && block.ends.size() >= static_cast<size_t>(limit)) break;
      }
    }
  }
};

}  // namespace

int ScanThreads(bool natural_order, bool exclusive, long limit, bool filtered) {
  // More workers than the cores the process may run on only take turns on
  // them (and each opens the table): never more than those.
  const int threads = std::min(qv::ThreadCount(), qv::platform::UsableCores());
  const qv::WorkArea* wa = qv::CurrentWorkArea();
  if (threads <= 1 || !natural_order || exclusive || wa == nullptr) return 1;
  const int32_t per = RecordsPerRange(wa->table.record_length);
  int32_t ranges = (wa->table.record_count + per - 1) / per;
  // Without a condition the limit is reached within the first ranges
  // (export's deleted records aside, which the ranges after them cover).
  if (limit >= 0 && !filtered) ranges = std::min<int64_t>(ranges, limit / per + 1);
  // A count given (--threads) is used as far as there are ranges for it.
  const bool chosen = qv::ThreadCountSetting() > 0;
  const int32_t workers = chosen || !filtered ? ranges : ranges / kRangesPerTestingWorker;
  if (workers < 2) return 1;
  return std::min(threads, workers);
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
    if (block.failed) std::rethrow_exception(block.failed);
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
