// How the table engine calls the index engine (internal to the table
// engine): whether the current area is indexed and the read and write
// brackets that hold the index semaphore around one move or one update.
#pragma once

#include <cstdint>

#include "engine/table/hooks.h"

namespace qv {

// The index engine of the current engine when it is present and the current
// area has a tag in use; nullptr otherwise.
inline IndexLayer* ActiveIndex() {
  IndexLayer* index = Hooks().IndexHooks.get();
  return index != nullptr && index->IndexInUse() ? index : nullptr;
}

// Whether the index engine is present and the current area has a tag in use.
inline bool Indexed() {
  return ActiveIndex() != nullptr;
}

// Whether the current area moves in a tag's order. In natural order the
// index stays open for the updates but a move neither reads it nor brackets
// itself in the semaphore file: a scan then costs what it costs without an
// index.
inline bool InKeyOrder() {
  IndexLayer* index = ActiveIndex();
  return index != nullptr && index->IndexInKeyOrder();
}

// The index bracket of one move (read) or one update (write): opened at most
// once, closed on every way out, also when an error is raised.
class IndexBracket {
 public:
  using Proc = void (IndexLayer::*)(bool on);
  explicit IndexBracket(Proc proc) : proc_(proc) {}
  ~IndexBracket() { Close(); }
  IndexBracket(const IndexBracket&) = delete;
  IndexBracket& operator=(const IndexBracket&) = delete;
  void Open() {
    IndexLayer* index = Hooks().IndexHooks.get();
    if (open_ || index == nullptr) return;
    (index->*proc_)(true);
    open_ = true;
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    if (IndexLayer* index = Hooks().IndexHooks.get()) (index->*proc_)(false);
  }

 private:
  Proc proc_;
  bool open_ = false;
};

class ReadBracket : public IndexBracket {
 public:
  ReadBracket() : IndexBracket(&IndexLayer::SetReadSemaphoreProc) {}
};

class WriteBracket : public IndexBracket {
 public:
  WriteBracket() : IndexBracket(&IndexLayer::SetLockSemaphoreProc) {}
};

}  // namespace qv
