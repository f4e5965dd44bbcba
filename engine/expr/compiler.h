// Compilation of expression texts to typed postfix code (CompiledExpr), its
// release, validation of FOR conditions, and the working stack and pool on
// which the evaluator runs. The rest of the engine reaches these through
// ExprHooks, which StartExprEngine installs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/engine.h"
#include "engine/expr/blocklist.h"

namespace qv {

// Value types of compiled code and of the working stack (the same numbers as
// the lexer's literal tokens).
enum ValueType : int32_t {
  vtChar = 331,     // C: pointer to a zero-terminated string
  vtNumber = 332,   // N: 64-bit float
  vtLogical = 333,  // L: 32-bit integer 1 or 0; also small integers in code
  vtDate = 334,     // D: day number, 1e100 for a blank date
  vtMemo = 335,     // M: pointer to the memo text in the working pool
};

// Operations of compiled code. Functions use their token codes; fields use
// the field tokens (321..325 plain, 326..330 with alias).
enum Opcode : int32_t {
  opPush = 0,
  opEnd = -1,
  opAddNN = 347,
  opAddND = 348,
  opAddDN = 349,
  opConcat = 350,
  opSubNN = 351,
  opSubDN = 352,
  opSubDD = 353,
  opConcatTrim = 354,  // trailing blanks of the left operand move to the end
  opMul = 355,
  opDiv = 356,
  opPower = 357,
  opEqN = 358,
  opEqD = 359,
  opEqC = 360,
  opEqL = 361,
  opExactEq = 362,
  opContained = 363,
  opGtN = 364,
  opGtD = 365,
  opGtC = 366,
  opLtN = 367,
  opLtD = 368,
  opLtC = 369,
  opNeN = 370,
  opNeD = 371,
  opNeC = 372,
  opNeL = 373,
  opLeN = 374,
  opLeD = 375,
  opLeC = 376,
  opGeN = 377,
  opGeD = 378,
  opGeC = 379,
  opOr = 380,
  opAnd = 381,
  opNot = 382,
  opNegate = 383,
};

union CellValue {
  double number;     // N, D
  int32_t integer;   // L and carried integers
  const char* text;  // C, M
};

// One cell of compiled code or of the working stack.
struct StackCell {
  int32_t opcode = 0;  // 0 for a value cell
  int32_t argc = 0;    // operands the operation takes from the working stack
  int32_t type = 0;    // ValueType of a value cell
  CellValue value{0.0};
};

class RecordTest;
struct DbfFile;

// A compiled expression: postfix code, its constants, its working stack and
// pool, and the description of its result. Lives in the process-wide list
// of compiled expressions from AssignExpr to FreeExpr.
struct CompiledExpr {
  std::string source_text;
  char result_type = ' ';  // C, N, L, D or M
  uint16_t result_width = 0;
  uint8_t result_decimals = 0;
  void* result = nullptr;  // pool base (C, M) or the first working cell's value
  BlockList constants;     // copies of the string literals
  StackCell* static_cursor = nullptr;
  StackCell* working_cursor = nullptr;
  StackCell* static_head = nullptr;   // first cell of the code
  StackCell* working_head = nullptr;  // bottom cell of the working stack
  uint16_t pool_size = 0;
  char* pool_base = nullptr;
  char* pool_pos = nullptr;

  // Storage behind the heads. The working stack is sized at compile time to
  // the deepest point of the code, so an evaluation never allocates.
  std::vector<StackCell> code;
  std::vector<StackCell> working;
  std::vector<char> pool;
  // The quick test of the expression on a record's bytes (prefilter.h),
  // made when first asked for, for the table it was asked for; `quick_made`
  // tells a test that could not be made from one not made yet.
  std::shared_ptr<const RecordTest> quick_test;
  const DbfFile* quick_table = nullptr;
  bool quick_made = false;
};

// The expression engine's state in an engine.
struct ExprState {
  // Working-pool size of expressions whose result is a memo (256).
  uint16_t MemoPoolSize = 256;
  // Every live compiled expression, owned here from AssignExpr to FreeExpr;
  // those a program leaves end with the engine.
  std::unordered_map<const CompiledExpr*, std::unique_ptr<CompiledExpr>> CompiledExprs;
  // The record the stack routines and the evaluator work on.
  CompiledExpr* CurrentExpr = nullptr;
  // Set when the next push goes into the bottom working cell.
  bool WorkingEmpty = true;

  ExprState() = default;
  ExprState(const ExprState&) = delete;
  ExprState& operator=(const ExprState&) = delete;
};
inline ExprState& Exprs() {
  return EngineState<ExprState, EnginePart::kExpr>();
}

// Compiles a text; nullptr when it does not compile (the error is reported).
CompiledExpr* AssignExpr(const std::string& text);
// Releases a compiled expression and sets the handle to nullptr; a null
// handle, or one that is not a live compiled expression, is ignored.
void FreeExpr(CompiledExpr*& handle);
// 0 when the text compiles to a logical expression; 359 for an empty text,
// 362 for a non-logical one, else the code of the failed compilation. Never
// raises; leaves ErrorCode at 0.
uint16_t ValidateExpr(const std::string& text);

// Puts the expression engine's settings back to their initial values (the
// memo pool size).
void ResetExprSettings();
// Resets the settings and installs the expression engine's ExprHooks.
void StartExprEngine();

}  // namespace qv
