// Evaluating compiled expressions: every operator and function, field
// values of both table kinds, and the results the engine defines for
// arguments outside the functions' ranges.
#include "tests/expr/expr_testing.h"

#include "engine/expr/compiler.h"
#include "engine/expr/compiler_internal.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "engine/table/workarea.h"
#include "table/fake_memo.h"

namespace {

using exprtest::ExprTest;

// One expression and the text Eval must return for it; literals may hold raw bytes such as 0xE9 to
// test characters above 127.
struct Case {
  const char* text;
  const char* value;
};

class EvalTest : public ExprTest {
 protected:
  // Evaluates each text afresh on the current area and record, so a test can move with GO or
  // Select between two calls and use the same field names again.
  void Check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.value) << c.text;
  }
};

// "=" accepts a right operand that is the beginning of the left one, while "==" and "<>" look at
// the full strings. So 'ABCD' = 'AB' and 'ABCD' <> 'AB' are both true, and one cannot be rewritten
// as the negation of the other.
TEST_F(EvalTest, StringOperators) {
  Check({
      {"NAME = 'SM'", ".T."},  // NAME is "SMITH" and blanks
      {"NAME == 'SM'", ".F."},
      {"NAME = ''", ".F."},
      {"'AB' = 'ABCD'", ".F."},
      {"'ABCD' = 'AB'", ".T."},
      {"'ABCD' <> 'AB'", ".T."},  // not the negation of "="
      {"'AB' # 'AB'", ".F."},
      {"'AB' == 'AB'", ".T."},
      {"'AB' $ 'XABY'", ".T."},
      {"'' $ 'ABC'", ".F."},
      {"'AB  ' - 'CD'", "ABCD  "},
      {"'AB  ' + 'CD'", "AB  CD"},
      {"'  ' - 'x'", "x  "},
      {"'AB' < 'ABC'", ".T."},  // a prefix is smaller
      {"'AB ' > 'AB'", ".T."},  // trailing blanks count
      {"'a' > 'B'", ".T."},     // byte values
      {"'\xe9' > 'z'", ".T."},  // unsigned
      {"'A' <= 'A'", ".T."},
      {"'B' >= 'C'", ".F."},
      {"TRIM(NAME) + '!' + CUST->NAME", "SMITH!Jones   "},
  });
}

// A number and a date may be added in either order, and the difference of two dates is a number of
// days. BIRTH - 15 steps from 15 March 1998 back to 28 February, so it also crosses a month end.
TEST_F(EvalTest, NumericAndDateOperators) {
  Check({
      {"PRICE * 2", "246.9"},
      {"AMOUNT / 4 - 1", "374"},
      {"2 ^ 0.5 * 2 ^ 0.5", "2"},
      {"-PRICE", "-123.45"},
      {"+AMOUNT", "1500"},
      {"AMOUNT > 1000 .AND. ACTIVE", ".T."},
      {"AMOUNT >= 1500 .AND. AMOUNT <= 1500 .AND. AMOUNT # 1499", ".T."},
      {"DTOS(BIRTH + 1)", "19980316"},
      {"DTOS(1 + BIRTH)", "19980316"},
      {"DTOS(BIRTH - 15)", "19980228"},
      {"BIRTH - CTOD('03/01/98')", "14"},
      {"BIRTH < DATE", ".T."},
      {"BIRTH = CTOD('03/15/98')", ".T."},
      {"ACTIVE = .T.", ".T."},
      {"ACTIVE <> FLAG", ".T."},
      {".NOT. FLAG", ".T."},
      {"FLAG .OR. ACTIVE", ".T."},
  });
}

