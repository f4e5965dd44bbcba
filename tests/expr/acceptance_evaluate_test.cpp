// Operator and function results checked against their defined values, one
// table per group, on the PEOPLE fixture (record 1: NAME "SMITH").
#include <gtest/gtest.h>

#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "expr_testing.h"

namespace {

using exprtest::ExprTest;

// The value is the text Eval returns for a result: ".T." or ".F." for logicals, plain digits for
// numbers, and strings with their blanks kept.
struct Case {
  const char* text;
  const char* value;
};

class EvaluatorRulesTest : public ExprTest {
 protected:
  // EXPECT_EQ rather than ASSERT_EQ lets the rest of a table run after a mismatch, and the
  // streamed text tells which row failed.
  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.value) << c.text;
  }
};

// The order of the operands matters for "=": the right one may be a shorter beginning of the left
// one, but not the reverse, and an empty right side does not match "SMITH". "<>" and "#" compare
// whole strings. "-" moves the trailing blanks of its left operand to the end of the result, so
// the length stays that of "+".
TEST_F(EvaluatorRulesTest, StringOperators) {
  Check({{"NAME = 'SM'", ".T."},
         {"NAME == 'SM'", ".F."},
         {"NAME = ''", ".F."},
         {"'AB' = 'ABCD'", ".F."},
         {"'ABCD' <> 'AB'", ".T."},
         {"'ABCD' # 'AB'", ".T."},
         {"'AB' <> 'AB'", ".F."},
         {"'AB' $ 'XABY'", ".T."},
         {"'' $ 'ABC'", ".F."},
         {"AT('', 'ABC')", "0"},
         {"AT('C', 'ABC')", "3"},
         {"'AB  ' - 'CD'", "ABCD  "},
         {"'AB  ' + 'CD'", "AB  CD"},
         {"'AB' < 'ABC'", ".T."},
         {"'AB ' > 'AB'", ".T."},
         {"CHR(233) > 'z'", ".T."}});
}

// ROUND cuts instead of rounding: 2.567 becomes 256.7, then 256, then 2.56. Negative places act
// like zero, so ROUND(5.9, -1) gives 5 and not 10. MOD takes the sign of its first argument, and
// "-2 ^ 2" is 4 because the sign is applied first.
TEST_F(EvaluatorRulesTest, NumericFunctions) {
  Check({{"ROUND(2.567, 2)", "2.56"},
         {"ROUND(-2.567, 2)", "-2.56"},
         {"ROUND(5.9, -1)", "5"},
         {"ROUND(-2.5, 0)", "-2"},
         {"MOD(-7, 3)", "-1"},
         {"MOD(7, -3)", "1"},
         {"INT(-2.7)", "-2"},
         {"ABS(-3)", "3"},
         {"2 ^ 3", "8"},
         {"-2 ^ 2", "4"},
         {"MAX(1, 2)", "2"},
         {"MIN(1, 2)", "1"},
         {"VAL('  -1.5E2  ')", "-150"},
         {"LEN('ABC ')", "4"},
         {"ASC('A')", "65"},
         {"ASC(CHR(200))", "200"}});
}

// Positions below 1 act as 1 and positions past the end yield nothing or append. CHR keeps the low
// byte, so 321 - 256 = 65 gives "A". STR fills the width with stars when the number does not fit.
TEST_F(EvaluatorRulesTest, StringFunctions) {
  Check({{"STR(3.14159, 6, 2)", "  3.14"},
         {"STR(123456, 3)", "***"},
         {"STR(7)", "         7"},
         {"STR(-1.5, 5, 1)", " -1.5"},
         {"SUBSTR('ABCDE', 0, 2)", "AB"},
         {"SUBSTR('ABCDE', 4, 10)", "DE"},
         {"SUBSTR('ABCDE', 6, 1)", ""},
         {"SUBSTR('ABCDE', 2, -1)", ""},
         {"STUFF('ABCDE', 2, 2, 'xyz')", "AxyzDE"},
         {"STUFF('ABC', 9, 1, 'x')", "ABCx"},
         {"STUFF('ABC', 0, 1, 'x')", "xABC"},
         {"STUFF('ABC', 2, 9, '')", "A"},
         {"LEFT('ABC', 5)", "ABC"},
         {"LEFT('ABC', 2)", "AB"},
         {"RIGHT('ABC', 0)", ""},
         {"RIGHT('ABC', 2)", "BC"},
         {"CHR(0)", ""},
         {"CHR(321)", "A"},
         {"REPLICATE('ab', 3)", "ababab"},
         {"REPLICATE('ab', -1)", ""},
         {"SPACE(3)", "   "},
         {"LTRIM('  a ')", "a "},
         {"RTRIM('  a  ')", "  a"},
         {"TRIM(' a  ')", " a"},
         {"UPPER('abc')", "ABC"},
         {"LOWER('ABC')", "abc"},
         {"IIF(.T., 'y', 'n')", "y"},
         {"IIF(1 > 2, 'y', 'n')", "n"}});
}

