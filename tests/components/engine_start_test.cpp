// The engine start puts every subsystem's settings back to their initial
// values, whatever an earlier run of the program left in them; each
// subsystem's reset puts back every setting of its own.
#include "components/engine.h"

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "components/warnings.h"
#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/index/index_internal.h"
#include "engine/memo/memo.h"
#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/locale.h"
#include "engine/platform/settings.h"
#include "engine/platform/system.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"
#include "engine/services/start.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "engine/table/locate.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "tests/support/engine_test.h"
#include "tests/support/regional.h"

namespace {

class EngineStartTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
  }
};

TEST_F(EngineStartTest, StartResetsTheSettingsOfEverySubsystem) {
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

// A setting, a change away from its initial value and the test of that value.
struct Setting {
  std::string name;
  std::function<void()> change;
  std::function<bool()> initial;
};

template <typename T>
Setting Value(const char* name, T& var, std::type_identity_t<T> changed,
              std::type_identity_t<T> start) {
  return {name, [&var, changed] { var = changed; }, [&var, start] { return var == start; }};
}

Setting Flag(const char* name, bool& var, bool start) {
  return Value(name, var, !start, start);
}

struct Subsystem {
  const char* name;
  void (*reset)();
  std::vector<Setting> settings;
};

class NoObserver : public qv::ImportObserver {
 public:
  bool OnChange(const qv::ImportChangeEvent&) override { return true; }
};

// Every setting an application or a test may change, by subsystem: after a
// change of each, the subsystem's own reset puts every one back.
TEST_F(EngineStartTest, EachSubsystemsResetPutsBackEveryOneOfItsSettings) {
  namespace p = qv::platform;
  // What a process begins with, where it comes from the machine.
  p::ResetPlatformSettings();
  const p::LanguageId language = p::GetUserDefaultLangID();
  const std::string date_format = p::ShortDateFormat();
  const char date_separator = p::DateSeparator();
  const char decimal_separator = p::DecimalSeparator();
  const char thousand_separator = p::ThousandSeparator();
  static NoObserver observer;

  const Subsystem subsystems[] = {
      {"platform",
       p::ResetPlatformSettings,
       {
           {"ANSI page", [] { p::SetAnsiCodePage(1251); },
            [] { return p::AnsiCodePage() == 1252; }},
           {"OEM page", [] { p::SetOemCodePage(866); }, [] { return p::OemCodePage() == 437; }},
           {"language",
            [] {
              p::SetUserLanguageOverride(p::LanguageId{25, 1});
            },
            [=] {
              const p::LanguageId now = p::GetUserDefaultLangID();
              return now.primary == language.primary && now.sub == language.sub;
            }},
           {"short date format", [] { p::SetShortDateFormat("yyyy#MM#dd"); },
            [=] { return p::ShortDateFormat() == date_format; }},
           {"date separator", [] { p::SetDateSeparator('#'); },
            [=] { return p::DateSeparator() == date_separator; }},
           {"decimal separator", [] { p::SetDecimalSeparator('#'); },
            [=] { return p::DecimalSeparator() == decimal_separator; }},
           {"thousand separator", [] { p::SetThousandSeparator('#'); },
            [=] { return p::ThousandSeparator() == thousand_separator; }},
           {"local time",
            [] {
              p::SystemTime t;
              t.year = 1901;
              t.month = 1;
              t.day = 1;
              p::SetLocalTimeOverride(t);
            },
            [] { return p::GetLocalTime().year != 1901; }},
           {"tick source", [] { p::SetTickCountSource([]() -> uint32_t { return 5; }); },
            [] { return p::GetTickCount() != 5; }},
           {"file fault", [] { p::InjectFileFault(p::FileFault(p::FileOp::kWrite, 1).Sticky()); },
            [] {
              p::File f;
              return f.Create("probe", p::fmReadWrite | p::fmShareDenyNone) == p::kOk &&
                     f.WriteAt(0, "x", 1) == p::kOk;
            }},
           {"free disk space", [] { p::SetDiskFreeOverride(3); },
            [] {
              int32_t kb = 0;
              return p::DiskFreeKB(".", &kb) && kb != 3;
            }},
       }},
      {"services",
       qv::ResetServicesSettings,
       {
           Value("ErrorCode", qv::ErrorCode, 215, 0),
           Value("LastErrorCode", qv::LastErrorCode, 215, 0),
           Value("ErrorMessage", qv::ErrorMessage, "left over", ""),
           Flag("HandleErrorsAtOnce", qv::HandleErrorsAtOnce, true),
           Flag("RaiseOnError", qv::RaiseOnError, false),
           Flag("ErrorHalted", qv::ErrorHalted, false),
           {"UserErrorHook", [] { qv::UserErrorHook = [] {}; },
            [] { return qv::UserErrorHook == nullptr; }},
           Value("DateFormatCode", qv::DateFormatCode, 5, 0),
           Flag("CenturyOn", qv::CenturyOn, false),
           Value("CenturyPivot", qv::CenturyPivot, 1800, 1900),
           Value("DecimalChar", qv::DecimalChar, ',', '.'),
           Value("ThousandsChar", qv::ThousandsChar, '.', ','),
           {"EraseFailures", [] { qv::EraseFailures.push_back(p::DirEntry{}); },
            [] { return qv::EraseFailures.empty(); }},
       }},
      {"table",
       qv::ResetTableSettings,
       {
           Flag("NetworkLocking", qv::NetworkLocking, true),
           Value("DefaultOpenMode", qv::DefaultOpenMode, 0x12, 0x42),
           Value("OpenModeOverride", qv::OpenModeOverride, 0x12, -1),
           Flag("HideDeleted", qv::HideDeleted, false),
           Value("LockBase", qv::LockBase, 0x10000000, 0x40000000),
           Value("LockSpan", qv::LockSpan, 5, 0x3FFFFFFF),
           Value("RLockLimit", qv::RLockLimit, 3, 0),
           Value("LockRetries", qv::LockRetries, 9, 0),
           Value("LockWaitSecs", qv::LockWaitSecs, 2, 0),
           {"LockFailedProc", [] { qv::LockFailedProc = [] { return false; }; },
            [] { return !qv::LockFailedProc; }},
           Value("LastLockError", qv::LastLockError, 33, 0),
           Flag("ReopenedExclusive", qv::ReopenedExclusive, false),
           Value("LocateValue", qv::LocateValue, "SMITH", ""),
           Flag("LocateCaseSensitive", qv::LocateCaseSensitive, false),
           Flag("LocateExact", qv::LocateExact, false),
           Flag("LocateContained", qv::LocateContained, false),
           Flag("LocateTrimmed", qv::LocateTrimmed, false),
           Value("LocateFieldNo", qv::LocateFieldNo, 2, 0),
           {"LocateAlso",
            [] {
              qv::LocateAlso.push_back({3, "x"});
            },
            [] { return qv::LocateAlso.empty(); }},
           Value("DefaultMemoType", qv::DefaultMemoType, 0xF5, 0x8B),
           Value("MemoBlockSize", qv::MemoBlockSize, 64, 512),
           Value("ExtraDbfVersion", qv::ExtraDbfVersion, 0x30, 0),
           Value("ExtraMemoDbfVersion", qv::ExtraMemoDbfVersion, 0x31, 0),
           Flag("CommitEachWrite", qv::CommitEachWrite, false),
           Flag("AutoFixRecCount", qv::AutoFixRecCount, false),
           Flag("TableIsAnsi", qv::TableIsAnsi, false),
           Value("NewTableCodePage", qv::NewTableCodePage, 1251, 0),
           Value("OpenCodePage", qv::OpenCodePage, 866, 0),
           Flag("AnsiPageFollowsTable", qv::AnsiPageFollowsTable, false),
           Value("DbfEofMarker", qv::DbfEofMarker, 0, 0x1A),
           {"VirtualFileHandler", [] { qv::VirtualFileHandler = [](qv::DbfFile&) {}; },
            [] { return qv::VirtualFileHandler == nullptr; }},
           Value("ImportSeparator", qv::ImportSeparator, ';', ','),
           Value("ImportQuote", qv::ImportQuote, '\'', '"'),
           Value("ImportBufferSize", qv::ImportBufferSize, 4096, qv::kMinImportBufferSize),
           Flag("ImportCsv", qv::ImportCsv, false),
           Flag("ImportHeader", qv::ImportHeader, false),
           Flag("ImportCheckOnly", qv::ImportCheckOnly, false),
           Value("ImportTextEncoding", qv::ImportTextEncoding, qv::ImportEncoding::Utf8,
                 qv::ImportEncoding::Auto),
           Value("ImportTextPage", qv::ImportTextPage, 850, 0),
           {"import observer", [] { qv::SetImportObserver(&observer); },
            [] { return qv::CurrentImportObserver() == nullptr; }},
       }},
      {"expressions", qv::ResetExprSettings, {Value("MemoPoolSize", qv::MemoPoolSize, 17, 256)}},
      {"memo store",
       qv::ResetMemoSettings,
       {{"MemoPad",
         [] {
           qv::MemoPad.lines[0] = "line";
           qv::MemoPad.count = 1;
           qv::MemoPad.pending = "left over";
         },
         [] { return qv::MemoPad.count == 0 && qv::MemoPad.pending.empty(); }}}},
      {"index",
       qv::ResetIndexSettings,
       {
           Value("SemaphoreDirectory", qv::SemaphoreDirectory, "sem", ""),
           Value("SemaphoreTimeout", qv::SemaphoreTimeout, 0, 1820),
           Flag("FlushAnchorWrites", qv::FlushAnchorWrites, false),
           Flag("ExactFind", qv::ExactFind, false),
           Value("BuildMaxSlots", qv::BuildMaxSlots, 5, 8189),
           Value("BuildMinMergeItems", qv::BuildMinMergeItems, 2, 64),
           {"build progress", [] { qv::SetBuildProgress([] {}, 3); },
            [] { return qv::BuildProgressHook == nullptr && qv::BuildProgressCount == 0; }},
       }},
      {"components", qv::ResetComponentSettings, {Value("WarningMode", qv::WarningMode, 0, 2)}},
  };
  for (const Subsystem& subsystem : subsystems) {
    SCOPED_TRACE(subsystem.name);
    for (const Setting& s : subsystem.settings) {
      s.change();
      EXPECT_FALSE(s.initial()) << s.name << " did not change";
    }
    subsystem.reset();
    for (const Setting& s : subsystem.settings) EXPECT_TRUE(s.initial()) << s.name;
  }
}

}  // namespace
