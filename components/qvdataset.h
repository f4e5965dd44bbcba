// TQvDataSet: the dataset over the table of one work area. Every request of
// the dataset framework (fetch the next record, go to a bookmark, post an
// edit) becomes a short run of table commands on the dataset's own work
// area, which it selects before each of them, so that several datasets share
// the engine's one current work area.
//
// The record buffer of this dataset (the bytes the framework's buffers hold):
//
//   0                    deleted flag (0 live)
//   FieldOffset(i)       per field, in field order:
//                          C    length + 1   length byte, then the characters
//                          D    8            double, days since 30 Dec 1899; 0 = no date
//                          N/F  8            double (fields with decimals)
//                          N/F  4            int32 (without decimals, up to 9 digits)
//                          N/F  8            int64 (without decimals, 10 digits or more)
//                          L    2            byte 0: 0 false, 1 true; byte 1 unused
//                          M    4            int32 memo block number
//   RecordSize()         calculated fields: per field a null byte (1 = none), the value
//   RecordInfoOffset()   int32 record number, bookmark flag byte, 3 spare bytes
//   BookmarkOffset()     int32 bookmark (a copy of the record number)
//
// All numbers little-endian, written byte by byte.
//
// The lock-taking operations and the way the table is opened are left to
// descendants (OpenTable and the four s_...WithLock operations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/dataset/dataset.h"
#include "components/fielddefs.h"

namespace qv {

enum class TQvTableLanguage : uint8_t { tlOem, tlAnsi };

class TQvDataSet : public DataSet, public TQvFieldDefs {
 public:
  TQvDataSet();
  ~TQvDataSet() override;

  using DataSet::Name;
  std::string ComponentName() const override { return DataSet::Name; }

  // ---- Properties (DbfFields and DbfFileName come with TQvFieldDefs).
  // Closes the dataset, trims the name, adds the extension "DBF" when it has
  // none, and reopens when it was active.
  void SetDbfFileName(const std::string& name);
  bool HideDeletedRecs = false;
  bool ShowProgress = true;
  TQvTableLanguage TableLanguage = TQvTableLanguage::tlOem;
  DataSetNotifyEvent BeforeRestore, AfterRestore;
  // Set while properties are read from a stored form: SetDbfFileName then
  // only stores the name.
  bool Loading = false;

  // The work area holding the table, 0 when closed; the field table.
  uint8_t WorkAreaNo() const { return work_area_; }
  TDbfFieldProps* FieldProps() const { return field_props_.get(); }

  // ---- Bridge operations: each selects the work area first.
  void s_ClearRecord();
  void s_ClearActive();
  void s_Skip(int32_t n);
  void s_Go(int32_t n);
  bool s_IsEmpty();
  int32_t s_RecNo();
  int32_t s_RecCount();
  bool s_dBOF();
  bool s_dEOF();
  bool s_InWhileRange();
  void s_GoTopWhile();
  void s_GoBottomWhile();
  void s_UpdateCursorPos(bool by_number);
  void s_HandleWhileAfterInsert();
  void s_HandleWhileAfterPost();
  // Opens (true) or closes the table around a blob access of a dataset that
  // does not keep its table open; nothing otherwise.
  void DirectOpenClose(bool open);

  // After an engine command that may have moved the engine (a search, an
  // import): bring the buffers back to the engine's record.
  void SyncAfterCommand();
  void ResyncFromArea();

  // Inside a designer the engine raises its errors instead of halting.
  void SetDesigning(bool on) override;

