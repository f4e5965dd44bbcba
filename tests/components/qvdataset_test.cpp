// The table dataset: field values from the record buffer, hidden deleted
// records, bookmarks, record numbers, appends, scrolling, date masks and
// cleared dates, errors, and several datasets in one process.
#include <cstring>
#include <string>
#include <vector>

#include "components/dataset/datalink.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "tests/components/dataset_testing.h"

namespace {

using dstest::ReadDbfRecords;
using dstest::TableDataSet;
using qvtest::FieldSpec;
using qvtest::TableBuilder;

// A grid's view of a dataset: it shows `rows` records.
class GridLink : public qv::DataLink {
 public:
  // The buffer count makes an attached dataset hold several records at once. Tests that need the
  // dataset's buffers to differ from the engine's single position attach one of these.
  explicit GridLink(int rows) { SetBufferCount(rows); }
  int changes = 0;
  int scrolls = 0;

 protected:
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int) override { ++scrolls; }
};

// The tests write tables to disk, drive them through a dataset and read the file back, so a value
// is checked on both sides. Options such as HideDeletedRecs and Shared are set before OpenItems.
class TableDataSetTest : public dstest::DataSetTest {
 protected:
  // Five records: NAME C(10), QTY N(5,0), PRICE N(8,2), OK L, DAY D, BIG N(12,0).
  const std::vector<FieldSpec> fields_ = {{"NAME", 'C', 10}, {"QTY", 'N', 5}, {"PRICE", 'N', 8, 2},
                                          {"OK", 'L', 1},    {"DAY", 'D', 8}, {"BIG", 'N', 12}};
  // The leading space is the flag byte of a record that is not deleted, so comparing with Rec also
  // proves the flag. It shifts the columns by one: NAME starts at 1, QTY at 11, PRICE at 16, OK at
  // 24, DAY at 25 and BIG at 33, which are the offsets the substr calls below use.
  std::string Rec(const std::vector<std::string>& values) const {
    return " " + qvtest::RecordText(fields_, values);
  }
  // The flags go by position and the list may be shorter than five: a record without an entry is
  // written as not deleted. The values sit on edges: more decimals than PRICE has, a blank date,
  // the four kinds of logical content, and numbers in BIG on both sides of the 32-bit range.
  void MakeFive(const std::vector<bool>& deleted = {}) {
    const std::vector<std::string> rows[] = {
        {"abc", "1", "3.14159", "T", "20240307", "3000000000"},
        {"bravo", "22", "10.50", " ", "19991231", "-4000000000"},
        {"charlie", "333", "0.00", "N", "", "2147483647"},
        {"delta", "4444", "99.99", "F", "20000229", "0"},
        {"echo", "55555", "-12.34", "?", "20240101", "-1"},
    };
    TableBuilder table(fields_);
    for (size_t i = 0; i < std::size(rows); ++i)
      table.Row(rows[i], i < deleted.size() && deleted[i]);
    table.Write("items.dbf");
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so a test goes on after
  // a failed open and may report further errors.
  void OpenItems(TableDataSet& ds) {
    ds.DbfFileName = "items.dbf";
    ds.Open();
    ASSERT_TRUE(ds.Active());
  }
  // Walks the dataset from First to Eof, so it moves the active record: afterwards the dataset
  // stands at the end. An empty dataset is at Eof at once and gives "".
  static std::string Names(TableDataSet& ds) {
    std::string out;
    ds.First();
    while (!ds.Eof()) {
      out += ds.FieldByName("NAME").AsString() + ";";
      ds.Next();
    }
    return out;
  }
  // Asks the engine itself and not the dataset's buffers. The engine's calls work on the selected
  // area, so the dataset's area is selected first, and it stays selected for the caller.
  static int32_t EngineRecNo(TableDataSet& ds) {
    qv::Select(ds.WorkAreaNo());
    return qv::RecNo();
  }
};

TEST_F(TableDataSetTest, FieldsReadAsTheirTypes) {
  MakeFive();
  TableDataSet ds("Items");
  OpenItems(ds);
  ASSERT_EQ(ds.FieldCount(), 6);
  EXPECT_EQ(ds.FieldByName("NAME").DataType(), qv::TFieldType::ftString);
  // The field type follows from width and decimals: N(5,0) becomes a 32-bit integer, N(12,0) can
  // exceed that and becomes a large integer, and N(8,2) becomes a float.
  EXPECT_EQ(ds.FieldByName("QTY").DataType(), qv::TFieldType::ftInteger);
  EXPECT_EQ(ds.FieldByName("PRICE").DataType(), qv::TFieldType::ftFloat);
  EXPECT_EQ(ds.FieldByName("OK").DataType(), qv::TFieldType::ftBoolean);
  EXPECT_EQ(ds.FieldByName("DAY").DataType(), qv::TFieldType::ftDate);
  EXPECT_EQ(ds.FieldByName("BIG").DataType(), qv::TFieldType::ftLargeint);
  EXPECT_NE(dynamic_cast<qv::TQvDateField*>(&ds.FieldByName("DAY")), nullptr);

  // Record 1: three letters in C(10); 3.14159 stored in N(8,2) shows 3.14.
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "abc");
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 1);
  // EXPECT_EQ compares doubles exactly, so the value itself must have been rounded to the field's
  // two decimals. A 3.14159 that is merely displayed as 3.14 would fail here.
  EXPECT_EQ(ds.FieldByName("PRICE").AsFloat(), 3.14);
  EXPECT_EQ(ds.FieldByName("PRICE").DisplayText(), "3.14");
  EXPECT_TRUE(ds.FieldByName("OK").AsBoolean());
  qv::TDateTime day = 0;
  ASSERT_TRUE(qv::EncodeDate(2024, 3, 7, day));
  EXPECT_EQ(ds.FieldByName("DAY").AsDateTime(), day);
  EXPECT_EQ(ds.FieldByName("DAY").DisplayText(), "03/07/24");
  EXPECT_EQ(ds.FieldByName("BIG").AsLargeInt(), 3000000000);  // not clamped to 32 bits

  ds.Next();  // a space in the logical field, a date, a wide negative number
  EXPECT_FALSE(ds.FieldByName("OK").AsBoolean());
  EXPECT_EQ(ds.FieldByName("BIG").AsLargeInt(), -4000000000);
  EXPECT_EQ(ds.FieldByName("DAY").AsString(), "12/31/99");
  ds.Next();  // "N" is false; a blank date has no value
  EXPECT_FALSE(ds.FieldByName("OK").AsBoolean());
  EXPECT_TRUE(ds.FieldByName("DAY").IsNull());
  EXPECT_EQ(ds.FieldByName("DAY").DisplayText(), "");
  EXPECT_EQ(ds.FieldByName("BIG").AsLargeInt(), 2147483647);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("PRICE").AsFloat(), 99.99);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("PRICE").AsFloat(), -12.34);
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 55555);
  EXPECT_EQ(ds.FieldByName("BIG").AsLargeInt(), -1);
  // Eof is set by the attempt to go past record 5, not by reaching it, and the active record stays
  // the last one.
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 5);
}

