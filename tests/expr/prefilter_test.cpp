// The quick test of a condition on a record's bytes against the evaluator:
// random conditions over records holding what other programs leave in
// fields (blanks, NUL bytes, signs, exponents, long digit runs, letters in
// numbers, lower-case and unknown logicals, bytes above 0x7F) give the
// evaluator's answer for every record, and conditions the test cannot read
// whole get none.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expr/prefilter.h"
#include "engine/table/dbf.h"
#include "expr_testing.h"

namespace {

using exprtest::ExprTest;

// ODD: N(8,2), N2: N(4,0), NAME: C(6), CODE: C(3), ACTIVE: L, DONE: L,
// BORN: D, NOTES: M.
const char* const kNumbers[] = {"        ", "    0.00", "   12.50",         "  -12.50", "1234.567",
                                "  +3    ", "1e3     ", "  12AB  ",         "   .5   ", "-0      ",
                                "99999999", "  1 2   ", "\0\0\0\0\0\0\0\0", "--5     ", "   5.   ",
                                "********", "  -.25  ", "00000012",         "    0.10", "   -0.10",
                                "-1234.57", "1234.567", " 1234.56"};
const char* const kSmall[] = {"   0", "  12", " -12", "    ", "9999", "12  ", " 1.5", "abcd"};
const char* const kNames[] = {"      ",
                              "AB    ",
                              "ABC   ",
                              "ab    ",
                              "A\0\0\0\0\0",
                              "\xC4"
                              "BC   ",
                              "ZZZZZZ",
                              "A     ",
                              "AB\0   ",
                              "B     "};
const char* const kCodes[] = {"   ", "AB ", "ABC", "A  ", "\0\0\0", "\xE9  "};
const char kLogicals[] = {'T', 'F', 't', 'f', 'Y', 'y', 'N', '?', ' ', '\0'};

// One of the field texts (each `width` bytes long, NUL bytes included).
std::string Pick(std::mt19937& random, const char* const* from, size_t n, size_t width) {
  return std::string(from[random() % n], width);
}

class PrefilterTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    std::mt19937 random(7);
    std::vector<std::string> records;
    for (int i = 0; i < 200; ++i) {
      std::string r(i % 9 == 0 ? "*" : " ");
      r += Pick(random, kNumbers, std::size(kNumbers), 8);
      r += Pick(random, kSmall, std::size(kSmall), 4);
      r += Pick(random, kNames, std::size(kNames), 6);
      r += Pick(random, kCodes, std::size(kCodes), 3);
      r += kLogicals[random() % std::size(kLogicals)];
      r += kLogicals[random() % std::size(kLogicals)];
      r += "19991231";
      r += std::string(10, ' ');
      records.push_back(r);
    }
    exprtest::WriteTable("ODD.DBF",
                         {{"ODD", 'N', 8, 2},
                          {"N2", 'N', 4, 0},
                          {"NAME", 'C', 6, 0},
                          {"CODE", 'C', 3, 0},
                          {"ACTIVE", 'L', 1, 0},
                          {"DONE", 'L', 1, 0},
                          {"BORN", 'D', 8, 0},
                          {"NOTES", 'M', 10, 0}},
                         records, true);
    qv::Select(5);
    qv::USE("odd");
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  }

  // The test of the condition, or nullptr.
  std::unique_ptr<qv::RecordPrefilter> Made(qv::CompiledExpr* e) {
    return qv::RecordPrefilter::Make(*e, qv::CurrentWorkArea()->table);
  }

  // Every record: the test answers what the evaluator answers. False when
  // there is no test for the condition.
  bool AgreesOnEveryRecord(const std::string& text) {
    SCOPED_TRACE(text);
    qv::CompiledExpr* e = qv::AssignExpr(text);
    EXPECT_NE(e, nullptr) << qv::Errors().ErrorMessage;
    if (e == nullptr) return false;
    const std::unique_ptr<qv::RecordPrefilter> test = Made(e);
    const qv::DbfFile& t = qv::CurrentWorkArea()->table;
    for (int32_t n = 1; test != nullptr && n <= t.record_count; ++n) {
      qv::GO(n);
      const bool holds = *static_cast<int32_t*>(qv::EvaluateExpr(e)) != 0;
      EXPECT_EQ(test->MayHold(t.record.data()), holds) << "record " << n;
      if (test->MayHold(t.record.data()) != holds) break;
    }
    qv::FreeExpr(e);
    return test != nullptr;
  }
};

