/*
 * Checks the conversion of typed text to numbers and of numbers to padded text. Both directions
 * depend on Numbers().DecimalChar, shared state that the tests switch between point and comma.
 * CleanNumber shows the tolerant reading of signs, currency and grouping marks, and the other
 * readers are held to similar input.
 */
#include "engine/services/numbers.h"

#include <gtest/gtest.h>

#include <clocale>

#include "engine/services/real48.h"
#include "engine/services/start.h"
#include "tests/support/engine_test.h"

namespace {

// Tests that do not set DecimalChar first rely on it being a point after this set-up.
class NumbersTest : public qvtest::EngineTest<qvtest::ServicesPart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::StartServices();
  }
};

// The result uses a point whatever DecimalChar is. With a comma, "-1.234,9" loses its grouping
// point and the comma becomes a point, giving "-1234.9". Repeated signs collapse instead of
// cancelling out, so "--3" stays negative, and a missing leading zero is added.
TEST_F(NumbersTest, CleanNumber) {
  struct Case {
    char decimal;
    const char* in;
    const char* out;
  } cases[] = {
      {'.', "$1,234.56", "1234.56"},
      {'.', "$.5", "0.5"},
      {'.', "--3", "-3"},
      {'.', " -12.7", "-12.7"},
      {'.', "- -.5", "-0.5"},
      {'.', "  ++7", "7"},
      {'.', "12 34", "12"},  // cut at the first blank
      {'.', "12abc", "12"},
      {'.', "1-2", "1"},        // "-" only in front
      {'.', "12.", "12"},       // one trailing point goes
      {'.', "1.2.3", "1.2.3"},  // not checked further
      {'.', "-", ""},
      {'.', "$", ""},
      {'.', "abc", ""},
      {'.', "", ""},
      {',', "-1.234,9", "-1234.9"},
      {',', "1.234,56", "1234.56"},
      {',', ",5", "0.5"},
      {',', "-,5", "-0.5"},
      {',', "3,5,6", "3.5"},  // only the first "," is the decimal point
  };
  for (const auto& c : cases) {
    qv::Numbers().DecimalChar = c.decimal;
    // CleanNumber changes its argument in place, so it needs a string of its own.
    std::string s = c.in;
    qv::CleanNumber(s);
    EXPECT_EQ(s, c.out) << "\"" << c.in << "\" with " << c.decimal;
  }
}

// TextToLong drops the fraction towards zero, so -12.7 gives -12, and holds values that are too
// large at the 32-bit limits. Text without digits gives 0.
TEST_F(NumbersTest, TextToLongAndTextToReal) {
  EXPECT_EQ(qv::TextToLong("$1,234.56"), 1234);
  EXPECT_EQ(qv::TextToLong(" -12.7"), -12);
  EXPECT_EQ(qv::TextToLong(""), 0);
  EXPECT_EQ(qv::TextToLong("-"), 0);
  EXPECT_EQ(qv::TextToLong("99999999999"), 2147483647);
  EXPECT_EQ(qv::TextToLong("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(qv::TextToReal("$.5"), 0.5);
  EXPECT_EQ(qv::TextToReal("--3"), -3.0);
  EXPECT_EQ(qv::TextToReal("1,234.5"), 1234.5);
  EXPECT_EQ(qv::TextToReal(""), 0.0);
  EXPECT_EQ(qv::TextToReal("x"), 0.0);
  // Held at the precision of the 6-byte real.
  EXPECT_EQ(qv::TextToReal("0.1"), qv::RoundToReal48(0.1));
  // 0.1 has no exact binary form, so the shorter real differs from the double, while values such
  // as 0.5 and 1234.5 fit both exactly.
  EXPECT_NE(qv::TextToReal("0.1"), 0.1);
  EXPECT_EQ(qv::TextToReal(std::string(400, '9')), qv::kReal48Max);
  EXPECT_EQ(qv::TextToReal("0." + std::string(400, '0') + "1"), 0.0);
  qv::Numbers().DecimalChar = ',';
  EXPECT_EQ(qv::TextToLong("-1.234,9"), -1234);
  EXPECT_EQ(qv::TextToReal("-1.234,5"), -1234.5);
}

// The result is held within -32768 to 32767. The row of fifty nines checks that far more digits
// than any integer type holds still end at the upper limit.
TEST_F(NumbersTest, StrToShortInt) {
  struct Case {
    char decimal;
    std::string in;
    int out;
  } cases[] = {
      {'.', " +1,234 ", 1234}, {'.', "99999", 32767},
      {'.', "-99999", -32768}, {'.', "", 0},
      {'.', "  + 12", 12},     {'.', "$15", 15},
      {'.', "10 20", 10},      {'.', "12.5", 12},
      {'.', "abc", 0},         {'.', "-", 0},
      {'.', "5-3", 5},         {',', "1.234", 1234},
      {',', "1,5", 1},         {'.', "32767", 32767},
      {'.', "-32768", -32768}, {'.', std::string(50, '9'), 32767},
  };
  for (const auto& c : cases) {
    qv::Numbers().DecimalChar = c.decimal;
    EXPECT_EQ(qv::StrToShortInt(c.in), c.out) << "\"" << c.in << "\"";
  }
}

TEST_F(NumbersTest, FloatToTextAndIntToText) {
  EXPECT_EQ(qv::FloatToText(10, 2, 3.14159), "      3.14");
  EXPECT_EQ(qv::FloatToText(5, 0, 2.5), "    2");       // nearest, ties to even
  EXPECT_EQ(qv::FloatToText(1, 2, -3.14159), "-3.14");  // never cut to width
  EXPECT_EQ(qv::FloatToText(0, 3, 1e29).size(), 30u);   // cut to 30
  // Padding to 40 puts 36 blanks before "1.00", and the cut to 30 keeps the front, so only blanks
  // remain.
  EXPECT_EQ(qv::FloatToText(40, 2, 1.0), std::string(30, ' '));
  qv::Numbers().DecimalChar = ',';
  EXPECT_EQ(qv::FloatToText(10, 2, 3.14159), "      3,14");
  EXPECT_EQ(qv::FloatToText(4, 0, 12.0), "  12");
  // The process locale does not change the text.
  qv::Numbers().DecimalChar = '.';
  // setlocale returns null where this locale is not installed, and the check is then skipped.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(qv::FloatToText(6, 2, 1.5), "  1.50");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
  }
  // The value comes first here, whereas FloatToText takes the width first. The width is a minimum,
  // so longer numbers are not cut.
  EXPECT_EQ(qv::IntToText(42, 5), "   42");
  EXPECT_EQ(qv::IntToText(-42, 2), "-42");
  EXPECT_EQ(qv::IntToText(123456, 3), "123456");
  EXPECT_EQ(qv::IntToText(0, 0), "0");
}

}  // namespace
