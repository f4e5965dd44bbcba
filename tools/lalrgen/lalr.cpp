#include "tools/lalrgen/lalr.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace lalrgen {
namespace {

constexpr int kMaxTerminals = 128;
using TermSet = std::bitset<kMaxTerminals>;

// The grammar with symbols as numbers: terminals 0..T-1 (0 is end of
// input), nonterminals T..T+N-1 (T is the augmented start).
struct Numbered {
  std::vector<int> term_code;  // terminal index -> token code
  std::map<std::string, int> sym;
  std::vector<std::string> sym_name;
  int terminals = 0;
  struct Rule {
    int lhs;
    std::vector<int> rhs;
    int prec;
    ActionKind action;
    int symbol;
  };
  std::vector<Rule> rules;
  std::vector<std::vector<int>> rules_of;  // nonterminal -> rule numbers
  std::vector<int> term_prec;              // terminal -> level (0 none)
  std::vector<TermSet> first;              // per symbol

  bool IsTerminal(int s) const { return s < terminals; }
};

Numbered Number(const Grammar& g) {
  Numbered n;
  n.term_code.push_back(0);
  n.sym_name.push_back("$end");
  for (const auto& t : g.terminals) {
    n.sym[t.name] = static_cast<int>(n.term_code.size());
    n.term_code.push_back(t.code);
    n.sym_name.push_back(t.name);
  }
  n.terminals = static_cast<int>(n.term_code.size());
  if (n.terminals > kMaxTerminals) throw std::runtime_error("too many terminals");
  auto nonterminal = [&](const std::string& name) {
    auto it = n.sym.find(name);
    if (it != n.sym.end()) return it->second;
    int id = static_cast<int>(n.sym_name.size());
    n.sym[name] = id;
    n.sym_name.push_back(name);
    return id;
  };
  int accept = nonterminal("$accept");
  for (const auto& p : g.productions) nonterminal(p.lhs);
  auto lookup = [&](const std::string& name) {
    auto it = n.sym.find(name);
    if (it == n.sym.end()) throw std::runtime_error("unknown symbol " + name);
    return it->second;
  };
  n.rules.push_back({accept, {lookup(g.start)}, 0, ActionKind::Accept, 0});
  n.rules.push_back({accept, {}, 0, ActionKind::Error, 0});
  n.rules.push_back({accept, {}, 0, ActionKind::Unused, 0});
  for (const auto& p : g.productions) {
    Numbered::Rule r{lookup(p.lhs), {}, p.prec, p.action, 0};
    for (const auto& s : p.rhs) r.rhs.push_back(lookup(s));
    for (int s : r.rhs)
      if (n.IsTerminal(s) && r.symbol == 0 && n.term_code[s] != '(' && n.term_code[s] != ')' &&
          n.term_code[s] != ',')
        r.symbol = n.term_code[s];
    n.rules.push_back(r);
  }
  n.rules_of.resize(n.sym_name.size());
  for (size_t r = 3; r < n.rules.size(); ++r) n.rules_of[n.rules[r].lhs].push_back(int(r));
  n.rules_of[accept].push_back(0);

  n.term_prec.assign(n.terminals, 0);
  for (size_t level = 0; level < g.levels.size(); ++level)
    for (const auto& t : g.levels[level].terminals) n.term_prec[lookup(t)] = int(level) + 1;
  for (auto& r : n.rules)
    if (r.prec == 0)
      for (int s : r.rhs)
        if (n.IsTerminal(s) && n.term_prec[s]) r.prec = n.term_prec[s];

  // FIRST sets; the grammar has no empty productions except the two
  // placeholders, which are never part of a derivation.
  n.first.assign(n.sym_name.size(), TermSet());
  for (int t = 0; t < n.terminals; ++t) n.first[t].set(t);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t r = 3; r < n.rules.size(); ++r) {
      const auto& rule = n.rules[r];
      TermSet before = n.first[rule.lhs];
      n.first[rule.lhs] |= n.first[rule.rhs[0]];
      if (n.first[rule.lhs] != before) changed = true;
    }
  }
  return n;
}

struct Item {
  int rule;
  int dot;
  bool operator<(const Item& o) const { return rule != o.rule ? rule < o.rule : dot < o.dot; }
  bool operator==(const Item& o) const { return rule == o.rule && dot == o.dot; }
};

