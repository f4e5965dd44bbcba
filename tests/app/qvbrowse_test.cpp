// The grid browser driven through its real widgets on the offscreen
// platform: an edit typed into a cell and committed with Enter reaches the
// table file (read back by an independent DBF reader), Ctrl+F finds by key
// and by value, the order chooser reorders the rows, Delete and Ctrl+R show
// and store the deleted mark, a second browser sees a posted change after
// F5, memo texts go through the memo dialog, and a record lock held by
// another process brings up the Retry/Cancel question.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qvbrowse/browsewindow.h"
#include "components/qt/datasetmodel.h"
#include "components/qt/qtui.h"
#include "engine/services/dates.h"
#include "engine/table/dbf.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "tests/components/dataset_testing.h"

namespace {

using dstest::ReadDbfRecords;
using qvtest::FieldSpec;

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"QTY", 'N', 5}};

// Runs a command and answers its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class BrowseTest : public dstest::DataSetTest {
 protected:
  void WriteTable(const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& deleted = {}) {
    qvtest::TableBuilder table(kFields);
    for (size_t i = 0; i < rows.size(); ++i) table.Row(rows[i], i < deleted.size() && deleted[i]);
    table.Write("people.dbf");
  }
  void WritePeople() {
    WriteTable({{"Miller", "Bonn", "3"},
                {"Adams", "Paris", "12"},
                {"Young", "Rome", "7"},
                {"Baker", "Oslo", "1"}});
  }
  // Builds the production index with the tags NAME and CITY.
  void IndexPeople() {
    qv::TQvDbf ds;
    ds.DbfFileName = "people.dbf";
    ds.IndexList = {"NAME,F,F,UPPER(NAME)", "", "CITY,F,F,CITY", ""};
    ds.ShowProgress = false;
    ds.Open();
    // A change writes the header, and with it the production-index flag.
    ds.Edit();
    ds.Post();
    ds.Close();
  }

  std::unique_ptr<qv::BrowseWindow> Open(const qv::BrowseOptions& o) {
    auto w = std::make_unique<qv::BrowseWindow>(o);
    EXPECT_TRUE(w->isOpen()) << w->openError().toStdString();
    w->show();
    Activate(*w);
    return w;
  }
  std::unique_ptr<qv::BrowseWindow> Open(const std::string& order = "", bool exclusive = false) {
    qv::BrowseOptions o;
    o.table = "people.dbf";
    o.order = order;
    o.exclusive = exclusive;
    return Open(o);
  }

  // Key shortcuts reach the active window only.
  static void Activate(QWidget& w) {
    w.activateWindow();
    (void)QTest::qWaitForWindowActive(&w, 1000);
    QApplication::processEvents();
  }

  // The record numbers of the rows, "*" before a deleted one.
  static std::vector<std::string> RowHeads(qv::BrowseWindow& w) {
    std::vector<std::string> out;
    for (int r = 0; r < w.model()->rowCount(); ++r)
      out.push_back(w.model()->headerData(r, Qt::Vertical).toString().toStdString());
    return out;
  }
  static std::string CurrentRecord(qv::BrowseWindow& w) {
    const QModelIndex i = w.view()->currentIndex();
    return w.model()->headerData(i.row(), Qt::Vertical).toString().toStdString();
  }
  static void Key(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    QApplication::processEvents();
  }
  // Ctrl+F, the text typed into the dialog, the options, Enter.
  static void FindByKeys(qv::BrowseWindow& w, const QString& text, bool by_key, bool partial,
                         bool match_case = false) {
    Activate(w);
    Key(w.view(), Qt::Key_F, Qt::ControlModifier);
    qv::FindDialog* d = w.findDialog();
    ASSERT_TRUE(d->isVisible());
    (by_key ? d->byKey() : d->byValue())->setChecked(true);
    d->partial()->setChecked(partial);
    d->matchCase()->setChecked(match_case);
    d->text()->clear();
    QTest::keyClicks(d->text(), text);
    Key(d->text(), Qt::Key_Return);
    EXPECT_FALSE(d->isVisible());
  }
  // Types the text into the current cell and commits it with Enter.
  static void TypeIntoCell(qv::BrowseWindow& w, int row, int column, const QString& text) {
    Activate(w);
    w.view()->setCurrentIndex(w.model()->index(row, column));
    w.view()->setFocus();
    Key(w.view(), Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor, w.view());
    Key(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    Key(editor, Qt::Key_Return);
  }
  bool NoBoxes() const { return ui_.boxes.empty(); }
};

TEST_F(BrowseTest, TitleGridAndStatus) {
  WritePeople();
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), "people.dbf - qvbrowse");
  ASSERT_EQ(w->model()->rowCount(), 4);
  EXPECT_EQ(w->model()->columnCount(), 3);
  EXPECT_EQ(w->view()->model(), w->model());
  EXPECT_EQ(w->statusText(), "Record 1 of 4 | Order: natural | shared");
  Key(w->view(), Qt::Key_Down);
  Key(w->view(), Qt::Key_Down);
  EXPECT_EQ(w->statusText(), "Record 3 of 4 | Order: natural | shared");
  w.reset();

  // Exclusive and read-only say so, and a read-only grid edits nothing.
  qv::BrowseOptions o;
  o.table = "people.dbf";
  o.exclusive = true;
  o.read_only = true;
  w = Open(o);
  EXPECT_EQ(w->statusText(), "Record 1 of 4 | Order: natural | exclusive, read-only");
  EXPECT_FALSE(w->model()->flags(w->model()->index(0, 0)) & Qt::ItemIsEditable);
  Key(w->view(), Qt::Key_Delete);
  EXPECT_EQ(ReadDbfRecords("people.dbf")[0][0], ' ');
  w.reset();

  // A missing table, or a tag the index lacks, is an error that says so.
  o = {};
  o.table = "nothere.dbf";
  qv::BrowseWindow missing(o);
  EXPECT_FALSE(missing.isOpen());
  EXPECT_TRUE(missing.openError().contains("nothere")) << missing.openError().toStdString();
  o.table = "people.dbf";
  o.order = "NOSUCH";
  qv::BrowseWindow no_tag(o);
  EXPECT_FALSE(no_tag.isOpen());
  EXPECT_TRUE(no_tag.openError().contains("NOSUCH")) << no_tag.openError().toStdString();
}

