// qvdbf eval TABLE EXPR [--limit N]: compiles the expression once and prints
// its value for every record: the record number, a tab, the value. Dates are
// shown as date texts, logical values as .T. or .F., numbers with the
// decimals of the expression's result. An expression that does not compile
// ends the command with the engine's error text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/services/dates.h"
#include "engine/table/navigation.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

std::string ValueText(const qv::CompiledExpr* e, const void* r) {
  switch (e->result_type) {
    case 'C':
    case 'M':
      return static_cast<const char*>(r);
    case 'L':
      return *static_cast<const int32_t*>(r) ? ".T." : ".F.";
    case 'D':
      return qv::DayNumberToText(*static_cast<const double*>(r));
    default: {
      char buffer[400];
      std::snprintf(buffer, sizeof buffer, "%.*f", int(e->result_decimals),
                    *static_cast<const double*>(r));
      return buffer;
    }
  }
}

}  // namespace

int CmdEval(const std::vector<std::string>& args) {
  std::string table, text;
  long limit = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--limit") {
      char* end = nullptr;
      if (i + 1 >= args.size()) return UsageError("--limit needs a count");
      limit = std::strtol(args[++i].c_str(), &end, 10);
      if (*end != '\0' || limit < 0) return UsageError("--limit needs a count");
    } else if (table.empty()) {
      table = a;
    } else if (text.empty()) {
      text = a;
    } else {
      return UsageError("usage: qvdbf eval TABLE EXPR [--limit N]");
    }
  }
  if (table.empty() || text.empty()) return UsageError("usage: qvdbf eval TABLE EXPR [--limit N]");
  if (!OpenTableForReading(table)) return 1;
  qv::CompiledExpr* e = qv::AssignExpr(FromTerminal(text));
  if (!e) return 1;  // reported
  long printed = 0;
  for (qv::GoTop(); !qv::dEOF() && (limit < 0 || printed < limit); qv::SKIP(1), ++printed) {
    const void* r = qv::EvaluateExpr(e);
    std::printf("%d\t%s\n", int(qv::RecNo()), ToTerminal(ValueText(e, r)).c_str());
  }
  qv::FreeExpr(e);
  return 0;
}

}  // namespace qvdbf