// Whole numbers of 19 digits, in fields of 19 and 20, read exactly as far as
// 64 bits reach.
TEST_F(TableDataSetTest, NineteenDigitNumbersReadExactly) {
  // A sign takes a column, so INT64_MIN with its 19 digits needs the field of 20, and the negative
  // number in the field of 19 has 18 digits. A double holds only 53 bits, so reading these by way
  // of one would change the last digits.
  const std::vector<FieldSpec> wide = {{"A", 'N', 20}, {"B", 'N', 19}};
  TableBuilder(wide)
      .Row({"9223372036854775807", "-922337203685477580"})
      .Row({"-9223372036854775808", "1234567890123456789"})
      .Write("wide.dbf");
  TableDataSet ds("Wide");
  ds.DbfFileName = "wide.dbf";
  ds.Open();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldByName("A").AsLargeInt(), INT64_MAX);
  EXPECT_EQ(ds.FieldByName("B").AsLargeInt(), -922337203685477580LL);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("A").AsLargeInt(), INT64_MIN);
  EXPECT_EQ(ds.FieldByName("B").AsLargeInt(), 1234567890123456789LL);
  EXPECT_EQ(ds.FieldByName("B").DisplayText(), "1234567890123456789");
}

TEST_F(TableDataSetTest, OnlyDeletedRecordsAreEmptyWhenHiddenAndAllShownOtherwise) {
  MakeFive({true, true, true, true, true});
  {
    TableDataSet ds;
    ds.HideDeletedRecs = true;
    OpenItems(ds);
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(Names(ds), "");
    ds.Last();
    EXPECT_TRUE(ds.IsEmpty());
  }
  {
    TableDataSet ds;
    OpenItems(ds);
    EXPECT_FALSE(ds.IsEmpty());
    EXPECT_EQ(Names(ds), "abc;bravo;charlie;delta;echo;");
    // Names left the dataset on echo, the last record, which is shown here with its deletion mark
    // still readable.
    EXPECT_TRUE(ds.IsDeleted());
  }
}

TEST_F(TableDataSetTest, AnInsertionAmongOnlyHiddenRecordsKeepsItsValues) {
  MakeFive({true, true, true, true, true});
  TableDataSet ds;
  ds.HideDeletedRecs = true;
  OpenItems(ds);
  ASSERT_TRUE(ds.IsEmpty());
  // No record is visible at this point, so there is no neighbour to insert before. The new record
  // is the only one the dataset can show after the post.
  ds.Insert();
  ds.FieldByName("NAME").SetAsString("fresh");
  ds.FieldByName("QTY").SetAsInteger(3);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "fresh");
  // Record numbers are the table's physical ones: the five hidden records still count, so the new
  // one is 6.
  EXPECT_EQ(ds.RecNo(), 6);
  EXPECT_EQ(ReadDbfRecords("items.dbf")[5], Rec({"fresh", "3", "0.00", "F", "", "0"}));
}

