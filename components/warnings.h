// The one routine through which the dataset components warn the user
// (corrected field definitions, a table that could not be created, a lock
// that failed). Whether a warning is shown at all is decided by a
// process-wide mode that the application may change.
#pragma once

#include <string>

#include "engine/core/engine.h"

namespace qv {

class TQvProgress100;
// The dataset layer's state in an engine.
struct ComponentState {
  // 2: warnings appear in the simple message box; any other value: nothing
  // is shown.
  int WarningMode = 2;
  // The one progress window of an index build at open, or none.
  TQvProgress100* CurrentProgressWindow = nullptr;
};
inline ComponentState& Components() {
  return EngineState<ComponentState, EnginePart::kComponents>();
}

// Shows the text as it is (mode 2 only).
void ShowWarning(const std::string& text);

// Shows a text that comes from the program's string resources: such texts
// are kept in the OEM code page and are turned into ANSI text first. A "%s"
// in the resource text is replaced by `arg` (which is ANSI already).
void ShowResourceWarning(const std::string& resource_text, const std::string& arg = "");

// Puts the settings of the components back to their initial values.
void ResetComponentSettings();

}  // namespace qv
