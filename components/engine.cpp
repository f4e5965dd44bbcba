/*
 * Starts and stops the engine by calling its subsystems in a fixed order, with all settings reset
 * before the first of them starts.
 */
#include "components/engine.h"

#include "components/warnings.h"
#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/memo/memo.h"
#include "engine/services/dates.h"
#include "engine/services/start.h"
#include "engine/table/workarea.h"

namespace qv {

void ResetEngineSettings() {
  ResetServicesSettings();
  ResetTableSettings();
  ResetExprSettings();
  ResetIndexSettings();
  ResetMemoSettings();
  ResetComponentSettings();
}

void EngineStart() {
  ResetEngineSettings();
  StartTableEngine();
  DateFormatFromSystem();
  StartExprEngine();
  StartIndexEngine();
  StartMemoStore();
}

// Only the index and table engines are ended here, the index engine first.
void EngineShutdown() {
  EndIndexEngine();
  EndTableEngine();
}

}  // namespace qv