TEST_F(BrowseTest, TypedEditIsInTheTableFile) {
  WritePeople();
  auto w = Open();
  TypeIntoCell(*w, 1, 0, "Zimmer");
  TypeIntoCell(*w, 2, 2, "42");
  EXPECT_TRUE(NoBoxes());
  EXPECT_EQ(w->model()->data(w->model()->index(1, 0)).toString(), "Zimmer");
  w.reset();  // closes the table: header and end marker written
  const std::vector<std::string> recs = ReadDbfRecords("people.dbf");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[1], " Zimmer    Paris      12");
  EXPECT_EQ(recs[2], " Young     Rome       42");
  // And as Debian's DBF reader sees it.
  const std::string script =
      "import dbfread\n"
      "for r in dbfread.DBF('people.dbf'):\n"
      "    print(r['NAME'], r['QTY'])\n";
  EXPECT_EQ(Output("/usr/bin/python3 -c \"" + script + "\""),
            "Miller 3\nZimmer 12\nYoung 42\nBaker 1\n");
}

// The browser works in the table's own page, as qvbrowse sets it: the box
// drawing and Greek of a DOS 437 table show as they are, and what is
// entered is stored in the same page, straight from the grid's text.
TEST_F(BrowseTest, ADosTableShowsAndTakesEveryCharacterOfItsPage) {
  WriteTable({{"\xE4\xC4\xB3\xDA", "Bonn", "3"}});  // Σ─│┌ in 437
  std::vector<uint8_t> b = qvtest::ReadBytes("people.dbf");
  b[29] = 0x01;  // the language byte of 437
  qvtest::WriteBytes("people.dbf", b);
  qv::Dbf().AnsiPageFollowsTable = true;
  auto w = Open();
  EXPECT_EQ(w->model()->data(w->model()->index(0, 0)).toString(), QString::fromUtf8("Σ─│┌"));
  // Through the model, as the cell editor commits (the test keyboard types ASCII only).
  EXPECT_TRUE(w->model()->setData(w->model()->index(0, 1), QString::fromUtf8("√∞αß")));
  EXPECT_TRUE(NoBoxes());
  EXPECT_EQ(w->model()->data(w->model()->index(0, 1)).toString(), QString::fromUtf8("√∞αß"));
  w.reset();
  const std::vector<std::string> recs = ReadDbfRecords("people.dbf");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], std::string(" \xE4\xC4\xB3\xDA      \xFB\xEC\xE0\xE1        3"));
}

TEST_F(BrowseTest, FindByKeyAndLocateByValue) {
  WritePeople();
  IndexPeople();
  auto w = Open("NAME");
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"2", "4", "1", "3"}));
  // The key of the controlling tag, by its beginning and whole.
  FindByKeys(*w, "YOU", true, true);
  EXPECT_EQ(CurrentRecord(*w), "3");
  FindByKeys(*w, "BAKER", true, false);
  EXPECT_EQ(CurrentRecord(*w), "4");
  // A value of the current column (CITY), with and without case.
  w->view()->setCurrentIndex(w->model()->index(0, 1));
  FindByKeys(*w, "ROME", false, false, true);
  EXPECT_EQ(CurrentRecord(*w), "2");  // not found: the view stays
  FindByKeys(*w, "ROME", false, false, false);
  EXPECT_EQ(CurrentRecord(*w), "3");
  FindByKeys(*w, "Os", false, true, true);
  EXPECT_EQ(CurrentRecord(*w), "4");
  EXPECT_EQ(w->view()->currentIndex().column(), 1);
  // Without a tag only the value search is offered.
  w->setOrder(0);
  Activate(*w);
  Key(w->view(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(w->findDialog()->byKey()->isEnabled());
  EXPECT_TRUE(w->findDialog()->byValue()->isChecked());
  w->findDialog()->reject();
  EXPECT_TRUE(NoBoxes());
}

TEST_F(BrowseTest, OrderChooserReordersTheRows) {
  WritePeople();
  IndexPeople();
  auto w = Open();
  QComboBox* box = w->orderBox();
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "Natural order");
  EXPECT_EQ(box->itemText(1), "NAME");
  EXPECT_EQ(box->itemText(2), "CITY");
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"1", "2", "3", "4"}));
  struct Case {
    int order;
    std::vector<std::string> rows;
    std::string status;
  } cases[] = {
      {1, {"2", "4", "1", "3"}, "Order: NAME"},
      {2, {"1", "4", "2", "3"}, "Order: CITY"},
      {0, {"1", "2", "3", "4"}, "Order: natural"},
  };
  for (const Case& c : cases) {
    // As the user picks it: the chooser's list, then the entry.
    box->setFocus();
    box->setCurrentIndex(c.order);
    emit box->activated(c.order);
    QApplication::processEvents();
    EXPECT_EQ(RowHeads(*w), c.rows) << c.order;
    EXPECT_TRUE(w->statusText().contains(QString::fromStdString(c.status)))
        << w->statusText().toStdString();
    // The current record stays current in the new order.
    EXPECT_EQ(CurrentRecord(*w), "1");
  }
  // By keyboard: Alt+O reaches the chooser, Down picks the next order, and
  // the keyboard goes back to the grid.
  Activate(*w);
  w->view()->setFocus();
  Key(w->view(), Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), box);
  Key(box, Qt::Key_Down);
  EXPECT_EQ(RowHeads(*w), cases[0].rows);
  EXPECT_EQ(QApplication::focusWidget(), w->view());
  // In a tag order a deleted record keeps its row, and the grid its place.
  w->setOrder(1);
  w->view()->setCurrentIndex(w->model()->index(1, 1));
  Key(w->view(), Qt::Key_Delete);
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"2", "*4", "1", "3"}));
  EXPECT_EQ(w->view()->currentIndex(), w->model()->index(1, 1));
  Key(w->view(), Qt::Key_F5);
  EXPECT_EQ(w->view()->currentIndex(), w->model()->index(1, 1));
}

