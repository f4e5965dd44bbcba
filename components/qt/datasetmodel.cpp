#include "components/qt/datasetmodel.h"

#include <QBrush>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "components/dataset/datalink.h"
#include "components/qt/ansitext.h"
#include "engine/platform/codepage.h"
#include "engine/platform/ui.h"

namespace qv {

namespace {

bool IsNumber(TFieldType t) {
  return t == TFieldType::ftInteger || t == TFieldType::ftLargeint || t == TFieldType::ftFloat;
}

// A text of the field's dataset, in the dataset's page, as Qt's string,
// and back: straight between the page and UTF-8. A character the page
// lacks is refused (DatabaseError).
QString FromDataSet(const TField& f, const std::string& text) {
  const DataSet* d = f.GetDataSet();
  return QString::fromStdString(d != nullptr ? d->TextToUtf8(text) : platform::AnsiToUtf8(text));
}
std::string ToDataSet(const TField& f, const QString& text) {
  const DataSet* d = f.GetDataSet();
  return d != nullptr ? d->TextFromUtf8(text.toStdString()) : ToAnsi(text);
}

QVariant TypedValue(const TField& f) {
  if (f.DataType() == TFieldType::ftString) return FromDataSet(f, f.AsString());
  if (f.DataType() == TFieldType::ftMemo || f.DataType() == TFieldType::ftBlob)
    return FromDataSet(f, f.AsString());
  if (f.IsNull()) {
    if (f.DataType() == TFieldType::ftDate) return QDate();
    return QVariant();
  }
  switch (f.DataType()) {
    case TFieldType::ftInteger:
      return f.AsInteger();
    case TFieldType::ftLargeint:
      return static_cast<qlonglong>(f.AsLargeInt());
    case TFieldType::ftFloat:
      return f.AsFloat();
    case TFieldType::ftBoolean:
      return f.AsBoolean();
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      const TDateTime v = f.AsDateTime();
      int y = 0, m = 0, d = 0;
      DecodeDate(v, y, m, d);
      const QDate date(y, m, d);
      const TimeStamp ts = DateTimeToTimeStamp(v);
      const QTime time = QTime::fromMSecsSinceStartOfDay(ts.time);
      if (f.DataType() == TFieldType::ftDate) return date;
      if (f.DataType() == TFieldType::ftTime) return time;
      return QDateTime(date, time);
    }
    default:
      return FromDataSet(f, f.AsString());
  }
}

// What a cell shows: the field's display text; a memo the start of its
// text (its first line, cut to a cell's width), so that a memo column says
// what its memos hold; nothing for a check box.
QString CellText(const TField& f, const QVariant& value) {
  if (f.DataType() == TFieldType::ftBoolean) return {};
  if (IsNumber(f.DataType()) && !f.IsNull() && value.toDouble() == 0 && f.GetDataSet() != nullptr) {
    // A number too wide for its field is stored as asterisks and reads as
    // 0: shown as it is stored.
    const std::string stored = f.GetDataSet()->StoredText(f);
    if (stored.find('*') != std::string::npos &&
        stored.find_first_not_of("* ") == std::string::npos)
      return FromDataSet(f, stored).trimmed();
  }
  if (f.DataType() != TFieldType::ftMemo) return FromDataSet(f, f.DisplayText());
  constexpr int kShown = 60;
  const QString text = value.toString();
  qsizetype end = text.indexOf(QRegularExpression("[\\r\\n]"));
  const bool more = end >= 0 || text.size() > kShown;
  if (end < 0) end = text.size();
  end = std::min<qsizetype>(end, kShown);
  return more ? text.left(end) + QString::fromUtf8("\u2026") : text;
}

}  // namespace

// Turns the dataset's notifications into calls on Impl. ActiveChanged is handled even while the
// model is busy, since opening or closing makes rows and columns void; the other three do nothing
// during the model's own moves.
class DataSetModel::Link : public DataLink {
 public:
  explicit Link(DataSetModel::Impl* impl) : impl_(impl) {}

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  DataSetModel::Impl* impl_;
};

