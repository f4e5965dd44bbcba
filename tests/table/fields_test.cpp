// Field queries, the record image slots, and the update commands with their
// lock rules and the indexed write path.
#include <string>
#include <vector>

#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/real48.h"
#include "table/fake_index.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::Calls;
using tabletest::FakeIndex;
using tabletest::ImageText;
using tabletest::Pad;
using tabletest::TableTest;

// Most tests open the same five-record table, change the record image through the engine's
// commands, and compare both the image and the bytes in the file. A stored record is 33 bytes: the
// deletion flag, then 10 + 8 + 5 + 8 + 1 for the fields. The image uses other slot sizes, so
// offsets in one don't apply to the other.
class FieldsTest : public TableTest {
 protected:
  // NAME C 10, PRICE N 8.2, QTY N 5.0, BORN D, OK L; five records.
  void Open(const std::string& options = "") {
    std::vector<std::string> recs;
    // Record 3 becomes a blank flag, "NAME3" padded to 10, "   12.50", "    3", "20240105" and
    // "T". The single digit of i completes the five-character QTY, so the loop must stay below 10.
    for (int i = 1; i <= 5; ++i) {
      recs.push_back(" " + Pad("NAME" + std::to_string(i), 10) + "   12.50" + "    " +
                     std::to_string(i) + "20240105" + "T");
    }
    tabletest::MakeTable("t.dbf",
                         {tabletest::Def("NAME", 'C', 10), tabletest::Def("PRICE", 'N', 8, 2),
                          tabletest::Def("QTY", 'N', 5), tabletest::Def("BORN", 'D', 8),
                          tabletest::Def("OK", 'L', 1)},
                         recs);
    // The options are appended directly to the table name, so they must begin with a blank, as "
    // exclusive" does.
    USE("t" + options);
    // A failed ASSERT leaves only this helper; the calling test still runs on.
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  }
  // Reads record rec, counted from 1, from the file itself, so a test sees what was written and
  // not what the image holds. The offsets come from the current work area, which must therefore
  // have t.dbf open.
  std::string Stored(int32_t rec) {
    const DbfFile& t = CurrentWorkArea()->table;
    return tabletest::FileBytes("t.dbf", t.header_length + (rec - 1) * t.record_length,
                                t.record_length);
  }
};

TEST_F(FieldsTest, FieldQueries) {
  Open();
  EXPECT_EQ(FieldCount(), 5);
  EXPECT_EQ(Field(2), "PRICE");
  EXPECT_EQ(FieldType(2), 'N');
  EXPECT_EQ(FieldLen(2), 8);
  EXPECT_EQ(FieldDec(2), 2);
  EXPECT_EQ(FieldType(4), 'D');
  EXPECT_EQ(FieldLen(4), 8);
  // The length of a date field is that of its display text, so it grows from 8 to 10 with a
  // four-digit year.
  Dates().CenturyOn = true;
  EXPECT_EQ(FieldLen(4), 10);
  Dates().CenturyOn = false;
  EXPECT_EQ(Errors().ErrorCode, 0);

  // The numbers just below and just above the five fields, and a negative one. Each query names
  // itself and its argument in the message, so a message left by the previous query can't satisfy
  // the next check.
  for (int n : {0, 6, -1}) {
    Errors().ErrorCode = 0;
    EXPECT_EQ(FieldType(n), ' ');
    EXPECT_EQ(Errors().ErrorCode, 220);
    EXPECT_EQ(Errors().ErrorMessage,
              "Invalid field number. [FieldType(" + std::to_string(n) + ")]");
    EXPECT_EQ(FieldLen(n), 0);
    EXPECT_EQ(Errors().ErrorMessage, "Invalid field number. [FieldLen(" + std::to_string(n) + ")]");
    EXPECT_EQ(FieldDec(n), 0);
    EXPECT_EQ(Errors().ErrorMessage, "Invalid field number. [FieldDec(" + std::to_string(n) + ")]");
    EXPECT_EQ(Field(n), "");
    EXPECT_EQ(Errors().ErrorMessage, "Invalid field number. [Field(" + std::to_string(n) + ")]");
  }
}