// Only records 2 and 4 are visible. Stepping back from 2 meets just the deleted record 1, so Bof
// is set and the dataset stays on 2.
TEST_F(TableDataSetTest, HiddenDeletedRecordsAreSkippedBothWays) {
  MakeFive({true, false, true, false, true});
  TableDataSet ds;
  ds.HideDeletedRecs = true;
  OpenItems(ds);
  EXPECT_EQ(Names(ds), "bravo;delta;");
  ds.Last();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "delta");
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "bravo");
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(TableDataSetTest, DeletingTheLastVisibleRecords) {
  MakeFive({true, false, true, false, true});
  TableDataSet ds;
  ds.HideDeletedRecs = true;
  OpenItems(ds);
  ds.Last();  // delta, record 4
  // Record 5 behind it is already deleted and hidden, so no following record can take its place
  // and the dataset has to look backwards, past record 3, to record 2.
  ds.Delete();
  // The neighbour before it becomes the active record.
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "bravo");
  EXPECT_EQ(EngineRecNo(ds), 2);
  ds.Delete();
  // Nothing visible is left: no active record, the engine on the last record.
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCountInBuffers(), 0);
  const std::vector<std::string> recs = ReadDbfRecords("items.dbf");
  // Deleting only marks: all five records are still in the file, each with '*' in its flag byte.
  ASSERT_EQ(recs.size(), 5u);
  for (const std::string& r : recs) EXPECT_EQ(r[0], '*');
}

TEST_F(TableDataSetTest, Bookmarks) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  ds.SetRecNo(3);
  const qv::Bookmark b3 = ds.GetBookmark();
  ds.SetRecNo(5);
  const qv::Bookmark b5 = ds.GetBookmark();
  // The result tells equal from different and gives no order: it is 1 both ways round, so it
  // cannot be used for sorting.
  EXPECT_EQ(ds.CompareBookmarks(b3, b5), 1);
  EXPECT_EQ(ds.CompareBookmarks(b5, b3), 1);
  EXPECT_EQ(ds.CompareBookmarks(b3, b3), 0);
  EXPECT_EQ(ds.CompareBookmarks(b5, ds.GetBookmark()), 0);

  ds.GotoBookmark(b3);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "charlie");
  EXPECT_EQ(EngineRecNo(ds), 3);

  // Record 0 and count + 1 are not valid and do not move the engine.
  qv::Bookmark b0(4, 0), b6(4, 0);
  // A bookmark is four bytes holding the record number, lowest byte first, so a 6 in byte 0 stands
  // for record 6 of a table with five.
  b6[0] = 6;
  EXPECT_FALSE(ds.BookmarkValid(b0));
  EXPECT_EQ(EngineRecNo(ds), 3);
  EXPECT_FALSE(ds.BookmarkValid(b6));
  EXPECT_EQ(EngineRecNo(ds), 3);
  EXPECT_FALSE(ds.BookmarkValid({}));
  EXPECT_TRUE(ds.BookmarkValid(b5));
}

// Record 4 exists, but a bookmark to it counts as invalid while deleted records are hidden,
// because the dataset could not show it. Record 5 is in the same table and stays valid.
TEST_F(TableDataSetTest, ADeletedRecordsBookmarkIsInvalidWhileHidden) {
  MakeFive({false, false, false, true, false});
  TableDataSet ds;
  ds.HideDeletedRecs = true;
  OpenItems(ds);
  qv::Bookmark b4(4, 0), b5(4, 0);
  b4[0] = 4;
  b5[0] = 5;
  EXPECT_FALSE(ds.BookmarkValid(b4));
  EXPECT_TRUE(ds.BookmarkValid(b5));
}

TEST_F(TableDataSetTest, RecNoComesFromTheActiveBufferWhenTheEngineWasMoved) {
  MakeFive();
  TableDataSet ds;
  // The grid gives the dataset four buffers. With several, RecNo and the field values come from
  // the active buffer, so the GO(1) below must not show through.
  GridLink grid(4);
  grid.SetDataSet(&ds);
  OpenItems(ds);
  ds.SetRecNo(3);
  qv::Select(ds.WorkAreaNo());
  qv::GO(1);  // other code moves the engine
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "charlie");
  // With a single buffer the engine's record number is the answer.
  grid.SetDataSet(nullptr);
  qv::Select(ds.WorkAreaNo());
  qv::GO(2);
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(TableDataSetTest, ScrollingOneRecordKeepsTheEngineOnTheDatasetsRecord) {
  MakeFive();
  TableDataSet ds;
  // Three rows over five records force the buffers to scroll. Fetching a record for the edge of
  // the window can take the engine off the active record, so the two positions are compared after
  // each step.
  GridLink grid(3);
  grid.SetDataSet(&ds);
  OpenItems(ds);
  for (int i = 0; i < 4; ++i) {
    ds.Next();
    EXPECT_EQ(EngineRecNo(ds), ds.RecNo());
    // Starting from record 1, the first pass ends on 2 and the fourth on 5.
    EXPECT_EQ(ds.RecNo(), i + 2);
  }
  for (int i = 0; i < 4; ++i) {
    ds.Prior();
    EXPECT_EQ(EngineRecNo(ds), ds.RecNo());
  }
  EXPECT_EQ(ds.RecNo(), 1);
  ds.MoveBy(3);
  EXPECT_EQ(EngineRecNo(ds), 4);
  // Either kind of notification will do, so the two counts are added.
  EXPECT_GT(grid.scrolls + grid.changes, 0);
  // This counts the rows the grid holds, three, and not the five records of the table.
  EXPECT_EQ(grid.RecordCount(), 3);
}

