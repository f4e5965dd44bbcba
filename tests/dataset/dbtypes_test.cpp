// Date values of the dataset framework: days since 30 December 1899, and the
// time stamps of date fields.
#include "components/dataset/dbtypes.h"

#include <gtest/gtest.h>

namespace {

// Converts calendar days to day numbers and back, refuses days the calendar lacks, and splits
// values into time stamps of day and millisecond. The tests share no state, so they can run in any
// order.
TEST(DateValues, CalendarDaysAndTheirNumbers) {
  struct Case {
    int y, m, d;
    double value;
  } cases[] = {
      {1899, 12, 30, 0},  {1899, 12, 31, 1},    {1900, 1, 1, 2},
      {1900, 3, 1, 61},   {2000, 2, 29, 36585}, {2024, 3, 7, 45358},
      {1899, 12, 29, -1}, {1, 1, 1, -693593},   {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    // Starts at a number no case expects, so an EncodeDate that returned true without storing a
    // result would fail the comparison.
    qv::TDateTime v = 1e9;
    ASSERT_TRUE(qv::EncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(v, c.value) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    qv::DecodeDate(c.value, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.value;
  }
}

TEST(DateValues, DaysThatDoNotExistAreRefused) {
  qv::TDateTime v = 0;
  // 1900 divides by 100 but not by 400 and so has no 29 February, while 2000 does.
  EXPECT_FALSE(qv::EncodeDate(1900, 2, 29, v));
  EXPECT_FALSE(qv::EncodeDate(2023, 4, 31, v));
  EXPECT_FALSE(qv::EncodeDate(2023, 13, 1, v));
  EXPECT_FALSE(qv::EncodeDate(0, 1, 1, v));
  EXPECT_TRUE(qv::EncodeDate(2000, 2, 29, v));
}

TEST(DateValues, TimeStampsCountDaysFromYearOne) {
  qv::TimeStamp t = qv::DateTimeToTimeStamp(0.5);
  EXPECT_EQ(t.date, qv::kDateDelta);
  EXPECT_EQ(t.time, 43200000);
  t = qv::DateTimeToTimeStamp(-1.25);  // 29 December 1899, 06:00
  // The fraction counts forward from midnight even for negative values: -1.25 is one day back plus
  // a quarter day, 6 * 3600000 = 21600000 ms.
  EXPECT_EQ(t.date, qv::kDateDelta - 1);
  EXPECT_EQ(t.time, 21600000);
  EXPECT_EQ(qv::TimeStampToDateTime(t), -1.25);
  qv::TDateTime v = 0;
  ASSERT_TRUE(qv::EncodeDate(2024, 3, 7, v));
  EXPECT_EQ(qv::DateTimeToTimeStamp(v).date, 738952);  // days since 1 January 0001, counted from 1
  EXPECT_EQ(qv::TimeStampToDateTime({0, 738952}), v);
}

}  // namespace
