/*
 * Keeps a window of neighbouring records of a descendant's cursor in a ring of buffers, and moves,
 * edits and re-reads it. The ring is allocated one buffer larger than buffer_count_: the first
 * record_count_ buffers hold rows, and the one after them is the spare that the next read fills.
 * active_record_ is the row the user stands on, current_record_ the row the descendant's cursor
 * stands on (-1 when unknown), so a read first brings the cursor to the right row. Navigation
 * settles a pending edit through CheckBrowseMode, changes the ring and then tells the links
 * through DataEvent. Posting, cancelling and deleting end in Resync, which rebuilds the ring
 * around the cursor.
 */
#include "components/dataset/dataset.h"

#include <algorithm>
#include <cstdlib>

#include "components/dataset/datalink.h"
#include "components/dataset/text_internal.h"
#include "engine/platform/codepage.h"

namespace qv {

using dataset_internal::Fill;
using dataset_internal::Upper;

DataSet::DataSet() = default;

DataSet::~DataSet() {
  // A descendant that still holds buffers must have closed in its own
  // destructor (DestroyDataSet); here only the links are let go.
  const std::vector<DataLink*> links = std::move(links_);
  // The list is emptied, and dataset_ cleared below, before ActiveChanged runs, so an observer
  // called from here finds its link already detached.
  links_.clear();
  for (DataLink* link : links) {
    link->dataset_ = nullptr;
    link->editing_ = false;
    if (link->active_) {
      link->active_ = false;
      link->ActiveChanged();
    }
  }
}

void DataSet::DestroyDataSet() {
  // RemoveLink reads this flag and leaves the ring's size alone when links go away during the
  // close.
  destroying_ = true;
  try {
    Close();
  } catch (...) {
    // A failing close cannot be reported from a destructor; the buffers are
    // freed either way.
  }
  // After a close that reached CloseCursor the ring is already empty; the loop matters when the
  // close failed earlier, for instance in DoBeforeClose.
  for (RecordBuffer& b : buffers_)
    if (b != nullptr) FreeRecordBuffer(b);
  buffers_.clear();
}

// ---------------------------------------------------------------------------
// Opening and closing.

void DataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor();
    } catch (...) {
      CloseCursor();
      state_ = DataSetState::dsInactive;
      throw;
    }
    // InternalOpen may return without an exception and still have no cursor; the dataset then
    // stays inactive and DoAfterOpen does not run.
    if (!IsCursorOpen()) {
      CloseCursor();
      return;
    }
    // The links hear of the open once the ring is filled.
    state_ = DataSetState::dsBrowse;
    modified_ = false;
    try {
      // SetBufferCount ignores an inactive dataset, so the state had to become dsBrowse before the
      // ring can be allocated.
      UpdateBufferCount();
      ClearBuffers();
      InternalFirst();
      GetNextRecords();
    } catch (...) {
      state_ = DataSetState::dsInactive;
      CloseCursor();
      throw;
    }
    // Set after the reads, because ActivateBuffers clears both flags when the first record
    // arrives. An empty table ends with both true.
    bof_ = true;
    eof_ = record_count_ == 0;
    DataEvent(DataEventKind::deUpdateState, 0);
    DataEvent(DataEventKind::deDataSetChange, 0);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoBeforeClose();
    // The state event goes out while the buffers and the cursor still exist; CloseCursor takes
    // them away afterwards.
    SetState(DataSetState::dsInactive);
    CloseCursor();
    DoAfterClose();
  }
}

void DataSet::OpenCursor() {
  in_open_ = true;
  // Calculated fields do not count here: a dataset with nothing but an added calculated field
  // still has default fields, while one data field from AddField turns them off.
  default_fields_ = std::none_of(fields_.begin(), fields_.end(), [](const auto& f) {
    return f->Kind() == FieldKind::fkData && !f->default_;
  });
  // Done ahead of InternalOpen so that calc_fields_size_ is already known while the descendant
  // opens.
  AssignCalcOffsets();
  try {
    InternalOpen();
  } catch (...) {
    in_open_ = false;
    throw;
  }
  in_open_ = false;
}