// A new key moves its record in the tag order: the grid shows every row
// in the new order and stays on the record.
TEST_F(BrowseTest, AnEditedKeyMovesTheRowWithItsRecord) {
  WritePeople();
  IndexPeople();
  auto w = Open("NAME");
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"2", "4", "1", "3"}));
  struct Case {
    int row, column;
    QString text;
    std::vector<std::string> rows;
    int row_after;
  } cases[] = {
      {0, 0, "Zed", {"4", "1", "3", "2"}, 3},   // Adams to the end
      {2, 0, "Able", {"3", "4", "1", "2"}, 0},  // Young to the front
      {1, 1, "Lyon", {"3", "4", "1", "2"}, 1},  // not the key: no move
      {3, 0, "Nash", {"3", "4", "1", "2"}, 3},  // stays the last
  };
  for (const Case& c : cases) {
    TypeIntoCell(*w, c.row, c.column, c.text);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(RowHeads(*w), c.rows) << c.text.toStdString();
    for (int r = 0; r < w->model()->rowCount(); ++r)
      EXPECT_FALSE(w->model()->data(w->model()->index(r, 0)).toString().isEmpty())
          << c.text.toStdString() << " row " << r;
    EXPECT_EQ(w->view()->currentIndex(), w->model()->index(c.row_after, c.column))
        << c.text.toStdString();
    EXPECT_EQ(w->model()->data(w->view()->currentIndex()).toString(), c.text);
  }
  // An appended record takes its name and its place the same way, once
  // the grid leaves its row.
  Key(w->view(), Qt::Key_Insert);
  TypeIntoCell(*w, w->view()->currentIndex().row(), 0, "Kim");
  Key(w->view(), Qt::Key_Up);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"3", "4", "5", "1", "2"}));
  EXPECT_EQ(CurrentRecord(*w), "5");
  EXPECT_TRUE(NoBoxes());
}

// The cell editors store what the field holds, and refuse what it cannot
// hold with a message in the status bar, the editor staying open; an editor
// closed without a change leaves the record's bytes alone (a number keeps
// digits beyond the record image's precision, a blank date stays blank).
TEST_F(BrowseTest, CellEditorsKeepToTheFieldAndRefuseWhatItCannotHold) {
  const std::vector<FieldSpec> fields = {
      {"QTY", 'N', 3}, {"RATE", 'N', 8, 3}, {"BIG", 'N', 20, 4}, {"DAY", 'D', 8}};
  qvtest::TableBuilder(fields)
      .Row({"7", "0.125", "1234567890.1234", "19000101"})
      .Row({"-5", "2.5", "-0.0001", ""})
      .Write("nums.dbf");
  const std::vector<std::string> before = ReadDbfRecords("nums.dbf");
  qv::BrowseOptions o;
  o.table = "nums.dbf";
  auto w = Open(o);
  // The date as the grid's layout types it: month, day, year.
  const bool century = qv::BlankDatePicture(qv::Dates().DateFormatCode).size() == 10;
  ASSERT_EQ(qv::Dates().DateFormatCode, 0);
  struct Case {
    int row, column;
    const char* typed;    // nullptr: F2 and Enter without a change
    const char* refused;  // the start of the status bar's message, or nullptr
    int at, length;       // the field's bytes in the record
    std::string stored;
  } cases[] = {
      {0, 1, nullptr, nullptr, 4, 8, "   0.125"},
      {0, 2, nullptr, nullptr, 12, 20, before[0].substr(12, 20)},
      {1, 2, nullptr, nullptr, 12, 20, before[1].substr(12, 20)},
      {0, 3, nullptr, nullptr, 32, 8, "19000101"},
      {1, 3, nullptr, nullptr, 32, 8, "        "},
      {0, 0, "1234", "QTY holds 3 characters (4 needed)", 1, 3, "  7"},
      {1, 0, "-123", "QTY holds 3 characters (4 needed)", 1, 3, " -5"},
      {1, 1, "12345.678", "RATE holds 8 characters (9 needed)", 4, 8, "     2.5"},
      {1, 1, "1.2345", "RATE keeps 3 decimals", 4, 8, "     2.5"},
      {0, 3, century ? "13452099" : "134599", "DAY: not a date in the layout", 32, 8, "19000101"},
      {0, 0, "123", nullptr, 1, 3, "123"},
      {1, 0, "-12", nullptr, 1, 3, "-12"},
      {1, 1, "1234.678", nullptr, 4, 8, "1234.678"},
      {1, 3, century ? "12251999" : "122599", nullptr, 32, 8, "19991225"},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.row) + "," + std::to_string(c.column) + " " +
                             (c.typed ? c.typed : "(unchanged)");
    w->statusBar()->clearMessage();
    if (c.typed != nullptr) {
      TypeIntoCell(*w, c.row, c.column, c.typed);
    } else {
      Activate(*w);
      w->view()->setCurrentIndex(w->model()->index(c.row, c.column));
      w->view()->setFocus();
      Key(w->view(), Qt::Key_F2);
      QWidget* editor = QApplication::focusWidget();
      ASSERT_NE(editor, w->view());
      Key(editor, Qt::Key_Return);
    }
    if (c.refused != nullptr) {
      EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(c.refused))
          << what << ": " << w->statusBar()->currentMessage().toStdString();
      // The editor is still open, with what was typed.
      QWidget* editor = QApplication::focusWidget();
      ASSERT_NE(editor, w->view()) << what;
      auto* edit = qobject_cast<QLineEdit*>(editor);
      ASSERT_NE(edit, nullptr) << what;
      EXPECT_TRUE(edit->text().remove('/').remove('_').startsWith(QString(c.typed).left(2)))
          << what << ": " << edit->text().toStdString();
      Key(editor, Qt::Key_Escape);
      EXPECT_EQ(QApplication::focusWidget(), w->view()) << what;
    } else {
      EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty())
          << what << ": " << w->statusBar()->currentMessage().toStdString();
    }
    EXPECT_EQ(ReadDbfRecords("nums.dbf")[static_cast<size_t>(c.row)].substr(
                  static_cast<size_t>(c.at), static_cast<size_t>(c.length)),
              c.stored)
        << what;
  }
  EXPECT_EQ(w->table().State(), qv::DataSetState::dsBrowse);
  EXPECT_TRUE(NoBoxes());
}

