// The parse tables kept in the source tree are what the generator builds
// from the grammar, and they recognise exactly the grammar's language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Generator() {
  return LALRGEN_PATH;
}

TEST(ParseTables, RegeneratingGivesTheSameFiles) {
  std::string command = Generator() + " --check " + QV_SOURCE_DIR + "/engine/expr";
  EXPECT_EQ(std::system(command.c_str()), 0) << "run the regen_parse_tables target";
}

TEST(ParseTables, DriverAgreesWithTheGrammarOnRandomSentences) {
  // Half of the sentences are derived from the grammar, half are corrupted
  // by one dropped, doubled or replaced token; an Earley recogniser of the
  // grammar decides each one independently of the tables.
  std::string command = Generator() + " --cross-check 1500 >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
