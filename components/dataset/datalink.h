// A DataLink ties an observer (a grid, an edit control, an item model) to a
// dataset. The dataset tells every link what happened; a link asks for as
// many record buffers as it shows rows (its BufferCount), and the dataset
// keeps the largest of those counts in its ring of buffers. A link sees a
// window of that ring, FirstRecord() onwards, that always holds the active
// record.
#pragma once

#include "components/dataset/dbtypes.h"

namespace qv {
enum class DataEventKind : uint8_t;
}

namespace qv {

class DataLink {
 public:
  DataLink() = default;
  virtual ~DataLink();
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  // Attaches to a dataset (nullptr detaches).
  void SetDataSet(DataSet* dataset);
  DataSet* GetDataSet() const { return dataset_; }

  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  // Rows this link shows; at least 1.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  // Records in this link's window, and the active record's row in it.
  int RecordCount() const;
  int ActiveRecord() const;
  // Makes row `row` of the window the dataset's active record for reading
  // its fields (a grid painting its rows); put back with the old value.
  void SetActiveRecord(int row);
  // Puts the dataset into edit state when it is browsing; false when it
  // cannot be (inactive, empty and read-only, or an error event gave up).
  bool Edit();
  // Makes every link write its pending control values into the fields.
  void UpdateRecord();
  // Moves the dataset's active record by `distance` rows.
  int MoveBy(int distance);
  // Set while the link is writing its data (UpdateData runs).
  bool Updating() const { return updating_; }
  // A read-only link never puts the dataset into edit state.
  bool ReadOnly = false;

 protected:
  // The observer's side, all empty by default.
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  // A field's value (field) or the whole active record (nullptr) changed.
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void EditingChanged() {}
  // Write the controls' pending values into the fields.
  virtual void UpdateData() {}
  // The dataset is about to leave the record (post, scroll): finish editing.
  virtual void CheckBrowseMode() {}

 private:
  friend class DataSet;
  // Called by the dataset.
  void DataEvent(DataEventKind event, intptr_t info);
  void UpdateState();
  void UpdateRange();

  DataSet* dataset_ = nullptr;
  int buffer_count_ = 1;
  int first_record_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

}  // namespace qv
