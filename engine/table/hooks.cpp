/*
 * Destroys an optional subsystem's owned layer object, leaving its hook null, meaning absent.
 */
#include "engine/table/hooks.h"

namespace qv {

void ClearIndexHooks() {
  Hooks().IndexHooks.reset();
}

void ClearExprHooks() {
  Hooks().ExprHooks.reset();
}

void ClearMemoHooks() {
  Hooks().MemoHooks.reset();
}

}  // namespace qv
