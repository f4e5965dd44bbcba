// The lexer's state during one compilation and its steps (internal to the
// expression engine): the text being read, the literal buffer, the width
// trackers, the latest token's values and the constant list, which the
// parser and the compiler's semantic actions read.
#pragma once

#include <string>

#include "engine/core/engine.h"
#include "engine/expr/blocklist.h"
#include "engine/expr/lexer.h"

namespace qv {

// Searched in order; the last entry is the sentinel "$EOT$" giving IDENT.
extern const KeywordEntry KeywordTable[kKeywordCount];

struct LexerState {
  char ExprTextBuffer[kExprTextSize + 1] = {};
  int ExprReadPos = 0;  // 0-based read position
  char LiteralBuffer[kLiteralBufferSize] = {};
  int LiteralPos = 0;  // next free byte of LiteralBuffer
  WidthTrackerSet WidthTrackers;
  TokenValueSet TokenValues;
  // The constant list the lexer fills during a compilation; the compiler
  // takes it over into the compiled expression.
  BlockList LexConstants;

  LexerState() = default;
  LexerState(const LexerState&) = delete;
  LexerState& operator=(const LexerState&) = delete;
};
inline LexerState& Lexer() {
  return EngineState<LexerState, EnginePart::kLexer>();
}

// Puts the text (its first 256 characters) into ExprTextBuffer and resets
// read position, literal buffer, constant list and trackers.
void ResetLexer(const std::string& text);
// The next token code; -1 at the end of the text or for an unclosed literal.
int NextToken();

}  // namespace qv