TEST_F(BrowseTest, DeleteAndRecallShowAndStoreTheMark) {
  WritePeople();
  auto w = Open();
  w->view()->setCurrentIndex(w->model()->index(1, 0));
  Key(w->view(), Qt::Key_Delete);
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"1", "*2", "3", "4"}));
  EXPECT_EQ(ReadDbfRecords("people.dbf")[1][0], '*');
  EXPECT_TRUE(w->statusText().startsWith("Record 2 (deleted) of 4"))
      << w->statusText().toStdString();
  w->view()->setCurrentIndex(w->model()->index(1, 0));
  Key(w->view(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(ReadDbfRecords("people.dbf")[1][0], ' ');
  EXPECT_TRUE(NoBoxes());
}

// Insert (or Ctrl+N) adds a row after the last that is posted only when
// the grid leaves it changed; Escape, or leaving it unchanged, drops it.
TEST_F(BrowseTest, InsertPostsOnlyARowThatWasChanged) {
  WritePeople();
  for (const std::string order : {"", "NAME"}) {
    WritePeople();
    if (!order.empty()) IndexPeople();
    auto w = Open(order);
    struct Case {
      int key;
      const char* typed;  // nullptr: nothing typed
      int leave;          // the key that leaves the row
      size_t records;     // in the file afterwards
    } cases[] = {
        {Qt::Key_Insert, nullptr, Qt::Key_Escape, 4},
        {Qt::Key_Insert, nullptr, Qt::Key_Up, 4},
        {Qt::Key_N, "Kim", Qt::Key_Up, 5},
        {Qt::Key_Insert, "Abe", Qt::Key_Home, 6},
    };
    for (const Case& c : cases) {
      const std::string what = order + " " + (c.typed ? c.typed : "(nothing)");
      Activate(*w);
      const int rows = w->model()->rowCount();
      Key(w->view(), c.key, c.key == Qt::Key_N ? Qt::ControlModifier : Qt::NoModifier);
      ASSERT_EQ(w->model()->rowCount(), rows + 1) << what;
      EXPECT_EQ(w->view()->currentIndex().row(), rows) << what;
      EXPECT_EQ(RowHeads(*w).back(), "+") << what;
      EXPECT_TRUE(w->statusText().startsWith("Record new of")) << w->statusText().toStdString();
      if (c.typed != nullptr) {
        TypeIntoCell(*w, rows, 0, c.typed);
        EXPECT_EQ(w->model()->data(w->model()->index(rows, 0)).toString(), c.typed) << what;
      }
      // Nothing is in the file while the row is being inserted.
      EXPECT_EQ(ReadDbfRecords("people.dbf").size(), c.records - (c.typed ? 1 : 0)) << what;
      Key(w->view(), c.leave, c.leave == Qt::Key_Home ? Qt::ControlModifier : Qt::NoModifier);
      QApplication::processEvents();
      QApplication::processEvents();
      EXPECT_EQ(ReadDbfRecords("people.dbf").size(), c.records) << what;
      EXPECT_EQ(w->model()->rowCount(), static_cast<int>(c.records)) << what;
      EXPECT_EQ(w->table().State(), qv::DataSetState::dsBrowse) << what;
    }
    const std::vector<std::string> heads = RowHeads(*w);
    if (order.empty())
      EXPECT_EQ(heads, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    else  // Abe, Adams, Baker, Kim, Miller, Young
      EXPECT_EQ(heads, (std::vector<std::string>{"6", "2", "4", "5", "1", "3"}));
    w.reset();
    EXPECT_EQ(ReadDbfRecords("people.dbf")[5].substr(1, 10), "Abe       ") << order;
  }
  EXPECT_TRUE(NoBoxes());
}

TEST_F(BrowseTest, SecondBrowserSeesThePostedChangeAfterRefresh) {
  WritePeople();
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first->isOpen() && second->isOpen());
  EXPECT_EQ(second->model()->data(second->model()->index(2, 0)).toString(), "Young");
  TypeIntoCell(*first, 2, 0, "Younger");
  EXPECT_EQ(ReadDbfRecords("people.dbf")[2].substr(1, 10), "Younger   ");
  Activate(*second);
  Key(second->view(), Qt::Key_F5);
  EXPECT_EQ(second->model()->data(second->model()->index(2, 0)).toString(), "Younger");
  // An appended record shows too.
  Activate(*first);
  Key(first->view(), Qt::Key_Insert);
  TypeIntoCell(*first, 4, 0, "Zoe");
  Key(first->view(), Qt::Key_Up);
  Activate(*second);
  Key(second->view(), Qt::Key_F5);
  EXPECT_EQ(second->model()->rowCount(), 5);
  EXPECT_TRUE(second->statusText().contains("of 5")) << second->statusText().toStdString();
  EXPECT_TRUE(NoBoxes());
}

TEST_F(BrowseTest, MemoOpensInTheTextDialog) {
  qv::TQvDbf make;
  make.DbfFileName = "notes.dbf";
  make.DbfFields = {"name,C,10,0", "notes,M,10,0"};
  make.SetExclusive(true);
  make.Open();
  make.Append();
  make.FieldByName("NAME").SetAsString("first");
  make.FieldByName("NOTES").SetAsString("line one\r\nline two");
  make.Post();
  make.Close();

  qv::BrowseOptions o;
  o.table = "notes.dbf";
  auto w = Open(o);
  w->view()->setCurrentIndex(w->model()->index(0, 1));
  Key(w->view(), Qt::Key_M, Qt::ControlModifier);
  qv::MemoDialog* d = w->memoDialog();
  ASSERT_TRUE(d->isVisible());
  EXPECT_EQ(d->editor()->toPlainText(), "line one\nline two");
  d->editor()->selectAll();
  QTest::keyClicks(d->editor(), "changed");
  Key(d->editor(), Qt::Key_Return);
  QTest::keyClicks(d->editor(), "again");
  // Enter is a new line in the text; Ctrl+Enter keeps it, as OK does.
  Key(d->editor(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(NoBoxes());
  // While the memo is open its record is held; cancelled, it is given back.
  Key(w->view(), Qt::Key_M, Qt::ControlModifier);
  ASSERT_TRUE(d->isVisible());
  EXPECT_EQ(w->table().State(), qv::DataSetState::dsEdit);
  EXPECT_NE(std::system((std::string("LC_ALL=C ") + QVDBF_PATH +
                         " replace notes.dbf 1 NAME=other --wait 0 >/dev/null 2>&1")
                            .c_str()),
            0);
  d->reject();
  EXPECT_EQ(w->table().State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(std::system((std::string("LC_ALL=C ") + QVDBF_PATH +
                         " replace notes.dbf 1 NAME=first --wait 0 >/dev/null 2>&1")
                            .c_str()),
            0);
  w.reset();

  qv::TQvDbf check;
  check.DbfFileName = "notes.dbf";
  check.Open();
  EXPECT_EQ(check.FieldByName("NOTES").AsString(), "changed\r\nagain");
}

// Another process holds the lock of record 1 until told to let go.
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;
  bool Start(const std::string& table) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      qv::SetHandleErrorsAtOnce(false);
      qv::Select(30);
      qv::USE(table + " ALIAS HOLDER");
      qv::GO(1);
      const char ok = qv::RLock() ? 'L' : 'F';
      if (write(ready[1], &ok, 1) != 1) _exit(3);
      char c = 0;
      if (read(release[0], &c, 1) != 1) _exit(4);
      qv::Unlock();
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    char c = 0;
    const bool locked = read(ready[0], &c, 1) == 1 && c == 'L';
    close(ready[0]);
    return locked;
  }
  int Release() {
    char c = 'x';
    if (write(release_fd, &c, 1) != 1) return -1;
    close(release_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(BrowseTest, LockOfAnotherProcessAsksRetryOrCancel) {
  WritePeople();
  qv::QtUiServices qt_ui;
  qv::platform::SetUi(&qt_ui);
  auto w = Open();
  LockHolder holder;
  ASSERT_TRUE(holder.Start("people.dbf"));

  // Answers each question as it comes up: what it said, then the button.
  struct Question {
    QString text, title;
    bool retry_and_cancel = false;
  };
  std::vector<Question> asked;
  std::function<QMessageBox::StandardButton(int)> answer;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    watch.stop();  // one answer per box
    asked.push_back({box->text(), box->windowTitle(),
                     box->standardButtons() == (QMessageBox::Retry | QMessageBox::Cancel)});
    const QMessageBox::StandardButton b = answer(static_cast<int>(asked.size()));
    QTest::mouseClick(box->button(b), Qt::LeftButton);
    watch.start();
  });
  watch.start();

  // Cancel, asked as the edit begins (F2), before anything is typed: no
  // editor opens and the grid keeps the keyboard.
  answer = [](int) { return QMessageBox::Cancel; };
  Activate(*w);
  w->view()->setCurrentIndex(w->model()->index(0, 0));
  w->view()->setFocus();
  Key(w->view(), Qt::Key_F2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].retry_and_cancel);
  EXPECT_EQ(asked[0].title, "Lock failed [Edit]");
  EXPECT_TRUE(asked[0].text.startsWith("Record 1 is locked by another program."))
      << asked[0].text.toStdString();
  EXPECT_EQ(QApplication::focusWidget(), w->view());  // no editor
  EXPECT_EQ(w->table().State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(ReadDbfRecords("people.dbf")[0].substr(1, 10), "Miller    ");
  EXPECT_EQ(w->model()->data(w->model()->index(0, 0)).toString(), "Miller");
  // The question answered, the keyboard is the grid's again.
  EXPECT_EQ(QApplication::activeWindow(), w.get());
  EXPECT_EQ(QApplication::focusWidget(), w->view());

  // Retry: asked again while the lock is held; once it is let go, the
  // editor opens and the typed value is written.
  asked.clear();
  answer = [&](int n) {
    if (n == 2) {
      EXPECT_EQ(holder.Release(), 0);
    }
    return QMessageBox::Retry;
  };
  TypeIntoCell(*w, 0, 0, "Moller");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(ReadDbfRecords("people.dbf")[0].substr(1, 10), "Moller    ");
  watch.stop();
  w.reset();
  qv::platform::SetUi(&ui_);
}

// An edit holds its record from the moment its editor opens: the tool's
// replace of the same record is refused meanwhile and goes through once the
// browser posted, and a change the tool made before the edit began is read
// again, so both changes stand.
TEST_F(BrowseTest, AnEditHoldsItsRecordAgainstTheTool) {
  WritePeople();
  auto w = Open();
  const std::string tool = std::string("LC_ALL=C ") + QVDBF_PATH + " replace people.dbf ";
  auto run = [&](const std::string& args) {
    return std::system((tool + args + " >/dev/null 2>tool.err").c_str());
  };
  auto tool_error = [] {
    std::string text;
    if (FILE* f = std::fopen("tool.err", "r")) {
      char buf[512];
      const size_t n = std::fread(buf, 1, sizeof buf, f);
      text.assign(buf, n);
      std::fclose(f);
    }
    return text;
  };
  // Shown as Miller/Bonn, then changed by the tool behind the grid's back.
  EXPECT_EQ(w->model()->data(w->model()->index(0, 1)).toString(), "Bonn");
  ASSERT_EQ(run("1 CITY=Before"), 0) << tool_error();

  Activate(*w);
  w->view()->setCurrentIndex(w->model()->index(0, 0));
  w->view()->setFocus();
  Key(w->view(), Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, w->view());
  // The edit began from the stored record.
  EXPECT_EQ(w->model()->data(w->model()->index(0, 1)).toString(), "Before");
  Key(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "Moller");
  // While the editor is open the tool cannot have the record.
  EXPECT_NE(run("1 CITY=ByCLI --wait 0"), 0);
  EXPECT_NE(tool_error().find("locked"), std::string::npos) << tool_error();
  EXPECT_EQ(ReadDbfRecords("people.dbf")[0].substr(11, 8), "Before  ");
  Key(editor, Qt::Key_Return);
  EXPECT_EQ(w->table().State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(ReadDbfRecords("people.dbf")[0].substr(1, 18), "Moller    Before  ");
  // Posted: the lock is given back and the tool's retry goes through.
  EXPECT_EQ(run("1 CITY=ByCLI --wait 0"), 0) << tool_error();
  EXPECT_EQ(ReadDbfRecords("people.dbf")[0].substr(1, 18), "Moller    ByCLI   ");

  // An editor left with Escape gives the record back too.
  Activate(*w);
  w->view()->setCurrentIndex(w->model()->index(1, 0));
  w->view()->setFocus();
  Key(w->view(), Qt::Key_F2);
  ASSERT_NE(QApplication::focusWidget(), w->view());
  EXPECT_NE(run("2 QTY=99 --wait 0"), 0);
  Key(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(w->table().State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(run("2 QTY=99 --wait 0"), 0) << tool_error();
  EXPECT_EQ(ReadDbfRecords("people.dbf")[1].substr(1, 10), "Adams     ");
  EXPECT_TRUE(NoBoxes());
}

#if defined(QVBROWSE_PATH) && defined(QVSAMPLE_PATH)
// Without a display both programs say that one is needed and exit 1 (Qt
// alone would abort with a core dump).
TEST(ProgramsWithoutADisplay, SayADisplayIsNeeded) {
  const struct {
    const char* program;
    const char* env;
    const char* why;
  } cases[] = {
      {QVBROWSE_PATH, "", "DISPLAY is not set"},
      {QVSAMPLE_PATH, "", "DISPLAY is not set"},
      {QVBROWSE_PATH, "DISPLAY=:7391", "no X server answers on DISPLAY :7391"},
      {QVSAMPLE_PATH, "DISPLAY=:7391", "no X server answers on DISPLAY :7391"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") +
                                c.env + " " + c.program + " people.dbf 2>&1; echo \"exit $?\"";
    const std::string out = Output(command);
    EXPECT_NE(out.find(c.why), std::string::npos) << command << "\n" << out;
    EXPECT_NE(out.find("a display is needed"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 1\n"), std::string::npos) << out;
  }
}
#endif

// Several names of one beginning, for the searches that go on.
class SearchTest : public BrowseTest {
 protected:
  void WriteNames() {
    WriteTable({{"Smith", "Bonn", "1"},
                {"Adams", "Paris", "2"},
                {"Smythe", "Rome", "3"},
                {"Baker", "Oslo", "4"},
                {"smiley", "Lyon", "5"}});
    qv::TQvDbf ds;
    ds.DbfFileName = "people.dbf";
    ds.IndexList = {"NAME,F,F,UPPER(NAME)", ""};
    ds.ShowProgress = false;
    ds.Open();
    ds.Edit();
    ds.Post();
    ds.Close();
  }
};

// F3 and Shift+F3 repeat the last search forwards and backwards, the key
// search in the order of an UPPER() tag whatever case was typed, the value
// search in any order; Ctrl+G goes to a record number.
TEST_F(SearchTest, FindNextAndPreviousAndGoTo) {
  WriteNames();
  struct Step {
    int key;  // Qt::Key_F3 (with shift: backwards), or 0 for the search itself
    bool shift;
    std::string record;  // the current record after it
    bool not_found;
  };
  struct Case {
    const char* order;
    bool by_key;
    QString text;
    std::vector<Step> steps;
  } cases[] = {
      // NAME order: Adams 2, Baker 4, smiley 5, Smith 1, Smythe 3.
      {"NAME",
       true,
       "sm",
       {{0, false, "5", false},
        {Qt::Key_F3, false, "1", false},
        {Qt::Key_F3, false, "3", false},
        {Qt::Key_F3, false, "3", true},
        {Qt::Key_F3, true, "1", false},
        {Qt::Key_F3, true, "5", false},
        {Qt::Key_F3, true, "5", true}}},
      // Natural order, the NAME column's values: 1, 3 and 5 begin with Sm.
      {"",
       false,
       "sm",
       {{0, false, "1", false},
        {Qt::Key_F3, false, "3", false},
        {Qt::Key_F3, false, "5", false},
        {Qt::Key_F3, false, "5", true},
        {Qt::Key_F3, true, "3", false}}},
      // A value search in the tag's order goes down its rows.
      {"NAME",
       false,
       "sm",
       {{0, false, "1", false},
        {Qt::Key_F3, false, "3", false},
        {Qt::Key_F3, true, "1", false},
        {Qt::Key_F3, true, "5", false}}},
  };
  for (const Case& c : cases) {
    auto w = Open(c.order);
    // The find dialog offers the key search first in a tag order.
    Activate(*w);
    Key(w->view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(w->findDialog()->byKey()->isChecked(), std::string(c.order) == "NAME");
    w->findDialog()->reject();
    w->view()->setCurrentIndex(w->model()->index(0, 0));
    for (const Step& st : c.steps) {
      w->statusBar()->clearMessage();
      if (st.key == 0)
        FindByKeys(*w, c.text, c.by_key, true);
      else
        Key(w->view(), st.key, st.shift ? Qt::ShiftModifier : Qt::NoModifier);
      EXPECT_EQ(CurrentRecord(*w), st.record) << c.order << " " << c.by_key << " -> " << st.record;
      EXPECT_EQ(w->statusBar()->currentMessage().startsWith("No "), st.not_found)
          << w->statusBar()->currentMessage().toStdString();
    }
    // Ctrl+G, the number, Enter: the record in whatever order.
    Key(w->view(), Qt::Key_G, Qt::ControlModifier);
    auto* go = w->findChild<QInputDialog*>("GoToDialog");
    ASSERT_NE(go, nullptr);
    ASSERT_TRUE(go->isVisible());
    auto* number = go->findChild<QSpinBox*>();
    ASSERT_NE(number, nullptr);
    number->selectAll();
    QTest::keyClicks(number, "4");
    Key(number, Qt::Key_Return);
    EXPECT_FALSE(go->isVisible());
    EXPECT_EQ(CurrentRecord(*w), "4") << c.order;
    EXPECT_FALSE(w->goToRecord(9));
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("No record 9"));
    EXPECT_EQ(CurrentRecord(*w), "4");
  }
  EXPECT_TRUE(NoBoxes());
}

// A click on a column's name orders the rows by the tag of that field (or
// of UPPER of it); without one the browser offers to build it.
TEST_F(SearchTest, HeaderClickOrdersByTheFieldsTag) {
  WriteNames();
  auto w = Open();
  auto click = [&](int column) {
    QHeaderView* header = w->view()->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
    QApplication::processEvents();
  };
  w->view()->setCurrentIndex(w->model()->index(2, 0));  // record 3
  click(0);
  EXPECT_EQ(w->orderBox()->currentText(), "NAME");
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"2", "4", "5", "1", "3"}));
  EXPECT_EQ(CurrentRecord(*w), "3");
  EXPECT_TRUE(NoBoxes());
  // CITY has no tag: the question, answered No, leaves the order.
  ui_.answer = qv::platform::idNo;
  click(1);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("Build the tag CITY on UPPER(CITY)"), std::string::npos)
      << ui_.boxes[0].text;
  EXPECT_EQ(w->orderBox()->currentText(), "NAME");
  // Yes builds it, beside the tag there is, and orders by it.
  ui_.answer = qv::platform::idYes;
  click(1);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(w->orderBox()->currentText(), "CITY");
  EXPECT_EQ(w->orderBox()->count(), 3);
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"1", "5", "4", "2", "3"}));
  // Ctrl+K on a NAME cell: back to its order.
  w->view()->setCurrentIndex(w->model()->index(0, 0));
  Key(w->view(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(w->orderBox()->currentText(), "NAME");
  w.reset();
  // The tool finds both tags in the index file.
  const std::string tags =
      Output(std::string("LC_ALL=C ") + QVDBF_PATH + " list people.dbf --order CITY 2>&1");
  EXPECT_LT(tags.find("Bonn"), tags.find("Lyon")) << tags;
  EXPECT_LT(tags.find("Oslo"), tags.find("Rome")) << tags;
}

// Every action is in a menu with its key, the most used on the toolbar;
// the status bar names the table's code page and layout; --century and the
// menu's setting show four-digit years; Ctrl+O's table opens in the window.
TEST_F(BrowseTest, MenusToolbarStatusAndCentury) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 8}, {"DAY", 'D', 8}};
  qvtest::TableBuilder(fields).Row({"one", "19991225"}).Write("days.dbf");
  WritePeople();
  qv::BrowseOptions o;
  o.table = "days.dbf";
  auto w = Open(o);
  const struct {
    const char* name;
    const char* key;
    bool on_toolbar;
  } actions[] = {
      {"Open", "Ctrl+O", true},
      {"Reload", "F5", true},
      {"Find", "Ctrl+F", true},
      {"FindNext", "F3", true},
      {"FindPrevious", "Shift+F3", false},
      {"GoTo", "Ctrl+G", true},
      {"Append", "Ins", true},
      {"Delete", "Del", true},
      {"Recall", "Ctrl+R", true},
      {"Memo", "Ctrl+M", true},
      {"Order", "Alt+O", false},
      {"SortByColumn", "Ctrl+K", false},
      {"Century", "", false},
      {"Pack", "", false},
      {"Quit", "Ctrl+Q", false},
  };
  auto* toolbar = w->findChild<QToolBar*>("ActionBar");
  ASSERT_NE(toolbar, nullptr);
  for (const auto& a : actions) {
    QAction* action = w->action(a.name);
    ASSERT_NE(action, nullptr) << a.name;
    EXPECT_EQ(action->shortcut().toString(), a.key) << a.name;
    bool in_menu = false;
    for (QAction* m : w->menuBar()->actions())
      if (m->menu() != nullptr && m->menu()->actions().contains(action)) in_menu = true;
    EXPECT_TRUE(in_menu) << a.name;
    EXPECT_EQ(toolbar->actions().contains(action), a.on_toolbar) << a.name;
  }
  EXPECT_TRUE(w->orderBox()->isVisibleTo(w.get()));
  EXPECT_EQ(w->tableLabel()->text(), "code page 437 (by the user's language) | dBASE III/IV");
  const QModelIndex day = w->model()->index(0, 1);
  EXPECT_EQ(w->model()->data(day).toString(), "12/25/99");
  w->action("Century")->trigger();
  EXPECT_EQ(w->model()->data(w->model()->index(0, 1)).toString(), "12/25/1999");
  w->action("Century")->trigger();
  EXPECT_EQ(w->model()->data(w->model()->index(0, 1)).toString(), "12/25/99");
  w.reset();
  o.century = true;
  w = Open(o);
  EXPECT_EQ(w->model()->data(w->model()->index(0, 1)).toString(), "12/25/1999");
  EXPECT_TRUE(w->action("Century")->isChecked());
  w->setCentury(false);
  // Another table in the same window.
  ASSERT_TRUE(w->openFile("people.dbf"));
  EXPECT_EQ(w->windowTitle(), "people.dbf - qvbrowse");
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(w->model()->data(w->model()->index(1, 0)).toString(), "Adams");
  // One that cannot be opened leaves the one there is.
  EXPECT_FALSE(w->openFile("nothere.dbf"));
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(w->windowTitle(), "people.dbf - qvbrowse");
  EXPECT_EQ(w->model()->rowCount(), 4);
}

// Ctrl+End in a tag order goes to the last row at once, found from the
// tag's end, and the scroll bar covers the whole table from the start.
TEST_F(BrowseTest, CtrlEndReachesTheEndOfATagOrder) {
  const int n = 3000;
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%05d", (i * 7919) % 100000);  // out of record order
    rows.push_back({name, "City", std::to_string(i % 1000)});
  }
  WriteTable(rows);
  IndexPeople();
  auto w = Open("NAME");
  // The last name in the order, and its record.
  std::string last_name;
  int last_record = 0;
  for (int i = 1; i <= n; ++i)
    if (rows[static_cast<size_t>(i - 1)][0] > last_name) {
      last_name = rows[static_cast<size_t>(i - 1)][0];
      last_record = i;
    }
  EXPECT_EQ(w->model()->rowCount(), n);
  QScrollBar* bar = w->view()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), n - 100) << "the scroll bar covers the table";
  const long long read_before = w->model()->recordsRead();
  Key(w->view(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(CurrentRecord(*w), std::to_string(last_record));
  EXPECT_EQ(w->view()->currentIndex().row(), n - 1);
  EXPECT_EQ(w->model()->data(w->model()->index(n - 1, 0)).toString().toStdString(), last_name);
  EXPECT_LT(w->model()->recordsRead() - read_before, 400) << "the rows between were not read";
  EXPECT_TRUE(w->statusText().startsWith(QString("Record %1 of %2").arg(last_record).arg(n)))
      << w->statusText().toStdString();
  // And back to the first.
  Key(w->view(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(w->view()->currentIndex().row(), 0);
  EXPECT_TRUE(NoBoxes());
}

// File, Pack: asked first; the records marked deleted go, the others are
// numbered anew.
TEST_F(BrowseTest, PackRemovesTheDeletedRecordsWhenAskedTo) {
  WriteTable({{"Miller", "Bonn", "3"},
              {"Adams", "Paris", "12"},
              {"Young", "Rome", "7"},
              {"Baker", "Oslo", "1"}},
             {false, true, false, true});
  auto w = Open();
  ui_.answer = qv::platform::idNo;
  EXPECT_FALSE(w->packTable());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ReadDbfRecords("people.dbf").size(), 4u);
  ui_.answer = qv::platform::idYes;
  w->action("Pack")->trigger();
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(RowHeads(*w), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(w->model()->data(w->model()->index(1, 0)).toString(), "Young");
  EXPECT_TRUE(w->statusText().startsWith("Record 1 of 2")) << w->statusText().toStdString();
  w.reset();
  const std::vector<std::string> recs = ReadDbfRecords("people.dbf");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].substr(1, 10), "Young     ");
}

}  // namespace
