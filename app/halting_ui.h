// The UI services of the two programs: Qt's, and the end of the program
// when an error halts it (the engine asks; the program ends itself, its exit
// handlers running).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "components/qt/qtui.h"

namespace qv {

class HaltingQtUiServices : public QtUiServices {
 public:
  void Halt(int exit_code) override {
    std::fflush(nullptr);
    std::exit(exit_code);
  }
};

}  // namespace qv