// A random condition of what the test reads: comparisons of numeric and
// text fields with constants and with each other, logical fields and
// constants, joined by .AND., .OR., .NOT., = and <>.
std::string Condition(std::mt19937& random, int depth) {
  static const char* const kNumberOps[] = {"=", "<>", "#", "<", ">", "<=", ">="};
  static const char* const kTextOps[] = {"=", "==", "<>", "#", "<", ">", "<=", ">="};
  static const char* const kNumberTerms[] = {
      "ODD", "N2",  "12.5",     "-12.5",     "0",  "1000", "0.5", "99999999", "-0.25",
      "12",  "0.1", "1234.567", "-1234.567", "-0", "0.25", "ODD", "N2"};
  static const char* const kTextTerms[] = {"NAME", "CODE", "'AB'", "'A'",      "'ABC'",
                                           "''",   "' '",  "'ZZ'", "'ABCDEFG'"};
  static const char* const kLogicalTerms[] = {"ACTIVE", "DONE", ".T.", ".F.", "DELETED()"};
  const unsigned kind = depth > 2 ? random() % 3 : random() % 6;
  switch (kind) {
    case 0:
      return std::string(kNumberTerms[random() % std::size(kNumberTerms)]) + " " +
             kNumberOps[random() % 7] + " " + kNumberTerms[random() % std::size(kNumberTerms)];
    case 1:
      return std::string(kTextTerms[random() % 9]) + " " + kTextOps[random() % 8] + " " +
             kTextTerms[random() % 9];
    case 2:
      return kLogicalTerms[random() % 5];
    case 3:
      return ".NOT. (" + Condition(random, depth + 1) + ")";
    default: {
      static const char* const kJoins[] = {".AND.", ".OR.", "=", "<>"};
      return "(" + Condition(random, depth + 1) + ") " + kJoins[random() % 4] + " (" +
             Condition(random, depth + 1) + ")";
    }
  }
}

TEST_F(PrefilterTest, AnswersWhatTheEvaluatorAnswersOnEveryRecord) {
  for (const char* text :
       {"ODD > 12.4 .AND. ACTIVE", "NAME = 'AB'", "NAME == 'AB'", "CODE < NAME", "ODD = -12.5",
        "ODD > N2 .OR. .NOT. DONE", "ODD = 0", "-ODD < -12", "N2 >= 12", "NAME > 'A'",
        "ACTIVE = DONE", ".F.", ".NOT. DELETED() .AND. ODD > 0"})
    EXPECT_TRUE(AgreesOnEveryRecord(text));
  std::mt19937 random(11);
  for (int i = 0; i < 400; ++i) {
    const std::string text = Condition(random, 0);
    EXPECT_TRUE(AgreesOnEveryRecord(text)) << text;
  }
}

TEST_F(PrefilterTest, MovesPassingOverRecordsOnTheirBytesStopWhereTheOthersStop) {
  // A filter expression lets natural-order moves pass over the records its
  // quick test turns away; a filter procedure of the same condition reads
  // every record. Both stop on the same records, deleted records hidden or
  // not, with and without a while condition (which turns the quick test
  // off: a move tests it on every record it reads).
  qv::WorkArea& wa = *qv::CurrentWorkArea();
  auto walk = [&] {
    std::vector<int32_t> stops;
    qv::GoTop();
    for (int step = 1; !qv::dEOF() && stops.size() < 1000; step = step % 3 + 1) {
      stops.push_back(wa.table.current_record);
      qv::SKIP(step);
    }
    stops.push_back(qv::dEOF() ? -1 : wa.table.current_record);
    return stops;
  };
  std::mt19937 random(5);
  for (int i = 0; i < 60; ++i) {
    const std::string text = Condition(random, 0);
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(text + " mode " + std::to_string(mode));
      qv::Navigation().HideDeleted = mode % 2 == 1;
      if (mode >= 2) {
        wa.while_expr = qv::AreaOwned<qv::CompiledExpr>(
            qv::AssignExpr("N2 <> 9999"), [](qv::CompiledExpr* e) { qv::FreeExpr(e); });
      }
      qv::CompiledExpr* e = qv::AssignExpr(text);
      ASSERT_NE(e, nullptr);
      wa.filter_expr =
          qv::AreaOwned<qv::CompiledExpr>(e, [](qv::CompiledExpr* c) { qv::FreeExpr(c); });
      ASSERT_NE(qv::Hooks().ExprHooks->QuickTest(e, wa.table), nullptr);
      const std::vector<int32_t> quick = walk();
      wa.filter_proc = [e] { return *static_cast<int32_t*>(qv::EvaluateExpr(e)) != 0; };
      const std::vector<int32_t> plain = walk();
      EXPECT_EQ(quick, plain);
      wa.filter_proc = nullptr;
      wa.filter_expr.reset();
      wa.while_expr.reset();
    }
  }
  qv::Navigation().HideDeleted = false;
}

TEST_F(PrefilterTest, ConditionsItCannotReadWholeHaveNone) {
  for (const char* text :
       {"UPPER(NAME) = 'AB'", "ODD + 1 > 2", "RECNO() > 3", "BORN > CTOD('01/01/99')",
        "DTOS(BORN) = '19991231'", "'x' $ NAME", "ODD > 1 .AND. UPPER(NAME) = 'A'",
        "CUST->NAME = 'Jones'", "ODD->NAME = 'AB'", "ODD > 1 .AND. ODD * 2 < 0",
        "ACTIVE .OR. LEN(NAME) > 3"}) {
    SCOPED_TRACE(text);
    qv::CompiledExpr* e = qv::AssignExpr(text);
    ASSERT_NE(e, nullptr) << qv::Errors().ErrorMessage;
    EXPECT_EQ(Made(e), nullptr);
    qv::FreeExpr(e);
  }
  qv::CompiledExpr* number = qv::AssignExpr("ODD");  // not a condition
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(Made(number), nullptr);
  qv::FreeExpr(number);
}

}  // namespace