// Also the clean-up after a failed open, so it copes with a ring that was not allocated and a
// cursor that is not open.
void DataSet::CloseCursor() {
  for (RecordBuffer& b : buffers_)
    if (b != nullptr) FreeRecordBuffer(b);
  buffers_.clear();
  buffer_count_ = 0;
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
  calc_buffer_ = nullptr;
  // in_open_ covers a call made while InternalOpen is still running, when IsCursorOpen may not yet
  // answer true for a half-opened cursor.
  if (IsCursorOpen() || in_open_) {
    InternalClose();
  }
  BindFields(false);
}

void DataSet::CheckActive() const {
  if (!Active()) RaiseDatabaseError(kDataSetClosed, Name);
}

// ---------------------------------------------------------------------------
// Fields.

TField* DataSet::FindField(const std::string& name) const {
  // Both names are upper-cased, so case makes no difference; the first match in the order of
  // fields_ wins. Gives nullptr for an unknown name, where FieldByName raises.
  const std::string want = Upper(name);
  for (const auto& f : fields_)
    if (Upper(f->FieldName()) == want) return f.get();
  return nullptr;
}

TField& DataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) RaiseDatabaseError(Fill(kFieldNotFound, name), Name);
  return *f;
}

TField& DataSet::AddField(std::unique_ptr<TField> field) {
  // Offsets and calc_fields_size_ are worked out when the cursor opens, so the set of fields may
  // not grow while it is open.
  if (Active()) RaiseDatabaseError(kDataSetOpen, Name);
  field->dataset_ = this;
  // Marks the field as the application's own: DestroyFields leaves it in place. The reference
  // returned below survives later additions, since the vector holds pointers and the field itself
  // does not move.
  field->default_ = false;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

void DataSet::CreateFields() {
  // Default fields come first, in definition order; fields added by the
  // application (calculated ones) follow.
  std::vector<std::unique_ptr<TField>> made;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const FieldDef& def = field_defs_[i];
    // A field the application added under this name takes the place of the default one.
    if (FindField(def.Name) != nullptr) continue;
    FieldClass make = GetFieldClass(def.DataType);
    // A column whose type has no field class gets no field, without an error.
    if (make == nullptr) continue;
    std::unique_ptr<TField> f = make();
    f->name_ = def.Name;
    if (def.DataType == TFieldType::ftString) f->size_ = def.Size;
    f->Required = def.Required;
    f->dataset_ = this;
    f->default_ = true;
    made.push_back(std::move(f));
  }
  for (auto& f : fields_) made.push_back(std::move(f));
  fields_ = std::move(made);
  DataEvent(DataEventKind::deLayoutChange, 0);
}

// Binding looks up each data field's definition by name and takes over its number; unbinding sets
// the number back to 0. A missing definition raises midway, with the fields before it already
// bound.
void DataSet::BindFields(bool binding) {
  for (auto& f : fields_) {
    if (f->Kind() != FieldKind::fkData) continue;
    if (!binding) {
      f->field_no_ = 0;
      continue;
    }
    const FieldDef* def = field_defs_.Find(f->FieldName());
    if (def == nullptr) RaiseDatabaseError(Fill(kFieldNotFound, f->FieldName()), Name);
    f->field_no_ = def->FieldNo;
  }
}

void DataSet::DestroyFields() {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [](const auto& f) { return f->default_; }),
      fields_.end());
}

void DataSet::AssignCalcOffsets() {
  // The calculated fields lie one after another, each taking one byte more than its data. With
  // data sizes 4 and 8 the offsets are 0 and 5, and calc_fields_size_ becomes 14.
  int offset = 0;
  for (auto& f : fields_) {
    if (f->Kind() != FieldKind::fkCalculated) continue;
    f->offset_ = offset;
    f->field_no_ = 0;
    offset += 1 + f->DataSize();
  }
  calc_fields_size_ = offset;
}

