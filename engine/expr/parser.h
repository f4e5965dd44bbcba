// The table-driven shift-reduce parser of the expression language. It reads
// tokens from the lexer, walks the generated tables and, at every
// reduction, runs the semantic action of the rule, which checks operand
// types and appends postfix code.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/lexer.h"

namespace qv {

constexpr int kParseStackSize = 150;

// One parser stack entry: the state and the semantic value of the phrase
// (its value type), together with the value of a shifted token.
struct ParseValue {
  int32_t type = 0;
  TokenValueSet token;
};

// Parses the text in ExprTextBuffer: 0 when it is one complete expression
// and every action succeeded, 1 otherwise (the error has been reported).
int ParseDriver();

// Reports error 351 with the message and an excerpt of the text around the
// last character read.
void ExprError(const std::string& message);

// The semantic action of a rule (supplied by the compiler): `rhs` holds the
// rule's right-hand-side values, `result` starts as a copy of the first one.
// False when the action reported an error.
bool SemanticAction(int rule, const ParseValue* rhs, ParseValue& result);

}  // namespace qv