struct State {
  std::vector<Item> items;  // kernel first, then closure
  size_t kernel = 0;
  std::vector<TermSet> la;
  std::map<int, int> go;  // symbol -> state
};

std::vector<Item> Closure(const Numbered& n, std::vector<Item> kernel) {
  std::vector<Item> items = kernel;
  std::set<int> added;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& rule = n.rules[items[i].rule];
    if (items[i].dot >= int(rule.rhs.size())) continue;
    int s = rule.rhs[items[i].dot];
    if (n.IsTerminal(s) || !added.insert(s).second) continue;
    for (int r : n.rules_of[s]) items.push_back({r, 0});
  }
  return items;
}

std::vector<State> BuildLr0(const Numbered& n) {
  std::vector<State> states;
  std::map<std::vector<Item>, int> by_kernel;
  auto add = [&](std::vector<Item> kernel) {
    std::sort(kernel.begin(), kernel.end());
    auto it = by_kernel.find(kernel);
    if (it != by_kernel.end()) return it->second;
    int id = int(states.size());
    by_kernel[kernel] = id;
    State s;
    s.kernel = kernel.size();
    s.items = Closure(n, kernel);
    s.la.assign(s.items.size(), TermSet());
    states.push_back(std::move(s));
    return id;
  };
  add({{0, 0}});
  for (size_t i = 0; i < states.size(); ++i) {
    // Successors in order of the symbols' first appearance after a dot.
    std::vector<int> order;
    std::map<int, std::vector<Item>> next;
    for (const auto& it : states[i].items) {
      const auto& rule = n.rules[it.rule];
      if (it.dot >= int(rule.rhs.size())) continue;
      int s = rule.rhs[it.dot];
      if (!next.count(s)) order.push_back(s);
      next[s].push_back({it.rule, it.dot + 1});
    }
    for (int s : order) {
      int target = add(next[s]);
      states[i].go[s] = target;
    }
  }
  return states;
}

int IndexOf(const State& s, Item item) {
  for (size_t i = 0; i < s.items.size(); ++i)
    if (s.items[i] == item) return int(i);
  throw std::runtime_error("item missing from state");
}

void ComputeLookaheads(const Numbered& n, std::vector<State>& states) {
  states[0].la[0].set(0);
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& st : states) {
      for (bool local = true; local;) {
        local = false;
        for (size_t i = 0; i < st.items.size(); ++i) {
          const auto& rule = n.rules[st.items[i].rule];
          int dot = st.items[i].dot;
          if (dot >= int(rule.rhs.size()) || n.IsTerminal(rule.rhs[dot])) continue;
          TermSet first = dot + 1 < int(rule.rhs.size()) ? n.first[rule.rhs[dot + 1]] : st.la[i];
          for (size_t j = 0; j < st.items.size(); ++j) {
            if (st.items[j].dot != 0 || n.rules[st.items[j].rule].lhs != rule.rhs[dot]) continue;
            TermSet before = st.la[j];
            st.la[j] |= first;
            if (st.la[j] != before) local = changed = true;
          }
        }
      }
    }
    for (auto& st : states) {
      for (size_t i = 0; i < st.items.size(); ++i) {
        const auto& rule = n.rules[st.items[i].rule];
        int dot = st.items[i].dot;
        if (dot >= int(rule.rhs.size())) continue;
        State& target = states[st.go.at(rule.rhs[dot])];
        int j = IndexOf(target, {st.items[i].rule, dot + 1});
        TermSet before = target.la[j];
        target.la[j] |= st.la[i];
        if (target.la[j] != before) changed = true;
      }
    }
  }
}

std::string RuleText(const Numbered& n, int r) {
  if (r == 1) return "$accept : error";
  if (r == 2) return "(unused)";
  std::string text = n.sym_name[n.rules[r].lhs] + " :";
  for (int s : n.rules[r].rhs) text += " " + n.sym_name[s];
  return text;
}

}  // namespace