TEST_F(FieldsTest, FieldNoMatchesTheFirstTenCharactersWithoutTrailingBlanks) {
  Open();
  struct Case {
    std::string name;
    uint8_t no;
  } cases[] = {
      {"price", 2}, {"PRICE   ", 2}, {"BORN", 4}, {"okay", 0}, {" PRICE", 0}, {"", 0},
  };
  // Case and trailing blanks don't matter, but a leading blank does. "okay" is shorter than ten
  // characters, so it is compared whole and doesn't match OK.
  for (const Case& c : cases) EXPECT_EQ(FieldNo(c.name), c.no) << c.name;

  // CUSTOMERNO has exactly ten characters, so the XYZ that follows them in the query is ignored.
  tabletest::MakeTable("long.dbf", {tabletest::Def("CUSTOMERNO", 'C', 4)});
  USE("long");
  EXPECT_EQ(FieldNo("customernoXYZ"), 1);
  EXPECT_EQ(Errors().ErrorCode, 0);
}

TEST_F(FieldsTest, FieldAddressesFollowTheSlotSizes) {
  Open();
  uint8_t* image = CurrentWorkArea()->image;
  // Slot 0 is the one-byte deletion flag. A text slot takes a length byte plus its characters, so
  // PRICE starts at 1 + 11 = 12. The number with decimals takes 6 bytes, the whole number 4 and
  // the date 8 + 3, which gives 18, 22 and 33.
  EXPECT_EQ(FieldAddress(0), image);
  EXPECT_EQ(FieldAddress(1), image + 1);
  EXPECT_EQ(FieldAddress(2), image + 12);
  EXPECT_EQ(FieldAddress(3), image + 18);
  EXPECT_EQ(FieldAddress(4), image + 22);
  EXPECT_EQ(FieldAddress(5), image + 33);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(FieldAddress(6), nullptr);
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Invalid field number. [FieldAddress(6)]");
}

TEST_F(FieldsTest, ClearRecordBlanksTheImage) {
  Open();
  GO(2);
  // Sets the deletion flag in the image, so that the check below proves ClearRecord resets it.
  CurrentWorkArea()->image[0] = 1;
  ClearRecord();
  EXPECT_FALSE(Deleted());
  EXPECT_EQ(ImageText(1), std::string(10, ' '));
  EXPECT_EQ(tabletest::ImageInt(3), 0);
  EXPECT_EQ(*FieldAddress(5), 0);
  // The buffer with the record in its stored form is blanked too, all 33 bytes.
  EXPECT_EQ(CurrentWorkArea()->table.record, std::vector<uint8_t>(33, ' '));
}

TEST_F(FieldsTest, ReplaceStoresWhatTheFieldCanHold) {
  Open(" exclusive");
  GO(3);
  // A string that claims more characters than the field holds (the slot
  // itself has room for ten).
  uint8_t* name = FieldAddress(1);
  // The length byte says 22 although only ten characters follow. Were it believed, the bytes of
  // the PRICE slot would be taken as text.
  name[0] = 22;
  std::memcpy(name + 1, "A TEXT LON", 10);
  tabletest::SetImageInt(3, 77);
  REPLACE();
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(ImageText(1), "A TEXT LON");  // the image shows what was stored
  EXPECT_EQ(Stored(3), " A TEXT LON   12.50   7720240105T");
  // The record before it must be untouched.
  EXPECT_EQ(Stored(2), " NAME2        12.50    220240105T");
  SKIP(0);
  EXPECT_EQ(ImageText(1), "A TEXT LON");
}