  // ---- Framework operations answered here.
  bool BookmarkValid(const Bookmark& bookmark) override;
  int CompareBookmarks(const Bookmark& a, const Bookmark& b) override;
  bool GetCurrentRecord(RecordBuffer buffer) override;
  // N and F fields: the stored text, read from the table (other types:
  // empty).
  std::string StoredText(const TField& field) override;
  // The table whose image the fields work on, when the work area is open and
  // the image is its own (not a copy); nullptr otherwise.
  const DbfFile* TableOfImage() const;
  bool IsSequenced() override;
  bool IsDeleted() override;
  // The table's own page when the engine works in it (a double-byte or
  // UTF-8 table, or every table while the ANSI page follows the table):
  // its text reaches the dataset as stored. Otherwise the program's ANSI
  // page, into which the records are translated.
  int TextPage() const override;
  void Post() override;
  bool GetFieldData(TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;

  // ---- New virtual operations.
  virtual void DoBeforeRestore() { Fire(BeforeRestore); }
  virtual void DoAfterRestore() { Fire(AfterRestore); }
  // Makes the dataset's work area current and sets the engine's
  // HideDeleted and TableIsAnsi for it. Without a work area: error 1103,
  // raised as EQuorvinError.
  virtual void SelectArea(const std::string& tag);
  // Called when DbfFileName changes while MemoAsNumber holds.
  virtual void MemoAsNumberFileNameChanged() {}
  virtual void ReleaseAreaState() {}
  virtual void AfterTableOpen() {}
  // Opens the table (USE) into the current work area; true when open.
  virtual bool OpenTable(const std::string& file_name) = 0;
  // The table changes, each under the lock its descendant takes.
  virtual void s_AppendWithLock() = 0;
  virtual void s_DeleteWithLock() = 0;
  virtual void s_RestoreWithLock() = 0;
  virtual void s_ReplaceWithLock() = 0;
  // True at run time: the table stays open between calls.
  virtual bool KeepsTableOpen();

  // ---- The record buffer.
  uint16_t RecordSize() const { return record_size_; }
  uint16_t BufferSize() const { return buffer_size_; }
  uint16_t RecordInfoOffset() const { return record_info_offset_; }
  uint32_t BookmarkOffset() const { return bookmark_offset_; }
  uint16_t CalcOffset() const { return calc_offset_; }
  // Position of field i (0-based, in field-definition order) in the buffer.
  const std::vector<uint16_t>& FieldOffsets() const { return field_offsets_; }
  // The record number kept in a buffer's record info.
  static int32_t BufferRecNo(const uint8_t* buffer, uint16_t record_info_offset);

 protected:
  // ---- Framework protocol.
  RecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(RecordBuffer& buffer) override;
  void GetBookmarkData(RecordBuffer buffer, void* data) override;
  BookmarkFlag GetBookmarkFlag(RecordBuffer buffer) override;
  void SetBookmarkData(RecordBuffer buffer, const void* data) override;
  void SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) override;
  GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool do_check) override;
  uint16_t GetRecordSize() override { return record_size_; }
  void InternalAddRecord(RecordBuffer buffer, bool append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(RecordBuffer buffer) override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(RecordBuffer buffer) override;
  bool IsCursorOpen() override { return cursor_open_; }
  void InternalEdit() override;
  void InternalRefresh() override {}
  void ClearCalcFields(RecordBuffer buffer) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  FieldClass GetFieldClass(TFieldType type) override;
  void DataEvent(DataEventKind event, intptr_t info) override;
  void ScanStarted() override;
  void ScanEnded() override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void DoAfterDelete() override;
  void DoAfterScroll() override;
  void DoBeforeCancel() override;

  // ---- Opening and the record buffer.
  bool OpenWorkArea(const std::string& file_name);
  void CloseWorkArea();
  void SetupFieldDisplay();
  // The work area's record image into a buffer, and back: which = -1 all
  // fields, 0 only the deleted flag, n field number n (1-based).
  void ImageToBuffer(RecordBuffer buffer);
  void BufferToImage(RecordBuffer buffer, int which);

 private:
  // How one table field sits in the buffer.
  struct BufferField {
    int entry = 0;        // 1-based entry of the field props
    uint16_t offset = 0;  // position in the buffer
    uint16_t bytes = 0;   // bytes in the buffer
    char type = ' ';      // C, D, N, F, L, M
    uint8_t length = 0;   // table field length
    uint8_t decimals = 0;
    TFieldType kind = TFieldType::ftUnknown;
  };
  // The table field (1-based entry of the field props) behind a data field.
  const BufferField* FindBufferField(const TField& field) const;
  // A move with the work area's relation procedure taken out meanwhile.
  template <class Move>
  void WithoutRelation(Move move);
  bool InEditStates() const;

  // The data model.
  uint32_t bookmark_offset_ = 0;
  uint16_t calc_offset_ = 0;
  bool cursor_open_ = false;
  uint16_t record_size_ = 0;
  uint16_t buffer_size_ = 0;
  uint16_t record_info_offset_ = 0;
  uint8_t work_area_ = 0;
  bool in_resync_ = false;
  std::unique_ptr<TDbfFieldProps> field_props_;
  int32_t last_while_record_ = 0;
  bool resync_pending_ = false;
  bool in_cursor_update_ = false;
  std::vector<uint16_t> field_offsets_;
  std::vector<BufferField> buffer_fields_;
  std::vector<int> field_by_entry_;  // entry -> index into buffer_fields_, -1 none
  std::vector<bool> scan_brackets_;  // per open scan: it holds the index's read bracket
};

// A date text in the current date format as a date value (0: no date). With
// the fallback on, a text the date check refuses is read by the framework's
// parser, which raises on text it cannot read.
TDateTime DateTextToDate(const std::string& text, bool fallback);

// Date fields of TQvDataSet: their text follows the engine's date layout.
class TQvDateField : public TDateField {
 public:
  void SetAsString(const std::string& value) override;

 protected:
  void GetText(std::string& text, bool display) const override;
};

}  // namespace qv