// MOD(7.9, 3.9) becomes 7 modulo 3, which is 1; without the truncation it would be about 0.1. VAL
// stops at the first character that cannot belong to a number, so '12AB' gives 12 and 'AB' gives
// 0.
TEST_F(EvalTest, NumericFunctions) {
  Check({
      {"ROUND(2.567, 2)", "2.56"},  // cut toward zero
      {"ROUND(-2.567, 2)", "-2.56"},
      {"ROUND(5.9, -1)", "5"},
      {"ROUND(-2.5, 0)", "-2"},
      {"ROUND(1.5, 1e9)", "1.5"},
      {"MOD(-7, 3)", "-1"},  // the sign of a
      {"MOD(7, -3)", "1"},
      {"MOD(7.9, 3.9)", "1"},  // both truncated first
      {"INT(-2.7)", "-2"},
      {"INT(2.7)", "2"},
      {"ABS(-3)", "3"},
      {"ASC('A')", "65"},
      {"ASC('\xe9')", "233"},
      {"AT('B', 'ABC')", "2"},
      {"AT('', 'ABC')", "0"},
      {"AT('X', 'ABC')", "0"},
      {"LEN(NAME)", "10"},
      {"LEN('')", "0"},
      {"VAL('  12.5 ')", "12.5"},
      {"VAL('-1.5E2')", "-150"},
      {"VAL('+3')", "3"},
      {"VAL('12AB')", "12"},
      {"VAL('AB')", "0"},
      {"VAL('123456789012345678901234.5')", "1.23456789012e+23"},
      {"MAX(1, 2)", "2"},
      {"MIN(1, 2)", "1"},
      {"DTOS(MAX(BIRTH, DATE))", "20000101"},
      {"DTOS(MIN(BIRTH, DATE))", "19980315"},
      {"RECNO()", "1"},
  });
}

// STR rounds, unlike ROUND, which cuts: 2.51 without decimals becomes 3. When the text is wider
// than asked, as 12.5 with its four characters in a width of 2, the whole field turns into stars.
// Rows that append '|' make the end of the string and its blanks visible.
TEST_F(EvalTest, StringFunctions) {
  Check({
      {"STR(3.14159, 6, 2)", "  3.14"},
      {"STR(123456, 3)", "***"},
      {"STR(7)", "         7"},
      {"STR(2.5, 3)", "  2"},  // rounded (to even on the exact half)
      {"STR(2.51, 3)", "  3"},
      {"STR(-1.25, 6, 1)", "  -1.2"},
      {"STR(12.5, 2, 1)", "**"},
      {"STR(1, 0)", ""},
      {"SUBSTR('ABCDE', 0, 2)", "AB"},
      {"SUBSTR('ABCDE', 4, 10)", "DE"},
      {"SUBSTR('ABCDE', 6, 1)", ""},
      {"SUBSTR('ABCDE', 2, -1)", ""},
      {"SUBSTR(NAME, 2, 3) + '|'", "MIT|"},
      {"STUFF('ABCDE', 2, 2, 'xyz')", "AxyzDE"},
      {"STUFF('ABC', 9, 1, 'x')", "ABCx"},
      {"STUFF('ABC', 0, 1, 'x')", "xABC"},
      {"STUFF('ABC', 2, 99, '')", "A"},
      {"LEFT('ABC', 5)", "ABC"},
      {"LEFT('ABC', 2) + 'x'", "ABx"},
      {"RIGHT('ABCDE', 2)", "DE"},
      {"RIGHT('ABC', 0)", ""},
      {"CHR(0)", ""},
      {"CHR(65) + CHR(321)", "AA"},
      {"UPPER('ab\xe9')", "AB\xc9"},
      {"LOWER(NAME)", "smith     "},
      {"LTRIM('  a ') + '|'", "a |"},
      {"RTRIM('  a ') + '|'", "  a|"},
      {"TRIM(NAME)", "SMITH"},
      {"REPLICATE('ab', 3)", "ababab"},
      {"REPLICATE('ab', 0)", ""},
      {"REPLICATE('ab', -2)", ""},
      {"SPACE(3) + '|'", "   |"},
      {"IIF(ACTIVE, 'yes', 'no')", "yes"},
      {"IIF(FLAG, 'yes', 'no')", "no"},
      {"SOUNDEX('Robert')", "R163"},
      {"SOUNDEX('Tymczak')", "T522"},
      {"SOUNDEX('Ashcraft')", "A226"},
      {"SOUNDEX('lee')", "L000"},
      {"SOUNDEX('1abc')", "1120"},
      {"DTOS(BIRTH)", "19980315"},
      {"DTOC(BIRTH)", "03/15/98"},
      {"CDOW(BIRTH)", "Sunday   "},
      {"CMONTH(BIRTH)", "March    "},
  });
}

