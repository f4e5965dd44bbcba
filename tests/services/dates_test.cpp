/*
 * Checks the engine's calendar arithmetic, its date texts under the format codes, the weekday and
 * month names, and the way formats are picked from language, system settings and clock. A date
 * moves between three forms: a day number held in a double, an eight-character yyyymmdd text, and
 * a display text whose order, separator and year width follow the settings in qv::Dates(). Those
 * settings and the platform overrides are shared state, so the DatesTest fixture starts the
 * services afresh for each of its tests and Use switches the format within one. The CalendarTest
 * and DateNamesTest cases pass what they need as arguments and skip that set-up.
 */
#include "engine/services/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/services/start.h"
#include "tests/support/engine_test.h"

namespace {

// Gives a clock reading at noon on the given day, for SetLocalTimeOverride; the fields not
// assigned here keep the defaults of SystemTime.
qv::platform::SystemTime Day(int y, int m, int d) {
  qv::platform::SystemTime t;
  t.year = y;
  t.month = m;
  t.day = d;
  t.hour = 12;
  return t;
}

// Each case starts like the engine in an English (US) session on
// 15 March 1998, so the two-digit-year window is 1928..2027.
class DatesTest : public qvtest::EngineTest<qvtest::ServicesPart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Both overrides have to be in place before StartServices, which reads them: the language
    // selects format code 0, and the year gives the pivot, 1998 - 70 = 1928. In the other order
    // the services would start from whatever was in force before.
    qv::platform::SetUserLanguageOverride(qv::platform::LanguageId{9, 1});
    qv::platform::SetLocalTimeOverride(Day(1998, 3, 15));
    qv::StartServices();
  }
  // CenturyOn is set first because SetDateFormat also writes the platform's short date pattern,
  // with yy or yyyy according to the flag.
  void Use(int code, bool century) {
    qv::Dates().CenturyOn = century;
    qv::SetDateFormat(code);
  }
};

// Stands for a blank or impossible date. The tests compare it with EXPECT_EQ, so it has to be an
// ordinary value; a NaN would not even equal itself.
constexpr double kBlank = qv::kBlankDayNumber;

