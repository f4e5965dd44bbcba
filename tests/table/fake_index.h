// A small stand-in for the index engine: one controlling order given as a
// list of record numbers. It records every call the table engine makes,
// with the read and write bracket levels at the time, so that tests can
// check the order of the calls and that every index call happens inside an
// open bracket and every bracket is closed again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "engine/table/table.h"

namespace tabletest {

struct FakeIndex {
  std::vector<int32_t> order;  // record numbers in key order
  size_t pos = 0;
  bool at_end = false;
  bool at_start = false;
  bool in_use = true;         // what IndexInUse answers
  bool close_raises = false;  // IndexCloseArea raises an engine error
  int read_level = 0;
  int lock_level = 0;
  bool outside_bracket = false;  // an index call came with no bracket open
  bool unbalanced = false;       // a bracket was closed more often than opened
  bool found = false;
  int32_t first_override = 0;  // answer of IndexFirstRec when not 0
  std::vector<std::string> calls;
  std::string (*image_probe)() = nullptr;  // what Before/AfterReplace log

  FakeIndex() = default;
  FakeIndex(const FakeIndex&) = delete;
  FakeIndex& operator=(const FakeIndex&) = delete;
  // The engine must not call into a stand-in that is gone.
  ~FakeIndex() {
    if (installed_ != nullptr && qv::Hooks().IndexHooks.get() == installed_) qv::ClearIndexHooks();
  }

  // Makes this stand-in the current engine's index engine.
  void Install() {
    auto layer = std::make_unique<Layer>(*this);
    installed_ = layer.get();
    qv::Hooks().IndexHooks = std::move(layer);
  }

  // Logs a call made inside a bracket.
  FakeIndex& Use(const std::string& what) {
    calls.push_back(what);
    if (read_level <= 0 && lock_level <= 0) outside_bracket = true;
    return *this;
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

 private:
  // What the engine calls: every call goes to the stand-in's state.
  class Layer final : public qv::IndexLayer {
   public:
    explicit Layer(FakeIndex& f) : f_(f) {}
    bool IndexInUse() override { return f_.in_use; }
    bool IndexInKeyOrder() override { return true; }
    void IndexSync() override {
      f_.Use("sync");
      int32_t rec = qv::CurrentWorkArea()->table.current_record;
      bool known = false;
      for (size_t i = 0; i < f_.order.size(); ++i) {
        if (f_.order[i] == rec) {
          f_.pos = i;
          known = true;
        }
      }
      if (!known && !f_.order.empty()) {  // the phantom record: past the last key
        f_.pos = f_.order.size() - 1;
        f_.at_end = true;
      }
    }
    int32_t IndexFirstRec() override {
      f_.Use("first");
      f_.pos = 0;
      f_.at_start = f_.at_end = false;
      if (f_.first_override != 0) return f_.first_override;
      if (f_.order.empty()) return qv::CurrentWorkArea()->table.record_count + 1;
      return f_.order[0];
    }
    int32_t IndexLastRec() override {
      f_.Use("last");
      f_.at_start = f_.at_end = false;
      if (f_.order.empty()) return qv::CurrentWorkArea()->table.record_count + 1;
      f_.pos = f_.order.size() - 1;
      return f_.order[f_.pos];
    }
    int32_t IndexNextRec() override {
      f_.Use("next");
      if (f_.pos + 1 < f_.order.size()) {
        ++f_.pos;
      } else {
        f_.at_end = true;
      }
      return f_.order[f_.pos];
    }
    int32_t IndexPriorRec() override {
      f_.Use("prior");
      if (f_.at_end) {
        f_.at_end = false;  // from past the end back onto the last key
      } else if (f_.pos > 0) {
        --f_.pos;
      } else {
        f_.at_start = true;
      }
      return f_.order[f_.pos];
    }
    bool IndexAtEnd() override { return f_.at_end; }
    bool IndexAtStart() override { return f_.at_start; }
    void IndexSetAtStart() override { f_.Use("setstart").at_start = true; }
    void IndexSetAtEnd() override { f_.Use("setend").at_end = true; }
    void IndexAppendKeys() override {
      f_.Use("append " + std::to_string(qv::CurrentWorkArea()->table.current_record));
    }
    // Storing the current key comes after the bracket has closed.
    void IndexStoreKeys() override { f_.calls.push_back("store"); }
    void IndexBeforeReplace() override {
      f_.Use(std::string("before ") + (f_.image_probe ? f_.image_probe() : ""));
    }
    void IndexAfterReplace() override {
      f_.Use(std::string("after ") + (f_.image_probe ? f_.image_probe() : ""));
    }
    bool Found() override { return f_.found; }
    void SetFound(bool found) override { f_.found = found; }
    void Reindex() override { f_.Use("reindex"); }
    void IndexCloseArea() override {
      f_.calls.push_back("closearea");
      if (f_.close_raises) throw qv::EQuorvinError("index close failed");
    }
    bool OpenDefaultIndex() override { return false; }
    std::string IndexDescription(int) override { return "fake"; }
    std::string KeyText(int) override { return ""; }
    std::string CurrentKeyText() override { return ""; }
    bool Ascending(int) override { return true; }
    bool SoundexKey(int) override { return false; }
    void SetReadSemaphoreProc(bool on) override {
      f_.calls.push_back(on ? "read+" : "read-");
      f_.read_level += on ? 1 : -1;
      if (f_.read_level < 0) f_.unbalanced = true;
    }
    void SetLockSemaphoreProc(bool on) override {
      f_.calls.push_back(on ? "lock+" : "lock-");
      f_.lock_level += on ? 1 : -1;
      if (f_.lock_level < 0) f_.unbalanced = true;
    }
    // Keys taken in bulk are not kept.
    bool BulkKeysBegin() override { return f_.Use("bulk begin"), true; }
    bool BulkKeysAdd() override { return true; }
    bool BulkKeysEnd(int32_t) override { return f_.Use("bulk end"), true; }

   private:
    FakeIndex& f_;
  };
  Layer* installed_ = nullptr;
};

using Calls = std::vector<std::string>;

}  // namespace tabletest