TEST_F(FieldsTest, UpdatesAtTheEndsOfTheTable) {
  tabletest::MakeNames("e.dbf", 0);
  USE("e exclusive");
  REPLACE();
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, "Database \"" + DbfName() + "\" is empty. [REPLACE]");
  DeleteRec();
  EXPECT_EQ(Errors().ErrorCode, 1103);
  EXPECT_EQ(Errors().ErrorMessage, DbfName() + " at EOF [DeleteRec]");

  Open(" exclusive");
  GoBottom();
  // One step past the last record reaches EOF. The code is the same 212 as for an empty table, and
  // only the message tells the two apart.
  SKIP(1);
  REPLACE();
  EXPECT_EQ(Errors().ErrorCode, 212);
  EXPECT_EQ(Errors().ErrorMessage, "Database \"" + DbfName() + "\" is at EOF. [REPLACE]");
  DeleteRec();
  EXPECT_EQ(Errors().ErrorCode, 1103);
  EXPECT_EQ(Errors().ErrorMessage, DbfName() + " at EOF [DeleteRec]");
  RecallRec();
  EXPECT_EQ(Errors().ErrorMessage, DbfName() + " at EOF [RecallRec]");
}

TEST_F(FieldsTest, LockRulesOnASharedTable) {
  Open();
  GO(5);
  REPLACE();
  EXPECT_EQ(Errors().ErrorCode, 1200);
  EXPECT_EQ(Errors().ErrorMessage, "Record #5 in " + DbfName() + " [REPLACE]");
  DeleteRec();
  EXPECT_EQ(Errors().ErrorCode, 1200);
  EXPECT_EQ(Errors().ErrorMessage, DbfName() + " Record not locked [DeleteRec]");
  RecallRec();
  EXPECT_EQ(Errors().ErrorCode, 1200);
  EXPECT_EQ(Errors().ErrorMessage, "Record not locked [RecallRec]");

  ASSERT_TRUE(RLock());
  tabletest::SetImageText(1, "CHANGED");
  REPLACE();
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(Stored(5).substr(1, 10), "CHANGED   ");

  // Record locks do not allow appending.
  ClearRecord();
  // The lock on record 5 is still held here, and the append is refused with the same code as after
  // Unlock, when no lock is held.
  APPEND();
  EXPECT_EQ(Errors().ErrorCode, 5);
  EXPECT_EQ(Errors().ErrorMessage, "File must be locked to append: " + DbfName() + " [APPEND]");
  Unlock();
  APPEND();
  EXPECT_EQ(Errors().ErrorCode, 5);
  ASSERT_TRUE(ALock());
  tabletest::SetImageText(1, "NEW");
  APPEND();
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(RecNo(), 6);
  EXPECT_EQ(RecNo(), RecCount());
  EXPECT_FALSE(dEOF());
  EXPECT_FALSE(dBOF());
  // Holding the append lock is not a record lock.
  REPLACE();
  EXPECT_EQ(Errors().ErrorCode, 1200);
}

TEST_F(FieldsTest, DeleteThenRecallRestoresTheFile) {
  Open();
  std::vector<uint8_t> before = qvtest::ReadBytes("t.dbf");
  GO(2);
  ASSERT_TRUE(RLock());
  DeleteRec();
  ASSERT_EQ(Errors().ErrorCode, 0);
  EXPECT_TRUE(Deleted());
  EXPECT_EQ(Stored(2)[0], '*');
  // Position 0 of a record is its deletion flag.
  EXPECT_EQ(Peek(0, 2), "*");
  RecallRec();
  ASSERT_EQ(Errors().ErrorCode, 0);
  EXPECT_FALSE(Deleted());
  // The comparison comes after the close, so it covers what closing writes to the header as well.
  CloseArea();
  std::vector<uint8_t> after = qvtest::ReadBytes("t.dbf");
  ASSERT_EQ(after.size(), before.size());
  // Only the update date (bytes 1 to 3) may differ.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i >= 1 && i <= 3) continue;
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
}