// The valid range runs from 1 January 0001, number 1721426, to 31 December 9999, number 5373484. A
// date that does not exist, such as 29 February 1900 or month 13, gives kBlank and does not roll
// over into the next month or year.
TEST(CalendarTest, DayNumbersOfKnownDates) {
  struct Case {
    int y, m, d;
    double n;
  } cases[] = {
      {1, 1, 1, 1721426},    {9999, 12, 31, 5373484}, {1998, 3, 15, 2450888},
      {2000, 1, 1, 2451545}, {2000, 2, 29, 2451604},  {1899, 12, 31, 2415020},
      {1900, 1, 1, 2415021}, {1999, 2, 29, kBlank},   {1900, 2, 29, kBlank},
      {2000, 2, 30, kBlank}, {1998, 4, 31, kBlank},   {1998, 13, 1, kBlank},
      {1998, 0, 1, kBlank},  {1998, 1, 0, kBlank},    {0, 1, 1, kBlank},
      {-5, 1, 1, kBlank},    {1998, 12, 31, 2451179},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::DateToDayNumber(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_TRUE(qv::IsLeapYear(2000));
  EXPECT_FALSE(qv::IsLeapYear(1900));
  EXPECT_TRUE(qv::IsLeapYear(1996));
  EXPECT_FALSE(qv::IsLeapYear(1999));
  EXPECT_EQ(qv::DaysBeforeYear(1), 0);
  EXPECT_EQ(qv::DaysBeforeYear(2), 365);
  // 400 years hold 400 * 365 days plus 97 leap days, 146097 in all. A plain leap day every fourth
  // year would give 146100.
  EXPECT_EQ(qv::DaysBeforeYear(401), 146097);
  // 31 + 29 + 1 = 61 in a leap year, one less otherwise. A day beyond its month gives -1, where
  // simple adding would make 32 December 1999 day 366.
  EXPECT_EQ(qv::DayOfYear(2000, 3, 1), 61);
  EXPECT_EQ(qv::DayOfYear(1999, 3, 1), 60);
  EXPECT_EQ(qv::DayOfYear(1999, 12, 32), -1);
}

// Takes a day number to year, month and day and back, then to the yyyymmdd text and back. Both
// trips must end on the number they began with, so a change to one direction alone shows up here.
TEST(CalendarTest, DayNumbersAndDtosTextsAgreeOverTheWholeRange) {
  // Every day around the turns of years that matter, and a stride across
  // the whole calendar.
  auto check = [](int32_t n) {
    int y, m, d;
    // A failed ASSERT returns from the lambda only, so the loops below go on with the next day.
    ASSERT_TRUE(qv::DayNumberToDate(n, y, m, d)) << n;
    ASSERT_EQ(qv::DateToDayNumber(y, m, d), n) << n;
    const std::string dtos = qv::DayNumberToDtos(n);
    ASSERT_EQ(qv::DtosToDayNumber(dtos), n) << dtos;
  };
  // 1500 days reach past the first leap year: years 1 to 3 take 1095 days and year 4 another 366,
  // which makes 1461.
  for (int32_t n = 1721426; n < 1721426 + 1500; ++n) check(n);
  // Centred on 31 December 1899 and wide enough to cross the end of February 1900, which has no
  // 29th.
  for (int32_t n = 2415020 - 800; n < 2415020 + 800; ++n) check(n);
  // Centred on 1 January 2000; the span includes 29 February 2000, the leap day of a century year.
  for (int32_t n = 2451545 - 800; n < 2451545 + 800; ++n) check(n);
  for (int32_t n = 5373484 - 800; n <= 5373484; ++n) check(n);
  // The last stride lands on 5373476, eight days short of the end; the loop above covers those
  // days one by one.
  for (int32_t n = 1721426; n <= 5373484; n += 97) check(n);
}

TEST(CalendarTest, DtosConversionsAtTheLimits) {
  EXPECT_EQ(qv::DayNumberToDtos(1721426), "00010101");
  EXPECT_EQ(qv::DayNumberToDtos(5373484), "99991231");
  EXPECT_EQ(qv::DayNumberToDtos(2451545.75), "20000101");  // truncated
  // One day past either end, the blank number, a negative and a NaN all give eight blanks, as wide
  // as a real date. A NaN makes every ordering comparison false, so a range check that only asks
  // for "too small" or "too large" would let it through.
  for (double n : {5373485.0, 1721425.0, kBlank, -1.0, std::nan("")})
    EXPECT_EQ(qv::DayNumberToDtos(n), "        ") << n;
  struct Case {
    const char* dtos;
    double n;
  } cases[] = {
      {"        ", kBlank},     {"19981301", kBlank}, {"19980230", kBlank}, {"19980315", 2450888},
      {"19980315xyz", 2450888},  // only eight characters count
      {"00000101", kBlank},     {"abcdefgh", kBlank}, {"", kBlank},         {"1998", kBlank},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::DtosToDayNumber(c.dtos), c.n) << c.dtos;
}

// Code 8 is why the table keeps separate columns: DayNumberToText writes 15/03/98 with slashes,
// while the pattern, DtosToDateText and the blank picture of the same code use dots.
TEST_F(DatesTest, EveryFormatCodeWritesTheSameDate) {
  struct Case {
    int code;
    const char* pattern;
    char separator;
    const char* dtoc;          // DayNumberToText, two-digit year
    const char* dtoc_century;  // and with the century
    const char* field;         // DtosToDateText, two-digit year
    const char* blank;         // BlankDatePicture
    const char* dtoc_blank;    // DayNumberToText of a blank date
  } cases[] = {
      {0, "MM/dd/yy", '/', "03/15/98", "03/15/1998", "03/15/98", "  /  /  ", "  /  /  "},
      {1, "yy.MM.dd", '.', "98.03.15", "1998.03.15", "98.03.15", "  .  .  ", "  .  .  "},
      {2, "dd/MM/yy", '/', "15/03/98", "15/03/1998", "15/03/98", "  /  /  ", "  /  /  "},
      {3, "dd-MM-yy", '-', "15-03-98", "15-03-1998", "15-03-98", "  -  -  ", "  -  -  "},
      {4, "dd.MM.yy", '.', "15.03.98", "15.03.1998", "15.03.98", "  .  .  ", "  .  .  "},
      {5, "dd.MM.yy", '.', "15.03.98", "15.03.1998", "15.03.98", "  .  .  ", "  .  .  "},
      {6, "dd.MM.yy", '.', "15.03.98", "15.03.1998", "15.03.98", "  .  .  ", "  .  .  "},
      {7, "dd.MM.yy", '.', "15.03.98", "15.03.1998", "15.03.98", "  .  .  ", "  .  .  "},
      {8, "dd.MM.yy", '.', "15/03/98", "15/03/1998", "15.03.98", "  .  .  ", "  /  /  "},
  };
  const double n = 2450888;  // 15 March 1998
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Use(c.code, false);
    EXPECT_EQ(qv::platform::ShortDateFormat(), c.pattern);
    EXPECT_EQ(qv::platform::DateSeparator(), c.separator);
    EXPECT_EQ(qv::DayNumberToText(n), c.dtoc);
    EXPECT_EQ(qv::DtosToDateText("19980315"), c.field);
    EXPECT_EQ(qv::DateFrom(1998 % 100, 3, 15), c.field);
    EXPECT_EQ(qv::BlankDatePicture(c.code), c.blank);
    EXPECT_EQ(qv::DayNumberToText(kBlank), c.dtoc_blank);
    EXPECT_EQ(qv::DtosToDateText("        "), c.blank);
    // Both texts read back.
    EXPECT_EQ(qv::TextToDayNumber(c.dtoc), n);
    EXPECT_EQ(qv::TextToDayNumber(c.field), n);
    EXPECT_EQ(qv::DateTextToDtos(c.field), "19980315");
    EXPECT_EQ(qv::DateTextToDtos(c.blank), "        ");

    // With the century on, yy in the pattern becomes yyyy where it stands, in front for code 1 and
    // at the end for the others, and the date texts grow from eight to ten characters.
    Use(c.code, true);
    std::string pattern = c.pattern;
    pattern.replace(pattern.find("yy"), 2, "yyyy");
    EXPECT_EQ(qv::platform::ShortDateFormat(), pattern);
    EXPECT_EQ(qv::DayNumberToText(n), c.dtoc_century);
    const std::string field = qv::DtosToDateText("19980315");
    EXPECT_EQ(field.size(), 10u);
    EXPECT_EQ(qv::TextToDayNumber(field), n);
    EXPECT_EQ(qv::DateTextToDtos(field), "19980315");
    EXPECT_EQ(qv::BlankDatePicture(c.code).size(), 10u);
    EXPECT_EQ(qv::DateTextToDtos(qv::BlankDatePicture(c.code)), "        ");
  }
  Use(1, true);
  EXPECT_EQ(qv::BlankDatePicture(1), "    .  .  ");  // the year blanks come first
  // The order and separator come from the argument and the year width from CenturyOn. Code 1 is in
  // force here, yet 9 gives the month-first picture of code 0 with four year blanks at the end.
  EXPECT_EQ(qv::BlankDatePicture(9), "  /  /    ");
  Use(9, false);  // unknown codes fall back to 0
  EXPECT_EQ(qv::Dates().DateFormatCode, 0);
}

// A two-digit year falls in the hundred years that start at the pivot. With 1928, 28 stays 1928,
// but 27 would be 1927, before the pivot, and so becomes 2027. A four-digit year such as 1850 is
// taken as it stands.
TEST_F(DatesTest, TwoDigitYearsFollowTheWindow) {
  EXPECT_EQ(qv::Dates().CenturyPivot, 1928);
  struct Case {
    int yy, century;
  } cases[] = {{28, 1900}, {99, 1900}, {27, 2000}, {0, 2000}};
  for (const auto& c : cases) EXPECT_EQ(qv::CenturyOf(c.yy), c.century) << c.yy;
  EXPECT_EQ(qv::TextToDayNumber("03/15/98"), 2450888);
  EXPECT_EQ(qv::TextToDayNumber("03/15/20"), qv::DateToDayNumber(2020, 3, 15));
  EXPECT_EQ(qv::TextToDayNumber("03/15/28"), qv::DateToDayNumber(1928, 3, 15));
  EXPECT_EQ(qv::TextToDayNumber("03/15/1850"), qv::DateToDayNumber(1850, 3, 15));
  EXPECT_EQ(qv::DateTextToDtos("03/15/27"), "20270315");
  EXPECT_FALSE(qv::Dates().CenturyOn);  // TextToDayNumber switches it back

  // Another year moves the window.
  qv::platform::SetLocalTimeOverride(Day(2025, 6, 1));
  // The pivot is worked out from the clock at start-up, so the services are started again: 2025 -
  // 70 = 1955, which sends 54 to 2054 and 55 to 1955.
  qv::StartServices();
  EXPECT_EQ(qv::Dates().CenturyPivot, 1955);
  EXPECT_EQ(qv::DateTextToDtos("03/15/54"), "20540315");
  EXPECT_EQ(qv::DateTextToDtos("03/15/55"), "19550315");
}

TEST_F(DatesTest, NormalizeAndDenormalize) {
  struct Case {
    int code;
    bool century;
    // A std::string, because one case holds a NUL inside: given its length of 9 it arrives whole,
    // and reading must stop at the NUL, leaving 3/4/98.
    std::string in;
    const char* normal;
  } cases[] = {
      {0, false, "2/3/98", "02/03/98"},
      {0, true, "2/3/98", "02/03/1998"},
      {0, true, "2/3/5", "02/03/2005"},
      {0, false, " 2 / 3 /98 ", "02/03/98"},
      {0, false, " 2 / 3 / 98", "02/03/09"},  // ten characters are read
      {0, false, "2-3-98", "02/03/98"},
      {5, false, "15.3.98", "03/15/98"},
      {5, false, "15/03/98", "03/15/98"},  // any separator is read
      {1, false, "98.3.15", "03/15/98"},
      {1, true, "98.3.15", "03/15/1998"},
      {0, false, "   /  /  ", "  /  /  "},
      {0, true, " . . ", "  /  /    "},
      {0, false, "19980315", "19980315"},  // no separator: unchanged
      {0, false, std::string("3/4/98\0/1", 9), "03/04/98"},
      {0, false, "12/25/1998xyz", "12/25/1998"},  // ten characters at most
  };
  for (const auto& c : cases) {
    Use(c.code, c.century);
    EXPECT_EQ(qv::NormalizeDate(c.in), c.normal) << c.code << " " << c.in;
  }
  Use(3, true);
  EXPECT_EQ(qv::DenormalizeDate("3/5/24"), "05-03-2024");
  EXPECT_EQ(qv::DenormalizeDate("  /  /  "), "  -  -    ");
  Use(1, false);
  EXPECT_EQ(qv::DenormalizeDate("03/15/98"), "98.03.15");
}

// A valid text is rewritten in the current format, padded and with the year cut or widened to suit
// CenturyOn; an invalid one is left as typed. A blank picture counts as valid and takes the
// current separators, but an empty string does not.
TEST_F(DatesTest, ValidateDateText) {
  struct Case {
    int code;
    bool century;
    const char* in;
    bool valid;
    const char* out;
  } cases[] = {
      {0, false, "2/3/98", true, "02/03/98"},
      {0, false, "  12/25/98 ", true, "12/25/98"},
      {0, false, "2/3/1998", true, "02/03/98"},  // four digits cut without the century
      {0, true, "2/3/98", true, "02/03/1998"},
      {0, false, "02/30/98", false, "02/30/98"},
      {0, false, "04/31/98", false, "04/31/98"},
      {0, false, "13/01/98", false, "13/01/98"},
      {0, false, "00/01/98", false, "00/01/98"},
      {0, false, "01/00/98", false, "01/00/98"},
      {0, false, "01/32/98", false, "01/32/98"},
      {0, false, "02/29/00", true, "02/29/00"},  // 2000 is a leap year
      {0, false, "02/29/99", false, "02/29/99"},
      {0, true, "02/29/1900", false, "02/29/1900"},
      {0, true, "02/29/0000", false, "02/29/0000"},
      {0, false, "ab/cd/ef", false, "ab/cd/ef"},
      {0, false, "12/25/98x", false, "12/25/98x"},
      {0, false, "1/1/1/1", false, "1/1/1/1"},
      {0, false, "19980315", false, "19980315"},
      {0, false, "", false, ""},
      {0, false, "  /  /  ", true, "  /  /  "},
      {5, false, "  .  .  ", true, "  .  .  "},
      {3, true, "  /  /  ", true, "  -  -    "},
      {5, false, "1.2.98", true, "01.02.98"},
      {5, false, "15/03/98", true, "15.03.98"},
      {5, true, "15.3.98", true, "15.03.1998"},
      {5, false, "31.04.98", false, "31.04.98"},
      {1, false, "98.3.15", true, "98.03.15"},
      {8, false, "15/03/98", true, "15.03.98"},
      {2, false, "31/12/99", true, "31/12/99"},
  };
  for (const auto& c : cases) {
    Use(c.code, c.century);
    // ValidateDateText changes its argument in place, so each case works on a copy and both the
    // answer and the text are checked.
    std::string text = c.in;
    EXPECT_EQ(qv::ValidateDateText(text), c.valid) << c.code << " \"" << c.in << "\"";
    EXPECT_EQ(text, c.out) << c.code << " \"" << c.in << "\"";
  }
}

// DateFrom returns a text even for a date it reports, so callers learn of the problem only through
// the error state. A two-digit year is widened when the century is on, 20 to 2020, while a
// four-digit year stays whole even when it is off.
TEST_F(DatesTest, DateFromReportsInvalidMonthsAndDays) {
  qv::QuietErrors quiet;
  struct Case {
    int code;
    bool century;
    int y, m, d;
    const char* text;
    const char* message;  // nullptr: no report
  } cases[] = {
      {0, false, 1998, 2, 30, "02/30/1998", "[DateFrom(1998, 2,30)]"},
      {0, false, 2000, 2, 30, "02/30/2000", nullptr},  // let through in a leap year
      {0, false, 1998, 4, 31, "04/31/1998", nullptr},  // not checked
      {0, false, 98, 3, 15, "03/15/98", nullptr},
      {0, true, 98, 3, 15, "03/15/1998", nullptr},
      {0, true, 20, 3, 15, "03/15/2020", nullptr},
      {3, true, 24, 1, 5, "05-01-2024", nullptr},
      {5, false, 1998, 13, 1, "01.13.1998", "[DateFrom(1998,13, 1)]"},
      {0, false, 98, 0, 0, "00/00/98", "[DateFrom(98, 0, 0)]"},
      {0, false, 1998, 2, 29, "02/29/1998", "[DateFrom(1998, 2,29)]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Use(c.code, c.century);
    // A stale code: a date that raises no report must bring it to 0, which shows that DateFrom
    // resets the code itself.
    qv::Errors().ErrorCode = 7;
    qv::Errors().ErrorMessage.clear();
    EXPECT_EQ(qv::DateFrom(c.y, c.m, c.d), c.text);
    if (c.message) {
      EXPECT_EQ(qv::Errors().ErrorCode, 220);
      EXPECT_EQ(qv::LastErrorText(),
                std::string("Error # 220 (Invalid parameter)\r\n") + c.message);
    } else {
      EXPECT_EQ(qv::Errors().ErrorCode, 0);
    }
  }
  Use(5, false);
  EXPECT_EQ(qv::TodayText(), "15.03.98");
  Use(5, true);
  EXPECT_EQ(qv::TodayText(), "15.03.1998");
}

// Weekdays run from 1, Sunday, to 7, Saturday, which agrees with (day number + 1) mod 7 + 1: 15
// March 1998 is 2450888, 2450889 divides by 7 evenly, and the result is 1.
TEST_F(DatesTest, WeekdaysAndTheirWindow) {
  struct Case {
    bool century;
    const char* text;
    int weekday;
  } cases[] = {
      {false, "01/01/00", 7},
      {true, "01/01/2000", 7},
      {false, "03/15/98", 1},
      {false, "02/29/00", 3},
      {true, "12/31/1899", 1},
      {true, "01/01/1900", 2},
      {false, "03/15/27", 2},
      {false, "03/15/28", 5},
      {true, "01/01/0001", 2},
      {true, "12/31/9999", 6},
      // A four-digit year is used as it is, even without the century.
      {false, "01/01/1900", 2},
      // A two-digit year lies in the window: 00 is 2000, not 1900.
      {false, "01/01/00", 7},
  };
  for (const auto& c : cases) {
    Use(0, c.century);
    EXPECT_EQ(qv::WeekdayOf(c.text), c.weekday) << c.text;
  }
  Use(0, false);
  EXPECT_EQ(qv::DayName("01/01/00"), "Saturday ");
  // A blank date gives ten blanks here, one more than the nine characters of the English day
  // names.
  EXPECT_EQ(qv::DayName("  /  /  "), std::string(10, ' '));
  EXPECT_EQ(qv::MonthName("  /  /  "), std::string(9, ' '));
  EXPECT_EQ(qv::MonthName("13/01/98"), std::string(9, ' '));  // no such month
  EXPECT_EQ(qv::MonthOf("03/15/98"), 3);
  EXPECT_EQ(qv::DayOf("03/15/98"), 15);
  // YearOf gives the year at the width of the current format, 98 without the century and 1998 with
  // it further down. A part that cannot be read gives 0.
  EXPECT_EQ(qv::YearOf("03/15/98"), 98);
  EXPECT_EQ(qv::MonthOf("ab/cd/ef"), 0);
  EXPECT_EQ(qv::YearOf(""), 0);
  Use(0, true);
  EXPECT_EQ(qv::YearOf("03/15/98"), 1998);
  // The names follow the format code in force: code 6 gives Spanish ones.
  Use(6, false);
  EXPECT_EQ(qv::MonthName("15.09.98"), "Septiembre");
  EXPECT_EQ(qv::DayName("15.09.98"), "Martes   ");
}

// The names are padded with blanks to one width per language, counted in bytes of the DOS code
// page. The language code is an argument, so no format has to be set. In the table, "D\x82" is a
// literal of its own because a hex escape runs on through hex digits and would swallow the c and e
// after it.
TEST(DateNamesTest, EveryLanguageInItsDosCodePage) {
  struct Lang {
    int code;
    int day_width, month_width;
    const char* sunday;
    const char* march;
    const char* august;
    const char* december;
  } langs[] = {
      {0, 9, 9, "Sunday   ", "March    ", "August   ", "December "},
      {3, 9, 9, "Domenica ", "Marzo    ", "Agosto   ", "Dicembre "},
      {4, 8, 9, "Dimanche", "Mars     ", "Ao\x96t     ",
       "D\x82"
       "cembre "},
      {5, 10, 9, "Sonntag   ", "M\x84rz     ", "August   ", "Dezember "},
      {6, 9, 10, "Domingo  ", "Marzo     ", "Agosto    ", "Diciembre "},
      {7, 8, 9, "Dimanche", "Mars     ", "Ao\x96t     ",
       "D\x82"
       "cembre "},
      {8, 11, 8, "\x82\xAE\xE1\xAA\xE0\xA5\xE1\xA5\xAD\xEC\xA5", "\x8C\xA0\xE0\xE2    ",
       "\x80\xA2\xA3\xE3\xE1\xE2  ", "\x84\xA5\xAA\xA0\xA1\xE0\xEC "},
  };
  for (const auto& l : langs) {
    SCOPED_TRACE(l.code);
    EXPECT_EQ(qv::DayNameOf(1, l.code), l.sunday);
    EXPECT_EQ(qv::MonthNameOf(3, l.code), l.march);
    EXPECT_EQ(qv::MonthNameOf(8, l.code), l.august);
    EXPECT_EQ(qv::MonthNameOf(12, l.code), l.december);
    // The fixed width and the non-blank first character together show that each name exists and is
    // left-aligned.
    for (int w = 1; w <= 7; ++w) {
      const std::string name = qv::DayNameOf(w, l.code);
      EXPECT_EQ(name.size(), static_cast<size_t>(l.day_width)) << w;
      EXPECT_NE(name[0], ' ') << w;
    }
    for (int m = 1; m <= 12; ++m) {
      const std::string name = qv::MonthNameOf(m, l.code);
      EXPECT_EQ(name.size(), static_cast<size_t>(l.month_width)) << m;
      EXPECT_NE(name[0], ' ') << m;
    }
    // Numbers just outside the range, day 0 and month 13, give blanks of the language's usual
    // width, so columns stay aligned.
    EXPECT_EQ(qv::DayNameOf(0, l.code), std::string(l.day_width, ' '));
    EXPECT_EQ(qv::MonthNameOf(13, l.code), std::string(l.month_width, ' '));
  }
  EXPECT_EQ(qv::MonthNameOf(2, 4), "F\x82vrier  ");
  EXPECT_EQ(qv::DayNameOf(5, 5), "Donnerstag");
  EXPECT_EQ(qv::MonthNameOf(9, 6), "Septiembre");
  EXPECT_EQ(qv::DayNameOf(4, 3), "Mercoledi");
  EXPECT_EQ(qv::DayNameOf(4, 6), "Miercoles");
}

TEST(DateNamesTest, RussianNamesReadBackThroughTheOemTable) {
  // The bytes are code page 866; the platform's 866 -> 1251 table must turn
  // them into the Windows Cyrillic spelling.
  const char* days[] = {"\xC2\xEE\xF1\xEA\xF0\xE5\xF1\xE5\xED\xFC\xE5",
                        "\xCF\xEE\xED\xE5\xE4\xE5\xEB\xFC\xED\xE8\xEA",
                        "\xC2\xF2\xEE\xF0\xED\xE8\xEA",
                        "\xD1\xF0\xE5\xE4\xE0",
                        "\xD7\xE5\xF2\xE2\xE5\xF0\xE3",
                        "\xCF\xFF\xF2\xED\xE8\xF6\xE0",
                        "\xD1\xF3\xE1\xE1\xEE\xF2\xE0"};
  const char* months[] = {"\xDF\xED\xE2\xE0\xF0\xFC",
                          "\xD4\xE5\xE2\xF0\xE0\xEB\xFC",
                          "\xCC\xE0\xF0\xF2",
                          "\xC0\xEF\xF0\xE5\xEB\xFC",
                          "\xCC\xE0\xE9",
                          "\xC8\xFE\xED\xFC",
                          "\xC8\xFE\xEB\xFC",
                          "\xC0\xE2\xE3\xF3\xF1\xF2",
                          "\xD1\xE5\xED\xF2\xFF\xE1\xF0\xFC",
                          "\xCE\xEA\xF2\xFF\xE1\xF0\xFC",
                          "\xCD\xEE\xFF\xE1\xF0\xFC",
                          "\xC4\xE5\xEA\xE0\xE1\xF0\xFC"};
  ASSERT_TRUE(qv::platform::SetAnsiCodePage(1251));
  ASSERT_TRUE(qv::platform::SetOemCodePage(866));
  // Cuts the padding. For an all-blank text find_last_not_of returns npos, npos + 1 wraps to 0,
  // and the whole string is erased.
  auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  for (int w = 1; w <= 7; ++w)
    EXPECT_EQ(qv::platform::OemToAnsi(trimmed(qv::DayNameOf(w, 8))), days[w - 1]) << w;
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(qv::platform::OemToAnsi(trimmed(qv::MonthNameOf(m, 8))), months[m - 1]) << m;
  // The code pages are shared with the other tests in the process, and this plain TEST has no
  // fixture to reset them, so the English ones are set here.
  qv::platform::SetCodePagesForLanguage(9);
}

// The sub-language can change the result: 9/1 gives code 0 but 9/2 gives 2, and 12/1 has a decimal
// comma but 12/3 a decimal point.
TEST_F(DatesTest, FormatFromLanguage) {
  struct Case {
    int primary, sub;
    int code;
    char decimal, thousands;
  } cases[] = {
      {7, 1, 5, ',', '.'},  {9, 1, 0, '.', ','},  {9, 2, 2, '.', ','},
      {10, 1, 6, ',', '.'}, {12, 3, 7, '.', ','}, {12, 1, 4, ',', '.'},
      {16, 1, 3, ',', '.'}, {25, 1, 8, '.', ' '}, {19, 1, 0, '.', ','},
  };
  for (const auto& c : cases) {
    // A known pattern to compare with afterwards: DateFormatFromLanguage sets the code and the
    // number characters but must not write the platform's pattern, unlike DateFormatFromSystem.
    qv::platform::SetShortDateFormat("MM/dd/yy");
    qv::platform::SetUserLanguageOverride(qv::platform::LanguageId{c.primary, c.sub});
    qv::DateFormatFromLanguage();
    EXPECT_EQ(qv::Dates().DateFormatCode, c.code) << c.primary << "/" << c.sub;
    EXPECT_EQ(qv::Numbers().DecimalChar, c.decimal) << c.primary << "/" << c.sub;
    EXPECT_EQ(qv::Numbers().ThousandsChar, c.thousands) << c.primary << "/" << c.sub;
    EXPECT_EQ(qv::platform::ShortDateFormat(), "MM/dd/yy");  // left alone
  }
}

// The order of the parts in the pattern and the separate separator setting decide the code, and
// yyyy turns the century on. The pattern is then written back in the form of that code: yyyy-MM-dd
// becomes yyyy.MM.dd, and d.M.yy with a blank separator becomes dd/MM/yy, its own dots playing no
// part.
TEST_F(DatesTest, FormatFromSystem) {
  struct Case {
    const char* format;
    char separator;
    int code;
    bool century;
    const char* rewritten;
  } cases[] = {
      {"dd.MM.yyyy", '.', 5, true, "dd.MM.yyyy"},
      {"dd-MM-yy", '-', 3, false, "dd-MM-yy"},
      {"dd/MM/yy", '/', 2, false, "dd/MM/yy"},
      {"M/d/yy", '/', 0, false, "MM/dd/yy"},
      {"yyyy-MM-dd", '-', 1, true, "yyyy.MM.dd"},
      {"d.M.yy", ' ', 2, false, "dd/MM/yy"},
      {"", '/', 0, false, "MM/dd/yy"},
  };
  for (const auto& c : cases) {
    qv::platform::SetShortDateFormat(c.format);
    qv::platform::SetDateSeparator(c.separator);
    qv::platform::SetDecimalSeparator(',');
    qv::platform::SetThousandSeparator('\'');
    qv::DateFormatFromSystem();
    EXPECT_EQ(qv::Dates().DateFormatCode, c.code) << c.format;
    EXPECT_EQ(qv::Dates().CenturyOn, c.century) << c.format;
    EXPECT_EQ(qv::platform::ShortDateFormat(), c.rewritten) << c.format;
    EXPECT_EQ(qv::Numbers().DecimalChar, ',');
    EXPECT_EQ(qv::Numbers().ThousandsChar, '\'');
  }
}

TEST_F(DatesTest, StartServicesFromTheUsersLanguage) {
  // Errors, century flag and error handling are put out of their starting state first, so the
  // checks below prove that StartServices resets them.
  qv::Errors().ErrorCode = 5;
  qv::Errors().LastErrorCode = 5;
  qv::Dates().CenturyOn = true;
  qv::SetHandleErrorsAtOnce(false);
  qv::platform::SetUserLanguageOverride(qv::platform::LanguageId{7, 1});
  qv::platform::SetLocalTimeOverride(Day(2024, 2, 29));
  qv::StartServices();
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(qv::Errors().LastErrorCode, 0);
  EXPECT_TRUE(qv::Errors().HandleErrorsAtOnce);
  EXPECT_FALSE(qv::Dates().CenturyOn);
  EXPECT_EQ(qv::Dates().DateFormatCode, 5);
  EXPECT_EQ(qv::Numbers().DecimalChar, ',');
  EXPECT_EQ(qv::Dates().CenturyPivot, 1954);
  EXPECT_EQ(qv::platform::OemCodePage(), 850);
  EXPECT_EQ(qv::GetToday().day, 29);
  EXPECT_EQ(qv::TodayText(), "29.02.24");
}

// The result has a four-digit year even though the century is off, and the flag must still be off
// afterwards. A zero date with a four-digit year counts as blank, but in 00/00/00 the year first
// passes through the window and becomes 2000, which gives 20000000.
TEST_F(DatesTest, VirtualTableReaderWidensYears) {
  struct Case {
    int code;
    const char* in;
    const char* out;
  } cases[] = {
      {0, "03/15/98", "19980315"}, {0, "3/4/5", "20050304"},      {5, "15.03.2024", "20240315"},
      {0, "  /  /  ", "        "}, {0, "00/00/0000", "        "}, {0, "00/00/00", "20000000"},
      {0, "", "        "},
  };
  for (const auto& c : cases) {
    Use(c.code, false);
    EXPECT_EQ(qv::DateTextToDtosVirtual(c.in), c.out) << c.in;
    EXPECT_FALSE(qv::Dates().CenturyOn);
  }
}

// One tick lasts about 55 ms, so 1000 ms make some 18.2 ticks. The two clocks are read one after
// the other, and the tolerance of 2 ticks allows about 110 ms for that and for rounding.
TEST_F(DatesTest, TickClockRunsAt18Point2PerSecond) {
  const uint32_t ms = qv::platform::GetTickCount();
  const int32_t ticks = qv::TickClock();
  const double expected = ms * 0.001 * 18.20648193;
  EXPECT_NEAR(ticks, expected, 2.0);
}

TEST_F(DatesTest, OddTextsStayInsideTheirBuffers) {
  // Texts made of date characters in any order and length, through every
  // reader under every code; the sanitizers see any stray access.
  const std::string alphabet = std::string("0123456789/-. \0a\xFF", 17);
  // The fixed seed makes each run try the same texts, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    // Lengths run from 0 to 14, so empty texts and texts longer than a ten-character date both
    // occur.
    const int len = static_cast<int>(rng() % 15);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    // Codes 0 to 9 include 9, which falls back to 0.
    Use(static_cast<int>(rng() % 10), (rng() & 1) != 0);
    qv::NormalizeDate(s);
    qv::DenormalizeDate(s);
    qv::TextToDayNumber(s);
    qv::DateTextToDtos(s);
    qv::DtosToDateText(s);
    qv::DateTextToDtosVirtual(s);
    qv::DtosToDayNumber(s);
    // ValidateDateText may rewrite its argument; the copy keeps s unchanged for the calls that
    // follow.
    std::string v = s;
    qv::ValidateDateText(v);
    // Even a text that is no date must give a weekday from 1 to 7, so callers can use the result
    // as an index without a further check.
    const int w = qv::WeekdayOf(s);
    ASSERT_GE(w, 1);
    ASSERT_LE(w, 7);
    EXPECT_FALSE(qv::DayName(s).empty());
    EXPECT_FALSE(qv::MonthName(s).empty());
    qv::MonthOf(s);
    qv::DayOf(s);
    qv::YearOf(s);
  }
}

}  // namespace