// This and the following functions down to Locate answer for a dataset without the ability in
// question: no stream, no record, no valid bookmark, nothing found.
std::unique_ptr<Stream> DataSet::CreateBlobStream(TField&, BlobStreamMode) {
  return nullptr;
}

bool DataSet::GetCurrentRecord(RecordBuffer) {
  return false;
}

bool DataSet::BookmarkValid(const Bookmark&) {
  return false;
}

int DataSet::CompareBookmarks(const Bookmark&, const Bookmark&) {
  return 0;
}

bool DataSet::Locate(const std::string&, const std::vector<std::string>&, unsigned) {
  return false;
}

int DataSet::TextPage() const {
  return platform::AnsiCodePage();
}

std::string DataSet::TextToUtf8(const std::string& text) const {
  return platform::PageToUtf8(TextPage(), text);
}

std::string DataSet::TextFromUtf8(const std::string& utf8) const {
  const int page = TextPage();
  // A character takes no more bytes in any page than in UTF-8.
  std::string text(utf8.size(), '\0');
  // The conversion's result is the length the text is cut to. An "é" takes two bytes in UTF-8 and
  // one in a single-byte page such as 1252, so a buffer of 2 shrinks to 1.
  size_t chars = 0, lost = 0;
  text.resize(platform::Utf8ToPageBuff(page, utf8.data(), utf8.size(), text.data(), text.size(),
                                       &chars, &lost));
  // Raising keeps a text with lost characters from being stored unnoticed.
  if (lost > 0)
    RaiseDatabaseError(
        "'" + utf8 + "' holds characters that code page " + std::to_string(page) + " lacks", Name);
  return text;
}

void DataSet::InternalHandleException() {}

