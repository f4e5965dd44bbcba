#include "engine/core/engine.h"

#include <cassert>
#include <memory>

namespace qv {

namespace engine_detail {

thread_local constinit Current current [[gnu::tls_model("initial-exec")]] = {};

void MakeCurrent(Engine* engine) {
  current.engine = engine;
  for (int i = 0; i < kEngineParts; ++i)
    current.parts[i] = engine != nullptr ? engine->parts_[i].state : nullptr;
}

namespace {
// Owns a thread's default engine; it stops being current before it goes.
struct ThreadDefaultEngine {
  std::unique_ptr<Engine> engine;
  ~ThreadDefaultEngine() {
    if (current.engine == engine.get()) MakeCurrent(nullptr);
  }
};
}  // namespace

Engine& ThreadDefault() {
  thread_local ThreadDefaultEngine fallback;
  if (!fallback.engine) fallback.engine.reset(new Engine(Engine::NoClosing{}));
  MakeCurrent(fallback.engine.get());
  return *fallback.engine;
}

}  // namespace engine_detail

void Engine::SetSlot(int i, void* state) {
  parts_[i].state = state;
  if (engine_detail::current.engine == this) engine_detail::current.parts[i] = state;
}

void* Engine::Install(EnginePart part, void* state, void (*destroy)(void*), void (*close)(void*)) {
  const int i = static_cast<int>(part);
  assert(parts_[i].state == nullptr);
  parts_[i].destroy = destroy;
  parts_[i].close = close;
  SetSlot(i, state);
  return state;
}

Engine::~Engine() {
  EngineScope scope(*this);
  // A closer may make a part below it (closing an area may need the memo
  // store's state): run them top down, then destroy top down.
  if (closing_)
    for (int i = kEngineParts - 1; i >= 0; --i)
      if (parts_[i].state && parts_[i].close) parts_[i].close(parts_[i].state);
  // A part is still reachable while it is destroyed; one that a part below
  // it makes again while going is destroyed in the next round.
  for (bool any = true; any;) {
    any = false;
    for (int i = kEngineParts - 1; i >= 0; --i)
      if (Slot& slot = parts_[i]; slot.state) {
        slot.destroy(slot.state);
        SetSlot(i, nullptr);
        any = true;
      }
  }
}

}  // namespace qv
