// How the table engine calls the index engine (internal to the table
// engine): whether the current area is indexed, hook calls that tolerate an
// empty slot, and the read and write brackets that hold the index semaphore
// around one move or one update.
#pragma once

#include <cstdint>

#include "engine/table/hooks.h"

namespace qv {

// Whether the index engine is present and the current area has a tag in use.
inline bool Indexed() {
  return Hooks().IndexEnginePresent && Hooks().IndexHooks.IndexInUse != nullptr &&
         Hooks().IndexHooks.IndexInUse();
}

// Whether the current area moves in a tag's order. In natural order the
// index stays open for the updates but a move neither reads it nor brackets
// itself in the semaphore file: a scan then costs what it costs without an
// index. (An engine without the query keeps every move in its hands.)
inline bool InKeyOrder() {
  if (!Indexed()) return false;
  return Hooks().IndexHooks.IndexInKeyOrder == nullptr || Hooks().IndexHooks.IndexInKeyOrder();
}

inline int32_t CallInt(int32_t (*f)(), int32_t fallback) {
  return f != nullptr ? f() : fallback;
}
inline bool CallBool(bool (*f)()) {
  return f != nullptr && f();
}
inline void CallVoid(void (*f)()) {
  if (f != nullptr) f();
}

// The index bracket of one move (read) or one update (write): opened at most
// once, closed on every way out, also when an error is raised.
class IndexBracket {
 public:
  using Proc = void (*IndexHookTable::*)(bool on);
  explicit IndexBracket(Proc proc) : proc_(proc) {}
  ~IndexBracket() { Close(); }
  IndexBracket(const IndexBracket&) = delete;
  IndexBracket& operator=(const IndexBracket&) = delete;
  void Open() {
    if (open_ || Hooks().IndexHooks.*proc_ == nullptr) return;
    (Hooks().IndexHooks.*proc_)(true);
    open_ = true;
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    (Hooks().IndexHooks.*proc_)(false);
  }

 private:
  Proc proc_;
  bool open_ = false;
};

class ReadBracket : public IndexBracket {
 public:
  ReadBracket() : IndexBracket(&IndexHookTable::SetReadSemaphoreProc) {}
};

class WriteBracket : public IndexBracket {
 public:
  WriteBracket() : IndexBracket(&IndexHookTable::SetLockSemaphoreProc) {}
};

}  // namespace qv