TEST_F(TableDataSetTest, InsertAndAppendAlwaysAddAtTheEnd) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  ds.SetRecNo(2);
  // The dataset stands on record 2, yet the new record becomes number 6: records are added at the
  // end of the file and nothing is shifted. The last check of this test finds bravo still in
  // second place.
  ds.Insert();
  ds.FieldByName("NAME").SetAsString("new");
  ds.FieldByName("QTY").SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 6);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "new");
  ds.First();
  ds.Append();
  ds.FieldByName("NAME").SetAsString("last");
  ds.FieldByName("PRICE").SetAsFloat(2.5);
  ds.FieldByName("OK").SetAsBoolean(true);
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 7);
  const std::vector<std::string> recs = ReadDbfRecords("items.dbf");
  ASSERT_EQ(recs.size(), 7u);
  // Fields that were not set are stored as the empty value of their type: a number as zero with
  // the field's decimals, a logical as F, a date as blanks.
  EXPECT_EQ(recs[5], Rec({"new", "7", "0.00", "F", "", "0"}));
  EXPECT_EQ(recs[6], Rec({"last", "0", "2.50", "T", "", "0"}));
  EXPECT_EQ(recs[1].substr(0, 11), " bravo     ");
}

TEST_F(TableDataSetTest, WholeRecordsAreAddedAtTheEnd) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  ds.SetRecNo(2);
  // Values are taken in field order and may stop early. The sixth field, BIG, gets none and is
  // stored as 0. The date is given in the display layout, month first here, and is stored as
  // 20240102.
  ds.InsertRecord({"whole", "12", "1.25", "T", "01/02/24"});
  EXPECT_EQ(ds.RecNo(), 6);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "whole");
  ds.AppendRecord({"more"});
  EXPECT_EQ(ds.RecNo(), 7);
  EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
  // A value a field refuses adds nothing.
  EXPECT_THROW(ds.AppendRecord({"bad", "x"}), qv::DatabaseError);
  const std::vector<std::string> recs = ReadDbfRecords("items.dbf");
  // Five records and the two added ones. The refused record would have been the eighth, so its
  // valid NAME did not reach the file either.
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[5], Rec({"whole", "12", "1.25", "T", "20240102", "0"}));
  EXPECT_EQ(recs[6], Rec({"more", "0", "0.00", "F", "", "0"}));
}

TEST_F(TableDataSetTest, EditsArePostedAndCancelled) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  ds.SetRecNo(4);
  ds.Edit();
  EXPECT_EQ(ds.State(), qv::DataSetState::dsEdit);
  ds.FieldByName("NAME").SetAsString("DELTA2");
  ds.FieldByName("QTY").SetAsString("-12");
  ds.FieldByName("DAY").SetAsString("12/25/23");
  ds.Post();
  EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("lost");
  ds.Cancel();
  // Cancel goes back to what was last posted, DELTA2, and not to the name the table had when it
  // was opened.
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "DELTA2");
  const std::vector<std::string> recs = ReadDbfRecords("items.dbf");
  EXPECT_EQ(recs[3], Rec({"DELTA2", "-12", "99.99", "F", "20231225", "0"}));
}

TEST_F(TableDataSetTest, WideWholeNumbersArePostedWithEveryDigit) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  ds.Edit();
  ds.FieldByName("BIG").SetAsLargeInt(98765432109);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("BIG").AsLargeInt(), 98765432109);
  // Posting QTY must leave BIG alone. If the whole record were rewritten through 32-bit numbers,
  // -4000000000 would be damaged although nobody touched it.
  ds.Next();  // another field of a record holding -4000000000
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(5);
  ds.Post();
  ds.Append();
  ds.FieldByName("BIG").SetAsString("-7000000000");
  ds.Post();
  const std::vector<std::string> recs = ReadDbfRecords("items.dbf");
  // BIG starts at 33: the flag byte plus widths 10, 5, 8, 1 and 8. The number has 11 digits and is
  // right-aligned in 12 columns, which gives the one leading space.
  EXPECT_EQ(recs[0].substr(33, 12), " 98765432109");
  EXPECT_EQ(recs[1].substr(33, 12), " -4000000000");
  EXPECT_EQ(recs[1].substr(11, 5), "    5");
  EXPECT_EQ(recs[5].substr(33, 12), " -7000000000");
  EXPECT_EQ(ds.FieldByName("BIG").AsLargeInt(), -7000000000);
}

// Numbers with decimals read and post every digit of their text, beyond the
// 6-byte real's twelve or so, rounded to the field's decimals as shown.
TEST_F(TableDataSetTest, WideDecimalNumbersReadAndPostEveryDigit) {
  const std::vector<FieldSpec> wide = {{"SUM", 'N', 16, 4}, {"QTY", 'N', 3}, {"P", 'N', 8, 2}};
  TableBuilder(wide)
      .Row({"1234567890.1234", "1", "3.14159"})
      .Row({"-98765432.10987", "2", "0.50"})
      .Write("sums.dbf");
  TableDataSet ds("Sums");
  ds.DbfFileName = "sums.dbf";
  ds.Open();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldByName("SUM").AsFloat(), 1234567890.1234);
  EXPECT_EQ(ds.FieldByName("P").AsFloat(), 3.14);  // as the field's decimals show it
  ds.Next();
  // The stored text has five decimals and the field four, so .10987 is read as .1099.
  EXPECT_EQ(ds.FieldByName("SUM").AsFloat(), -98765432.1099);
  // Another field posted: the wide text stays; the wide field posted: every digit.
  ds.First();
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(7);
  ds.Post();
  ds.Next();
  ds.Edit();
  ds.FieldByName("SUM").SetAsFloat(9876543210.9876);
  ds.Post();
  ds.Append();
  ds.FieldByName("SUM").SetAsFloat(-123456789.5678);
  ds.FieldByName("P").SetAsFloat(2.5);
  ds.Post();
  const std::vector<std::string> recs = ReadDbfRecords("sums.dbf");
  ASSERT_EQ(recs.size(), 3u);
  // P keeps the text 3.14159 although the field reads as 3.14: posting QTY does not reformat the
  // fields that were not changed.
  EXPECT_EQ(recs[0], " " + qvtest::RecordText(wide, {"1234567890.1234", "7", "3.14159"}));
  // The number takes 15 characters in a field of 16, hence the leading space.
  EXPECT_EQ(recs[1].substr(1, 16), " 9876543210.9876");
  EXPECT_EQ(recs[2], " " + qvtest::RecordText(wide, {"-123456789.5678", "0", "2.50"}));
  EXPECT_EQ(ds.FieldByName("SUM").AsFloat(), -123456789.5678);
}

