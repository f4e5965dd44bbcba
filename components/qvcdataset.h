// TQvCDataSet: the table dataset with a read-only flag and a search through
// the table engine. Locate searches the named fields record by record
// (LocateFields); SyncAfterFind brings the dataset to the record a key
// search found, or to the last record when it found none.
#pragma once

#include <string>
#include <vector>

#include "components/qvdataset.h"

namespace qv {

class TQvCDataSet : public TQvDataSet {
 public:
  // Refuses every change (the framework's "Cannot modify a read-only
  // dataset"); the lock operations then do nothing.
  bool ReadOnly = false;

  // Moves to the first record (record-number order) in which one of the
  // fields (names separated by ";", one value each, searched from the left)
  // holds its value; loCaseInsensitive and loPartialKey as the options.
  bool Locate(const std::string& key_fields, const std::vector<std::string>& key_values,
              unsigned options) override;

 protected:
  bool GetCanModify() override { return !ReadOnly; }
  // After a key search: the last record when the engine is at the end,
  // otherwise the record found.
  void SyncAfterFind();
};

}  // namespace qv
