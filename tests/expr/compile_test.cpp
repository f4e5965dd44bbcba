// Compiling texts: tokens, field resolution, grammar and precedence, type
// checks with their messages, and the description of the result.
#include "tests/expr/expr_testing.h"

#include "engine/expr/compiler.h"
#include "engine/expr/lexer.h"
#include "engine/services/errors.h"

namespace {

using exprtest::ExprTest;

// The expected result_type, result_width and result_decimals of the compiled expression; nothing
// is evaluated in the test that uses it.
struct Described {
  const char* text;
  char type;
  int width;
  int decimals;
};

// The width follows the operand read last. PRICE * 2 gets 13, the width that the literal 1 has
// alone, while 2 * PRICE gets the 10 of the field. A concatenation ending in a string literal has
// width 0, so callers cannot take the width as the length of the result.
TEST_F(ExprTest, ResultTypeWidthAndDecimals) {
  const Described cases[] = {
      {"NAME", 'C', 10, 0},
      {"UPPER(NAME)", 'C', 10, 0},  // functions without pool need keep the width
      {"LEFT(NAME,5)", 'C', 0, 0},  // the literal 5 comes last
      {"DTOS(BIRTH)", 'C', 8, 0},
      {"NAME + 'x'", 'C', 0, 0},
      {"PRICE", 'N', 10, 2},
      {"PRICE * 2", 'N', 13, 2},
      {"AMOUNT", 'N', 8, 0},
      {"2 * PRICE", 'N', 10, 2},  // decimals come from the first thing read
      {"YEAR(BIRTH)", 'N', 8, 2},
      {"1", 'N', 13, 2},
      {"BIRTH", 'D', 8, 0},
      {"DATE", 'D', 8, 0},    // the field named DATE
      {"DATE()", 'D', 8, 0},  // the function
      {"ACTIVE", 'L', 1, 0},
      {"NAME = 'A'", 'L', 1, 0},
      {"NOTES", 'M', 256, 0},
      {"CUST->CITY", 'C', 12, 0},
      {"people->PRICE", 'N', 10, 2},
      {"MIN(BIRTH, DATE())", 'D', 8, 0},
  };
  for (const auto& c : cases) {
    qv::CompiledExpr* e = qv::AssignExpr(c.text);
    // A failed compile ends the test here, because the checks below read through e; the engine's
    // own message is printed to show why the text was refused.
    ASSERT_NE(e, nullptr) << c.text << ": " << qv::Errors().ErrorMessage;
    EXPECT_EQ(e->result_type, c.type) << c.text;
    EXPECT_EQ(e->result_width, c.width) << c.text;
    EXPECT_EQ(e->result_decimals, c.decimals) << c.text;
    EXPECT_EQ(e->source_text, c.text);
    qv::FreeExpr(e);
  }
}

// The code is in postfix order: the operands come first, then the operation that takes them, with
// argc giving their number. UPPER(NAME) + 'X' becomes field number, field fetch, UPPER, literal,
// concatenation and end mark.
TEST_F(ExprTest, CompiledCodeOfAConcatenation) {
  qv::CompiledExpr* e = qv::AssignExpr("UPPER(NAME) + 'X'");
  ASSERT_NE(e, nullptr);
  // The size is asserted, not just expected, since the lines below index entries 0 to 5.
  ASSERT_EQ(e->code.size(), 6u);
  const auto& c = e->code;
  // Opcode 0 marks an entry that only supplies a value. Here that value is the field number for
  // the C_FIELD entry after it, counted from 1, and it is carried in value.integer although the
  // type says vtLogical.
  EXPECT_EQ(c[0].opcode, 0);
  EXPECT_EQ(c[0].type, qv::vtLogical);
  EXPECT_EQ(c[0].value.integer, 1);  // NAME is the first field
  EXPECT_EQ(c[1].opcode, qv::C_FIELD);
  EXPECT_EQ(c[1].argc, 1);
  EXPECT_EQ(c[2].opcode, qv::tkUPPER);
  EXPECT_EQ(c[3].type, qv::vtChar);
  EXPECT_STREQ(c[3].value.text, "X");
  EXPECT_EQ(c[4].opcode, qv::opConcat);
  EXPECT_EQ(c[4].argc, 2);
  EXPECT_EQ(c[5].opcode, qv::opEnd);
  qv::FreeExpr(e);
}

TEST_F(ExprTest, SyntaxErrors) {
  // Each fails with one "Syntax error" report.
  const char* cases[] = {
      "a.AND.b",  // one name, neither field nor keyword
      "NAME.AND.ACTIVE",
      "CMO(BIRTH)",  // abbreviations need four letters
      "TRI(NAME)",
      "NAME(1)",  // a field name followed by "(" is looked up as a function
      ".5",       // a name
      "1.2.3",    // 1.2 followed by the name .3
      "'abc",     // unclosed literal
      "'it''s'",  // two literals
      "",
      "   ",
      "LEFT(NAME)",  // wrong argument count
      "SUBSTR(NAME, 2)",
      "RECNO",
      "1 => 2",
      "1 =< 2",
      "NAME = 'A' )",
      "(1",
      "XYZ->NAME",    // no such alias
      "CUST->PRICE",  // no such field in that area
  };
  for (const char* text : cases) {
    // Clearing the code for each text proves that the 351 below was reported for this text and not
    // left by the one before.
    qv::Errors().ErrorCode = 0;
    // A refused text yields no handle, so there is nothing to free in this loop.
    EXPECT_EQ(qv::AssignExpr(text), nullptr) << text;
    EXPECT_EQ(qv::Errors().ErrorCode, 351) << text;
    EXPECT_EQ(qv::Errors().ErrorMessage, ErrorFor("Syntax error", text)) << text;
  }
}

// In the first text the ")" has offset 72 and reading stops there. The excerpt starts at 72 - 50 =
// 22 and runs 51 characters, up to and including the ")", with dots on both sides as text is left
// out at both ends.
TEST_F(ExprTest, ErrorExcerptOfALongText) {
  // From 50 characters before the last one read, 51 characters at most.
  std::string cut = std::string(70, ' ') + "1 )" + std::string(40, ' ');
  ASSERT_EQ(qv::AssignExpr(cut), nullptr);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Error in expression : Syntax error\r\n[..." +
                                           cut.substr(72 - 50, 51) + "...]\r\n [AssignExpr]");
  // The mismatch shows once the end of the text has been read.
  std::string tail = std::string(60, ' ') + "1 + 'x'";
  // This text has 60 + 7 = 67 characters, so the excerpt starts at offset 17 and reaches the end.
  // That is why only the front has dots.
  ASSERT_EQ(qv::AssignExpr(tail), nullptr);
  EXPECT_EQ(qv::Errors().ErrorMessage,
            "Error in expression : PARSER:Type mismatch in expression \"+\"\r\n[..." +
                tail.substr(67 - 50) + "]\r\n [AssignExpr]");
}

// Messages use one fixed name for each operation, whatever spelling the text used: "#" is reported
// as "<>", "**" as "** or ^", and the short forms "SUBS" and "repl" as SUBSTR and REPLICATE. The
// excerpt that follows still shows the text as written.
TEST_F(ExprTest, TypeMismatchMessagesNameTheOperatorOrTheFullFunctionName) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"NAME + 1", "PARSER:Type mismatch in expression \"+\""},
      {"NOTES + 'x'", "PARSER:Type mismatch in expression \"+\""},
      {"BIRTH * 2", "PARSER:Type mismatch in expression \"*\""},
      {"NAME # 1", "PARSER:Type mismatch in expression \"<>\""},
      {"NAME <> 1", "PARSER:Type mismatch in expression \"<>\""},
      {"2 ** 'a'", "PARSER:Type mismatch in expression \"** or ^\""},
      {"ACTIVE .AND. 1", "PARSER:Type mismatch in expression \".AND.\""},
      {"NAME == 1", "PARSER:Type mismatch in expression \"==\""},
      {".NOT. 5", "PARSER:Type mismatch in expression \".NOT.\""},
      {"-'a'", "PARSER:Type mismatch in expression \"Unary -\""},
      {"+'a'", "PARSER:Type mismatch in expression \"Unary +\""},
      {"LEFT(5, NAME)", "PARSER:Type mismatch in function \"LEFT\""},
      {"SUBS(NAME, 'x', 3)", "PARSER:Type mismatch in function \"SUBSTR\""},
      {"repl(NAME, NAME)", "PARSER:Type mismatch in function \"REPLICATE\""},
      {"MIN(BIRTH, 5)", "PARSER:Type mismatch in function \"MIN\""},
      {"IIF(FLAG, 1, 2)", "PARSER:Type mismatch in function \"IIF\""},
      {"UPPER(NOTES)", "PARSER:Type mismatch in function \"UPPER\""},
      // Prefix operators take the single primary after them.
      {".NOT. AMOUNT = 5", "PARSER:Type mismatch in expression \".NOT.\""},
      // "$" binds tighter than "=".
      {"'a' = 'a' $ 'b'", "PARSER:Type mismatch in expression \"=\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::AssignExpr(c.text), nullptr) << c.text;
    EXPECT_EQ(qv::Errors().ErrorCode, 351);
    EXPECT_EQ(qv::Errors().ErrorMessage, ErrorFor(c.message, c.text)) << c.text;
  }
}

