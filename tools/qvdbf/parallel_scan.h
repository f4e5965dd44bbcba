// The reading commands (list, eval, export, locate) on every core: a scan of
// a table in the order of its records is cut into ranges of records, each
// read, filtered and formatted by a worker thread with its own engine, which
// opens the table itself (shared, for reading); the command's thread writes
// the formatted blocks out in the order of the records. The output is byte
// for byte that of the same command on one thread.
//
// What the scan sees: the ranges cover the records the table had when the
// command opened it, and the last range goes on to the end of the file as a
// single scan does, so that a scan sees at least the records that existed
// when it started (and those appended meanwhile that it reaches). Each
// worker reads its records under the same rules of fresh reads as a single
// scan; it goes through a range without pausing (it prints into memory) and
// looks at the age of its read-ahead window when it starts the range and
// again after every few hundred records it printed, where a single scan
// looks at it once a move.
//
// Only what gains from it goes parallel: a scan in record order (not in a
// tag's order), of a table not opened exclusively (the workers' own opens
// would be refused), large enough for a few ranges, when more than one
// thread may be used (--threads, qv::SetThreadCount) and the process may
// run on more than one core; never on more threads than it has cores.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"

namespace qvdbf {

// Prints the current record of the worker's table into the output.
using RecordPrinter = std::function<Printed(Output& out, std::string* stop)>;
using RangePrinter = std::function<void(int32_t first, int32_t end, Output& out,
                                        const std::function<void()>& printed)>;

// What a record printer reads of the record image. A worker tests the
// condition on the record as read (as a filtered scan on one thread does)
// and fills the image only for the records it prints, and only as much of
// it as the printer reads.
enum class ImageUse : uint8_t {
  kWhole,  // every slot
  kShown,  // the deletion flag and the slots of date, logical and memo
           // fields: what PrintRecord and FieldShown read of it
  kNone,   // nothing (an expression reads the record buffer)
};

struct ParallelScan {
  std::string table;     // as the user named it
  DateOptions dates;     // the command's date options
  std::string for_expr;  // the --for condition, "" for none
  long limit = -1;       // at most this many printed records; -1: all
  // Run once in each worker's engine, with the worker's table open in its
  // current area: makes what the command needs (a compiled expression) and
  // answers the printer of one record. The printer and what it holds end in
  // the worker's engine.
  std::function<RecordPrinter()> prepare;
  // Instead of `prepare`, for a command that searches a range as a whole
  // (locate): prints what it finds among the records [first, end) and calls
  // `printed` after each record it printed.
  std::function<RangePrinter()> prepare_range;
  ImageUse image = ImageUse::kWhole;  // what `prepare`'s printer reads of the image
};

// The threads a scan of the table open in the current area would use: 1
// when it runs as today (see above for when it does not go parallel).
// `limit`: the most records the scan prints (-1: all); a scan without a
// condition that stops after a few ranges uses no more threads than those.
// `filtered`: a condition or a search passes over most records; unless a
// count of threads was given, such a scan gives each worker several ranges.
int ScanThreads(bool natural_order, bool exclusive, long limit = -1, bool filtered = false);

// Runs the scan on `threads` workers, writing the blocks to `out`. Answers
// false when a printer stopped the scan; *stop is then its message, and
// everything before that record has gone to `out`. *printed: the records
// printed. Engine errors of a
// worker are thrown here as they would be by the scan on one thread.
bool RunParallelScan(const ParallelScan& scan, int threads, Output& out, std::string* stop,
                     long* printed = nullptr);

}  // namespace qvdbf