void DataSet::GetCalcFields(RecordBuffer buffer) {
  if (calc_fields_size_ == 0 || buffer == nullptr) return;
  // In dsCalcFields ActiveBuffer answers calc_buffer_, so the handler works on the buffer given
  // here even when it is not the active row. The old state comes back on both ways out.
  const DataSetState saved = SetTempState(DataSetState::dsCalcFields);
  calc_buffer_ = buffer;
  try {
    // Cleared first, so a field the handler does not set keeps no value from an earlier record.
    ClearCalcFields(buffer);
    DoOnCalcFields();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// Unlike SetState this tells no link and leaves modified_ alone. The caller has to hand the
// returned state to RestoreState, also after an exception.
DataSetState DataSet::SetTempState(DataSetState state) {
  const DataSetState old = state_;
  state_ = state;
  return old;
}

void DataSet::RestoreState(DataSetState state) {
  state_ = state;
}

// ---------------------------------------------------------------------------
// Buffers.

RecordBuffer DataSet::ActiveBuffer() const {
  if (state_ == DataSetState::dsCalcFields) return calc_buffer_;
  if (buffers_.empty()) return nullptr;
  // An edit or insertion keeps its buffer even when a step of the
  // descendant emptied the ring meanwhile.
  if (record_count_ == 0 && state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
    return nullptr;
  return buffers_[static_cast<size_t>(active_record_)];
}

void DataSet::UpdateBufferCount() {
  // Starts at 1, so a dataset without links still holds one row. Links showing 5 and 20 rows give
  // a ring of 20.
  int count = 1;
  for (DataLink* link : links_) count = std::max(count, link->buffer_count_);
  SetBufferCount(count);
}

void DataSet::SetBufferCount(int count) {
  if (!Active()) return;
  // The extra buffer is the spare that GetNextRecord and GetPriorRecord read into.
  if (count == buffer_count_ && buffers_.size() == static_cast<size_t>(count) + 1) return;
  const int old_records = record_count_;
  if (count < buffer_count_ && record_count_ > 0) {
    // Keep the active record: drop records from the front as needed.
    const int shift = std::max(0, active_record_ - (count - 1));
    if (shift > 0) {
      // Ten rows with row 7 active, cut to five: shift is 7 - 4 = 3, the first three buffers
      // rotate behind the others, the active row becomes 4, and the seven rows left are then
      // limited to five. A cursor row that was dropped becomes -1.
      std::rotate(buffers_.begin(), buffers_.begin() + shift, buffers_.begin() + record_count_);
      active_record_ -= shift;
      if (current_record_ >= 0) current_record_ -= shift;
      if (current_record_ < 0) current_record_ = -1;
      record_count_ -= shift;
    }
    record_count_ = std::min(record_count_, count);
    if (current_record_ >= record_count_) current_record_ = -1;
  }
  // The rows to keep are at the front by now, so the surplus can be freed from the back.
  while (buffers_.size() > static_cast<size_t>(count) + 1) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  while (buffers_.size() < static_cast<size_t>(count) + 1) buffers_.push_back(AllocRecordBuffer());
  buffer_count_ = count;
  // Filling up moves the descendant's cursor, so it is left out during an edit or insertion.
  // Following records are read first, and prior ones make up for a table that ends too soon.
  if (state_ == DataSetState::dsBrowse && record_count_ > 0) {
    GetNextRecords();
    if (record_count_ < buffer_count_) GetPriorRecords();
  }
  if (record_count_ != old_records) DataEvent(DataEventKind::deDataSetChange, 0);
}

// Empties the ring in its bookkeeping alone: the buffers stay allocated for the next reads.
void DataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
}

// Declares buffers_[0] the sole row, with the cursor on it; the caller must have filled that
// buffer.
void DataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = eof_ = false;
}

void DataSet::SetCurrentRecord(int index) {
  // Saves a repositioning when the cursor is known to be on the row. Otherwise index must name a
  // filled row, as its buffer tells where to go.
  if (current_record_ == index) return;
  RecordBuffer b = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case BookmarkFlag::bfCurrent:
    case BookmarkFlag::bfInserted:
      InternalSetToRecord(b);
      break;
    // A row inserted into an empty ring carries bfBOF and an appended one bfEOF. Neither has a
    // record of its own to return to, so the cursor goes to that end of the table.
    case BookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case BookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void DataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool DataSet::GetNextRecord() {
  GetMode mode = GetMode::gmNext;
  if (record_count_ > 0) {
    // gmNext counts from the cursor, which may stand on another row after an edit or a read at the
    // other end.
    SetCurrentRecord(record_count_ - 1);
    // If the last row is an insertion flagged bfCurrent, the record under the cursor is read
    // itself, where gmNext would step past it.
    if (state_ == DataSetState::dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(buffers_[static_cast<size_t>(active_record_)]) == BookmarkFlag::bfCurrent)
      mode = GetMode::gmCurrent;
  }
  const bool ok =
      GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) == GetResult::grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else if (record_count_ < buffer_count_) {
      ++record_count_;
    } else {
      // Full: the first record leaves the ring, the new one is last.
      std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.begin() + record_count_ + 1);
    }
    // The cursor stands on the record just read, now the last row. In a full ring A B C with D in
    // the spare, the rotation gives B C D A: D is row 2 and A's buffer is the new spare.
    // active_record_ is not adjusted, which MoveBy relies on.
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool DataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], GetMode::gmPrior, true) ==
                  GetResult::grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      // The new record goes first; when full, the last one leaves the ring.
      std::rotate(buffers_.begin(), buffers_.begin() + record_count_,
                  buffers_.begin() + record_count_ + 1);
      // With room left the other rows moved down by one, and active_record_ follows to keep naming
      // the same record. In a full ring A B C with Z read, the result is Z A B with C as the
      // spare, and active_record_ keeps its number.
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int DataSet::GetNextRecords() {
  // Stops at a full ring or at the end of the table, and answers the number of records read.
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int DataSet::GetPriorRecords() {
  // Rows put in front push active_record_ along, so filling up this way does not change the active
  // record.
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

void DataSet::Resync(unsigned mode) {
  RecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  // With rmExact a record that is gone raises an error. Without it the next record takes its
  // place, then the prior one, and if none can be read the ring ends empty.
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, GetMode::gmCurrent, true) != GetResult::grOK)
      RaiseDatabaseError(kRecordNotFound, Name);
  } else if (GetRecord(spare, GetMode::gmCurrent, false) != GetResult::grOK &&
             GetRecord(spare, GetMode::gmNext, false) != GetResult::grOK &&
             GetRecord(spare, GetMode::gmPrior, false) != GetResult::grOK) {
    ClearBuffers();
    DataEvent(DataEventKind::deDataSetChange, 0);
    return;
  }
  // The number of rows wanted before the record: half the ring for rmCenter (5 of 11), otherwise
  // the old active row, so that the record keeps its place on the screen.
  int count = (mode & rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  // The record just read becomes the only one, then the ring is refilled
  // around it.
  std::swap(buffers_[0], buffers_[static_cast<size_t>(record_count_)]);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Rows after the record fill the rest; if the table ends first, more prior rows are read, and
    // the active row ends lower than asked.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(DataEventKind::deDataSetChange, 0);
    throw;
  }
  DataEvent(DataEventKind::deDataSetChange, 0);
}

