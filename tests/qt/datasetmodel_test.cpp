// The item model over a table dataset: Qt's own model checker while the
// model is browsed and edited, a table view editing a cell, the value types
// and the deleted mark, hidden deleted records fetched as the view asks,
// and a table of a million records that opens and scrolls with a bounded
// cache.
#include "components/qt/datasetmodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDate>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "components/qvfiledataset.h"
#include "engine/platform/codepage.h"
#include "tests/components/dataset_testing.h"

namespace {

using dstest::ReadDbfRecords;
using dstest::TableDataSet;
using qvtest::FieldSpec;
using qvtest::TableBuilder;

// Collects what the model checker complains about.
std::vector<std::string>* g_warnings = nullptr;
// Qt takes a plain function pointer as its message handler, so the running test's list is reached
// through the global pointer. Debug and info messages are left out, because the tests expect the
// list to stay empty.
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (g_warnings != nullptr && type != QtDebugMsg && type != QtInfoMsg)
    g_warnings->push_back(text.toStdString());
}

class ModelTest : public dstest::DataSetTest {
 protected:
  void SetUp() override {
    dstest::DataSetTest::SetUp();
    // The pointer is set before the handler is installed and cleared after the handler is removed,
    // so the handler does not run with a pointer to a finished test's list.
    g_warnings = &warnings_;
    previous_handler_ = qInstallMessageHandler(CollectWarnings);
  }
  void TearDown() override {
    qInstallMessageHandler(previous_handler_);
    g_warnings = nullptr;
    dstest::DataSetTest::TearDown();
  }

  const std::vector<FieldSpec> fields_ = {{"NAME", 'C', 10}, {"QTY", 'N', 5}, {"PRICE", 'N', 8, 2},
                                          {"OK", 'L', 1},    {"DAY", 'D', 8}, {"BIG", 'N', 12}};
  void MakeTable(int n, const std::vector<bool>& deleted = {}) {
    TableBuilder table(fields_);
    for (int i = 1; i <= n; ++i) {
      const size_t at = static_cast<size_t>(i - 1);
      table.Row({"rec" + std::to_string(i), std::to_string(i * 10), std::to_string(i) + ".50",
                 i % 2 ? "T" : "F",
                 i % 3 ? "202401" + std::string(i < 10 ? "0" : "") + std::to_string(i) : "",
                 std::to_string(3000000000LL + i)},
                at < deleted.size() && deleted[at]);
    }
    table.Write("items.dbf");
  }

  std::string Joined() const {
    std::string out;
    for (const std::string& w : warnings_) out += w + "\n";
    return out;
  }
  std::vector<std::string> warnings_;
  QtMessageHandler previous_handler_ = nullptr;
};

