/*
 * Converts dates between display text in the current format, a normal text with month, day and
 * year in that order, eight stored digits, and a day number for arithmetic. Display text first
 * goes through NormalizeDate, after which the other functions read month, day and year at fixed
 * positions; DenormalizeDate leads back to the display order. The format code, CenturyOn and the
 * century pivot in Dates() steer both directions, so the same text can mean different dates under
 * different settings. The functions near the end derive those settings from the language or the
 * system.
 */
#include "engine/services/dates.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/platform/clock.h"
#include "engine/platform/locale.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/services/text.h"

namespace qv {

namespace {

// Entry m - 1 holds the days before month m in a common year, and entry m those up to its end, so
// their difference is the month's length. The leap day is added by the code that uses the table.
constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The values index kNames, so both must keep the same order.
enum Language { kEnglish, kItalian, kFrench, kGerman, kSpanish, kRussian };

// Widths are in bytes, one byte to a character in these code pages, and equal the longest name of
// the set.
struct NameSet {
  int day_width;
  const char* days[7];
  int month_width;
  const char* months[12];
};

// Stored in the DOS code pages: 850 for the western languages, 866 for
// Russian.
const NameSet kNames[6] = {
    {9,
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
     9,
     {"January", "February", "March", "April", "May", "June", "July", "August", "September",
      "October", "November", "December"}},
    {9,
     {"Domenica", "Lunedi", "Martedi", "Mercoledi", "Giovedi", "Venerdi", "Sabato"},
     9,
     {"Gennaio", "Febbraio", "Marzo", "Aprile", "Maggio", "Giugno", "Luglio", "Agosto", "Settembre",
      "Ottobre", "Novembre", "Dicembre"}},
    {8,
     {"Dimanche", "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi"},
     9,
     {"Janvier", "F\x82vrier", "Mars", "Avril", "Mai", "Juin", "Juillet", "Ao\x96t", "Septembre",
      "Octobre", "Novembre",
      "D\x82"
      "cembre"}},
    {10,
     {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
     9,
     {"Januar", "Februar", "M\x84rz", "April", "Mai", "Juni", "Juli", "August", "September",
      "Oktober", "November", "Dezember"}},
    {9,
     {"Domingo", "Lunes", "Martes", "Miercoles", "Jueves", "Viernes", "Sabado"},
     10,
     {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio", "Julio", "Agosto", "Septiembre",
      "Octubre", "Noviembre", "Diciembre"}},
    {11,
     {"\x82\xAE\xE1\xAA\xE0\xA5\xE1\xA5\xAD\xEC\xA5",
      "\x8F\xAE\xAD\xA5\xA4\xA5\xAB\xEC\xAD\xA8\xAA", "\x82\xE2\xAE\xE0\xAD\xA8\xAA",
      "\x91\xE0\xA5\xA4\xA0", "\x97\xA5\xE2\xA2\xA5\xE0\xA3", "\x8F\xEF\xE2\xAD\xA8\xE6\xA0",
      "\x91\xE3\xA1\xA1\xAE\xE2\xA0"},
     8,
     {"\x9F\xAD\xA2\xA0\xE0\xEC", "\x94\xA5\xA2\xE0\xA0\xAB\xEC", "\x8C\xA0\xE0\xE2",
      "\x80\xAF\xE0\xA5\xAB\xEC", "\x8C\xA0\xA9", "\x88\xEE\xAD\xEC", "\x88\xEE\xAB\xEC",
      "\x80\xA2\xA3\xE3\xE1\xE2", "\x91\xA5\xAD\xE2\xEF\xA1\xE0\xEC",
      "\x8E\xAA\xE2\xEF\xA1\xE0\xEC", "\x8D\xAE\xEF\xA1\xE0\xEC", "\x84\xA5\xAA\xA0\xA1\xE0\xEC"}},
};

// The date format code also chooses the language of day and month names: 4 and 7 share French,
// while 0, 1, 2 and unknown codes give English.
Language LanguageOfCode(int code) {
  switch (code) {
    case 3:
      return kItalian;
    case 4:
    case 7:
      return kFrench;
    case 5:
      return kGerman;
    case 6:
      return kSpanish;
    case 8:
      return kRussian;
    default:
      return kEnglish;
  }
}

std::string Padded(const char* name, int width) {
  std::string s = name;
  if (s.size() < static_cast<size_t>(width)) s.append(static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

// The run time's integer reading of a text: leading blanks, an optional sign
// and at least one digit, nothing after. False (value 0) otherwise.
bool ReadInt(const std::string& s, int* out) {
  *out = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Stops growing at nine significant digits, so the value fits an int on every path. Further
    // digits are still checked but not added: "1234567890" reads as 123456789.
    if (v < 100000000) v = v * 10 + (s[i] - '0');
  }
  *out = static_cast<int>(negative ? -v : v);
  return true;
}

// An unreadable text counts as 0, which as a month or day makes DateToDayNumber answer the blank
// day.
int IntOf(const std::string& s) {
  int v = 0;
  ReadInt(s, &v);
  return v;
}

// Characters from position pos (counting from 1), at most n of them.
std::string Mid(const std::string& s, size_t pos, size_t n = std::string::npos) {
  // substr throws when it starts past the end; short or empty texts must give an empty field
  // instead.
  if (pos < 1 || pos > s.size()) return "";
  return s.substr(pos - 1, n);
}

// The width counts digits only and the sign goes in front: -5 with width 2 gives "-05".
std::string ZeroPadded(long v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (digits.size() < static_cast<size_t>(width))
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

std::string LeftZeroPad(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string YearBlanks() {
  return Dates().CenturyOn ? "    " : "  ";
}

// The two leading digits of the century of a two-digit year ("19", "20").
std::string CenturyDigits(const std::string& yy) {
  return ZeroPadded(CenturyOf(IntOf(yy)) / 100, 2);
}

// Step 7 of the normalisation: with four-digit years on, a two-digit year
// gets its century and every year is padded to four digits.
std::string WidenYear(const std::string& year) {
  if (!Dates().CenturyOn) return year;
  std::string y = year;
  // Only a year of exactly two characters gets a century. With a pivot of 1950, "49" becomes
  // "2049" and "50" becomes "1950"; "123" is merely padded to "0123".
  if (y.size() == 2) y = CenturyDigits(y) + y;
  return LeftZeroPad(y, 4);
}

// Splits at sep into three parts; the third takes the rest.
void SplitThree(const std::string& s, char sep, std::string parts[3]) {
  // Missing parts come back empty. A further separator stays in the third part: "1/2/3/4" gives
  // "1", "2" and "3/4".
  size_t a = s.find(sep);
  if (a == std::string::npos) {
    parts[0] = s;
    parts[1] = parts[2] = "";
    return;
  }
  parts[0] = s.substr(0, a);
  size_t b = s.find(sep, a + 1);
  if (b == std::string::npos) {
    parts[1] = s.substr(a + 1);
    parts[2] = "";
  } else {
    parts[1] = s.substr(a + 1, b - a - 1);
    parts[2] = s.substr(b + 1);
  }
}

// DayNumberToText writes code 8 with slashes, whereas BlankDatePicture gives that code dots; the
// blank form here has to match the former.
std::string DtocBlankPicture(int code) {
  return code == 8 ? "  /  /" + YearBlanks() : BlankDatePicture(code);
}

}  // namespace

// ---- Calendar arithmetic ----

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int32_t DaysBeforeYear(int y) {
  // Years 0 and 1 both answer 0, which is why DateToDayNumber must refuse year 0 itself.
  if (y < 2) return 0;
  const int32_t k = y - 1;
  // Whole years before y plus their leap days: for 2000, k is 1999 and the sum is 729635 + 499 + 4
  // - 19 = 730119.
  return 365 * k + k / 4 + k / 400 - k / 100;
}

// Answers -1 for a day the calendar lacks. In a leap year 29 February is day 60 and 1 March is 1 +
// 59 + 1 = 61.
int DayOfYear(int y, int m, int d) {
  if (y < 0 || m < 1 || m > 12 || d < 1) return -1;
  const bool leap = IsLeapYear(y);
  int length = kDaysBeforeMonth[m] - kDaysBeforeMonth[m - 1];
  if (m == 2 && leap) ++length;
  if (d > length) return -1;
  return d + kDaysBeforeMonth[m - 1] + (m > 2 && leap ? 1 : 0);
}

DayNumber DateToDayNumber(int y, int m, int d) {
  // Year 0 would fall on the days of year 1; it is outside the calendar.
  if (y < 1 || y > 9999) return kBlankDayNumber;
  const int doy = DayOfYear(y, m, d);
  if (doy == -1) return kBlankDayNumber;
  // The offset makes this the Julian day number: 1 January 2000 is 1 + 730119 + 1721425 = 2451545.
  return static_cast<double>(doy) + DaysBeforeYear(y) + 1721425.0;
}

bool DayNumberToDate(DayNumber n, int& y, int& m, int& d) {
  y = m = d = 0;
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The three outputs are then 0.
  if (!(n >= kFirstDayNumber && n <= kLastDayNumber)) return false;
  const int32_t k = static_cast<int32_t>(std::trunc(n)) - 1721425;
  // A year at or just below the one sought (the average year is 365.2425
  // days, and the calendar strays from it by less than two), so that the
  // loop below takes a step at most.
  y = static_cast<int>((k - 1) / 365.2425);
  // Days of the first year divide down to 0, which is no year of this calendar.
  if (y < 1) y = 1;
  while (k > DaysBeforeYear(y) + (IsLeapYear(y) ? 366 : 365)) ++y;
  int doy = k - DaysBeforeYear(y);
  if (IsLeapYear(y)) {
    // The month table knows common years only, so 29 February is answered here and later days are
    // moved back by one to fit it.
    if (doy == 60) {
      m = 2;
      d = 29;
      return true;
    }
    if (doy > 60) --doy;
  }
  // No month is longer than 31 days, so the month is at least doy / 31
  // rounded up: the search starts there.
  m = std::max(1, (doy + 30) / 31);
  while (kDaysBeforeMonth[m] < doy) ++m;
  // The loop stopped at the first month whose end reaches doy. Day 60 of a common year starts at
  // month 2, passes its end at 59, and becomes 1 March.
  d = doy - kDaysBeforeMonth[m - 1];
  return true;
}

namespace {

// The value of n digits, or -1 when one of them is not a digit.
int Digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// The last real date DtosToDayNumber read from eight digits, with the
// digits: DayNumberToDtos of the same day copies them instead of going
// through the calendar again. Only real dates (years 1 to 9999, valid month
// and day) are kept, and for those the digits are exactly the ones the
// calendar would give, so the result never differs.
struct DtosMemo {
  DayNumber day = std::numeric_limits<double>::quiet_NaN();  // equal to no day
  char text[8] = {};
};
// One per thread, so readers on different threads neither need a lock nor overwrite each other's
// date.
thread_local DtosMemo LastDtos;

}  // namespace

DayNumber DtosToDayNumber(const std::string& dtos) {
  // Eight digits, as every stored date holds them: read without the text
  // steps below, which give the same for them.
  if (dtos.size() >= 8) {
    const int y = Digits(dtos.data(), 4), m = Digits(dtos.data() + 4, 2),
              d = Digits(dtos.data() + 6, 2);
    // A blank or other character in any field makes it -1 and leaves the text to the slower
    // reading below.
    if (y >= 0 && m >= 0 && d >= 0) {
      const DayNumber n = DateToDayNumber(y, m, d);
      // A real date: its eight digits are what DayNumberToDtos gives for n,
      // kept for the DTOS that commonly follows the read of a date field.
      if (n != kBlankDayNumber) {
        LastDtos.day = n;
        std::memcpy(LastDtos.text, dtos.data(), 8);
      }
      // Eight digits that form no date, such as "20230230", return the blank day and leave the
      // remembered date alone.
      return n;
    }
  }
  // Takes short texts and blank-padded fields: "2024 1 5" reads as 5 January 2024, because ReadInt
  // skips leading blanks. A missing month or day reads as 0 and gives the blank day.
  const std::string s = dtos.substr(0, 8);
  const int year = IntOf(Mid(s, 1, 4));
  if (year == 0 && AllTrim(s).empty()) return kBlankDayNumber;
  return DateToDayNumber(year, IntOf(Mid(s, 5, 2)), IntOf(Mid(s, 7, 2)));
}

// Fills exactly eight bytes without a terminating null; a number that is no date gives eight
// blanks.
void DayNumberToDtos(DayNumber n, char out[8]) {
  // The remembered day is whole, so a number with a time fraction misses here and goes through the
  // calendar, which drops the fraction.
  if (n == LastDtos.day) {
    std::memcpy(out, LastDtos.text, 8);
    return;
  }
  int y, m, d;
  if (!DayNumberToDate(n, y, m, d)) {
    std::memset(out, ' ', 8);
    return;
  }
  // DayNumberToDate gives years 1 to 9999 only.
  out[0] = static_cast<char>('0' + y / 1000);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = static_cast<char>('0' + m / 10);
  out[5] = static_cast<char>('0' + m % 10);
  out[6] = static_cast<char>('0' + d / 10);
  out[7] = static_cast<char>('0' + d % 10);
}

std::string DayNumberToDtos(DayNumber n) {
  char text[8];
  DayNumberToDtos(n, text);
  return std::string(text, 8);
}

std::string DayNumberToText(DayNumber n) {
  int y, m, d;
  if (!DayNumberToDate(n, y, m, d)) return DtocBlankPicture(Dates().DateFormatCode);
  const std::string yy = Dates().CenturyOn ? ZeroPadded(y, 4) : ZeroPadded(y % 100, 2);
  const std::string mm = ZeroPadded(m, 2), dd = ZeroPadded(d, 2);
  switch (Dates().DateFormatCode) {
    case 0:
      return mm + "/" + dd + "/" + yy;
    case 1:
      return yy + "." + mm + "." + dd;
    case 2:
    case 8:
      return dd + "/" + mm + "/" + yy;
    case 3:
      return dd + "-" + mm + "-" + yy;
    default:
      return dd + "." + mm + "." + yy;
  }
}

// ---- Date texts ----

int CenturyOf(int yy) {
  const int p = Dates().CenturyPivot;
  // The pivot is the first year of a hundred-year window. With 1950, 50 to 99 give 1900 and 0 to
  // 49 give 2000; the caller adds the two digits.
  return p / 100 * 100 + (yy < p % 100 ? 100 : 0);
}

// Code 0 is also the blank of the normal form, against which other functions compare. The year
// part is two or four blanks after CenturyOn, so both sides of such a comparison need the same
// setting.
std::string BlankDatePicture(int code) {
  switch (code) {
    case 1:
      return YearBlanks() + ".  .  ";
    case 3:
      return "  -  -" + YearBlanks();
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      return "  .  ." + YearBlanks();
    default:
      return "  /  /" + YearBlanks();
  }
}

// Gives month/day/year whatever the display format. With code 5, "5.3.24" becomes "03/05/24", or
// "03/05/2024" when CenturyOn is set and the pivot is 1950. Nothing is checked against the
// calendar, and a text without a separator comes back as it is, cut to ten characters.
std::string NormalizeDate(const std::string& text) {
  std::string s = text.substr(0, 10);
  const size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  // The separator is taken from the text, not from the format, so "5-3-24" is read under a dotted
  // format as well. The format decides only the order of the parts.
  char sep;
  if (s.find('/') != std::string::npos)
    sep = '/';
  else if (s.find('-') != std::string::npos)
    sep = '-';
  else if (s.find('.') != std::string::npos)
    sep = '.';
  else
    return s;
  std::string parts[3];
  SplitThree(s, sep, parts);
  for (auto& p : parts) p = AllTrim(p).substr(0, 4);
  // Must come before the padding, which would turn three empty parts into "00/00/00" and hide that
  // the date is blank.
  if (parts[0].empty() && parts[1].empty() && parts[2].empty()) return BlankDatePicture(0);
  for (auto& p : parts) p = LeftZeroPad(p, 2);
  std::string month, day, year;
  switch (Dates().DateFormatCode) {
    case 0:
      month = parts[0], day = parts[1], year = parts[2];
      break;
    case 1:
      year = parts[0], month = parts[1], day = parts[2];
      break;
    default:
      day = parts[0], month = parts[1], year = parts[2];
      break;
  }
  return month + "/" + day + "/" + WidenYear(year);
}

// Expects the normal form and puts it in display order: under code 5, "03/05/2024" becomes
// "05.03.2024".
std::string DenormalizeDate(const std::string& text) {
  std::string parts[3];
  SplitThree(text, '/', parts);
  bool all_blank = true;
  for (auto& p : parts) {
    p = AllTrim(p);
    if (!p.empty()) all_blank = false;
  }
  if (all_blank) return BlankDatePicture(Dates().DateFormatCode);
  const std::string month = LeftZeroPad(parts[0], 2), day = LeftZeroPad(parts[1], 2);
  // A two-digit year is widened when CenturyOn is set, but a four-digit one is never shortened;
  // callers that want two digits cut it beforehand.
  const std::string year = WidenYear(LeftZeroPad(parts[2], 2));
  switch (Dates().DateFormatCode) {
    case 1:
      return year + "." + month + "." + day;
    case 2:
      return day + "/" + month + "/" + year;
    case 3:
      return day + "-" + month + "-" + year;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      return day + "." + month + "." + year;
    default:
      return month + "/" + day + "/" + year;
  }
}

DayNumber TextToDayNumber(const std::string& text) {
  const bool saved = Dates().CenturyOn;
  // Forces a four-digit year, so that it fills positions 7 to 10 whatever the user's setting,
  // which is put back right after the call.
  Dates().CenturyOn = true;
  const std::string n = NormalizeDate(text.substr(0, 10));
  Dates().CenturyOn = saved;
  return DateToDayNumber(IntOf(Mid(n, 7, 4)), IntOf(Mid(n, 1, 2)), IntOf(Mid(n, 4, 2)));
}

std::string DateTextToDtos(const std::string& text) {
  const std::string n = NormalizeDate(text);
  // A blank date is stored as eight blanks.
  if (n == BlankDatePicture(0) || AllTrim(n).empty()) return std::string(8, ' ');
  std::string year = Mid(n, 7, 4);
  // With CenturyOn off the normal form keeps two digits, and the pivot supplies the century here.
  // The date itself is not checked: "02/30/2024" under code 0 is stored as "20240230".
  if (year.size() <= 2) year = CenturyDigits(year) + LeftZeroPad(year, 2);
  year = LeftZeroPad(year, 4);
  return year + Mid(n, 1, 2) + Mid(n, 4, 2);
}

std::string DtosToDateText(const std::string& dtos) {
  // The year is cut here because DenormalizeDate does not shorten it. Eight blanks pass through as
  // three blank parts and come out as the blank picture.
  const std::string year = Dates().CenturyOn ? Mid(dtos, 1, 4) : Mid(dtos, 3, 2);
  return DenormalizeDate(Mid(dtos, 5, 2) + "/" + Mid(dtos, 7, 2) + "/" + year);
}

std::string DateTextToDtosVirtual(const std::string& text) {
  const bool saved = Dates().CenturyOn;
  Dates().CenturyOn = true;
  const std::string n = NormalizeDate(text);
  Dates().CenturyOn = saved;
  const int y = IntOf(Mid(n, 7, 4)), m = IntOf(Mid(n, 1, 2)), d = IntOf(Mid(n, 4, 2));
  // Fields are read as numbers, so unreadable ones become 0, and only three zeros together count
  // as blank. Year 2024, month 0 and day 5 give "20240005".
  if (y == 0 && m == 0 && d == 0) return std::string(8, ' ');
  return ZeroPadded(y, 4) + ZeroPadded(m, 2) + ZeroPadded(d, 2);
}

// Rewrites text in the display format on success and leaves it as it was on failure. A blank date
// is valid.
bool ValidateDateText(std::string& text) {
  std::string n = NormalizeDate(AllTrim(text).substr(0, 10));
  if (n == BlankDatePicture(0)) {
    text = BlankDatePicture(Dates().DateFormatCode);
    return true;
  }
  // Fields are read by position below, so the slashes must stand at the third and sixth character.
  // This also refuses texts without a separator and parts of three or four characters in the month
  // or day.
  if ((n.size() != 8 && n.size() != 10) || n[2] != '/' || n[5] != '/') return false;
  int year, month, day;
  if (!ReadInt(Mid(n, 7), &year) || !ReadInt(Mid(n, 1, 2), &month) || !ReadInt(Mid(n, 4, 2), &day))
    return false;
  if (n.size() == 8) year += CenturyOf(year);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30) return false;
  if (month == 2 && day > (IsLeapYear(year) ? 29 : 28)) return false;
  // The four typed digits were needed for the leap-year test above; only now is the century
  // dropped: "03/05/2024" becomes "03/05/24".
  if (!Dates().CenturyOn && n.size() == 10) n = n.substr(0, 6) + n.substr(8, 2);
  text = Dates().DateFormatCode == 0 ? n : DenormalizeDate(n);
  return true;
}

std::string DateFrom(int y, int m, int d) {
  const std::string month = IntToText(m, 2), day = IntToText(d, 2);
  const bool short_year = y >= 0 && y < 100;
  // The full year is kept apart from the shown one, since the leap-year test below needs the
  // century even when the text omits it.
  int full_year = short_year ? y + CenturyOf(y) : y;
  std::string year = IntToText(full_year, 4);
  if (short_year && !Dates().CenturyOn) year = year.substr(year.size() - 2);
  std::string joined = month + "/" + day + "/" + year;
  for (char& c : joined)
    if (c == ' ') c = '0';
  // Built before the check, so a refused date still has a text to return when ReportError comes
  // back. A good date clears ErrorCode.
  const std::string result = DenormalizeDate(joined);
  if (m >= 1 && m <= 12 && d >= 1 && d <= 31 && (m != 2 || d < 29 || IsLeapYear(full_year)))
    Errors().ErrorCode = 0;
  else
    ReportError(kErrInvalidParameter, "[DateFrom(" + year + "," + month + "," + day + ")]");
  return result;
}

std::string TodayText() {
  const Today t = GetToday();
  // A two-digit year gets its century again inside DateFrom, by the pivot and not from the clock.
  return DateFrom(Dates().CenturyOn ? t.year : t.year % 100, t.month, t.day);
}

// Answers 1 for Sunday to 7 for Saturday, as DayNameOf expects. The date is not checked first.
int WeekdayOf(const std::string& text) {
  const std::string n = NormalizeDate(text);
  int m = IntOf(Mid(n, 1, 2));
  const int q = IntOf(Mid(n, 4, 2));
  int year;
  if (n.size() == 8) {
    const int yy = IntOf(Mid(n, 7, 2));
    year = yy + CenturyOf(yy);
  } else {
    year = IntOf(Mid(n, 7, 4));
  }
  int k = year % 100, j = year / 100;
  // The formula starts its year in March, so January and February count as months 13 and 14 of the
  // year before. January 2000 becomes month 13 with k 99 and j 19.
  if (m < 3) {
    m += 12;
    if (k == 0) {
      k = 99;
      --j;
    } else {
      --k;
    }
  }
  // Zeller's congruence, with 0 for Saturday. For 5 March 2024: 5 + 10 + 24 + 6 + 5 - 40 = 10,
  // which leaves 3, a Tuesday. Subtracting the centuries can make the remainder negative, hence
  // the correction below.
  int h = (q + (26 * m + 26) / 10 + k + k / 4 + j / 4 - 2 * j) % 7;
  if (h < 0) h += 7;
  return h == 0 ? 7 : h;
}

std::string DayNameOf(int weekday, int code) {
  const NameSet& set = kNames[LanguageOfCode(code)];
  // An impossible weekday gives blanks as wide as the names, so columns keep their width.
  if (weekday < 1 || weekday > 7) return std::string(static_cast<size_t>(set.day_width), ' ');
  return Padded(set.days[weekday - 1], set.day_width);
}

std::string MonthNameOf(int month, int code) {
  const NameSet& set = kNames[LanguageOfCode(code)];
  if (month < 1 || month > 12) return std::string(static_cast<size_t>(set.month_width), ' ');
  return Padded(set.months[month - 1], set.month_width);
}

namespace {
bool IsBlankDateText(const std::string& text) {
  // Trimming makes the blank forms with two and four year positions equal, so CenturyOn does not
  // matter here.
  return TrimRight(NormalizeDate(text)) == "  /  /";
}
}  // namespace

std::string DayName(const std::string& text) {
  // Ten blanks in any language, whereas a real day is padded to the width of its own name set.
  if (IsBlankDateText(text)) return std::string(10, ' ');
  return DayNameOf(WeekdayOf(text), Dates().DateFormatCode);
}

std::string MonthName(const std::string& text) {
  if (IsBlankDateText(text)) return std::string(9, ' ');
  return MonthNameOf(MonthOf(text), Dates().DateFormatCode);
}

int MonthOf(const std::string& text) {
  return IntOf(Mid(NormalizeDate(text), 1, 2));
}
int DayOf(const std::string& text) {
  return IntOf(Mid(NormalizeDate(text), 4, 2));
}
int YearOf(const std::string& text) {
  // Gives 24 or 2024 depending on CenturyOn; no century is added to a two-digit year.
  return IntOf(Mid(NormalizeDate(text), 7));
}

// ---- Regional state ----

void SetDateFormat(int code) {
  if (code < 0 || code > 8) code = 0;
  Dates().DateFormatCode = static_cast<uint8_t>(code);
  // The pattern takes CenturyOn as it is now; a later change reaches the platform's pattern only
  // through another call.
  const std::string yy = Dates().CenturyOn ? "yyyy" : "yy";
  std::string pattern;
  char sep;
  switch (code) {
    case 0:
      pattern = "MM/dd/" + yy, sep = '/';
      break;
    case 1:
      pattern = yy + ".MM.dd", sep = '.';
      break;
    case 2:
      pattern = "dd/MM/" + yy, sep = '/';
      break;
    case 3:
      pattern = "dd-MM-" + yy, sep = '-';
      break;
    default:
      pattern = "dd.MM." + yy, sep = '.';
      break;
  }
  platform::SetShortDateFormat(pattern);
  platform::SetDateSeparator(sep);
}

// Sets the format code and number characters only; unlike SetDateFormat it leaves the platform's
// date pattern and separator alone.
void DateFormatFromLanguage() {
  const platform::LanguageId id = platform::GetUserDefaultLangID();
  int code = 0;
  switch (id.primary) {
    case 7:
      code = 5;
      break;
    case 9:
      code = id.sub == 1 ? 0 : 2;
      break;
    case 10:
      code = 6;
      break;
    case 12:
      // Both codes give French names and dotted dates, but 7 lies outside the range tested below
      // and so keeps the decimal point.
      code = id.sub == 3 ? 7 : 4;
      break;
    case 16:
      code = 3;
      break;
    case 25:
      code = 8;
      break;
    default:
      code = 0;
      break;
  }
  Dates().DateFormatCode = static_cast<uint8_t>(code);
  if (code >= 3 && code <= 6) {
    Numbers().DecimalChar = ',';
    Numbers().ThousandsChar = '.';
  } else {
    Numbers().DecimalChar = '.';
    Numbers().ThousandsChar = code == 8 ? ' ' : ',';
  }
}

void DateFormatFromSystem() {
  Numbers().ThousandsChar = platform::ThousandSeparator();
  Numbers().DecimalChar = platform::DecimalSeparator();
  const std::string fmt = platform::ShortDateFormat();
  // Must precede SetDateFormat, which builds its pattern from CenturyOn.
  Dates().CenturyOn = AnsiUpper(fmt).find("YYYY") != std::string::npos;
  int code = 0;
  const char first = fmt.empty() ? '\0' : fmt[0];
  if (first == 'D' || first == 'd') {
    const char sep = platform::DateSeparator();
    // Dotted day-first dates become code 5, which also selects German names. Unknown separators
    // fall to code 2.
    code = sep == '-' ? 3 : sep == '.' ? 5 : 2;
  } else if (first == 'Y' || first == 'y') {
    code = 1;
  }
  // Writes the chosen pattern back to the platform, so a system format of "yyyy-MM-dd" ends as
  // "yyyy.MM.dd".
  SetDateFormat(code);
}

int32_t TickClock() {
  // Milliseconds become timer ticks of about 18.2 to the second, rounded to nearest: 10000 ms give
  // 182.
  return static_cast<int32_t>(
      std::nearbyint(static_cast<double>(platform::GetTickCount()) * 0.001 * 18.20648193));
}

Today GetToday() {
  const platform::SystemTime t = platform::GetLocalTime();
  Today today;
  today.year = t.year;
  today.month = t.month;
  today.day = t.day;
  today.day_of_week = t.day_of_week;
  return today;
}

}  // namespace qv
