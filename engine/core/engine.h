// The engine object: everything the engine keeps between calls lives in one
// Engine, so that a program can hold several and run them at once.
//
// Threads. An Engine is used by one thread at a time; different engines may
// run on different threads at once, since they share nothing that changes
// (read-only tables such as the code pages are shared). The engine's
// operations keep their plain form (USE, SKIP, ErrorCode, ...) and act on the
// calling thread's current engine:
//
//   - EngineScope makes an engine current on this thread for its lifetime
//     and puts back the one that was current before (scopes nest);
//   - a thread with no scope works on its own default engine, made on its
//     first use and destroyed when the thread ends. A program that never
//     makes an engine therefore runs on the main thread's default engine.
//
// Handing an engine to another thread is allowed once no thread uses it any
// more (the hand-over must be ordered by the program: a join, a mutex).
//
// Parts. Each layer of the engine keeps its state in one part of the engine
// (EnginePart), which the layer defines and makes on its first use through
// EngineState<T>(). The engine does not know the parts' types: the layers
// below never depend on the layers above. An engine ends in two steps: first
// every part's closer runs (the table layer closes its areas, which needs
// the index and memo parts still alive), from the top layer down, with the
// ending engine current; then the parts are destroyed from the top layer
// down.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

// One slot for each layer that keeps state, bottom up.
enum class EnginePart : uint8_t {
  kPlatform,    // file-fault seam, clock, regional settings, UI services
  kServices,    // error state, date and number settings
  kTable,       // work areas, table settings, locks, locate, import, hooks
  kExpr,        // compiled expressions, scratch buffers of the evaluator
  kMemo,        // the memo store's buffers
  kIndex,       // open index files, tag slots, build settings
  kComponents,  // the dataset layer's settings
  kCount
};

class Engine {
 public:
  Engine();
  // Closes what the engine has open (see Parts above). Must not be current
  // on another thread.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The part in slot `part`, nullptr while it has not been made.
  void* Part(EnginePart part) const { return parts_[static_cast<int>(part)].state; }

  // Installs a newly made part (the slot must be empty) with the function
  // that destroys it and, optionally, one that closes it before any part is
  // destroyed. Answers `state`.
  void* Install(EnginePart part, void* state, void (*destroy)(void*),
                void (*close)(void*) = nullptr);

 private:
  struct Slot {
    void* state = nullptr;
    void (*destroy)(void*) = nullptr;
    void (*close)(void*) = nullptr;
  };
  std::array<Slot, static_cast<int>(EnginePart::kCount)> parts_{};
};

namespace engine_detail {
extern thread_local Engine* current;
Engine& ThreadDefault();
}  // namespace engine_detail

// The calling thread's current engine (its default one when no scope is open).
inline Engine& CurrentEngine() {
  Engine* e = engine_detail::current;
  return e ? *e : engine_detail::ThreadDefault();
}

// Makes `engine` current on this thread until the scope ends.
class EngineScope {
 public:
  explicit EngineScope(Engine& engine) : previous_(engine_detail::current) {
    engine_detail::current = &engine;
  }
  ~EngineScope() { engine_detail::current = previous_; }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  Engine* previous_;
};

// The state of type T in slot P of the current engine, made (default
// constructed) on first use. T may name a `static void Close(T&)` to be run
// as the part's closer.
template <typename T, EnginePart P>
inline T& EngineState() {
  Engine& e = CurrentEngine();
  if (void* s = e.Part(P)) return *static_cast<T*>(s);
  void (*close)(void*) = nullptr;
  if constexpr (requires(T& t) { T::Close(t); }) close = [](void* s) { T::Close(*static_cast<T*>(s)); };
  return *static_cast<T*>(e.Install(P, new T, [](void* s) { delete static_cast<T*>(s); }, close));
}

}  // namespace qv
