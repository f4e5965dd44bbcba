// TQvDataSet: opening and closing, record fetching, bookmarks, positions,
// editing, and the bridge operations to the table engine. The record buffer
// and the field values are in recbuffer.cpp.
#include "components/qvdataset.h"

#include <cstring>
#include <exception>

#include "engine/platform/ui.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Reports an error the way every engine command does; when the report comes
// back (errors not handled at once), the caller raises it.
[[noreturn]] void ReportAndRaise(uint16_t code, const std::string& message) {
  ReportError(code, message);
  throw EQuorvinError(LastErrorText());
}

}  // namespace

TQvDataSet::TQvDataSet() = default;

TQvDataSet::~TQvDataSet() {
  field_offsets_.clear();
  DestroyDataSet();
  field_props_.reset();
}

// Static and given the offset, so it can read a buffer without a dataset; the offset must be the
// RecordInfoOffset() of the dataset that filled the buffer.
int32_t TQvDataSet::BufferRecNo(const uint8_t* buffer, uint16_t record_info_offset) {
  return DecodeFixedInt32(buffer + record_info_offset);
}

// dsSetKey counts as editing too. Post, the while-range moves and the resync all use this test to
// spare a buffer whose values are not yet stored.
bool TQvDataSet::InEditStates() const {
  const DataSetState s = State();
  return s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsSetKey;
}

