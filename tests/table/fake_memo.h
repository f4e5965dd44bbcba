// A memo store stand-in for tests that run the table engine or the
// expression engine without the memo store: every call does nothing and
// answers "none"; a test overrides the calls it looks at and installs it
// with Install<T>().
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/table/hooks.h"

namespace tabletest {

class StubMemo : public qv::MemoLayer {
 public:
  std::unique_ptr<qv::MemoText> AssignMemo(int32_t*) override { return nullptr; }
  void PackMemofile() override {}
  void OpenMemofile(const std::string&) override {}
  void CloseMemofile() override {}
  int32_t CopyMemoAppend(uint8_t, int32_t) override { return 0; }
  int32_t CopyMemoInPlace(uint8_t, int32_t) override { return 0; }
  void CreateMemofile(const std::string&) override {}
  int32_t AddMemo(const std::string&) override { return 0; }

  // Makes a T (a StubMemo) the current engine's memo store.
  template <typename T, typename... Args>
  static T& Install(Args&&... args) {
    auto memo = std::make_unique<T>(std::forward<Args>(args)...);
    T& installed = *memo;
    qv::Hooks().MemoHooks = std::move(memo);
    return installed;
  }
};

}  // namespace tabletest
