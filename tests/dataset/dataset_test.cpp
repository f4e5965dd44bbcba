// The dataset framework on its own, over records in memory: the buffer ring
// and the windows of data links, navigation, the edit state machine and its
// events, controls disabled, bookmarks and scans, error events, fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/dataset/datalink.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "tests/dataset/mem_dataset.h"

namespace {

using memtest::MemDataSet;
using qv::DataSetState;

// A link that logs what it is told.
class LogLink : public qv::DataLink {
 public:
  // The row count becomes the size of the window this link asks the dataset for; the default of
  // one suits a link that stands for a single edit control.
  explicit LogLink(int rows = 1) { SetBufferCount(rows); }
  std::string log;
  int pending = 0;  // a value a control holds until the record is written
  bool has_pending = false;

 protected:
  // Each notification appends one word and a trailing space, so a test can compare the kinds of
  // events and their order as a single string.
  void ActiveChanged() override { log += Active() ? "active " : "inactive "; }
  void DataSetChanged() override { log += "changed "; }
  void DataSetScrolled(int distance) override {
    log += "scrolled" + std::to_string(distance) + " ";
  }
  // A null field means the notice concerns the whole record, which is logged as "record" instead
  // of a field name.
  void RecordChanged(qv::TField* f) override {
    log += f ? "field:" + f->FieldName() + " " : "record ";
  }
  void EditingChanged() override { log += Editing() ? "editing " : "browsing "; }
  void UpdateData() override {
    // The value goes through the field like any other edit, and the flag is cleared afterwards so
    // that a second call writes nothing.
    if (has_pending) GetDataSet()->FieldByName("NUM").SetAsInteger(pending);
    has_pending = false;
  }
};

// The NUM values of a link's window, in order, read as a grid reads them.
std::string Window(LogLink& link) {
  std::string out;
  // Moving the link's active record redirects the dataset's field reads to that row, so the
  // starting row is remembered here, both to mark it with a star and to return to it.
  const int active = link.ActiveRecord();
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    out += std::to_string(link.GetDataSet()->FieldByName("NUM").AsInteger()) +
           (row == active ? "* " : " ");
  }
  // Without this the dataset would go on reading the last row of the window instead of its current
  // record.
  link.SetActiveRecord(active);
  return out;
}

// Reads the stored records directly, past the buffers, so an edit shows up here once it has been
// posted and not before.
std::string Nums(const MemDataSet& ds) {
  std::string out;
  for (const auto& r : ds.recs) out += std::to_string(r.num) + " ";
  return out;
}

TEST(DataSetRing, LinksSeeWindowsThatFollowTheActiveRecord) {
  MemDataSet ds(20);
  // The ring takes the size of the largest window, 5 rows here, and the smaller link sees a 3-row
  // slice of it that slides to keep the active record in view.
  LogLink grid(5), small(3);
  grid.SetDataSet(&ds);
  small.SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(ds.BufferCount(), 5);
  EXPECT_EQ(ds.RecordCountInBuffers(), 5);
  EXPECT_EQ(Window(grid), "1* 2 3 4 5 ");
  EXPECT_EQ(Window(small), "1* 2 3 ");
  const int fetched = ds.fetches;
  ds.MoveBy(3);  // inside the ring: nothing is fetched
  EXPECT_EQ(ds.fetches, fetched);
  EXPECT_EQ(Window(grid), "1 2 3 4* 5 ");
  EXPECT_EQ(Window(small), "2 3 4* ");
  ds.MoveBy(3);  // beyond it: one record per row
  // Going from record 4 to 7 shifts the ring from 1-5 to 3-7, so just records 6 and 7 have to be
  // fetched.
  EXPECT_EQ(ds.fetches, fetched + 2);
  EXPECT_EQ(Window(grid), "3 4 5 6 7* ");
  EXPECT_EQ(Window(small), "5 6 7* ");
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Window(grid), "16 17 18 19 20* ");
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  // MoveBy returns the distance really covered: from record 20 it can go back 19 records before it
  // meets the start.
  EXPECT_EQ(ds.MoveBy(-25), -19);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Window(grid), "1* 2 3 4 5 ");
  EXPECT_EQ(ds.RecNo(), 1);
  // A link that goes away shrinks the ring; the active record stays.
  ds.SetRecNo(10);
  EXPECT_EQ(Window(grid), "8 9 10* 11 12 ");
  EXPECT_EQ(Window(small), "8 9 10* ");
  grid.SetDataSet(nullptr);
  EXPECT_EQ(ds.BufferCount(), 3);
  // The ring drops from 5 buffers to 3 and must keep the one holding record 10, or the remaining
  // link would jump to another record.
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 10);
  EXPECT_EQ(Window(small), "8 9 10* ");
}

