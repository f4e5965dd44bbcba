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
//     first use and destroyed when the thread ends (without closing its
//     tables, see ThreadDefault). A program that never makes an engine
//     therefore runs on the main thread's default engine.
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

class Engine;

// One slot for each layer that keeps state, bottom up.
enum class EnginePart : uint8_t {
  // platform
  kFiles,        // the file-fault seam
  kMemoryFiles,  // the in-memory files
  kSystem,     // the disk-space seam
  kClock,      // the clock seams
  kLocale,     // regional settings
  kCodePages,  // the ANSI and OEM pages
  kUi,         // the installed UI services
  // services
  kErrors,     // the error state
  kDates,      // date layout and century window
  kNumbers,    // decimal and thousands characters
  kFileNames,  // what the last erase could not remove
  // table engine
  kDbf,         // table settings
  kHooks,       // the subsystems' hook tables
  kLocks,       // lock settings and state
  kAreas,       // the work areas (closed first when the engine ends)
  kNavigation,  // navigation settings and state
  kLocate,      // the active search
  kImport,      // import settings and the last import's results
  // expression engine
  kExpr,   // compiled expressions and the evaluator's state
  kLexer,  // the lexer's state during a compilation
  // memo store
  kMemo,  // the line pad
  // index engine
  kIndexSettings,  // index settings
  kIndex,          // tag slots, per-area index state, build settings
  kIndexBulk,      // the keys of a bulk append, collected for every tag
  // dataset layer
  kComponents,  // warnings and the progress window
  kCount
};

constexpr int kEngineParts = static_cast<int>(EnginePart::kCount);

namespace engine_detail {
// What this thread works on: the current engine and, beside it, a copy of
// its parts' addresses, so that reaching a part costs one load from the
// thread's block (kept there, initial-exec, even in a shared library).
// `engine` is null only until the thread first asks for one. Trivial and
// zero at the thread's start: reading it never calls an initialiser.
struct Current {
  Engine* engine;
  void* parts[kEngineParts];
};
extern thread_local constinit Current current [[gnu::tls_model("initial-exec")]];
// Makes `engine` (or none) current on this thread: copies its parts.
void MakeCurrent(Engine* engine);
// The calling thread's own engine, made on first use and then current
// while no scope is open. It ends with the thread as the process-wide state
// of a program always did: its parts are destroyed without their closers (a
// program closes its tables itself, and a forked child that exits writes
// nothing it did not write before).
Engine& ThreadDefault();
}  // namespace engine_detail

class Engine {
 public:
  Engine() = default;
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
  friend Engine& engine_detail::ThreadDefault();
  friend void engine_detail::MakeCurrent(Engine* engine);
  struct NoClosing {};
  explicit Engine(NoClosing) : closing_(false) {}
  // Sets a slot, and the thread's copy of it when this engine is current.
  void SetSlot(int i, void* state);

  std::array<Slot, kEngineParts> parts_{};
  bool closing_ = true;  // the parts' closers run at the end
};

// The calling thread's current engine (its default one when no scope is open).
inline Engine& CurrentEngine() {
  Engine* e = engine_detail::current.engine;
  return e ? *e : engine_detail::ThreadDefault();
}

// Makes `engine` current on this thread until the scope ends.
class EngineScope {
 public:
  explicit EngineScope(Engine& engine) : previous_(engine_detail::current.engine) {
    if (previous_ != &engine) engine_detail::MakeCurrent(&engine);
  }
  ~EngineScope() {
    if (engine_detail::current.engine != previous_) engine_detail::MakeCurrent(previous_);
  }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  Engine* previous_;
};

namespace engine_detail {
// Makes and installs the part on its first use (kept out of the callers'
// code: the accessors inline only the look-up).
template <typename T, EnginePart P>
[[gnu::noinline, gnu::cold]] T& MakePart() {
  Engine& e = CurrentEngine();
  if (void* s = e.Part(P)) return *static_cast<T*>(s);
  void (*close)(void*) = nullptr;
  if constexpr (requires(T & t) { T::Close(t); })
    close = [](void* s) { T::Close(*static_cast<T*>(s)); };
  return *static_cast<T*>(e.Install(
      P, new T, [](void* s) { delete static_cast<T*>(s); }, close));
}
}  // namespace engine_detail

// The state of type T in slot P of the current engine, made (default
// constructed) on first use. T may name a `static void Close(T&)` to be run
// as the part's closer.
template <typename T, EnginePart P>
inline T& EngineState() {
  if (void* s = engine_detail::current.parts[static_cast<int>(P)]) [[likely]]
    return *static_cast<T*>(s);
  return engine_detail::MakePart<T, P>();
}

}  // namespace qv
