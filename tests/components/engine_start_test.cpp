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

// Checks that settings held in process-wide state go back to their initial values. One test leaves
// odd values behind, restarts the engine and looks at the results; the other goes through a table
// of subsystems, changes each listed setting, calls that subsystem's own reset once and tests them
// all again. The regional state is fixed before the base class's SetUp, because some expected
// values depend on it. A new setting is covered by adding a line to the table.
class EngineStartTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
  }
};

// Takes samples from several subsystems; the test below holds the long list. What matters here is
// that the engine start itself calls for the resets.
TEST_F(EngineStartTest, StartResetsTheSettingsOfEverySubsystem) {
  // One call sets three import settings: separator, quote and buffer size. They are checked one by
  // one after the restart.
  qv::SetDelimitedFormat('|', '\'', 4096);
  qv::Components().WarningMode = 0;
  qv::Exprs().MemoPoolSize = 17;
  qv::MemoPad().pending = "left over";
  qv::Locks().LockRetries = 9;
  qv::Navigation().HideDeleted = true;
  qv::Areas().NetworkLocking = false;
  qv::Dbf().DefaultMemoType = 0xF5;
  qv::Dates().CenturyPivot = 1800;
  qv::Numbers().ThousandsChar = '\'';
  // The restart takes place within one process, so static state survives it. The values set above
  // would still be there if neither call put them back.
  qv::EngineShutdown();
  qv::EngineStart();
  EXPECT_EQ(qv::Importing().ImportSeparator, ',');
  EXPECT_EQ(qv::Importing().ImportQuote, '"');
  EXPECT_EQ(qv::Importing().ImportBufferSize, qv::kMinImportBufferSize);
  EXPECT_EQ(qv::Components().WarningMode, 2);
  EXPECT_EQ(qv::Exprs().MemoPoolSize, 256);
  EXPECT_EQ(qv::MemoPad().pending, "");
  EXPECT_EQ(qv::Locks().LockRetries, 0);
  EXPECT_FALSE(qv::Navigation().HideDeleted);
  EXPECT_TRUE(qv::Areas().NetworkLocking);
  EXPECT_EQ(qv::Dbf().DefaultMemoType, 0x8B);
  // The services reset alone leaves 1900, as the table in the next test expects. The start goes
  // further and works the pivot out from the current date, 2024 - 70 = 1954, so the two tests
  // rightly expect different values.
  EXPECT_EQ(qv::Dates().CenturyPivot, 1954);  // today (7 March 2024) less 70 years
  EXPECT_EQ(qv::Numbers().ThousandsChar, ',');
}

// A setting, a change away from its initial value and the test of that value.
struct Setting {
  std::string name;
  // Must leave the setting at a value for which initial returns false, or the test reports that it
  // did not change.
  std::function<void()> change;
  // Called twice: right after change, where it must be false, and after the subsystem's reset,
  // where it must be true.
  std::function<bool()> initial;
};

// The identity type keeps the two values out of template deduction, so T comes from the variable
// alone. A literal such as "left over" is then converted to the variable's own std::string, where
// plain T parameters would give conflicting types.
template <typename T>
Setting Value(const char* name, T& var, std::type_identity_t<T> changed,
              std::type_identity_t<T> start) {
  // The variable is captured by reference, so it must outlive the setting and stay at the same
  // address through the reset. The two values are parameters of this call and are therefore
  // copied.
  return {name, [&var, changed] { var = changed; }, [&var, start] { return var == start; }};
}

// The changed value is the opposite of the initial one, so a flag can't be listed with a change
// that has no effect.
Setting Flag(const char* name, bool& var, bool start) {
  return Value(name, var, !start, start);
}

struct Subsystem {
  const char* name;
  // A plain function pointer: the reset takes no arguments and has to find all its settings by
  // itself.
  void (*reset)();
  std::vector<Setting> settings;
};