TEST(DataSetRing, ScrollEventsTellTheDistance) {
  MemDataSet ds(10);
  LogLink grid(3);
  grid.SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(grid.log, "active changed ");
  grid.log.clear();
  ds.Next();
  ds.Next();
  ds.Next();
  // The distance is how far the window's rows shifted, not how far the cursor went. Records 2 and
  // 3 are already in the 3-row window, giving 0 twice; record 4 pushes it down by one.
  EXPECT_EQ(grid.log, "scrolled0 scrolled0 scrolled1 ");
  grid.log.clear();
  ds.MoveBy(-3);
  // Going from record 4 to 1 moves the cursor by three, but the window only from 2-4 to 1-3, hence
  // -1.
  EXPECT_EQ(grid.log, "scrolled-1 ");
  grid.log.clear();
  ds.Close();
  EXPECT_EQ(grid.log, "inactive ");
}

TEST(DataSetRing, EmptyDataset) {
  MemDataSet ds(0);
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  // With no records both ends are reached at once, fields read as null and there is no record to
  // bookmark.
  EXPECT_TRUE(ds.Bof() && ds.Eof());
  EXPECT_TRUE(ds.FieldByName("NUM").IsNull());
  EXPECT_TRUE(ds.GetBookmark().empty());
  try {
    ds.Delete();
    FAIL();
  } catch (const qv::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem: Cannot perform this operation on an empty dataset");
  }
  ds.Edit();  // an empty dataset inserts instead
  EXPECT_EQ(ds.State(), DataSetState::dsInsert);
  ds.FieldByName("NUM").SetAsInteger(5);
  ds.Post();
  EXPECT_EQ(Nums(ds), "5 ");
  EXPECT_FALSE(ds.IsEmpty());
}

// In a page whose characters take several bytes, a string cut to its
// field's size ends before a character that does not fit whole.
TEST(DataSetEditing, StringsAreCutAtCharacterBoundaries) {
  // The same field limit of 10 bytes is tried under three code pages, since the page decides which
  // bytes belong together. The edit is cancelled at the end, so none of these strings is stored.
  MemDataSet ds(2);
  ds.Open();
  ds.Edit();
  ASSERT_TRUE(qv::platform::SetAnsiCodePage(qv::platform::kUtf8CodePage));
  ds.FieldByName("NAME").SetAsString(
      "chang\xC3\xA9 \xE6\x97\xA5");  // changé 日: 日 does not fit the 10 bytes
  // The kept text takes 5 + 2 + 1 = 8 bytes; the next character needs three more, which would make
  // 11.
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "chang\xC3\xA9 ");
  ASSERT_TRUE(qv::platform::SetAnsiCodePage(932));
  ds.FieldByName("NAME").SetAsString("abcdefghi\x93\xFA");  // 日 as its pair in 932
  // Nine single bytes leave room for one more, but the pair needs two, so neither half is kept.
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "abcdefghi");
  ASSERT_TRUE(qv::platform::SetAnsiCodePage(1252));
  ds.FieldByName("NAME").SetAsString("abcdefghi\x93\xFA");
  // In a single-byte page the same two bytes are separate characters, so the first fits as the
  // tenth byte and the second is dropped.
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "abcdefghi\x93");
  ds.Cancel();
}

TEST(DataSetEditing, StatesEventsAndLinks) {
  MemDataSet ds(5);
  LogLink link(2);
  link.SetDataSet(&ds);
  std::string events;
  ds.BeforeEdit = [&](qv::DataSet&) { events += "BeforeEdit "; };
  ds.AfterPost = [&](qv::DataSet&) { events += "AfterPost "; };
  ds.AfterCancel = [&](qv::DataSet&) { events += "AfterCancel "; };
  ds.Open();
  ds.Next();
  // Clearing the log after opening and moving leaves just the notices from Edit to Post for the
  // comparison below.
  link.log.clear();
  ds.Edit();
  EXPECT_EQ(ds.State(), DataSetState::dsEdit);
  EXPECT_TRUE(link.Editing());
  ds.FieldByName("NAME").SetAsString("changed name");  // cut to the field's size
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed na");
  ds.Post();
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);
  // Next moved to the second record, so the post lands at index 1.
  EXPECT_EQ(ds.recs[1].name, "changed na");
  EXPECT_EQ(link.log, "editing record field:NAME browsing changed ");
  ds.Edit();
  ds.FieldByName("NUM").SetAsInteger(99);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 2);
  // This compares the events before the refused Post below, so AfterPost appears once, for the
  // successful post.
  EXPECT_EQ(events, "BeforeEdit AfterPost BeforeEdit AfterCancel ");
  // Posting while browsing is refused.
  try {
    ds.Post();
    FAIL();
  } catch (const qv::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem: Dataset not in edit or insert mode");
  }
}

