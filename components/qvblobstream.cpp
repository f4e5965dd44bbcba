#include "components/qvblobstream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <typeinfo>

#include "components/qvfiledataset.h"
#include "engine/memo/memostream.h"
#include "engine/services/errors.h"

namespace qv {

namespace {

int32_t ToCount(size_t count) {
  return static_cast<int32_t>(std::min<size_t>(count, std::numeric_limits<int32_t>::max()));
}

int32_t LoadBlock(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void StoreBlock(uint8_t* p, int32_t block) {
  const auto v = static_cast<uint32_t>(block);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TQvFileDataSet* FileDataSetOf(TBlobField& field) {
  auto* dataset = dynamic_cast<TQvFileDataSet*>(field.GetDataSet());
  if (dataset == nullptr) throw std::bad_cast();
  return dataset;
}

}  // namespace

TQvBlobStream::TQvBlobStream(TBlobField& field, bool detect_oem, BlobStreamMode mode)
    : field_(field), dataset_(FileDataSetOf(field)), mode_(mode) {
  dataset_->DirectOpenClose(true);
  dataset_->SelectArea("CreateBlobStream");
  if (field_.FieldNo() < 1) {
    mode_ = BlobStreamMode::bmRead;
    return;
  }
  if (dataset_->ActiveBuffer() == nullptr) {
    // No record to read from (an empty dataset): nothing to read, and a
    // memo written now would belong to no record.
    if (mode_ == BlobStreamMode::bmRead) return;
    dataset_->DirectOpenClose(false);
    RaiseDatabaseError(kDataSetEmpty, dataset_->Name);
  }
  uint8_t* slot = Slot();
  old_block_ = LoadBlock(slot);
  if (mode_ == BlobStreamMode::bmRead) {
    CreateBlobDescriptor(detect_oem, old_block_, bsRead);
  } else {
    StoreBlock(slot, CreateBlobDescriptor(detect_oem, old_block_, bsWrite));
  }
  memo_open_ = true;
}

uint8_t* TQvBlobStream::Slot() const {
  const size_t i = static_cast<size_t>(field_.FieldNo() - 1);
  return dataset_->ActiveBuffer() + dataset_->FieldOffsets().at(i);
}

size_t TQvBlobStream::Read(void* buffer, size_t count) {
  dataset_->SelectArea("ReadBlobStream");
  if (!memo_open_) return 0;
  const int32_t got = ReadBlobStream(buffer, ToCount(count));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t TQvBlobStream::Write(const void* buffer, size_t count) {
  dataset_->SelectArea("WriteBlobStream");
  if (!memo_open_) return 0;
  const int32_t put = WriteBlobStream(buffer, ToCount(count));
  if (put > 0) modified_ = true;
  return put > 0 ? static_cast<size_t>(put) : 0;
}

int64_t TQvBlobStream::Seek(int64_t offset, SeekOrigin origin) {
  dataset_->SelectArea("SeekBlobStream");
  if (!memo_open_) return 0;
  const int32_t a = static_cast<int32_t>(std::clamp<int64_t>(
      offset, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  return SeekBlobStream(a, static_cast<int>(origin));
}

void TQvBlobStream::Finish() {
  dataset_->SelectArea("DestroyBlobStream");
  std::exception_ptr failure;
  if (mode_ != BlobStreamMode::bmRead && memo_open_) {
    if (!modified_ && mode_ == BlobStreamMode::bmWrite) {
      // Nothing written: the field ends up empty. That is a change only when
      // it held a memo before, and only when the new memo was begun: after a
      // failed start (the memo file locked elsewhere) the record image keeps
      // the memo it had, and the next post stores that one.
      if (LoadBlock(Slot()) != 0) {
        StoreBlock(Slot(), 0);
        modified_ = old_block_ != 0;
      }
    } else if (!modified_) {
      // A read-write stream left unwritten keeps the memo the field had.
      StoreBlock(Slot(), old_block_);
    }
    // What was written reaches the record image in either write mode, so
    // that the next post stores the new block.
    if (modified_) {
      try {
        const DataSetState state = dataset_->State();
        if (state != DataSetState::dsEdit && state != DataSetState::dsInsert) {
          // The edit of a shared table reads the record again as it begins:
          // the new block stays in the field all the same.
          const int32_t written = LoadBlock(Slot());
          dataset_->Edit();
          StoreBlock(Slot(), written);
        }
        dataset_->BufferToImage(dataset_->ActiveBuffer(), -1);
      } catch (...) {
        // The record cannot take the change (the edit was refused): it keeps
        // the memo it had. The stream is finished all the same, so that the
        // memo file's lock is given back, and the failure is raised after.
        failure = std::current_exception();
        if (dataset_->ActiveBuffer() != nullptr) StoreBlock(Slot(), old_block_);
        modified_ = false;
      }
    }
  }
  if (memo_open_) DestroyBlobDescriptor();
  if (modified_) {
    try {
      dataset_->DataEvent(DataEventKind::deFieldChange, reinterpret_cast<intptr_t>(&field_));
    } catch (...) {
      dataset_->InternalHandleException();
    }
  }
  dataset_->DirectOpenClose(false);
  if (failure) std::rethrow_exception(failure);
}

TQvBlobStream::~TQvBlobStream() {
  // Nothing leaves a destructor: failures go to the host's handler.
  try {
    Finish();
  } catch (...) {
    try {
      dataset_->InternalHandleException();
    } catch (...) {
    }
  }
}

}  // namespace qv