TEST_F(TableDataSetTest, AClearedDateIsPostedAsEightSpaces) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  ds.Edit();
  // A cleared date is null in the dataset at once, and the post turns that into eight spaces in
  // the file, the same content as a date never filled in.
  ds.FieldByName("DAY").Clear();
  EXPECT_TRUE(ds.FieldByName("DAY").IsNull());
  ds.Post();
  EXPECT_EQ(ReadDbfRecords("items.dbf")[0].substr(25, 8), "        ");
  EXPECT_TRUE(ds.FieldByName("DAY").IsNull());
  // The blank picture typed into the field clears it as well.
  ds.Next();
  ds.Edit();
  ds.FieldByName("DAY").SetAsString("  /  /  ");
  ds.Post();
  EXPECT_EQ(ReadDbfRecords("items.dbf")[1].substr(25, 8), "        ");
  // No message box came up. A refused date also ends as blanks, so this check is what tells a date
  // cleared on purpose from one that was rejected.
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(TableDataSetTest, DateEditMasks) {
  MakeFive();
  struct Case {
    std::string system_format;
    bool century;
    std::string mask;
  } cases[] = {
      {"dd.MM.yyyy", true, "99/99/9999;1; "},
      {"MM/dd/yy", false, "99/99/99;1; "},
      {"yyyy-MM-dd", true, "9999/99/99;1; "},
      {"yy.MM.dd", false, "99/99/99;1; "},
  };
  for (const Case& c : cases) {
    // The layout is set before the dataset is made and opened, because the mask checked below is
    // the one the field has after opening under these settings.
    qv::platform::SetShortDateFormat(c.system_format);
    qv::DateFormatFromSystem();
    qv::Dates().CenturyOn = c.century;
    TableDataSet ds;
    OpenItems(ds);
    // The mask follows the order of the parts and the length of the year, not the system's
    // separator: yyyy-MM-dd gives 9999/99/99, with slashes, and yy.MM.dd gives 99/99/99.
    EXPECT_EQ(ds.FieldByName("DAY").EditMask, c.mask) << c.system_format;
    EXPECT_EQ(dynamic_cast<qv::TFloatField&>(ds.FieldByName("PRICE")).Precision, 8);
  }
}

TEST_F(TableDataSetTest, DatesFollowTheDayFirstLayoutWithCentury) {
  MakeFive();
  qv::platform::SetShortDateFormat("dd.MM.yyyy");
  qv::DateFormatFromSystem();
  qv::Dates().CenturyOn = true;
  TableDataSet ds;
  OpenItems(ds);
  // Shown in the engine's layout for that format.
  EXPECT_EQ(ds.FieldByName("DAY").DisplayText(), qv::DtosToDateText("20240307"));
  // The system's format only decides the order. The engine's own text has slashes, so 7 March 2024
  // begins with 07/03/ even though the format has dots.
  EXPECT_EQ(qv::DtosToDateText("20240307").substr(0, 6), "07/03/");
  ds.Edit();
  // Typed text may use the system's dots. The file holds year, month, day whatever the layout is.
  // 29 February is valid here because 2000 is a leap year, while 31 February below is refused with
  // an exception.
  ds.FieldByName("DAY").SetAsString("29.02.2000");
  ds.Post();
  EXPECT_EQ(ReadDbfRecords("items.dbf")[0].substr(25, 8), "20000229");
  EXPECT_EQ(ds.FieldByName("DAY").AsString(), qv::DtosToDateText("20000229"));
  ds.Edit();
  EXPECT_THROW(ds.FieldByName("DAY").SetAsString("31.02.2000"), qv::DatabaseError);
  ds.Cancel();
}

TEST_F(TableDataSetTest, ADateTheEngineRefusesShowsTheMessageAndStoresBlanks) {
  MakeFive();
  TableDataSet ds;
  OpenItems(ds);
  // The system's format and the engine's layout disagree: the text the
  // dataset builds is not a date to the engine.
  qv::platform::SetShortDateFormat("yyyy-MM-dd");
  ds.Edit();
  qv::TDateTime d = 0;
  ASSERT_TRUE(qv::EncodeDate(2023, 5, 17, d));
  // The engine still has its month-first layout, as DateFormatFromSystem was not called after the
  // change. The dataset builds its text year first, and the engine cannot read it as a date.
  ds.FieldByName("DAY").SetAsDateTime(d);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "        Invalid date       ");
  // The refusal is a message and not an exception, so the edit goes on and can be posted. The date
  // stored before, 20240307, is replaced by blanks.
  ds.Post();
  EXPECT_EQ(ReadDbfRecords("items.dbf")[0].substr(25, 8), "        ");
}