TEST_F(ModelTest, ValuesByFieldType) {
  MakeTable(4, {false, true, false, false});
  TableDataSet ds("Items");
  ds.DbfFileName = "items.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  ASSERT_EQ(model.rowCount(), 4);
  ASSERT_EQ(model.columnCount(), 6);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "NAME");
  EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "BIG");
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "rec1");
  // Model rows count from 0 and records from 1, so row 0 shows record 1 with a quantity of 10.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::EditRole), QVariant(10));
  EXPECT_EQ(model.data(model.index(0, 2), Qt::EditRole).toDouble(), 1.5);
  // The file holds "1.50", but the displayed text comes from the number and loses the trailing
  // zero.
  EXPECT_EQ(model.data(model.index(0, 2)).toString(), "1.5");
  EXPECT_EQ(model.data(model.index(0, 3), Qt::CheckStateRole), QVariant(Qt::Checked));
  EXPECT_EQ(model.data(model.index(1, 3), Qt::CheckStateRole), QVariant(Qt::Unchecked));
  EXPECT_FALSE(model.data(model.index(0, 3)).isValid());  // no text beside the check box
  EXPECT_EQ(model.data(model.index(0, 4), Qt::EditRole).toDate(), QDate(2024, 1, 1));
  EXPECT_FALSE(model.data(model.index(2, 4), Qt::EditRole).toDate().isValid());  // blank date
  EXPECT_EQ(model.data(model.index(0, 5), Qt::EditRole).toLongLong(), 3000000001LL);
  EXPECT_EQ(model.data(model.index(0, 4), qv::DataSetModel::EditMaskRole).toString(),
            "99/99/99;1; ");
  // The deleted mark.
  EXPECT_EQ(model.headerData(1, Qt::Vertical).toString(), "*2");
  EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), "1");
  EXPECT_TRUE(model.data(model.index(1, 0), qv::DataSetModel::DeletedRole).toBool());
  EXPECT_FALSE(model.data(model.index(0, 0), qv::DataSetModel::DeletedRole).toBool());
  EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.flags(model.index(0, 3)) & Qt::ItemIsUserCheckable);
  // Reading rows does not move the dataset.
  EXPECT_EQ(ds.RecNo(), 1);
  // The same model stays attached while the dataset is closed, made read-only and opened again, so
  // its flags must follow the dataset's present state.
  ds.Close();
  ds.ReadOnly = true;
  ds.Open();
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(ModelTest, PassesTheModelCheckerWhileBrowsedAndEdited) {
  MakeTable(30, std::vector<bool>(30, false));
  TableDataSet ds("Items");
  ds.DbfFileName = "items.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  // Two chunks of 7 rows hold at most 14 of the 30 records, so the loop below forces chunks out of
  // the cache.
  model.setChunkSize(7);
  model.setCachedChunks(2);
  // In Warning mode the checker reports through Qt's message system, so its complaints land in
  // warnings_ through the installed handler. It listens to the model's signals and must exist
  // before the edits begin.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  for (int r = 0; r < model.rowCount(); ++r)
    for (int c = 0; c < model.columnCount(); ++c) (void)model.data(model.index(r, c));
  EXPECT_LE(model.cachedRows(), 14);

  EXPECT_TRUE(model.setData(model.index(3, 0), "Fourth"));
  EXPECT_TRUE(model.setData(model.index(5, 1), 77));
  EXPECT_TRUE(model.setData(model.index(6, 2), 12.25));
  EXPECT_TRUE(model.setData(model.index(7, 3), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_TRUE(model.setData(model.index(8, 4), QDate(1999, 12, 31)));
  // An invalid date clears the field: record 10 goes from 20240110 to eight spaces.
  EXPECT_TRUE(model.setData(model.index(9, 4), QDate()));
  EXPECT_TRUE(model.setData(model.index(10, 5), QVariant(qlonglong(-123456789))));
  // The requested position is 0, but a table grows at its end: the new records become 31 and 32,
  // and the rows above keep their numbers. The file check at index 30 finds the first of them
  // blank.
  EXPECT_TRUE(model.insertRows(0, 2));
  EXPECT_EQ(model.rowCount(), 32);
  EXPECT_TRUE(model.removeRows(2, 1));
  EXPECT_EQ(model.rowCount(), 32);  // the record stays, marked
  // The dataset changed by other code: the model follows.
  ds.Append();
  ds.FieldByName("NAME").SetAsString("outside");
  ds.Post();
  EXPECT_EQ(model.rowCount(), 33);
  EXPECT_EQ(model.data(model.index(32, 0)).toString(), "outside");
  ds.First();
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("pending");
  // An edit not yet posted already shows in the model, and Cancel() brings the stored value back.
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "pending");
  ds.Cancel();
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "rec1");

  EXPECT_TRUE(warnings_.empty()) << Joined();
  // The file is read while the dataset is still open, so each change must have been written by
  // now. Text is padded on the right and numbers on the left.
  const std::vector<std::string> recs = ReadDbfRecords("items.dbf");
  ASSERT_EQ(recs.size(), 33u);
  EXPECT_EQ(recs[3].substr(1, 10), "Fourth    ");
  EXPECT_EQ(recs[5].substr(11, 5), "   77");
  EXPECT_EQ(recs[6].substr(16, 8), "   12.25");
  EXPECT_EQ(recs[7].substr(24, 1), "F");
  EXPECT_EQ(recs[8].substr(25, 8), "19991231");
  EXPECT_EQ(recs[9].substr(25, 8), "        ");
  EXPECT_EQ(recs[10].substr(33, 12), "  -123456789");
  EXPECT_EQ(recs[2][0], '*');
  EXPECT_EQ(recs[30].substr(1, 10), "          ");
  EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), "*3");
}

