#include "app/qvbrowse/browsewindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

#include "components/qt/ansitext.h"
#include "components/qt/datasetmodel.h"
#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/index/index.h"
#include "engine/platform/codepage.h"
#include "engine/platform/ui.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/fields.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Blob fields count as memos too, so both kinds open in the memo dialog.
bool IsMemo(const TField& f) {
  return f.DataType() == TFieldType::ftMemo || f.DataType() == TFieldType::ftBlob;
}

// What an editor holds now, in the form its item delegate reads it.
QVariant EditorValue(const QWidget* editor) {
  // A line edit is asked for its display text because text() drops the blanks of an input mask,
  // and a half-typed date would lose the places of its digits. Other editors give their user
  // property, such as a spin box's value.
  if (const auto* e = qobject_cast<const QLineEdit*>(editor)) return e->displayText();
  const QMetaProperty p = editor->metaObject()->userProperty();
  return p.isValid() ? p.read(editor) : QVariant();
}

// Name of the dynamic property in which setEditorData() keeps an editor's first value for
// setModelData() to compare.
constexpr const char kStartValue[] = "qvbrowseStartValue";

}  // namespace

// ---------------------------------------------------------------------------
// The table.

void BrowseTable::Recall() {
  CheckActive();
  CheckBrowseMode();
  if (RecordCountInBuffers() == 0) return;
  UpdateCursorPos();
  DoBeforeRestore();
  Errors().ErrorCode = 0;
  s_RestoreWithLock();
  if (Errors().ErrorCode != 0) throw EQuorvinError(Errors().ErrorMessage);
  Refresh();
  DoAfterRestore();
}

bool BrowseTable::WalkTo(int step, const std::function<bool()>& matches, bool next_only,
                         const std::function<void()>& at_start) {
  CheckActive();
  CheckBrowseMode();
  if (RecordCountInBuffers() == 0) return false;
  UpdateCursorPos();
  SelectArea("FindNext");
  const int32_t start = qv::RecNo();
  if (at_start) at_start();
  bool found = false;
  for (;;) {
    SKIP(step);
    if (Errors().ErrorCode != 0) throw EQuorvinError(LastErrorText());
    if (step > 0 ? dEOF() : dBOF()) break;
    if (matches()) {
      found = true;
      break;
    }
    if (next_only) break;
  }
  if (!found) {
    GO(start);
    if (Errors().ErrorCode != 0) throw EQuorvinError(LastErrorText());
  }
  ResyncFromArea();
  return found;
}

// ---------------------------------------------------------------------------
// Dialogs.

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("FindDialog");
  setWindowTitle("Find");
  text_ = new QLineEdit(this);
  text_->setObjectName("FindText");
  by_key_ = new QRadioButton("&Key in the order", this);
  by_key_->setObjectName("ByKey");
  by_value_ = new QRadioButton("&Value in the column", this);
  by_value_->setObjectName("ByValue");
  match_case_ = new QCheckBox("Match &case", this);
  match_case_->setObjectName("MatchCase");
  partial_ = new QCheckBox("&Partial (the beginning is enough)", this);
  partial_->setObjectName("Partial");
  partial_->setChecked(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Enter in the text searches (no default button: it would search twice).
  for (QPushButton* b : buttons->findChildren<QPushButton*>()) b->setAutoDefault(false);
  connect(text_, &QLineEdit::returnPressed, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A key search takes no case option, as runFind() hands findKey() only the text and the partial
  // flag, so the box is greyed while the key is chosen.
  connect(by_key_, &QRadioButton::toggled, this,
          [this](bool key) { match_case_->setEnabled(!key); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Find:", this));
  layout->addWidget(text_);
  layout->addWidget(by_key_);
  layout->addWidget(by_value_);
  layout->addWidget(match_case_);
  layout->addWidget(partial_);
  layout->addWidget(buttons);
}

void FindDialog::prepare(const QString& tag, const QString& column) {
  by_key_->setEnabled(!tag.isEmpty());
  by_key_->setText(tag.isEmpty() ? "&Key (no tag is the order)" : "&Key in the order " + tag);
  by_value_->setText("&Value in the column " + column);
  if (tag.isEmpty())
    by_value_->setChecked(true);
  else
    by_key_->setChecked(true);
  match_case_->setEnabled(!by_key_->isChecked());
  text_->selectAll();
  text_->setFocus();
}

MemoDialog::MemoDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("MemoDialog");
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName("MemoText");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Enter and Tab belong to the text; Ctrl+Enter is the keyboard's OK.
  for (const QKeySequence& key :
       {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    // Key_Return is the main key and Key_Enter the one on the keypad, so each needs its own
    // shortcut.
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(editor_);
  layout->addWidget(buttons);
  resize(520, 360);
}

// ---------------------------------------------------------------------------
// Cell editors.

BrowseDelegate::BrowseDelegate(std::vector<Column> columns, QObject* parent)
    : QStyledItemDelegate(parent), columns_(std::move(columns)) {}

// Null for an index outside the known columns; the callers then fall back on Qt's own editor
// handling.
const BrowseDelegate::Column* BrowseDelegate::column(const QModelIndex& index) const {
  if (!index.isValid() || index.column() < 0 ||
      static_cast<size_t>(index.column()) >= columns_.size())
    return nullptr;
  return &columns_[static_cast<size_t>(index.column())];
}

QWidget* BrowseDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  const Column* c = column(index);
  if (c == nullptr) return QStyledItemDelegate::createEditor(parent, option, index);
  if (c->type == 'N' || c->type == 'F') {
    // Any number is typed as it is; one that does not fit the field is
    // refused when the editor is left (refusal), never cut or dropped.
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(" *[-+]?\\d*([.,]\\d*)? *"), edit));
    return edit;
  }
  if (c->type == 'D') {
    // The table's date layout, a digit for every blank of its blank
    // picture ("  /  /    " with the century).
    QString mask;
    for (const char ch : BlankDatePicture(Dates().DateFormatCode)) {
      if (ch == ' ')
        mask += '0';
      else
        mask += QString("\\") + QChar(ch);
    }
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setInputMask(mask + ";_");
    return edit;
  }
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* edit = qobject_cast<QLineEdit*>(editor); edit != nullptr && c->type == 'C')
    edit->setMaxLength(c->length);
  return editor;
}

void BrowseDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  const Column* c = column(index);
  auto* edit = qobject_cast<QLineEdit*>(editor);
  if (c != nullptr && edit != nullptr && c->type == 'D') {
    // The date as the grid shows it; a blank date leaves the mask empty.
    edit->setText(index.data(Qt::DisplayRole).toString());
    // setText() leaves the cursor at the end, where a full mask would take no more digits.
    edit->setCursorPosition(0);
  } else if (c != nullptr && edit != nullptr && (c->type == 'N' || c->type == 'F')) {
    edit->setText(index.data(Qt::EditRole).toString());
  } else {
    QStyledItemDelegate::setEditorData(editor, index);
  }
  // Read back from the editor rather than from the model, so that rounding or masking done by the
  // editor itself does not look like a change.
  editor->setProperty(kStartValue, EditorValue(editor));
}

QString BrowseDelegate::refusal(const QWidget* editor, const QModelIndex& index) const {
  const Column* c = column(index);
  const auto* edit = qobject_cast<const QLineEdit*>(editor);
  if (c == nullptr || edit == nullptr) return {};
  if (EditorValue(editor) == editor->property(kStartValue)) return {};
  const QString name = index.model()->headerData(index.column(), Qt::Horizontal).toString();
  if (c->type == 'N' || c->type == 'F') {
    QString text = edit->text().trimmed().replace(',', '.');
    if (text.isEmpty()) return {};
    const bool negative = text.startsWith('-');
    if (text.startsWith('-') || text.startsWith('+')) text.remove(0, 1);
    const qsizetype point = text.indexOf('.');
    QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    while (whole.size() > 1 && whole.startsWith('0')) whole.remove(0, 1);
    if (whole.isEmpty() && fraction.isEmpty()) return name + ": not a number: " + edit->text();
    if (fraction.size() > c->decimals)
      return name + " keeps " + QString::number(c->decimals) +
             (c->decimals == 1 ? " decimal" : " decimals") + ": " + edit->text();
    // As the record stores it: sign, whole digits, point and decimals.
    const int width = (negative ? 1 : 0) + static_cast<int>(std::max<qsizetype>(1, whole.size())) +
                      (c->decimals > 0 ? 1 + c->decimals : 0);
    if (width > c->length)
      return name + " holds " + QString::number(c->length) + " characters (" +
             QString::number(width) + " needed): " + edit->text();
    return {};
  }
  if (c->type == 'D') {
    std::string text = ToAnsi(edit->displayText().replace('_', ' '));
    if (text.find_first_not_of(" ./-") == std::string::npos) return {};  // blank: no date
    if (!ValidateDateText(text))
      return name + ": not a date in the layout " +
             FromAnsi(BlankDatePicture(Dates().DateFormatCode)).replace(' ', '_') + ": " +
             edit->displayText();
  }
  return {};
}

bool BrowseDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* editor = qobject_cast<QWidget*>(object);
  if (editor != nullptr && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
        key == Qt::Key_Backtab) {
      // The index of the editor: the view's current one.
      auto* view = qobject_cast<QAbstractItemView*>(parent());
      const QString why = view != nullptr ? refusal(editor, view->currentIndex()) : QString();
      if (!why.isEmpty()) {
        emit refused(why);
        return true;  // the editor stays open
      }
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

void BrowseDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const {
  // Nothing typed, nothing posted.
  if (EditorValue(editor) == editor->property(kStartValue)) return;
  // Left another way than by a key (a click elsewhere): a value that does
  // not fit is not stored, and the window says so.
  if (const QString why = refusal(editor, index); !why.isEmpty()) {
    emit refused(why);
    return;
  }
  const Column* c = column(index);
  if (c != nullptr && (c->type == 'N' || c->type == 'F')) {
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      model->setData(index, edit->text().trimmed().replace(',', '.'));
      return;
    }
  }
  auto* edit = qobject_cast<QLineEdit*>(editor);
  if (c != nullptr && edit != nullptr && c->type == 'D') {
    // The date's text with blanks where no digit was typed: the date
    // field reads it in the table's layout, and a blank one clears it.
    model->setData(index, edit->displayText().replace('_', ' '));
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

// ---------------------------------------------------------------------------
// The grid.

bool BrowseView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Only a trigger that opens an editor holds the record; a check box
  // changes its value through the model, which holds it itself.
  const bool opens = index.isValid() && model() != nullptr && state() != EditingState &&
                     (model()->flags(index) & Qt::ItemIsEditable) &&
                     !(model()->flags(index) & Qt::ItemIsUserCheckable) &&
                     (trigger == AllEditTriggers || (editTriggers() & trigger));
  if (!opens || !beginEdit) return QTableView::edit(index, trigger, event);
  if (!beginEdit(index)) return false;
  const bool opened = QTableView::edit(index, trigger, event);
  if (!opened && endEdit) endEdit();
  return opened;
}

void BrowseView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && escape &&
      escape()) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void BrowseView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The value was committed before (and posted when it changed): an edit
  // left open gives its record back before the next cell's editor opens.
  if (endEdit) endEdit();
  QTableView::closeEditor(editor, hint);
}

// ---------------------------------------------------------------------------
// The window.

BrowseWindow::BrowseWindow(const BrowseOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options), table_(std::make_unique<BrowseTable>()) {
  setObjectName("BrowseWindow");
  if (options.century) Dates().CenturyOn = true;
  file_name_ = QFileInfo(QString::fromStdString(options.table)).fileName();
  setWindowTitle(file_name_ + " - qvbrowse");
  if (!openTable(*table_, options, &open_error_)) table_->Close();
  buildUi();
  attachTable();
  updateStatus();
  // Wide enough for every column when the screen allows it: the columns,
  // the record numbers before them and the scroll bar after them.
  int frame = 60;
  if (model_ != nullptr)
    frame = view_->verticalHeader()->sizeHint().width() +
            view_->verticalScrollBar()->sizeHint().width() + 2 * view_->frameWidth() + 4;
  resize(std::clamp(wanted_width_ + frame, 820, 1000), 520);
}

