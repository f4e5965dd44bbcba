#include "engine/core/engine.h"

#include <cassert>
#include <memory>

namespace qv {

namespace engine_detail {

thread_local Engine* current = nullptr;

Engine& ThreadDefault() {
  thread_local std::unique_ptr<Engine> fallback;
  if (!fallback) fallback.reset(new Engine(Engine::NoClosing{}));
  return *fallback;
}

}  // namespace engine_detail

void* Engine::Install(EnginePart part, void* state, void (*destroy)(void*), void (*close)(void*)) {
  Slot& slot = parts_[static_cast<int>(part)];
  assert(slot.state == nullptr);
  slot = {state, destroy, close};
  return state;
}

Engine::~Engine() {
  EngineScope scope(*this);
  // A closer may make a part below it (closing an area may need the memo
  // store's state): run them top down, then destroy top down.
  if (closing_)
    for (int i = static_cast<int>(parts_.size()) - 1; i >= 0; --i)
      if (parts_[i].state && parts_[i].close) parts_[i].close(parts_[i].state);
  // A part is still reachable while it is destroyed; one that a part below
  // it makes again while going is destroyed in the next round.
  for (bool any = true; any;) {
    any = false;
    for (int i = static_cast<int>(parts_.size()) - 1; i >= 0; --i)
      if (Slot& slot = parts_[i]; slot.state) {
        slot.destroy(slot.state);
        slot.state = nullptr;
        any = true;
      }
  }
}

}  // namespace qv
