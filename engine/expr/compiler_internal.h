// The stack routines that the compiler, the lexer and the evaluator share
// (internal to the expression engine): they work on CurrentExpr's static
// code, working stack and pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/expr/compiler.h"

namespace qv {

void PushSD(int32_t type, CellValue value);
void EmitOp(int32_t opcode, int32_t argc);
// Pushes a value on the working stack (a C value is copied into the pool).
void PushWD(int32_t type, CellValue value);
// Pushes a C value of known length (may lie in the pool above the position).
void PushWString(const char* text, size_t length);
// Pops the top value: a C value's address (the pool position moves back to
// it), or the address of an N, L or D value; nullptr (error 356) for any
// other type, a memo value included.
void* PopWD();
// The address of the string in the top working cell, without popping.
char* TopString();
// Copies n bytes to the pool position; nullptr (error 354) when they do not fit.
char* Allocate(const void* source, size_t n);

}  // namespace qv