BrowseWindow::~BrowseWindow() {
  // The view and the model go before the table they show.
  delete view_;
  // Set to null because currentColumn(), updateStatus() and the handler queued after a reset test
  // this pointer.
  view_ = nullptr;
  delete model_;
  model_ = nullptr;
  // An exception must not leave a destructor, so a failed close is dropped and the members are
  // still destroyed.
  try {
    table_->Close();
  } catch (const std::exception&) {
  }
}

// Asks the table itself. If it is closed when buildUi() runs, model_ stays null, which is why the
// actions behind the keys test this before they use the model.
bool BrowseWindow::isOpen() const {
  return table_->Active();
}

bool BrowseWindow::openTable(BrowseTable& t, const BrowseOptions& options, QString* error) {
  // The table's alias: one of its own for each table the process opens.
  static int tables = 0;
  t.Name = "Browse" + std::to_string(++tables);
  t.DbfFileName = options.table;
  t.CreateIfNotFound = false;
  t.ReadOnly = options.read_only;
  t.SetExclusive(options.exclusive);
  installLockQuestions(t);
  try {
    const QuietErrors quiet(false);
    t.Open();
    // Natural order unless a tag is asked for: the rows are then the
    // record numbers, and a table of any size opens and scrolls at once.
    t.SelectArea("Order");
    if (!options.order.empty()) {
      if (!IndexOpen() || !SetOrderToTag(options.order))
        throw EQuorvinError("No tag " + options.order + " in the table's index.");
      t.First();
    } else if (IndexOpen() && CurrentOrder() != 0) {
      Set_Order_To(0);
      t.First();
    }
    return true;
  } catch (const std::exception& e) {
    *error = FromAnsi(e.what());
    try {
      t.Close();
    } catch (const std::exception&) {
    }
    return false;
  }
}

bool BrowseWindow::beginEdit(const QModelIndex& index) {
  if (!isOpen() || !table_->CanModify()) return true;
  if (!model_->setCurrentRow(index.row())) return false;
  // Already held: the edit under way, or the record being inserted (which
  // takes the append lock as it is posted).
  if (table_->State() == DataSetState::dsEdit || table_->State() == DataSetState::dsInsert)
    return true;
  beginning_edit_ = true;
  bool held = false;
  try {
    const QuietErrors quiet(false);
    table_->Edit();
    held = true;
  } catch (const AbortError&) {
    // Cancel at the lock question: no editor, the row as it is.
  } catch (const std::exception& e) {
    platform::Ui().MessageBox(e.what(), "qvbrowse", platform::mbOk | platform::mbIconHand);
  }
  beginning_edit_ = false;
  if (given_up_ || asked_) {
    // Back from a question: the editor about to open takes the keyboard
    // (also without a window manager that would hand the focus back).
    activateWindow();
    view_->setFocus();
  }
  given_up_ = false;
  asked_ = false;
  return held;
}

void BrowseWindow::endEdit() {
  if (!isOpen() || table_->State() != DataSetState::dsEdit) return;
  guarded([&] { table_->Cancel(); });
}

void BrowseWindow::installLockQuestions(BrowseTable& t) {
  // Each lock that another program holds is a question: Retry or Cancel.
  auto ask = [this](const char* what) {
    return [this, what](DataSet& ds, bool& retry) {
      std::string text;
      if (std::string(what) == "Insert")
        text = "Another program is appending to " + ToAnsi(file_name_) + ".";
      else
        text = "Record " + std::to_string(static_cast<TQvDataSet&>(ds).s_RecNo()) +
               " is locked by another program.";
      text += "\n\nRetry, or cancel the change?";
      const std::string action = beginning_edit_ ? "Edit" : what;
      const int answer =
          platform::Ui().MessageBox(text, "Lock failed [" + action + "]",
                                    platform::mbRetryCancel | platform::mbIconQuestion);
      retry = answer == platform::idRetry;
      asked_ = true;
      if (!retry) given_up_ = true;
    };
  };
  t.OnRLockFailedOnPost = ask("Post");
  t.OnALockFailedOnInsert = ask("Insert");
  t.OnRLockFailedOnDelete = ask("Delete");
  t.OnRLockFailedOnRestore = ask("Restore");
}