TEST(DataSetEditing, LeavingARecordPostsAChangeAndDropsAnUntouchedEdit) {
  MemDataSet ds(5);
  ds.Open();
  ds.Edit();
  ds.FieldByName("NUM").SetAsInteger(10);
  // Leaving the record decides by Modified: a changed edit is posted, as here, while the untouched
  // one further down is cancelled.
  ds.Next();  // posts
  EXPECT_EQ(ds.recs[0].num, 10);
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 2);
  ds.Edit();
  ds.First();  // nothing changed: cancelled
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);
  EXPECT_EQ(Nums(ds), "10 2 3 4 5 ");
}

TEST(DataSetEditing, InsertGoesBeforeTheActiveRecordAppendAfterTheLast) {
  MemDataSet ds(3);
  LogLink grid(4);
  grid.SetDataSet(&ds);
  std::string events;
  // Values set by this handler are defaults of the new record and do not count as a change, which
  // is why Modified is still false after Insert.
  ds.OnNewRecord = [&](qv::DataSet& d) { d.FieldByName("NUM").SetAsInteger(-1); };
  ds.Open();
  ds.Next();
  ds.Insert();
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), -1);
  EXPECT_FALSE(ds.Modified());
  // The unposted record takes a row of its own between 1 and 2, although the stored records still
  // number three.
  EXPECT_EQ(Window(grid), "1 -1* 2 3 ");
  ds.FieldByName("NUM").SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(Nums(ds), "1 7 2 3 ");
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 7);
  ds.Append();
  EXPECT_EQ(Window(grid), "7 2 3 -1* ");
  // The appended record is stored although nothing was changed after its defaults: an explicit
  // Post does not depend on Modified.
  ds.Post();
  EXPECT_EQ(Nums(ds), "1 7 2 3 -1 ");
  ds.Insert();
  ds.Cancel();
  // Cancelling the insert returns to the record that was active before it, the last one, which the
  // Delete below then removes.
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), -1);
  EXPECT_EQ(Nums(ds), "1 7 2 3 -1 ");
  ds.Delete();
  EXPECT_EQ(Nums(ds), "1 7 2 3 ");
  // The deleted record was the last, so there is no following record to move to and the one before
  // it becomes active.
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 3);
}

TEST(DataSetEditing, PendingControlValuesAreWrittenBeforeThePost) {
  MemDataSet ds(2);
  LogLink edit;
  edit.SetDataSet(&ds);
  ds.Open();
  ASSERT_TRUE(edit.Edit());
  edit.pending = 42;
  edit.has_pending = true;
  // Post first has its links hand over their pending values through UpdateData, so 42 is in the
  // record buffer by the time the record is written.
  ds.Post();
  EXPECT_EQ(ds.recs[0].num, 42);
  // This flag belongs to the link: Edit reports false instead of throwing, though the dataset
  // itself can still be changed.
  edit.ReadOnly = true;
  EXPECT_FALSE(edit.Edit());
}

TEST(DataSetEditing, ReadOnlyDatasetsRefuseChanges) {
  MemDataSet ds(2);
  ds.read_only = true;
  ds.Open();
  // The four operations share one signature, so a table of member pointers runs them all; each
  // must throw before it alters a record, which the final comparison confirms.
  for (auto op :
       {&qv::DataSet::Edit, &qv::DataSet::Insert, &qv::DataSet::Append, &qv::DataSet::Delete}) {
    try {
      (ds.*op)();
      FAIL();
    } catch (const qv::DatabaseError& e) {
      EXPECT_STREQ(e.what(), "Mem: Cannot modify a read-only dataset");
    }
  }
  EXPECT_EQ(Nums(ds), "1 2 ");
}

