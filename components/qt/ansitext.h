// Engine texts (ANSI code page) to Qt's strings and back, for every Qt
// side of the components and the programs.
#pragma once

#include <QString>
#include <string>

#include "engine/platform/codepage.h"

namespace qv {

inline QString FromAnsi(const std::string& text) {
  return QString::fromStdString(platform::AnsiToUtf8(text));
}
inline std::string ToAnsi(const QString& text) {
  return platform::Utf8ToAnsi(text.toStdString());
}

}  // namespace qv
