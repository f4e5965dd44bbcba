/*
 * Compiles expression text into a CompiledExpr: a row of stack cells in postfix order, with the
 * buffers needed to run them. AssignExpr resets the lexer, makes the new expression current and
 * runs the parser; SemanticAction checks operand types and appends cells to that current
 * expression through PushSD and EmitOp. Only after a successful parse are the constants taken over
 * from the lexer, the buffers sized and the result described. CompiledExprs owns the finished
 * expressions until FreeExpr. ValidateExpr compiles on trial, and ExprEngineLayer offers the whole
 * to the table engine.
 */
#include "engine/expr/compiler.h"

#include <algorithm>

#include "engine/expr/compiler_internal.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/lexer.h"
#include "engine/expr/lexer_internal.h"
#include "engine/expr/parser.h"
#include "engine/expr/prefilter.h"
#include "engine/expr/uyactabl.h"
#include "engine/services/errors.h"
#include "engine/table/hooks.h"

namespace qv {

namespace {

// The letter stored as an expression's result_type, which later decides where the result lies and
// how wide it is; a type outside the five gives a blank.
char TypeLetter(int32_t type) {
  switch (type) {
    case vtChar:
      return 'C';
    case vtNumber:
      return 'N';
    case vtLogical:
      return 'L';
    case vtDate:
      return 'D';
    case vtMemo:
      return 'M';
  }
  return ' ';
}

// The operators' opcodes by operand types, and their names in messages.
struct OperatorForm {
  int token;
  int32_t left, right;
  int32_t opcode;
  int32_t result;
};
constexpr int32_t C = vtChar, N = vtNumber, L = vtLogical, D = vtDate;
// A pair of operand types without a row is a type mismatch. A date minus a number has one and
// gives a date, a number minus a date has none; logical values can be compared with = and <> but
// not ordered.
const OperatorForm kOperators[] = {
    {'+', N, N, opAddNN, N},
    {'+', N, D, opAddND, D},
    {'+', D, N, opAddDN, D},
    {'+', C, C, opConcat, C},
    {'-', N, N, opSubNN, N},
    {'-', D, N, opSubDN, D},
    {'-', D, D, opSubDD, N},
    {'-', C, C, opConcatTrim, C},
    {'*', N, N, opMul, N},
    {'/', N, N, opDiv, N},
    {'^', N, N, opPower, N},
    {'=', N, N, opEqN, L},
    {'=', D, D, opEqD, L},
    {'=', C, C, opEqC, L},
    {'=', L, L, opEqL, L},
    {EQEQ, C, C, opExactEq, L},
    {tkDOLLAR, C, C, opContained, L},
    {'>', N, N, opGtN, L},
    {'>', D, D, opGtD, L},
    {'>', C, C, opGtC, L},
    {'<', N, N, opLtN, L},
    {'<', D, D, opLtD, L},
    {'<', C, C, opLtC, L},
    {NE, N, N, opNeN, L},
    {NE, D, D, opNeD, L},
    {NE, C, C, opNeC, L},
    {NE, L, L, opNeL, L},
    {LE, N, N, opLeN, L},
    {LE, D, D, opLeD, L},
    {LE, C, C, opLeC, L},
    {GE, N, N, opGeN, L},
    {GE, D, D, opGeD, L},
    {GE, C, C, opGeC, L},
    {tkOR, L, L, opOr, L},
    {tkAND, L, L, opAnd, L},
};

const char* OperatorName(int token) {
  switch (token) {
    case EQEQ:
      return "==";
    case tkDOLLAR:
      return "$";
    case NE:
      return "<>";
    case LE:
      return "<=";
    case GE:
      return ">=";
    case tkOR:
      return ".OR.";
    case tkAND:
      return ".AND.";
    case '^':
      return "** or ^";
    case '+':
      return "+";
    case '-':
      return "-";
    case '*':
      return "*";
    case '/':
      return "/";
    case '=':
      return "=";
    case '>':
      return ">";
    case '<':
      return "<";
  }
  return "?";
}

// Argument types and result of each function form.
struct FunctionForm {
  int token;
  int argc;
  int32_t args[4];
  int32_t result;
};
// One row for each accepted combination of argument count and types, so a name may appear more
// than once: MIN takes two numbers or two dates, STR one to three numbers. IIF has a row only for
// character branches. A new form with more than four arguments needs a larger `args`.
const FunctionForm kFunctions[] = {
    {tkABS, 1, {N}, N},
    {tkINT, 1, {N}, N},
    {tkASC, 1, {C}, N},
    {tkLEN, 1, {C}, N},
    {tkVAL, 1, {C}, N},
    {tkAT, 2, {C, C}, N},
    {tkROUND, 2, {N, N}, N},
    {tkMOD, 2, {N, N}, N},
    {tkMIN, 2, {N, N}, N},
    {tkMAX, 2, {N, N}, N},
    {tkMIN, 2, {D, D}, D},
    {tkMAX, 2, {D, D}, D},
    {tkYEAR, 1, {D}, N},
    {tkMONTH, 1, {D}, N},
    {tkDAY, 1, {D}, N},
    {tkDOW, 1, {D}, N},
    {tkRECNO, 0, {}, N},
    {tkCTOD, 1, {C}, D},
    {tkDATE, 0, {}, D},
    {tkDELETED, 0, {}, L},
    {tkCDOW, 1, {D}, C},
    {tkCMONTH, 1, {D}, C},
    {tkDTOC, 1, {D}, C},
    {tkDTOS, 1, {D}, C},
    {tkCHR, 1, {N}, C},
    {tkSPACE, 1, {N}, C},
    {tkLOWER, 1, {C}, C},
    {tkUPPER, 1, {C}, C},
    {tkLTRIM, 1, {C}, C},
    {tkRTRIM, 1, {C}, C},
    {tkTRIM, 1, {C}, C},
    {tkSOUNDEX, 1, {C}, C},
    {tkLEFT, 2, {C, N}, C},
    {tkRIGHT, 2, {C, N}, C},
    {tkREPLICATE, 2, {C, N}, C},
    {tkSUBSTR, 3, {C, N, N}, C},
    {tkSTUFF, 4, {C, N, N, C}, C},
    {tkIIF, 3, {L, C, C}, C},
    {tkSTR, 1, {N}, C},
    {tkSTR, 2, {N, N}, C},
    {tkSTR, 3, {N, N, N}, C},
};

// Always answers false, so that a rule can return the call as its own failure.
bool Mismatch(const char* what, const std::string& name) {
  ExprError(std::string("PARSER:Type mismatch in ") + what + " \"" + name + "\"");
  return false;
}

// Cells of the code under construction go on after the static cursor.
StackCell* SStackCheck() {
  // Needs a CurrentExpr. The returned pointer holds only until the next cell is added, since the
  // vector may move its cells as it grows.
  CompiledExpr* e = Exprs().CurrentExpr;
  e->code.emplace_back();
  return &e->code.back();
}

// Deepest point of the working stack that the code reaches.
size_t WorkingDepth(const std::vector<StackCell>& code) {
  // `deepest` starts at 1 because AssignExpr points results at the first working cell, which must
  // exist.
  size_t depth = 0, deepest = 1;
  for (const StackCell& c : code) {
    if (c.opcode == opEnd) break;
    if (c.opcode == opPush) {
      ++depth;
    } else {
      // An operation takes its arguments and leaves one result, so one without arguments deepens
      // the stack like a push. For 1+2*3 the depth runs 1, 2, 3, then 2 after the product and 1
      // after the sum, which makes the deepest 3. The min keeps the unsigned depth from wrapping
      // below zero.
      depth = depth - std::min<size_t>(depth, c.argc) + 1;
    }
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

// Derives the width and decimals of the result from what the lexer tracked during the parse, so it
// must run before the lexer is reset for another text. The memo case also needs pool_size to be
// set.
void DescribeResult(CompiledExpr* e) {
  const WidthTrackerSet& w = Lexer().WidthTrackers;
  e->result_decimals = 0;
  switch (e->result_type) {
    case 'C':
      // The field's length is taken only when the pool needs exactly that length plus one byte;
      // otherwise the width is 0.
      e->result_width = w.PoolBytes == w.LastFieldLen + 1 ? w.LastFieldLen : 0;
      break;
    case 'N': {
      uint8_t decimals = w.ResultDecimals <= 18 ? w.ResultDecimals : 2;
      e->result_decimals = decimals;
      // The tracked length counts only if it has room for the decimals and two more characters.
      // With 2 decimals a length of 8 is kept, while a length of 3 is replaced by 13.
      e->result_width = w.LastFieldLen >= decimals + 2 ? w.LastFieldLen : decimals + 11;
      break;
    }
    case 'D':
      e->result_width = 8;
      break;
    case 'L':
      e->result_width = 1;
      break;
    case 'M':
      e->result_width = e->pool_size;
      break;
  }
}

// Frees a live compiled expression; no pointer of the engine is left on it.
void DestroyExpr(CompiledExpr* e) {
  // Cleared first, because erasing the map entry destroys the object.
  if (Exprs().CurrentExpr == e) Exprs().CurrentExpr = nullptr;
  Exprs().CompiledExprs.erase(e);
}

}  // namespace

// Carries out one grammar rule: checks the types in `rhs`, appends the cells and sets the type of
// `result`. Operands have put their cells in place before the operator adds its own, which gives
// the postfix order. False means that a mismatch has been reported. Rules without an action of
// their own leave `result` untouched.
bool SemanticAction(int rule, const ParseValue* rhs, ParseValue& result) {
  const int symbol = ParseRuleSymbol[rule];
  switch (ParseRuleAction[rule]) {
    case raGoal:
      EmitOp(opEnd, 0);
      Exprs().CurrentExpr->result_type = TypeLetter(rhs[0].type);
      return true;
    case raBinary:
      for (const OperatorForm& f : kOperators) {
        if (f.token == symbol && f.left == rhs[0].type && f.right == rhs[2].type) {
          EmitOp(f.opcode, 2);
          result.type = f.result;
          return true;
        }
      }
      return Mismatch("expression", OperatorName(symbol));
    case raNot:
      if (rhs[1].type != vtLogical) return Mismatch("expression", ".NOT.");
      EmitOp(opNot, 1);
      result.type = vtLogical;
      return true;
    case raNegate:
      if (rhs[1].type != vtNumber) return Mismatch("expression", "Unary -");
      EmitOp(opNegate, 1);
      result.type = vtNumber;
      return true;
    case raPlus:
      if (rhs[1].type != vtNumber) return Mismatch("expression", "Unary +");
      // Unary plus changes nothing at run time, so it is only type-checked and adds no cell.
      result.type = vtNumber;
      return true;
    case raPass:
      return true;
    case raParen:
      result.type = rhs[1].type;
      return true;
    case raField:
    case raAliasField: {
      const bool alias = ParseRuleAction[rule] == raAliasField;
      // The field, and for an aliased one the area after it, are pushed as integer operands of the
      // field opcode. They go under vtLogical because PushSD accepts no separate integer type; the
      // field's real type is set below.
      CellValue v;
      v.integer = rhs[0].token.field;
      PushSD(vtLogical, v);
      if (alias) {
        v.integer = rhs[0].token.area;
        PushSD(vtLogical, v);
      }
      EmitOp(symbol, alias ? 2 : 1);
      static const int32_t kTypes[] = {vtChar, vtNumber, vtLogical, vtDate, vtMemo};
      // The field symbols come in groups of five in the order of kTypes, so offsets 0 and 5 from
      // C_FIELD both give vtChar and offset 6 gives vtNumber.
      result.type = kTypes[(symbol - C_FIELD) % 5];
      return true;
    }
    case raTrue:
    case raFalse: {
      CellValue v;
      v.integer = ParseRuleAction[rule] == raTrue ? 1 : 0;
      PushSD(vtLogical, v);
      result.type = vtLogical;
      return true;
    }
    case raString: {
      CellValue v;
      v.text = rhs[0].token.text;
      PushSD(vtChar, v);
      result.type = vtChar;
      return true;
    }
    case raNumber: {
      CellValue v;
      v.number = rhs[0].token.number;
      PushSD(vtNumber, v);
      result.type = vtNumber;
      return true;
    }
    case raFunction: {
      // A call with n arguments has 2n+2 symbols: name, parentheses, arguments and the commas
      // between them. Two arguments make 6 symbols, hence (6-2)/2 = 2, and they stand at rhs[2]
      // and rhs[4]. An empty call has 3, which the integer division turns into 0.
      const int argc = (ParseRuleLength[rule] - 2) / 2;
      for (const FunctionForm& f : kFunctions) {
        if (f.token != symbol || f.argc != argc) continue;
        bool match = true;
        for (int k = 0; k < argc; ++k) match = match && rhs[2 + 2 * k].type == f.args[k];
        // Another row may have the same name and count with other types, so the search goes on.
        if (!match) continue;
        EmitOp(symbol, argc);
        result.type = f.result;
        return true;
      }
      return Mismatch("function", FunctionName(symbol));
    }
    default:
      return true;
  }
}

// Appends a constant or a field operand. A type outside the four, memo included, is reported and
// adds no cell.
void PushSD(int32_t type, CellValue value) {
  if (type != vtChar && type != vtNumber && type != vtLogical && type != vtDate) {
    ReportError(kErrExprType,
                "Unknown data type (none of \"C\",\"N\",\"F\",\"L\",\"D\"or\"M\") [PARSER/PushSD]");
    return;
  }
  StackCell* c = SStackCheck();
  c->opcode = opPush;
  c->argc = 0;
  c->type = type;
  c->value = value;
}

void EmitOp(int32_t opcode, int32_t argc) {
  StackCell* c = SStackCheck();
  c->opcode = opcode;
  c->argc = argc;
  c->type = 0;
}

// Answers the new expression, which CompiledExprs owns, or nullptr when the parse fails. An
// exception from the parse is passed on after the same clean-up.
CompiledExpr* AssignExpr(const std::string& text) {
  // Only a leftover expression error is cleared; codes outside that range stay.
  if (Errors().ErrorCode >= kErrExprFirst && Errors().ErrorCode <= kErrExprLast)
    Errors().ErrorCode = 0;
  auto made = std::make_unique<CompiledExpr>();
  CompiledExpr* e = made.get();
  Exprs().CompiledExprs.emplace(e, std::move(made));
  ResetLexer(text);
  Exprs().CurrentExpr = e;
  Exprs().WorkingEmpty = true;
  int failed;
  try {
    failed = ParseDriver();
  } catch (...) {
    // Until the parse succeeds the string constants still belong to the lexer, so freeing the
    // expression would not free them.
    BlockFreeAll(Lexer().LexConstants);
    DestroyExpr(e);
    throw;
  }
  if (failed) {
    BlockFreeAll(Lexer().LexConstants);
    FreeExpr(e);
    return nullptr;
  }
  // The move hands over the blocks without relocating them, so text pointers held in the cells
  // remain valid.
  e->constants = std::move(Lexer().LexConstants);
  e->source_text = text;
  e->pool_size = e->result_type == 'M' ? Exprs().MemoPoolSize : Lexer().WidthTrackers.PoolBytes;
  // One byte beyond the pool always holds a zero, so that even an empty pool
  // has a valid text to point at.
  e->pool.assign(size_t(e->pool_size) + 1, 0);
  e->pool_base = e->pool_pos = e->pool.data();
  e->working.assign(WorkingDepth(e->code), StackCell());
  // The cursors point into the vectors, so they are taken only now that code and working have
  // their final sizes; growing either later would leave them dangling.
  e->static_head = e->static_cursor = e->code.data();
  e->working_head = e->working_cursor = e->working.data();
  const bool in_pool = e->result_type == 'C' || e->result_type == 'M';
  // Character and memo results are read from the start of the pool, the others from the first
  // working cell.
  e->result = in_pool ? static_cast<void*>(e->pool_base) : &e->working_head->value;
  DescribeResult(e);
  return e;
}

void FreeExpr(CompiledExpr*& handle) {
  // The lookup goes by address in the current engine's map. A handle not found there is neither
  // freed nor set to nullptr.
  if (!handle || !Exprs().CompiledExprs.contains(handle)) return;
  DestroyExpr(handle);
  handle = nullptr;
}

// Compiles a copy of `text`, without trailing blanks and control characters, and throws the result
// away. Answers 0 for a logical expression, kErrExprNotLogical for one of another type, or the
// error code of the failed compilation.
uint16_t ValidateExpr(const std::string& text) {
  std::string t = text;
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.pop_back();
  if (t.empty()) return kErrExprEmpty;
  const bool saved_handling = SetHandleErrorsAtOnce(false);
  const uint16_t saved_pool = Exprs().MemoPoolSize;
  // The trial is never evaluated, so a memo result needs no pool beyond its single closing zero.
  Exprs().MemoPoolSize = 0;
  uint16_t code;
  try {
    CompiledExpr* e = AssignExpr(t);
    code = e ? (e->result_type == 'L' ? 0 : kErrExprNotLogical) : Errors().ErrorCode;
    FreeExpr(e);
  } catch (const EQuorvinError&) {
    code = Errors().ErrorCode;
  }
  SetHandleErrorsAtOnce(saved_handling);
  // The outcome is in `code` by now; the engine's error state is left at 0, whatever it held
  // before the call.
  Errors().ErrorCode = 0;
  Exprs().MemoPoolSize = saved_pool;
  return code;
}

namespace {

// How the table engine reaches the expression engine.
class ExprEngineLayer final : public ExprLayer {
 public:
  CompiledExpr* Compile(const std::string& text) override { return AssignExpr(text); }
  void Free(CompiledExpr*& handle) override { FreeExpr(handle); }
  const uint8_t* Evaluate(CompiledExpr* handle) override {
    return static_cast<const uint8_t*>(EvaluateExpr(handle));
  }
  std::string ShortToString(const uint8_t* s) override {
    // The first byte is the length: 3 followed by ABC gives "ABC".
    return s ? std::string(reinterpret_cast<const char*>(s) + 1, s[0]) : std::string();
  }
  const RecordTest* QuickTest(CompiledExpr* handle, const DbfFile& t) override {
    if (handle == nullptr) return nullptr;
    // The test is built for one table and kept in the expression, so it is made again when another
    // table asks. That replaces the old one, so a pointer answered earlier must not be used after
    // a call with a different table. quick_made, not the pointer, tells whether a test was made,
    // so an empty answer is kept as well.
    if (!handle->quick_made || handle->quick_table != &t) {
      handle->quick_test = RecordPrefilter::Make(*handle, t);
      handle->quick_table = &t;
      handle->quick_made = true;
    }
    return handle->quick_test.get();
  }
};

}  // namespace

void ResetExprSettings() {
  Exprs().MemoPoolSize = 256;
}

// Compilation through the table engine's hooks works only after this call, which also puts the
// memo pool size back to its initial value.
void StartExprEngine() {
  ResetExprSettings();
  Hooks().ExprHooks = std::make_unique<ExprEngineLayer>();
}

}  // namespace qv
