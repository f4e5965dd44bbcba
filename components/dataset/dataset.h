// DataSet: a cursor over records with a ring of record buffers, the state
// machine of browsing and editing, bookmarks, fields and the events that data
// links and applications observe. It knows nothing of where the records come
// from: a descendant implements the protected record-buffer protocol below
// (fetch a record into a buffer, move to the first or last, go to a
// bookmark, post, delete, read and write a field's bytes).
//
// The buffer ring. The dataset holds BufferCount() buffers (the largest
// buffer count of its data links, at least 1) plus one spare. Records
// fetched in order fill buffers 0 .. RecordCountInBuffers()-1; the active
// record is one of them. Moving past either end of the ring fetches one more
// record from the descendant and drops the one at the other end, so the
// descendant's cursor always stands on the record of the buffer
// CurrentBuffer() names (or is marked moved, and is put back there with
// UpdateCursorPos before any operation that relies on it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/dataset/dbtypes.h"
#include "components/dataset/field.h"
#include "components/dataset/stream.h"

namespace qv {

class DataLink;

// What a data event tells the links.
enum class DataEventKind : uint8_t {
  deFieldChange,      // info: the TField that changed
  deRecordChange,     // the active record's values changed (info: TField or 0)
  deDataSetChange,    // the buffers were refilled
  deDataSetScroll,    // info: rows the ring scrolled by
  deLayoutChange,     // fields were added or changed their appearance
  deUpdateRecord,     // links must write pending values into the fields
  deUpdateState,      // the state changed (open, close, edit, browse)
  deCheckBrowseMode,  // the record is about to be left
};

// Options of Resync: find the record exactly (else a neighbour will do), and
// put it in the middle of the ring.
enum ResyncMode : unsigned { rmExact = 1, rmCenter = 2 };

// Options of Locate.
enum LocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };

class DataSet {
 public:
  DataSet();
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // The component's name, used in messages.
  std::string Name;

  // ---- Opening and closing.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != DataSetState::dsInactive; }
  void SetActive(bool value);
  DataSetState State() const { return state_; }

  // ---- Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves the active record; answers the rows actually moved.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return Active() && record_count_ == 0 && bof_ && eof_; }

  // ---- Editing.
  void Edit();
  void Insert();
  void Append();
  // Writes the edit or insertion (nothing outside those states).
  virtual void Post();
  void Cancel();
  void Delete();
  // Adds a whole record at once: the values (as texts, in field order; fewer
  // values leave the other fields as OnNewRecord left them) are written into
  // a fresh buffer and handed to the descendant in one step.
  void InsertRecord(const std::vector<std::string>& values) { AddRecord(values, false); }
  void AppendRecord(const std::vector<std::string>& values) { AddRecord(values, true); }
  // Writes the links' pending values into the fields (deUpdateRecord).
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  // Rereads the buffers around the current record.
  void Refresh();
  // Refills the buffers from the descendant's cursor (ResyncMode bits).
  void Resync(unsigned mode);

  // ---- Controls.
  // Links hear nothing while the controls are disabled; enabling them
  // again tells them once that the data changed.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  // A reader that walks the records behind the links' backs (an item model
  // filling its cache): BeginScan disables the controls and remembers the
  // position; EndScan goes back to it, refills the ring as it was, and tells
  // the links only when the ring could not be put back the same. Scroll
  // events still fire while scanning.
  void BeginScan();
  void EndScan();

