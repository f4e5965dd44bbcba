#include "engine/table/hooks.h"

namespace qv {

void ClearIndexHooks() {
  Hooks().IndexHooks = IndexHookTable{};
  Hooks().IndexEnginePresent = false;
}

void ClearExprHooks() {
  Hooks().ExprHooks = ExprHookTable{};
  Hooks().KeyExprHook = nullptr;
  Hooks().CurrentKeyExpr = nullptr;
  Hooks().ExprEnginePresent = false;
}

void ClearMemoHooks() {
  Hooks().MemoHooks = MemoHookTable{};
}

}  // namespace qv