Tables BuildTables(const Grammar& grammar) {
  Numbered n = Number(grammar);
  std::vector<State> states = BuildLr0(n);
  ComputeLookaheads(n, states);
  Tables t;

  // Actions per LR(0) state after conflict resolution.
  struct Actions {
    std::map<int, int> shift;   // token code -> LR(0) state
    std::map<int, int> reduce;  // token code -> rule
  };
  std::vector<Actions> acts(states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    const State& st = states[i];
    for (const auto& [sym, target] : st.go)
      if (n.IsTerminal(sym)) acts[i].shift[n.term_code[sym]] = target;
    for (size_t k = 0; k < st.items.size(); ++k) {
      const auto& it = st.items[k];
      const auto& rule = n.rules[it.rule];
      if (it.dot != int(rule.rhs.size())) continue;
      for (int term = 0; term < n.terminals; ++term) {
        if (!st.la[k].test(term)) continue;
        int code = n.term_code[term];
        auto sh = acts[i].shift.find(code);
        if (sh != acts[i].shift.end()) {
          int rp = rule.prec, tp = n.term_prec[term];
          if (rp == 0 || tp == 0) {
            t.conflicts.push_back("state " + std::to_string(i) + ": shift/reduce on " +
                                  n.sym_name[term] + " with " + RuleText(n, it.rule));
            continue;
          }
          if (rp < tp) continue;    // the operator binds tighter: shift
          acts[i].shift.erase(sh);  // higher, or equal and left-associative: reduce
        }
        auto rd = acts[i].reduce.find(code);
        if (rd != acts[i].reduce.end() && rd->second != it.rule) {
          t.conflicts.push_back("state " + std::to_string(i) + ": reduce/reduce on " +
                                n.sym_name[term] + " between " + RuleText(n, rd->second) + " and " +
                                RuleText(n, it.rule));
          continue;
        }
        acts[i].reduce[code] = it.rule;
      }
    }
  }

  // Numbering: states that reduce after looking at the lookahead first, then
  // the shift-only states with the start state last; states whose only
  // action is one reduction become rule + kPureReduceBase.
  std::vector<int> number(states.size(), -1);
  std::vector<int> lookahead_states, shift_states;
  for (size_t i = 0; i < states.size(); ++i) {
    std::set<int> rules;
    for (const auto& [tok, r] : acts[i].reduce) rules.insert(r);
    if (acts[i].shift.empty() && rules.size() == 1 && *rules.begin() != 0) {
      number[i] = *rules.begin() + kPureReduceBase;
      for (const auto& [sym, target] : states[i].go)
        if (!n.IsTerminal(sym)) throw std::runtime_error("pure reduce state with gotos");
    } else if (!rules.empty()) {
      lookahead_states.push_back(int(i));
    } else if (i != 0) {
      shift_states.push_back(int(i));
    }
  }
  shift_states.push_back(0);
  int next_number = 0;
  for (int s : lookahead_states) number[s] = next_number++;
  for (int s : shift_states) number[s] = next_number++;
  const int real_states = next_number;
  t.start_state = number[0];
  int min_pure = 1 << 14;
  for (size_t i = 0; i < states.size(); ++i)
    if (number[i] >= real_states) min_pure = std::min(min_pure, number[i]);
  if (min_pure < real_states)
    t.conflicts.push_back("pure reduce state numbers collide with " + std::to_string(real_states) +
                          " states");
  std::vector<int> by_number(real_states);
  for (size_t i = 0; i < states.size(); ++i)
    if (number[i] < real_states) by_number[number[i]] = int(i);

  // Shift lists.
  t.state_index.assign(real_states, 0);
  for (int s = 0; s < real_states; ++s) {
    const auto& sh = acts[by_number[s]].shift;
    if (sh.empty()) continue;
    std::vector<std::pair<int, int>> run(sh.rbegin(), sh.rend());  // descending tokens
    t.max_shifts = std::max(t.max_shifts, int(run.size()));
    for (int k = int(run.size()) - 1; k >= 0; --k)
      t.shifts.push_back(int16_t(~number[run[k].second]));
    t.state_index[s] = int16_t(t.shifts.size());
    for (const auto& [tok, target] : run) t.shifts.push_back(int16_t(tok));
  }
  t.shifts.push_back(-1);
  if (t.shifts[0] >= 0) throw std::runtime_error("no negative entry for shift-less states");

  // Goto lists per left-hand side (the augmented start has none).
  std::map<int, int> goto_index;
  for (size_t sym = n.terminals + 1; sym < n.sym_name.size(); ++sym) {
    std::map<int, int> targets;  // source state number -> target number
    for (int s = 0; s < real_states; ++s) {
      auto it = states[by_number[s]].go.find(int(sym));
      if (it != states[by_number[s]].go.end()) targets[s] = number[it->second];
    }
    std::map<int, int> count;
    for (const auto& [src, dst] : targets) ++count[dst];
    int def = -1, best = 0;
    for (const auto& [dst, c] : count)
      if (c > best) best = c, def = dst;
    std::vector<std::pair<int, int>> except;  // descending source states
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
      if (it->second != def) except.push_back(*it);
    for (int k = int(except.size()); k >= 1; --k) t.gotos.push_back(int16_t(~except[k - 1].second));
    goto_index[int(sym)] = int(t.gotos.size());
    t.gotos.push_back(int16_t(~def));
    for (const auto& [src, dst] : except) t.gotos.push_back(int16_t(src));
  }
  t.gotos.push_back(-1);

  for (size_t r = 0; r < n.rules.size(); ++r) {
    auto g = goto_index.find(n.rules[r].lhs);
    t.rule_goto.push_back(int16_t(g == goto_index.end() ? 0 : g->second));
    t.rule_length.push_back(int16_t(n.rules[r].rhs.size()));
    t.rule_action.push_back(int16_t(n.rules[r].action));
    t.rule_symbol.push_back(int16_t(n.rules[r].symbol));
    t.rule_text.push_back(RuleText(n, int(r)));
  }

  // Default reductions, with exception lists where one rule does not serve
  // every lookahead (only the accept state: end of input accepts).
  std::map<std::vector<int16_t>, int> lists;
  for (int s : lookahead_states) {
    const auto& rd = acts[s].reduce;
    std::map<int, int> count;
    for (const auto& [tok, r] : rd) ++count[r];
    bool accept = count.count(0) > 0;
    if (!accept && count.size() == 1) {
      t.default_reduce.push_back(int16_t(count.begin()->first));
      continue;
    }
    int def = 1;
    if (!accept) {
      int best = 0;
      for (const auto& [r, c] : count)
        if (c > best) best = c, def = r;
    }
    std::vector<int16_t> list;
    for (const auto& [tok, r] : rd)
      if (r != def) list.push_back(int16_t(tok)), list.push_back(int16_t(r));
    list.push_back(-1);
    list.push_back(int16_t(def));
    auto it = lists.find(list);
    int at;
    if (it != lists.end()) {
      at = it->second;
    } else {
      at = int(t.exceptions.size());
      lists[list] = at;
      t.exceptions.insert(t.exceptions.end(), list.begin(), list.end());
    }
    t.default_reduce.push_back(int16_t(~at));
  }
  return t;
}