TEST_F(TableDataSetTest, WritingOutsideEditStateAndReadOnlyDatasetsAreRefused) {
  MakeFive();
  TableDataSet ds("Items");
  OpenItems(ds);
  try {
    // The dataset is in browse state, so the assignment itself raises; no post is needed. The
    // message begins with the dataset's name.
    ds.FieldByName("NAME").SetAsString("x");
    FAIL() << "no error";
  } catch (const qv::DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Items: Dataset not in edit or insert mode");
  }
  ds.Close();
  // Set while the dataset is closed. On the reopened dataset each of the four operations must
  // raise before it changes the state, and the file keeps its five records.
  ds.ReadOnly = true;
  ds.Open();
  for (auto op :
       {&qv::DataSet::Edit, &qv::DataSet::Insert, &qv::DataSet::Append, &qv::DataSet::Delete}) {
    try {
      (ds.*op)();
      FAIL() << "no error";
    } catch (const qv::DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "Items: Cannot modify a read-only dataset");
    }
    EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
  }
  EXPECT_EQ(ReadDbfRecords("items.dbf").size(), 5u);
}

TEST_F(TableDataSetTest, OperationsWithoutAWorkAreaReport1103AndRaise) {
  TableDataSet ds("Items");
  // Runs the operation and returns the text of the engine's exception. An operation that raises
  // nothing gives "no error", which the searches for a message below do not find.
  auto error_of = [](auto&& op) {
    try {
      op();
    } catch (const qv::EQuorvinError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  std::string text = error_of([&] { ds.s_RecNo(); });
  EXPECT_EQ(qv::Errors().ErrorCode, 1103);
  EXPECT_NE(text.find("Database is not open [Items.s_RecNo]"), std::string::npos) << text;

  // No file name: the report, then the error, and the dataset stays closed.
  text = error_of([&] { ds.Open(); });
  EXPECT_EQ(qv::Errors().ErrorCode, 1103);
  EXPECT_NE(text.find("DBF file name has not been specified for Items"), std::string::npos) << text;
  EXPECT_FALSE(ds.Active());

  // A missing file: the engine's error, closed.
  ds.DbfFileName = "missing.dbf";
  text = error_of([&] { ds.Open(); });
  EXPECT_EQ(qv::Errors().ErrorCode, 2);
  EXPECT_FALSE(ds.Active());
  // A failed open keeps no work area: the number is back to 0.
  EXPECT_EQ(ds.WorkAreaNo(), 0);
}

TEST_F(TableDataSetTest, TheFileNameTakesTheExtensionAndReopens) {
  MakeFive();
  TableBuilder({{"NAME", 'C', 10}}).Row({"zulu"}).Write("other.DBF");
  TableDataSet ds;
  OpenItems(ds);
  // The spaces are trimmed and the extension is added in capitals, which is why the file was
  // written as other.DBF: names are case-sensitive on Linux. Naming another file while the dataset
  // is open also reopens it, so NAME already reads zulu.
  ds.SetDbfFileName("  other  ");
  EXPECT_EQ(ds.DbfFileName, "other.DBF");
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "zulu");
  ds.SetDbfFileName("items.dbf");
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "abc");
}

TEST_F(TableDataSetTest, EventsInOrder) {
  MakeFive();
  TableDataSet ds;
  std::string log;
  // Returns a handler that adds its event's name to the log, so a single string comparison at the
  // end checks both which events fired and their order.
  auto note = [&log](const char* what) {
    return [&log, what](qv::DataSet&) { log += std::string(what) + " "; };
  };
  ds.BeforeOpen = note("BeforeOpen");
  ds.AfterOpen = note("AfterOpen");
  ds.BeforeScroll = note("BeforeScroll");
  ds.AfterScroll = note("AfterScroll");
  ds.BeforeEdit = note("BeforeEdit");
  ds.AfterEdit = note("AfterEdit");
  ds.BeforePost = note("BeforePost");
  ds.AfterPost = note("AfterPost");
  ds.BeforeInsert = note("BeforeInsert");
  ds.AfterInsert = note("AfterInsert");
  ds.BeforeCancel = note("BeforeCancel");
  ds.AfterCancel = note("AfterCancel");
  ds.BeforeDelete = note("BeforeDelete");
  ds.AfterDelete = note("AfterDelete");
  ds.BeforeClose = note("BeforeClose");
  ds.AfterClose = note("AfterClose");
  ds.OnNewRecord = [&log](qv::DataSet& d) {
    log += "OnNewRecord ";
    d.FieldByName("QTY").SetAsInteger(42);
  };
  OpenItems(ds);
  ds.Next();
  ds.Edit();
  ds.Post();
  ds.Append();
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 42);
  // The 42 was set by OnNewRecord, and values given there do not count as changes by the user.
  EXPECT_FALSE(ds.Modified());
  ds.Cancel();
  ds.Delete();
  ds.Close();
  // Opening gives an AfterScroll without a BeforeScroll. Append and Delete fire BeforeScroll
  // inside their own pair of events and AfterScroll after it, and OnNewRecord comes before
  // AfterInsert. Cancelling the appended record reports no scroll.
  EXPECT_EQ(
      log,
      "BeforeOpen AfterOpen AfterScroll BeforeScroll AfterScroll BeforeEdit AfterEdit BeforePost "
      "AfterPost BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel "
      "AfterCancel "
      "BeforeDelete BeforeScroll AfterDelete AfterScroll BeforeClose AfterClose ");
}