// The two depths bracket the limit: 60 nested parentheses must compile and 150 must be refused
// with a report instead of running past the parser stack.
TEST_F(ExprTest, ParserStackOverflow) {
  std::string deep = std::string(150, '(') + "1" + std::string(150, ')');
  EXPECT_EQ(qv::AssignExpr(deep), nullptr);
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the excerpt after it open.
  EXPECT_EQ(qv::Errors().ErrorMessage.rfind("Error in expression : Parser_stack_overflow\r\n", 0),
            0u)
      << qv::Errors().ErrorMessage;
  std::string shallow = std::string(60, '(') + "1" + std::string(60, ')');
  EXPECT_EQ(Eval(shallow), "1");
}

// In the first text the 254 blanks and "12" fill exactly 256 characters, so the garbage is not
// seen. In the other two "1+2" ends at character 253 and the "+" after it is still within the
// limit; there it is the 0xFF or the zero byte that ends the text.
TEST_F(ExprTest, OnlyTheFirst256CharactersAreRead) {
  EXPECT_EQ(Eval(std::string(254, ' ') + "12" + "+ garbage"), "12");
  EXPECT_EQ(Eval(std::string(250, ' ') + "1+2" + "\xff" + "+ garbage"), "3");
  // The zero byte is built as a std::string of length 1, because a zero inside a literal would end
  // the conversion and drop what follows.
  EXPECT_EQ(Eval(std::string(250, ' ') + "1+2" + std::string(1, '\0') + "+ x"), "3");
}

