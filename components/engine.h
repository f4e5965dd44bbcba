// Start and end of the whole engine, in the documented order. An application
// (or the command-line tool) calls EngineStart once before any engine work and
// EngineShutdown once at the end.
#pragma once

namespace qv {

// Every subsystem's settings back to their initial values, in one place:
// services, table engine, expression engine, index engine, memo store,
// components. The platform's settings (code pages, regional settings,
// overrides) are the application's and stay as they are.
void ResetEngineSettings();

// The engine's settings reset (ResetEngineSettings), then the table engine
// (with the engine services' part first), the dataset layer's date layout
// from the system's short date format, the expression engine, the index
// engine, the memo store.
void EngineStart();
// Closes every work area, writing headers and end-of-file markers.
void EngineShutdown();

}  // namespace qv
