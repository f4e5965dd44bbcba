#include "app/qvbrowse/browsewindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "components/qt/ansitext.h"
#include "components/qt/datasetmodel.h"
#include "engine/index/index.h"
#include "engine/platform/ui.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/fields.h"
#include "engine/table/navigation.h"

namespace qv {

namespace {

bool IsMemo(const TField& f) {
  return f.DataType() == TFieldType::ftMemo || f.DataType() == TFieldType::ftBlob;
}

double PowerOf10(int n) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// What an editor holds now, in the form its item delegate reads it.
QVariant EditorValue(const QWidget* editor) {
  if (const auto* e = qobject_cast<const QLineEdit*>(editor)) return e->displayText();
  const QMetaProperty p = editor->metaObject()->userProperty();
  return p.isValid() ? p.read(editor) : QVariant();
}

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
  ErrorCode = 0;
  s_RestoreWithLock();
  if (ErrorCode != 0) throw EQuorvinError(ErrorMessage);
  Refresh();
  DoAfterRestore();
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
  else if (!by_value_->isChecked())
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
  if ((c->type == 'N' || c->type == 'F') && c->decimals > 0) {
    // Digits before the point: the length less the decimals and the point;
    // a negative number gives one of them to its sign.
    const int whole = std::max(0, c->length - c->decimals - 1);
    const double step = 1 / PowerOf10(c->decimals);
    auto* box = new QDoubleSpinBox(parent);
    box->setFrame(false);
    box->setDecimals(c->decimals);
    box->setRange(-(PowerOf10(std::max(0, whole - 1)) - step), PowerOf10(whole) - step);
    return box;
  }
  if ((c->type == 'N' || c->type == 'F') && c->length < 10) {
    auto* box = new QSpinBox(parent);
    box->setFrame(false);
    box->setRange(-(static_cast<int>(PowerOf10(c->length - 1)) - 1),
                  static_cast<int>(PowerOf10(c->length)) - 1);
    return box;
  }
  if (c->type == 'N' || c->type == 'F') {
    // Wider whole numbers than a spin box holds: their digits as text.
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QRegularExpression digits(
        QString("-?\\d{0,%1}|\\d{0,%2}").arg(c->length - 1).arg(c->length));
    edit->setValidator(new QRegularExpressionValidator(digits, edit));
    return edit;
  }
  if (c->type == 'D') {
    // The table's date layout, a digit for every blank of its blank
    // picture ("  /  /    " with the century).
    QString mask;
    for (const char ch : BlankDatePicture(DateFormatCode)) {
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
    edit->setCursorPosition(0);
  } else if (c != nullptr && edit != nullptr && (c->type == 'N' || c->type == 'F')) {
    edit->setText(index.data(Qt::EditRole).toString());
  } else {
    QStyledItemDelegate::setEditorData(editor, index);
  }
  editor->setProperty(kStartValue, EditorValue(editor));
}

void BrowseDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const {
  // Nothing typed, nothing posted.
  if (EditorValue(editor) == editor->property(kStartValue)) return;
  const Column* c = column(index);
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

void BrowseView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The value was committed before (and posted when it changed): an edit
  // left open gives its record back before the next cell's editor opens.
  if (endEdit) endEdit();
  QTableView::closeEditor(editor, hint);
}

// ---------------------------------------------------------------------------
// The window.

BrowseWindow::BrowseWindow(const BrowseOptions& options, QWidget* parent)
    : QMainWindow(parent), table_(std::make_unique<BrowseTable>()) {
  setObjectName("BrowseWindow");
  // The table's alias: one of its own for each window of the process.
  static int windows = 0;
  table_->Name = "Browse" + std::to_string(++windows);
  file_name_ = QFileInfo(QString::fromStdString(options.table)).fileName();
  setWindowTitle(file_name_ + " - qvbrowse");
  openTable(options);
  buildUi(options);
  updateStatus();
  // Wide enough for every column when the screen allows it: the columns,
  // the record numbers before them and the scroll bar after them.
  int frame = 60;
  if (model_ != nullptr)
    frame = view_->verticalHeader()->sizeHint().width() +
            view_->verticalScrollBar()->sizeHint().width() + 2 * view_->frameWidth() + 4;
  resize(std::clamp(wanted_width_ + frame, 480, 1000), 520);
}

BrowseWindow::~BrowseWindow() {
  // The view and the model go before the table they show.
  delete view_;
  view_ = nullptr;
  delete model_;
  model_ = nullptr;
  try {
    table_->Close();
  } catch (const std::exception&) {
  }
}

bool BrowseWindow::isOpen() const {
  return table_->Active();
}

void BrowseWindow::openTable(const BrowseOptions& options) {
  BrowseTable& t = *table_;
  t.DbfFileName = options.table;
  t.CreateIfNotFound = false;
  t.ReadOnly = options.read_only;
  t.SetExclusive(options.exclusive);
  installLockQuestions();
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
  } catch (const std::exception& e) {
    open_error_ = FromAnsi(e.what());
    try {
      t.Close();
    } catch (const std::exception&) {
    }
  }
}

bool BrowseWindow::beginEdit(const QModelIndex& index) {
  if (!isOpen() || !table_->CanModify()) return true;
  if (!model_->setCurrentRow(index.row())) return false;
  if (table_->State() == DataSetState::dsEdit) return true;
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

void BrowseWindow::installLockQuestions() {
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
  table_->OnRLockFailedOnPost = ask("Post");
  table_->OnALockFailedOnInsert = ask("Insert");
  table_->OnRLockFailedOnDelete = ask("Delete");
  table_->OnRLockFailedOnRestore = ask("Restore");
}

void BrowseWindow::buildUi(const BrowseOptions& options) {
  auto* bar = addToolBar("Order");
  bar->setObjectName("OrderBar");
  bar->setMovable(false);
  auto* order_label = new QLabel(" &Order: ", bar);
  bar->addWidget(order_label);
  order_box_ = new QComboBox(bar);
  order_box_->setObjectName("OrderBox");
  // Alt+O takes the keyboard to the chooser; a choice sends it back.
  order_box_->setFocusPolicy(Qt::ClickFocus);
  order_label->setBuddy(order_box_);
  order_box_->addItem("Natural order");
  bar->addWidget(order_box_);

  view_ = new BrowseView(this);
  view_->beginEdit = [this](const QModelIndex& index) { return beginEdit(index); };
  view_->endEdit = [this] { endEdit(); };
  view_->setObjectName("Grid");
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  setCentralWidget(view_);

  status_ = new QLabel(this);
  status_->setObjectName("StatusText");
  statusBar()->addWidget(status_, 1);

  auto action = [this](const QString& name, const QKeySequence& key, auto slot) {
    auto* a = new QAction(name, this);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };
  action("Find", QKeySequence("Ctrl+F"), [this] { openFind(); });
  action("Refresh", QKeySequence("F5"), [this] { refresh(); });
  auto* append = action("Append", QKeySequence("Ctrl+N"), [this] { appendRecord(); });
  append->setShortcuts({QKeySequence("Ctrl+N"), QKeySequence(Qt::Key_Insert)});
  action("Delete", QKeySequence(Qt::Key_Delete), [this] { deleteRecord(); });
  action("Recall", QKeySequence("Ctrl+R"), [this] { recallRecord(); });
  action("Memo", QKeySequence("Ctrl+M"), [this] { openMemo(); });
  action("Quit", QKeySequence("Ctrl+Q"), [this] { close(); });

  find_ = new FindDialog(this);
  connect(find_, &QDialog::accepted, this, [this] { runFind(); });
  memo_ = new MemoDialog(this);
  connect(memo_, &QDialog::accepted, this, [this] { saveMemo(); });
  // Back to the grid when a dialog closes (also without a window manager
  // that would hand the focus back).
  for (QDialog* d : {static_cast<QDialog*>(find_), static_cast<QDialog*>(memo_)})
    connect(d, &QDialog::finished, this, [this] {
      activateWindow();
      view_->setFocus();
    });

  if (!isOpen()) return;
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
          [this] { updateStatus(); });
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
  // Column widths from the fields, not from the rows (reading every row of
  // a large table to measure it would defeat the model's chunks).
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
  const QFontMetrics fm = view_->fontMetrics();
  for (int c = 0; c < model_->columnCount(); ++c) {
    const TField& f = table_->Fields(c);
    int chars = std::max<int>(static_cast<int>(f.DisplayLabel().size()), f.DisplayWidth());
    chars = std::clamp(chars, 4, 40);
    view_->setColumnWidth(c, fm.horizontalAdvance(QString(chars, 'M')) * 3 / 4 + 16);
    wanted_width_ += view_->columnWidth(c);
  }

  table_->SelectArea("Tags");
  if (IndexOpen()) {
    for (int i = 1; i <= TagCountOpen(); ++i) order_box_->addItem(FromAnsi(TagName(i)));
    order_box_->setCurrentIndex(CurrentOrder());
  }
  order_box_->setEnabled(order_box_->count() > 1);
  connect(order_box_, &QComboBox::activated, this, [this](int n) {
    setOrder(n);
    view_->setFocus();
  });
  (void)options;
  goToRow(0, 0);
  view_->setFocus();
}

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
    view_->scrollTo(i, QAbstractItemView::PositionAtCenter);
  }
  updateStatus();
}