// Function names may be shortened to four letters or more, in either case. CUSTOMERS_LONGER and
// CUSTOMERS_XYZ reach the same table because they agree in "CUSTOMERS_", which is ten characters.
TEST_F(ExprTest, TokensAndNames) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"0.5", "0.5"},
      {"1E3", "1000"},
      {"1e3", "1000"},
      {"1E-3", "-2"},  // the literal 1E (read as 1) minus 3
      {"cmon(BIRTH)", "March    "},
      {"CMONT(BIRTH)", "March    "},
      {"CMONTH(BIRTH)", "March    "},
      {"dele()", ".F."},
      {"REPL('ab', 2)", "abab"},
      {"SOUN('Robert')", "R163"},
      {"subs('abcd', 2, 2)", "bc"},
      {"RECN()", "1"},
      {"DATE", "20000101"},  // the field, not today
      {"name", "SMITH     "},
      {"CUST->NAME", "Jones   "},
      {"cust->city", "Springfield "},
      {"CUSTOMERS_LONGER->NAME", "Jones   "},  // aliases compare by their first 10
      {"CUSTOMERS_XYZ->NAME", "Jones   "},
      {"\"say 'hi'\"", "say 'hi'"},
      {"'ab'+\"cd\"", "abcd"},
      {"1 # 2", ".T."},
      {"1 <> 2", ".T."},
      {"2 ** 3", "8"},
      {"(ACTIVE).AND.(FLAG)", ".F."},
      {"ACTIVE .AND. .NOT. FLAG", ".T."},
      {"\t1\t+\t1", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.value) << c.text;
  const qv::Today today = qv::GetToday();
  // The parentheses make DATE the function even with blanks before and between them; without them
  // the name is the field, as in the table above.
  EXPECT_EQ(Eval("DTOS(DATE  ( ))"),
            qv::DayNumberToDtos(qv::DateToDayNumber(today.year, today.month, today.day)));
}

