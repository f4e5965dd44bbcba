// qvdbf list TABLE [--limit N] [--raw] [--pad] [--for EXPR] [--header]
// [--exclusive] [DATE OPTIONS]:
// one line per visible record, the record number, the deletion
// mark and each field, separated by tabs; texts without the blanks that pad
// them to their field's width unless --pad (or --raw, the stored text).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/compiler.h"
#include "engine/services/dates.h"
#include "engine/services/text.h"
#include "engine/table/hooks.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/recimage.h"
#include "engine/table/table.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"
#include "tools/qvdbf/parallel_scan.h"

namespace qvdbf {

namespace {

// Turns the arguments into options, opens the table, applies the order and the condition, and
// writes one tab-separated line per record. The options steer two routes that share one output: a
// parallel scan when more than one thread is granted, otherwise a plain walk from the top of the
// table. Both routes end in the same record printer, which reads decoded slots from the work
// area's image and stored bytes from the table's record buffer. The slot offsets are worked out
// once per scan or printer and handed in, so they must belong to the same table as the image.
struct ListOptions {
  std::string table;
  long limit = -1;  // -1: all records
  bool raw = false;
  bool pad = false;
  std::string for_expr;
  DateOptions dates;
  bool header = false;
  bool exclusive = false;
  std::string order;  // --order TAG
};

// The whole text must be a number: "12x" fails because strtol stops at the x. *out is written only
// on success, so a caller's value survives a failure.
bool ParseNumber(const std::string& text, long lo, long hi, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Parses the arguments; an empty message means success.
std::string Parse(const std::vector<std::string>& args, ListOptions* o) {
  bool have_table = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the option's value, so the loop's own ++i then steps past it. For "--limit 5"
    // the 5 is never seen as a table name. An option that comes last has no value and gives false.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    std::string problem;
    if (TakeDateOption(args, &i, &o->dates, &problem)) {
      if (!problem.empty()) return problem;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (a == "--pad") {
      o->pad = true;
    } else if (a == "--header") {
      o->header = true;
    } else if (a == "--exclusive") {
      o->exclusive = true;
    } else if (a == "--limit") {
      if (!value(&v)) return "--limit needs a count";
      // 0 is a valid limit and lists no records; it must stay distinct from the default -1, which
      // means no limit.
      if (!ParseNumber(v, 0, 2147483647L, &n)) return "--limit needs a count, not '" + v + "'";
      o->limit = n;
    } else if (a == "--order") {
      if (!value(&v) || v.empty()) return "--order needs a tag name";
      o->order = v;
    } else if (a == "--for") {
      if (!value(&v) || v.empty()) return "--for needs an expression";
      o->for_expr = v;
    } else if (std::string problem = TakeTableArgument(a, &o->table, &have_table);
               !problem.empty()) {
      return problem;
    }
  }
  if (!have_table) return "no table given";
  return std::string();
}

// The first line of the memo whose block number is in the slot, through the
// memo store; the block number itself when the memo store is absent.
std::string MemoFirstLine(int32_t block) {
  // Block 0 stands for no memo, so it gives an empty text even when there is no memo store.
  if (block == 0) return std::string();
  if (qv::Hooks().MemoHooks == nullptr) return std::to_string(block);
  std::unique_ptr<qv::MemoText> text = qv::Hooks().MemoHooks->AssignMemo(&block);
  if (!text || text->Reset() != 0) return std::string();
  std::string line;
  if (!text->ReadLine(&line)) line.clear();
  // Memo text is stored in the table's code page, like its records.
  const qv::WorkArea* wa = qv::CurrentWorkArea();
  if (wa != nullptr) qv::TableToAnsi(wa->table, line.data(), line.size());
  return line;
}

}  // namespace

// A running sum of slot sizes: slots of 4, 8 and 2 bytes start at 1, 5 and 13. These offsets fit
// the work area's image only; the stored record uses each field's position instead.
std::vector<size_t> SlotOffsets(const qv::DbfFile& t) {
  std::vector<size_t> offsets;
  offsets.reserve(t.fields.size());
  size_t offset = 1;  // after the deletion flag
  for (const qv::DbfField& f : t.fields) {
    offsets.push_back(offset);
    offset += qv::SlotSize(f);
  }
  return offsets;
}

void PrintRecord(Output& out, const qv::WorkArea& wa, bool raw, bool iso, bool pad,
                 const std::vector<size_t>* slots) {
  const qv::DbfFile& t = wa.table;
  std::vector<size_t> own;
  // A caller printing a single record may pass null and have the offsets computed here; a loop
  // should pass its own to avoid repeating that for each record.
  if (slots == nullptr) {
    own = SlotOffsets(t);
    slots = &own;
  }
  out.Integer(t.current_record);
  out.Byte('\t');
  out.Byte(wa.image[0] != 0 ? '*' : ' ');
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const qv::DbfField& f = t.fields[i];
    const uint8_t* slot = wa.image + (*slots)[i];
    out.Byte('\t');
    // Null is tested before the raw branch, so a null field shows the same mark with --raw.
    if (qv::FieldIsNull(t.null_flags, f, t.record.data())) {
      out.Bytes(".NULL.");  // no value, as FoxPro shows it
    } else if (raw) {
      out.Text(reinterpret_cast<const char*>(t.record.data() + f.position), f.length);
    } else if (f.type == 'D' && iso) {
      out.Text(IsoDate(
          std::string(reinterpret_cast<const char*>(t.record.data() + f.position), f.length)));
    } else if (f.type == 'M') {
      int32_t block = 0;
      // Copied rather than cast, because a slot can start at an unaligned offset such as 1.
      std::memcpy(&block, slot, 4);
      out.Text(MemoFirstLine(block));
    } else {
      std::string_view shown = FieldShown(t, f, slot);
      if (f.type == 'C' && !pad) {
        // Only the view shrinks, the buffer keeps its bytes. An all-blank text ends up empty, but
        // its tab is already out, so the columns stay aligned.
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\0')) {
          shown.remove_suffix(1);
        }
      }
      out.Text(shown);
    }
  }
  out.EndLine();
}