TEST_F(ModelTest, ABadValueIsRefusedAndShown) {
  MakeTable(3);
  TableDataSet ds("Items");
  ds.DbfFileName = "items.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  EXPECT_FALSE(model.setData(model.index(1, 1), "many"));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "Items: 'many' is not a valid value for field 'QTY'");
  // The refused value must not leave the dataset in edit state, or later moves would run into a
  // half-finished edit.
  EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(model.data(model.index(1, 1), Qt::EditRole), QVariant(20));
  EXPECT_EQ(ReadDbfRecords("items.dbf")[1].substr(11, 5), "   20");
}

// In a program that works in Windows-1252, the cells of a Shift-JIS (932)
// and a Big5 (950) table built byte by byte, and of a UTF-8 table, show
// their characters and take what is entered, straight between the table's
// page and Qt's strings; a character the page lacks is refused with a
// message and nothing is stored.
TEST_F(ModelTest, TablesOfOtherPagesShowAndTakeTheirOwnCharacters) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 12}, {"QTY", 'N', 3}};
  const struct {
    uint8_t language_byte;  // 0: a .cpg file says UTF-8
    std::string stored;
    const char* shown;
    const char* entered;
    std::string entered_bytes;
    const char* lacking;
  } cases[] = {
      {0x7B, "\x83\x63\x83\x69\x8A\xCA", "ツナ缶", "カツ丼", "\x83\x4A\x83\x63\x98\xA5", "Ωμέγα✓"},
      {0x78, "\xC1\x63\xC5\xE9\xA6\x72", "繁體字", "中文", "\xA4\xA4\xA4\xE5", "ツナ"},
      {0, "\xC5\x81\xC3\xB3\x64\xC5\xBA", "Łódź", "Ωμέγ✓",
       "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xE2\x9C\x93", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    TableBuilder(fields).Language(c.language_byte).Row({c.stored, "1"}).Write("t.dbf");
    if (c.language_byte == 0) qvtest::WriteText("t.cpg", "UTF-8\n");
    ui_.messages.clear();
    {
      TableDataSet ds("T");
      ds.DbfFileName = "t.dbf";
      ds.Open();
      qv::DataSetModel model(&ds);
      EXPECT_EQ(model.data(model.index(0, 0)).toString(), QString::fromUtf8(c.shown));
      EXPECT_TRUE(model.setData(model.index(0, 0), QString::fromUtf8(c.entered)));
      EXPECT_EQ(model.data(model.index(0, 0)).toString(), QString::fromUtf8(c.entered));
      if (*c.lacking != 0) {
        EXPECT_FALSE(model.setData(model.index(0, 0), QString::fromUtf8(c.lacking)));
        ASSERT_EQ(ui_.messages.size(), 1u);
        EXPECT_NE(ui_.messages[0].find("holds characters that code page"), std::string::npos)
            << ui_.messages[0];
        EXPECT_EQ(model.data(model.index(0, 0)).toString(), QString::fromUtf8(c.entered));
      }
      EXPECT_NE(qv::platform::AnsiCodePage(), 1252);  // the table's page while it is current
    }
    EXPECT_EQ(qv::platform::AnsiCodePage(), 1252);
    EXPECT_EQ(ReadDbfRecords("t.dbf")[0].substr(1, 12),
              c.entered_bytes + std::string(12 - c.entered_bytes.size(), ' '));
    std::remove("t.cpg");
  }
}

TEST_F(ModelTest, HiddenDeletedRecordsAreFetchedAsTheViewAsks) {
  std::vector<bool> deleted(40, false);
  // Indexes 0, 3, up to 39 are records 1, 4, up to 40, which leaves 26 of the 40 visible, from
  // rec2 to rec39.
  for (int i = 0; i < 40; i += 3) deleted[static_cast<size_t>(i)] = true;  // 14 of them
  MakeTable(40, deleted);
  TableDataSet ds("Items");
  ds.HideDeletedRecs = true;
  ds.DbfFileName = "items.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  model.setChunkSize(10);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  // The count is compared only once canFetchMore() is false, because rows are added as they are
  // fetched.
  ASSERT_EQ(model.rowCount(), 26);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "rec2");
  // With records hidden, row and record numbers part ways: row 0 is record 2.
  EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), "2");
  EXPECT_EQ(model.data(model.index(25, 0)).toString(), "rec39");
  // Deleting record 2 hides it, so unlike in the test without hiding, the row disappears and
  // record 3 moves up.
  EXPECT_TRUE(model.removeRows(0, 1));
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  EXPECT_EQ(model.rowCount(), 25);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "rec3");
  // Record 4 is hidden, so row 1 is now record 5, index 4 in the file.
  EXPECT_TRUE(model.setData(model.index(1, 0), "five"));
  EXPECT_EQ(ReadDbfRecords("items.dbf")[4].substr(1, 10), "five      ");
  EXPECT_TRUE(warnings_.empty()) << Joined();
}

