// The engine's own parse driver, over the tables compiled into the engine,
// accepts exactly the sentences of the grammar: random sentences derived
// from the grammar and corruptions of them, each decided independently by an
// Earley recogniser of the grammar.
#include <string>
#include <vector>

#include "engine/expr/parser_internal.h"
#include "engine/services/errors.h"
#include "expr/expr_testing.h"
#include "tools/lalrgen/grammar.h"
#include "tools/lalrgen/lalr.h"

namespace {

class ParseDriverTest : public qvtest::EngineTest<qvtest::TablePart, qvtest::ExprPart> {};

// The walk of ParseDriver on a token sequence, without semantic actions.
bool EngineAccepts(const std::vector<int>& tokens) {
  size_t pos = 0;
  int failed =
      qv::WalkParseTables([&] { return pos < tokens.size() ? tokens[pos++] : -1; },
                          [](int, const qv::ParseValue*, qv::ParseValue&) { return true; });
  qv::Errors().ErrorCode = 0;
  return failed == 0;
}

TEST_F(ParseDriverTest, AgreesWithTheGrammarOnRandomSentences) {
  std::string report;
  const int bad =
      lalrgen::CrossCheckWith(lalrgen::ExpressionGrammar(), EngineAccepts, 800, 424242u, &report);
  EXPECT_EQ(bad, 0) << report;
}

}  // namespace
