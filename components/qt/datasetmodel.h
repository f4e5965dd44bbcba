// DataSetModel: a Qt table model over any DataSet, so that standard Qt views
// browse and edit it. Columns are the dataset's visible fields, rows its
// records. The model reads records in chunks through a data link and keeps
// only a bounded number of them, so a table of any size opens at once and
// scrolls with flat memory.
//
// Rows. When the dataset is sequenced (the record number is the position),
// row r is record r + 1 and the row count is the record count. Otherwise the
// model walks the dataset forward chunk by chunk as the view asks for more
// rows (canFetchMore/fetchMore), remembering one bookmark per row seen.
//
// Values by field type: text for strings, numbers for integer and float
// fields, QDate for dates, a check box for logical fields. Editing (unless
// the dataset cannot be modified or the field is read-only) moves the
// dataset to the row, edits, assigns and posts; an error cancels the edit
// and is shown through the UI services. When the rows are not sequenced (an
// index order), a posted change may move its record: the model is reset
// after the event that posted it, and a view finds the record again.
// insertRows appends blank records at
// the end (appendRow one that is posted only once it holds a change); removeRows deletes (a deleted
// record stays as a row, marked, when the dataset shows deleted records). The vertical header shows
// the record number, with "*" in front for a record marked deleted.
#pragma once

#include <QAbstractTableModel>
#include <QVariant>
#include <memory>

#include "components/dataset/dataset.h"

namespace qv {

class DataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Roles beyond Qt's: whether the row's record is marked deleted, and the
  // field's edit mask.
  static constexpr int DeletedRole = Qt::UserRole + 1;
  static constexpr int EditMaskRole = Qt::UserRole + 2;

  explicit DataSetModel(DataSet* dataset, QObject* parent = nullptr);
  ~DataSetModel() override;

  DataSet* dataSet() const;
  // Records read per chunk, and chunks kept (least recently used dropped).
  void setChunkSize(int records);
  void setCachedChunks(int chunks);
  // Records actually read from the dataset so far, and rows held in the
  // cache now (for tests and benchmarks).
  long long recordsRead() const { return records_read_; }
  int cachedRows() const;
  // Makes the row the dataset's active record; false when it cannot move
  // there (no such row, or a pending edit could not be posted).
  bool setCurrentRow(int row);
  // The row of the dataset's active record, -1 when none.
  int currentRow() const;
  // Drops every cached row and reads the row count again.
  void reload();
  // A new record, as data-aware grids insert one: the dataset appends (its
  // insert state) and the record shows as a row after the last, taking
  // values through setData without a post; it is posted when the dataset
  // leaves the insert state with a change (CheckBrowseMode, when the view
  // moves off it), else dropped with its row. False when the dataset
  // cannot insert.
  bool appendRow();
  // The row of the record being inserted, -1 when none.
  int pendingRow() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  class Link;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable long long records_read_ = 0;
};

}  // namespace qv