// In an order other than the records' own the rows are walked to as they
// are asked for, from the nearer end: the last row comes from the end of
// the order at once, the row count (the record count until the two walks
// meet) lets a scroll bar cover the whole table, and a count the estimate
// missed (hidden deleted records) is put right when the walks meet.
TEST_F(ModelTest, AnOrderIsReachedFromBothEnds) {
  const int n = 3000;
  std::vector<bool> deleted(static_cast<size_t>(n), false);
  for (int i = 0; i < n; i += 10) deleted[static_cast<size_t>(i)] = true;  // 1, 11, 21, ...
  MakeTable(n, deleted);
  for (const bool hide : {false, true}) {
    qv::TQvDbf ds;
    ds.DbfFileName = "items.dbf";
    ds.IndexList = {"QTY,T,F,QTY", ""};  // descending: record 3000 first
    ds.ShowProgress = false;
    ds.HideDeletedRecs = hide;
    ds.Open();
    qv::DataSetModel model(&ds);
    model.setChunkSize(64);
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), n) << hide;
    EXPECT_EQ(model.data(model.index(n - 1, 0)).toString(), hide ? "rec2" : "rec1") << hide;
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "rec3000") << hide;
    EXPECT_LT(model.recordsRead(), 3 * 64) << hide;
    EXPECT_EQ(model.data(model.index(n - 2, 0)).toString(), hide ? "rec3" : "rec2") << hide;
    // Walked from the first row on to the rows known from the last: the
    // count is exact, the order whole.
    while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
    const int shown = hide ? n - n / 10 : n;
    ASSERT_EQ(model.rowCount(), shown) << hide;
    int previous = n + 1;
    for (int r = 0; r < shown; ++r) {
      const int recno = model.headerData(r, Qt::Vertical).toString().remove('*').toInt();
      ASSERT_LT(recno, previous) << hide << " row " << r;
      if (hide) {
        ASSERT_NE(recno % 10, 1) << "row " << r;
      }
      previous = recno;
    }
    EXPECT_EQ(previous, hide ? 2 : 1);
  }
  EXPECT_TRUE(warnings_.empty()) << Joined();
}

// appendRow: a row after the last for a record in the insert state, whose
// values are set without a post; posted, it is a row like the others, and
// cancelled (or left unchanged) it goes.
TEST_F(ModelTest, AnAppendedRowWaitsForItsPost) {
  MakeTable(3);
  struct Table : qv::TQvDbf {
    using qv::TQvDbf::CheckBrowseMode;
  } ds;
  ds.DbfFileName = "items.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  ASSERT_TRUE(model.appendRow());
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.pendingRow(), 3);
  EXPECT_EQ(model.headerData(3, Qt::Vertical).toString(), "+");
  EXPECT_TRUE(model.setData(model.index(3, 0), "added"));
  EXPECT_EQ(model.data(model.index(3, 0)).toString(), "added");
  EXPECT_EQ(ds.State(), qv::DataSetState::dsInsert);
  EXPECT_EQ(ReadDbfRecords("items.dbf").size(), 3u);
  ds.CheckBrowseMode();  // what a view's move off the row does
  EXPECT_EQ(model.pendingRow(), -1);
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.headerData(3, Qt::Vertical).toString(), "4");
  EXPECT_EQ(model.data(model.index(3, 0)).toString(), "added");
  EXPECT_EQ(ReadDbfRecords("items.dbf").size(), 4u);
  // Cancelled, and left without a change: the row goes, nothing is stored.
  ASSERT_TRUE(model.appendRow());
  ds.Cancel();
  EXPECT_EQ(model.rowCount(), 4);
  ASSERT_TRUE(model.appendRow());
  ds.CheckBrowseMode();
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(ReadDbfRecords("items.dbf").size(), 4u);
  EXPECT_TRUE(warnings_.empty()) << Joined();
}