QAction* BrowseWindow::action(const QString& name) const {
  for (QAction* a : actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

void BrowseWindow::buildUi() {
  view_ = new BrowseView(this);
  view_->beginEdit = [this](const QModelIndex& index) { return beginEdit(index); };
  view_->endEdit = [this] { endEdit(); };
  // Escape drops a record being inserted.
  view_->escape = [this] {
    if (model_ == nullptr || model_->pendingRow() < 0) return false;
    guarded([&] { table_->Cancel(); });
    updateStatus();
    return true;
  };
  view_->setObjectName("Grid");
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view_->horizontalHeader()->setToolTip("Click a column's name for the order of its tag");
  // A click on a column's name orders the rows by it.
  connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { sortByColumn(section); });
  setCentralWidget(view_);

  status_ = new QLabel(this);
  status_->setObjectName("StatusText");
  statusBar()->addWidget(status_, 1);
  table_label_ = new QLabel(this);
  table_label_->setObjectName("TableText");
  statusBar()->addPermanentWidget(table_label_);

  // Every action has its place in the menus, the most used also on the
  // toolbar; the menus show each one's key, the toolbar's tips too.
  auto* file = menuBar()->addMenu("&File");
  auto* edit = menuBar()->addMenu("&Edit");
  auto* search = menuBar()->addMenu("&Search");
  auto* view = menuBar()->addMenu("&View");
  auto* bar = addToolBar("Actions");
  bar->setObjectName("ActionBar");
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto add = [&](QMenu* menu, const char* name, const QString& text,
                 const QList<QKeySequence>& keys, bool on_bar, auto slot) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    QString tip = QString(text).remove('&').remove("...");
    if (!keys.isEmpty()) tip += " (" + keys.first().toString(QKeySequence::NativeText) + ")";
    a->setToolTip(tip);
    // The toolbar's buttons name the action short: "Go to", "Find next".
    a->setIconText(QString(tip).remove(QRegularExpression(" \\(.*$| record| \\.\\.\\.$")));
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    menu->addAction(a);
    if (on_bar) bar->addAction(a);
    return a;
  };
  add(file, "Open", "&Open...", {QKeySequence::Open}, true, [this] { openFileDialog(); });
  add(file, "Reload", "&Reload", {QKeySequence(Qt::Key_F5)}, true, [this] { refresh(); });
  add(file, "Pack", "&Pack...", {}, false, [this] { packTable(); });
  file->addSeparator();
  add(file, "Quit", "&Quit", {QKeySequence("Ctrl+Q")}, false, [this] { close(); });
  bar->addSeparator();
  add(search, "Find", "&Find...", {QKeySequence("Ctrl+F")}, true, [this] { openFind(); });
  add(search, "FindNext", "Find &next", {QKeySequence(Qt::Key_F3)}, true,
      [this] { findNext(true); });
  add(search, "FindPrevious", "Find &previous", {QKeySequence(Qt::SHIFT | Qt::Key_F3)}, false,
      [this] { findNext(false); });
  add(search, "GoTo", "&Go to record...", {QKeySequence("Ctrl+G")}, true, [this] { openGoTo(); });
  bar->addSeparator();
  add(edit, "Append", "&Append", {QKeySequence(Qt::Key_Insert), QKeySequence("Ctrl+N")}, true,
      [this] { appendRecord(); });
  add(edit, "Delete", "&Delete", {QKeySequence(Qt::Key_Delete)}, true, [this] { deleteRecord(); });
  add(edit, "Recall", "Re&call", {QKeySequence("Ctrl+R")}, true, [this] { recallRecord(); });
  add(edit, "Memo", "&Memo...", {QKeySequence("Ctrl+M")}, true, [this] { openMemo(); });
  // Alt+O takes the keyboard to the chooser; a choice sends it back.
  add(view, "Order", "&Order", {QKeySequence("Alt+O")}, false, [this] { order_box_->setFocus(); });
  add(view, "SortByColumn", "Order by this &column", {QKeySequence("Ctrl+K")}, false,
      [this] { sortByColumn(currentColumn()); });
  view->addSeparator();
  century_ = add(view, "Century", "Four-digit &years", {}, false,
                 [this] { setCentury(century_->isChecked()); });
  century_->setCheckable(true);
  century_->setChecked(Dates().CenturyOn);

  bar->addSeparator();
  bar->addWidget(new QLabel(" Order: ", bar));
  order_box_ = new QComboBox(bar);
  order_box_->setObjectName("OrderBox");
  order_box_->setToolTip("The order of the rows (Alt+O)");
  order_box_->setFocusPolicy(Qt::ClickFocus);
  bar->addWidget(order_box_);
  connect(order_box_, &QComboBox::activated, this, [this](int n) {
    setOrder(n);
    view_->setFocus();
  });

  find_ = new FindDialog(this);
  connect(find_, &QDialog::accepted, this, [this] { runFind(); });
  memo_ = new MemoDialog(this);
  connect(memo_, &QDialog::accepted, this, [this] { saveMemo(); });
  // Cancelled, the memo's record is given back.
  connect(memo_, &QDialog::rejected, this, [this] {
    memo_field_ = -1;
    endEdit();
  });
  goto_ = new QInputDialog(this);
  goto_->setObjectName("GoToDialog");
  goto_->setWindowTitle("Go to record");
  goto_->setInputMode(QInputDialog::IntInput);
  goto_->setLabelText("Record number:");
  connect(goto_, &QDialog::accepted, this, [this] { goToRecord(goto_->intValue()); });
  // Back to the grid when a dialog closes (also without a window manager
  // that would hand the focus back).
  for (QDialog* d :
       {static_cast<QDialog*>(find_), static_cast<QDialog*>(memo_), static_cast<QDialog*>(goto_)})
    connect(d, &QDialog::finished, this, [this] {
      activateWindow();
      view_->setFocus();
    });
}

void BrowseWindow::detachTable() {
  view_->setItemDelegate(nullptr);
  QItemSelectionModel* selection = view_->selectionModel();
  view_->setModel(nullptr);
  delete selection;
  delete model_;
  model_ = nullptr;
  delete delegate_;
  delegate_ = nullptr;
  order_box_->clear();
  tag_keys_.clear();
  search_ = {};
  wanted_width_ = 0;
}

void BrowseWindow::attachTable() {
  order_box_->addItem("Natural order");
  order_box_->setEnabled(false);
  const bool open = isOpen();
  for (QAction* a : actions())
    if (a->objectName() != "Open" && a->objectName() != "Quit") a->setEnabled(open);
  if (!open) return;
  table_label_->setText(tableDescription());
  // Numbers with decimals show all their stored decimals.
  table_->SelectArea("Fields");
  for (int c = 0; c < table_->FieldCount(); ++c) {
    auto* f = dynamic_cast<TFloatField*>(&table_->Fields(c));
    if (f == nullptr || f->FieldNo() < 1) continue;
    const int decimals = FieldDec(f->FieldNo());
    if (decimals > 0) f->DisplayFormat = "0." + std::string(static_cast<size_t>(decimals), '0');
  }
  model_ = new DataSetModel(table_.get(), this);
  // Chunks of a few screens: a jump across a large table reads little.
  model_->setChunkSize(64);
  model_->setCachedChunks(64);
  view_->setModel(model_);
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // Leaving the record being inserted posts it (or drops it when
            // nothing was typed), as data-aware grids do.
            const int pending = model_->pendingRow();
            if (pending >= 0 && current.row() != pending) settleInsert();
            updateStatus();
          });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { updateStatus(); });
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
          [this] { reset_column_ = currentColumn(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    updateStatus();
    // Rows walked again after a change in an index order: the grid goes
    // back to the record, wherever its new key put it (unless the action
    // that reset the rows chose a row itself).
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (model_ != nullptr && view_ != nullptr && !view_->currentIndex().isValid())
            showActiveRecord(reset_column_);
        },
        Qt::QueuedConnection);
  });
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] {
    if (!given_up_) return;
    // A change the lock question gave up: show the table as it is.
    given_up_ = false;
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
  });
  // Enter on a memo cell opens the memo.
  connect(view_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (index.isValid() && IsMemo(table_->Fields(index.column()))) openMemo();
  });
  // The editors are made for the fields.
  std::vector<BrowseDelegate::Column> columns;
  table_->SelectArea("Fields");
  for (int c = 0; c < model_->columnCount(); ++c) {
    const int n = table_->Fields(c).FieldNo();
    BrowseDelegate::Column column;
    if (n >= 1 && n <= FieldCount()) {
      column.type = FieldType(n);
      column.length = FieldLen(n);
      column.decimals = FieldDec(n);
    }
    columns.push_back(column);
  }
  delegate_ = new BrowseDelegate(std::move(columns), view_);
  view_->setItemDelegate(delegate_);
  connect(delegate_, &BrowseDelegate::refused, this,
          [this](const QString& why) { statusBar()->showMessage(why, 8000); });
  sizeColumns();

  table_->SelectArea("Tags");
  if (IndexOpen()) {
    std::vector<std::string> list;
    ReadTagList(list, Mdx());
    for (int i = 1; i <= TagCountOpen(); ++i) {
      order_box_->addItem(FromAnsi(TagName(i)));
      // "NAME,D,U,KEY": the key after the third comma.
      const size_t line = static_cast<size_t>(2 * (i - 1));
      std::string key;
      if (line < list.size()) {
        const size_t comma = list[line].find(',');
        if (comma != std::string::npos && comma + 5 <= list[line].size())
          key = list[line].substr(comma + 5);
      }
      tag_keys_.push_back(key);
    }
    order_box_->setCurrentIndex(CurrentOrder());
  }
  order_box_->setEnabled(order_box_->count() > 1);
  goToRow(0, 0);
  view_->setFocus();
}

