// Raw field access by record number: the stored bytes as they are, writes
// that change only the bytes given, and the record-lock rule of Poke.
#include <string>

#include "engine/services/errors.h"
#include "engine/table/workarea.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::Pad;
using tabletest::TableTest;

class PeekPokeTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    tabletest::MakeTable("t.dbf",
                         {tabletest::Def("NAME", 'C', 10), tabletest::Def("PRICE", 'N', 8, 2)},
                         {" " + Pad("AB", 10) + "   12.50", "*ABCDEFGHIJ    1.00",
                          " " + Pad("\x84Z", 10) + "    0.00"});
  }
};

TEST_F(PeekPokeTest, PeekAnswersTheStoredBytes) {
  USE("t");
  struct Case {
    int field;
    int32_t rec;
    std::string bytes;
  } cases[] = {
      {0, 1, " "},
      {0, 2, "*"},
      {1, 1, "AB        "},
      {2, 1, "   12.50"},
      {1, 3, "\x84Z        "},  // OEM bytes, untranslated
      {1, 0, ""},
      {1, 4, ""},
      {3, 1, ""},
      {-1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Peek(c.field, c.rec), c.bytes) << c.field << "," << c.rec;
    EXPECT_EQ(Errors().ErrorCode, 0);
  }
  EXPECT_EQ(tabletest::ImageText(1), "AB        ");
}

TEST_F(PeekPokeTest, PokeWritesOnlyTheGivenBytes) {
  USE("t exclusive");
  GO(2);
  Poke("42", 1, 2);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(Peek(1, 2), "42CDEFGHIJ");
  // Longer than the field: cut to the field, the next field untouched.
  Poke("0123456789XYZ", 1, 1);
  EXPECT_EQ(Peek(1, 1), "0123456789");
  EXPECT_EQ(Peek(2, 1), "   12.50");
  Poke(" ", 0, 2);
  EXPECT_EQ(Peek(0, 2), " ");
  // Out of range: nothing, no error.
  Poke("X", 1, 4);
  Poke("X", 3, 1);
  EXPECT_EQ(Errors().ErrorCode, 0);
  // The image keeps the old value until the record is read again.
  EXPECT_EQ(tabletest::ImageText(1), "ABCDEFGHIJ");
  SKIP(0);
  EXPECT_EQ(tabletest::ImageText(1), "42CDEFGHIJ");
  EXPECT_FALSE(Deleted());
  CloseArea();
  // The header was not touched: the record count and date are as created.
  EXPECT_EQ(qvtest::ReadBytes("t.dbf")[4], 3);
}

TEST_F(PeekPokeTest, PokeOnASharedTableNeedsTheRecordLock) {
  USE("t");
  Poke("42", 1, 2);
  EXPECT_EQ(Errors().ErrorCode, 1200);
  EXPECT_EQ(Errors().ErrorMessage, "Record not locked [Poke(42,1,2)]");
  EXPECT_EQ(Peek(1, 2), "ABCDEFGHIJ");
  ASSERT_TRUE(ALock());  // the append lock does not count
  Poke("42", 1, 2);
  EXPECT_EQ(Errors().ErrorCode, 1200);
  Unlock();
  GO(2);
  ASSERT_TRUE(RLock());
  Poke("42", 1, 2);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(Peek(1, 2), "42CDEFGHIJ");

  // The suffix is cut to 100 characters.
  Poke(std::string(120, 'v'), 1, 3);
  EXPECT_EQ(Errors().ErrorMessage,
            "Record not locked " + ("[Poke(" + std::string(120, 'v')).substr(0, 100));
}

TEST_F(PeekPokeTest, PokeThatCannotWriteReportsTheSuffix) {
  Areas().OpenModeOverride = 0x40;  // read-only
  USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  Poke("42", 1, 2);
  EXPECT_EQ(Errors().ErrorCode, 101);
  EXPECT_EQ(Errors().ErrorMessage, "[Poke(42,1,2)]");
  EXPECT_EQ(Peek(1, 2), "ABCDEFGHIJ");
  Poke("", 1, 2);  // nothing to write is no failure
  EXPECT_EQ(Errors().ErrorCode, 0);
}

}  // namespace
