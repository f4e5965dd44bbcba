// Reading memos into the line pad and the text device over it.
#include <gtest/gtest.h>

#include "engine/memo/memo.h"
#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "memo_testing.h"

namespace memotest {
namespace {

using qv::Errors;
using qv::MemoPad;

// Checks how memo text becomes lines in the shared MemoPad and how the text device reads and
// writes through that pad. GetMemo fills the pad directly, while AssignMemo binds a device to a
// block variable and to the current area. Reset, Rewrite or Append then opens the device, and
// Close stores what was written and puts the resulting block number into the variable. The pad is
// a single shared state, so its contents must be checked before Close releases it.
class MemoTextTest : public MemoTest {};

// Renders each pad line as its text, "#" and its mark in decimal: 13 for a hard return, 141 (0x8D)
// for a soft one, 0 for a line that was cut or ended with the memo.
std::vector<std::string> PadLines() {
  std::vector<std::string> v;
  for (int i = 0; i < MemoPad().count; ++i) {
    v.push_back(MemoPad().lines[i] + "#" + std::to_string(MemoPad().marks[i]));
  }
  return v;
}

// Reading wraps at 253 characters, or after an earlier blank if there is one: 200 a's, a blank and
// 100 b's break after the blank. Up to two blanks may follow a full line, making it 255 long, and
// a third starts the next line.
TEST_F(MemoTextTest, GetMemoCutsTextIntoMarkedLines) {
  MakeMemoTable("t.dbf", 0x8B);
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo\x8D\nthree", {"one#13", "two#141", "three#0"}},
      {"a\rb", {"a#13", "b#0"}},  // a line feed is optional after the return
      {std::string(300, 'x'), {std::string(253, 'x') + "#0", std::string(47, 'x') + "#0"}},
      {std::string(200, 'a') + " " + std::string(100, 'b'),
       {std::string(200, 'a') + " #0", std::string(100, 'b') + "#0"}},
      // Blanks right after a wrap stay at the end of the wrapped line.
      {std::string(253, 'a') + "   b", {std::string(253, 'a') + "  #0", " b#0"}},
      {"last\r\n", {"last#13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const int32_t n = qv::AddMemo(c.text + "!");  // AddMemo drops trailing blanks
    ASSERT_TRUE(qv::GetMemo(n));
    std::vector<std::string> want = c.lines;
    // The "!" ends the last line.
    std::string& last = want.back();
    // An unmarked last line takes the "!" before its "#0", so "three#0" becomes "three!#0"; after
    // "last#13" it forms a line of its own.
    if (last.size() > 2 && last.substr(last.size() - 2) == "#0") {
      last.insert(last.size() - 2, "!");
    } else {
      want.push_back("!#0");
    }
    EXPECT_EQ(PadLines(), want);
  }
}

TEST_F(MemoTextTest, GetMemoBeyondTheEndReportsAndLeavesThePadEmpty) {
  MakeMemoTable("t.dbf", 0x8B, {0});
  ASSERT_TRUE(qv::GetMemo(qv::AddMemo("something")));
  // The pad must hold something first, or the empty pad after the failure would prove nothing.
  ASSERT_EQ(MemoPad().count, 1);
  EXPECT_FALSE(qv::GetMemo(99));
  EXPECT_EQ(Errors().ErrorCode, 1003);
  EXPECT_EQ(Errors().ErrorMessage, qv::CurrentMemoFile()->name + " Record # 1 [GetMemo]");
  EXPECT_EQ(MemoPad().count, 0);
  // Block 0 means no memo, which is a success with an empty pad.
  EXPECT_TRUE(qv::GetMemo(0));
  EXPECT_EQ(MemoPad().count, 0);
}

TEST_F(MemoTextTest, PadKeepsAtMost1024LinesWhenReading) {
  MakeMemoTable("t.dbf", 0x8B);
  std::string text;
  // The 76 lines over the limit are dropped while GetMemo still succeeds.
  for (int i = 0; i < 1100; ++i) text += "L" + std::to_string(i) + "\r\n";
  ASSERT_TRUE(qv::GetMemo(qv::AddMemo(text)));
  EXPECT_EQ(MemoPad().count, 1024);
  EXPECT_EQ(MemoPad().lines[1023], "L1023");
}

TEST_F(MemoTextTest, ReadingDeliversHardLinesWithLineEndsAndJoinsWrappedOnes) {
  MakeMemoTable("t.dbf", 0x8B);
  int32_t n = qv::AddMemo("one\r\ntwo\x8D\nthree\r\nfour");
  auto f = qv::AssignMemo(&n);
  ASSERT_NE(f, nullptr);
  qv::Select(2);  // the device stays with the area it was bound in
  ASSERT_EQ(f->Reset(), 0);
  std::string all(100, '\0');
  size_t got = 0;
  ASSERT_EQ(f->Read(all.data(), all.size(), &got), 0);
  all.resize(got);
  // The soft return and its line feed vanish, joining "two" and "three".
  EXPECT_EQ(all, "one\r\ntwothree\r\nfour");
  EXPECT_TRUE(f->Eof());
  EXPECT_EQ(f->Close(), 0);
  // ReadLines binds a new device to the current area, so the table's area must be selected again.
  qv::Select(1);
  EXPECT_EQ(ReadLines(n), "one|twothree|four");
}

TEST_F(MemoTextTest, RoundTripThroughTheDeviceEndsEveryLineWithReturnAndFeed) {
  for (uint8_t type : {uint8_t(0x8B), uint8_t(0x83)}) {
    SCOPED_TRACE(int(type));
    MakeMemoTable("t.dbf", type);
    int32_t n = qv::AddMemo("one\r\ntwo\x8D\nthree");
    const int32_t old = n;
    auto f = qv::AssignMemo(&n);
    // Append loads the old lines into the pad, so closing without a write stores them again, each
    // with a hard line end.
    ASSERT_EQ(f->Append(), 0);
    ASSERT_EQ(f->Close(), 0);
    const std::string text = "one\r\ntwo\r\nthree\r\n";
    const std::string dbt = Bytes("t.dbt");
    if (type == 0x8B) {
      EXPECT_EQ(n, old);  // it still fits its block: rewritten in place
      EXPECT_EQ(dbt.substr(512, 8 + text.size()), Dbt4Head(8 + text.size()) + text);
    } else {
      EXPECT_EQ(n, 2);  // dBASE III memos always go to the end
      EXPECT_EQ(dbt.substr(1024), text + "\x1A\x1A");
    }
    // For dBASE III the file has 1024 + 17 + 2 = 1043 bytes, which rounds up to 3 as the next free
    // block.
    EXPECT_EQ(LE32(dbt, 0), (dbt.size() + 511) / 512);
    EXPECT_EQ(MemoPad().count, 0);  // released by the close
    qv::CloseAll();
  }
}

TEST_F(MemoTextTest, WritingCollectsLinesAndCutsLongOnes) {
  MakeMemoTable("t.dbf", 0xF5);
  int32_t n = 77;
  auto f = qv::AssignMemo(&n);
  ASSERT_EQ(f->Rewrite(), 0);
  // Rewrite drops the old reference at once; Close supplies the new one.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f->Write("first line\r"), 0);
  EXPECT_EQ(f->Write("\n"), 0);  // belongs to the return before it
  EXPECT_EQ(f->Write(std::string(300, 'x') + "\x8D\n" + "tail"), 0);
  // "tail" has no line end yet, so it is still pending and not counted.
  ASSERT_EQ(MemoPad().count, 3);
  // Writing cuts at 254 characters, one more than the wrap width when reading.
  EXPECT_EQ(MemoPad().lines[1], std::string(254, 'x'));
  EXPECT_EQ(MemoPad().marks[1], 0);
  EXPECT_EQ(MemoPad().marks[2], 141);
  ASSERT_EQ(f->Close(), 0);
  EXPECT_EQ(n, 1);
  const std::string text =
      "first line\r\n" + std::string(254, 'x') + "\r\n" + std::string(46, 'x') + "\r\ntail";
  const std::string fpt = Bytes("t.fpt");
  EXPECT_EQ(BE32(fpt, 512), 1u);
  // The length leaves out the 8-byte header: 12 + 256 + 48 + 4 = 320. Cut and soft lines are
  // stored with hard ends, the unfinished "tail" with none.
  EXPECT_EQ(BE32(fpt, 516), text.size());
  EXPECT_EQ(fpt.substr(520), text);
}

TEST_F(MemoTextTest, WritingMoreThan1024LinesFails) {
  MakeMemoTable("t.dbf", 0x8B);
  int32_t n = 0;
  auto f = qv::AssignMemo(&n);
  ASSERT_EQ(f->Rewrite(), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(f->Write("line\r\n"), 0);
  // The refused line does not spoil the memo: Close still stores the 1024 lines already collected.
  EXPECT_EQ(f->Write("one too many\r\n"), 101);
  ASSERT_EQ(f->Close(), 0);
  ASSERT_TRUE(qv::GetMemo(n));
  EXPECT_EQ(MemoPad().count, 1024);
}

TEST_F(MemoTextTest, ReadingAFreshlyOpenedTableThroughTheHook) {
  MakeMemoTable("t.dbf", 0x83);
  int32_t n = qv::AddMemo("via hooks");
  ASSERT_NE(qv::Hooks().MemoHooks, nullptr);
  // The hook must give a working device without a direct call to qv::AssignMemo.
  auto f = qv::Hooks().MemoHooks->AssignMemo(&n);
  ASSERT_EQ(f->Reset(), 0);
  std::string line;
  ASSERT_TRUE(f->ReadLine(&line));
  EXPECT_EQ(line, "via hooks");
  EXPECT_FALSE(f->ReadLine(&line));
}

}  // namespace
}  // namespace memotest