// Each row asks for more than 255 characters, such as 2 * 200 = 400 from REPLICATE, and must be
// cut without an error. LEN is used so that the table need not spell out the long strings.
TEST_F(EvalTest, ResultsStopAt255Characters) {
  Check({
      {"LEN(REPLICATE('ab', 200))", "255"},
      {"LEN(SPACE(300))", "255"},
      {"LEN(SPACE(200) + SPACE(200))", "255"},
      {"LEN(STR(1, 999))", "255"},
      {"LEN(STUFF(SPACE(200), 1, 0, SPACE(200)))", "255"},
  });
}

// Two-digit years fall into the hundred years from 1930: 98 is 1998 and 20 is 2020. A day that
// does not exist, such as 30 February, gives a blank date and is not moved into March.
TEST_F(EvalTest, DateFunctions) {
  Check({
      {"DOW(BIRTH)", "1"},  // 15 March 1998 is a Sunday
      {"DAY(BIRTH)", "15"},
      {"MONTH(BIRTH)", "3"},
      {"YEAR(BIRTH)", "98"},
      {"DTOS(CTOD('02/29/2000'))", "20000229"},
      {"DTOS(CTOD('02/30/2000'))", "        "},
      {"DTOS(CTOD('03/15/20'))", "20200315"},  // window from 1930
  });
  // The setting affects how a year is shown, not the stored date: YEAR and DTOC gain the century
  // while the record stays the same.
  qv::Dates().CenturyOn = true;
  Check({{"YEAR(BIRTH)", "1998"}, {"DTOC(BIRTH)", "03/15/1998"}});
  // Switched off again because the next table expects the two-digit 98.
  qv::Dates().CenturyOn = false;
  // The format changes more than the order and the separators; the weekday names become German
  // with it.
  qv::SetDateFormat(5);
  Check({{"DTOC(BIRTH)", "15.03.98"}, {"CDOW(BIRTH)", "Sonntag   "}});
}

// A blank date is a value of its own: it sorts after real dates, its parts are 0, and adding a day
// leaves it blank. Code that compares dates must expect a blank one to count as the latest.
TEST_F(EvalTest, BlankDates) {
  qv::GO(2);
  Check({
      {"BIRTH > CTOD('12/31/9999')", ".T."},  // above all dates
      {"BIRTH > DATE", ".T."},
      {"DTOS(BIRTH)", "        "},
      {"DTOC(BIRTH)", "  /  /  "},
      {"YEAR(BIRTH)", "0"},
      {"MONTH(BIRTH)", "0"},
      {"DAY(BIRTH)", "0"},
      {"DOW(BIRTH)", "0"},
      {"CDOW(BIRTH)", "          "},
      {"CMONTH(BIRTH)", "         "},
      {"DTOS(BIRTH + 1)", "        "},
  });
}

// The same names must give the values of the new record after GO. The blank PRICE reads as 0 and
// the blank ACTIVE as .F..
TEST_F(EvalTest, SecondRecordAndDeletion) {
  qv::GO(2);
  Check({
      {"NAME", "AB        "},
      {"PRICE", "0"},
      {"ACTIVE", ".F."},
      {"FLAG", ".T."},  // "Y"
      {"DELETED()", ".T."},
      {"RECNO()", "2"},
  });
}

// An operand or argument that cannot change the result still runs and can report. A guard such as
// x # 0 .AND. 1/x > 0 therefore does not prevent the division.
TEST_F(EvalTest, BothOperandsAreAlwaysEvaluated) {
  qv::Errors().ErrorCode = 0;
  EXPECT_EQ(Eval(".F. .AND. 1/0 > 0"), ".F.");
  EXPECT_EQ(qv::Errors().ErrorCode, 358);
  qv::Errors().ErrorCode = 0;
  // IIF picks among values already computed, so the STR(1/0) that is not chosen has divided by
  // zero before 'a' is returned.
  EXPECT_EQ(Eval("IIF(.T., 'a', STR(1/0))"), "a");
  EXPECT_EQ(qv::Errors().ErrorCode, 358);
}

// The division yields 1e250 in place of a quotient and evaluation goes on, so a caller learns of
// the failure from ErrorCode and not from the result.
TEST_F(EvalTest, DivisionByZero) {
  qv::Errors().ErrorCode = 0;
  EXPECT_EQ(Eval("1/0"), "1e+250");
  EXPECT_EQ(qv::Errors().ErrorCode, 358);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Error during evaluation: Divide by 0 [Evaluate/Engine]");
}