namespace {

void EmitArray(std::string& out, const char* name, const std::vector<int16_t>& v) {
  out += "const int16_t " + std::string(name) + "[" + std::to_string(v.size()) + "] = {";
  for (size_t i = 0; i < v.size(); ++i) {
    out += (i % 12 == 0) ? "\n   " : "";
    out += " " + std::to_string(v[i]) + ",";
  }
  out += "\n};\n\n";
}

}  // namespace

std::string EmitHeader(const Tables& t) {
  std::string h;
  h += "// Generated by tools/lalrgen from the expression grammar; do not edit.\n";
  h += "// Regenerate with the build target `regen_parse_tables`.\n";
  h += "// clang-format off\n";
  h += "#pragma once\n\n#include <cstdint>\n\nnamespace qv {\n\n";
  auto c = [&](const char* name, long value) {
    h += "constexpr int " + std::string(name) + " = " + std::to_string(value) + ";\n";
  };
  c("kParseStates", long(t.state_index.size()));
  c("kStartState", t.start_state);
  c("kReduceStates", long(t.default_reduce.size()));
  c("kPureReduceBase", kPureReduceBase);
  c("kRuleCount", long(t.rule_length.size()));
  c("kMaxShifts", t.max_shifts);
  h += "constexpr int kErrorToken = 256;\n\n";
  h += "// What the semantic action of a rule does.\nenum RuleAction : int16_t {\n";
  for (int k = 0; k <= int(ActionKind::Function); ++k)
    h += "  " + std::string(ActionKindName(ActionKind(k))) + " = " + std::to_string(k) + ",\n";
  h += "};\n\n";
  auto decl = [&](const char* name, size_t size, const char* what) {
    h += "// " + std::string(what) + "\nextern const int16_t " + name + "[" + std::to_string(size) +
         "];\n";
  };
  decl("ParseShifts", t.shifts.size(),
       "Per state a run of tokens, descending; the complement of the k-th token's\n"
       "// target stands k+1 places before the run.");
  decl("ParseStateIndex", t.state_index.size(),
       "Per state: index of its run (negative entry: no shifts).");
  decl("ParseGotos", t.gotos.size(),
       "Per left-hand side at g: ~default target; from g+1 the states with their own\n"
       "// target, descending; the k-th one's ~target stands at g-k.");
  decl("ParseRuleGoto", t.rule_goto.size(), "Per rule: goto-list index of its left-hand side.");
  decl("ParseRuleLength", t.rule_length.size(), "Per rule: right-hand-side symbols.");
  decl("ParseDefaultReduce", t.default_reduce.size(),
       "States 0..kReduceStates-1: rule, or ~index into ParseExceptions.");
  decl("ParseExceptions", t.exceptions.size(),
       "(token, rule) pairs closed by a negative token and the rule used otherwise.");
  decl("ParseRuleAction", t.rule_action.size(), "Per rule: its RuleAction.");
  decl("ParseRuleSymbol", t.rule_symbol.size(),
       "Per rule: the operator, function or field token it names, else 0.");
  h += "\n}  // namespace qv\n";
  return h;
}

