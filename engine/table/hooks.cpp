/*
 * Defines the hook tables, empty at start, and clears each by assigning a fresh one, so a slot
 * added later is reset without further code.
 */
#include "engine/table/hooks.h"

namespace qv {

IndexHookTable IndexHooks;
bool IndexEnginePresent = false;

ExprHookTable ExprHooks;
bool ExprEnginePresent = false;
const uint8_t* (*KeyExprHook)() = nullptr;
CompiledExpr* CurrentKeyExpr = nullptr;

MemoHookTable MemoHooks;

void ClearIndexHooks() {
  IndexHooks = IndexHookTable{};
  IndexEnginePresent = false;
}

void ClearExprHooks() {
  ExprHooks = ExprHookTable{};
  KeyExprHook = nullptr;
  CurrentKeyExpr = nullptr;
  ExprEnginePresent = false;
}

void ClearMemoHooks() {
  MemoHooks = MemoHookTable{};
}

}  // namespace qv
