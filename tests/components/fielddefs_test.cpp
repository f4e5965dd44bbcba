// Field definition lines: corrections and their warning, "X" lines, creating
// a table from lines, rewriting the lines from an opened table, the dataset
// field table and the type mapping.
#include <filesystem>
#include <string>
#include <vector>

#include "components/engine.h"
#include "components/fielddefs.h"
#include "components/warnings.h"
#include "engine/platform/clock.h"
#include "engine/platform/locale.h"
#include "engine/platform/ui.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/fields.h"
#include "engine/table/workarea.h"
#include "tests/support/engine_test.h"
#include "tests/support/regional.h"

namespace {

using qv::DbfField;
using qv::TQvFieldDefs;

// Tests the path of a field definition from text to table and back. A line is parsed and corrected
// into a DbfField, a list of lines creates a table, and an opened table rewrites the list. The
// later tests look at the record image of an open table and at the dataset type chosen for each
// column. The tests on lines share defs_, and they count or compare the messages gathered in ui_,
// so an unexpected warning fails them as well.
class FieldDefsTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
    // The name becomes part of each warning, as in "Invalid field definition for Dbf1: ".
    defs_.Name = "Dbf1";
  }
  TQvFieldDefs defs_;
};

TEST_F(FieldDefsTest, LinesAreReadAndCorrected) {
  struct Case {
    std::string line;
    std::string name;
    char type;
    int length, decimals;
    std::string warning;  // empty: none
  };
  const std::string w = "Invalid field definition for Dbf1: ";
  // For N the length is cut to 20 and the decimals to the length less 2, but not below 0: 30,29
  // becomes 20,18 and 1,1 becomes 1,0. For C the length is cut to 254. A lower-case or missing
  // type is corrected with a warning, while a name is cut to ten characters without one.
  const std::vector<Case> cases = {
      {"amount,N,25,2", "amount", 'N', 20, 2,
       w + "amount,N,25,2. Will use corrected definition: amount,N,20,2"},
      {"ratio,N,5,4", "ratio", 'N', 5, 3,
       w + "ratio,N,5,4. Will use corrected definition: ratio,N,5,3"},
      {"flag,N,1,1", "flag", 'N', 1, 0,
       w + "flag,N,1,1. Will use corrected definition: flag,N,1,0"},
      {"big,N,30,29", "big", 'N', 20, 18,
       w + "big,N,30,29. Will use corrected definition: big,N,20,18"},
      {"code,c,5,0", "code", 'C', 5, 0,
       w + "code,c,5,0. Will use corrected definition: code,C,5,0"},
      {"name,C,255,0", "name", 'C', 254, 0,
       w + "name,C,255,0. Will use corrected definition: name,C,254,0"},
      {"typeless,,5,0", "typeless", 'C', 5, 0,
       w + "typeless,,5,0. Will use corrected definition: typeless,C,5,0"},
      {"notes,M,10,0", "notes", 'M', 10, 0, ""},
      {"rate,F,30,29", "rate", 'F', 30, 29, ""},  // the width rules are for N only
      // Lengths beyond one byte are corrected, never wrapped (300 would be 44).
      {"len,C,300,0", "len", 'C', 254, 0,
       w + "len,C,300,0. Will use corrected definition: len,C,254,0"},
      {"wide,C,256,0", "wide", 'C', 254, 0,
       w + "wide,C,256,0. Will use corrected definition: wide,C,254,0"},
      {"huge,N,300,2", "huge", 'N', 20, 2,
       w + "huge,N,300,2. Will use corrected definition: huge,N,20,2"},
      {"many,N,10,300", "many", 'N', 10, 8,
       w + "many,N,10,300. Will use corrected definition: many,N,10,8"},
      {"flt,F,300,2", "flt", 'F', 20, 2,
       w + "flt,F,300,2. Will use corrected definition: flt,F,20,2"},
      {"text,C,10,300", "text", 'C', 10, 0,
       w + "text,C,10,300. Will use corrected definition: text,C,10,0"},
      {" \tCust , c , 12 , 0 ", "Cust", 'C', 12, 0,
       w + "Cust,c,12,0. Will use corrected definition: Cust,C,12,0"},
      {"averyveryverylongname,C,5,0", "averyveryv", 'C', 5, 0, ""},
      {"price,N,8,2,extra", "price", 'N', 8, 2, ""},  // the last part is the rest: "2,extra"
  };
  for (const Case& c : cases) {
    // Messages pile up over the cases; without this each case would also see the warnings of those
    // before it.
    ui_.messages.clear();
    DbfField def;
    ASSERT_TRUE(defs_.ParseFieldLine(c.line, def)) << c.line;
    EXPECT_EQ(def.name, c.name) << c.line;
    EXPECT_EQ(def.type, c.type) << c.line;
    EXPECT_EQ(def.length, c.length) << c.line;
    EXPECT_EQ(def.decimals, c.decimals) << c.line;
    // The whole list is compared, so a second warning fails the case as much as a missing one.
    EXPECT_EQ(ui_.messages,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.line;
  }
}

TEST_F(FieldDefsTest, XLinesAndMemoAsNumber) {
  DbfField def;
  // False here means that the line gives no column, not that it is wrong, so no message appears.
  EXPECT_FALSE(defs_.ParseFieldLine("skip,X,0,0", def));
  EXPECT_TRUE(ui_.messages.empty());

  // Overrides the choice in a derived type, as an application would. A memo line then turns into
  // N,10,0 whatever length it gives, and without a warning.
  struct NumericMemos : TQvFieldDefs {
    bool MemoAsNumber() const override { return true; }
  } numeric;
  ASSERT_TRUE(numeric.ParseFieldLine("notes,M,4,2", def));
  EXPECT_EQ(def.type, 'N');
  EXPECT_EQ(def.length, 10);
  EXPECT_EQ(def.decimals, 0);
  EXPECT_TRUE(ui_.messages.empty());
}

// The mode silences only the message. The correction from 25 to 20 still takes place.
TEST_F(FieldDefsTest, WarningModeOtherThanTwoShowsNothing) {
  qv::Components().WarningMode = 0;
  DbfField def;
  ASSERT_TRUE(defs_.ParseFieldLine("amount,N,25,2", def));
  EXPECT_EQ(def.length, 20);
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(FieldDefsTest, CreatesTheTableFromTheLines) {
  defs_.DbfFileName = "made.dbf";
  // The X line leaves no column behind. The date line gives length 3 and comes back as 8 without a
  // warning, so only the amount line adds a message.
  defs_.DbfFields = {"name,C,10,0", "skip,X,0,0", "amount, N, 25, 2", "born,D,3,0", "notes,M,10,0"};
  ASSERT_TRUE(defs_.CreateTableFromFields());
  EXPECT_EQ(ui_.messages.size(), 1u);  // the amount correction
  // The memo column needs a second file, which is created along with the table.
  EXPECT_TRUE(std::filesystem::exists("made.dbt"));

  qv::USE("made.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  // Replaces the lines with those of the table just opened by USE, so the open has to succeed
  // first. The result shows what was really stored, not what was asked for.
  defs_.LoadDbfFields();
  EXPECT_EQ(defs_.DbfFields, (std::vector<std::string>{"name, C, 10, 0", "amount, N, 20, 2",
                                                       "born, D, 8, 0", "notes, M, 10, 0"}));
  EXPECT_EQ(ui_.messages.size(), 1u);  // the stored table is within the rules
}

TEST_F(FieldDefsTest, ReloadedLinesFollowTheCenturySetting) {
  defs_.DbfFileName = "cust.dbf";
  defs_.DbfFields = {"Cust, c , 12 , 0", "Born,D,8,0"};
  ASSERT_TRUE(defs_.CreateTableFromFields());
  ASSERT_EQ(ui_.messages.size(), 1u);
  qv::USE("cust.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  defs_.LoadDbfFields();
  // The name comes back in lower case although the line said "Cust".
  EXPECT_EQ(defs_.DbfFields, (std::vector<std::string>{"cust, C, 12, 0", "born, D, 8, 0"}));
  // The table stays open and its file is not touched. Only the length reported for a date changes,
  // from 8 to 10, and the longer one raises no warning.
  qv::Dates().CenturyOn = true;
  defs_.LoadDbfFields();
  EXPECT_EQ(defs_.DbfFields, (std::vector<std::string>{"cust, C, 12, 0", "born, D, 10, 0"}));
  EXPECT_EQ(ui_.messages.size(), 1u);
}

TEST_F(FieldDefsTest, LinesThatPreventTheTable) {
  defs_.DbfFileName = "bad.dbf";
  // CreateTableFromFields wants exactly three commas in a line. It is stricter here than
  // ParseFieldLine, which accepts "price,N,8,2,extra".
  const std::vector<std::vector<std::string>> lists = {
      {"name,C,10,0", "two,C,10"},       // two commas
      {"name,C,10,0", "four,C,10,0,1"},  // four commas
      {"name,C,10,0", "skip,X,0,0", "no commas"},
  };
  for (const auto& lines : lists) {
    defs_.DbfFields = lines;
    EXPECT_FALSE(defs_.CreateTableFromFields()) << lines.back();
    // Each list begins with a good line, so this also shows that a later bad line leaves no
    // half-made table behind.
    EXPECT_FALSE(std::filesystem::exists("bad.dbf")) << lines.back();
  }
  // Lines with the wrong number of commas are reported by the return value alone.
  EXPECT_TRUE(ui_.messages.empty());

  // A definition that the table file refuses: the engine's error stays.
  defs_.DbfFields = {"name,C,0,0"};
  EXPECT_FALSE(defs_.CreateTableFromFields());
  EXPECT_EQ(qv::Errors().ErrorCode, 211);
  EXPECT_FALSE(std::filesystem::exists("bad.dbf"));

  defs_.DbfFields.clear();
  EXPECT_FALSE(defs_.CreateTableFromFields());
  EXPECT_FALSE(defs_.CreateTableFromFields(nullptr));
  // The list covers the whole test, so it also shows that the refused definition above put up no
  // message. An empty list and a null list each have their own text.
  EXPECT_EQ(ui_.messages,
            (std::vector<std::string>{"FieldList.Count is <= 0 trying to create a database",
                                      "DbfFieldList is Nil trying to create a database"}));
  EXPECT_FALSE(std::filesystem::exists("bad.dbf"));
}

TEST_F(FieldDefsTest, FieldTableTiesFieldsToImageSlots) {
  defs_.DbfFileName = "slots.dbf";
  defs_.DbfFields = {"name,C,10,0", "price,N,8,2", "qty,N,5,0",
                     "ok,L,1,0",    "born,D,8,0",  "notes,M,10,0"};
  ASSERT_TRUE(defs_.CreateTableFromFields());
  qv::USE("slots.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  qv::WorkArea* area = qv::CurrentWorkArea();
  ASSERT_NE(area, nullptr);

  // Made without an argument, the field table works directly on the current area's image and holds
  // no copy, hence the copy size of 0.
  qv::TDbfFieldProps shared;
  ASSERT_EQ(shared.Count(), 6);
  EXPECT_EQ(shared.Image(), area->image);
  EXPECT_EQ(shared.CopySize(), 0);
  // Slots follow each other without gaps, from offset 1. The ten characters of name take 11 bytes,
  // so price starts at 12; price takes 6, qty 4, ok 1 and born 11, which puts notes at 34.
  const uint16_t offsets[] = {1, 12, 18, 22, 23, 34};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(shared.ItemOffset(i), offsets[i - 1]) << i;
    EXPECT_EQ(shared.SlotAddress(i), area->image + offsets[i - 1]) << i;
  }
  // Fields count from 1; index 0 gives the start of the image itself.
  EXPECT_EQ(shared.SlotAddress(0), area->image);
  EXPECT_EQ(shared.ItemName(2), "PRICE");
  EXPECT_EQ(shared.ItemType(2), 'N');
  EXPECT_EQ(shared.ItemLen(2), 8);
  EXPECT_EQ(shared.ItemDec(2), 2);
  EXPECT_EQ(shared.ItemLen(5), 8);
  EXPECT_EQ(shared.IndexOf("price"), 2);
  EXPECT_EQ(shared.IndexOf("Notes"), 6);
  // The lookup ignores case but needs the whole name, and 0 means not found.
  EXPECT_EQ(shared.IndexOf("pric"), 0);
  EXPECT_EQ(shared.ItemName(7), "");
  EXPECT_EQ(shared.SlotAddress(7), nullptr);

  qv::TDbfFieldProps copy(false);
  // With false the field table has an image of its own at the same offsets. Its size is the last
  // offset plus the memo slot, 34 + 4 = 38.
  EXPECT_EQ(copy.CopySize(), 38);
  EXPECT_NE(copy.Image(), area->image);
  EXPECT_EQ(copy.SlotAddress(6), copy.Image() + 34);
}

TEST(FieldTypeMapping, EveryTableType) {
  using qv::TFieldType;
  // Without decimals, up to 9 digits map to a 4-byte integer, since 999999999 fits in 32 bits, and
  // 10 digits need the 8-byte type. Any decimals make the field a float. A string's buffer has one
  // byte more than its length, 13 for 12.
  struct Case {
    char type;
    uint8_t length, decimals;
    bool memo_as_number;
    TFieldType want;
    uint16_t size, bytes;
  } cases[] = {
      {'C', 12, 0, false, TFieldType::ftString, 12, 13},
      {'D', 8, 0, false, TFieldType::ftDate, 0, 8},
      {'N', 8, 2, false, TFieldType::ftFloat, 0, 8},
      {'F', 8, 2, false, TFieldType::ftFloat, 0, 8},
      {'N', 5, 0, false, TFieldType::ftInteger, 0, 4},
      {'N', 9, 0, false, TFieldType::ftInteger, 0, 4},
      {'N', 10, 0, false, TFieldType::ftLargeint, 0, 8},
      {'F', 19, 0, false, TFieldType::ftLargeint, 0, 8},
      {'N', 10, 1, false, TFieldType::ftFloat, 0, 8},
      {'L', 1, 0, false, TFieldType::ftBoolean, 0, 2},
      {'M', 10, 0, false, TFieldType::ftMemo, 0, 4},
      {'M', 10, 0, true, TFieldType::ftInteger, 0, 4},
  };
  for (const Case& c : cases) {
    qv::TFieldMapping m = qv::MapDbfFieldType(c.type, c.length, c.decimals, c.memo_as_number);
    EXPECT_EQ(m.type, c.want) << c.type;
    EXPECT_EQ(m.size, c.size) << c.type;
    EXPECT_EQ(m.buffer_bytes, c.bytes) << c.type;
  }
}

}  // namespace
