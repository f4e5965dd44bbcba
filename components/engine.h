// Start and end of the whole engine, in the documented order. An application
// (or the command-line tool) calls EngineStart once before any engine work and
// EngineShutdown once at the end.
#pragma once

namespace qv {

// Table engine (with the engine services' part first), the dataset layer's
// date layout from the system's short date format, the expression engine, the
// memo store.
void EngineStart();
// Closes every work area, writing headers and end-of-file markers.
void EngineShutdown();

}  // namespace qv