TEST_F(TableDataSetTest, CalculatedFieldsAndValidation) {
  MakeFive();
  TableDataSet ds;
  // The calculated field is added before the open, and the six fields of the table are still
  // created beside it, which makes seven.
  auto total = std::make_unique<qv::TFloatField>();
  total->SetFieldName("TOTAL");
  total->SetKind(qv::FieldKind::fkCalculated);
  ds.AddField(std::move(total));
  ds.OnCalcFields = [](qv::DataSet& d) {
    d.FieldByName("TOTAL").SetAsFloat(d.FieldByName("QTY").AsInteger() *
                                      d.FieldByName("PRICE").AsFloat());
  };
  OpenItems(ds);
  EXPECT_EQ(ds.FieldCount(), 7);
  ds.Next();
  EXPECT_DOUBLE_EQ(ds.FieldByName("TOTAL").AsFloat(), 22 * 10.5);
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(2);
  // Changing QTY recalculates the total at once, before any post: 2 * 10.50 is 21.
  EXPECT_DOUBLE_EQ(ds.FieldByName("TOTAL").AsFloat(), 21.0);
  // The handler already sees the new value in the field. When it throws, the assignment fails and
  // the field has its previous value again: -1 is refused and 2 remains, which the post then
  // writes.
  ds.FieldByName("QTY").OnValidate = [](qv::TField& f) {
    if (f.AsInteger() < 0) throw qv::DatabaseError("no negative quantities");
  };
  EXPECT_THROW(ds.FieldByName("QTY").SetAsInteger(-1), qv::DatabaseError);
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 2);
  ds.Post();
  EXPECT_EQ(ReadDbfRecords("items.dbf")[1].substr(11, 5), "    2");
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 1);  // the calculated field stays, the default fields go
}

TEST_F(TableDataSetTest, APostTheEngineRefusesFailsAndKeepsTheEdit) {
  MakeFive();
  TableDataSet ds;
  ds.Shared = true;
  ds.TakeLocks = false;  // REPLACE without the record lock: refused with 1200
  OpenItems(ds);
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("mine");
  int errors = 0;
  // The handler's action decides what follows: the first error asks for a retry, which is refused
  // as well, and the second gives up, so the exception leaves Post after exactly two calls.
  ds.OnPostError = [&errors](qv::DataSet&, const std::exception& e, qv::DataAction& action) {
    ++errors;
    EXPECT_NE(std::string(e.what()).find("[REPLACE]"), std::string::npos) << e.what();
    action = errors < 2 ? qv::DataAction::daRetry : qv::DataAction::daFail;
  };
  EXPECT_THROW(ds.Post(), qv::EQuorvinError);
  EXPECT_EQ(errors, 2);
  // A failed post loses nothing: the dataset is still editing and the field has the typed value
  // until Cancel brings back abc.
  EXPECT_EQ(ds.State(), qv::DataSetState::dsEdit);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "mine");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "abc");
  EXPECT_EQ(ReadDbfRecords("items.dbf")[0].substr(1, 10), "abc       ");
}

TEST_F(TableDataSetTest, ALockThatCannotBeHadLeavesTheTableAsItWas) {
  MakeFive();
  TableDataSet ds;
  ds.Shared = true;
  OpenItems(ds);
  // A second open of the table holds the record lock.
  const uint8_t mine = ds.WorkAreaNo();
  qv::Select(0);
  qv::USE("items.dbf ALIAS OTHER");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  qv::GO(1);
  // Record 1 is also the dataset's active record, so the post below needs a lock that this other
  // area already holds.
  ASSERT_TRUE(qv::RLock());
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("mine");
  ds.Post();  // the lock operation gives up without an error
  // Unlike a post that fails with an error, this one ends the edit: the typed value is dropped and
  // the field shows the stored one again.
  EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "abc");
  EXPECT_EQ(ReadDbfRecords("items.dbf")[0].substr(1, 10), "abc       ");
  EXPECT_EQ(ds.WorkAreaNo(), mine);
}

TEST_F(TableDataSetTest, AWhileRangeBoundsTheDataset) {
  MakeFive();
  TableDataSet ds;
  GridLink grid(3);
  grid.SetDataSet(&ds);
  OpenItems(ds);
  // Records 2 to 4 (QTY from 10 to 9999) form the range.
  qv::Select(ds.WorkAreaNo());
  // The condition belongs to the selected work area, hence the Select before it. It reads QTY, the
  // second field, as a four-byte integer from the engine's record: 22, 333 and 4444 pass, 1 and
  // 55555 do not.
  qv::CurrentWorkArea()->while_proc = [] {
    int32_t v = 0;
    std::memcpy(&v, qv::FieldAddress(2), 4);
    return v >= 10 && v <= 9999;
  };
  qv::GO(3);
  ds.First();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "bravo");
  EXPECT_EQ(Names(ds), "bravo;charlie;delta;");
  ds.Last();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "delta");
  // Record 5 exists but lies outside the range, so the range's end acts as the end of the dataset
  // and record 4 stays active.
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 4);
  // An edit that takes the record out of the range leaves the engine inside it.
  ds.Edit();
  // The 4444 becomes 1 and fails the condition. The change is stored all the same, but the engine
  // has to move to a record that still meets it.
  ds.FieldByName("QTY").SetAsInteger(1);
  ds.Post();
  qv::Select(ds.WorkAreaNo());
  EXPECT_TRUE(qv::WhileHolds());
  EXPECT_EQ(ReadDbfRecords("items.dbf")[3].substr(11, 5), "    1");
}