  // ---- Bookmarks and positions.
  Bookmark GetBookmark();
  void GotoBookmark(const Bookmark& bookmark);
  virtual bool BookmarkValid(const Bookmark& bookmark);
  // 0 when both name the same record; the descendant's order otherwise.
  virtual int CompareBookmarks(const Bookmark& a, const Bookmark& b);
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoImpl(value); }
  int RecordCount() { return GetRecordCount(); }
  // The record number is the record's position (no other order, nothing
  // hidden).
  virtual bool IsSequenced() { return true; }
  // The active record carries the deleted mark.
  virtual bool IsDeleted() { return false; }
  // Moves to the first record whose fields (names separated by ";") hold the
  // values; false (and no move) when none does. Not supported here.
  virtual bool Locate(const std::string& key_fields, const std::vector<std::string>& key_values,
                      unsigned options);

  // ---- Text.
  // The code page of the dataset's text: the page that string and memo
  // values (AsString, SetAsString), Locate's values and key searches are
  // in. Here the ANSI page.
  virtual int TextPage() const;
  // Text of the dataset's page as UTF-8, and UTF-8 in the dataset's page,
  // each straight from the one to the other. A character the page lacks is
  // refused: DatabaseError "'<text>' holds characters that code page <n>
  // lacks".
  std::string TextToUtf8(const std::string& text) const;
  std::string TextFromUtf8(const std::string& utf8) const;

  // ---- Fields.
  FieldDefs& GetFieldDefs() { return field_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int i) const { return *fields_.at(static_cast<size_t>(i)); }
  TField* FindField(const std::string& name) const;
  TField& FieldByName(const std::string& name) const;
  // Adds a field object before the dataset is opened (a calculated field,
  // or a data field that replaces the default one of that name). Owned.
  TField& AddField(std::unique_ptr<TField> field);
  // Size of the calculated fields' area in each buffer (1 null byte plus the
  // native size, per calculated field).
  int CalcFieldsSize() const { return calc_fields_size_; }
  // A blob stream over the field's value (nullptr when the dataset has none).
  virtual std::unique_ptr<Stream> CreateBlobStream(TField& field, BlobStreamMode mode);
  // True when CreateBlobStream gives streams, so that blob fields can be
  // written.
  virtual bool HasBlobStreams() const { return false; }
  // The active record's buffer copied whole; false without an active record.
  virtual bool GetCurrentRecord(RecordBuffer buffer);
  // The field's text in the active record as the records keep it, for a
  // dataset over records of text (empty for others): a value its type
  // cannot hold, such as a number stored as asterisks, shows as it is.
  virtual std::string StoredText(const TField& field) {
    (void)field;
    return {};
  }

  // ---- Buffers (what a link's window shows).
  int BufferCount() const { return buffer_count_; }
  int RecordCountInBuffers() const { return record_count_; }
  int ActiveRecordIndex() const { return active_record_; }
  RecordBuffer ActiveBuffer() const;
  RecordBuffer CalcBuffer() const { return calc_buffer_; }

  // ---- Events.
  DataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  DataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  DataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  DataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  DataSetNotifyEvent OnNewRecord, OnCalcFields;
  DataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  // Calculated fields are computed for every fetched record (else only when
  // the record is edited).
  bool AutoCalcFields = true;

  // Set while the component is built inside a designer / being destroyed.
  bool Designing() const { return designing_; }
  virtual void SetDesigning(bool on) { designing_ = on; }
  bool Destroying() const { return destroying_; }
  // Raises DatabaseError when the dataset is closed.
  void CheckActive() const;

  // ---- Used by fields and links.
  // Reads a field's native bytes from the active buffer (or the calculation
  // buffer); false when the field has no value.
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  // Writes a field's native bytes (nullptr: no value) into the active buffer.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // Tells links and the field that a value changed (called by SetFieldData
  // implementations).
  void FieldChanged(TField& field);

 protected:
  // ---- The record-buffer protocol a descendant implements.
  virtual RecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(RecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(RecordBuffer buffer, void* data) = 0;
  virtual BookmarkFlag GetBookmarkFlag(RecordBuffer buffer) = 0;
  virtual void SetBookmarkData(RecordBuffer buffer, const void* data) = 0;
  virtual void SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) = 0;
  virtual GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool do_check) = 0;
  virtual uint16_t GetRecordSize() = 0;
  virtual void InternalAddRecord(RecordBuffer buffer, bool append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalHandleException();
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(RecordBuffer buffer) = 0;
  virtual void InternalLast() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalSetToRecord(RecordBuffer buffer) = 0;
  virtual bool IsCursorOpen() = 0;
  // Empty by default.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(RecordBuffer /*buffer*/) {}
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoImpl(int /*value*/) {}
  virtual FieldClass GetFieldClass(TFieldType type) { return DefaultFieldClass(type); }

  // ---- Steps a descendant may override or call.
  // A scan (BeginScan to EndScan) starts and ends: a dataset whose moves
  // each take some shared resource may hold it for the whole scan.
  virtual void ScanStarted() {}
  virtual void ScanEnded() {}
  virtual void DataEvent(DataEventKind event, intptr_t info);
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  // Fields from the definitions (InternalOpen calls these).
  bool DefaultFields() const { return default_fields_; }
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();  // the default fields only
  // Bookmark bytes per record (set by InternalOpen).
  int BookmarkSize = 0;

  // Buffers and cursor.
  RecordBuffer Buffer(int i) const { return buffers_.at(static_cast<size_t>(i)); }
  void ClearBuffers();
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  int CurrentBuffer() const { return current_record_; }
  // Computes the calculated fields of a buffer (OnCalcFields in calc state).
  void GetCalcFields(RecordBuffer buffer);
  void SetState(DataSetState state);
  void CheckBrowseMode();
  void CheckCanModify();
  void Fire(const DataSetNotifyEvent& event) {
    if (event) event(*this);
  }

 private:
  friend class DataLink;
  void OpenCursor();
  void CloseCursor();
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int index);
  void InitRecord(RecordBuffer buffer);
  void BeginInsertAppend();
  void AddRecord(const std::vector<std::string>& values, bool append);
  void EndInsertAppend();
  void CheckOperation(void (DataSet::*op)(), const DataSetErrorEvent& on_error);
  void DoInternalPost() { InternalPost(); }
  void DoInternalDelete() { InternalDelete(); }
  void DoInternalEdit() { InternalEdit(); }
  void AssignCalcOffsets();
  void NotifyLinks(DataEventKind event, intptr_t info);
  void AddLink(DataLink* link);
  void RemoveLink(DataLink* link);
  // A state for the duration of a step (calculating fields), then back.
  DataSetState SetTempState(DataSetState state);
  void RestoreState(DataSetState state);

  DataSetState state_ = DataSetState::dsInactive;
  FieldDefs field_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<DataLink*> links_;
  std::vector<RecordBuffer> buffers_;  // buffer_count_ + 1 once open
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool default_fields_ = true;
  int calc_fields_size_ = 0;
  RecordBuffer calc_buffer_ = nullptr;
  int disable_count_ = 0;
  bool change_pending_ = false;  // a data event arrived while controls were disabled
  bool state_change_pending_ = false;
  bool scan_unchanged_ = false;  // EndScan put everything back as it was
  bool designing_ = false;
  bool destroying_ = false;
  bool in_open_ = false;
  struct ScanState {
    Bookmark bookmark;
    int active_record = 0;
    int record_count = 0;
  };
  std::vector<ScanState> scans_;

 protected:
  // Descendants' destructors call this first so that closing still reaches
  // their overrides.
  void DestroyDataSet();
};

}  // namespace qv