// Serves only as a non-null observer to install. The test compares the installed pointer with null
// and runs no import.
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
  // Read after the reset and before any change, so these are the values the reset has to bring
  // back. They can't be written as constants, since they may differ between machines.
  const p::LanguageId language = p::GetUserDefaultLangID();
  // Held as a string of its own, so the later change of the format can't alter the expected value.
  const std::string date_format = p::ShortDateFormat();
  const char date_separator = p::DateSeparator();
  const char decimal_separator = p::DecimalSeparator();
  const char thousand_separator = p::ThousandSeparator();
  // Being static, it can be named in a lambda that captures nothing, and its address stays valid
  // after the test body ends.
  static NoObserver observer;

  // Each entry pairs a subsystem's reset with its settings. Value and Flag cover plain variables;
  // settings reached through functions, or without a simple comparison, bring their own pair of
  // lambdas.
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
              // The two parts of the language are compared separately; both must match what was
              // read at the start.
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
              // The year alone decides the check, so it has to be one that the real clock won't
              // return. Month and day are set to make a complete date.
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
              // An injected fault shows only when a file is written, so the check creates a file
              // and writes one byte at offset 0. If either call fails, the setting does not count
              // as reset.
              p::File f;
              return f.Create("probe", p::fmReadWrite | p::fmShareDenyNone) == p::kOk &&
                     f.WriteAt(0, "x", 1) == p::kOk;
            }},
           {"free disk space", [] { p::SetDiskFreeOverride(3); },
            [] {
              // The real free space is unknown, so any successful answer other than the override
              // of 3 passes. A failed query counts as not reset.
              int32_t kb = 0;
              return p::DiskFreeKB(".", &kb) && kb != 3;
            }},
       }},
      {"services",
       qv::ResetServicesSettings,
       {
           Value("ErrorCode", qv::Errors().ErrorCode, 215, 0),
           Value("LastErrorCode", qv::Errors().LastErrorCode, 215, 0),
           Value("ErrorMessage", qv::Errors().ErrorMessage, "left over", ""),
           Flag("HandleErrorsAtOnce", qv::Errors().HandleErrorsAtOnce, true),
           Flag("RaiseOnError", qv::Errors().RaiseOnError, false),
           Flag("ErrorHalted", qv::Errors().ErrorHalted, false),
           {"UserErrorHook", [] { qv::Errors().UserErrorHook = [] {}; },
            [] { return qv::Errors().UserErrorHook == nullptr; }},
           Value("DateFormatCode", qv::Dates().DateFormatCode, 5, 0),
           Flag("CenturyOn", qv::Dates().CenturyOn, false),
           Value("CenturyPivot", qv::Dates().CenturyPivot, 1800, 1900),
           Value("DecimalChar", qv::Numbers().DecimalChar, ',', '.'),
           Value("ThousandsChar", qv::Numbers().ThousandsChar, '.', ','),
           {"EraseFailures", [] { qv::FileNames().EraseFailures.push_back(p::DirEntry{}); },
            [] { return qv::FileNames().EraseFailures.empty(); }},
       }},
      {"table",
       qv::ResetTableSettings,
       {
           Flag("NetworkLocking", qv::Areas().NetworkLocking, true),
           Value("DefaultOpenMode", qv::Areas().DefaultOpenMode, 0x12, 0x42),
           Value("OpenModeOverride", qv::Areas().OpenModeOverride, 0x12, -1),
           Flag("HideDeleted", qv::Navigation().HideDeleted, false),
           Value("LockBase", qv::Locks().LockBase, 0x10000000, 0x40000000),
           Value("LockSpan", qv::Locks().LockSpan, 5, 0x3FFFFFFF),
           Value("RLockLimit", qv::Locks().RLockLimit, 3, 0),
           Value("LockRetries", qv::Locks().LockRetries, 9, 0),
           Value("LockWaitSecs", qv::Locks().LockWaitSecs, 2, 0),
           {"LockFailedProc", [] { qv::Locks().LockFailedProc = [] { return false; }; },
            [] { return !qv::Locks().LockFailedProc; }},
           Value("LastLockError", qv::Locks().LastLockError, 33, 0),
           Flag("ReopenedExclusive", qv::Locks().ReopenedExclusive, false),
           Value("LocateValue", qv::Locating().LocateValue, "SMITH", ""),
           Flag("LocateCaseSensitive", qv::Locating().LocateCaseSensitive, false),
           Flag("LocateExact", qv::Locating().LocateExact, false),
           Flag("LocateContained", qv::Locating().LocateContained, false),
           Flag("LocateTrimmed", qv::Locating().LocateTrimmed, false),
           Value("LocateFieldNo", qv::Locating().LocateFieldNo, 2, 0),
           {"LocateAlso",
            [] {
              // The list has no single value to compare; one added entry makes it differ from its
              // initial state, which is empty.
              qv::Locating().LocateAlso.push_back({3, "x"});
            },
            [] { return qv::Locating().LocateAlso.empty(); }},
           Value("DefaultMemoType", qv::Dbf().DefaultMemoType, 0xF5, 0x8B),
           Value("MemoBlockSize", qv::Dbf().MemoBlockSize, 64, 512),
           Value("ExtraDbfVersion", qv::Dbf().ExtraDbfVersion, 0x30, 0),
           Value("ExtraMemoDbfVersion", qv::Dbf().ExtraMemoDbfVersion, 0x31, 0),
           Flag("CommitEachWrite", qv::Dbf().CommitEachWrite, false),
           Flag("AutoFixRecCount", qv::Dbf().AutoFixRecCount, false),
           Flag("TableIsAnsi", qv::Dbf().TableIsAnsi, false),
           Value("NewTableCodePage", qv::Dbf().NewTableCodePage, 1251, 0),
           Value("OpenCodePage", qv::Dbf().OpenCodePage, 866, 0),
           Flag("AnsiPageFollowsTable", qv::Dbf().AnsiPageFollowsTable, false),
           Value("DbfEofMarker", qv::Dbf().DbfEofMarker, 0, 0x1A),
           Flag("WriteStaleCdx", qv::Dbf().WriteStaleCdx, false),
           {"VirtualFileHandler", [] { qv::Dbf().VirtualFileHandler = [](qv::DbfFile&) {}; },
            [] { return qv::Dbf().VirtualFileHandler == nullptr; }},
           Value("ImportSeparator", qv::Importing().ImportSeparator, ';', ','),
           Value("ImportQuote", qv::Importing().ImportQuote, '\'', '"'),
           Value("ImportBufferSize", qv::Importing().ImportBufferSize, 4096,
                 qv::kMinImportBufferSize),
           Flag("ImportCsv", qv::Importing().ImportCsv, false),
           Flag("ImportHeader", qv::Importing().ImportHeader, false),
           Flag("ImportCheckOnly", qv::Importing().ImportCheckOnly, false),
           Value("ImportTextEncoding", qv::Importing().ImportTextEncoding, qv::ImportEncoding::Utf8,
                 qv::ImportEncoding::Auto),
           Value("ImportTextPage", qv::Importing().ImportTextPage, 850, 0),
           {"import observer", [] { qv::SetImportObserver(&observer); },
            [] { return qv::CurrentImportObserver() == nullptr; }},
       }},
      {"expressions",
       qv::ResetExprSettings,
       {Value("MemoPoolSize", qv::Exprs().MemoPoolSize, 17, 256)}},
      {"memo store",
       qv::ResetMemoSettings,
       {{"MemoPad",
         [] {
           // Fills the pad as if one line were stored and more text were waiting, so that both
           // conditions of the check below start out false.
           qv::MemoPad().lines[0] = "line";
           qv::MemoPad().count = 1;
           qv::MemoPad().pending = "left over";
         },
         [] { return qv::MemoPad().count == 0 && qv::MemoPad().pending.empty(); }}}},
      {"index",
       qv::ResetIndexSettings,
       {
           Value("SemaphoreDirectory", qv::IndexSettings().SemaphoreDirectory, "sem", ""),
           Value("SemaphoreTimeout", qv::IndexSettings().SemaphoreTimeout, 0, 1820),
           Flag("FlushAnchorWrites", qv::IndexSettings().FlushAnchorWrites, false),
           Flag("ExactFind", qv::IndexSettings().ExactFind, false),
           Value("BuildMaxSlots", qv::Indexes().BuildMaxSlots, 5, 8189),
           Value("BuildMinMergeItems", qv::Indexes().BuildMinMergeItems, 2, 64),
           {"build progress", [] { qv::SetBuildProgress([] {}, 3); },
            [] {
              // SetBuildProgress sets the hook and the count in one call, so both have to be back
              // before the setting counts as reset.
              return qv::Indexes().BuildProgressHook == nullptr &&
                     qv::Indexes().BuildProgressCount == 0;
            }},
       }},
      {"components",
       qv::ResetComponentSettings,
       {Value("WarningMode", qv::Components().WarningMode, 0, 2)}},
  };
  // All settings of a subsystem are changed before its single reset. The reset also runs before
  // the next subsystem begins, so the file fault and the clock override are gone by the time the
  // later ones are tested.
  for (const Subsystem& subsystem : subsystems) {
    SCOPED_TRACE(subsystem.name);
    for (const Setting& s : subsystem.settings) {
      s.change();
      // Guards the test itself: if the change had no effect, the check after the reset would pass
      // even for a reset that does nothing.
      EXPECT_FALSE(s.initial()) << s.name << " did not change";
    }
    subsystem.reset();
    // Uses EXPECT so that one run names every setting the reset left behind, not only the first.
    for (const Setting& s : subsystem.settings) EXPECT_TRUE(s.initial()) << s.name;
  }
}

}  // namespace