namespace {

// The bookmarks of the rows fetched so far. A dataset's bookmarks are
// usually all of one size: they then stand one after another in one block,
// a few bytes a row instead of an allocation each; bookmarks of other sizes
// make it keep them one by one.
class RowBookmarks {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    bytes_.clear();
    loose_.clear();
    count_ = 0;
    stride_ = 0;
  }
  void push_back(const Bookmark& b) {
    // The first bookmark sets the size that later ones must have to stay in the common block.
    if (count_ == 0 && loose_.empty()) stride_ = b.size();
    if (loose_.empty() && b.size() == stride_ && stride_ > 0) {
      bytes_.insert(bytes_.end(), b.begin(), b.end());
    } else {
      if (loose_.empty())  // from now on one by one
        for (size_t i = 0; i < count_; ++i) loose_.push_back(At(i));
      bytes_.clear();
      loose_.push_back(b);
    }
    ++count_;
  }
  // Bookmark i, into `out` (whose room is reused).
  void CopyTo(size_t i, Bookmark& out) const {
    if (!loose_.empty()) {
      out = loose_[i];
      return;
    }
    // Bookmark i takes the bytes from i * stride_ up to (i + 1) * stride_: with a stride of 8,
    // bookmark 3 is bytes 24 to 31. The index is not checked, so callers keep it below size().
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(i * stride_),
               bytes_.begin() + static_cast<std::ptrdiff_t>((i + 1) * stride_));
  }
  Bookmark At(size_t i) const {
    Bookmark b;
    CopyTo(i, b);
    return b;
  }

 private:
  size_t stride_ = 0;
  size_t count_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Bookmark> loose_;
};

}  // namespace

struct DataSetModel::Impl {
  // What one field shows and edits. `text` stays empty for a boolean, which is drawn as a check
  // box from `value`.
  struct Cell {
    QString text;
    QVariant value;
  };
  struct Row {
    std::vector<Cell> cells;
    bool deleted = false;
    int recno = 0;
  };
  // Up to chunk_size neighbouring rows. `used` is the clock reading of the last access, by which
  // Evict finds the chunk left alone longest.
  struct Chunk {
    std::vector<Row> rows;
    uint64_t used = 0;
  };

  DataSetModel* model;
  Link link;
  int chunk_size = 256;
  int max_chunks = 16;
  std::unordered_map<int, Chunk> chunks;
  uint64_t clock = 0;
  std::vector<int> columns;  // field indexes of the visible fields
  bool sequenced = true;
  int rows = 0;
  // Not sequenced, the rows are known by their bookmarks as far as they
  // were walked: from the first row on (`bookmarks`, row i) and back from
  // the last (`back`, back[k] is row rows - 1 - k). Until the two walks
  // meet (or one reaches the other end), `rows` is an estimate: the
  // dataset's record count. Rows between the two are walked to when asked
  // for, from the nearer end.
  RowBookmarks bookmarks;
  RowBookmarks back;
  bool fetched_all = false;  // the rows are all known: `rows` is exact
  // A record being inserted (appendRow) shows as one more row after the
  // last, until the dataset posts or cancels it.
  bool pending = false;
  bool appending = false;  // the model's own Append: its events are ours
  bool busy = false;  // the model itself moves the dataset: its events are ours
  // Set while the dataset is telling the model something, or the model is
  // being reset: rows are not read then (reading moves the dataset).
  int quiet = 0;
  // Raises the counter for the length of a scope. It is a counter and not a flag because scopes
  // nest: DataSetChanged may lead to Rebuild, which holds its own, and the inner end must not
  // allow reading too early.
  struct Quiet {
    int& n;
    explicit Quiet(int& counter) : n(counter) { ++n; }
    ~Quiet() { --n; }
  };

  explicit Impl(DataSetModel* m) : model(m), link(this) {}

  DataSet* ds() const { return link.GetDataSet(); }
  bool active() const { return ds() != nullptr && ds()->Active(); }

  // Maps a view column to its field: with fields 0 to 3 and field 1 hidden, `columns` is 0, 2, 3
  // and column 1 is field 2. Callers must have checked the column and that a dataset is attached.
  TField& FieldOf(int column) const { return ds()->Fields(columns[static_cast<size_t>(column)]); }

  // The row of the dataset's active record, -1 when none is known.
  int CurrentRow() const {
    if (!active() || ds()->RecordCountInBuffers() == 0) return -1;
    if (sequenced) {
      const int n = ds()->RecNo();
      return n >= 1 && n <= rows ? n - 1 : -1;
    }
    const Bookmark b = ds()->GetBookmark();
    if (b.empty()) return -1;
    Bookmark row;
    for (size_t i = 0; i < bookmarks.size(); ++i) {
      bookmarks.CopyTo(i, row);
      if (ds()->CompareBookmarks(row, b) == 0) return static_cast<int>(i);
    }
    for (size_t k = 0; k < back.size(); ++k) {
      back.CopyTo(k, row);
      if (ds()->CompareBookmarks(row, b) == 0) return rows - 1 - static_cast<int>(k);
    }
    return -1;
  }

  // The bookmark of a row walked to; false for a row not walked to yet.
  bool KnownBookmark(int row, Bookmark& out) const {
    if (row < 0 || row >= rows) return false;
    if (static_cast<size_t>(row) < bookmarks.size()) {
      bookmarks.CopyTo(static_cast<size_t>(row), out);
      return true;
    }
    const size_t k = static_cast<size_t>(rows - 1 - row);
    if (k < back.size()) {
      back.CopyTo(k, out);
      return true;
    }
    return false;
  }

