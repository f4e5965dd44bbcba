// The engine start puts every subsystem's settings back to their initial
// values, whatever an earlier run of the program left in them.
#include "components/engine.h"

#include "components/warnings.h"
#include "engine/expr/compiler.h"
#include "engine/memo/memo.h"
#include "engine/services/dates.h"
#include "engine/services/numbers.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "tests/support/engine_test.h"
#include "tests/support/regional.h"

namespace {

// Dirties settings across subsystems, runs EngineShutdown and EngineStart, then compares the
// globals with fixed starting values. SetUp pins the regional state before the base class starts
// the engine, because some expected values, such as the thousands character and the century pivot,
// depend on region and date.
class EngineStartTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
  }
};

TEST_F(EngineStartTest, StartResetsTheSettingsOfEverySubsystem) {
  // The leftovers differ from the values expected below, for instance WarningMode 0 against 2 and
  // LockRetries 9 against 0, so a subsystem that skips its reset is caught.
  qv::SetDelimitedFormat('|', '\'', 4096);
  qv::WarningMode = 0;
  qv::MemoPoolSize = 17;
  qv::MemoPad.pending = "left over";
  qv::LockRetries = 9;
  qv::HideDeleted = true;
  qv::NetworkLocking = false;
  qv::DefaultMemoType = 0xF5;
  qv::CenturyPivot = 1800;
  qv::ThousandsChar = '\'';
  qv::EngineShutdown();
  qv::EngineStart();
  EXPECT_EQ(qv::ImportSeparator, ',');
  EXPECT_EQ(qv::ImportQuote, '"');
  EXPECT_EQ(qv::ImportBufferSize, qv::kMinImportBufferSize);
  EXPECT_EQ(qv::WarningMode, 2);
  EXPECT_EQ(qv::MemoPoolSize, 256);
  EXPECT_EQ(qv::MemoPad.pending, "");
  EXPECT_EQ(qv::LockRetries, 0);
  EXPECT_FALSE(qv::HideDeleted);
  EXPECT_TRUE(qv::NetworkLocking);
  EXPECT_EQ(qv::DefaultMemoType, 0x8B);
  EXPECT_EQ(qv::CenturyPivot, 1954);  // today (7 March 2024) less 70 years
  EXPECT_EQ(qv::ThousandsChar, ',');
}

}  // namespace
