// A small stand-in for the index engine: one controlling order given as a
// list of record numbers. It records every call the table engine makes,
// with the read and write bracket levels at the time, so that tests can
// check the order of the calls and that every index call happens inside an
// open bracket and every bracket is closed again.
#pragma once

#include <string>
#include <vector>

#include "engine/table/hooks.h"
#include "engine/table/table.h"

namespace tabletest {

struct FakeIndex {
  std::vector<int32_t> order;  // record numbers in key order
  size_t pos = 0;
  bool at_end = false;
  bool at_start = false;
  int read_level = 0;
  int lock_level = 0;
  bool outside_bracket = false;  // an index call came with no bracket open
  bool unbalanced = false;       // a bracket was closed more often than opened
  bool found = false;
  int32_t first_override = 0;  // answer of IndexFirstRec when not 0
  std::vector<std::string> calls;
  std::string (*image_probe)() = nullptr;  // what Before/AfterReplace log

  static FakeIndex* active;

  FakeIndex() = default;
  FakeIndex(const FakeIndex&) = delete;
  FakeIndex& operator=(const FakeIndex&) = delete;
  // The engine must not call into a stand-in that is gone.
  ~FakeIndex() {
    if (active == this) {
      qv::ClearIndexHooks();
      active = nullptr;
    }
  }

  void Install() {
    active = this;
    qv::Hooks().IndexHooks = qv::IndexHookTable{};
    qv::Hooks().IndexHooks.IndexInUse = [] { return true; };
    qv::Hooks().IndexHooks.IndexSync = [] {
      FakeIndex& f = Use("sync");
      int32_t rec = qv::CurrentWorkArea()->table.current_record;
      bool known = false;
      for (size_t i = 0; i < f.order.size(); ++i) {
        if (f.order[i] == rec) {
          f.pos = i;
          known = true;
        }
      }
      if (!known && !f.order.empty()) {  // the phantom record: past the last key
        f.pos = f.order.size() - 1;
        f.at_end = true;
      }
    };
    qv::Hooks().IndexHooks.IndexFirstRec = [] {
      FakeIndex& f = Use("first");
      f.pos = 0;
      f.at_start = f.at_end = false;
      if (f.first_override != 0) return f.first_override;
      if (f.order.empty()) return qv::CurrentWorkArea()->table.record_count + 1;
      return f.order[0];
    };
    qv::Hooks().IndexHooks.IndexLastRec = [] {
      FakeIndex& f = Use("last");
      f.at_start = f.at_end = false;
      if (f.order.empty()) return qv::CurrentWorkArea()->table.record_count + 1;
      f.pos = f.order.size() - 1;
      return f.order[f.pos];
    };
    qv::Hooks().IndexHooks.IndexNextRec = [] {
      FakeIndex& f = Use("next");
      if (f.pos + 1 < f.order.size()) {
        ++f.pos;
      } else {
        f.at_end = true;
      }
      return f.order[f.pos];
    };
    qv::Hooks().IndexHooks.IndexPriorRec = [] {
      FakeIndex& f = Use("prior");
      if (f.at_end) {
        f.at_end = false;  // from past the end back onto the last key
      } else if (f.pos > 0) {
        --f.pos;
      } else {
        f.at_start = true;
      }
      return f.order[f.pos];
    };
    qv::Hooks().IndexHooks.IndexAtEnd = [] { return active->at_end; };
    qv::Hooks().IndexHooks.IndexAtStart = [] { return active->at_start; };
    // Storing the current key comes after the bracket has closed.
    qv::Hooks().IndexHooks.IndexStoreKeys = [] { active->calls.push_back("store"); };
    qv::Hooks().IndexHooks.IndexSetAtStart = [] { Use("setstart").at_start = true; };
    qv::Hooks().IndexHooks.IndexSetAtEnd = [] { Use("setend").at_end = true; };
    qv::Hooks().IndexHooks.IndexAppendKeys = [] {
      Use("append " + std::to_string(qv::CurrentWorkArea()->table.current_record));
    };
    qv::Hooks().IndexHooks.IndexBeforeReplace = [] {
      Use(std::string("before ") + (active->image_probe ? active->image_probe() : ""));
    };
    qv::Hooks().IndexHooks.IndexAfterReplace = [] {
      Use(std::string("after ") + (active->image_probe ? active->image_probe() : ""));
    };
    qv::Hooks().IndexHooks.IndexCloseArea = [] { active->calls.push_back("closearea"); };
    qv::Hooks().IndexHooks.Found = &found;
    qv::Hooks().IndexHooks.SetReadSemaphoreProc = [](bool on) {
      FakeIndex& f = *active;
      f.calls.push_back(on ? "read+" : "read-");
      f.read_level += on ? 1 : -1;
      if (f.read_level < 0) f.unbalanced = true;
    };
    qv::Hooks().IndexHooks.SetLockSemaphoreProc = [](bool on) {
      FakeIndex& f = *active;
      f.calls.push_back(on ? "lock+" : "lock-");
      f.lock_level += on ? 1 : -1;
      if (f.lock_level < 0) f.unbalanced = true;
    };
    qv::Hooks().IndexEnginePresent = true;
  }

  // Logs a call made inside a bracket.
  static FakeIndex& Use(const std::string& what) {
    FakeIndex& f = *active;
    f.calls.push_back(what);
    if (f.read_level <= 0 && f.lock_level <= 0) f.outside_bracket = true;
    return f;
  }

  // The calls logged since the last Take, which forgets them.
  std::vector<std::string> Take() {
    std::vector<std::string> r;
    r.swap(calls);
    return r;
  }
  bool Clean() const {
    return read_level == 0 && lock_level == 0 && !outside_bracket && !unbalanced;
  }
};

inline FakeIndex* FakeIndex::active = nullptr;

using Calls = std::vector<std::string>;

}  // namespace tabletest
