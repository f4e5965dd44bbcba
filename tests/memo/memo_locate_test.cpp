// LOCATE on a memo field through the real memo store: the memo's lines are
// searched, OEM text of the memo file in the engine's code page.
#include "engine/services/errors.h"
#include "memo/memo_testing.h"

namespace {

using namespace qv;

class MemoLocateTest : public memotest::MemoTest {};

TEST_F(MemoLocateTest, FindsWordsOfMemoLines) {
  for (uint8_t type : {uint8_t{0x83}, uint8_t{0x8B}, uint8_t{0xF5}}) {
    memotest::MakeMemoTable("notes.dbf", type, {0, 0, 0}, true);
    // 0x84 in the file is the OEM a-umlaut.
    const std::vector<std::string> texts = {"first line\r\nsecond line", "",
                                            "nothing\r\nthe Quick brown\r\nfox M\x84rz"};
    for (int32_t r = 1; r <= 3; ++r) {
      if (texts[r - 1].empty()) continue;
      const int32_t block = AddMemo(texts[r - 1]);
      ASSERT_GT(block, 0);
      Poke(memotest::Ref(block), 2, r);
      ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    }
    EXPECT_TRUE(Locate("NOTES", std::string("quick"), true, false)) << int(type);
    EXPECT_EQ(RecNo(), 3);
    EXPECT_FALSE(Locate("NOTES", std::string("quick"), false, false));
    EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    EXPECT_TRUE(Locate("NOTES", std::string("ond l"), false, false));
    EXPECT_EQ(RecNo(), 1);
    EXPECT_TRUE(Locate("NOTES", std::string("M\xE4rz"), false, false)) << int(type);
    EXPECT_EQ(RecNo(), 3);
    CloseArea();
  }
}

}  // namespace
