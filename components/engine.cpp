#include "components/engine.h"

#include "engine/index/index.h"
#include "engine/services/dates.h"
#include "engine/table/workarea.h"

namespace qv {

// Declared by the expression engine and the memo store.
void StartExprEngine();
void StartMemoStore();

void EngineStart() {
  StartTableEngine();
  DateFormatFromSystem();
  StartExprEngine();
  StartIndexEngine();
  StartMemoStore();
}

void EngineShutdown() {
  EndIndexEngine();
  EndTableEngine();
}

}  // namespace qv
