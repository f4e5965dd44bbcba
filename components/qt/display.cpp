/*
 * Decides from environment variables, and at most a brief socket connection, whether a window
 * could open, without touching Qt. The checks run from cheapest to dearest: platform name, Wayland
 * variable, then the X socket. Whatever the probe cannot judge counts as reachable, so only a
 * refused local connection or an unset DISPLAY yields a message.
 */
#include "components/qt/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Whether the X server of a local display (":N" or ":N.S") accepts a
// connection on its socket; a display on another host is taken as given.
bool LocalXServerAnswers(const std::string& display) {
  if (display.empty() || display[0] != ':') return true;
  // ":10.0" gives "10"; without a dot, npos - 1 is still large enough to take the whole rest.
  const std::string number = display.substr(1, display.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string path = "/tmp/.X11-unix/X" + number;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return true;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  bool answers = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!answers) {
    // Linux servers also listen in the abstract name space.
    sockaddr_un abstract{};
    // The zero byte left at sun_path[0] marks an abstract name. Its extent comes from the length
    // passed to connect, so trailing zeros must not be counted.
    abstract.sun_family = AF_UNIX;
    std::memcpy(abstract.sun_path + 1, path.c_str(), path.size());
    answers = connect(s, reinterpret_cast<const sockaddr*>(&abstract),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
  }
  close(s);
  return answers;
}

}  // namespace

std::string NoDisplayMessage(const std::string& program) {
  const std::string platform = Env("QT_QPA_PLATFORM");
  const bool desktop = platform.empty() || platform.starts_with("xcb") ||
                       platform.starts_with("wayland");
  if (!desktop) return "";
  // A platform forced to xcb cannot use Wayland, so DISPLAY still decides.
  if (!Env("WAYLAND_DISPLAY").empty() && !platform.starts_with("xcb")) return "";
  const std::string display = Env("DISPLAY");
  const std::string advice =
      ": a display is needed to show the window; run it on an X or Wayland desktop "
      "(or with QT_QPA_PLATFORM=offscreen, for a window nobody sees)";
  if (display.empty()) return program + ": no display (DISPLAY is not set)" + advice;
  if (!LocalXServerAnswers(display))
    return program + ": no X server answers on DISPLAY " + display + advice;
  return "";
}

}  // namespace qv