// INT stops at the ends of the signed 32-bit range. CHR(1E12) fits this: 2147483647 has the low
// byte 0xFF. The smallest integer modulo -1 needs its own answer because the plain division
// overflows in C++. The product of 1/0 and two factors of 1E300 exceeds a double, and STR must
// still return stars.
TEST_F(EvalTest, ArgumentsOutsideTheRanges) {
  // The engine's own answers where arithmetic has none.
  Check({
      {"MOD(7, 0)", "7"},
      {"MOD(-2147483648, -1)", "0"},
      {"INT(1E12)", "2147483647"},
      {"INT(-1E12)", "-2147483648"},
      {"(-8) ^ (1/3)", "0"},
      {"0 ^ 2", "0"},
      {"0 ^ 0", "1"},
      {"ASC('')", "0"},
      {"LEFT('ABC', -1)", ""},
      {"RIGHT('ABC', -1)", ""},
      {"SOUNDEX('')", "0000"},
      {"SUBSTR('ABC', 1E12, 1E12)", ""},
      {"CHR(1E12)", "\xff"},
      {"STR(1E300, 10)", "**********"},
      {"STR(1/0 * 1E300 * 1E300, 5)", "*****"},
      {"LEN(STR(1E300, 255, 255))", "255"},
  });
}

// A plain name is compiled to a field number and looked up in the area that is current at
// evaluation; an alias fixes the area as well. CITY and NAME are both field 1 of their tables, so
// the same code reads either one.
TEST_F(EvalTest, PlainFieldsFollowTheCurrentAreaAliasedOnesDoNot) {
  qv::Select(2);
  qv::CompiledExpr* plain = qv::AssignExpr("CITY");  // field 1 of CUST
  qv::CompiledExpr* aliased = qv::AssignExpr("CUST->CITY");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(aliased, nullptr);
  qv::Select(1);  // PEOPLE: its first field is NAME
  EXPECT_EQ(ValueOf(plain), "SMITH     ");
  EXPECT_EQ(ValueOf(aliased), "Springfield ");
  // With no table open in the area, the character field gives an empty string and the expression
  // compiled further down gives .F., without a crash.
  qv::Select(9);  // an empty area: the blank value
  EXPECT_EQ(ValueOf(plain), "");
  qv::FreeExpr(plain);
  qv::FreeExpr(aliased);
  qv::CompiledExpr* deleted = qv::AssignExpr("DELETED() .OR. RECNO() > 0");
  EXPECT_EQ(ValueOf(deleted), ".F.");
  qv::FreeExpr(deleted);
  // The pool is sized for the field the name had when it was compiled; a
  // longer field of another table does not fit and is reported.
  qv::Select(1);
  // NAME needs room for 10 characters, but in area 2 the same field number is CITY with 12. The
  // result must be empty with error 354 rather than a write past the pool.
  qv::CompiledExpr* name = qv::AssignExpr("NAME");
  qv::Select(2);
  qv::Errors().ErrorCode = 0;
  EXPECT_EQ(ValueOf(name), "");
  EXPECT_EQ(qv::Errors().ErrorCode, 354);
  qv::FreeExpr(name);
}

// The blanks still have the width of the field, six for NAME, so an index or a report built on the
// expression sees the usual length.
TEST_F(EvalTest, FieldsOfATableWithoutRecordsAreBlank) {
  qv::Select(4);
  Check({{"NAME + '|'", "      |"}, {"N", "0"}, {"DTOS(D)", "        "}, {"DELETED()", ".F."}});
}

// The expected values are taken first, from the record text. The second pass must give the same
// for each field type without reading that text.
TEST_F(EvalTest, VirtualTablesReadTheTypedImage) {
  // The same record read from the record text and from its scattered image.
  const char* texts[] = {"NAME", "PRICE", "AMOUNT", "DTOS(BIRTH)", "ACTIVE", "FLAG", "NOTES"};
  std::vector<std::string> from_text;
  for (const char* t : texts) from_text.push_back(Eval(t));
  qv::WorkArea* wa = qv::CurrentWorkArea();
  ASSERT_NE(wa, nullptr);
  // A full copy, because the fill below destroys the record text that the last lines of the test
  // put back.
  std::vector<uint8_t> saved = wa->table.record;
  // Question marks make a stray read from the record text show up as a wrong value instead of
  // passing unnoticed.
  std::fill(wa->table.record.begin(), wa->table.record.end(), '?');
  wa->table.virtual_request.is_virtual = true;
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(Eval(texts[i]), from_text[i]) << texts[i];
  wa->table.virtual_request.is_virtual = false;
  wa->table.record = saved;
}

