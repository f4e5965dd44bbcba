// qvdbf export TABLE [--csv] [--header] [--sep C] [--for EXPR] [--order TAG]
// [--limit N] [--iso]:
// the records of a table as text in UTF-8 on standard output, in a form the
// import reads back: create-import of the output gives the same records.
//
// Both forms write one line per record that is not marked deleted, the
// fields in table order, memo fields left out (the import gives them no
// column). Texts lose the blanks that pad them to the field length; numbers
// are the stored digits; dates are YYYYMMDD, or YYYY-MM-DD with --iso (blank
// dates empty); logicals T or F. --limit N writes at most N records.
//   delimited (default): ";" between fields, texts in double quotes, LF line
//     ends: the format `import` reads without options. A text holding a
//     double quote or a line break cannot be written in this format (the
//     import would drop the quote or end the record there): export stops at
//     such a record with exit status 1, before writing any of it; --csv
//     keeps both.
//   --csv: RFC 4180: "," between fields, a field in double quotes when it
//     holds the separator, a double quote, CR or LF, quotes inside doubled,
//     CR LF line ends.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/table/hooks.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/recimage.h"
#include "engine/table/table.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"
#include "tools/qvdbf/parallel_scan.h"

namespace qvdbf {

namespace {

struct ExportOptions {
  std::string table;
  bool csv = false;
  bool header = false;
  char separator = '\0';  // '\0': the form's own
  std::string for_expr;
  std::string order;
  long limit = -1;  // -1: every record
  bool iso = false;
};

std::string Parse(const std::vector<std::string>& args, ExportOptions* o) {
  bool have_table = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--csv") {
      o->csv = true;
    } else if (a == "--header") {
      o->header = true;
    } else if (a == "--iso") {
      o->iso = true;
    } else if (a == "--limit") {
      const std::string v = i + 1 < args.size() ? args[++i] : std::string();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 0) return "--limit needs a count, not '" + v + "'";
      o->limit = n;
    } else if (a == "--sep" || a == "--for" || a == "--order") {
      if (i + 1 >= args.size()) return a + " needs a value";
      const std::string& v = args[++i];
      std::string problem;
      if (a == "--sep") {
        if (!CharacterOption(a, v, false, &o->separator, &problem)) return problem;
        if (o->separator == '"' || o->separator == '\r' || o->separator == '\n')
          return "--sep cannot be a quote or a line end";
      } else if (v.empty()) {
        return a + " needs a value";
      } else {
        (a == "--for" ? o->for_expr : o->order) = v;
      }
    } else if (std::string problem = TakeTableArgument(a, &o->table, &have_table);
               !problem.empty()) {
      return problem;
    }
  }
  if (!have_table) return "no table given";
  return std::string();
}

// Whether a CSV field must stand in quotes.
bool NeedsQuotes(std::string_view text, char separator) {
  for (char c : text)
    if (c == separator || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

std::string_view TrimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// The first character field of the current record whose text the delimited
// form cannot carry (a double quote or a line end inside), or nullptr.
const qv::DbfField* FieldDelimitedCannotCarry(const qv::DbfFile& t) {
  for (const qv::DbfField& f : t.fields) {
    if (f.type == 'V') {
      if (qv::BinaryFieldText(t.null_flags, f, t.record.data()).find_first_of("\"\r\n") !=
          std::string::npos)
        return &f;
      continue;
    }
    if (f.type != 'C') continue;
    std::string_view text(reinterpret_cast<const char*>(t.record.data() + f.position), f.length);
    if (text.find_first_of("\"\r\n") != std::string_view::npos) return &f;
  }
  return nullptr;
}

// One field of the current record, as the import reads it back.
void PutField(Output& out, const qv::DbfFile& t, const qv::DbfField& f, const uint8_t* slot,
              const ExportOptions& o, char separator) {
  const char* stored = reinterpret_cast<const char*>(t.record.data() + f.position);
  // No value: an empty column, without the quotes of an empty text.
  if (qv::FieldIsNull(t.null_flags, f, t.record.data())) return;
  std::string_view text;
  switch (f.type) {
    case 'C':
      text = TrimRightBlanks(std::string_view(stored, f.length));
      break;
    case 'D': {
      std::string_view d(stored, f.length);
      text = BlankDateText(d) ? std::string_view() : d;
      if (o.iso && !text.empty()) {
        thread_local std::string iso;
        iso = IsoDate(std::string(text));
        if (!iso.empty()) text = iso;
      }
      break;
    }
    default:
      text = FieldShown(t, f, slot);
      break;
  }
  if (o.csv) {
    if (NeedsQuotes(text, separator)) {
      out.Byte('"');
      out.QuotedText(text.data(), text.size(), '"');
      out.Byte('"');
    } else {
      out.Text(text);
    }
  } else if (f.type == 'C' || f.type == 'V') {
    out.Byte('"');
    out.Text(text);
    out.Byte('"');
  } else {
    out.Text(text);
  }
}

// The current record as one line, unless it is marked deleted; a record the
// delimited form cannot carry stops the export, with *stop saying why.
Printed ExportRecord(Output& out, const qv::WorkArea& wa, const std::vector<size_t>& slots,
                     const ExportOptions& o, char separator, std::string* stop) {
  const qv::DbfFile& t = wa.table;
  if (wa.image[0] != 0) return Printed::kNothing;  // deleted
  if (!o.csv) {
    if (const qv::DbfField* f = FieldDelimitedCannotCarry(t)) {
      *stop = "record " + std::to_string(t.current_record) + ": field " + ToTerminal(f->name) +
              " holds a double quote or a line break, which the delimited form cannot carry; "
              "--csv writes it";
      return Printed::kStop;
    }
  }
  bool first = true;
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const qv::DbfField& f = t.fields[i];
    if (f.type == 'M') continue;
    if (!first) out.Byte(separator);
    first = false;
    PutField(out, t, f, wa.image + slots[i], o, separator);
  }
  out.Bytes(o.csv ? "\r\n" : "\n");
  return Printed::kPrinted;
}

}  // namespace