int CmdList(const std::vector<std::string>& args) {
  ListOptions o;
  std::string problem = Parse(args, &o);
  if (!problem.empty()) return UsageError(problem);
  ApplyDateOptions(o.dates);
  if (!OpenTableForReading(o.table, o.exclusive)) return 1;
  if (!o.order.empty()) {
    if (const int rc = SelectOrder(o.order); rc != 0) return rc;
  }
  if (int code = ApplyForCondition(o.for_expr); code != 0) return code;
  qv::WorkArea* wa = qv::CurrentWorkArea();

  Output out;
  // The header goes out before the routes divide, so it comes first in both and does not count
  // towards the limit.
  if (o.header) {
    out.Bytes("RECNO\tDEL");
    for (const qv::DbfField& f : wa->table.fields) {
      out.Byte('\t');
      out.Text(f.name);
    }
    out.EndLine();
  }
  if (const int threads = ScanThreads(o.order.empty(), o.exclusive, o.limit, !o.for_expr.empty()); threads > 1) {
    ParallelScan scan{o.table,
                      o.dates,
                      o.for_expr,
                      o.limit,
                      [&o]() -> RecordPrinter {
                        // The outer function makes a printer with its own copies of the flags and
                        // offsets. The printer asks for the current work area at each call instead
                        // of capturing wa from here.
                        return [raw = o.raw, iso = o.dates.iso, pad = o.pad,
                                slots = SlotOffsets(qv::CurrentWorkArea()->table)](Output& out,
                                                                                   std::string*) {
                          PrintRecord(out, *qv::CurrentWorkArea(), raw, iso, pad, &slots);
                          return Printed::kPrinted;
                        };
                      },
                      nullptr,
                      ImageUse::kShown};
    std::string stop;
    RunParallelScan(scan, threads, out, &stop);
    return out.Finish() ? 0 : OutputFailed();
  }
  long printed = 0;
  ReadBatches batches(out);
  const std::vector<size_t> slots = SlotOffsets(wa->table);
  // The limit is tested before a record is printed and counts printed lines, not record numbers:
  // with a limit of 2 the loop ends once printed reaches 2. The batches are told of a move only
  // after the skip.
  for (qv::GoTop(); !qv::dEOF() && (o.limit < 0 || printed < o.limit); qv::SKIP(1), batches.Moved()) {
    PrintRecord(out, *wa, o.raw, o.dates.iso, o.pad, &slots);
    ++printed;
  }
  return out.Finish() ? 0 : OutputFailed();
}

}  // namespace qvdbf