std::string EmitSource(const Tables& t) {
  std::string s;
  s += "// Generated by tools/lalrgen from the expression grammar; do not edit.\n";
  s += "// clang-format off\n";
  s += "#include \"engine/expr/uyactabl.h\"\n\nnamespace qv {\n\n";
  s += "// Rules:\n";
  for (size_t r = 0; r < t.rule_text.size(); ++r)
    s += "//   " + std::to_string(r) + "  " + t.rule_text[r] + "\n";
  s += "\n";
  EmitArray(s, "ParseShifts", t.shifts);
  EmitArray(s, "ParseStateIndex", t.state_index);
  EmitArray(s, "ParseGotos", t.gotos);
  EmitArray(s, "ParseRuleGoto", t.rule_goto);
  EmitArray(s, "ParseRuleLength", t.rule_length);
  EmitArray(s, "ParseDefaultReduce", t.default_reduce);
  EmitArray(s, "ParseExceptions", t.exceptions);
  EmitArray(s, "ParseRuleAction", t.rule_action);
  EmitArray(s, "ParseRuleSymbol", t.rule_symbol);
  s += "}  // namespace qv\n";
  return s;
}

bool DriverAccepts(const Tables& t, const std::vector<int>& tokens, int max_depth) {
  const int states = int(t.state_index.size());
  const int reduce_states = int(t.default_reduce.size());
  std::vector<int> stack;
  size_t pos = 0;
  int la = -1;
  int state = t.start_state;
  auto fetch = [&] {
    if (la < 0) la = pos < tokens.size() ? tokens[pos++] : 0;
  };
  for (;;) {
    if (max_depth && int(stack.size()) >= max_depth) return false;
    stack.push_back(state);
    int rule = -1;
    if (state >= states) {
      rule = state - kPureReduceBase;
    } else {
      int i = t.state_index[state];
      if (t.shifts[i] >= 0) {
        fetch();
        int start = i;
        while (t.shifts[i] > la) ++i;
        if (t.shifts[i] == la) {
          state = ~t.shifts[start - (i - start) - 1];
          la = -1;
          continue;
        }
      }
      if (state >= reduce_states) return false;
      rule = t.default_reduce[state];
      if (rule < 0) {
        fetch();
        int e = ~rule;
        while (t.exceptions[e] >= 0 && t.exceptions[e] != la) e += 2;
        rule = t.exceptions[e + 1];
      }
    }
    if (rule == 0) return true;
    if (rule == 1) return false;
    stack.resize(stack.size() - t.rule_length[rule]);
    int top = stack.back();
    int g = t.rule_goto[rule];
    int i = g + 1;
    while (t.gotos[i] > top) ++i;
    state = t.gotos[i] == top ? ~t.gotos[g - (i - g)] : ~t.gotos[g];
  }
}

