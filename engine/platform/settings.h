// The platform layer's settings as one whole, for a fresh start: what an
// application or a test may have changed (code pages, the regional settings
// and the user's language, a fixed local time, a test clock, an armed file
// fault, a fixed free disk space) goes back to how a process begins.
#pragma once

namespace qv::platform {

// Code pages 1252/437, regional settings from the locale again, no language
// or local-time override, the real clock, no file fault, the real free disk
// space. The UI services are left as they are: the application installs
// them.
void ResetPlatformSettings();

}  // namespace qv::platform