int ApplyForCondition(const std::string& for_expr) {
  if (for_expr.empty()) return kExitOk;
  if (qv::Hooks().ExprHooks == nullptr) {
    return UsageError("--for needs the expression engine, which is not present");
  }
  // The condition hides the records it rejects, as a filter of the area.
  qv::CompiledExpr* cond = qv::Hooks().ExprHooks->Compile(FromTerminal(for_expr));
  if (cond == nullptr) return kExitFailed;
  if (cond->result_type != 'L') {
    qv::Hooks().ExprHooks->Free(cond);
    return UsageError("--for needs a logical expression: " + for_expr);
  }
  qv::CurrentWorkArea()->filter_expr =
      qv::AreaOwned<qv::CompiledExpr>(cond, [](qv::CompiledExpr* e) { qv::FreeExpr(e); });
  return kExitOk;
}

int CmdExport(const std::vector<std::string>& args) {
  ExportOptions o;
  std::string problem = Parse(args, &o);
  if (!problem.empty()) return UsageError(problem);
  const char separator = o.separator != '\0' ? o.separator : o.csv ? ',' : ';';
  if (!OpenTableForReading(o.table)) return kExitFailed;
  if (int code = ApplyForCondition(o.for_expr); code != kExitOk) return code;
  if (!o.order.empty()) {
    // In the order of a tag of the production index.
    if (const int code = SelectOrder(o.order); code != kExitOk) return code;
  }

  const qv::WorkArea* wa = qv::CurrentWorkArea();
  const qv::DbfFile& t = wa->table;
  const char* const line_end = o.csv ? "\r\n" : "\n";
  Output out;
  if (o.header) {
    bool first = true;
    for (const qv::DbfField& f : t.fields) {
      if (f.type == 'M') continue;
      if (!first) out.Byte(separator);
      first = false;
      out.Text(f.name);
    }
    out.Bytes(line_end);
  }
  // A record the delimited form cannot carry ends the export there.
  auto stopped = [&out](const std::string& why) {
    const bool written = out.Finish();
    std::fprintf(stderr, "qvdbf: %s\n", why.c_str());
    return written ? kExitFailed : OutputFailed();
  };
  if (const int threads = ScanThreads(o.order.empty(), false, o.limit, !o.for_expr.empty()); threads > 1) {
    ParallelScan scan{o.table,
                      DateOptions{},
                      o.for_expr,
                      o.limit,
                      [&o, separator]() -> RecordPrinter {
                        return [&o, separator, slots = SlotOffsets(qv::CurrentWorkArea()->table)](
                                   Output& out, std::string* stop) {
                          return ExportRecord(out, *qv::CurrentWorkArea(), slots, o, separator,
                                              stop);
                        };
                      },
                      nullptr,
                      ImageUse::kShown};
    std::string stop;
    if (!RunParallelScan(scan, threads, out, &stop)) return stopped(stop);
    return out.Finish() ? kExitOk : OutputFailed();
  }
  ReadBatches batches(out);
  const std::vector<size_t> slots = SlotOffsets(t);
  long exported = 0;
  for (qv::GoTop(); !qv::dEOF() && (o.limit < 0 || exported < o.limit);
       qv::SKIP(1), batches.Moved()) {
    std::string stop;
    switch (ExportRecord(out, *wa, slots, o, separator, &stop)) {
      case Printed::kStop:
        return stopped(stop);
      case Printed::kPrinted:
        ++exported;
        break;
      case Printed::kNothing:
        break;
    }
  }
  return out.Finish() ? kExitOk : OutputFailed();
}

}  // namespace qvdbf
