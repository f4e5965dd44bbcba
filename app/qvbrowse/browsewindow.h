// The grid browser's window: one table (a TQvDbf) shown in a QTableView
// through the item model, its production index opened with the table, a
// chooser for the order (natural or any tag, also by a click on a column's
// header), searches by key and by value with find next and previous, going
// to a record number, editing in place under record locks, appending,
// deleting and recalling, memo texts in a dialog, a menu bar and a toolbar
// with every action, and a status bar.
//
// Keys: Ctrl+O open, F5 reload, Ctrl+F find, F3 / Shift+F3 find next /
// previous, Ctrl+G go to a record, Insert / Ctrl+N a new row (posted when
// left changed, Escape drops it), Delete mark deleted, Ctrl+R recall,
// Ctrl+M (or Enter on a memo cell) the memo and Ctrl+Enter there to keep
// it, Alt+O the order chooser, Ctrl+K the order of the current column,
// Ctrl+Q quit.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/qvfiledataset.h"

class QAction;
class QCheckBox;
class QComboBox;
class QInputDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace qv {

class DataSetModel;

struct BrowseOptions {
  std::string table;
  std::string order;  // tag to start with; empty: natural order
  bool exclusive = false;
  bool read_only = false;
  bool century = false;  // four-digit years
};

// The table component of the browser: TQvDbf with the recall of the active
// record, which the framework itself does not offer.
class BrowseTable : public TQvDbf {
 public:
  // Ends a pending edit (posting it) before the browser moves or searches.
  using TQvDbf::CheckBrowseMode;
  void Recall();
  // Walks from the active record, a record at a time forwards (step 1) or
  // backwards (-1) in the current order, to the first record that matches
  // (asked with the record current in the work area); with next_only just
  // the next one is asked. Found, the dataset is there; not found, it stays
  // where it was.
  // at_start runs on the record the walk starts from.
  bool WalkTo(int step, const std::function<bool()>& matches, bool next_only,
              const std::function<void()>& at_start = {});
};

// Ctrl+F: a text searched either as a key of the controlling tag or as a
// value of the current column.
class FindDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FindDialog(QWidget* parent);
  QLineEdit* text() const { return text_; }
  QRadioButton* byKey() const { return by_key_; }
  QRadioButton* byValue() const { return by_value_; }
  QCheckBox* matchCase() const { return match_case_; }
  QCheckBox* partial() const { return partial_; }
  // Offers the key search only while a tag is the order.
  void prepare(const QString& tag, const QString& column);

 private:
  QLineEdit* text_;
  QRadioButton* by_key_;
  QRadioButton* by_value_;
  QCheckBox* match_case_;
  QCheckBox* partial_;
};

// The cell editors of the grid, made for the table's fields: numbers take
// no more digits and decimals than their field holds (a number too wide
// would be stored as asterisks), dates are typed in the table's date layout
// with its century and may be left blank. An editor closed without a change
// posts nothing, so the record keeps its bytes.
class BrowseDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  struct Column {
    char type = 0;  // the field's type letter
    int length = 0;
    int decimals = 0;
  };
  BrowseDelegate(std::vector<Column> columns, QObject* parent);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 private:
  const Column* column(const QModelIndex& index) const;
  std::vector<Column> columns_;

 public:
  // Why the editor's text cannot be stored in its field (a number too wide
  // or with too many decimals, a date that is not one); empty when it can.
  QString refusal(const QWidget* editor, const QModelIndex& index) const;

 signals:
  // A value refused: the editor stays open and the window says why.
  void refused(const QString& why) const;

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override;
};

// A memo field's whole text, editable unless the table is read-only.
// Ctrl+Enter keeps the text, as OK does (Enter is a new line).
class MemoDialog : public QDialog {
  Q_OBJECT
 public:
  explicit MemoDialog(QWidget* parent);
  QPlainTextEdit* editor() const { return editor_; }

 private:
  QPlainTextEdit* editor_;
};

// The grid. An editor opens only once the window holds the cell's record
// (beginEdit: the record lock taken, the record read again), and an editor
// closed without a posted change gives the record back (endEdit).
class BrowseView : public QTableView {
  Q_OBJECT
 public:
  using QTableView::QTableView;
  std::function<bool(const QModelIndex&)> beginEdit;
  std::function<void()> endEdit;
  // Escape on the grid itself (no editor open): true when it was used.
  std::function<bool()> escape;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
};

class BrowseWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit BrowseWindow(const BrowseOptions& options, QWidget* parent = nullptr);
  ~BrowseWindow() override;

  // False when the table could not be opened; openError() then says why.
  bool isOpen() const;
  QString openError() const { return open_error_; }

  BrowseTable& table() { return *table_; }
  DataSetModel* model() const { return model_; }
  QTableView* view() const { return view_; }
  QComboBox* orderBox() const { return order_box_; }
  FindDialog* findDialog() const { return find_; }
  MemoDialog* memoDialog() const { return memo_; }
  QString statusText() const;

  QLabel* tableLabel() const { return table_label_; }
  QAction* action(const QString& name) const;

  // The actions behind the keys, also for tests.
  // 0: natural order, n: tag n of the open index.
  void setOrder(int n);
  bool findKey(const QString& text, bool partial);
  bool locateValue(int column, const QString& text, bool match_case, bool partial);
  // F3 / Shift+F3: the last search again, from the record after (before)
  // the current one; false when no further record matches.
  bool findNext(bool forward);
  // Ctrl+G: record n current, in whatever order.
  bool goToRecord(int n);
  void openGoTo();
  // The order of a tag whose key is the column's field (or UPPER of it);
  // without one, the offer to build it. False when the order stays.
  bool sortByColumn(int column);
  // Four-digit years in the grid and its date editors.
  void setCentury(bool on);
  // Another table in this window (Ctrl+O picks it in a file dialog); false,
  // with the reason shown, when it cannot be opened: the old one stays.
  bool openFile(const QString& path);
  // Removes the records marked deleted (asked first); false when it did
  // not (answered No, or the table is in use elsewhere).
  bool packTable();
  void appendRecord();
  void deleteRecord();
  void recallRecord();
  void refresh();
  void openMemo();
  void openFind();

 private:
  bool openTable(BrowseTable& t, const BrowseOptions& options, QString* error);
  void buildUi();
  // The model, editors, columns and tags of the open table.
  void attachTable();
  void detachTable();
  void installLockQuestions(BrowseTable& t);
  // A record being inserted is posted when it holds a change, else dropped.
  void settleInsert();
  void closeEvent(QCloseEvent* event) override;
  void openFileDialog();
  // The table's code page and header layout, for the status bar.
  QString tableDescription() const;
  // Takes the record of the cell for an edit; false when it is not had.
  bool beginEdit(const QModelIndex& index);
  void endEdit();
  void runFind();
  void saveMemo();
  // Brings the view to the dataset's active record (in the column given,
  // or the current one).
  void showActiveRecord(int column = -1);
  // Makes the row (or the last one before it) current, walking on as far
  // as needed.
  void goToRow(int row, int column);
  int currentColumn() const;
  void updateStatus();
  // Runs an action and shows what it threw; false when it threw.
  template <class F>
  bool guarded(F action);

  // The last search, for F3 and Shift+F3.
  struct Search {
    bool active = false;
    bool by_key = false;
    QString text;
    bool partial = true;
    bool match_case = false;
    int column = 0;
  };
  Search search_;
  // The key expressions of the open index's tags, by tag number - 1.
  std::vector<std::string> tag_keys_;
  // The key of tag n is UPPER(...): a key search text is upper-cased.
  bool upperKey(int n) const;
  // The tag whose key is the field (or UPPER of it), 0 when none.
  int tagOfField(const std::string& field) const;
  void sizeColumns();
  // Builds the tag into the table's index, with the tags it has.
  bool buildTag(const std::string& name, const std::string& key);

  BrowseOptions options_;
  std::unique_ptr<BrowseTable> table_;
  QLabel* table_label_ = nullptr;
  QAction* century_ = nullptr;
  QInputDialog* goto_ = nullptr;
  DataSetModel* model_ = nullptr;
  BrowseView* view_ = nullptr;
  QComboBox* order_box_ = nullptr;
  FindDialog* find_ = nullptr;
  MemoDialog* memo_ = nullptr;
  QLabel* status_ = nullptr;
  QString open_error_;
  QString file_name_;
  int wanted_width_ = 0;  // of the columns
  BrowseDelegate* delegate_ = nullptr;
  int reset_column_ = 0;  // the current column when the rows were last reset
  int memo_field_ = -1;
  int memo_record_ = 0;
  // A change given up at the lock question: the rows are read again.
  bool given_up_ = false;
  bool beginning_edit_ = false;  // the lock question is the edit's
  bool asked_ = false;           // a lock question was shown
};

}  // namespace qv