TEST(DataSetEditing, ErrorEventsRetryAbortOrFail) {
  MemDataSet ds(3);
  ds.Open();
  int calls = 0;
  ds.OnDeleteError = [&calls](qv::DataSet&, const std::exception& e, qv::DataAction& action) {
    EXPECT_STREQ(e.what(), "locked");
    // The counter lets the handler ask for a retry on its first two calls and abort on the third.
    // It has to be reset before each new scenario.
    action = ++calls < 3 ? qv::DataAction::daRetry : qv::DataAction::daAbort;
  };
  ds.fail_deletes = 2;  // the third attempt succeeds
  ds.Delete();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Nums(ds), "2 3 ");
  calls = 0;
  ds.fail_deletes = 5;  // retried twice, then given up silently
  // Attempts one and two are retried and the third aborts, so three of the five failures are used
  // up. The remaining ones make the Delete without a handler fail too, this time with the database
  // error itself.
  EXPECT_THROW(ds.Delete(), qv::AbortError);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Nums(ds), "2 3 ");
  ds.OnDeleteError = nullptr;
  EXPECT_THROW(ds.Delete(), qv::DatabaseError);
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);
  // A validation handler refuses a value; the field keeps the old one.
  ds.FieldByName("NUM").OnValidate = [](qv::TField& f) {
    // During validation the field already reads as the proposed value, so the handler can test it;
    // throwing brings the old value back. 100 is the largest value that passes.
    if (f.AsInteger() > 100) throw qv::DatabaseError("too big");
  };
  ds.Edit();
  EXPECT_THROW(ds.FieldByName("NUM").SetAsInteger(101), qv::DatabaseError);
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 2);
  ds.FieldByName("NUM").SetAsInteger(100);
  ds.Post();
  EXPECT_EQ(Nums(ds), "100 3 ");
}

TEST(DataSetControls, DisabledControlsHearOneChangeAtTheEnd) {
  MemDataSet ds(10);
  LogLink link(3);
  link.SetDataSet(&ds);
  ds.Open();
  link.log.clear();
  ds.DisableControls();
  // Disabling nests: the first EnableControls leaves the links silent, and the one matching the
  // outermost call sends a single notice for both moves.
  ds.DisableControls();
  ds.Next();
  ds.Last();
  ds.EnableControls();
  EXPECT_EQ(link.log, "");
  ds.EnableControls();
  EXPECT_EQ(link.log, "changed ");
  link.log.clear();
  ds.DisableControls();
  ds.Edit();
  ds.EnableControls();
  // A change of state made while controls are disabled is still reported, ahead of the general
  // change notice.
  EXPECT_EQ(link.log, "editing changed ");
  ds.Cancel();
}

TEST(DataSetControls, AScanPutsTheRingBackUnseen) {
  MemDataSet ds(30);
  LogLink grid(5);
  grid.SetDataSet(&ds);
  ds.Open();
  ds.MoveBy(7);
  // The grid now shows records 4 to 8 with the active one in the bottom row. EndScan has to
  // restore that row as well as the record; a jump by bookmark would centre it instead.
  const std::string before = Window(grid);
  grid.log.clear();
  ds.BeginScan();
  ds.Last();
  ds.MoveBy(-10);
  ds.First();
  ds.EndScan();
  EXPECT_EQ(grid.log, "");
  EXPECT_EQ(Window(grid), before);
  EXPECT_EQ(ds.RecNo(), 8);
}

TEST(DataSetBookmarks, GoBackToARecord) {
  MemDataSet ds(10);
  LogLink grid(3);
  grid.SetDataSet(&ds);
  ds.Open();
  ds.MoveBy(6);
  const qv::Bookmark seven = ds.GetBookmark();
  ASSERT_EQ(seven.size(), 4u);
  ds.First();
  ds.GotoBookmark(seven);
  EXPECT_EQ(ds.FieldByName("NUM").AsInteger(), 7);
  EXPECT_EQ(Window(grid), "6 7* 8 ");  // centred
  EXPECT_TRUE(ds.BookmarkValid(seven));
  ds.Delete();
  // The bookmark identifies the record and not its position: another record now stands seventh,
  // yet the bookmark does not match it.
  EXPECT_FALSE(ds.BookmarkValid(seven));
  EXPECT_THROW(ds.GotoBookmark(seven), qv::DatabaseError);
}

