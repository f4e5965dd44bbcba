// The walk over the generated parse tables, apart from where its tokens come
// from and what a reduction does. ParseDriver runs it on the lexer's tokens
// with the compiler's semantic actions; the tests run the same walk on token
// sequences of the grammar, so that the tables and this walk are checked
// together against the grammar itself.
#pragma once

#include "engine/expr/lexer.h"
#include "engine/expr/lexer_internal.h"
#include "engine/expr/parser.h"
#include "engine/expr/uyactabl.h"

namespace qv {

// `next()` answers the next token code (a negative value: the end);
// `reduce(rule, rhs, result)` runs the action of a rule and answers false
// when it failed (reported). Answers 0 when the tokens form one complete
// expression and every action succeeded, 1 otherwise (a syntax error or a
// stack overflow has been reported through ExprError).
template <typename Next, typename Reduce>
int WalkParseTables(Next&& next, Reduce&& reduce) {
  // The stack: states and, beside them, the semantic values (on the
  // caller's stack, so that parses in different engines never meet).
  int16_t states[kParseStackSize];
  ParseValue values[kParseStackSize];
  int top = -1;  // index of the top entry
  int state = kStartState;
  int lookahead = -1;
  int error_flag = 0;
  ParseValue current;

  auto syntax_error = [&] {
    if (error_flag == 0) {
      ExprError("Syntax error");
      error_flag = 3;
    }
    // No state shifts the error token (the grammar has no error rules), so
    // unwinding empties the stack and the parse fails.
    return 1;
  };
  auto fetch = [&] {
    if (lookahead < 0) {
      lookahead = next();
      if (lookahead < 0) lookahead = tkEnd;
    }
  };

  for (;;) {
    if (top + 1 >= kParseStackSize) {
      ExprError("Parser_stack_overflow");
      return 1;
    }
    ++top;
    states[top] = static_cast<int16_t>(state);
    values[top] = current;

    int rule;
    if (state >= kParseStates) {
      rule = state - kPureReduceBase;
    } else {
      int i = ParseStateIndex[state];
      if (ParseShifts[i] >= 0) {
        fetch();
        const int run = i;
        while (ParseShifts[i] > lookahead) ++i;
        if (ParseShifts[i] == lookahead) {
          state = ~ParseShifts[run - (i - run) - 1];
          current = ParseValue();
          current.type = lookahead;
          current.token = Lexer().TokenValues;
          lookahead = -1;
          if (error_flag > 0) --error_flag;
          continue;
        }
      }
      if (state >= kReduceStates) return syntax_error();
      rule = ParseDefaultReduce[state];
      if (rule < 0) {
        fetch();
        int e = ~rule;
        while (ParseExceptions[e] >= 0 && ParseExceptions[e] != lookahead) e += 2;
        rule = ParseExceptions[e + 1];
      }
    }

    if (rule == 0) return 0;
    if (rule == 1) return syntax_error();
    const int length = ParseRuleLength[rule];
    top -= length;
    const ParseValue* rhs = &values[top + 1];
    current = length > 0 ? rhs[0] : ParseValue();
    if (!reduce(rule, rhs, current)) return 1;

    const int from = states[top];
    const int g = ParseRuleGoto[rule];
    int i = g + 1;
    while (ParseGotos[i] > from) ++i;
    state = ParseGotos[i] == from ? ~ParseGotos[g - (i - g)] : ~ParseGotos[g];
  }
}

}  // namespace qv
