// The small vocabulary every part of the dataset framework shares: the
// states of a dataset, field types, bookmarks, the date value, the framework's
// one error type and the events a dataset fires.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

class DataSet;
class TField;

// What a dataset is doing. Inactive: closed. Browse: positioned on a record
// (or empty). Edit and Insert: the active record buffer holds a change that
// Post writes and Cancel drops. SetKey: the buffer holds search values.
// CalcFields: the calculated fields of one buffer are being computed.
enum class DataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields
};

enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftInteger,   // 32-bit
  ftLargeint,  // 64-bit
  ftFloat,
  ftBoolean,
  ftDate,
  ftTime,
  ftDateTime,
  ftMemo,
  ftBlob
};

enum class FieldKind : uint8_t { fkData, fkCalculated };

// A record buffer: one block of the size the dataset asks for.
using RecordBuffer = uint8_t*;

// The answer of a record fetch, and what it fetches.
enum class GetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class GetMode : uint8_t { gmCurrent, gmNext, gmPrior };

// Where a buffer's record stands: a fetched record, the slot before the first
// or after the last (an append in progress), or an inserted record.
enum class BookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// A bookmark: the dataset's own bytes naming a record; empty is none.
using Bookmark = std::vector<uint8_t>;

// Dates and times as a count of days since 30 December 1899 (the fraction is
// the time of day). 0 stands for "no date" wherever a field holds a date.
using TDateTime = double;

// The native form of a date field's value: the day number counted so that
// 1 January of year 1 is day 1 (30 December 1899 is day kDateDelta), and the
// milliseconds of the day.
constexpr int32_t kDateDelta = 693594;
struct TimeStamp {
  int32_t time = 0;  // milliseconds since midnight
  int32_t date = 0;  // days, 1 January 0001 = 1
};
TimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TimeStamp& stamp);
// Calendar conversions; EncodeDate answers false for a day that does not exist.
bool EncodeDate(int year, int month, int day, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// The one exception type of the framework (editing a read-only dataset, a
// field that does not exist, posting while browsing, ...).
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message) : std::runtime_error(message) {}
};
// Raises DatabaseError; with a component name the message is prefixed by
// "name: ".
[[noreturn]] void RaiseDatabaseError(const std::string& message, const std::string& component = "");

// A silent exception: ends an operation without a message (the daAbort answer
// of an error event).
class AbortError : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The messages of the framework.
extern const char* const kReadOnlyDataSet;   // "Cannot modify a read-only dataset"
extern const char* const kNotEditing;        // "Dataset not in edit or insert mode"
extern const char* const kDataSetClosed;     // "Cannot perform this operation on a closed dataset"
extern const char* const kDataSetOpen;       // "Cannot perform this operation on an open dataset"
extern const char* const kDataSetEmpty;      // "Cannot perform this operation on an empty dataset"
extern const char* const kFieldNotFound;     // "Field '%s' not found"
extern const char* const kFieldReadOnly;     // "Field '%s' cannot be modified"
extern const char* const kRecordNotFound;    // "Record not found"
extern const char* const kInvalidValue;      // "'%s' is not a valid value for field '%s'"
extern const char* const kFieldRequired;     // "Field '%s' must have a value"
extern const char* const kBookmarkNotFound;  // "Bookmark not found"

// How an error event answers: raise the error, end silently, or try again.
enum class DataAction : uint8_t { daFail, daAbort, daRetry };

using DataSetNotifyEvent = std::function<void(DataSet&)>;
using DataSetErrorEvent = std::function<void(DataSet&, const std::exception&, DataAction&)>;
using FieldNotifyEvent = std::function<void(TField&)>;
using FieldGetTextEvent = std::function<void(TField&, std::string& text, bool display)>;
using FieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

}  // namespace qv
