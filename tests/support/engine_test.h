// The one fixture of the test suites: every case runs in a fresh temporary
// directory, with a recording UI, from a freshly started engine, and leaves
// every setting it changed as a new process has it.
//
// A suite names the engine parts it links and starts, bottom up:
//
//   class TableTest : public qvtest::EngineTest<qvtest::TablePart> {};
//   class MemoTest : public qvtest::EngineTest<qvtest::TablePart, qvtest::MemoPart> {};
//   class TaskTest : public qvtest::EngineTest<qvtest::WholeEngine> {};
//
// Parts start in the order given and end in the same order; once the table
// engine runs, errors are reported quietly (no box, no halt). A part only
// compiles into the suites that name it, so a suite that links the table
// engine alone never needs the expression engine or the memo store.
#pragma once

#include "components/engine.h"
#include "engine/expr/compiler.h"
#include "engine/memo/memo.h"
#include "engine/platform/codepage.h"
#include "engine/platform/settings.h"
#include "engine/platform/ui.h"
#include "engine/services/errors.h"
#include "engine/services/start.h"
#include "engine/table/hooks.h"
#include "engine/table/workarea.h"
#include "support/qvtest.h"

namespace qvtest {

// The engine services alone: settings reset before and after.
struct ServicesPart {
  static void Start() { qv::ResetServicesSettings(); }
  static void End() { qv::ResetServicesSettings(); }
};

// Closes what the engine has open and empties the hook tables, as the end
// of every part that started the table engine does.
inline void EndEngineWith(void (*shutdown)()) {
  qv::SetHandleErrorsAtOnce(false);
  shutdown();
  qv::ClearIndexHooks();
  qv::ClearExprHooks();
  qv::ClearMemoHooks();
}

// The table engine (and the services under it).
struct TablePart {
  static void Start() {
    qv::StartTableEngine();
    qv::SetHandleErrorsAtOnce(false);
  }
  static void End() {
    EndEngineWith(qv::EndTableEngine);
    qv::ResetTableSettings();
    qv::ResetServicesSettings();
  }
};

struct ExprPart {
  static void Start() { qv::StartExprEngine(); }
  static void End() { qv::ResetExprSettings(); }
};

struct MemoPart {
  static void Start() { qv::StartMemoStore(); }
  static void End() { qv::ResetMemoSettings(); }
};

// The whole engine, started and shut down as an application does.
struct WholeEngine {
  static void Start() {
    qv::EngineStart();
    qv::SetHandleErrorsAtOnce(false);
  }
  static void End() {
    EndEngineWith(qv::EngineShutdown);
    qv::ResetEngineSettings();
  }
};

template <typename... Parts>
class EngineTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    previous_ui_ = qv::platform::SetUi(&ui_);
    (Parts::Start(), ...);
    qv::platform::SetAnsiCodePage(1252);
    qv::platform::SetOemCodePage(437);
  }
  void TearDown() override {
    (Parts::End(), ...);
    qv::platform::SetUi(previous_ui_);
    qv::platform::ResetPlatformSettings();
    TempDirTest::TearDown();
  }

  qv::platform::RecordingUi ui_;

 private:
  qv::platform::UiServices* previous_ui_ = nullptr;
};

}  // namespace qvtest
