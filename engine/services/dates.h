// Dates in their three forms: the eight characters YYYYMMDD of date fields
// (DTOS text), the Julian day number used for arithmetic and keys, and the
// date text of the user's regional layout. Also the regional state that picks
// the layout and the language of day and month names, the two-digit-year
// window, today's date and the 18.2-per-second tick clock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/engine.h"
#include "engine/services/numbers.h"  // DecimalChar, ThousandsChar

namespace qv {

using DayNumber = double;
constexpr DayNumber kBlankDayNumber = 1e100;  // blank or invalid; above every date
constexpr int32_t kFirstDayNumber = 1721426;  // 1 January of year 1
constexpr int32_t kLastDayNumber = 5373484;   // 31 December 9999

// Regional state. DateFormatCode (0..8) selects the layout of date texts and
// the language of names:
//   0 MM/dd/yy English   1 yy.MM.dd English   2 dd/MM/yy English
//   3 dd-MM-yy Italian   4 dd.MM.yy French    5 dd.MM.yy German
//   6 dd.MM.yy Spanish   7 dd.MM.yy French    8 dd.MM.yy Russian (DTOC dd/MM/yy)
struct DateState {
  uint8_t DateFormatCode = 0;
  bool CenturyOn = false;        // four-digit years in date texts
  uint16_t CenturyPivot = 1900;  // first year of the window for two-digit years
};
inline DateState& Dates() {
  return EngineState<DateState, EnginePart::kDates>();
}

// Calendar arithmetic (proleptic Gregorian).
bool IsLeapYear(int y);
int32_t DaysBeforeYear(int y);
// Day of the year, or -1 for an impossible date.
int DayOfYear(int y, int m, int d);
DayNumber DateToDayNumber(int y, int m, int d);
// Year, month and day of a day number inside 1721426..5373484 (false outside).
bool DayNumberToDate(DayNumber n, int& y, int& m, int& d);
DayNumber DtosToDayNumber(const std::string& dtos);
std::string DayNumberToDtos(DayNumber n);
// The same eight characters into `out` (blanks for a blank date).
void DayNumberToDtos(DayNumber n, char out[8]);
// DTOC: the date in the layout of the current code.
std::string DayNumberToText(DayNumber n);

// The century (1900, 2000, ...) of a two-digit year in the window.
int CenturyOf(int yy);
// The date text of a blank date for a code (two or four year blanks).
std::string BlankDatePicture(int code);
// A date text of the current layout as MM/DD/YY (MM/DD/YYYY with CenturyOn),
// and back.
std::string NormalizeDate(const std::string& text);
std::string DenormalizeDate(const std::string& text);
// CTOD.
DayNumber TextToDayNumber(const std::string& text);
// Field input and output: date text <-> DTOS text.
std::string DateTextToDtos(const std::string& text);
std::string DtosToDateText(const std::string& dtos);
// The virtual-table field reader's form: four-digit years while normalising,
// parts read as numbers and written zero-padded; all zero gives eight blanks.
std::string DateTextToDtosVirtual(const std::string& text);
// Whether the text is a valid date; a valid one is rewritten in the current
// layout, an invalid one is left as it was.
bool ValidateDateText(std::string& text);
// The date text of a year, month and day; reports 220 for an invalid month or
// day (the text is still returned).
std::string DateFrom(int y, int m, int d);
std::string TodayText();

// Parts of a date text. WeekdayOf: 1 = Sunday ... 7 = Saturday.
int WeekdayOf(const std::string& text);
std::string DayName(const std::string& text);
std::string MonthName(const std::string& text);
int MonthOf(const std::string& text);
int DayOf(const std::string& text);
int YearOf(const std::string& text);
// Names by number in the language of a code, padded to the language's
// width, in the DOS code page (850, or 866 for Russian). Blanks of the width
// outside 1..7 / 1..12.
std::string DayNameOf(int weekday, int code);
std::string MonthNameOf(int month, int code);

// Regional state.
void SetDateFormat(int code);
void DateFormatFromLanguage();
void DateFormatFromSystem();

// 18.2 ticks per second, from the millisecond tick counter.
int32_t TickClock();

struct Today {
  int year = 0;
  int month = 0;
  int day = 0;
  int day_of_week = 0;  // 0 = Sunday
};
Today GetToday();

}  // namespace qv