// Rows are chosen so that another grouping gives a different value or an error. For example 2^3^2
// is 8^2 = 64, where grouping from the right would give 2^9 = 512, and .T. .OR. .F. .AND. .F.
// would be .F. if .OR. were applied first.
TEST_F(ExprTest, Precedence) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"-2^2", "4"},  // (-2)^2
      {"2^-2", "0.25"},
      {"2^3^2", "64"},  // (2^3)^2
      {"1+2*3", "7"},
      {"(1+2)*3", "9"},
      {"10-2-3", "5"},
      {"8/4/2", "1"},
      {"2*3^2", "18"},
      {"-2+5", "3"},
      {"1 < 2 = 2 > 1", ".T."},
      {".NOT. ACTIVE = FLAG", ".T."},  // (.NOT. .T.) = .F.
      {".T. .OR. .F. .AND. .F.", ".T."},
      {"'A' $ 'ABC' = .T.", ".T."},
      {"1 + 1 = 2 .AND. 'a' < 'b'", ".T."},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.value) << c.text;
}

// ValidateExpr returns its verdict: 0 for a logical expression, 359 for a blank text, 351 for one
// that does not compile, and 362 for one that compiles to another type, such as the character
// field NAME.
TEST_F(ExprTest, ValidateExprCodes) {
  // A recognizable value, checked at the end of the test to show that ValidateExpr leaves the pool
  // size as it was.
  qv::Exprs().MemoPoolSize = 300;
  const struct {
    const char* text;
    uint16_t code;
  } cases[] = {
      {"   ", 359},    {"", 359},      {"NAME", 362},     {"NAME = 'A'", 0},
      {"NAME +", 351}, {"NOTES", 362}, {"ACTIVE  \t", 0},
  };
  for (const auto& c : cases) {
    qv::Errors().ErrorCode = 0;
    EXPECT_EQ(qv::ValidateExpr(c.text), c.code) << c.text;
    // The verdict comes back only as the return value; the shared error state must look as if
    // nothing had been tried.
    EXPECT_EQ(qv::Errors().ErrorCode, 0);
  }
  EXPECT_FALSE(qv::Errors().HandleErrorsAtOnce);  // the fixture's setting is restored
  // With the opposite setting the check below also catches an implementation that ends by storing
  // false instead of the earlier value.
  qv::SetHandleErrorsAtOnce(true);
  EXPECT_EQ(qv::ValidateExpr("NAME +"), 351);  // never halts
  EXPECT_TRUE(qv::Errors().HandleErrorsAtOnce);
  qv::SetHandleErrorsAtOnce(false);
  EXPECT_EQ(qv::Exprs().MemoPoolSize, 300);
}

// AssignExpr resets a code left by an expression, such as 358, but must keep one from elsewhere,
// such as 215, or a caller would lose an error not yet handled.
TEST_F(ExprTest, AssignExprClearsAnEarlierExpressionError) {
  qv::Errors().ErrorCode = 358;
  qv::CompiledExpr* e = qv::AssignExpr("1");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  qv::FreeExpr(e);
  qv::Errors().ErrorCode = 215;
  e = qv::AssignExpr("1");
  EXPECT_EQ(qv::Errors().ErrorCode, 215);
  qv::FreeExpr(e);
}

// FreeExpr sets the variable it is given to nil and takes the expression out of CompiledExprs. The
// number of entries there shows whether a call really freed something.
TEST_F(ExprTest, FreeingTwiceAndFreeingUnknownHandles) {
  auto live = [] { return qv::Exprs().CompiledExprs.size(); };
  const size_t before = live();
  qv::CompiledExpr* e = qv::AssignExpr("NAME + 'abc'");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(live(), before + 1);
  // The second variable keeps the old address, since FreeExpr can clear only the one passed to it.
  qv::CompiledExpr* copy = e;
  qv::FreeExpr(e);
  EXPECT_EQ(e, nullptr);
  qv::FreeExpr(e);     // nil: nothing
  qv::FreeExpr(copy);  // no longer a compiled expression: ignored
  // This object is a local variable and was not made by AssignExpr, so freeing it would be fatal.
  // FreeExpr must leave both the object and the pointer to it alone.
  qv::CompiledExpr local;
  qv::CompiledExpr* stranger = &local;
  qv::FreeExpr(stranger);
  EXPECT_EQ(stranger, &local);
  EXPECT_EQ(live(), before);
}

}  // namespace
