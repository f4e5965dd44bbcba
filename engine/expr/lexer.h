// The lexer of the expression language: it cuts the text held in
// ExprTextBuffer into tokens, tells field names from function names, copies
// string literals into the compilation's constant list and keeps the width
// trackers from which the result description is computed after parsing.
// One compilation at a time: all state is process-wide.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/blocklist.h"

namespace qv {

// Token codes. Single characters are their own codes; 256 is the parser's
// error token; 0 or a negative code is the end of input.
enum TokenCode : int {
  tkEnd = 0,
  tkError = 256,
  tkABS = 257,
  tkASC = 259,
  tkAT = 261,
  tkCDOW = 264,
  tkCHR = 266,
  tkCMONTH = 267,
  tkCTOD = 269,
  tkDATE = 270,
  tkDAY = 271,
  tkDELETED = 272,
  tkDOW = 274,
  tkDTOC = 275,
  tkDTOS = 277,
  tkIIF = 283,
  tkINT = 284,
  tkLEFT = 288,
  tkLEN = 289,
  tkLOWER = 292,
  tkLTRIM = 293,
  tkMAX = 294,
  tkMIN = 295,
  tkMOD = 296,
  tkMONTH = 297,
  tkRECNO = 300,
  tkREPLICATE = 301,
  tkRIGHT = 302,
  tkROUND = 303,
  tkRTRIM = 305,
  tkSOUNDEX = 308,
  tkSPACE = 310,
  tkSTR = 311,
  tkSTUFF = 312,
  tkSUBSTR = 313,
  tkTRIM = 316,
  tkUPPER = 318,
  tkVAL = 319,
  tkYEAR = 320,
  C_FIELD = 321,
  N_FIELD = 322,
  L_FIELD = 323,
  D_FIELD = 324,
  M_FIELD = 325,
  C_ALIAS_FIELD = 326,
  N_ALIAS_FIELD = 327,
  L_ALIAS_FIELD = 328,
  D_ALIAS_FIELD = 329,
  M_ALIAS_FIELD = 330,
  STRING = 331,
  NUMBER = 332,
  IDENT = 336,
  tkFALSE = 337,
  tkTRUE = 338,
  tkNOT = 339,
  tkOR = 340,
  tkAND = 341,
  NE = 342,
  LE = 343,
  GE = 344,
  EQEQ = 345,
  tkDOLLAR = 346,
};

// The text being compiled: 256 characters and a terminating zero.
constexpr int kExprTextSize = 256;

// The characters of all string literals of one compilation, each closed by
// a zero byte.
constexpr int kLiteralBufferSize = 512;

struct WidthTrackerSet {
  uint8_t LastFieldLen = 0;     // length of the latest field; 0 after a literal or keyword
  uint8_t ResultDecimals = 19;  // 19: unset
  uint16_t PoolBytes = 0;       // working-pool bytes the evaluation needs
};
constexpr uint8_t kDecimalsUnset = 19;

struct KeywordEntry {
  const char* spelling;  // at most 10 characters
  int16_t code;
  uint16_t pool_need;  // working-pool bytes of the function's result
};
constexpr int kKeywordCount = 68;

// Values of the latest token, read by the semantic actions.
struct TokenValueSet {
  const char* text = nullptr;  // STRING: the literal's copy in the constant list
  double number = 0;           // NUMBER
  int32_t field = 0;           // field tokens: 1-based field number
  int32_t area = 0;            // alias forms: the work-area number
};

// The full name of a function token ("SUBSTR" for tkSUBSTR), "" for others.
const char* FunctionName(int code);

// The text of the latest compilation (what a syntax error was found in).
std::string LastExprText();
// The first name in `text` that is neither a field of a table open (as the
// lexer resolves it, in the current work area or by alias) nor a function
// or keyword of the language, followed by "(" when the text calls it; ""
// when every name is known. Uses the lexer: never during a compilation.
std::string UnknownExprName(const std::string& text);

}  // namespace qv
