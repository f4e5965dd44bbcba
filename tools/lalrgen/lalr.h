// LALR(1) construction for the expression grammar, conflict resolution by
// precedence and left associativity, and packing of the result into the
// arrays the expression engine's parse driver reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/lalrgen/grammar.h"

namespace lalrgen {

// States entered by a shift or goto whose only action is one reduction are
// given the number rule + kPureReduceBase and are never stored as states.
constexpr int kPureReduceBase = 240;

struct Tables {
  std::vector<int16_t> shifts;          // runs of tokens, complemented targets before them
  std::vector<int16_t> state_index;     // per state: index of its run's first token
  std::vector<int16_t> gotos;           // per left-hand side: default and exceptional targets
  std::vector<int16_t> rule_goto;       // per rule: goto-list index of its left-hand side
  std::vector<int16_t> rule_length;     // per rule: right-hand-side symbols
  std::vector<int16_t> default_reduce;  // states 0..n-1: rule, or ~index into `exceptions`
  std::vector<int16_t> exceptions;      // (token, rule) pairs, closed by (negative, rule)
  std::vector<int16_t> rule_action;     // per rule: ActionKind
  std::vector<int16_t> rule_symbol;     // per rule: operator, function or field token, else 0
  int start_state = 0;
  int max_shifts = 0;
  std::vector<std::string> conflicts;  // unresolved conflicts (must be empty)
  std::vector<std::string> rule_text;  // per rule, for comments
};

// Builds the tables; unresolved conflicts are listed in `conflicts`.
Tables BuildTables(const Grammar& grammar);

// The generated header and source of the parse-table module.
std::string EmitHeader(const Tables& tables);
std::string EmitSource(const Tables& tables);

// Runs the packed tables on a sequence of token codes (no semantic actions):
// true when the driver accepts it. `max_depth` limits the stack as the
// engine's driver does (0: unlimited).
bool DriverAccepts(const Tables& tables, const std::vector<int>& tokens, int max_depth = 0);

// Recognises a token sequence directly from the grammar (Earley), for
// checking the tables against the language they were built from.
bool GrammarAccepts(const Grammar& grammar, const std::vector<int>& tokens);

// Random sentences of the grammar (up to roughly `size` tokens), and random
// corruptions of them, checked with both recognisers. Answers the number of
// disagreements; the first few are described in `report`.
int CrossCheck(const Grammar& grammar, const Tables& tables, int rounds, unsigned seed,
               std::string* report);
// The same sentences, each judged by `accepts` against the grammar: the
// engine's own parse driver over the tables compiled into it, from a test.
int CrossCheckWith(const Grammar& grammar,
                   const std::function<bool(const std::vector<int>&)>& accepts, int rounds,
                   unsigned seed, std::string* report);

}  // namespace lalrgen