TEST_F(EvalTest, MemoWithoutAMemoStoreIsEmpty) {
  ASSERT_EQ(qv::Hooks().MemoHooks, nullptr);
  qv::WorkArea* wa = qv::CurrentWorkArea();
  // The sum 1 + 10 + 10 + 8 + 8 + 1 + 8 = 46 is the offset of NOTES: one leading byte and the
  // widths of the fields before it. The ten characters written there are the block number 3,
  // right-aligned, so the result is empty for lack of a store and not for lack of a block.
  std::memcpy(wa->table.record.data() + 1 + 10 + 10 + 8 + 8 + 1 + 8, "         3", 10);
  EXPECT_EQ(Eval("NOTES"), "");
}

namespace {
// A memo store stand-in that serves three lines for any block.
class FakeMemo : public qv::MemoText {
 public:
  explicit FakeMemo(int32_t block) : block_(block) {}
  uint16_t Reset() override { return 0; }
  uint16_t Rewrite() override { return 0; }
  uint16_t Append() override { return 0; }
  // The comma expression sets the byte count to zero and then returns 0, which means no error and
  // no data.
  uint16_t Read(char*, size_t, size_t* got) override { return *got = 0, 0; }
  bool ReadLine(std::string* line) override {
    // The counter rises by one with each line served, so the second line is the one of 300
    // characters, longer than the 255 the engine accepts, and the first and third name the block.
    if (line_ == 3) return false;
    *line = line_++ == 1 ? std::string(300, 'x') : "block " + std::to_string(block_) + ";";
    return true;
  }
  bool Eof() override { return line_ == 3; }
  uint16_t Write(const std::string&) override { return 0; }
  uint16_t Close() override { return 0; }

 private:
  int32_t block_;
  int line_ = 0;
};
// Set by the store below to the area that is current while a memo is being bound; the test reads
// it afterwards.
int memo_area = 0;
struct FakeMemoStore : tabletest::StubMemo {
  // Copies the block number out of the pointer, so the returned object does not depend on the
  // caller's variable.
  std::unique_ptr<qv::MemoText> AssignMemo(int32_t* block) override {
    memo_area = qv::Areas().CurrentArea;
    return std::make_unique<FakeMemo>(*block);
  }
};
}  // namespace

TEST_F(EvalTest, MemoTextIsReadIntoThePoolLineByLine) {
  tabletest::StubMemo::Install<FakeMemoStore>();
  qv::WorkArea* wa = qv::CurrentWorkArea();
  std::memcpy(wa->table.record.data() + 1 + 10 + 10 + 8 + 8 + 1 + 8, "         3", 10);
  // The full text needs 8 + 255 + 8 = 271 characters, which fits into 600.
  qv::Exprs().MemoPoolSize = 600;
  // Lines joined without separators; each line cut to 255 characters.
  EXPECT_EQ(Eval("NOTES"), "block 3;" + std::string(255, 'x') + "block 3;");
  // Of 20 bytes 19 remain for text: the 8 of "block 3;" and 11 of the next line. Text that is too
  // long is cut without an error.
  qv::Exprs().MemoPoolSize = 20;  // the pool keeps one byte for the zero
  EXPECT_EQ(Eval("NOTES"), "block 3;" + std::string(11, 'x'));
  // Reading a memo through an alias has to switch areas for a moment; the two checks below cover
  // the switch and the return to area 2.
  qv::Select(2);
  EXPECT_EQ(Eval("PEOPLE->NOTES"), "block 3;" + std::string(11, 'x'));
  EXPECT_EQ(memo_area, 1);  // bound in the memo's own area
  EXPECT_EQ(qv::Areas().CurrentArea, 2);
  // With size 0 there is no room even for the closing zero, so this is reported as an overflow
  // instead of being cut.
  qv::Exprs().MemoPoolSize = 0;
  qv::Errors().ErrorCode = 0;
  EXPECT_EQ(Eval("PEOPLE->NOTES"), "");
  EXPECT_EQ(qv::Errors().ErrorCode, 354);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Working pool overflow [PARSER/Allocate]");
}

