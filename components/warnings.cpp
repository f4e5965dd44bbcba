/*
 * Shows the dataset components' warnings through the platform's message box while WarningMode is
 * 2, and drops them otherwise.
 */
#include "components/warnings.h"

#include "engine/platform/codepage.h"
#include "engine/platform/ui.h"

namespace qv {

void ShowWarning(const std::string& text) {
  if (Components().WarningMode == 2) platform::Ui().ShowMessage(text);
}

void ShowResourceWarning(const std::string& resource_text, const std::string& arg) {
  if (Components().WarningMode != 2) return;
  // Converted before the insertion, because `arg` is ANSI already; only the first "%s" is
  // replaced.
  std::string text = platform::OemToAnsi(resource_text);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  platform::Ui().ShowMessage(text);
}

void ResetComponentSettings() {
  Components().WarningMode = 2;
}

}  // namespace qv