// ---------------------------------------------------------------------------
// Navigation.

void DataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    // The ring was emptied before the failure, so the links are told of it here too.
    bof_ = true;
    DataEvent(DataEventKind::deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(DataEventKind::deDataSetChange, 0);
  DoAfterScroll();
}

void DataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Reads backwards from the end. With a ring of 3 and 10 records it reads 10, 9 and 8; the ring
    // holds 8 9 10, and active_record_ has moved along to row 2, the last record.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(DataEventKind::deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(DataEventKind::deDataSetChange, 0);
  DoAfterScroll();
}

int DataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // At an end already reached no event runs and the links hear nothing.
  if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
  DoBeforeScroll();
  bof_ = eof_ = false;
  const int old_records = record_count_;
  int scroll = 0;  // how far the ring's contents moved: -1 per record dropped at the front
  try {
    while (distance > 0) {
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
      } else {
        // Noted before the read, which may itself fill the ring.
        const int dropped = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        scroll -= dropped;
        // After an append the active row steps onto the new record. In a full ring the contents
        // moved up instead, so the last row already names it.
        if (active_record_ < record_count_ - 1) ++active_record_;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (active_record_ > 0) {
        --active_record_;
      } else {
        const int dropped = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        scroll += dropped;
        // GetPriorRecord moved active_record_ along with its old record; 0 is the row of the new
        // one.
        if (dropped == 0) active_record_ = 0;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    DataEvent(DataEventKind::deDataSetChange, 0);
    throw;
  }
  // A scroll event suits a window that still shares rows with the old one. In a full ring of 3
  // with row 2 active, MoveBy(2) sends a scroll of -2, while MoveBy(3) replaces the three rows and
  // sends a full change.
  if (record_count_ != old_records || std::abs(scroll) >= buffer_count_)
    DataEvent(DataEventKind::deDataSetChange, 0);
  else
    DataEvent(DataEventKind::deDataSetScroll, scroll);
  DoAfterScroll();
  // Signed like distance, and nearer to 0 when an end of the table stopped the move.
  return moved;
}

// ---------------------------------------------------------------------------
// Editing.

void DataSet::SetState(DataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // A real change of state starts with nothing modified; setting the present state again returns
  // above and keeps the flag.
  modified_ = false;
  DataEvent(DataEventKind::deUpdateState, 0);
}

void DataSet::CheckCanModify() {
  if (!GetCanModify()) RaiseDatabaseError(kReadOnlyDataSet, Name);
}

void DataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(DataEventKind::deCheckBrowseMode, 0);
  switch (state_) {
    case DataSetState::dsEdit:
    case DataSetState::dsInsert:
      // The links write their pending values into the fields here, which may set modified_, so
      // this has to come before the test. An insertion or edit nobody changed is cancelled, not
      // posted.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case DataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void DataSet::CheckOperation(void (DataSet::*op)(), const DataSetErrorEvent& on_error) {
  for (;;) {
    try {
      // Repeated for each attempt, as a failed one may have left the cursor elsewhere.
      UpdateCursorPos();
      (this->*op)();
      return;
    } catch (const AbortError&) {
      throw;
    } catch (const std::exception& e) {
      // Without a handler the error goes on to the caller. A handler may choose daAbort, which
      // turns it into an AbortError; an action other than these two runs the operation again.
      DataAction action = DataAction::daFail;
      if (on_error) on_error(*this, e, action);
      if (action == DataAction::daFail) throw;
      if (action == DataAction::daAbort) throw AbortError();
    }
  }
}

void DataSet::InitRecord(RecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, BookmarkFlag::bfInserted);
}

