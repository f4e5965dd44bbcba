// Whether a program with windows has a display to show them on, asked
// before the Qt application is made: without one Qt's platform plugin
// fails and ends the process with an abort, where the user should read
// what is missing.
#pragma once

#include <string>

namespace qv {

// Empty when a window can be shown: QT_QPA_PLATFORM names a platform other
// than the desktop ones (offscreen, vnc, ...), a Wayland display is named,
// or the X display DISPLAY names can be reached. Otherwise the message
// that says a display is needed and why there is none, for the program
// to print before it exits.
std::string NoDisplayMessage(const std::string& program);

}  // namespace qv