TEST(DataSetFields, CalculatedFieldsAreComputedPerRecord) {
  MemDataSet ds(4);
  auto twice = std::make_unique<qv::TIntegerField>();
  twice->SetFieldName("TWICE");
  twice->SetKind(qv::FieldKind::fkCalculated);
  // The dataset takes ownership of the field, so from here on it is reached by name through the
  // dataset. It is added before Open.
  ds.AddField(std::move(twice));
  ds.OnCalcFields = [](qv::DataSet& d) {
    d.FieldByName("TWICE").SetAsInteger(2 * d.FieldByName("NUM").AsInteger());
    // Data fields cannot be written while values are calculated.
    EXPECT_THROW(d.FieldByName("NUM").SetAsInteger(0), qv::DatabaseError);
  };
  LogLink grid(4);
  grid.SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(ds.CalcFieldsSize(), 5);
  std::string seen;
  // Reading through each row of the window shows that every buffer carries its own calculated
  // value, not just the active record's.
  for (int row = 0; row < grid.RecordCount(); ++row) {
    grid.SetActiveRecord(row);
    seen += ds.FieldByName("TWICE").AsString() + " ";
  }
  // Puts the link back on the first row, so that the Edit below works on the active record.
  grid.SetActiveRecord(0);
  EXPECT_EQ(seen, "2 4 6 8 ");
  ds.Edit();
  ds.FieldByName("NUM").SetAsInteger(21);
  EXPECT_EQ(ds.FieldByName("TWICE").AsInteger(), 42);  // recalculated as the value changes
  ds.Cancel();
  EXPECT_THROW(ds.FieldByName("NOPE"), qv::DatabaseError);
  // FindField answers null for an unknown name where FieldByName throws, and both spellings of
  // TWICE lead to the same field, so case does not matter.
  EXPECT_EQ(ds.FindField("nope"), nullptr);
  EXPECT_EQ(ds.FindField("twice"), &ds.FieldByName("TWICE"));
}

TEST(FieldText, NumbersByPattern) {
  struct Case {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", -0.5, "-0.50"},
      {"0.00", 3.14159, "3.14"},
      {"#.##", 0.5, ".5"},
      {"000", 7, "007"},
      {"#,##0", 999, "999"},
      {"#,##0", 1000, "1,000"},
      {"0.0#", 2.5, "2.5"},
      {"0.0#", 2.126, "2.13"},
      {"$#,##0.00;($#)", 12.3, "$12.30"},
      {"#", 0, "0"},
      {"0.00", -0.001, "0.00"},
  };
  // The table covers the edge cases: "#" drops a leading zero (".5") but still shows a plain 0 as
  // "0", optional decimals vanish when not needed, and a negative value that rounds to zero loses
  // its sign.
  for (const Case& c : cases)
    EXPECT_EQ(qv::FormatNumber(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(FieldText, DatesByFormatAndBack) {
  // An empty format and the parsing of text both follow these regional settings, so they are fixed
  // first to make the results independent of the machine.
  qv::platform::SetShortDateFormat("dd.MM.yyyy");
  qv::platform::SetDateSeparator('.');
  qv::TDateTime v = 0;
  ASSERT_TRUE(qv::EncodeDate(2024, 3, 7, v));
  EXPECT_EQ(qv::FormatDateTimeText("", v), "07.03.2024");
  EXPECT_EQ(qv::FormatDateTimeText("yyyy-mm-dd", v), "2024-03-07");
  // The slash stands for the date separator, set to a dot above, and so comes out as one.
  EXPECT_EQ(qv::FormatDateTimeText("d/m/yy", v), "7.3.24");
  // Times are fractions of a day: 0.5 is noon and 1/1440 one minute. Minutes are written "nn"
  // because "mm" is the month.
  EXPECT_EQ(qv::FormatDateTimeText("hh:nn:ss", v + 0.5 + 1.0 / 1440), "12:01:00");
  qv::TDateTime back = 0;
  ASSERT_TRUE(qv::TextToDateTime("07.03.2024", back));
  EXPECT_EQ(back, v);
  ASSERT_TRUE(qv::TextToDateTime("7.3.24", back));
  EXPECT_EQ(back, v);
  // February has no 31st day, so the text is refused rather than rolled over into March.
  EXPECT_FALSE(qv::TextToDateTime("31.02.2024", back));
  EXPECT_FALSE(qv::TextToDateTime("tomorrow", back));
  // The settings are shared by the whole process, so they are put back for the tests that run
  // afterwards.
  qv::platform::ResetRegionalSettings();
}

}  // namespace