  // Whether the row is the dataset's active record (without a search).
  bool IsCurrentRow(int row) const {
    if (!active() || ds()->RecordCountInBuffers() == 0 || row < 0 || row >= rows) return false;
    if (sequenced) return ds()->RecNo() == row + 1;
    Bookmark known;
    if (!KnownBookmark(row, known)) return false;
    const Bookmark b = ds()->GetBookmark();
    return !b.empty() && ds()->CompareBookmarks(known, b) == 0;
  }

  Row ReadActive() {
    Row r;
    DataSet& d = *ds();
    r.cells.reserve(columns.size());
    for (int c : columns) {
      const TField& f = d.Fields(c);
      Cell cell;
      cell.value = TypedValue(f);
      cell.text = CellText(f, cell.value);
      r.cells.push_back(std::move(cell));
    }
    r.deleted = d.IsDeleted();
    r.recno = d.RecNo();
    ++model->records_read_;
    return r;
  }

  // Moves the dataset to a row (the model's own move).
  bool GoToRow(int row) {
    DataSet& d = *ds();
    if (row < 0 || row >= rows) return false;
    if (sequenced) {
      if (d.RecordCountInBuffers() > 0 && d.RecNo() == row + 1) return true;
      d.SetRecNo(row + 1);
      return d.RecNo() == row + 1;
    }
    Bookmark known;
    if (!KnownBookmark(row, known)) {
      WalkTo(row, row + 1);
      if (row >= rows || !KnownBookmark(row, known)) return false;
    }
    d.GotoBookmark(known);
    return true;
  }

