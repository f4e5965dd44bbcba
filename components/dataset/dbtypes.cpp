/*
 * Converts dates between calendar form, a day count with a fraction, and separate days and
 * milliseconds, and supplies the framework's message texts and throw helper. Calendar work goes
 * through two inverse helpers that count from 1 January 0001, and kDateDelta shifts that count to
 * and from the TDateTime one. EncodeDate alone checks its input.
 */
#include "components/dataset/dbtypes.h"

#include <cmath>

namespace qv {

const char* const kReadOnlyDataSet = "Cannot modify a read-only dataset";
const char* const kNotEditing = "Dataset not in edit or insert mode";
const char* const kDataSetClosed = "Cannot perform this operation on a closed dataset";
const char* const kDataSetOpen = "Cannot perform this operation on an open dataset";
const char* const kDataSetEmpty = "Cannot perform this operation on an empty dataset";
const char* const kFieldNotFound = "Field '%s' not found";
const char* const kFieldReadOnly = "Field '%s' cannot be modified";
const char* const kRecordNotFound = "Record not found";
const char* const kInvalidValue = "'%s' is not a valid value for field '%s'";
const char* const kFieldRequired = "Field '%s' must have a value";
const char* const kBookmarkNotFound = "Bookmark not found";

// The text is thrown unformatted, so a caller must fill in any '%s' first.
void RaiseDatabaseError(const std::string& message, const std::string& component) {
  throw DatabaseError(component.empty() ? message : component + ": " + message);
}

namespace {

constexpr double kMsPerDay = 86400000.0;

// Days from 1 January 0001 (day 1) of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // era * 146097 + doe counts from 1 March 0000; 1 January 0001 is day 306.
  return era * 146097 + doe - 305;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  const int64_t z = days + 305;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Taking out the leap days first keeps 29 February in its own year: doe 1460 gives 1459 / 365 =
  // 3, where 1460 / 365 would give 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

TimeStamp DateTimeToTimeStamp(TDateTime value) {
  // Negative values count whole days backwards with the time forwards, as
  // the date-time value always has: -1.25 is 29 December 1899, 06:00.
  const double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  int64_t ms = std::llround(fraction * kMsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a full day, which is no valid time: 2.9999999999 becomes day 3 with time 0.
  if (ms >= static_cast<int64_t>(kMsPerDay)) {
    ms -= static_cast<int64_t>(kMsPerDay);
    days += value < 0 ? -1 : 1;
  }
  TimeStamp t;
  t.date = static_cast<int32_t>(days + kDateDelta);
  t.time = static_cast<int32_t>(ms);
  return t;
}

TDateTime TimeStampToDateTime(const TimeStamp& stamp) {
  const double days = static_cast<double>(stamp.date) - kDateDelta;
  const double fraction = stamp.time / kMsPerDay;
  // Before day 0 the time is subtracted, mirroring the split above: date 693593 with 21600000 ms
  // gives -1 - 0.25 = -1.25.
  return days < 0 ? days - fraction : days + fraction;
}

bool EncodeDate(int year, int month, int day, TDateTime& value) {
  // The month test must precede DaysInMonth, which indexes its table unchecked. On failure value
  // stays untouched.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  value = static_cast<double>(DaysFromCivil(year, month, day) - kDateDelta);
  return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Truncating toward zero drops the time on both sides of day 0, so -1.25 decodes as day -1.
  CivilFromDays(static_cast<int64_t>(std::trunc(value)) + kDateDelta, year, month, day);
}

}  // namespace qv
