#include "engine/table/fields.h"

#include <algorithm>
#include <cstring>

#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/hooks.h"
#include "engine/table/index_calls.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// The field entry of a field number, after the range check every query
// makes; nullptr (error reported) when out of range.
const DbfField* CheckedField(int n, const char* routine) {
  const DbfFile& t = CurrentWorkArea()->table;
  if (n < 1 || n > t.field_count) {
    ReportError(kErrInvalidParameter,
                std::string("Invalid field number. [") + routine + "(" + std::to_string(n) + ")]");
    return nullptr;
  }
  return &t.fields[static_cast<size_t>(n - 1)];
}

std::string DatabaseText(const DbfFile& t) {
  return "Database \"" + t.file_name + "\"";
}

// The list counts only in state lsRecords; a file lock has to be tested separately by the caller.
bool HoldsRecordLock(const WorkArea& wa, int32_t n) {
  return wa.lock_state == lsRecords &&
         std::find(wa.lock_list.begin(), wa.lock_list.end(), n) != wa.lock_list.end();
}

// The error handling of one update (REPLACE, APPEND, DeleteRec, RecallRec):
// errors are held back while it runs, so that a failed update is taken back
// before its error is handled as the caller's switches say, and an error the
// index engine raises (those it never lets pass silently) is caught, taken
// back the same way, and raised again with what the undo did.
class UpdateErrors {
 public:
  UpdateErrors() : at_once_(SetHandleErrorsAtOnce(false)) {}
  ~UpdateErrors() {
    if (!finished_) SetHandleErrorsAtOnce(at_once_);
  }
  UpdateErrors(const UpdateErrors&) = delete;
  UpdateErrors& operator=(const UpdateErrors&) = delete;

  // Runs one step of the update; false when it failed.
  template <class Step>
  bool Run(Step&& step) {
    try {
      step();
    } catch (const EQuorvinError& e) {
      raised_ = true;
      // The message went into the exception's text; what an undo inside the
      // index engine added since follows it.
      const std::string text = e.what();
      const size_t cut = text.find("\r\n");
      Errors().ErrorMessage =
          (cut == std::string::npos ? text : text.substr(cut + 2)) + Errors().ErrorMessage;
      if (Errors().ErrorCode == 0) Errors().ErrorCode = kErrInternal;
    }
    return Errors().ErrorCode == 0;
  }
  // Whether a step raised its error (the index engine lets none pass).
  bool Raised() const { return raised_; }
  // Adds what the undo did to the error's message.
  static void Note(bool undone, const DbfFile& t, const char* kept, const char* change) {
    Errors().ErrorMessage += undone ? std::string(" ") + kept + ": the table is as it was."
                                    : " The table " + t.file_name +
                                          " could not be put back as it was: " + change +
                                          " may be half done (repair mends the record count).";
  }
  // Hands a remaining error on as the caller's switches ask.
  void Finish() {
    finished_ = true;
    SetHandleErrorsAtOnce(at_once_);
    if (Errors().ErrorCode == 0) return;
    Errors().LastErrorCode = Errors().ErrorCode;
    if (raised_ && !at_once_) throw EQuorvinError(LastErrorText());
    if (at_once_) HandleError();
  }

 private:
  bool at_once_;
  bool raised_ = false;
  bool finished_ = false;
};

// Positions the controlling tag on the current record again after an
// update was taken back; a failure to do so changes nothing stored and is
// not the update's error.
void ResyncIndex() {
  const uint16_t code = Errors().ErrorCode;
  const std::string message = Errors().ErrorMessage;
  try {
    if (IndexLayer* index = Hooks().IndexHooks.get()) index->IndexSync();
  } catch (const EQuorvinError&) {
  }
  Errors().ErrorCode = code;
  Errors().ErrorMessage = message;
}

}  // namespace

uint8_t FieldCount() {
  if (RequireTable("FieldCount()")) return 0;
  return CurrentWorkArea()->table.field_count;
}

