/*
 * Runs the table-driven parse, with NextToken supplying the tokens and SemanticAction the actions,
 * and reports expression errors with an excerpt of the text.
 */
#include "engine/expr/parser.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/lexer_internal.h"
#include "engine/expr/parser_internal.h"
#include "engine/services/errors.h"

namespace qv {

void ExprError(const std::string& message) {
  const int length = static_cast<int>(strnlen(Lexer().ExprTextBuffer, kExprTextSize));
  const int last = Lexer().ExprReadPos - 1;  // position of the last character read
  std::string text = "Error in expression : " + message + "\r\n";
  int start = 0;
  if (last < 50) {
    text += "[";
  } else {
    text += "[...";
    // The excerpt is 51 characters ending at the last one read: with last at 100 it covers 50 to
    // 100.
    start = std::min(last - 50, length);
  }
  bool cut = start + 51 < length;
  text.append(Lexer().ExprTextBuffer + start, cut ? 51 : length - start);
  text += cut ? "...]" : "]";
  text += "\r\n [AssignExpr]";
  ReportError(kErrExprSyntax, text);
}

int ParseDriver() {
  return WalkParseTables([] { return NextToken(); }, SemanticAction);
}

}  // namespace qv