// A number too wide for its field is stored as asterisks: its cell shows
// them, not the 0 it reads as; a stored 0 stays 0.
TEST_F(ModelTest, ANumberStoredAsAsterisksShowsAsStored) {
  const std::vector<FieldSpec> fields = {{"QTY", 'N', 5}, {"RATE", 'N', 8, 2}};
  TableBuilder(fields).Row({"*****", "********"}).Row({"0", "0.00"}).Write("stars.dbf");
  qv::TQvDbf ds;
  ds.DbfFileName = "stars.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "*****");
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), "********");
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), "0");
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "0");
}

TEST_F(ModelTest, ATableViewEditsACell) {
  MakeTable(5);
  TableDataSet ds("Items");
  ds.DbfFileName = "items.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  QTableView view;
  view.setModel(&model);
  view.resize(600, 300);
  view.show();
  // Pending events are handled so that the view is shown and laid out before editing starts.
  QApplication::processEvents();
  const QModelIndex cell = model.index(2, 0);
  view.setCurrentIndex(cell);
  view.edit(cell);
  QApplication::processEvents();
  // The editor is created by the view's delegate as a descendant of the view, so it can be found
  // by its type.
  auto* editor = view.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("typed");
  QTest::keyClick(editor, Qt::Key_Return);
  // The delegate commits the text through a queued call after Return, so the model would still
  // hold the old value without this.
  QApplication::processEvents();
  EXPECT_EQ(model.data(cell).toString(), "typed");
  EXPECT_EQ(ReadDbfRecords("items.dbf")[2].substr(1, 10), "typed     ");
}