void TQvDataSet::SetDbfFileName(const std::string& name) {
  if (Loading) {
    DbfFileName = name;
    return;
  }
  // Read before Close, which would make the answer false and lose the reopening at the end.
  const bool was_active = Active();
  Close();
  std::string n = name;
  // Control characters are trimmed along with blanks. The cast to unsigned char keeps bytes from
  // 128 up from comparing as negative and being cut off as blanks.
  size_t b = 0, e = n.size();
  while (b < e && static_cast<unsigned char>(n[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(n[e - 1]) <= ' ') --e;
  n = n.substr(b, e - b);
  // The dot is looked for in the last path part alone: "data.d/CUST" becomes "data.d/CUST.DBF",
  // while "CUST.X" stays. An empty name stays empty, and InternalOpen then reports it.
  const size_t slash = n.rfind('/');
  const std::string last = slash == std::string::npos ? n : n.substr(slash + 1);
  if (!n.empty() && last.find('.') == std::string::npos) n += ".DBF";
  DbfFileName = n;
  if (MemoAsNumber()) MemoAsNumberFileNameChanged();
  if (was_active) Open();
}

// ---------------------------------------------------------------------------
// Work area.

void TQvDataSet::SelectArea(const std::string& tag) {
  if (work_area_ == 0)
    ReportAndRaise(kErrInvalidOperation,
                   "Database is not open [" + DataSet::Name + "." + tag + "]");
  if (Areas().CurrentArea != work_area_) Select(work_area_);
  // The engine works in the table's own page while it is current (also
  // when another part of the program gave it its page back meanwhile).
  if (const WorkArea* wa = CurrentWorkArea()) FollowTablePage(&wa->table);
  // These engine settings are shared by the datasets, so they are set again even when the area was
  // already current; another dataset may have changed them in between.
  Navigation().HideDeleted = HideDeletedRecs;
  Dbf().TableIsAnsi = TableLanguage == TQvTableLanguage::tlAnsi;
}

int TQvDataSet::TextPage() const {
  const WorkArea* wa = work_area_ != 0 ? Areas().WorkAreas[work_area_].get() : nullptr;
  if (wa != nullptr && wa->table.own_page && wa->table.code_page != 0) return wa->table.code_page;
  return ProgramAnsiPage();
}

void TQvDataSet::SetDesigning(bool on) {
  DataSet::SetDesigning(on);
  if (on) SetRaiseOnError(true);
}

// False inside a designer: the table is then open just while its fields are loaded, moves do
// nothing, and the dataset shows one record made from the record image.
bool TQvDataSet::KeepsTableOpen() {
  return !Designing();
}

template <class Move>
void TQvDataSet::WithoutRelation(Move move) {
  // During a cursor update the relation procedure stays in place, so that this final move can run
  // it. In a nested call the procedure is already taken out, so the inner call merely moves and
  // the outermost one puts it back.
  WorkArea* wa = CurrentWorkArea();
  if (in_cursor_update_ || wa == nullptr || !wa->relation_proc) {
    move();
    return;
  }
  std::function<void()> saved = std::move(wa->relation_proc);
  wa->relation_proc = nullptr;
  // Puts the procedure back on every way out, also when the move throws; otherwise the relation
  // would be lost for good. The move must not destroy the work area, since its pointer is used
  // here afterwards.
  struct Restore {
    WorkArea* wa;
    std::function<void()>& saved;
    ~Restore() { wa->relation_proc = std::move(saved); }
  } restore{wa, saved};
  move();
}

bool TQvDataSet::OpenWorkArea(const std::string& file_name) {
  field_props_.reset();
  const uint8_t remembered = Areas().CurrentArea;
  // Plain Select instead of SelectArea, which refuses area 0, the value a closed dataset has. The
  // area really in use is read back from CurrentArea once the table is open.
  Select(work_area_);
  if (Errors().ErrorCode != 0) {
    // Kept across the return to the former area, because that Select may change the code and
    // InternalOpen decides by it whether to throw.
    const uint16_t code = Errors().ErrorCode;
    Select(remembered);
    Errors().ErrorCode = code;
    return false;
  }
  Dbf().TableIsAnsi = TableLanguage == TQvTableLanguage::tlAnsi;
  if (KeepsTableOpen()) {
    const bool ok = OpenTable(file_name);
    if (ok) {
      LoadDbfFields();
      // Set once the table is open, so a failed opening of a closed dataset leaves the number at
      // 0. It has to come before AfterTableOpen, where a descendant may call operations that go
      // through SelectArea.
      work_area_ = Areas().CurrentArea;
      field_props_ = std::make_unique<TDbfFieldProps>(true);
      AfterTableOpen();
    }
    return ok;
  }
  // Designer case: the table is opened to load its fields and closed again, yet work_area_ keeps
  // the area, so later SelectArea calls succeed. Failure shows through ErrorCode, which
  // InternalOpen checks, not through the result.
  USE(file_name);
  LoadDbfFields();
  work_area_ = Areas().CurrentArea;
  field_props_ = std::make_unique<TDbfFieldProps>(false);
  USE("");
  return true;
}

void TQvDataSet::CloseWorkArea() {
  if (work_area_ == 0) return;
  SelectArea("CloseWorkArea");
  // Released while the table is still open and its area current; after USE("") a descendant could
  // no longer reach the table.
  if (KeepsTableOpen()) ReleaseAreaState();
  USE("");
  work_area_ = 0;
}

void TQvDataSet::InternalOpen() {
  if (DbfFileName.empty()) {
    cursor_open_ = false;
    ReportError(kErrInvalidOperation, "DBF file name has not been specified for " + DataSet::Name);
  } else {
    // Cleared so that the check below sees errors of this opening and not one left by an earlier
    // command.
    Errors().ErrorCode = 0;
    cursor_open_ = OpenWorkArea(DbfFileName);
  }
  if (Errors().ErrorCode != 0) {
    throw EQuorvinError(LastErrorText());
  }
  // An opening can fail without an error code; the dataset then quietly stays without a cursor,
  // which IsCursorOpen reports.
  if (!cursor_open_) return;
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetupFieldDisplay();
  BookmarkSize = 4;
  // The parts follow each other without gaps, so record_size_ and the fields must be settled
  // first. With a record of 20 bytes and 9 bytes of calculated fields, the record info starts at
  // 29, the bookmark at 37, and the buffer takes 41 bytes.
  calc_offset_ = record_size_;
  record_info_offset_ = static_cast<uint16_t>(record_size_ + CalcFieldsSize());
  bookmark_offset_ = record_info_offset_ + 8u;
  buffer_size_ = static_cast<uint16_t>(bookmark_offset_ + 4);
}

void TQvDataSet::InternalClose() {
  if (DefaultFields()) DestroyFields();
  CloseWorkArea();
  cursor_open_ = false;
}

void TQvDataSet::InternalHandleException() {
  // Rethrowing is how the exception's type is found, and a bare throw with no exception in flight
  // would end the program. Exceptions not derived from std::exception are dropped without a
  // message.
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (const std::exception& e) {
    platform::Ui().ShowMessage(e.what());
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Buffers and bookmarks.

RecordBuffer TQvDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the bytes, so a new buffer reads as a live record with number 0.
  // One byte is the least, for a dataset whose layout is not yet computed.
  return new uint8_t[buffer_size_ == 0 ? 1 : buffer_size_]();
}

void TQvDataSet::FreeRecordBuffer(RecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TQvDataSet::GetBookmarkData(RecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + bookmark_offset_, 4);
}

void TQvDataSet::SetBookmarkData(RecordBuffer buffer, const void* data) {
  std::memcpy(buffer + bookmark_offset_, data, 4);
}

BookmarkFlag TQvDataSet::GetBookmarkFlag(RecordBuffer buffer) {
  // The flag byte sits right behind the four bytes of the record number.
  return static_cast<BookmarkFlag>(buffer[record_info_offset_ + 4]);
}

void TQvDataSet::SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) {
  buffer[record_info_offset_ + 4] = static_cast<uint8_t>(flag);
}

// A scan in a tag order holds the index's read bracket from its start to
// its end: the moves inside it are then brackets of their own only in name,
// and do not each register as a reader in the semaphore file of a shared
// table. Other programs' writers wait for the scan's end, as they wait for
// any reader. Only a browsing dataset holds it: a scan that would post a
// pending edit must not wait for itself as a reader.
void TQvDataSet::ScanStarted() {
  bool held = false;
  if (State() == DataSetState::dsBrowse && KeepsTableOpen() && work_area_ != 0 &&
      Hooks().IndexHooks != nullptr) {
    try {
      SelectArea("BeginScan");
      // In natural order the moves do not read the index at all.
      IndexLayer& index = *Hooks().IndexHooks;
      if (index.IndexInUse() && index.IndexInKeyOrder()) {
        index.SetReadSemaphoreProc(true);
        // Set after the call has returned: if taking the bracket throws, the scan is recorded as
        // not holding it and ScanEnded will not release it.
        held = true;
      }
    } catch (const std::exception&) {
      // Without it: each move takes its own bracket and meets the trouble.
    }
  }
  // Pushed for every scan, held or not, so that each ScanEnded pops the entry of its own start,
  // also when scans are nested.
  scan_brackets_.push_back(held);
}

void TQvDataSet::ScanEnded() {
  if (scan_brackets_.empty()) return;
  const bool held = scan_brackets_.back();
  scan_brackets_.pop_back();
  // With the work area closed in the meantime there is no index left to release. The entry is
  // already popped, so the pairing holds for outer scans.
  if (!held || work_area_ == 0) return;
  try {
    SelectArea("EndScan");
    if (IndexLayer* index = Hooks().IndexHooks.get()) index->SetReadSemaphoreProc(false);
  } catch (const std::exception&) {
  }
}

void TQvDataSet::InternalGotoBookmark(const void* bookmark) {
  if (KeepsTableOpen()) s_Go(DecodeFixedInt32(static_cast<const uint8_t*>(bookmark)));
}

void TQvDataSet::InternalSetToRecord(RecordBuffer buffer) {
  InternalGotoBookmark(buffer + bookmark_offset_);
}

// Tells equal from different but gives no order: any difference is 1, never -1. Bookmarks compare
// by record number, two empty ones are equal, and an empty one differs from a filled one.
int TQvDataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
  if (&a == &b) return 0;
  if (a.size() >= 4 && b.size() >= 4 && DecodeFixedInt32(a.data()) == DecodeFixedInt32(b.data()))
    return 0;
  if (a.empty() && b.empty()) return 0;
  return 1;
}

// Checking is not passive: the engine is moved to the record to read its deleted flag.
// CursorPosChanged therefore comes first, to tell the framework that the engine may leave the
// active record. An exception on the way counts as not valid.
bool TQvDataSet::BookmarkValid(const Bookmark& bookmark) {
  if (bookmark.size() < 4) return false;
  const int32_t n = DecodeFixedInt32(bookmark.data());
  try {
    if (n < 1 || n > GetRecordCount()) return false;
    CursorPosChanged();
    s_Go(n);
    if (!HideDeletedRecs) return true;
    return !Deleted();
  } catch (...) {
    return false;
  }
}

int TQvDataSet::GetRecordCount() {
  return KeepsTableOpen() ? s_RecCount() : 1;
}

int TQvDataSet::GetRecNo() {
  // With controls disabled or at most one buffer the engine's own position is the answer;
  // otherwise the number stored in the active buffer is, since the engine may stand elsewhere.
  if (ControlsDisabled() || BufferCount() <= 1 || ActiveBuffer() == nullptr) return s_RecNo();
  return BufferRecNo(ActiveBuffer(), record_info_offset_);
}

void TQvDataSet::SetRecNoImpl(int value) {
  Bookmark b(4);
  EncodeFixedInt32(b.data(), value);
  GotoBookmark(b);
}

bool TQvDataSet::IsSequenced() {
  // Record numbers are positions only in natural order with every record
  // shown: hidden deleted records, a filter or a while range leave gaps.
  if (work_area_ == 0) return false;
  SelectArea("IsSequenced");
  if (HasIndexOrder() || HideDeletedRecs || IsWhileOn()) return false;
  const WorkArea* wa = CurrentWorkArea();
  return wa == nullptr || (!wa->filter_proc && wa->filter_expr == nullptr);
}

bool TQvDataSet::IsDeleted() {
  RecordBuffer active = ActiveBuffer();
  return active != nullptr && active[0] != 0;
}

bool TQvDataSet::GetCurrentRecord(RecordBuffer buffer) {
  RecordBuffer active = ActiveBuffer();
  if (RecordCountInBuffers() == 0 || active == nullptr) return false;
  // Copies the table fields and the deleted flag; calculated fields, record info and bookmark are
  // left out, so the caller's buffer needs RecordSize() bytes.
  std::memcpy(buffer, active, record_size_);
  return true;
}

// ---------------------------------------------------------------------------
// Fetching.

GetResult TQvDataSet::GetRecord(RecordBuffer buffer, GetMode mode, bool) {
  GetResult result = GetResult::grOK;
  // In a designer every mode gives the record image, which is numbered 1 below.
  if (!KeepsTableOpen()) {
    ImageToBuffer(buffer);
  } else {
    SelectArea("GetRecord");
    const bool hidden = HideDeletedRecs;
    switch (mode) {
      case GetMode::gmCurrent:
        if (s_IsEmpty() || (s_dEOF() && s_dBOF())) return GetResult::grError;
        // Past the end there is no record to read, so the engine steps back to one; otherwise it
        // stays where it is.
        if (s_dEOF())
          s_Skip(-1);
        else
          s_Skip(0);
        ImageToBuffer(buffer);
        // A hidden deleted record fails here instead of being passed over, as the current record
        // has no direction in which to search on.
        if ((buffer[0] != 0 && hidden) || !s_InWhileRange()) result = GetResult::grError;
        break;
      case GetMode::gmNext: {
        // With both flags set the dataset has no position to continue from, so the first pass goes
        // to the top of the range. Later passes skip by one, or the loop would return to the same
        // hidden record forever.
        bool from_top = Bof() && Eof();
        do {
          if (s_IsEmpty()) {
            result = GetResult::grEOF;
            break;
          }
          if (from_top)
            s_GoTopWhile();
          else if (!s_dEOF())
            s_Skip(1);
          from_top = false;
          if (s_dEOF()) {
            result = GetResult::grEOF;
          } else {
            ImageToBuffer(buffer);
            result = GetResult::grOK;
          }
        } while (result == GetResult::grOK && buffer[0] != 0 && hidden);
        break;
      }
      case GetMode::gmPrior:
        do {
          if (s_IsEmpty()) {
            result = GetResult::grBOF;
            break;
          }
          // At the beginning the engine is not moved again; the pass just reports grBOF.
          if (!s_dBOF()) s_Skip(-1);
          if (s_dBOF()) {
            result = GetResult::grBOF;
          } else {
            ImageToBuffer(buffer);
            result = GetResult::grOK;
          }
        } while (result == GetResult::grOK && buffer[0] != 0 && hidden);
        break;
    }
    if (Errors().ErrorCode != 0) result = GetResult::grError;
  }
  if (result == GetResult::grOK) {
    GetCalcFields(buffer);
    int32_t n = 1;
    if (KeepsTableOpen()) {
      n = s_RecNo();
      // Keeps the number within the table: 11 in a table of 10 records becomes 10. The lower limit
      // is applied last, so a count of 0 still gives 1.
      const int32_t count = s_RecCount();
      if (n > count) n = count;
      if (n < 1) n = 1;
    }
    EncodeFixedInt32(buffer + record_info_offset_, n);
    SetBookmarkFlag(buffer, BookmarkFlag::bfCurrent);
    EncodeFixedInt32(buffer + bookmark_offset_, n);
  }
  return result;
}

void TQvDataSet::InternalFirst() {
  if (!KeepsTableOpen()) return;
  s_GoTopWhile();
  // Leaves the engine before the first record, so that the next gmNext, which skips by one, lands
  // on the first instead of the second. InternalLast does the same at the other end for gmPrior.
  if (!s_dBOF()) s_Skip(-1);
}

void TQvDataSet::InternalLast() {
  if (!KeepsTableOpen()) return;
  s_GoBottomWhile();
  if (!s_dEOF()) s_Skip(1);
}

int TQvDataSet::GetNextRecords() {
  const int n = DataSet::GetNextRecords();
  // Fetching leaves the engine on the last record read; this brings it back to the active one.
  s_UpdateCursorPos(false);
  return n;
}

int TQvDataSet::GetPriorRecords() {
  const int n = DataSet::GetPriorRecords();
  s_UpdateCursorPos(false);
  return n;
}

void TQvDataSet::DoAfterScroll() {
  DataSet::DoAfterScroll();
  s_UpdateCursorPos(false);
}

// ---------------------------------------------------------------------------
// Editing.

void TQvDataSet::InternalInitRecord(RecordBuffer buffer) {
  std::memset(buffer, 0, buffer_size_);
  // Blanks the work area's image as well, so that it agrees with the zeroed buffer and keeps no
  // values of the record left behind.
  s_ClearRecord();
}

void TQvDataSet::InternalEdit() {
  if (KeepsTableOpen()) s_Skip(0);
}

// A change the engine refused (errors not handled at once) fails the post or
// delete instead of passing for done.
static void RaiseRemainingError() {
  if (Errors().ErrorCode != 0) throw EQuorvinError(LastErrorText());
}

void TQvDataSet::InternalPost() {
  if (State() == DataSetState::dsEdit) {
    // Cleared first, so that RaiseRemainingError reacts to this change alone. An edit writes the
    // image as it stands, whereas an insertion first copies the whole buffer into it.
    Errors().ErrorCode = 0;
    s_ReplaceWithLock();
    RaiseRemainingError();
    s_HandleWhileAfterPost();
  } else if (State() == DataSetState::dsInsert) {
    RecordBuffer b = ActiveBuffer();
    b[0] = 0;
    BufferToImage(b, -1);
    Errors().ErrorCode = 0;
    s_AppendWithLock();
    RaiseRemainingError();
    s_HandleWhileAfterInsert();
  }
}

void TQvDataSet::InternalAddRecord(RecordBuffer buffer, bool) {
  // The new record must be stored as live, whatever flag the buffer brought along.
  buffer[0] = 0;
  BufferToImage(buffer, -1);
  Errors().ErrorCode = 0;
  s_AppendWithLock();
  RaiseRemainingError();
  s_HandleWhileAfterInsert();
}

void TQvDataSet::InternalDelete() {
  Errors().ErrorCode = 0;
  s_DeleteWithLock();
  RaiseRemainingError();
}

void TQvDataSet::DoAfterDelete() {
  // With no record left in the buffers, the engine looks for one at the bottom of the range, or
  // blanks the active buffer if there is none.
  if (RecordCountInBuffers() == 0) s_GoBottomWhile();
  DataSet::DoAfterDelete();
}

void TQvDataSet::DoBeforeCancel() {
  DataSet::DoBeforeCancel();
  // The state still tells what is being cancelled: an edit looks for a neighbour within the range,
  // an insertion returns to the last record remembered there.
  if (State() == DataSetState::dsEdit)
    s_HandleWhileAfterPost();
  else
    s_HandleWhileAfterInsert();
}

void TQvDataSet::Post() {
  if (InEditStates()) DataSet::Post();
}

void TQvDataSet::DataEvent(DataEventKind event, intptr_t info) {
  if (event == DataEventKind::deDataSetChange && resync_pending_) SyncAfterCommand();
  DataSet::DataEvent(event, info);
}

void TQvDataSet::SyncAfterCommand() {
  // After an error or with controls disabled, just the active buffer is refreshed. The full resync
  // waits for a later deDataSetChange, which comes back here through DataEvent.
  if (Errors().ErrorCode != 0 || ControlsDisabled()) {
    if (BufferCount() > 0) ImageToBuffer(Buffer(ActiveRecordIndex()));
    resync_pending_ = true;
  } else {
    ResyncFromArea();
  }
}

void TQvDataSet::ResyncFromArea() {
  struct Flag {
    bool& f;
    ~Flag() { f = false; }
  } flag{in_resync_};
  in_resync_ = true;
  // Cleared before the buffers are refilled: a deDataSetChange sent meanwhile would otherwise
  // start another resync from DataEvent. The in_resync_ flag likewise keeps s_UpdateCursorPos from
  // moving the engine.
  resync_pending_ = false;
  SelectArea("ResyncFromArea");
  WithoutRelation([&] {
    if (dEOF() && dBOF()) {
      s_ClearActive();
      Resync(0);
    } else if (!InEditStates()) {
      Resync(0);
    } else {
      Cancel();
    }
    // Resync and Cancel can run event handlers that select another area, and the plain engine
    // calls below work on whichever is current.
    SelectArea("ResyncFromArea");
    if (dEOF() && dBOF())
      s_ClearActive();
    else
      UpdateCursorPos();
  });
}

// ---------------------------------------------------------------------------
// Bridge operations.

void TQvDataSet::s_ClearRecord() {
  SelectArea("s_ClearRecord");
  ClearRecord();
}

void TQvDataSet::s_ClearActive() {
  SelectArea("s_ClearActive");
  // A pending edit or insertion owns the active buffer (and its values in
  // the image): moving the engine off the records for it must not blank it.
  if (InEditStates()) return;
  // The image is blanked first because the active buffer is refilled from it.
  ClearRecord();
  ClearBuffers();
  if (BufferCount() > 0) ImageToBuffer(Buffer(ActiveRecordIndex()));
}

void TQvDataSet::s_Skip(int32_t n) {
  SelectArea("s_Skip");
  if (s_IsEmpty()) return;
  WithoutRelation([&] { SKIP(n); });
}

void TQvDataSet::s_Go(int32_t n) {
  SelectArea("s_Go");
  if (RecCount() == 0) return;
  // A move to the current record is dropped, except in a cursor update, where GO must run so that
  // the relation procedure gets its turn.
  if (n == qv::RecNo() && !in_cursor_update_) return;
  WithoutRelation([&] { GO(n); });
  // While browsing, a target outside the while range ends past the table's end with the active
  // buffer blanked, not on the range's last record.
  if (!WhileHolds()) s_GoBottomWhile();
}

bool TQvDataSet::s_IsEmpty() {
  SelectArea("s_IsEmpty");
  return RecCount() == 0;
}

int32_t TQvDataSet::s_RecNo() {
  SelectArea("s_RecNo");
  return qv::RecNo();
}

int32_t TQvDataSet::s_RecCount() {
  SelectArea("s_RecCount");
  return RecCount();
}

bool TQvDataSet::s_dBOF() {
  SelectArea("s_dBOF");
  return dBOF();
}

bool TQvDataSet::s_dEOF() {
  SelectArea("s_dEOF");
  return dEOF();
}

bool TQvDataSet::s_InWhileRange() {
  // A record being edited may already hold values that break the while condition; it still counts
  // as inside until it is posted.
  if (InEditStates()) return true;
  SelectArea("s_InWhileRange");
  return WhileHolds();
}

void TQvDataSet::s_GoTopWhile() {
  SelectArea("s_GoTopWhile");
  if (RecCount() == 0) return;
  if (!IsWhileOn()) {
    GoTop();
    if (dBOF()) s_ClearActive();
    return;
  }
  if (WhileHolds() || InEditStates()) {
    // Walks back one record at a time and keeps the last one not hidden; 0 means none was found.
    // In a range of records 4 to 7, starting at 6 with 4 deleted and hidden, it notes 6, then 5,
    // and goes to 5.
    int32_t remembered = 0;
    for (;;) {
      if (!Deleted() || !HideDeletedRecs) remembered = qv::RecNo();
      if (dBOF()) break;
      SKIP(-1);
      if (dBOF()) break;
    }
    if (remembered != 0) GO(remembered);
  } else {
    // Outside the range there is no point to walk from, so the engine is parked past the last
    // record and the active buffer blanked.
    GoBottom();
    SKIP(1);
    s_ClearActive();
  }
}

void TQvDataSet::s_GoBottomWhile() {
  SelectArea("s_GoBottomWhile");
  if (RecCount() == 0) return;
  if (!IsWhileOn()) {
    GoBottom();
    if (dEOF()) s_ClearActive();
    return;
  }
  if (WhileHolds() || InEditStates()) {
    // The same walk forwards: in a range of 4 to 7, from 5 with 7 deleted and hidden, it ends on
    // 6.
    int32_t remembered = 0;
    for (;;) {
      if (!Deleted() || !HideDeletedRecs) remembered = qv::RecNo();
      if (dEOF()) break;
      SKIP(1);
      if (dEOF()) break;
    }
    if (remembered != 0) GO(remembered);
  } else {
    GoBottom();
    SKIP(1);
    s_ClearActive();
  }
}

void TQvDataSet::s_UpdateCursorPos(bool by_number) {
  // Stops re-entry through the moves made below, and keeps the engine still during a resync, in a
  // designer and while the dataset is being destroyed.
  if (in_resync_ || in_cursor_update_ || !KeepsTableOpen() || Destroying()) return;
  if (RecordCountInBuffers() == 0) last_while_record_ = 0;
  SelectArea("s_UpdateCursorPos");
  if (dEOF() && dBOF()) return;
  CursorPosChanged();
  // By number, the engine goes straight to the active buffer's record and stays put if already
  // there. Otherwise the framework does the positioning, with in_cursor_update_ set so that s_Go
  // moves even to the same record.
  if (by_number) {
    RecordBuffer active = ActiveBuffer();
    if (active != nullptr) {
      const int32_t n = BufferRecNo(active, record_info_offset_);
      if (n != qv::RecNo()) GO(n);
    }
  } else {
    struct Flag {
      bool& f;
      ~Flag() { f = false; }
    } flag{in_cursor_update_};
    in_cursor_update_ = true;
    UpdateCursorPos();
  }
  // Positioning can run the relation procedure, which may leave another area current.
  SelectArea("s_UpdateCursorPos");
  // Remembered so that s_HandleWhileAfterInsert has a record to return to.
  if (WhileHolds()) last_while_record_ = qv::RecNo();
}

void TQvDataSet::s_HandleWhileAfterInsert() {
  SelectArea("s_HandleWhileAfterInsert");
  // Applies when the new record falls outside the range. The bounds rule out 0, which means
  // nothing was remembered, and a number beyond the present end of the table.
  if (!WhileHolds() && last_while_record_ >= 1 && last_while_record_ <= RecCount())
    GO(last_while_record_);
}

void TQvDataSet::s_HandleWhileAfterPost() {
  SelectArea("s_HandleWhileAfterPost");
  if (WhileHolds()) return;
  // The changed record may have left the range. One step back is tried, then one step forward from
  // there, before s_GoBottomWhile; during a post the state is still dsEdit, so that call walks
  // forward instead of parking at the end.
  if (!dBOF()) SKIP(-1);
  if (WhileHolds()) return;
  if (!dEOF()) SKIP(1);
  if (WhileHolds()) return;
  s_GoBottomWhile();
}

void TQvDataSet::DirectOpenClose(bool open) {
  if (!Active()) {
    ReportError(kErrInvalidOperation, "DataSet must be active. " + DataSet::Name);
    return;
  }
  if (KeepsTableOpen()) return;
  if (open) {
    SelectArea("DirectOpenClose");
    USE(DbfFileName);
  } else {
    // Acts on the current area, so the area selected by the opening call must still be current
    // here.
    USE("");
  }
}

}  // namespace qv