TEST_F(TableDataSetTest, SyncAfterCommandFollowsTheEngine) {
  MakeFive();
  TableDataSet ds;
  GridLink grid(3);
  grid.SetDataSet(&ds);
  OpenItems(ds);
  qv::Select(ds.WorkAreaNo());
  qv::GO(4);  // a search or an import moved the engine
  ds.SyncAfterCommand();
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "delta");
  // With the controls disabled the buffers follow when they are enabled.
  ds.DisableControls();
  qv::Select(ds.WorkAreaNo());
  qv::GO(2);
  ds.SyncAfterCommand();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "bravo");  // the active buffer holds the image
  // Counted afresh, so that only the notification caused by EnableControls can satisfy the check
  // below.
  grid.changes = 0;
  ds.EnableControls();
  EXPECT_GT(grid.changes, 0);
  EXPECT_EQ(ds.RecNo(), 2);
  // The step starts from record 2 and reaches 3, so the buffers were really moved and not just the
  // record number.
  ds.Next();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "charlie");
}

TEST_F(TableDataSetTest, InADesignerTheTableIsOpenedOnlyToReadItsStructure) {
  MakeFive();
  TableDataSet ds("Items");
  ds.SetDesigning(true);
  EXPECT_TRUE(qv::Errors().RaiseOnError);
  // With raising off, errors only show in ErrorCode. The last call of this test relies on that: it
  // leaves 1103 there and throws nothing.
  qv::SetRaiseOnError(false);
  OpenItems(ds);
  EXPECT_EQ(ds.FieldCount(), 6);
  // The table has five records, but a dataset in a designer shows one; the structure is read, the
  // data is not. The real count appears below, once DirectOpenClose has opened the table.
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.DbfFields.size(), 6u);
  EXPECT_EQ(ds.DbfFields[0], "name, C, 10, 0");
  // The work area was closed again: the table can be opened exclusively.
  qv::Select(0);
  qv::USE("items.dbf EXCLUSIVE ALIAS OTHER");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  // The exclusive use has to end here, since DirectOpenClose opens the same file next.
  qv::CloseArea();
  ds.DirectOpenClose(true);
  qv::Select(ds.WorkAreaNo());
  EXPECT_EQ(qv::RecCount(), 5);
  ds.DirectOpenClose(false);
  EXPECT_EQ(qv::CurrentWorkArea(), nullptr);
  ds.Close();
  ds.DirectOpenClose(true);
  EXPECT_EQ(qv::Errors().ErrorCode, 1103);
}

TEST_F(TableDataSetTest, SeveralDatasetsKeepTheirOwnWorkAreas) {
  MakeFive();
  TableBuilder({{"CODE", 'C', 4}, {"N", 'N', 3}})
      .Row({"x1", "1"})
      .Row({"x2", "2"})
      .Row({"x3", "3"})
      .Write("other.dbf");
  TableDataSet a("A"), b("B"), c("C");
  a.DbfFileName = "items.dbf";
  a.Shared = true;
  b.DbfFileName = "items.dbf";
  b.Shared = true;
  c.DbfFileName = "other.dbf";
  a.Open();
  b.Open();
  c.Open();
  EXPECT_NE(a.WorkAreaNo(), b.WorkAreaNo());
  EXPECT_NE(b.WorkAreaNo(), c.WorkAreaNo());
  // The moves are interleaved on purpose: each dataset must select its own area before acting, or
  // it would move the one used last.
  a.Last();
  c.Next();
  b.Next();
  EXPECT_EQ(a.FieldByName("NAME").AsString(), "echo");
  EXPECT_EQ(b.FieldByName("NAME").AsString(), "bravo");
  EXPECT_EQ(c.FieldByName("CODE").AsString(), "x2");
  EXPECT_EQ(EngineRecNo(a), 5);
  EXPECT_EQ(EngineRecNo(b), 2);
  EXPECT_EQ(EngineRecNo(c), 2);
  // An edit through one shared dataset is seen by the other after a refresh.
  a.Edit();
  a.FieldByName("NAME").SetAsString("changed");
  // Moving c between a's edit and a's post leaves another area selected, so the post has to return
  // to a's own area to write the right table.
  c.Next();
  a.Post();
  b.Last();
  // Last alone may show what b had read earlier; Refresh reads the record again and brings in the
  // name posted through a.
  b.Refresh();
  EXPECT_EQ(b.FieldByName("NAME").AsString(), "changed");
  b.Append();
  b.FieldByName("NAME").SetAsString("appended");
  b.Post();
  EXPECT_EQ(c.FieldByName("CODE").AsString(), "x3");
  EXPECT_EQ(ReadDbfRecords("items.dbf").size(), 6u);
  EXPECT_EQ(ReadDbfRecords("items.dbf")[4].substr(1, 10), "changed   ");
  EXPECT_EQ(ReadDbfRecords("items.dbf")[5].substr(1, 10), "appended  ");
}

}  // namespace
