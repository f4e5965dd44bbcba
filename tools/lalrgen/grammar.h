// The expression grammar and its operator precedence, written once; the
// parse-table generator builds the automaton from it and the expression
// engine's semantic actions are chosen by the action kind of each rule.
#pragma once

#include <string>
#include <vector>

namespace lalrgen {

// What the semantic action of a rule does; emitted beside the tables so the
// compiler can dispatch on the rule number alone.
enum class ActionKind {
  Accept,      // rule 0
  Error,       // rule 1
  Unused,      // rule 2
  Goal,        // goal: e
  Binary,      // e op e; symbol = operator token
  Not,         // .NOT. e
  Negate,      // "-" e
  Plus,        // "+" e
  Pass,        // a single nonterminal: the value of $1
  Paren,       // "(" e ")"
  Field,       // a field of the current work area; symbol = field token
  AliasField,  // alias->field; symbol = field token
  True,
  False,
  String,
  Number,
  Function,  // NAME "(" args ")"; symbol = function token
};

struct Terminal {
  std::string name;  // as written in the productions
  int code;          // token code
};

struct Production {
  std::string lhs;
  std::vector<std::string> rhs;  // terminal or nonterminal names
  ActionKind action;
  int prec = 0;  // precedence level override (0: from the last terminal)
};

struct PrecLevel {
  std::vector<std::string> terminals;  // all left-associative
};

struct Grammar {
  std::vector<Terminal> terminals;
  std::vector<Production> productions;  // rule 3 onward, in table order
  std::vector<PrecLevel> levels;        // lowest first; level numbers start at 1
  std::string start;                    // "goal"
};

// The expression language's grammar.
const Grammar& ExpressionGrammar();

const char* ActionKindName(ActionKind kind);

}  // namespace lalrgen
