// TQvBlobStream: the stream through which the dataset framework reads and
// writes a memo field of a DBF dataset's active record. Every read, write
// and seek goes to the memo store's stream of the dataset's work area; a
// write stream starts a new memo, and when it is destroyed the memo's block
// number goes through the record buffer into the record image, so that the
// next post stores it. At most one blob stream of a dataset exists at a
// time (the memo store keeps one stream per work area).
#pragma once

#include <cstdint>

#include "components/dataset/field.h"
#include "components/dataset/stream.h"

namespace qv {

class TQvFileDataSet;

class TQvBlobStream : public Stream {
 public:
  // The field's dataset must be a TQvFileDataSet (else std::bad_cast). A
  // field that is not a data field of the table gets a read stream that
  // opens no memo; so does a read stream of a dataset without an active
  // record (an empty one), where a write stream is refused (DatabaseError).
  // `detect_oem`: text of an OEM table is converted.
  TQvBlobStream(TBlobField& field, bool detect_oem, BlobStreamMode mode);
  // A write stream without data empties a field that held a memo (unless
  // the new memo could not be begun: the field then keeps its memo); a
  // written one puts the new block number into the record image (the
  // dataset goes into edit state for it) and tells the field's observers.
  // A read-write stream does the same when written, and when not written
  // leaves the field's memo as it was. When the dataset refuses the edit,
  // the field keeps its memo, the stream is finished (the memo file's lock
  // given back) and the failure goes to the host's handler.
  ~TQvBlobStream() override;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  BlobStreamMode Mode() const { return mode_; }

 private:
  // The memo block number in the active record buffer.
  uint8_t* Slot() const;
  void Finish();

  TBlobField& field_;
  TQvFileDataSet* dataset_;
  bool modified_ = false;
  BlobStreamMode mode_;
  bool memo_open_ = false;
  int32_t old_block_ = 0;
};

}  // namespace qv
