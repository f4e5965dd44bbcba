// The evaluator of compiled expressions: runs the postfix code against the
// current records of the open tables and leaves the result where the
// expression's result pointer points.
#pragma once

#include "engine/expr/compiler.h"

namespace qv {

// Evaluates and answers the result pointer: a zero-terminated text for C
// and M, a double for N and D, a 32-bit integer (1 or 0) for L. Valid until
// the next evaluation of the same expression. nullptr for a null handle.
void* EvaluateExpr(CompiledExpr* handle);

// Reads a decimal number as a stored numeric field (and VAL) is read:
// leading blanks, an optional sign, digits, an optional fraction and (when
// `exponent`) an exponent; stops at the first character that does not fit,
// so "12AB" reads as 12 and "" as 0. Never reads beyond the n bytes.
double ReadNumber(const char* p, size_t n, bool exponent);

// SOUNDEX of a text (four characters); exposed for the index engine's keys.
void SoundexCode(const char* text, char out[5]);

}  // namespace qv