// The first character is kept as it is, even a digit, and the codes are filled up with zeros to
// four places. In "Ashcraft" the "h" separates "s" and "c", so both give a 2 and the result is
// A226. In "Tymczak" the adjacent "c" and "z" share one 2.
TEST_F(EvaluatorRulesTest, SoundexCodes) {
  Check({{"SOUNDEX('Robert')", "R163"},
         {"SOUNDEX('Rupert')", "R163"},
         {"SOUNDEX('Tymczak')", "T522"},
         {"SOUNDEX('Ashcraft')", "A226"},
         {"SOUNDEX('Lee')", "L000"},
         {"SOUNDEX('1abc')", "1120"}});
}

TEST_F(EvaluatorRulesTest, DateFunctions) {
  // BIRTH is 15 March 1998, a Sunday; record 2 has a blank BIRTH.
  Check({{"DOW(BIRTH)", "1"},
         {"DAY(BIRTH)", "15"},
         {"MONTH(BIRTH)", "3"},
         {"YEAR(BIRTH)", "98"},
         {"DTOS(BIRTH + 1)", "19980316"},
         {"BIRTH - CTOD('03/01/98')", "14"},
         {"DTOC(BIRTH)", "03/15/98"},
         {"DTOS(CTOD('13/01/98'))", "        "}});
  // This must follow the first table, which expects the two-digit year 98.
  qv::Dates().CenturyOn = true;
  EXPECT_EQ(Eval("YEAR(BIRTH)"), "1998");
  // Record 2 carries the blank date, which yields zero for its parts and yet compares greater than
  // the last day of 9999.
  qv::GO(2);
  Check({{"DAY(BIRTH)", "0"},
         {"MONTH(BIRTH)", "0"},
         {"YEAR(BIRTH)", "0"},
         {"DTOS(BIRTH)", "        "},
         {"BIRTH > CTOD('12/31/9999')", ".T."},
         {"DELETED()", ".T."}});
}

TEST_F(EvaluatorRulesTest, DivisionByZeroReportsAndGoesOn) {
  qv::Errors().ErrorCode = 0;
  qv::CompiledExpr* e = qv::AssignExpr("1/0");
  ASSERT_NE(e, nullptr);
  // A numeric result comes back as a pointer to a double; the value is copied out before FreeExpr
  // gives up the expression.
  double r = *static_cast<double*>(qv::EvaluateExpr(e));
  EXPECT_EQ(r, 1e250);
  EXPECT_EQ(qv::Errors().ErrorCode, 358);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Error during evaluation: Divide by 0 [Evaluate/Engine]");
  qv::FreeExpr(e);
}

// The first part checks a result and an error code. The closing loop compares nothing, since
// getting through each Eval call is the whole test.
TEST_F(EvaluatorRulesTest, NoShortCutsAndOddArgumentsStayDefined) {
  // The right side of .AND. still runs: its division reports.
  qv::Errors().ErrorCode = 0;
  EXPECT_EQ(Eval(".F. .AND. 1/0 > 1"), ".F.");
  EXPECT_EQ(qv::Errors().ErrorCode, 358);
  // Values the run time leaves open must not crash.
  for (const char* text :
       {"ASC('')", "LEFT('ABC', -1)", "RIGHT('ABC', -1)", "SOUNDEX('')", "MOD(5, 0)", "0 ^ 2",
        "(-8) ^ 0.5", "INT(1E20)", "ROUND(1E20, 2)", "REPLICATE('abcdefghij', 100)", "SPACE(1000)",
        "STR(1, 1000)", "CHR(-1)", "DOW(CTOD(''))"})
    Eval(text);
}

}  // namespace
