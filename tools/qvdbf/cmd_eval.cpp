// qvdbf eval TABLE EXPR [--limit N] [--for COND]: compiles the expression
// once and prints its value for every record (for which COND holds): the
// record number, a tab, the value. Dates are shown as date texts, logical
// values as .T. or .F., numbers with the decimals of the expression's
// result, a count of days (one date less another) as a whole number. An
// expression that does not compile ends the command with the engine's error
// text, or with a message naming the field or function it does not know.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/lexer.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"
#include "tools/qvdbf/parallel_scan.h"

namespace qvdbf {

namespace {

// The value the evaluator left, as eval shows it: text as it is, logical
// values as .T. or .F., dates as date texts, numbers with the decimals the
// compiler gave the expression.
void PrintValue(Output& out, const qv::CompiledExpr* e, const void* r, bool iso) {
  switch (e->result_type) {
    case 'C':
    case 'M': {
      const char* text = static_cast<const char*>(r);
      out.Text(text, std::strlen(text));
      return;
    }
    case 'L':
      out.Bytes(*static_cast<const int32_t*>(r) ? ".T." : ".F.", 3);
      return;
    case 'D':
      if (iso) {
        out.Text(IsoDate(qv::DayNumberToDtos(*static_cast<const double*>(r))));
        return;
      }
      out.Text(qv::DayNumberToText(*static_cast<const double*>(r)));
      return;
    default:
      out.Fixed(*static_cast<const double*>(r), e->result_decimals);
      return;
  }
}

// The N or F field that the whole expression names, if it is one.
const qv::DbfField* NumberFieldNamed(const qv::DbfFile& t, const std::string& text) {
  std::string name = qv::AllTrim(text);
  for (char& c : name) c = qv::platform::CharUpper(c);
  for (const qv::DbfField& f : t.fields)
    if (f.name == name && (f.type == 'N' || f.type == 'F')) return &f;
  return nullptr;
}

// Whether the expression's last step is one date less another: its value is
// a whole number of days.
bool IsDayCount(const qv::CompiledExpr* e) {
  int32_t last = 0;
  for (const qv::StackCell& c : e->code) {
    if (c.opcode != qv::opPush && c.opcode != qv::opEnd) last = c.opcode;
    if (c.opcode == qv::opEnd) break;
  }
  return last == qv::opSubDD;
}

// The expression compiled for the table of the current area, and how one
// record's value is printed.
class Evaluation {
 public:
  // nullptr when the text does not compile (reported).
  static std::unique_ptr<Evaluation> Compile(const std::string& text, bool iso) {
    qv::CompiledExpr* e = qv::AssignExpr(FromTerminal(text));
    if (e == nullptr) return nullptr;
    if (IsDayCount(e)) e->result_decimals = 0;
    return std::unique_ptr<Evaluation>(new Evaluation(e, text, iso));
  }
  ~Evaluation() { qv::FreeExpr(e_); }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  // The record number, a tab, the value of the current record, a line end.
  void Print(Output& out) {
    const void* r = qv::EvaluateExpr(e_);
    out.Integer(t_.current_record);
    out.Byte('\t');
    if (number_field_ != nullptr) {
      out.Text(qv::StoredNumberText(*number_field_, t_.record.data() + number_field_->position));
    } else {
      PrintValue(out, e_, r, iso_);
    }
    out.EndLine();
  }

 private:
  Evaluation(qv::CompiledExpr* e, const std::string& text, bool iso)
      : e_(e),
        t_(qv::CurrentWorkArea()->table),
        // An expression that is one number field shows the field as stored,
        // every digit of it (the evaluator computes in 64-bit floating point).
        number_field_(NumberFieldNamed(t_, FromTerminal(text))),
        iso_(iso) {}

  qv::CompiledExpr* e_;
  const qv::DbfFile& t_;
  const qv::DbfField* number_field_;
  bool iso_;
};

}  // namespace

std::string NamedExpressionError() {
  const std::string text = qv::LastExprText();
  const std::string name = qv::UnknownExprName(text);
  if (name.empty()) return std::string();
  if (name.ends_with("(")) {
    return "unknown function " + ToTerminal(name) + ") in the expression " + ToTerminal(text);
  }
  const std::string table = qv::CurrentWorkArea() != nullptr ? qv::DbfName() : std::string();
  return "no field " + ToTerminal(name) + (table.empty() ? "" : " in " + table) +
         " (in the expression " + ToTerminal(text) + "; 'qvdbf fields' lists the fields)";
}

int CmdEval(const std::vector<std::string>& args) {
  std::string table, text;
  long limit = -1;
  std::string order;
  std::string for_expr;
  DateOptions dates;
  std::string problem;
  int plain = 0;  // arguments that are not options
  bool exclusive = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (TakeDateOption(args, &i, &dates, &problem)) {
      if (!problem.empty()) return UsageError(problem);
    } else if (a == "--limit") {
      char* end = nullptr;
      if (i + 1 >= args.size()) return UsageError("--limit needs a count");
      const std::string& given = args[++i];
      limit = std::strtol(given.c_str(), &end, 10);
      if (given.empty() || *end != '\0' || limit < 0)
        return UsageError("--limit needs a count, not '" + given + "'");
    } else if (a == "--exclusive") {
      exclusive = true;
    } else if (a == "--order") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return UsageError("--order needs a tag name");
      order = args[++i];
    } else if (a == "--for") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return UsageError("--for needs a logical expression");
      for_expr = args[++i];
    } else if (a.starts_with("--")) {
      return UsageError("unknown option: " + a);
    } else if (plain == 0) {
      table = a;
      ++plain;
    } else if (plain == 1) {
      text = a;
      ++plain;
    } else {
      return UsageError("one expression only; put it in quotes: '" + a + "'");
    }
  }
  if (plain == 0) return UsageError("no table given");
  if (text.empty()) return UsageError("no expression given");
  ApplyDateOptions(dates);
  if (!OpenTableForReading(table, exclusive)) return 1;
  if (!order.empty()) {
    if (const int rc = SelectOrder(order); rc != 0) return rc;
  }
  if (const int rc = ApplyForCondition(for_expr); rc != 0) return rc;
  std::unique_ptr<Evaluation> eval = Evaluation::Compile(text, dates.iso);
  if (!eval) return 1;  // reported
  Output out;
  if (const int threads = ScanThreads(order.empty(), exclusive, limit, !for_expr.empty()); threads > 1) {
    ParallelScan scan{table,
                      dates,
                      for_expr,
                      limit,
                      [&text, iso = dates.iso]() -> RecordPrinter {
                        std::shared_ptr<Evaluation> worker = Evaluation::Compile(text, iso);
                        if (!worker) qv::ReportError(qv::kErrExprSyntax, " [eval]");
                        return [worker](Output& out, std::string*) {
                          worker->Print(out);
                          return Printed::kPrinted;
                        };
                      },
                      nullptr,
                      ImageUse::kNone};
    std::string stop;
    RunParallelScan(scan, threads, out, &stop);
    return out.Finish() ? 0 : OutputFailed();
  }
  long printed = 0;
  ReadBatches batches(out);
  for (qv::GoTop(); !qv::dEOF() && (limit < 0 || printed < limit);
       qv::SKIP(1), batches.Moved(), ++printed) {
    eval->Print(out);
  }
  eval.reset();
  return out.Finish() ? 0 : OutputFailed();
}

}  // namespace qvdbf
