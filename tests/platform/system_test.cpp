// Clock, temporary files, disk space and the user-interface services.
#include "engine/platform/system.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "engine/platform/clock.h"
#include "engine/platform/files.h"
#include "engine/platform/threads.h"
#include "engine/platform/ui.h"
#include "tests/support/engine_test.h"

namespace qv::platform {
namespace {

// Exercises the platform services against the real system and, where time or output must be
// predictable, against replacements. The tick source, the local time and the user interface are
// shared by the whole process, so a test that replaces one puts it back before it ends. Tests that
// need a directory use this fixture's Dir(); the others run without it. The thread test relies on
// handles waiting for their threads when they go out of scope.
class SystemTest : public qvtest::EngineTest<> {};

TEST(ClockTest, TickCountAdvancesInMilliseconds) {
  uint32_t t0 = GetTickCount();
  SleepMs(30);
  uint32_t elapsed = GetTickCount() - t0;  // unsigned: correct across a wrap
  // The lower bound allows for coarse ticks, and the wide upper one for a busy machine.
  EXPECT_GE(elapsed, 25u);
  EXPECT_LT(elapsed, 60000u);
}

uint32_t g_fake_ticks = 0;
uint32_t FakeTicks() {
  // The step comes before the return, so the first reading is already 1000 past the start:
  // 0xFFFFF800 + 0x3E8 = 0xFFFFFBE8.
  return g_fake_ticks += 1000;
}

TEST(ClockTest, TickSourceCanBeReplaced) {
  g_fake_ticks = 0xFFFFF800u;  // just before the wrap
  SetTickCountSource(FakeTicks);
  uint32_t a = GetTickCount();
  uint32_t b = GetTickCount();
  uint32_t c = GetTickCount();
  // The real source returns before the checks; the readings are already held in a, b and c.
  SetTickCountSource(nullptr);
  EXPECT_EQ(a, 0xFFFFFBE8u);
  EXPECT_EQ(c - a, 2000u);  // elapsed time survives the wrap
  EXPECT_LT(c, b);
  EXPECT_NE(GetTickCount(), g_fake_ticks + 1000);
}

TEST(ClockTest, FakeClockMovesOnlyWhenTheEngineWaits) {
  std::vector<uint32_t> seen;
  {
    FakeClock clock(0xFFFFFF00u);  // the wait crosses the wrap
    // The callback gets the time after the wait: 0xFFFFFF00 + 200 is 0xFFFFFFC8, and 1000 more
    // wraps to 0x3B0.
    clock.on_sleep = [&](uint32_t now) { seen.push_back(now); };
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);  // no time passes between calls
    SleepMs(200);
    SleepMs(1000);
    EXPECT_EQ(GetTickCount(), 0x3B0u);
    // Advance moves the time without counting as a sleep: the totals stay at 1200 ms and two
    // sleeps, and on_sleep is not called.
    clock.Advance(5);
    EXPECT_EQ(clock.Now(), 0x3B5u);
    EXPECT_EQ(clock.SleptMs(), 1200u);
    EXPECT_EQ(clock.Sleeps(), 2);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xFFFFFFC8u, 0x3B0u}));
  // The real clock is back: it moves by itself.
  uint32_t t0 = GetTickCount();
  SleepMs(5);
  EXPECT_GE(GetTickCount() - t0, 4u);
}

TEST(ClockTest, LocalTimeAndItsOverride) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  SystemTime t = GetLocalTime();
  EXPECT_EQ(t.year, tm.tm_year + 1900);
  // SystemTime counts months from 1, whereas tm_mon counts from 0.
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_EQ(t.day_of_week, tm.tm_wday);
  SystemTime fixed;
  fixed.year = 1999;
  fixed.month = 12;
  fixed.day = 31;
  fixed.hour = 23;
  SetLocalTimeOverride(fixed);
  EXPECT_EQ(GetLocalTime().year, 1999);
  EXPECT_EQ(GetLocalTime().day, 31);
  SetLocalTimeOverride(std::nullopt);
  EXPECT_EQ(GetLocalTime().year, tm.tm_year + 1900);
}