// Evaluating a memo field leaves an entry of type vtMemo on the stack, and PopWD must refuse it
// with nil and error 356. PushWD refuses the same type, while vtChar goes through both.
TEST_F(EvalTest, StackRoutinesTakeOnlyTheFourStackTypes) {
  qv::CompiledExpr* e = qv::AssignExpr("NOTES");  // a memo result: its value is on the stack
  ASSERT_NE(e, nullptr);
  // This call is what puts the memo entry on the stack, so it must come before PopWD.
  EXPECT_STREQ(static_cast<const char*>(qv::EvaluateExpr(e)), "");
  qv::Errors().ErrorCode = 0;
  EXPECT_EQ(qv::PopWD(), nullptr);
  EXPECT_EQ(qv::Errors().ErrorCode, 356);
  EXPECT_EQ(qv::Errors().ErrorMessage,
            "Unknown data type (none of \"C\",\"N\",\"F\",\"L\",\"D\"or\"M\") [PARSER/PopWD]");
  qv::CellValue v;
  v.text = "ab";
  qv::Errors().ErrorCode = 0;
  qv::PushWD(qv::vtMemo, v);
  EXPECT_EQ(qv::Errors().ErrorCode, 356);
  EXPECT_NE(qv::Errors().ErrorMessage.find("[PARSER/PushWD]"), std::string::npos);
  qv::PushWD(qv::vtChar, v);
  EXPECT_STREQ(static_cast<const char*>(qv::PopWD()), "ab");
  qv::FreeExpr(e);
}

// EvaluateExpr returns a pointer into storage that belongs to the expression. Evaluating b does
// not disturb the result of a, but evaluating a again overwrites it in place, so a caller who
// needs the old value has to copy it first.
TEST_F(EvalTest, ResultsStayWithTheirExpression) {
  qv::CompiledExpr* a = qv::AssignExpr("UPPER(NAME) + DTOS(BIRTH)");
  qv::CompiledExpr* b = qv::AssignExpr("AMOUNT + 1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const char* ra = static_cast<const char*>(qv::EvaluateExpr(a));
  const double* rb = static_cast<const double*>(qv::EvaluateExpr(b));
  EXPECT_STREQ(ra, "SMITH     19980315");
  EXPECT_EQ(*rb, 1501);
  qv::GO(2);
  // The address stays the same from one evaluation to the next, which lets a caller keep the
  // pointer and only evaluate again. On record 2 AMOUNT counts as 0, so the sum is 1.
  EXPECT_EQ(qv::EvaluateExpr(b), rb);
  EXPECT_EQ(*rb, 1);
  EXPECT_STREQ(ra, "SMITH     19980315");  // untouched until a is evaluated again
  EXPECT_EQ(qv::EvaluateExpr(a), ra);
  EXPECT_STREQ(ra, "AB                ");
  EXPECT_EQ(qv::EvaluateExpr(nullptr), nullptr);
  qv::FreeExpr(a);
  qv::FreeExpr(b);
}

// Other parts of the engine reach expressions through this slot. Evaluate hands out plain bytes
// there, which the caller must read by the type of the result: a first byte other than zero means
// true, and a string ends with a zero byte.
TEST_F(EvalTest, HookSlotsReachTheEngine) {
  ASSERT_NE(qv::Hooks().ExprHooks, nullptr);
  qv::ExprLayer& expr = *qv::Hooks().ExprHooks;
  qv::CompiledExpr* e = expr.Compile("AMOUNT > 1000 .AND. ACTIVE");
  ASSERT_NE(e, nullptr);
  const uint8_t* r = expr.Evaluate(e);
  EXPECT_NE(r[0], 0);
  qv::CompiledExpr* key = expr.Compile("DTOS(BIRTH)");
  EXPECT_STREQ(reinterpret_cast<const char*>(expr.Evaluate(key)), "19980315");
  expr.Free(key);
  EXPECT_EQ(key, nullptr);
  expr.Free(e);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(expr.Evaluate(nullptr), nullptr);
  // The first byte is the length, so the string is "abc" and the 'd' behind it must not be taken
  // in.
  const uint8_t short_string[] = {3, 'a', 'b', 'c', 'd'};
  EXPECT_EQ(expr.ShortToString(short_string), "abc");
}

}  // namespace
