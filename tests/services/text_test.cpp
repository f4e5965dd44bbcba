/*
 * Checks the engine's text helpers and its memory blocks against literal expected bytes. The
 * fixture starts the services on top of the shared engine fixture and then picks the code pages,
 * on which the case and conversion results depend. Most cases compare a returned value; the option
 * and memory cases also check what a call leaves in the variable passed to it.
 */
#include "engine/services/text.h"

#include <gtest/gtest.h>

#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/services/memory.h"
#include "engine/services/start.h"
#include "tests/support/engine_test.h"

namespace {

class TextTest : public qvtest::EngineTest<qvtest::ServicesPart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::StartServices();
    // Must follow the base SetUp, which ends by choosing OEM page 437 and would otherwise undo the
    // 850 below.
    qv::platform::SetAnsiCodePage(1252);
    qv::platform::SetOemCodePage(850);
  }
};

TEST_F(TextTest, TrimmingRemovesBlanksAndControlsOnly) {
  // Bytes 9, 1, 32, 13, 10 and 31 all go at the ends; the blank between a and b stays.
  const std::string s = "\t\x01 a b \r\n\x1F";
  EXPECT_EQ(qv::AllTrim(s), "a b");
  EXPECT_EQ(qv::TrimLeft(s), "a b \r\n\x1F");
  EXPECT_EQ(qv::TrimRight(s), "\t\x01 a b");
  EXPECT_EQ(qv::AllTrim("!x\xA0"), "!x\xA0");  // 33 and high bytes stay
  EXPECT_EQ(qv::AllTrim("   "), "");
  EXPECT_EQ(qv::AllTrim(""), "");
}

TEST_F(TextTest, CaseFollowsTheAnsiCodePage) {
  EXPECT_EQ(qv::AnsiUpper("abc\xE4\xE9\xFE x1"), "ABC\xC4\xC9\xDE X1");
  EXPECT_EQ(qv::AnsiLower("ABC\xC4\xC9"), "abc\xE4\xE9");
  // Subtracting 0x20, as for most letters here, would give 0xD7, the multiplication sign.
  EXPECT_EQ(qv::AnsiUpperChar('\xF7'), '\xF7');  // division sign has no case
  // The capital lies outside the usual distance of 0x20: 0xFF - 0x20 is 0xDF, the sharp s.
  EXPECT_EQ(qv::AnsiUpperChar('\xFF'), '\x9F');  // y diaeresis
  EXPECT_TRUE(qv::IsAlphaText("\xE9t\xE9"));
  EXPECT_FALSE(qv::IsAlphaText("1abc"));
  EXPECT_FALSE(qv::IsAlphaText("_"));
  EXPECT_FALSE(qv::IsAlphaText(""));
}

TEST_F(TextTest, CountAndNthPosition) {
  EXPECT_EQ(qv::CountOf(",", "NAME,C,10,0"), 3);
  EXPECT_EQ(qv::CountOf("aa", "aaaaa"), 2);  // non-overlapping
  EXPECT_EQ(qv::CountOf("", "abc"), 0);
  EXPECT_EQ(qv::CountOf(",", ""), 0);
  // Positions count from 1 and 0 means not found: the commas stand at 5, 7 and 10, so a fourth has
  // no position.
  EXPECT_EQ(qv::NthPos(1, ",", "NAME,C,10,0"), 5);
  EXPECT_EQ(qv::NthPos(3, ",", "NAME,C,10,0"), 10);
  EXPECT_EQ(qv::NthPos(4, ",", "NAME,C,10,0"), 0);
  EXPECT_EQ(qv::NthPos(0, ",", "a,b"), 0);
  EXPECT_EQ(qv::NthPos(1, "", "a,b"), 0);
  EXPECT_EQ(qv::NthPos(1, "abcd", "abc"), 0);
  EXPECT_EQ(qv::Replicate('*', 3), "***");
  EXPECT_EQ(qv::Replicate('*', 0), "");
  EXPECT_EQ(qv::Replicate('*', -2), "");
}

// The option's leading blank is part of the match, so the separator goes with the word. The text
// comes back upper-cased and trimmed even when nothing was found.
TEST_F(TextTest, RemoveOptionTakesWholeWordsOnly) {
  struct Case {
    const char* option;
    const char* text;
    bool found;
    const char* after;
  } cases[] = {
      {" EXCLUSIVE", "cust exclusive", true, "CUST"},
      {" EXCLUSIVE", "cust exclusive2", false, "CUST EXCLUSIVE2"},
      {" EXCLUSIVE", "cust exclusive_x", false, "CUST EXCLUSIVE_X"},
      {" EXCLUSIVE", "cust exclusivex alias c", false, "CUST EXCLUSIVEX ALIAS C"},
      {" EXCLUSIVE", "cust exclusive/x", false, "CUST EXCLUSIVE/X"},
      {" EXCLUSIVE", "cust exclusive\\x", false, "CUST EXCLUSIVE\\X"},
      // A longer word first, the real option after it.
      {" EXCLUSIVE", "a exclusive9 exclusive alias b", true, "A EXCLUSIVE9 ALIAS B"},
      // Every whole occurrence goes.
      {" NOCASE", "x nocase y nocase", true, "X Y"},
      {" NOCASE", " name nocase ", true, "NAME"},
      {" nocase", "name NOCASE", true, "NAME"},                  // the option is upper-cased too
      {" NOCASE", "name nocase\xE9", false, "NAME NOCASE\xC9"},  // accented letter follows
      {" NOCASE", "name nocase,", true, "NAME,"},
      {" NOCASE", "", false, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(qv::RemoveOption(c.option, text), c.found) << c.text;
    EXPECT_EQ(text, c.after) << c.text;
  }
}

TEST_F(TextTest, OemConversionKeepsLength) {
  const std::string ansi = "M\xE4rz \xE9t\xE9";
  const std::string oem = qv::AnsiToOem(ansi);
  EXPECT_EQ(oem, "M\x84rz \x82t\x82");
  EXPECT_EQ(qv::OemToAnsi(oem), ansi);
  // The explicit length keeps the NUL inside the string; conversion must go by size, not stop at
  // the NUL.
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(qv::AnsiToOem(with_nul).size(), 3u);
}

TEST_F(TextTest, FreeingNoBlockReports9AndBlocksAreZeroFilled) {
  qv::MemBlock block;
  qv::GetMem(block, 65535);
  ASSERT_TRUE(block);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[65534], 0);
  qv::FreeMem(block, 65535);
  EXPECT_FALSE(block);
  // Shows that the 9 below comes from the second FreeMem, made on the block the first one emptied.
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  {
    qv::QuietErrors quiet;
    qv::FreeMem(block, 10);
  }
  EXPECT_EQ(qv::Errors().ErrorCode, 9);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Attempt to free NIL pointer [FreeMem()]");
  EXPECT_FALSE(block);
  EXPECT_EQ(qv::MemAvail(), 2147483647);
}

}  // namespace