TEST_F(SystemTest, TempPathFollowsTmpdir) {
  const char* old = getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("TMPDIR", Dir().c_str(), 1);
  EXPECT_EQ(TempPath(), Dir() + "/");
  unsetenv("TMPDIR");
  EXPECT_EQ(TempPath(), "/tmp/");
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST_F(SystemTest, TempFilesAreNewEmptyAndPrivate) {
  // With an empty mask, the 0600 checked below must come from MakeTempFile itself. The old mask
  // returns before the first ASSERT, which could leave the test early.
  mode_t old_mask = umask(0);
  uint16_t err = 99;
  std::string a = MakeTempFile(Dir(), "QVP", &err);
  // A trailing slash on the directory is accepted as well.
  std::string b = MakeTempFile(Dir() + "/", "QVP", &err);
  umask(old_mask);
  EXPECT_EQ(err, kOk);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(Dir() + "/QVP", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(MakeTempFile(Dir() + "/missing", "QVP", &err), "");
  EXPECT_EQ(err, kPathNotFound);
}

TEST_F(SystemTest, DiskFree) {
  int32_t kb = -1;
  ASSERT_TRUE(DiskFreeKB(Dir(), &kb));
  EXPECT_GT(kb, 0);
  ASSERT_TRUE(DiskFreeKB("", &kb));  // the current directory
  EXPECT_GT(kb, 0);
  EXPECT_FALSE(DiskFreeKB(Dir() + "/missing", &kb));
  // 3 * 512 is 1536 bytes, rounded down to 1 KB. Results beyond int32_t are held at 2147483647,
  // even where the product of the two arguments would overflow 64 bits.
  EXPECT_EQ(FreeKilobytes(3, 512), 1);
  EXPECT_EQ(FreeKilobytes(2097151, 1024), 2097151);
  EXPECT_EQ(FreeKilobytes(uint64_t{1} << 40, 4096), 2147483647);  // 4 PB
  EXPECT_EQ(FreeKilobytes(~uint64_t{0}, ~uint64_t{0}), 2147483647);
}

TEST(UiTest, RecordingUiSeesWhatIsShown) {
  RecordingUi rec;
  rec.answer = idNo;
  // SetUi returns the services it replaces; they must be put back before rec goes out of scope.
  UiServices* previous = SetUi(&rec);
  EXPECT_EQ(Ui().MessageBox("Error # 2", "Program halted.", mbIconHand), idNo);
  Ui().ShowMessage("done");
  Ui().ProcessMessages();
  Ui().ShowProgress("Indexing", "CUST.MDX", 40);
  Ui().HideProgress();
  EXPECT_EQ(SetUi(previous), &rec);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].text, "Error # 2");
  EXPECT_EQ(rec.boxes[0].caption, "Program halted.");
  EXPECT_EQ(rec.boxes[0].style, 16u);
  EXPECT_EQ(rec.messages, std::vector<std::string>{"done"});
  EXPECT_EQ(rec.progress, std::vector<std::string>{"Indexing|CUST.MDX|40"});
  EXPECT_EQ(rec.process_messages_calls, 1);
  EXPECT_EQ(rec.hide_progress_calls, 1);
  // After the previous services are back, nothing more is recorded.
  testing::internal::CaptureStderr();
  Ui().ShowMessage("x");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec.messages.size(), 1u);
}

TEST(UiTest, ConsoleWritesCaptionThenTextAsUtf8AndAnswersOk) {
  UiServices* previous = SetUi(nullptr);
  testing::internal::CaptureStderr();
  // The byte FC is ü in Windows-1252 and comes out as the UTF-8 pair C3 BC.
  int answer = Ui().MessageBox("M\xFCller", "Program halted.", mbIconHand);
  std::string err = testing::internal::GetCapturedStderr();
  SetUi(previous);
  EXPECT_EQ(answer, idOk);
  EXPECT_EQ(err, "Program halted.\nM\xC3\xBCller\n");
}

TEST(UiTest, OnlyAHostsServicesCountAsInstalled) {
  EXPECT_FALSE(UiInstalled());
  RecordingUi ui;
  // The built-in console is returned here although UiInstalled() was false, and SetUi(nullptr)
  // later brings back the same object.
  UiServices* console = SetUi(&ui);
  EXPECT_TRUE(UiInstalled());
  EXPECT_EQ(&Ui(), &ui);
  SetUi(nullptr);
  EXPECT_FALSE(UiInstalled());
  EXPECT_EQ(&Ui(), console);
}

TEST(TeamThreadTest, EachRunsOnceMayRunEverywhereAndIsWaitedFor) {
  // Started on a core of its own, a team thread may then run on every core
  // the process may run on; a move hands the thread over, and the end of
  // its handle (or join) waits for it.
  constexpr int kTeam = 6;
  std::atomic<int> ran{0};
  // Each thread writes only its own element, read after all have ended, so no lock is needed. A
  // failed affinity call leaves 0, which fails the last check.
  std::vector<int> cores(kTeam, 0);
  {
    // The handles end with this block, before ran and cores, which the threads use by reference.
    std::vector<TeamThread> team;
    for (int k = 0; k < kTeam; ++k) {
      team.emplace_back(
          [&, k] {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof set, &set) == 0) cores[k] = CPU_COUNT(&set);
            // Keeps threads running as the handles end, so a missing wait would probably leave ran
            // below 6.
            SleepMs(20);
            ++ran;
          },
          k);
    }
    TeamThread moved = std::move(team[0]);
    EXPECT_FALSE(team[0].joinable());
    EXPECT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
  }
  EXPECT_EQ(ran.load(), kTeam);
  for (int k = 0; k < kTeam; ++k) EXPECT_EQ(cores[k], UsableCores()) << k;
}

}  // namespace
}  // namespace qv::platform