void BrowseWindow::sizeColumns() {
  // Column widths from the fields, not from the rows (reading every row of
  // a large table to measure it would defeat the model's chunks).
  if (model_ == nullptr) return;
  wanted_width_ = 0;
  const QFontMetrics fm = view_->fontMetrics();
  for (int c = 0; c < model_->columnCount(); ++c) {
    const TField& f = table_->Fields(c);
    int chars = std::max<int>(static_cast<int>(f.DisplayLabel().size()), f.DisplayWidth());
    if (f.DataType() == TFieldType::ftDate) chars = std::max(chars, Dates().CenturyOn ? 10 : 8);
    chars = std::clamp(chars, 4, 40);
    view_->setColumnWidth(c, fm.horizontalAdvance(QString(chars, 'M')) * 3 / 4 + 16);
    wanted_width_ += view_->columnWidth(c);
  }
  // The record numbers in front, "*" before a deleted one, as wide as the
  // largest needs.
  const QString widest = "*" + QString(QString::number(table_->s_RecCount()).size(), '8');
  view_->verticalHeader()->setMinimumWidth(fm.horizontalAdvance(widest) + 12);
}

// Catches what the action throws and cancels a pending edit or insert before the message appears,
// so the table is no longer in an editing state when the user can act again. An error from the
// cancel itself is dropped in favour of the first message. Results are passed out through captured
// variables, which keep their old values if the action throws.
template <class F>
bool BrowseWindow::guarded(F action) {
  try {
    const QuietErrors quiet(false);
    action();
    return true;
  } catch (const std::exception& e) {
    try {
      if (table_->State() == DataSetState::dsEdit || table_->State() == DataSetState::dsInsert)
        table_->Cancel();
    } catch (const std::exception&) {
    }
    platform::Ui().MessageBox(e.what(), "qvbrowse", platform::mbOk | platform::mbIconHand);
    return false;
  }
}

// Asked for row 200 with 128 rows known, it fetches until row 200 exists or the rows run out; if
// there are only 150, row 149 becomes current. An empty table gives -1 and the grid is left as it
// is.
void BrowseWindow::goToRow(int row, int column) {
  // In a tag order the model learns its rows as it walks the tag.
  while (row >= model_->rowCount() && model_->canFetchMore(QModelIndex()))
    model_->fetchMore(QModelIndex());
  row = std::min(row, model_->rowCount() - 1);
  if (row >= 0) view_->setCurrentIndex(model_->index(row, column));
}

int BrowseWindow::currentColumn() const {
  if (view_ == nullptr) return 0;
  const QModelIndex i = view_->currentIndex();
  return i.isValid() ? i.column() : 0;
}

// Fetches until the model can name the active record's row. If the rows run out first, the current
// cell stays where it was and only the status is renewed.
void BrowseWindow::showActiveRecord(int column) {
  if (model_ == nullptr) return;
  if (column < 0) column = currentColumn();
  int row = model_->currentRow();
  // In a tag order the model knows the rows it has walked so far.
  while (row < 0 && model_->canFetchMore(QModelIndex())) {
    model_->fetchMore(QModelIndex());
    row = model_->currentRow();
  }
  if (row >= 0) {
    const QModelIndex i = model_->index(row, column);
    view_->setCurrentIndex(i);
    // Making a cell current scrolls just far enough to show it; this puts the record in the
    // middle, with its neighbours around it.
    view_->scrollTo(i, QAbstractItemView::PositionAtCenter);
  }
  updateStatus();
}

void BrowseWindow::setOrder(int n) {
  if (!isOpen()) return;
  const int column = currentColumn();
  // The current record stays current in the new order.
  int record = 0;
  if (view_->currentIndex().isValid() && model_->setCurrentRow(view_->currentIndex().row()))
    record = table_->RecNo();
  const bool done = guarded([&] {
    table_->CheckBrowseMode();
    table_->SelectArea("Order");
    if (!IndexOpen()) return;
    Set_Order_To(n);
    if (Errors().ErrorCode != 0) throw EQuorvinError(Errors().ErrorMessage);
    table_->First();
    model_->reload();
    if (record > 0) table_->SetRecNo(record);
  });
  if (order_box_->currentIndex() != n) order_box_->setCurrentIndex(n);
  if (done && record > 0)
    showActiveRecord(column);
  else
    goToRow(0, column);
  updateStatus();
}

bool BrowseWindow::upperKey(int n) const {
  if (n < 1 || static_cast<size_t>(n) > tag_keys_.size()) return false;
  const QString key = FromAnsi(tag_keys_[static_cast<size_t>(n - 1)]).trimmed();
  return key.startsWith("UPPER(", Qt::CaseInsensitive);
}

