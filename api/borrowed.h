// For programs built on the engine itself, such as the qvdbf tool: an API
// engine over the engine current on the calling thread, which the program
// has started and set up (settings, code pages, error handling) and ends
// itself. Not installed.
#pragma once

#include "quorvin/engine.h"

namespace quorvin {

class BorrowedEngine : public Engine {
 public:
  BorrowedEngine();
};

}  // namespace quorvin
