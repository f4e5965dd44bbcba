// qvdbf eval and list --for, run as a separate program over a small table
// written byte by byte.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tests/support/engine_test.h"
#include "tools/tool_testing.h"

namespace {

using qvtest::Qvdbf;
using qvtest::ToolRun;

// Each test gets its own three-record stock.dbf, runs the tool over it and compares the printed
// text. The records differ on purpose: one plain, one deleted, one with a blank date and "Y" for
// true. Changing a byte in them changes expected texts in several tests.
class QvdbfEvalTest : public qvtest::EngineTest<> {
 protected:
  // NAME C(8), QTY N(4), PRICE N(7,2), BORN D, OK L; the second record is
  // deleted, the third has a blank date.
  void SetUp() override {
    // The base goes first: the table is written under a bare name, and the tests expect to find it
    // in Dir().
    EngineTest::SetUp();
    // Each record is a mark byte, blank or a star for deleted, then the fields at full width in
    // the order of the field list: 1 + 8 + 4 + 7 + 8 + 1 = 29 bytes.
    const std::string records = std::string(" Anna       3  12.5020240105T") +
                                "*Bert      10   1.0019991231F" + " Carl       7   0.25        Y";
    // One blank too many or too few would shift every field after it, so the length is checked
    // before the table is written.
    ASSERT_EQ(records.size(), 3u * 29);
    qvtest::TableBuilder({{"NAME", 'C', 8, 0},
                          {"QTY", 'N', 4, 0},
                          {"PRICE", 'N', 7, 2},
                          {"BORN", 'D', 8, 0},
                          {"OK", 'L', 1, 0}})
        .Stored(records)
        .Write("stock.dbf");
  }
};

TEST_F(QvdbfEvalTest, EvalPrintsTheValueForEveryRecord) {
  // A result line is the record number, a tab and the value. Record 2 appears although it is
  // deleted, as eval without --for does not skip it. For 'QTY > 5 .AND. OK' record 1 fails on 3,
  // record 2 has 10 but is false, and record 3 passes both.
  const struct {
    const char* args;
    const char* out;
  } cases[] = {
      {"\"TRIM(NAME) + '!'\"", "1\tAnna!\n2\tBert!\n3\tCarl!\n"},
      {"QTY", "1\t3\n2\t10\n3\t7\n"},
      {"'PRICE * QTY'", "1\t37.50\n2\t10.00\n3\t1.75\n"},   // the decimals of the result
      {"BORN", "1\t01/05/24\n2\t12/31/99\n3\t  /  /  \n"},  // date texts, blank picture
      {"'DTOS(BORN + 1)'", "1\t20240106\n2\t20000101\n3\t        \n"},
      {"OK", "1\t.T.\n2\t.F.\n3\t.T.\n"},  // "Y" counts as true
      {"'DELETED()'", "1\t.F.\n2\t.T.\n3\t.F.\n"},
      {"'RECNO() * 10' --limit 2", "1\t10.00\n2\t20.00\n"},
      {"'QTY > 5 .AND. OK'", "1\t.F.\n2\t.F.\n3\t.T.\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = Qvdbf(std::string("eval stock.dbf ") + c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(QvdbfEvalTest, AnExpressionThatDoesNotCompileEndsWithTheEngineText) {
  // The type message says SUBSTR where SUBS was typed, while the brackets repeat the expression as
  // given.
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"'NAME + 1'",
       "Error in expression : PARSER:Type mismatch in expression \"+\"\n[NAME + 1]\n [AssignExpr]"},
      {"'SUBS(NAME, 1)'", "Error in expression : Syntax error\n[SUBS(NAME, 1)]\n [AssignExpr]"},
      {"'SUBS(QTY, 1, 2)'",
       "Error in expression : PARSER:Type mismatch in function \"SUBSTR\"\n[SUBS(QTY, 1, 2)]\n "
       "[AssignExpr]"},
  };
  for (const auto& c : cases) {
    ToolRun r = Qvdbf(std::string("eval stock.dbf ") + c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_EQ(r.out.rfind("qvdbf: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    // The line of record 1 would begin with "1" and a tab; its absence shows that the error comes
    // before any value.
    EXPECT_EQ(r.out.find("1\t"), std::string::npos) << "no values printed:\n" << r.out;
  }
  // A name the expression does not know is named, wherever the expression
  // comes from.
  const struct {
    // The command itself is part of args here, since list and index must name the unknown field or
    // function just as eval does.
    const char* args;
    std::string message;
  } named[] = {
      {"eval stock.dbf 'NOPE + 1'", "qvdbf: no field NOPE in " + Dir() +
                                        "/stock.dbf (in the expression NOPE + 1; 'qvdbf fields' "
                                        "lists the fields)\n"},
      {"eval stock.dbf 'QTY + cost'", "qvdbf: no field cost in " + Dir() +
                                          "/stock.dbf (in the expression QTY + cost; 'qvdbf "
                                          "fields' lists the fields)\n"},
      {"eval stock.dbf 'FOO(NAME)'", "qvdbf: unknown function FOO() in the expression FOO(NAME)\n"},
      {"list stock.dbf --for 'FOO (QTY) > 1'",
       "qvdbf: unknown function FOO() in the expression FOO (QTY) > 1\n"},
      {"index stock.dbf 'A=UPPER(TOWN)'", "qvdbf: no field TOWN in " + Dir() +
                                              "/stock.dbf (in the expression UPPER(TOWN); 'qvdbf "
                                              "fields' lists the fields)\n"},
  };
  for (const auto& c : named) {
    ToolRun r = Qvdbf(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.message) << c.args;
  }
  ToolRun r = Qvdbf("eval stock.dbf");
  // A missing argument is a usage error and gives 2, while an expression that names something
  // unknown gives 1.
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("usage: qvdbf eval"), std::string::npos) << r.out;
}

TEST_F(QvdbfEvalTest, EvalTakesAConditionAndShowsDayCountsAsWholeNumbers) {
  // January 5 less January 1 is the bare count 4, adding 0.5 gives 4.50, and a date less a number
  // stays a date. QTY < 5 picks record 1 alone.
  const struct {
    const char* args;
    const char* out;
  } cases[] = {
      {"QTY --for 'QTY > 5'", "2\t10\n3\t7\n"},
      {"NAME --for '.NOT. DELETED()' --limit 1", "1\tAnna    \n"},
      {"\"BORN - CTOD('01/01/24')\" --for 'QTY < 5'", "1\t4\n"},
      {"\"CTOD('01/01/24') - BORN\" --for 'QTY < 5'", "1\t-4\n"},
      // Anything done with the count afterwards keeps its decimals.
      {"\"BORN - CTOD('01/01/24') + 0.5\" --for 'QTY < 5'", "1\t4.50\n"},
      {"'BORN - 1' --for 'QTY < 5'", "1\t01/04/24\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = Qvdbf(std::string("eval stock.dbf ") + c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  ToolRun r = Qvdbf("eval stock.dbf QTY --for QTY");
  // QTY is a valid expression, but a numeric one, so as a condition it is refused as a usage
  // error.
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--for needs a logical expression"), std::string::npos) << r.out;
}

TEST_F(QvdbfEvalTest, ListForTakesACompoundCondition) {
  ToolRun r = Qvdbf("list stock.dbf --raw --for 'QTY > 5 .AND. .NOT. DELETED()'");
  EXPECT_EQ(r.status, 0) << r.out;
  // Record 1 fails on its quantity of 3; record 2 has 10 but is deleted.
  EXPECT_EQ(r.out, "3\t \tCarl    \t   7\t   0.25\t        \tY\n");
  // A blank date lies above every date.
  r = Qvdbf("list stock.dbf --raw --for \"BORN > CTOD('01/01/20') .OR. NAME = 'Be'\"");
  EXPECT_EQ(r.status, 0) << r.out;
  // Anna passes by her date and Carl by his blank one. Bert's date of 1999 fails, but 'Be' matches
  // the start of his name, as the comparison ends with the shorter right side.
  EXPECT_EQ(r.out,
            "1\t \tAnna    \t   3\t  12.50\t20240105\tT\n"
            "2\t*\tBert    \t  10\t   1.00\t19991231\tF\n"
            "3\t \tCarl    \t   7\t   0.25\t        \tY\n");
}

}  // namespace