int BrowseWindow::tagOfField(const std::string& field) const {
  const QString name = FromAnsi(field).trimmed();
  for (size_t i = 0; i < tag_keys_.size(); ++i) {
    QString key = FromAnsi(tag_keys_[i]).remove(' ');
    if (key.startsWith("UPPER(", Qt::CaseInsensitive) && key.endsWith(')'))
      key = key.mid(6, key.size() - 7);
    if (key.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool BrowseWindow::findKey(const QString& text, bool partial) {
  bool found = false;
  if (!isOpen()) return false;
  // A key made by UPPER(...) holds capitals only: the text is searched as
  // the key was made, whatever case it was typed in.
  std::string key = ToAnsi(text);
  if (upperKey(order_box_->currentIndex())) platform::CharUpperBuff(key.data(), key.size());
  guarded([&] {
    table_->CheckBrowseMode();
    found = partial ? table_->Find(key) : table_->FindExact(key);
  });
  if (found) showActiveRecord();
  search_ = {true, true, text, partial, false, currentColumn()};
  return found;
}

bool BrowseWindow::locateValue(int column, const QString& text, bool match_case, bool partial) {
  bool found = false;
  if (!isOpen() || column < 0 || column >= model_->columnCount()) return false;
  guarded([&] {
    table_->CheckBrowseMode();
    unsigned options = 0;
    if (!match_case) options |= loCaseInsensitive;
    if (partial) options |= loPartialKey;
    // The value of the column, record by record, in any order. A whole
    // text value is the field's text with its padding blanks.
    const TField& f = table_->Fields(column);
    std::string value = ToAnsi(text);
    if (!partial && f.DataType() == TFieldType::ftString &&
        value.size() < static_cast<size_t>(f.Size()))
      value.resize(static_cast<size_t>(f.Size()), ' ');
    found = table_->TQvCDataSet::Locate(f.FieldName(), {value}, options);
  });
  if (found) showActiveRecord();
  search_ = {true, false, text, partial, match_case, column};
  return found;
}

bool BrowseWindow::findNext(bool forward) {
  if (!isOpen()) return false;
  if (!search_.active) {
    openFind();
    return false;
  }
  const Search s = search_;
  bool found = false;
  guarded([&] {
    table_->CheckBrowseMode();
    table_->SelectArea("FindNext");
    const int step = forward ? 1 : -1;
    if (s.by_key) {
      // Keys that match stand together in the tag's order: the next match,
      // if any, is the next record. The key of each record is made by the
      // tag's own expression.
      const int tag = order_box_->currentIndex();
      if (tag < 1 || static_cast<size_t>(tag) > tag_keys_.size()) return;
      CompiledExpr* key = AssignExpr(tag_keys_[static_cast<size_t>(tag - 1)]);
      if (key == nullptr) throw EQuorvinError(LastErrorText());
      struct Release {
        CompiledExpr*& e;
        ~Release() { FreeExpr(e); }
      } release{key};
      std::string text = ToAnsi(s.text);
      if (upperKey(tag)) platform::CharUpperBuff(text.data(), text.size());
      auto trimmed = [](std::string t) {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
      };
      // Keys that are not text match the key of the record the search
      // starts from.
      std::string start_value;
      auto value = [&] {
        const void* r = EvaluateExpr(key);
        if (r == nullptr) return std::string();
        if (key->result_type == 'C')
          return std::string(static_cast<const char*>(r),
                             strnlen(static_cast<const char*>(r), key->result_width));
        return std::string(static_cast<const char*>(r),
                           key->result_type == 'L' ? sizeof(int32_t) : sizeof(double));
      };
      found = table_->WalkTo(
          step,
          [&] {
            const std::string k = value();
            if (key->result_type != 'C') return k == start_value;
            return s.partial ? k.compare(0, text.size(), text) == 0 && k.size() >= text.size()
                             : trimmed(k) == trimmed(text);
          },
          true, [&] { start_value = value(); });
      return;
    }
    // A value of the column, record by record in the current order.
    const TField& f = table_->Fields(s.column);
    const int n = f.FieldNo();
    if (n < 1) return;
    const char type = FieldType(n);
    std::string text = ToAnsi(s.text);
    if (type == 'D') text = DateTextToDtos(text);
    auto upper = [](std::string t) {
      platform::CharUpperBuff(t.data(), t.size());
      return t;
    };
    if (!s.match_case) text = upper(text);
    while (!text.empty() && text.back() == ' ' && type != 'C') text.pop_back();
    found = table_->WalkTo(
        step,
        [&] {
          // The field's text in the record as read (in the ANSI page).
          const DbfFile& table = CurrentWorkArea()->table;
          const DbfField& field = table.fields[static_cast<size_t>(n - 1)];
          if (static_cast<size_t>(field.position) + field.length > table.record.size())
            return false;
          std::string stored(reinterpret_cast<const char*>(table.record.data()) + field.position,
                             field.length);
          if (type == 'N' || type == 'F') {
            const size_t first = stored.find_first_not_of(' ');
            stored = first == std::string::npos ? std::string() : stored.substr(first);
            if (!s.partial)
              return std::strtod(stored.c_str(), nullptr) == std::strtod(text.c_str(), nullptr) &&
                     !stored.empty();
          }
          if (!s.match_case) stored = upper(stored);
          if (s.partial) return stored.compare(0, text.size(), text) == 0;
          while (!stored.empty() && stored.back() == ' ') stored.pop_back();
          std::string t = text;
          while (!t.empty() && t.back() == ' ') t.pop_back();
          return stored == t;
        },
        false);
  });
  if (found)
    showActiveRecord(s.by_key ? -1 : s.column);
  else
    statusBar()->showMessage(
        QString("No %1 match for \"%2\"").arg(forward ? "further" : "earlier", s.text), 4000);
  return found;
}

bool BrowseWindow::goToRecord(int n) {
  if (!isOpen()) return false;
  const int count = table_->s_RecCount();
  if (n < 1 || n > count) {
    statusBar()->showMessage(QString("No record %1: the table holds %2 records").arg(n).arg(count),
                             6000);
    return false;
  }
  const bool done = guarded([&] {
    table_->CheckBrowseMode();
    table_->SetRecNo(n);
  });
  if (done) showActiveRecord();
  return done && table_->RecNo() == n;
}

void BrowseWindow::openGoTo() {
  if (!isOpen()) return;
  goto_->setIntRange(1, std::max(1, table_->s_RecCount()));
  goto_->setIntValue(std::max(1, table_->RecNo()));
  goto_->open();
}

bool BrowseWindow::sortByColumn(int column) {
  if (!isOpen() || column < 0 || column >= model_->columnCount()) return false;
  const std::string field = table_->Fields(column).FieldName();
  table_->SelectArea("Order");
  int tag = tagOfField(field);
  if (tag == 0) {
    // No tag orders by the field: the offer to build one (a text field in
    // the order of its capitals, as a person sorts names).
    table_->SelectArea("Fields");
    const int n = table_->Fields(column).FieldNo();
    if (n < 1 || FieldType(n) == 'M' || FieldType(n) == 'L') {
      statusBar()->showMessage(FromAnsi(field) + " cannot be an order", 6000);
      return false;
    }
    const std::string key = FieldType(n) == 'C' ? "UPPER(" + field + ")" : field;
    const QString question =
        "No tag orders the rows by " + FromAnsi(field) + ".\n\nBuild the tag " + FromAnsi(field) +
        " on " + FromAnsi(key) +
        " in the table's index? Other programs must leave the table meanwhile.";
    if (platform::Ui().MessageBox(ToAnsi(question), "Order by " + field,
                                  platform::mbYesNo | platform::mbIconQuestion) != platform::idYes)
      return false;
    if (!buildTag(field, key)) return false;
    tag = tagOfField(field);
    if (tag == 0) return false;
  }
  setOrder(tag);
  return order_box_->currentIndex() == tag;
}

bool BrowseWindow::buildTag(const std::string& name, const std::string& key) {
  // The tags there are, as the index file lists them, and the new one: the
  // table is opened again with the index built anew from them (which
  // needs the table alone while it builds).
  table_->SelectArea("Index");
  std::vector<std::string> list;
  if (IndexOpen()) ReadTagList(list, Mdx());
  list.push_back(name + ",F,F," + key);
  list.push_back("");
  const QModelIndex at = view_->currentIndex();
  if (!guarded([&] { table_->CheckBrowseMode(); })) return false;
  detachTable();
  QString error;
  bool built = false;
  try {
    const QuietErrors quiet(false);
    table_->Close();
    table_->IndexList = list;
    table_->CreateIndex = TCreateIndexType::ciAlways;
    table_->Open();
    table_->SelectArea("Order");
    if (IndexOpen() && CurrentOrder() != 0) Set_Order_To(0);
    table_->First();
    built = true;
  } catch (const std::exception& e) {
    error = FromAnsi(e.what());
  }
  table_->CreateIndex = TCreateIndexType::ciNotFound;
  table_->IndexList.clear();
  if (!built) {
    // The table as it was, without the new tag.
    if (!openTable(*table_, options_, &open_error_)) table_->Close();
  }
  attachTable();
  if (at.isValid()) goToRow(at.row(), at.column());
  updateStatus();
  if (!built) {
    platform::Ui().MessageBox("The tag " + name + " could not be built: " + ToAnsi(error),
                              "qvbrowse", platform::mbOk | platform::mbIconHand);
    return false;
  }
  if (tagOfField(name) == 0) {
    platform::Ui().MessageBox(
        "The tag " + name + " was not built: another program uses the table's index.", "qvbrowse",
        platform::mbOk | platform::mbIconExclamation);
    return false;
  }
  return true;
}

bool BrowseWindow::packTable() {
  if (!isOpen() || !table_->CanModify()) return false;
  if (platform::Ui().MessageBox("Pack removes the records marked deleted for good and numbers "
                                "the others anew. Other programs must leave the table meanwhile."
                                "\n\nPack " +
                                    ToAnsi(file_name_) + "?",
                                "Pack",
                                platform::mbYesNo | platform::mbIconQuestion) != platform::idYes)
    return false;
  if (!guarded([&] { table_->CheckBrowseMode(); })) return false;
  detachTable();
  const bool packed = guarded([&] {
    const QuietErrors quiet(false);
    table_->Pack();
  });
  if (!isOpen() && !openTable(*table_, options_, &open_error_)) table_->Close();
  attachTable();
  updateStatus();
  if (packed) statusBar()->showMessage(file_name_ + " packed", 6000);
  return packed;
}

void BrowseWindow::setCentury(bool on) {
  Dates().CenturyOn = on;
  if (century_ != nullptr && century_->isChecked() != on) century_->setChecked(on);
  if (!isOpen()) return;
  const QModelIndex at = view_->currentIndex();
  guarded([&] { table_->CheckBrowseMode(); });
  model_->reload();
  sizeColumns();
  if (at.isValid()) goToRow(at.row(), at.column());
}

void BrowseWindow::openFileDialog() {
  auto* dialog = new QFileDialog(this, "Open a table", QFileInfo(file_name_).absolutePath(),
                                 "Tables (*.dbf *.DBF);;All files (*)");
  dialog->setObjectName("OpenDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& path) { openFile(path); });
  dialog->open();
}

bool BrowseWindow::openFile(const QString& path) {
  if (isOpen() && !guarded([&] { table_->CheckBrowseMode(); })) return false;
  BrowseOptions o = options_;
  o.table = path.toStdString();
  o.order.clear();
  auto next = std::make_unique<BrowseTable>();
  QString error;
  if (!openTable(*next, o, &error)) {
    platform::Ui().MessageBox(ToAnsi(error), "qvbrowse", platform::mbOk | platform::mbIconHand);
    return false;
  }
  detachTable();
  try {
    table_->Close();
  } catch (const std::exception&) {
  }
  table_ = std::move(next);
  options_ = o;
  open_error_.clear();
  file_name_ = QFileInfo(path).fileName();
  setWindowTitle(file_name_ + " - qvbrowse");
  attachTable();
  updateStatus();
  return true;
}

QString BrowseWindow::tableDescription() const {
  if (!isOpen()) return {};
  table_->SelectArea("Status");
  const DbfFile& t = CurrentWorkArea()->table;
  QString layout = "dBASE III/IV";
  if (t.layout == DbfLayout::DBase2) layout = "dBASE II";
  if (t.layout == DbfLayout::DBase7) layout = "dBASE 7";
  if (t.layout == DbfLayout::VisualFoxPro) layout = "Visual FoxPro";
  if (t.has_memo) layout += " with memo";
  QString page = "code page " + QString::number(t.code_page);
  if (!t.code_page_from_header) page += " (by the user's language)";
  return page + " | " + layout;
}

void BrowseWindow::runFind() {
  const QString text = find_->text()->text();
  bool found = false;
  if (find_->byKey()->isChecked() && find_->byKey()->isEnabled())
    found = findKey(text, find_->partial()->isChecked());
  else
    found = locateValue(currentColumn(), text, find_->matchCase()->isChecked(),
                        find_->partial()->isChecked());
  if (!found) statusBar()->showMessage("Not found: " + text, 4000);
}

void BrowseWindow::openFind() {
  if (!isOpen()) return;
  QString tag;
  // Index 0 is natural order, passed on as an empty tag, which makes the dialog switch its key
  // search off.
  if (order_box_->currentIndex() > 0) tag = order_box_->currentText();
  find_->prepare(tag, FromAnsi(table_->Fields(currentColumn()).FieldName()));
  find_->open();
}

void BrowseWindow::appendRecord() {
  if (!isOpen() || !table_->CanModify()) return;
  view_->setFocus();
  // A new row after the last, posted once the user leaves it changed.
  if (model_->pendingRow() < 0) {
    if (!guarded([&] { table_->CheckBrowseMode(); }) || !model_->appendRow()) return;
  }
  const QModelIndex i = model_->index(model_->pendingRow(), currentColumn());
  view_->setCurrentIndex(i);
  view_->scrollTo(i);
  updateStatus();
}

void BrowseWindow::settleInsert() {
  if (!isOpen() || table_->State() != DataSetState::dsInsert) return;
  guarded([&] { table_->CheckBrowseMode(); });
  if (given_up_) {
    // The append lock was not had: the table as it is.
    given_up_ = false;
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
  }
}

void BrowseWindow::closeEvent(QCloseEvent* event) {
  settleInsert();
  QMainWindow::closeEvent(event);
}

void BrowseWindow::deleteRecord() {
  if (!isOpen() || !table_->CanModify()) return;
  const QModelIndex i = view_->currentIndex();
  if (!i.isValid()) return;
  if (i.row() == model_->pendingRow()) {
    // A record not posted yet is dropped.
    guarded([&] { table_->Cancel(); });
    updateStatus();
    return;
  }
  model_->removeRows(i.row(), 1);
  if (given_up_) {
    given_up_ = false;
    refresh();
  }
  goToRow(i.row(), i.column());
  updateStatus();
}

void BrowseWindow::recallRecord() {
  if (!isOpen() || !table_->CanModify()) return;
  const QModelIndex i = view_->currentIndex();
  // Recall() works on the active record, so the dataset is first moved to the row the grid shows.
  if (!i.isValid() || !model_->setCurrentRow(i.row())) return;
  guarded([&] { table_->Recall(); });
  // The refresh below follows in any case; a mark left set would cause another one at the next
  // change.
  given_up_ = false;
  refresh();
}

void BrowseWindow::refresh() {
  if (!isOpen()) return;
  const QModelIndex at = view_->currentIndex();
  guarded([&] {
    table_->CheckBrowseMode();
    table_->SelectArea("Refresh");
    RefreshRecCount();
    table_->Refresh();
  });
  // Outside guarded(), so the grid is read again even when the table's refresh failed. The place
  // is kept by row number, so in a tag order another record may stand there afterwards.
  model_->reload();
  if (at.isValid()) goToRow(at.row(), at.column());
  updateStatus();
}

void BrowseWindow::openMemo() {
  if (!isOpen()) return;
  const QModelIndex i = view_->currentIndex();
  if (!i.isValid() || !IsMemo(table_->Fields(i.column()))) return;
  if (!model_->setCurrentRow(i.row())) return;
  // A memo that may be changed is held as a cell's edit is: locked (the
  // question first when another program has it) and read as stored now.
  if (table_->CanModify() && !beginEdit(i)) return;
  TField& f = table_->Fields(i.column());
  std::string text;
  if (!guarded([&] { text = f.AsString(); })) return;
  memo_field_ = i.column();
  memo_record_ = table_->RecNo();
  memo_->setWindowTitle(FromAnsi(f.FieldName()) + " of record " + QString::number(memo_record_));
  // Memo lines end in CR LF; the editor's in LF.
  memo_->editor()->setPlainText(FromAnsi(text).replace("\r\n", "\n"));
  memo_->editor()->setReadOnly(!table_->CanModify());
  memo_->open();
}

void BrowseWindow::saveMemo() {
  if (memo_field_ < 0 || !table_->CanModify()) return;
  const int row = view_->currentIndex().row();
  // Goes on only if the current row still leads to the record the text came from; otherwise the
  // text would be written into a different one.
  if (!model_->setCurrentRow(row) || table_->RecNo() != memo_record_) return;
  TField& f = table_->Fields(memo_field_);
  const std::string text = ToAnsi(memo_->editor()->toPlainText().replace("\n", "\r\n"));
  guarded([&] {
    table_->Edit();
    f.SetAsString(text);
    table_->Post();
  });
  memo_field_ = -1;
  refresh();
}

QString BrowseWindow::statusText() const {
  return status_->text();
}

void BrowseWindow::updateStatus() {
  if (status_ == nullptr) return;
  if (!isOpen()) {
    status_->setText(open_error_);
    return;
  }
  QString record = "-";
  QString deleted;
  int count = 0;
  try {
    const QuietErrors quiet(false);
    count = table_->s_RecCount();
    const QModelIndex i = view_ ? view_->currentIndex() : QModelIndex();
    if (i.isValid()) {
      const QString head = model_->headerData(i.row(), Qt::Vertical).toString();
      record = head.startsWith('*') ? head.mid(1) : head;
      if (head.startsWith('*')) deleted = " (deleted)";
      if (head == "+") record = "new";
    }
  } catch (const std::exception&) {
  }
  const QString order = order_box_->currentIndex() > 0 ? order_box_->currentText() : "natural";
  QString mode = table_->Exclusive() ? "exclusive" : "shared";
  if (table_->ReadOnly) mode += ", read-only";
  status_->setText(QString("Record %1%2 of %3 | Order: %4 | %5")
                       .arg(record, deleted)
                       .arg(count)
                       .arg(order, mode));
}

}  // namespace qv
