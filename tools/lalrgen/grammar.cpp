/*
 * Builds the grammar of the expression language as plain data, once, and hands out a constant
 * reference to it. Terminals, productions and precedence levels refer to each other by name, so a
 * name must be spelled alike in all of them, quotes included; the table generator throws on a
 * symbol it cannot find. The order of the productions fixes the rule numbers, and the levels
 * settle the ambiguity that the binary rules leave.
 */
#include "tools/lalrgen/grammar.h"

namespace lalrgen {
namespace {

Grammar Build() {
  Grammar g;
  g.start = "goal";
  // The codes must differ, since the generator keys its shift and reduce actions by them, and 0 is
  // taken by the end of input. That end marker also uses one of the generator's 128 places, which
  // leaves 127 here.
  g.terminals = {
      {"ABS", 257},
      {"ASC", 259},
      {"AT", 261},
      {"CDOW", 264},
      {"CHR", 266},
      {"CMONTH", 267},
      {"CTOD", 269},
      {"DATE", 270},
      {"DAY", 271},
      {"DELETED", 272},
      {"DOW", 274},
      {"DTOC", 275},
      {"DTOS", 277},
      {"IIF", 283},
      {"INT", 284},
      {"LEFT", 288},
      {"LEN", 289},
      {"LOWER", 292},
      {"LTRIM", 293},
      {"MAX", 294},
      {"MIN", 295},
      {"MOD", 296},
      {"MONTH", 297},
      {"RECNO", 300},
      {"REPLICATE", 301},
      {"RIGHT", 302},
      {"ROUND", 303},
      {"RTRIM", 305},
      {"SOUNDEX", 308},
      {"SPACE", 310},
      {"STR", 311},
      {"STUFF", 312},
      {"SUBSTR", 313},
      {"TRIM", 316},
      {"UPPER", 318},
      {"VAL", 319},
      {"YEAR", 320},
      {"C_FIELD", 321},
      {"N_FIELD", 322},
      {"L_FIELD", 323},
      {"D_FIELD", 324},
      {"M_FIELD", 325},
      {"C_ALIAS_FIELD", 326},
      {"N_ALIAS_FIELD", 327},
      {"L_ALIAS_FIELD", 328},
      {"D_ALIAS_FIELD", 329},
      {"M_ALIAS_FIELD", 330},
      {"STRING", 331},
      {"NUMBER", 332},
      {"IDENT", 336},
      {".F.", 337},
      {".T.", 338},
      {".NOT.", 339},
      {".OR.", 340},
      {".AND.", 341},
      {"NE", 342},
      {"LE", 343},
      {"GE", 344},
      {"EQEQ", 345},
      {"'$'", 346},
      {"'('", '('},
      {"')'", ')'},
      {"','", ','},
      {"'+'", '+'},
      {"'-'", '-'},
      {"'*'", '*'},
      {"'/'", '/'},
      {"'^'", '^'},
      {"'='", '='},
      {"'<'", '<'},
      {"'>'", '>'},
  };

  auto& p = g.productions;
  auto add = [&](const std::string& lhs, std::vector<std::string> rhs, ActionKind kind,
                 int prec = 0) {
    p.push_back({lhs, std::move(rhs), kind, prec});
  };
  auto binary = [&](const std::string& op) {
    // The rule alone does not say how a + b * c groups. After a + b the generator compares levels:
    // * (7) is above + (6), so it shifts; a following - (6) is equal, so it reduces, which gives
    // left associativity.
    add("expr", {"expr", op, "expr"}, ActionKind::Binary);
  };
  // NAME ( e, e, ... ) with `args` arguments.
  auto func = [&](const std::string& lhs, const std::string& name, int args) {
    // MOD with 2 arguments becomes MOD '(' expr ',' expr ')'; with 0 arguments the parentheses
    // remain. The name is the first terminal that is not punctuation, so its code becomes the
    // rule's symbol.
    std::vector<std::string> rhs{name, "'('"};
    for (int i = 0; i < args; ++i) {
      if (i > 0) rhs.push_back("','");
      rhs.push_back("expr");
    }
    rhs.push_back("')'");
    add(lhs, rhs, ActionKind::Function);
  };
  // One above the highest level, 8, so a prefix operator binds tightest: -2 ^ 2 groups as (-2) ^
  // 2, and .NOT. a = b as (.NOT. a) = b. If a level is added, this value must stay on top.
  constexpr int kPrefix = 9;

  // This must stay the first production: it becomes rule 3, whose left-hand side the cross-check
  // uses as the root of its random sentences.
  add("goal", {"expr"}, ActionKind::Goal);
  for (const char* op : {"'+'", "'-'", "'*'", "'/'", "'='", "'$'", "EQEQ", "'>'", "'<'", "NE", "LE",
                         "GE", ".OR.", ".AND."})
    binary(op);
  add("expr", {".NOT.", "expr"}, ActionKind::Not, kPrefix);
  add("expr", {"'+'", "expr"}, ActionKind::Plus, kPrefix);
  add("expr", {"'-'", "expr"}, ActionKind::Negate, kPrefix);
  binary("'^'");
  add("expr", {"primary"}, ActionKind::Pass);

  add("primary", {"'('", "expr", "')'"}, ActionKind::Paren);
  add("primary", {"simple"}, ActionKind::Pass);
  add("primary", {"typed"}, ActionKind::Pass);

  add("simple", {"M_ALIAS_FIELD"}, ActionKind::AliasField);
  add("simple", {"M_FIELD"}, ActionKind::Field);
  add("simple", {".T."}, ActionKind::True);
  add("simple", {".F."}, ActionKind::False);
  add("simple", {"STRING"}, ActionKind::String);
  add("simple", {"NUMBER"}, ActionKind::Number);

  // The type names only group the rules: function arguments are plain expr, so the grammar itself
  // does not reject a value of the wrong type.
  for (const char* t : {"logical_term", "char_term", "date_term", "numeric_term"})
    add("typed", {t}, ActionKind::Pass);

  add("numeric_term", {"N_ALIAS_FIELD"}, ActionKind::AliasField);
  add("numeric_term", {"N_FIELD"}, ActionKind::Field);
  for (const char* f : {"YEAR", "MONTH", "DOW", "DAY"}) func("numeric_term", f, 1);
  for (const char* f : {"AT", "ROUND", "MOD", "MIN", "MAX"}) func("numeric_term", f, 2);
  for (const char* f : {"INT", "ABS", "VAL", "LEN", "ASC"}) func("numeric_term", f, 1);
  func("numeric_term", "RECNO", 0);

  add("date_term", {"D_ALIAS_FIELD"}, ActionKind::AliasField);
  add("date_term", {"D_FIELD"}, ActionKind::Field);
  func("date_term", "CTOD", 1);
  func("date_term", "DATE", 0);

  add("char_term", {"C_ALIAS_FIELD"}, ActionKind::AliasField);
  add("char_term", {"C_FIELD"}, ActionKind::Field);
  func("char_term", "STUFF", 4);
  func("char_term", "IIF", 3);
  // One rule per argument count: all three carry the token code 311 and differ in their length of
  // 8, 6 or 4 symbols.
  func("char_term", "STR", 3);
  func("char_term", "STR", 2);
  func("char_term", "STR", 1);
  func("char_term", "SUBSTR", 3);
  func("char_term", "RIGHT", 2);
  func("char_term", "REPLICATE", 2);
  func("char_term", "LEFT", 2);
  for (const char* f : {"DTOS", "DTOC", "CMONTH", "CDOW", "UPPER", "SOUNDEX", "TRIM", "RTRIM",
                        "LTRIM", "LOWER", "SPACE", "CHR"})
    func("char_term", f, 1);

  add("logical_term", {"L_ALIAS_FIELD"}, ActionKind::AliasField);
  add("logical_term", {"L_FIELD"}, ActionKind::Field);
  func("logical_term", "DELETED", 0);

  g.levels = {
      {{".OR."}},
      {{".AND."}},
      {{"'='", "NE"}},
      {{"'$'", "EQEQ"}},
      {{"'<'", "'>'", "LE", "GE"}},
      {{"'+'", "'-'"}},
      {{"'*'", "'/'"}},
      {{"'^'"}},
  };
  return g;
}

}  // namespace

const Grammar& ExpressionGrammar() {
  static const Grammar grammar = Build();
  return grammar;
}

const char* ActionKindName(ActionKind kind) {
  // The generator emits an enum from these names, so they must be unique: a kind left out here
  // would yield a second raUnused, and the generated header would not compile.
  switch (kind) {
    case ActionKind::Accept:
      return "raAccept";
    case ActionKind::Error:
      return "raError";
    case ActionKind::Unused:
      return "raUnused";
    case ActionKind::Goal:
      return "raGoal";
    case ActionKind::Binary:
      return "raBinary";
    case ActionKind::Not:
      return "raNot";
    case ActionKind::Negate:
      return "raNegate";
    case ActionKind::Plus:
      return "raPlus";
    case ActionKind::Pass:
      return "raPass";
    case ActionKind::Paren:
      return "raParen";
    case ActionKind::Field:
      return "raField";
    case ActionKind::AliasField:
      return "raAliasField";
    case ActionKind::True:
      return "raTrue";
    case ActionKind::False:
      return "raFalse";
    case ActionKind::String:
      return "raString";
    case ActionKind::Number:
      return "raNumber";
    case ActionKind::Function:
      return "raFunction";
  }
  return "raUnused";
}

}  // namespace lalrgen