TEST_F(ModelTest, MemoCellsAreEditedWhereTheDatasetWritesMemos) {
  qv::TQvDbf ds;
  ds.Name = "Notes";
  ds.DbfFileName = "notes.dbf";
  ds.DbfFields = {"NAME,C,6,0", "NOTES,M,10,0"};
  ds.Open();
  ds.Append();
  ds.FieldByName("NAME").SetAsString("one");
  ds.FieldByName("NOTES").SetAsString("old text");
  ds.Post();
  qv::DataSetModel model(&ds);
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex memo = model.index(0, 1);
  EXPECT_EQ(model.data(memo, Qt::EditRole).toString(), "old text");
  // The cell shows the start of the memo's text.
  EXPECT_EQ(model.data(memo, Qt::DisplayRole).toString(), "old text");
  ASSERT_TRUE(model.flags(memo) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.setData(memo, QString("new text\r\nline two"), Qt::EditRole));
  EXPECT_EQ(model.data(memo, Qt::EditRole).toString(), "new text\r\nline two");
  EXPECT_EQ(model.data(memo, Qt::DisplayRole).toString(), QString::fromUtf8("new text\u2026"));
  const QString long_line(70, 'x');
  EXPECT_TRUE(model.setData(memo, long_line, Qt::EditRole));
  EXPECT_EQ(model.data(memo, Qt::DisplayRole).toString(),
            QString(60, 'x') + QString::fromUtf8("\u2026"));
  EXPECT_TRUE(model.setData(memo, QString("new text\r\nline two"), Qt::EditRole));
  EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
  ds.Close();
  EXPECT_EQ(dstest::RunDbfread("for r in dbfread.DBF('notes.dbf'):\n"
                               "    print(r['NAME'], repr((r['NOTES'] or '').rstrip(chr(0))))"),
            "one 'new text\\r\\nline two'\n");

  // A dataset that writes no memos keeps its memo cells read-only.
  TableDataSet plain("Plain");
  plain.DbfFileName = "notes.dbf";
  plain.Open();
  qv::DataSetModel plain_model(&plain);
  EXPECT_FALSE(plain_model.flags(plain_model.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(plain_model.flags(plain_model.index(0, 0)) & Qt::ItemIsEditable);
}

// A Visual FoxPro table in the model: its integers, doubles, currency and
// date-times shown by their values, a varchar as its text; an edit of an
// integer that held no value (a null) stores the value and the field holds
// one from then on.
TEST_F(ModelTest, VisualFoxProFieldsAreShownAndEdited) {
  auto le32 = [](int32_t v) {
    std::string s(4, '\0');
    qv::EncodeFixed32(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint32_t>(v));
    return s;
  };
  auto le64 = [](uint64_t v) {
    std::string s(8, '\0');
    qv::EncodeFixed64(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
  };
  std::string dbl(8, '\0');
  qv::EncodeDouble(reinterpret_cast<uint8_t*>(dbl.data()), 2.75);
  TableBuilder({{"NAME", 'C', 4},
                {"N", 'I', 4, 0, 0x02},  // nullable: bit 0
                {"D", 'B', 8, 2},
                {"CUR", 'Y', 8},
                {"TS", 'T', 8},
                {"V", 'V', 4},  // its length: bit 1
                {"_NullFlags", '0', 1, 0, 0x05}})
      .Layout(qvtest::TableLayout::kVisualFoxPro)
      .Version(0x32)
      .Records({" abcd" + le32(0) + dbl + le64(123456) + le32(2460312) + le32(3600000) +
                std::string("xy\0\x02", 4) + "\x03"})
      .Write("vfp.dbf");
  TableDataSet ds("Vfp");
  ds.DbfFileName = "vfp.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  ASSERT_EQ(model.columnCount(), 6);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "abcd");
  EXPECT_EQ(model.data(model.index(0, 2), Qt::EditRole).toDouble(), 2.75);
  EXPECT_EQ(model.data(model.index(0, 3), Qt::EditRole).toDouble(), 12.3456);
  EXPECT_EQ(model.data(model.index(0, 4)).toString(), "2024-01-02 01:00:00");
  EXPECT_EQ(model.data(model.index(0, 5)).toString(), "xy");
  EXPECT_TRUE(model.setData(model.index(0, 1), 42, Qt::EditRole));
  const std::string rec = ReadDbfRecords("vfp.dbf")[0];
  EXPECT_EQ(rec.substr(5, 4), le32(42));
  EXPECT_EQ(static_cast<uint8_t>(rec.back()) & 0x01, 0);  // no longer null
  EXPECT_EQ(rec.substr(1, 4), "abcd");
}

TEST_F(ModelTest, AMillionRecordsOpenAndScrollWithABoundedCache) {
  // One million records of 16 bytes, written directly.
  const int n = 1000000;
  const std::vector<FieldSpec> fields = {{"CODE", 'C', 8}, {"V", 'N', 7}};
  std::string records;
  records.reserve(static_cast<size_t>(n) * 16);
  char rec[32];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(rec, sizeof rec, " K%07d%7d", i, i % 9999991);
    records.append(rec, 16);
  }
  TableBuilder(fields).Stored(records).Write("big.dbf");

  TableDataSet ds("Big");
  ds.DbfFileName = "big.dbf";
  ds.Open();
  qv::DataSetModel model(&ds);
  ASSERT_EQ(model.rowCount(), n);
  EXPECT_EQ(model.recordsRead(), 0);
  QTableView view;
  view.setModel(&model);
  view.resize(400, 300);
  view.show();
  QApplication::processEvents();
  const long long after_open = model.recordsRead();
  EXPECT_LT(after_open, 1000);

  for (int row = 0; row < n; row += 49999) {
    view.scrollTo(model.index(row, 0));
    QApplication::processEvents();
  }
  view.scrollToBottom();
  QApplication::processEvents();
  EXPECT_EQ(model.data(model.index(n - 1, 0)).toString(), "K1000000");
  EXPECT_EQ(model.headerData(n - 1, Qt::Vertical).toString(), "1000000");
  EXPECT_EQ(model.data(model.index(123456, 1), Qt::EditRole), QVariant(123457));
  EXPECT_LE(model.cachedRows(), 16 * 256);
  EXPECT_LT(model.recordsRead(), 25 * 256);
  // The dataset stays where it was.
  EXPECT_EQ(ds.RecNo(), 1);
}

}  // namespace
