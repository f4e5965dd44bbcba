/*
 * Keeps an observer's window on the ring of record buffers of its dataset. The dataset reports
 * through DataEvent, which first brings the cached state and the window up to date and then calls
 * the matching virtual handler. Rows of the window are ring positions less first_record_, so
 * UpdateRange has to run whenever the active record or either buffer count changes.
 */
#include "components/dataset/datalink.h"

#include <algorithm>

#include "components/dataset/dataset.h"

namespace qv {

DataLink::~DataLink() {
  // Virtual calls made from here reach the base class handlers, as the derived part is already
  // gone.
  SetDataSet(nullptr);
}

void DataLink::SetDataSet(DataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->RemoveLink(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->AddLink(this);
  UpdateState();
}

void DataLink::SetBufferCount(int count) {
  if (count < 1) count = 1;
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (dataset_ != nullptr && dataset_->Active()) {
    dataset_->UpdateBufferCount();
    UpdateRange();
  }
}

int DataLink::RecordCount() const {
  if (!active_) return 0;
  return std::max(0, std::min(buffer_count_, dataset_->record_count_ - first_record_));
}

int DataLink::ActiveRecord() const {
  if (!active_) return 0;
  return dataset_->active_record_ - first_record_;
}

void DataLink::SetActiveRecord(int row) {
  if (!active_) return;
  dataset_->active_record_ = row + first_record_;
}

bool DataLink::Edit() {
  if (ReadOnly || !active_) return false;
  if (!editing_) dataset_->Edit();
  return editing_;
}

void DataLink::UpdateRecord() {
  if (active_) dataset_->UpdateRecord();
}

int DataLink::MoveBy(int distance) {
  return active_ ? dataset_->MoveBy(distance) : 0;
}

void DataLink::UpdateRange() {
  if (!active_) return;
  const DataSet& ds = *dataset_;
  // The window must hold the active record and stay inside the ring. With 5 rows on a ring of 10
  // and active record 7, first_record_ may be 3 to 5: 0 becomes 3 and 9 becomes 5.
  int min = ds.active_record_ - buffer_count_ + 1;
  if (min < 0) min = 0;
  int max = ds.buffer_count_ - buffer_count_;
  if (max < 0) max = 0;
  if (max > ds.active_record_) max = ds.active_record_;
  if (first_record_ < min) first_record_ = min;
  if (first_record_ > max) first_record_ = max;
}

void DataLink::UpdateState() {
  const bool active = dataset_ != nullptr && dataset_->Active();
  if (active != active_) {
    active_ = active;
    first_record_ = 0;
    if (active_) UpdateRange();
    ActiveChanged();
  }
  const DataSetState s = active_ ? dataset_->State() : DataSetState::dsInactive;
  const bool editing = s == DataSetState::dsEdit || s == DataSetState::dsInsert;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void DataLink::DataEvent(DataEventKind event, intptr_t info) {
  if (event == DataEventKind::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case DataEventKind::deFieldChange:
    case DataEventKind::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case DataEventKind::deDataSetChange:
    case DataEventKind::deLayoutChange: {
      UpdateRange();
      if (event == DataEventKind::deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case DataEventKind::deDataSetScroll: {
      // The ring's contents moved by `info` places; the window follows its
      // records where it can and keeps the active one in view.
      const int old_first = first_record_;
      first_record_ += static_cast<int>(info);
      UpdateRange();
      // What remains is the window's own shift against the records. If first_record_ is 0, info is
      // -1 and the window is held at 0, moved is 1; if it could follow from 2 to 1, moved is 0.
      const int moved = (first_record_ - old_first) - static_cast<int>(info);
      DataSetScrolled(moved);
      break;
    }
    case DataEventKind::deUpdateRecord:
      // While this is set, field changes made by UpdateData do not come back to the link as
      // RecordChanged. It is cleared on a throw too, or the link would stay deaf to them.
      updating_ = true;
      try {
        UpdateData();
      } catch (...) {
        updating_ = false;
        throw;
      }
      updating_ = false;
      break;
    case DataEventKind::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

}  // namespace qv