std::string Field(int n) {
  if (RequireTable("Field()")) return std::string();
  const DbfField* f = CheckedField(n, "Field");
  return f ? f->name : std::string();
}

uint8_t FieldNo(const std::string& name) {
  if (RequireTable("FieldNo()")) return 0;
  const DbfFile& t = CurrentWorkArea()->table;
  // dBASE 7 names have up to 31 characters, the others 10.
  std::string key = name.substr(0, t.layout == DbfLayout::DBase7 ? 31 : 10);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (size_t i = 0; i < t.field_count; ++i) {
    if (t.fields[i].name == key) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

char FieldType(int n) {
  if (RequireTable("FieldType()")) return ' ';
  const DbfField* f = CheckedField(n, "FieldType");
  return f ? f->type : ' ';
}

uint16_t FieldLen(int n) {
  if (RequireTable("FieldLen()")) return 0;
  const DbfField* f = CheckedField(n, "FieldLen");
  if (f == nullptr) return 0;
  if (f->type == 'D') return Dates().CenturyOn ? 10 : 8;
  return f->length;
}

uint8_t FieldDec(int n) {
  if (RequireTable("FieldDec()")) return 0;
  const DbfField* f = CheckedField(n, "FieldDec");
  return f ? f->decimals : 0;
}

uint8_t* FieldAddress(int n) {
  if (RequireTable("FieldAddress()")) return nullptr;
  WorkArea& wa = *CurrentWorkArea();
  // Unlike the other field queries this accepts 0, the slot of the deletion flag, so CheckedField
  // cannot be used here.
  if (n < 0 || n > wa.table.field_count) {
    ReportError(kErrInvalidParameter,
                "Invalid field number. [FieldAddress(" + std::to_string(n) + ")]");
    return nullptr;
  }
  return wa.image + SlotOffset(wa.table, n);
}

bool Deleted() {
  if (RequireTable("Deleted")) return false;
  const WorkArea& wa = *CurrentWorkArea();
  return wa.image != nullptr && wa.image[0] != 0;
}

bool SetFieldText(int n, const std::string& text) {
  if (RequireTable("SetFieldText()")) return false;
  const DbfField* f = CheckedField(n, "SetFieldText");
  if (f == nullptr) return false;
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  if (t.record.size() < size_t(f->position) + f->length)
    t.record.resize(f->position + f->length, ' ');
  uint8_t* bytes = t.record.data() + f->position;
  if (f->storage != FieldStorage::Text) {
    // A text the field cannot hold leaves it empty, as a date that is none.
    std::string why;
    if (!PutBinaryFieldText(t.null_flags, *f, text, t.record.data(), &why))
      PutBinaryFieldText(t.null_flags, *f, std::string_view(), t.record.data(), &why);
    if (wa.image != nullptr)
      ScatterBinaryField(t.null_flags, *f, t.record.data(), wa.image + SlotOffset(t, n));
    return true;
  }
  SetFieldNull(t.null_flags, *f, t.record.data(), false);
  switch (f->type) {
    case 'N':
    case 'F': {
      std::string clean = text;
      CleanNumber(clean);
      PutNumberText(*f, clean, bytes);
      break;
    }
    case 'D': {
      std::string d = AllTrim(text);
      if (d.size() == 10 && d[4] == '-' && d[7] == '-')
        d = d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
      const bool digits = d.size() == 8 && d.find_first_not_of("0123456789") == std::string::npos;
      const bool real = digits && DtosToDayNumber(d) != kBlankDayNumber && d.substr(0, 4) != "0000";
      std::memset(bytes, ' ', f->length);
      if (real) std::memcpy(bytes, d.data(), std::min<size_t>(8, f->length));
      break;
    }
    case 'L':
      if (f->length > 0)
        bytes[0] = !text.empty() && std::strchr("TtYy", text[0]) != nullptr ? 'T' : 'F';
      break;
    case 'C': {
      const size_t k = std::min<size_t>(text.size(), f->length);
      std::memcpy(bytes, text.data(), k);
      std::memset(bytes + k, ' ', f->length - k);
      break;
    }
    default:
      return true;  // memo fields hold block numbers, not text
  }
  // The slot shows the new text; unchanged since, it is gathered as it stands.
  if (wa.image != nullptr) ScatterField(*f, bytes, wa.image + SlotOffset(t, n));
  return true;
}

void ClearRecord() {
  if (RequireTable("ClearRecord")) return;
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  if (t.virtual_request.is_virtual && t.field_count == 0) {
    std::fill(t.record.begin(), t.record.end(), 0);
    return;
  }
  std::fill(t.record.begin(), t.record.end(), ' ');
  // Binary fields and null bits start empty, not as blanks.
  if (t.layout == DbfLayout::VisualFoxPro || !t.untranslated.empty())
    BlankRecord(t, t.record.data());
  if (wa.image != nullptr) ScatterRecord(t, wa.image);
}

void REPLACE() {
  Errors().ErrorCode = 0;
  if (RequireTable("Replace")) return;
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  const int32_t n = t.current_record;
  if (n < 1) {
    ReportError(kErrBeyondRange, DatabaseText(t) + " is empty." + " [REPLACE]");
    return;
  }
  if (n >= t.record_count + 1) {
    ReportError(kErrBeyondRange, DatabaseText(t) + " is at EOF." + " [REPLACE]");
    return;
  }
  if (RefuseStaleCdx(t, "REPLACE")) return;
  const bool indexed = Indexed();
  if (!wa.exclusive && wa.lock_state != lsFile && !IsLocked(n)) {
    ReportError(kErrRecordNotLocked,
                "Record #" + std::to_string(n) + " in " + t.file_name + " [REPLACE]");
    return;
  }
  const bool is_virtual = t.virtual_request.is_virtual;
  UpdateErrors errors;
  WriteBracket bracket;
  if (indexed && !is_virtual) {
    if (wa.swap_image.size() < wa.image_size) {
      ReportError(kErrInternal, t.file_name + " " + "Swap-buffer NIL." + " [REPLACE]");
      errors.Finish();
      return;
    }
    if (!errors.Run([&] { bracket.Open(); })) {
      errors.Finish();
      return;
    }
    // Learn the keys actually stored, not the ones the application last saw.
    std::memcpy(wa.swap_image.data(), wa.image, wa.image_size);
    GetDbfRecord(t, n);
    const bool read = Errors().ErrorCode == 0;
    if (read) ScatterRecord(t, wa.image);
    // A stored key the index cannot find is reported and the replace goes
    // on: the keys that change are then found missing and the change is
    // taken back. An index that cannot be read at all stops it here.
    if (read) errors.Run([] { Hooks().IndexHooks->IndexBeforeReplace(); });
    if (!read || errors.Raised()) {
      std::memcpy(wa.image, wa.swap_image.data(), wa.image_size);
      if (read) Errors().ErrorMessage += " The record was not changed: the table is as it was.";
      errors.Run([&] { bracket.Close(); });
      errors.Finish();
      return;
    }
    std::memcpy(wa.image, wa.swap_image.data(), wa.image_size);
  }
  if (!is_virtual) GatherRecord(t, wa.image, GatherUnchanged::KeepText);
  RecordUndo undo;
  if (!is_virtual) SaveRecordUndo(t, n, t.record_length, &undo);
  PutDbfRecord(t, n);
  bool written = Errors().ErrorCode == 0;
  if (!is_virtual) ScatterRecord(t, wa.image);
  // The keys follow only a record that reached the file; a record whose
  // keys cannot follow goes back to what it was.
  if (written && indexed) written = errors.Run([] { Hooks().IndexHooks->IndexAfterReplace(); });
  if (!written && !is_virtual) {
    UpdateErrors::Note(UndoRecordWrite(t, undo), t, "The record was not changed", "the change");
    if (indexed) ResyncIndex();
  }
  if (indexed) errors.Run([&] { bracket.Close(); });
  errors.Finish();
  CallRelation();
}

void APPEND() {
  Errors().ErrorCode = 0;
  if (RequireTable("Append")) return;
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  if (!wa.exclusive && Areas().NetworkLocking && wa.lock_state != lsFile &&
      wa.lock_state != lsAppend) {
    ReportError(platform::kAccessDenied,
                "File must be locked to append: " + t.file_name + " [APPEND]");
    return;
  }
  if (RefuseStaleCdx(t, "APPEND")) return;
  RefreshRecCount();
  const bool is_virtual = t.virtual_request.is_virtual;
  if (!is_virtual) GatherRecord(t, wa.image);
  if (!is_virtual && !TakeAutoIncrements(t)) return;
  const bool indexed = Indexed();
  UpdateErrors errors;
  WriteBracket bracket;
  if (indexed && !errors.Run([&] { bracket.Open(); })) {
    errors.Finish();
    return;
  }
  RecordUndo undo;
  if (!is_virtual) {
    SaveRecordUndo(t, t.record_count < INT32_MAX ? t.record_count + 1 : INT32_MAX, t.record_length,
                   &undo);
  }
  AppendDbfRecord(t);
  bool written = Errors().ErrorCode == 0;
  if (!is_virtual) ScatterRecord(t, wa.image);
  // A record whose keys cannot all go into the index is taken out again,
  // so that the table and every tag stay as they were (and a second try
  // does not make it twice).
  if (written && indexed) written = errors.Run([] { Hooks().IndexHooks->IndexAppendKeys(); });
  if (!written && !is_virtual) {
    UpdateErrors::Note(UndoRecordWrite(t, undo), t, "The record was not appended", "the append");
    if (indexed) ResyncIndex();
  }
  if (indexed) errors.Run([&] { bracket.Close(); });
  if (written) {
    t.at_end = false;
    t.at_start = false;
  }
  errors.Finish();
  CallRelation();
}

namespace {

void SetDeletionMark(bool deleted) {
  const char* routine = deleted ? "DeleteRec" : "RecallRec";
  Errors().ErrorCode = 0;
  if (RequireTable(routine)) return;
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  if (!wa.exclusive && wa.lock_state != lsFile && !HoldsRecordLock(wa, t.current_record)) {
    if (deleted) {
      ReportError(kErrRecordNotLocked, t.file_name + " " + "Record not locked " + "[DeleteRec]");
    } else {
      ReportError(kErrRecordNotLocked, "Record not locked [RecallRec]");
    }
    return;
  }
  if (RefuseStaleCdx(t, routine)) return;
  if (!deleted) RefreshRecCount();
  if (t.current_record < 1 || t.current_record > t.record_count) {
    ReportError(kErrInvalidOperation, t.file_name + " at EOF [" + routine + "]");
    return;
  }
  if (t.virtual_request.is_virtual) {
    t.virtual_request.operation = deleted ? 2 : 9;
    t.virtual_request.record_number = t.current_record;
    if (Dbf().VirtualFileHandler != nullptr) Dbf().VirtualFileHandler(t);
    return;
  }
  UpdateErrors errors;
  RecordUndo undo;
  SaveRecordUndo(t, t.current_record, 1, &undo);
  const uint8_t image_flag = wa.image != nullptr ? wa.image[0] : 0;
  const uint8_t record_flag = t.record[0];
  if (wa.image != nullptr) wa.image[0] = deleted ? 1 : 0;
  t.record[0] = deleted ? '*' : ' ';
  PutDeleteFlag(t, t.current_record);
  if (Errors().ErrorCode != 0) {
    UpdateErrors::Note(UndoRecordWrite(t, undo), t, "The deletion mark was not changed",
                       "the mark");
    if (wa.image != nullptr) wa.image[0] = image_flag;
    t.record[0] = record_flag;
  }
  errors.Finish();
}

}  // namespace

void DeleteRec() {
  SetDeletionMark(true);
}

void RecallRec() {
  SetDeletionMark(false);
}

}  // namespace qv