namespace {

bool EarleyAccepts(const Numbered& n, const std::vector<int>& tokens) {
  std::vector<int> input;
  for (int code : tokens) {
    int term = -1;
    for (int k = 1; k < n.terminals; ++k)
      if (n.term_code[k] == code) term = k;
    if (term < 0) return false;
    input.push_back(term);
  }
  struct E {
    int rule, dot, origin;
    bool operator<(const E& o) const {
      return std::tie(rule, dot, origin) < std::tie(o.rule, o.dot, o.origin);
    }
  };
  std::vector<std::vector<E>> sets(input.size() + 1);
  std::vector<std::set<E>> seen(input.size() + 1);
  // Per set: the items whose dot stands before a given nonterminal.
  std::vector<std::map<int, std::vector<E>>> waiting(input.size() + 1);
  auto add = [&](size_t k, E e) {
    if (!seen[k].insert(e).second) return;
    sets[k].push_back(e);
    const auto& rule = n.rules[e.rule];
    if (e.dot < int(rule.rhs.size()) && !n.IsTerminal(rule.rhs[e.dot]))
      waiting[k][rule.rhs[e.dot]].push_back(e);
  };
  add(0, {0, 0, 0});
  for (size_t k = 0; k <= input.size(); ++k) {
    std::set<int> predicted;
    for (size_t i = 0; i < sets[k].size(); ++i) {
      E e = sets[k][i];
      const auto& rule = n.rules[e.rule];
      if (e.dot < int(rule.rhs.size())) {
        int s = rule.rhs[e.dot];
        if (n.IsTerminal(s)) {
          if (k < input.size() && input[k] == s) add(k + 1, {e.rule, e.dot + 1, e.origin});
        } else if (predicted.insert(s).second) {
          for (int r : n.rules_of[s]) add(k, {r, 0, int(k)});
        }
      } else {
        auto w = waiting[e.origin].find(rule.lhs);
        if (w == waiting[e.origin].end()) continue;
        for (size_t j = 0; j < w->second.size(); ++j) {
          E p = w->second[j];
          add(k, {p.rule, p.dot + 1, p.origin});
        }
      }
    }
  }
  return seen[input.size()].count({0, 1, 0}) > 0;
}

}  // namespace

bool GrammarAccepts(const Grammar& grammar, const std::vector<int>& tokens) {
  return EarleyAccepts(Number(grammar), tokens);
}

int CrossCheck(const Grammar& grammar, const Tables& t, int rounds, unsigned seed,
               std::string* report) {
  return CrossCheckWith(
      grammar, [&](const std::vector<int>& sentence) { return DriverAccepts(t, sentence); }, rounds,
      seed, report);
}

int CrossCheckWith(const Grammar& grammar,
                   const std::function<bool(const std::vector<int>&)>& accepts, int rounds,
                   unsigned seed, std::string* report) {
  Numbered n = Number(grammar);
  std::mt19937 rng(seed);
  // A random derivation of a nonterminal, cut short near the size budget by
  // preferring the rule with the fewest nonterminals.
  std::vector<int> out;
  auto derive = [&](auto&& self, int sym, int budget, int depth) -> void {
    if (n.IsTerminal(sym)) {
      out.push_back(n.term_code[sym]);
      return;
    }
    const auto& rs = n.rules_of[sym];
    int r = rs[rng() % rs.size()];
    if (int(out.size()) > budget || depth > 12) {
      int best = 1 << 20;
      for (int c : rs) {
        int nts = 0;
        for (int s : n.rules[c].rhs) nts += !n.IsTerminal(s);
        if (nts < best || (nts == best && rng() % 2)) best = nts, r = c;
      }
    }
    for (int s : n.rules[r].rhs) self(self, s, budget, depth + 1);
  };
  int bad = 0;
  size_t total = 0;
  for (int round = 0; round < rounds; ++round) {
    out.clear();
    derive(derive, n.rules[3].lhs, int(rng() % 25), 0);
    total += out.size();
    std::vector<int> sentence = out;
    if (round % 2) {  // corrupt it: drop, duplicate or replace a token
      size_t at = rng() % sentence.size();
      int what = int(rng() % 3);
      int any = n.term_code[1 + rng() % (n.terminals - 1)];
      if (what == 0) sentence.erase(sentence.begin() + at);
      if (what == 1) sentence.insert(sentence.begin() + at, sentence[at]);
      if (what == 2) sentence[at] = any;
    }
    bool a = accepts(sentence), b = EarleyAccepts(n, sentence);
    if (a != b) {
      ++bad;
      if (report && bad <= 5) {
        *report += std::string(a ? "tables accept" : "tables reject") + " but grammar " +
                   (b ? "accepts:" : "rejects:");
        for (int c : sentence) *report += " " + std::to_string(c);
        *report += "\n";
      }
    }
  }
  if (report) *report += "average length " + std::to_string(total / std::max(rounds, 1)) + "\n";
  return bad;
}

}  // namespace lalrgen