TEST_F(FieldsTest, AppendAddsTheImageAsItIs) {
  Open(" exclusive");
  ClearRecord();
  tabletest::SetImageText(1, "ADDED");
  tabletest::SetImageInt(3, 123456);  // does not fit N(5): asterisks
  EncodeReal48(3.14159, FieldAddress(2));
  *FieldAddress(0) = 1;
  APPEND();
  ASSERT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(RecNo(), 6);
  // 3.14159 is rounded to the two decimals of PRICE, the six digits of 123456 turn into five
  // asterisks, and the cleared date and logical are stored as blanks and F. The leading asterisk
  // is the deletion flag set in the image.
  EXPECT_EQ(Stored(6), "*ADDED         3.14*****        F");
  EXPECT_TRUE(Deleted());
  CloseArea();
  std::vector<uint8_t> b = qvtest::ReadBytes("t.dbf");
  // The low byte of the record count in the header.
  EXPECT_EQ(b[4], 6);
  EXPECT_EQ(b.back(), 0x1A);
}

// --- Indexed updates -------------------------------------------------------

std::string NameSlot() {
  // Runs at the moment of the index call, so the log shows which name the image held just then.
  return ImageText(1);
}

TEST_F(FieldsTest, IndexedReplaceShowsTheIndexTheStoredValuesFirst) {
  Open();
  GO(2);
  ASSERT_TRUE(RLock());
  // Installed only after GO and RLock, so the log holds nothing but the calls of REPLACE.
  FakeIndex idx;
  idx.order = {1, 2, 3, 4, 5};
  idx.image_probe = NameSlot;
  idx.Install();
  // Another program changed the record since we read it.
  Poke("OTHER", 1, 2);
  tabletest::SetImageText(1, "MINE");
  REPLACE();
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  // "OTHER" was only in the file, so REPLACE must have read the record again and shown it to the
  // index before putting "MINE" back into the image. Without that the index would look for the old
  // key under NAME2.
  EXPECT_EQ(idx.Take(), (Calls{"lock+", "before OTHER     ", "after MINE      ", "lock-"}));
  EXPECT_TRUE(idx.Clean());
  EXPECT_EQ(Stored(2).substr(1, 10), "MINE      ");

  Unlock();
  ASSERT_TRUE(ALock());
  tabletest::SetImageText(1, "LAST");
  APPEND();
  // The current record is already 6 when the index is asked to add the keys.
  EXPECT_EQ(idx.Take(), (Calls{"lock+", "append 6", "lock-"}));
  EXPECT_TRUE(idx.Clean());
}

TEST_F(FieldsTest, IndexedReplaceWithoutSwapImageIsRefused) {
  Open(" exclusive");
  FakeIndex idx;
  idx.Install();
  // The table is exclusive, so no lock rule can be the reason for the refusal.
  CurrentWorkArea()->swap_image.clear();
  REPLACE();
  EXPECT_EQ(Errors().ErrorCode, 254);
  EXPECT_EQ(Errors().ErrorMessage, DbfName() + " Swap-buffer NIL. [REPLACE]");
  // The refusal comes before the bracket is opened, so there is none to close.
  EXPECT_TRUE(idx.Take().empty());
}

TEST_F(FieldsTest, IndexedReplaceWhoseReReadFailsClosesTheBracket) {
  Open(" exclusive");
  FakeIndex idx;
  idx.image_probe = NameSlot;
  idx.Install();
  GO(5);
  // Forgets whatever GO logged, so the check below sees REPLACE alone.
  idx.Take();
  // The file loses its last record behind the engine's back.
  CurrentWorkArea()->table.file.Truncate(CurrentWorkArea()->table.header_length + 4 * 33 + 10);
  tabletest::SetImageText(1, "LOST");
  REPLACE();
  EXPECT_NE(Errors().ErrorCode, 0);
  // Neither "before" nor "after" is logged: the index is not told of a replace that failed, yet
  // the lock bracket is closed.
  EXPECT_EQ(idx.Take(), (Calls{"lock+", "lock-"}));
  EXPECT_TRUE(idx.Clean());
}

}  // namespace