  void Evict() {
    while (static_cast<int>(chunks.size()) > max_chunks) {
      auto oldest = chunks.begin();
      // The smallest `used` is the least recently used chunk. A chunk just stamped has the highest
      // clock reading, so it survives as long as max_chunks is at least 1.
      for (auto it = chunks.begin(); it != chunks.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      chunks.erase(oldest);
    }
  }

  // The cached row, reading its chunk when needed; nullptr when the rows
  // cannot be read now (the dataset is editing, or the model is moving it).
  const Row* RowAt(int row) {
    if (!active() || row < 0 || row >= rows) return nullptr;
    // Row 600 with chunks of 256 is in chunk 2, which starts at row 512, so it is entry 88 there.
    const int c = row / chunk_size;
    auto it = chunks.find(c);
    if (it == chunks.end()) {
      // Loading moves the dataset, which must not happen during an edit, another move or a
      // notification. Rows already cached are still served then.
      if (busy || quiet > 0 || ds()->State() != DataSetState::dsBrowse) return nullptr;
      LoadChunk(c);
      // Looked up again because loading inserts into the map and may evict from it, which can
      // invalidate the old iterator.
      it = chunks.find(c);
      if (it == chunks.end()) return nullptr;
    }
    it->second.used = ++clock;
    const size_t i = static_cast<size_t>(row - c * chunk_size);
    // A chunk may hold fewer rows than its range when the walk met the end early. The pointer
    // lasts only until the chunk is dropped or replaced, so callers use it at once.
    return i < it->second.rows.size() ? &it->second.rows[i] : nullptr;
  }

  void LoadChunk(int c) {
    DataSet& d = *ds();
    const int start = c * chunk_size;
    // Rows not walked to yet are walked to first (which may find that
    // there are fewer rows than estimated).
    if (!sequenced) WalkTo(start, std::min(start + chunk_size, rows));
    const int count = std::min(chunk_size, rows - start);
    if (count <= 0) return;
    Chunk chunk;
    busy = true;
    d.BeginScan();
    try {
      if (GoToRow(start)) {
        for (int i = 0; i < count; ++i) {
          chunk.rows.push_back(ReadActive());
          if (i + 1 < count) {
            d.Next();
            if (d.Eof()) break;
          }
        }
      }
    } catch (const std::exception&) {
      chunk.rows.clear();
    }
    try {
      d.EndScan();
    } catch (const std::exception&) {
    }
    busy = false;
    if (chunk.rows.empty()) return;
    chunk.used = ++clock;
    chunks[c] = std::move(chunk);
    Evict();
  }

  bool CanFetch() const {
    return active() && !sequenced && !fetched_all && !change_pending && !busy && quiet == 0 &&
           ds()->State() == DataSetState::dsBrowse;
  }

  // Walks to the rows first..last - 1 (not sequenced) from the nearer end
  // of what is known: forwards from the last row walked from the first,
  // or backwards from the first row walked from the last.
  void WalkTo(int first, int last) {
    if (sequenced || fetched_all || change_pending || !active() || busy) return;
    const int front = static_cast<int>(bookmarks.size());
    const int back_from = rows - static_cast<int>(back.size());
    if (last <= front || first >= back_from) return;
    if (first - front <= back_from - last)
      WalkForward(last);
    else
      WalkBackward(first);
  }

  // The rows from the first walked on until `until` rows are known from
  // the first (or the walks meet, or the end comes).
  void WalkForward(int until) {
    DataSet& d = *ds();
    busy = true;
    bool end = false, met = false;
    d.BeginScan();
    try {
      Bookmark b, meet;
      if (!back.empty()) back.CopyTo(back.size() - 1, meet);
      if (bookmarks.empty()) {
        d.First();
      } else {
        d.GotoBookmark(bookmarks.At(bookmarks.size() - 1));
        d.Next();
      }
      for (;;) {
        if (d.Eof() || d.RecordCountInBuffers() == 0) {
          end = true;
          break;
        }
        b = d.GetBookmark();
        if (!meet.empty() && d.CompareBookmarks(b, meet) == 0) {
          met = true;
          break;
        }
        // More rows than estimated: the unknown ones make room.
        if (static_cast<int>(bookmarks.size() + back.size()) + 1 > rows && !Grow()) break;
        bookmarks.push_back(b);
        if (static_cast<int>(bookmarks.size()) >= until) break;
        d.Next();
      }
    } catch (const std::exception&) {
      end = true;
    }
    try {
      d.EndScan();
    } catch (const std::exception&) {
    }
    busy = false;
    if (met || end) Joined(end);
  }

  // The rows from the last walked back until row `from` is known (or the
  // walks meet, or the start comes).
  void WalkBackward(int from) {
    DataSet& d = *ds();
    busy = true;
    bool start = false, met = false;
    d.BeginScan();
    try {
      Bookmark b, meet;
      if (!bookmarks.empty()) bookmarks.CopyTo(bookmarks.size() - 1, meet);
      if (back.empty()) {
        d.Last();
      } else {
        d.GotoBookmark(back.At(back.size() - 1));
        d.Prior();
        start = d.Bof();
      }
      while (!start) {
        if (d.RecordCountInBuffers() == 0) {
          start = true;
          break;
        }
        b = d.GetBookmark();
        if (!meet.empty() && d.CompareBookmarks(b, meet) == 0) {
          met = true;
          break;
        }
        if (static_cast<int>(bookmarks.size() + back.size()) + 1 > rows && !Grow()) break;
        back.push_back(b);
        if (rows - static_cast<int>(back.size()) <= from) break;
        d.Prior();
        start = d.Bof();
      }
    } catch (const std::exception&) {
      start = true;
    }
    try {
      d.EndScan();
    } catch (const std::exception&) {
    }
    busy = false;
    if (met || start) Joined(false, start && !met);
  }

  // A view reading rows (data, headerData) must not see the rows change
  // under it: a change of their number found meanwhile waits for the event
  // loop.
  int view_reads = 0;
  bool change_pending = false;
  uint64_t generation = 0;  // of the rows: a reset makes a waiting change void
  void AfterViewRead(std::function<void()> change) {
    change_pending = true;
    QMetaObject::invokeMethod(
        model,
        [this, change, at = generation] {
          if (at != generation) return;
          change_pending = false;
          if (active() && !sequenced) change();
        },
        Qt::QueuedConnection);
  }

  // A row more than estimated, between the two known parts; false when it
  // must wait (the walk stops there).
  bool Grow() {
    if (view_reads > 0 || change_pending) {
      if (!change_pending) AfterViewRead([this] { Grow(); });
      return false;
    }
    const int at = static_cast<int>(bookmarks.size());
    Quiet q(quiet);
    model->beginInsertRows(QModelIndex(), at, at);
    ++rows;
    DropChunksFrom(at);
    model->endInsertRows();
    return true;
  }

  void DropChunksFrom(int row) {
    for (auto it = chunks.begin(); it != chunks.end();)
      if ((it->first + 1) * chunk_size > row)
        it = chunks.erase(it);
      else
        ++it;
  }

  // The walks met, or one reached the end it went to: every row is known
  // and the count exact. The rows between the two parts that were only
  // estimated go (or come).
  void Joined(bool end_reached, bool start_reached = false) {
    // No more walking meanwhile: the rows not known are none.
    fetched_all = true;
    if (view_reads > 0) {
      AfterViewRead([this, end_reached, start_reached] { Joined(end_reached, start_reached); });
      return;
    }
    const int front = static_cast<int>(bookmarks.size());
    // The end came without meeting the rows known from the last: those were
    // walked from an end that moved (the table changed); they are dropped.
    const bool drop_back = end_reached && !back.empty();
    const int exact = drop_back ? front : front + static_cast<int>(back.size());
    const int at = start_reached && bookmarks.empty() ? 0 : front;
    // The rows are one list from now on; a view reading them on a signal
    // below finds them so.
    auto merge = [&] {
      rows = exact;
      if (!drop_back)
        for (size_t k = back.size(); k-- > 0;) bookmarks.push_back(back.At(k));
      back.clear();
      DropChunksFrom(at);
    };
    if (exact < rows) {
      model->beginRemoveRows(QModelIndex(), at, at + (rows - exact) - 1);
      merge();
      model->endRemoveRows();
    } else if (exact > rows) {
      model->beginInsertRows(QModelIndex(), at, at + (exact - rows) - 1);
      merge();
      model->endInsertRows();
    } else {
      merge();
    }
  }

  // The next rows walked to, from the first (what fetchMore asks).
  int FetchMore() {
    if (!CanFetch()) return 0;
    const int before = static_cast<int>(bookmarks.size());
    WalkForward(before + chunk_size);
    return static_cast<int>(bookmarks.size()) - before;
  }

  void Rebuild() {
    Quiet q(quiet);
    model->beginResetModel();
    chunks.clear();
    bookmarks.clear();
    back.clear();
    columns.clear();
    fetched_all = false;
    change_pending = false;
    pending = false;
    pending_posted = false;
    ++generation;
    rows = 0;
    if (active()) {
      for (int i = 0; i < ds()->FieldCount(); ++i)
        if (ds()->Fields(i).Visible) columns.push_back(i);
      sequenced = ds()->IsSequenced();
      // Not sequenced, the record count stands for the rows until they are
      // all walked: the scroll bar covers the whole table, and the last
      // row is found from the end.
      rows = std::max(0, ds()->RecordCount());
      if (!sequenced && rows == 0) fetched_all = true;
    }
    model->endResetModel();
  }

  // The inserted record's row, once the dataset is no longer inserting:
  // posted, it is a row like the others (in an order of a tag, the rows are
  // walked again after the event that posted it); cancelled, it goes.
  void SettlePending() {
    if (!pending || appending || !active() || ds()->State() == DataSetState::dsInsert) return;
    const int n = std::max(0, ds()->RecordCount());
    if (sequenced && n == rows + 1) {
      pending = false;
      rows = n;
      chunks.erase((rows - 1) / chunk_size);
      return;
    }
    if (!sequenced && n > rows) {
      // Shown until the rows are walked again.
      pending = false;
      pending_posted = true;
      ScheduleReorder();
      return;
    }
    model->beginRemoveRows(QModelIndex(), rows, rows);
    pending = false;
    model->endRemoveRows();
  }
  bool pending_posted = false;  // a posted insertion's row, before the walk

  // Something changed the records behind the model's back.
  void Refreshed() {
    if (busy || appending) return;
    if (!active()) return;
    SettlePending();
    if (pending) return;
    if (ds()->IsSequenced() != sequenced) {
      Rebuild();
      return;
    }
    chunks.clear();
    if (sequenced) {
      const int n = std::max(0, ds()->RecordCount());
      if (n > rows) {
        model->beginInsertRows(QModelIndex(), rows, n - 1);
        rows = n;
        model->endInsertRows();
      } else if (n < rows) {
        model->beginRemoveRows(QModelIndex(), n, rows - 1);
        rows = n;
        model->endRemoveRows();
      }
    }
    if (rows > 0 && !columns.empty()) {
      emit model->dataChanged(model->index(0, 0),
                              model->index(rows - 1, static_cast<int>(columns.size()) - 1));
      emit model->headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
  }

  void RowChanged(int row) {
    if (row < 0 || row >= rows || columns.empty()) return;
    // The cache is filled by whole chunks, so the neighbours of the changed row are dropped with
    // it and read again on demand.
    chunks.erase(row / chunk_size);
    emit model->dataChanged(model->index(row, 0),
                            model->index(row, static_cast<int>(columns.size()) - 1));
    emit model->headerDataChanged(Qt::Vertical, row, row);
  }

  // The posted values of the active record into its cached row (without
  // reading the rows around it, whose order may have changed).
  void RowPosted(int row) {
    if (row < 0 || row >= rows || columns.empty()) return;
    auto it = chunks.find(row / chunk_size);
    const size_t i = static_cast<size_t>(row % chunk_size);
    if (it != chunks.end() && i < it->second.rows.size()) {
      try {
        // Relies on the dataset still standing on the posted record, so this must run before
        // anything moves it.
        it->second.rows[i] = ReadActive();
      } catch (const std::exception&) {
        chunks.erase(it);
      }
    }
    emit model->dataChanged(model->index(row, 0),
                            model->index(row, static_cast<int>(columns.size()) - 1));
    emit model->headerDataChanged(Qt::Vertical, row, row);
  }

  // Walks the rows again from the first, after the event that posted a
  // change: the model is reset then, not while a view is still handing it
  // the edited value.
  bool reorder_pending = false;
  void ScheduleReorder() {
    if (reorder_pending) return;
    // Several edits before the event loop runs again lead to one reset. The model is the context
    // of the queued call, so Qt drops the call if the model is destroyed first.
    reorder_pending = true;
    QMetaObject::invokeMethod(
        model,
        [this] {
          reorder_pending = false;
          if (active() && !sequenced && !busy && ds()->State() == DataSetState::dsBrowse) Rebuild();
        },
        Qt::QueuedConnection);
  }

  // Cancels a pending edit before reporting, so that the dataset can return to browsing, which
  // RowAt needs for loading. An error from Cancel is dropped and the first one is shown.
  void ShowError(const std::exception& e) {
    DataSet* d = ds();
    if (d != nullptr &&
        (d->State() == DataSetState::dsEdit || d->State() == DataSetState::dsInsert)) {
      try {
        d->Cancel();
      } catch (const std::exception&) {
      }
    }
    platform::Ui().ShowMessage(e.what());
  }
};

void DataSetModel::Link::ActiveChanged() {
  impl_->Rebuild();
}
void DataSetModel::Link::LayoutChanged() {
  if (!impl_->busy) impl_->Rebuild();
}
void DataSetModel::Link::DataSetChanged() {
  Impl::Quiet q(impl_->quiet);
  impl_->Refreshed();
}
void DataSetModel::Link::RecordChanged(TField*) {
  if (impl_->busy) return;
  Impl::Quiet q(impl_->quiet);
  // An edit under way (the record read again as it began): its row shows
  // the record's values, while the rows around it stay cached.
  if (impl_->pending && impl_->ds()->State() == DataSetState::dsInsert) {
    const int row = impl_->rows;
    emit impl_->model->dataChanged(impl_->model->index(row, 0),
                                   impl_->model->index(row, impl_->model->columnCount() - 1));
  } else if (impl_->ds()->State() == DataSetState::dsEdit) {
    impl_->RowPosted(impl_->CurrentRow());
  } else {
    impl_->RowChanged(impl_->CurrentRow());
  }
}

DataSetModel::DataSetModel(DataSet* dataset, QObject* parent)
    : QAbstractTableModel(parent), impl_(std::make_unique<Impl>(this)) {
  impl_->link.SetDataSet(dataset);
  if (!impl_->active()) impl_->Rebuild();
}

DataSetModel::~DataSetModel() {
  // The link is detached while Impl and the model still exist, because its events call into both.
  impl_->link.SetDataSet(nullptr);
}

DataSet* DataSetModel::dataSet() const {
  return impl_->ds();
}

void DataSetModel::setChunkSize(int records) {
  impl_->chunk_size = std::max(1, records);
  impl_->Rebuild();
}

void DataSetModel::setCachedChunks(int chunks) {
  // At least one chunk must stay, or Evict would remove the chunk that RowAt has just loaded and
  // is about to return.
  impl_->max_chunks = std::max(1, chunks);
  impl_->Evict();
}

int DataSetModel::cachedRows() const {
  int n = 0;
  for (const auto& [c, chunk] : impl_->chunks) n += static_cast<int>(chunk.rows.size());
  return n;
}

bool DataSetModel::setCurrentRow(int row) {
  if (!impl_->active()) return false;
  // The record being inserted is the dataset's active one.
  if (impl_->pending && row == impl_->rows) return true;
  try {
    impl_->busy = true;
    const bool ok = impl_->GoToRow(row);
    impl_->busy = false;
    return ok;
  } catch (const std::exception& e) {
    impl_->busy = false;
    impl_->ShowError(e);
    return false;
  }
}

int DataSetModel::currentRow() const {
  return impl_->CurrentRow();
}

void DataSetModel::reload() {
  impl_->Rebuild();
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : impl_->rows + (impl_->pending || impl_->pending_posted ? 1 : 0);
}

bool DataSetModel::appendRow() {
  if (!impl_->active() || !impl_->ds()->CanModify()) return false;
  if (impl_->pending) return true;
  DataSet& d = *impl_->ds();
  impl_->appending = true;
  try {
    d.Append();
  } catch (const std::exception& e) {
    impl_->appending = false;
    impl_->ShowError(e);
    return false;
  }
  impl_->appending = false;
  if (d.State() != DataSetState::dsInsert) return false;
  beginInsertRows(QModelIndex(), impl_->rows, impl_->rows);
  impl_->pending = true;
  endInsertRows();
  return true;
}

int DataSetModel::pendingRow() const {
  return impl_->pending ? impl_->rows : -1;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(impl_->columns.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const TField& f = impl_->FieldOf(index.column());
  const TFieldType type = f.DataType();
  if (role == Qt::TextAlignmentRole)
    return IsNumber(type) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                          : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
  if (role == EditMaskRole) return QString::fromStdString(f.EditMask);
  // The record being edited shows its pending values.
  DataSet& d = *impl_->ds();
  const bool editing = d.State() == DataSetState::dsEdit;
  const bool inserted = impl_->pending && index.row() == impl_->rows;
  if (!inserted && index.row() >= impl_->rows) return {};
  Impl::Cell live;
  const Impl::Cell* cell = nullptr;
  bool deleted = false;
  if (inserted || (editing && impl_->IsCurrentRow(index.row()))) {
    live.value = TypedValue(f);
    live.text = CellText(f, live.value);
    cell = &live;
    deleted = d.IsDeleted();
  } else {
    const Impl::Quiet reading(impl_->view_reads);
    const Impl::Row* r = impl_->RowAt(index.row());
    if (r == nullptr) return {};
    cell = &r->cells[static_cast<size_t>(index.column())];
    deleted = r->deleted;
  }
  switch (role) {
    case Qt::DisplayRole:
      if (type == TFieldType::ftBoolean) return {};
      return cell->text;
    case Qt::EditRole:
      return cell->value;
    case Qt::CheckStateRole:
      if (type != TFieldType::ftBoolean) return {};
      return cell->value.toBool() ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
      if (deleted) return QBrush(QColor(Qt::gray));
      return {};
    case DeletedRole:
      return deleted;
    default:
      return {};
  }
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
    return false;
  if (role != Qt::EditRole && role != Qt::CheckStateRole) return false;
  DataSet& d = *impl_->ds();
  const int row = index.row();
  bool inserted = false;
  try {
    impl_->busy = true;
    // An edit begun on the row already (a view that locks the record when
    // its editor opens) stays where it is; otherwise the dataset goes there.
    const bool editing = (d.State() == DataSetState::dsEdit && impl_->IsCurrentRow(row)) ||
                         (impl_->pending && row == impl_->rows);
    if (!editing && !impl_->GoToRow(row)) {
      impl_->busy = false;
      return false;
    }
    TField& f = impl_->FieldOf(index.column());
    // The inserted record takes its values and is posted when the view
    // leaves it (the dataset's CheckBrowseMode), or dropped.
    inserted = impl_->pending && row == impl_->rows && d.State() == DataSetState::dsInsert;
    if (!inserted) d.Edit();
    switch (f.DataType()) {
      case TFieldType::ftBoolean:
        if (role == Qt::CheckStateRole)
          f.SetAsBoolean(value.toInt() == Qt::Checked);
        else if (value.typeId() == QMetaType::Bool)
          f.SetAsBoolean(value.toBool());
        else
          f.SetAsString(ToDataSet(f, value.toString()));
        break;
      case TFieldType::ftInteger:
      case TFieldType::ftLargeint: {
        bool ok = false;
        const qlonglong v = value.toLongLong(&ok);
        if (value.typeId() != QMetaType::QString && ok)
          f.SetAsLargeInt(v);
        else
          f.SetAsString(ToDataSet(f, value.toString()));
        break;
      }
      case TFieldType::ftFloat: {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (value.typeId() != QMetaType::QString && ok)
          f.SetAsFloat(v);
        else
          f.SetAsString(ToDataSet(f, value.toString()));
        break;
      }
      case TFieldType::ftDate:
      case TFieldType::ftDateTime:
        if (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime) {
          const QDate date = value.toDate();
          TDateTime v = 0;
          if (!date.isValid() || !EncodeDate(date.year(), date.month(), date.day(), v)) {
            f.Clear();
          } else {
            if (value.typeId() == QMetaType::QDateTime)
              v += value.toDateTime().time().msecsSinceStartOfDay() / 86400000.0;
            f.SetAsDateTime(v);
          }
        } else {
          f.SetText(ToDataSet(f, value.toString()));
        }
        break;
      default:
        f.SetText(ToDataSet(f, value.toString()));
        break;
    }
    if (!inserted) d.Post();
    impl_->busy = false;
  } catch (const std::exception& e) {
    impl_->busy = false;
    if (inserted) {
      // A value the field refuses: the record being inserted stays.
      platform::Ui().ShowMessage(e.what());
      return false;
    }
    impl_->ShowError(e);
    impl_->RowChanged(row);
    return false;
  }
  if (inserted) {
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
    return true;
  }
  if (impl_->sequenced) {
    impl_->RowChanged(row);
  } else {
    // In an order other than the records' own, the change may have moved
    // the record (its key changed): the row shows the stored values at
    // once, and the rows are walked again once the edit is over.
    impl_->RowPosted(row);
    impl_->ScheduleReorder();
  }
  return true;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return {};
    return FromDataSet(impl_->FieldOf(section), impl_->FieldOf(section).DisplayLabel());
  }
  if (impl_->pending && section == impl_->rows) return QString("+");  // being inserted
  if (section < 0 || section >= impl_->rows) return {};
  const Impl::Quiet reading(impl_->view_reads);
  const Impl::Row* r = impl_->RowAt(section);
  if (r == nullptr) return impl_->sequenced ? QVariant(QString::number(section + 1)) : QVariant();
  return QString(r->deleted ? "*" : "") + QString::number(r->recno);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  DataSet* d = impl_->ds();
  if (d == nullptr || !d->Active() || index.column() >= columnCount()) return fl;
  const TField& f = impl_->FieldOf(index.column());
  // Memo text is edited as text where the dataset writes memos; other
  // blobs are bytes no cell editor shows.
  const bool fixed_blob = f.DataType() == TFieldType::ftBlob ||
                          (f.DataType() == TFieldType::ftMemo && !d->HasBlobStreams());
  if (!d->CanModify() || f.ReadOnly || f.Calculated() || fixed_blob) return fl;
  if (f.DataType() == TFieldType::ftBoolean) fl |= Qt::ItemIsUserCheckable;
  return fl | Qt::ItemIsEditable;
}

// Appends empty records and posts each one; the requested position is ignored. After an error the
// records already posted stay, and the result is false because fewer than `count` were added.
bool DataSetModel::insertRows(int row, int count, const QModelIndex& parent) {
  (void)row;
  if (parent.isValid() || count < 1 || !impl_->active() || !impl_->ds()->CanModify()) return false;
  DataSet& d = *impl_->ds();
  int added = 0;
  impl_->busy = true;
  try {
    for (int i = 0; i < count; ++i) {
      d.Append();
      d.Post();
      ++added;
    }
  } catch (const std::exception& e) {
    impl_->busy = false;
    impl_->ShowError(e);
  }
  impl_->busy = false;
  if (added == 0) return false;
  if (!impl_->sequenced) {
    // The place of the new records in the current order is not known, so the rows are walked from
    // the start again.
    impl_->Rebuild();
  } else {
    // New records always go to the end of the table.
    const int n = std::max(0, d.RecordCount());
    if (n > impl_->rows) {
      beginInsertRows(QModelIndex(), impl_->rows, n - 1);
      impl_->rows = n;
      impl_->chunks.erase(impl_->rows / impl_->chunk_size);
      endInsertRows();
    }
  }
  return added == count;
}

bool DataSetModel::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || count < 1 || row < 0 || row + count > impl_->rows || !impl_->active() ||
      !impl_->ds()->CanModify())
    return false;
  DataSet& d = *impl_->ds();
  const bool sequenced = impl_->sequenced;
  bool ok = true;
  impl_->busy = true;
  try {
    // From the last row to the first, so that a deletion cannot shift the rows still to be
    // deleted: for rows 4 to 6 the order is 6, 5, 4. If one fails, those already deleted stay
    // deleted and the result is false.
    for (int r = row + count - 1; r >= row; --r) {
      if (!impl_->GoToRow(r)) {
        ok = false;
        break;
      }
      d.Delete();
    }
  } catch (const std::exception& e) {
    impl_->busy = false;
    impl_->ShowError(e);
    ok = false;
  }
  impl_->busy = false;
  if (!sequenced) {
    // Rows after the deleted ones move up: the rows are found again.
    impl_->Rebuild();
  } else {
    // Deleted records stay in the table, marked.
    for (int r = row; r < row + count; ++r) impl_->chunks.erase(r / impl_->chunk_size);
    // The row count stays the same here, so a successful call removes no row from the view: the
    // rows are read again with their deleted mark.
    emit dataChanged(index(row, 0), index(row + count - 1, std::max(0, columnCount() - 1)));
    emit headerDataChanged(Qt::Vertical, row, row + count - 1);
  }
  return ok;
}

bool DataSetModel::canFetchMore(const QModelIndex& parent) const {
  // Views call this and then fetchMore as they near the last row, so that an ordered table is
  // walked only as far as it is scrolled.
  return !parent.isValid() && impl_->CanFetch();
}

void DataSetModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) impl_->FetchMore();
}

}  // namespace qv