void BrowseWindow::setOrder(int n) {
  if (!isOpen()) return;
  guarded([&] {
    table_->CheckBrowseMode();
    table_->SelectArea("Order");
    if (!IndexOpen()) return;
    Set_Order_To(n);
    if (ErrorCode != 0) throw EQuorvinError(ErrorMessage);
    table_->First();
    model_->reload();
  });
  if (order_box_->currentIndex() != n) order_box_->setCurrentIndex(n);
  goToRow(0, currentColumn());
  updateStatus();
}

bool BrowseWindow::findKey(const QString& text, bool partial) {
  bool found = false;
  if (!isOpen()) return false;
  guarded([&] {
    table_->CheckBrowseMode();
    found = partial ? table_->Find(ToAnsi(text)) : table_->FindExact(ToAnsi(text));
  });
  if (found) showActiveRecord();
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
  return found;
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
  if (order_box_->currentIndex() > 0) tag = order_box_->currentText();
  find_->prepare(tag, FromAnsi(table_->Fields(currentColumn()).FieldName()));
  find_->open();
}

void BrowseWindow::appendRecord() {
  if (!isOpen() || !table_->CanModify()) return;
  view_->setFocus();
  if (!model_->insertRows(model_->rowCount(), 1)) {
    refresh();
    return;
  }
  if (given_up_) {
    given_up_ = false;
    refresh();
    return;
  }
  showActiveRecord();
}

void BrowseWindow::deleteRecord() {
  if (!isOpen() || !table_->CanModify()) return;
  const QModelIndex i = view_->currentIndex();
  if (!i.isValid()) return;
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
  if (!i.isValid() || !model_->setCurrentRow(i.row())) return;
  guarded([&] { table_->Recall(); });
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
  model_->reload();
  if (at.isValid()) goToRow(at.row(), at.column());
  updateStatus();
}

void BrowseWindow::openMemo() {
  if (!isOpen()) return;
  const QModelIndex i = view_->currentIndex();
  if (!i.isValid() || !IsMemo(table_->Fields(i.column()))) return;
  if (!model_->setCurrentRow(i.row())) return;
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
