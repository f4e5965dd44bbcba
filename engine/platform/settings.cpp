/*
 * Resets the platform layer through the setters its modules already offer, so it holds no state of
 * its own; nullopt and nullptr stand for no override.
 */
#include "engine/platform/settings.h"

#include <optional>

#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/locale.h"
#include "engine/platform/system.h"

namespace qv::platform {

void ResetPlatformSettings() {
  SetAnsiCodePage(1252);
  SetOemCodePage(437);
  SetUserLanguageOverride(std::nullopt);
  ResetRegionalSettings();
  SetLocalTimeOverride(std::nullopt);
  SetTickCountSource(nullptr);
  ClearFileFault();
  SetDiskFreeOverride(std::nullopt);
}

}  // namespace qv::platform