void DataSet::Edit() {
  if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) return;
  // There is no record to edit in an empty dataset, so editing begins a new one.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // Runs before SetState, so an operation given up here does not reach dsEdit.
  CheckOperation(&DataSet::DoInternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(DataSetState::dsEdit);
  DataEvent(DataEventKind::deRecordChange, 0);
  DoAfterEdit();
}

void DataSet::BeginInsertAppend() {
  // The checks and handlers run before the caller touches the ring, so one that raises leaves the
  // rows as CheckBrowseMode left them.
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void DataSet::EndInsertAppend() {
  SetState(DataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Back in dsBrowse, Resync rebuilds the ring from the table and the new row disappears.
    UpdateCursorPos();
    SetState(DataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by the new-record handler do not count as changes, so leaving an otherwise
  // untouched insertion cancels it.
  modified_ = false;
  DataEvent(DataEventKind::deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void DataSet::Insert() {
  BeginInsertAppend();
  // Taken before the rotation, while the active row is still the record the new one will push
  // down.
  Bookmark old_current = GetBookmark();
  // The spare buffer takes the active position; a full ring drops its last.
  std::rotate(buffers_.begin() + active_record_, buffers_.begin() + record_count_,
              buffers_.begin() + record_count_ + 1);
  // With rows A B C, row 1 active and the spare S, the rotation gives A S B C. If the ring holds
  // just three rows, C falls into the place of the spare.
  RecordBuffer b = buffers_[static_cast<size_t>(active_record_)];
  InitRecord(b);
  // The new row gets a position for the cursor: the start of the table in an empty ring, otherwise
  // the bookmark of the record it displaced.
  if (record_count_ == 0)
    SetBookmarkFlag(b, BookmarkFlag::bfBOF);
  else if (!old_current.empty())
    SetBookmarkData(b, old_current.data());
  if (record_count_ < buffer_count_) ++record_count_;
  // The cursor stood on the record now pushed down (or was lost).
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void DataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  RecordBuffer b = buffers_[0];
  InitRecord(b);
  // This flag makes GetPriorRecord send the cursor to the end of the table first, so the rows read
  // in front of the new one are the table's last. The new row stays active at the bottom.
  SetBookmarkFlag(b, BookmarkFlag::bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  // The prior reads left the cursor at the top of the ring; it returns to the end, where the new
  // row belongs.
  InternalLast();
  current_record_ = active_record_;
  EndInsertAppend();
}

void DataSet::AddRecord(const std::vector<std::string>& values, bool append) {
  BeginInsertAppend();
  std::rotate(buffers_.begin() + active_record_, buffers_.begin() + record_count_,
              buffers_.begin() + record_count_ + 1);
  RecordBuffer b = buffers_[static_cast<size_t>(active_record_)];
  InitRecord(b);
  if (record_count_ < buffer_count_) ++record_count_;
  CursorPosChanged();
  SetState(DataSetState::dsInsert);
  try {
    DoOnNewRecord();
    // Values go to the fields by position; surplus values are ignored, and fields without a value
    // keep what InitRecord and the new-record handler gave them.
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i)
      fields_[i]->SetAsString(values[i]);
    DoBeforePost();
    InternalAddRecord(b, append);
  } catch (...) {
    SetState(DataSetState::dsBrowse);
    // The temporary row is dropped by reading the ring again around the cursor.
    Resync(0);
    throw;
  }
  SetState(DataSetState::dsBrowse);
  Resync(0);
  DoAfterPost();
}

void DataSet::UpdateRecord() {
  if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert &&
      state_ != DataSetState::dsSetKey)
    RaiseDatabaseError(kNotEditing, Name);
  DataEvent(DataEventKind::deUpdateRecord, 0);
}

void DataSet::Post() {
  UpdateRecord();
  // In dsSetKey the work ends with the links having written their values.
  if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) return;
  DataEvent(DataEventKind::deCheckBrowseMode, 0);
  DoBeforePost();
  // Checked after DoBeforePost, so that its handler can still supply a required value.
  for (const auto& f : fields_) {
    if (f->Kind() == FieldKind::fkData && f->Required && !f->ReadOnly && f->IsNull())
      RaiseDatabaseError(Fill(kFieldRequired, f->FieldName()), Name);
  }
  CheckOperation(&DataSet::DoInternalPost, OnPostError);
  SetState(DataSetState::dsBrowse);
  // The posted record may now have other neighbours, so the rows around it are read again.
  Resync(0);
  DoAfterPost();
}

void DataSet::Cancel() {
  if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) return;
  DataEvent(DataEventKind::deCheckBrowseMode, 0);
  DoBeforeCancel();
  // The cursor must be on the row being given up before InternalCancel runs. Resync then reads the
  // record again, replacing the edited values in the buffer.
  UpdateCursorPos();
  InternalCancel();
  SetState(DataSetState::dsBrowse);
  Resync(0);
  DoAfterCancel();
}

void DataSet::Delete() {
  CheckActive();
  // A new row is not in the table yet, so deleting it means giving it up.
  if (state_ == DataSetState::dsInsert || state_ == DataSetState::dsSetKey) {
    Cancel();
    return;
  }
  CheckCanModify();
  if (record_count_ == 0) RaiseDatabaseError(kDataSetEmpty, Name);
  DataEvent(DataEventKind::deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&DataSet::DoInternalDelete, OnDeleteError);
  SetState(DataSetState::dsBrowse);
  // Once the deleted record can no longer be read, Resync takes the next one into its row, or the
  // prior one at the end of the table.
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

void DataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
}

// ---------------------------------------------------------------------------
// Bookmarks.

Bookmark DataSet::GetBookmark() {
  if (!Active() || state_ == DataSetState::dsCalcFields || record_count_ == 0) return {};
  RecordBuffer b = ActiveBuffer();
  // A row being inserted has no record to return to, so its bookmark is empty too; GotoBookmark
  // ignores such a bookmark.
  if (b == nullptr || GetBookmarkFlag(b) != BookmarkFlag::bfCurrent || BookmarkSize <= 0) return {};
  Bookmark out(static_cast<size_t>(BookmarkSize));
  GetBookmarkData(b, out.data());
  return out;
}

void DataSet::GotoBookmark(const Bookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // A bookmark whose record cannot be read raises an error and does not land on a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Events and links.

void DataSet::FieldChanged(TField& field) {
  DataEvent(DataEventKind::deFieldChange, reinterpret_cast<intptr_t>(&field));
}

void DataSet::DataEvent(DataEventKind event, intptr_t info) {
  if (event == DataEventKind::deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    // A calculated field set by the handler in GetCalcFields neither marks the record modified nor
    // starts another calculation, which would otherwise recurse.
    if (field->Kind() == FieldKind::fkData) {
      modified_ = true;
      if (state_ != DataSetState::dsSetKey && AutoCalcFields && calc_fields_size_ > 0) {
        GetCalcFields(ActiveBuffer());
        NotifyLinks(DataEventKind::deRecordChange, 0);
      }
    }
    field->Change();
  }
  NotifyLinks(event, info);
}

void DataSet::NotifyLinks(DataEventKind event, intptr_t info) {
  // While the controls are disabled, events shrink to two pending flags. The requests to write
  // pending values and to finish editing still go through, because Post and CheckBrowseMode depend
  // on them.
  if (disable_count_ > 0) {
    if (event == DataEventKind::deUpdateState) state_change_pending_ = true;
    if (event != DataEventKind::deUpdateRecord && event != DataEventKind::deCheckBrowseMode)
      change_pending_ = true;
    if (event != DataEventKind::deUpdateRecord && event != DataEventKind::deCheckBrowseMode) return;
  }
  // A link may detach itself while it is told; walk a copy.
  const std::vector<DataLink*> links = links_;
  // The search skips a link that an earlier one detached during this event and that may no longer
  // exist.
  for (DataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
}

void DataSet::DisableControls() {
  ++disable_count_;
}

void DataSet::EnableControls() {
  // Calls nest, and one without a matching DisableControls does nothing.
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  // The links learn once that the data may have changed meanwhile (an
  // unchanged scan excepted).
  const bool quiet = !change_pending_ && scan_unchanged_;
  // The flags are reset before the events go out, so a link that disables and enables the controls
  // in reply starts afresh.
  scan_unchanged_ = false;
  change_pending_ = false;
  const bool state_changed = state_change_pending_;
  state_change_pending_ = false;
  if (state_changed) DataEvent(DataEventKind::deUpdateState, 0);
  if (!quiet && Active()) DataEvent(DataEventKind::deDataSetChange, 0);
}

void DataSet::BeginScan() {
  DisableControls();
  ScanState s;
  // Empty when there is no current record; EndScan then does not go back. Scans nest, the latest
  // one ending first.
  s.bookmark = GetBookmark();
  s.active_record = active_record_;
  s.record_count = record_count_;
  scans_.push_back(std::move(s));
  ScanStarted();
}

void DataSet::EndScan() {
  if (scans_.empty()) return;
  const ScanState s = std::move(scans_.back());
  scans_.pop_back();
  struct Ended {  // after the way back, however it ends
    DataSet* d;
    ~Ended() { d->ScanEnded(); }
  } ended{this};
  bool same = false;
  if (Active() && state_ == DataSetState::dsBrowse && !s.bookmark.empty()) {
    try {
      InternalGotoBookmark(s.bookmark.data());
      // Resync keeps the active record at the ring position it finds.
      active_record_ = std::min(s.active_record, std::max(0, buffer_count_ - 1));
      Resync(rmExact);
      same = active_record_ == s.active_record && record_count_ == s.record_count &&
             GetBookmark() == s.bookmark;
    } catch (const std::exception&) {
      same = false;
    }
  }
  // Resync itself marked a change as pending, which is withdrawn here. Under a further
  // DisableControls the flags stay, since changes from outside this scan may be waiting too.
  if (same && disable_count_ == 1) {
    // The links see the ring exactly as before the scan.
    change_pending_ = false;
    state_change_pending_ = false;
    scan_unchanged_ = true;
  }
  EnableControls();
}

void DataSet::AddLink(DataLink* link) {
  links_.push_back(link);
  if (Active()) UpdateBufferCount();
}

void DataSet::RemoveLink(DataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  // The ring may shrink now that the link no longer asks for rows; during destruction it is left
  // as it is.
  if (Active() && !destroying_) UpdateBufferCount();
}

}  // namespace qv
