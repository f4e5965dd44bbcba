// The line and column readers of the delimited import, on their own.
#include <random>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/table/import.h"
#include "tests/support/engine_test.h"

namespace {

using qv::DelimitedLineReader;
using qv::TakeColumn;

// Tests two steps of the import apart from the table: cutting a file's bytes into lines, and
// cutting one line into columns. The line tests write the bytes to in.txt and read them back
// through a DelimitedLineReader, with block sizes chosen so that the same input is split at
// different places. The column tests need no file: they call TakeColumn on a string in memory and
// carry one position from call to call until it reaches or passes the end of the line. A slow
// reference that follows the column rule one character at a time is then compared with TakeColumn
// on random lines.
class LineReaderTest : public qvtest::EngineTest<> {
 protected:
  std::vector<std::string> Lines(const std::string& bytes, size_t block, uint16_t limit = 2048) {
    qvtest::WriteText("in.txt", bytes);
    qv::platform::File f;
    EXPECT_EQ(f.Open("in.txt", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
    DelimitedLineReader reader(f, limit, block);
    // Each line is copied with its explicit length before the next NextLine call, so NUL bytes
    // inside a line survive.
    std::vector<std::string> out;
    while (reader.NextLine()) out.emplace_back(reader.Line(), reader.Length());
    return out;
  }
};

TEST_F(LineReaderTest, LineEndsAndEndOfFileMarks) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // An empty line counts when something follows it, but "ab\n\n" gives only "ab". In "ab\r\x1Acd"
  // the CR swallows the 0x1A, so that byte is never seen at a line start and "cd" is still read.
  const std::vector<Case> cases = {
      {"lf", "a\nbc\n", {"a", "bc"}},
      {"crlf, last line without end", "a\r\nbc", {"a", "bc"}},
      {"cr drops the next character", "ab\rXcd\n", {"ab", "cd"}},
      {"cr drops a 0x1A after it",
       "ab\r\x1A"
       "cd",
       {"ab", "cd"}},
      {"cr at the end of the file", "ab\r", {"ab"}},
      {"empty lines are reported empty", "\n\r\n\nabc", {"", "", "", "abc"}},
      {"trailing empty line is the end", "ab\n\n", {"ab"}},
      {"0x1A inside a line ends only the line",
       "ab\x1A"
       "cd\nef",
       {"ab", "cd", "ef"}},
      {"0x1A at a line start ends the import",
       "ab\n\x1A"
       "cd\nef\n",
       {"ab"}},
      {"0x1A alone", "\x1A", {}},
      {"empty file", "", {}},
      {"nul and high bytes are text",
       std::string("a\0\xE9", 3) + "\n",
       {std::string("a\0\xE9", 3)}},
  };
  for (const Case& c : cases) {
    // Small blocks put a block border inside the line ends: with block 3, "ab\rXcd\n" is split
    // right after the CR, and the X in the next block must still be dropped.
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, qv::kImportReadBlock}) {
      EXPECT_EQ(Lines(c.bytes, block), c.lines) << c.name << ", block " << block;
    }
  }
}

TEST_F(LineReaderTest, OverlongLineKeepsItsFirstBufferSizeCharacters) {
  // With the limit of 2048, the 'y' at index 2047 is the last character kept and the 'z' at 2048
  // the first one lost, so a cut that is off by one shows.
  std::string longline(3000, 'x');
  longline[2047] = 'y';
  longline[2048] = 'z';
  for (size_t block : {size_t{5}, size_t{1000}, qv::kImportReadBlock}) {
    auto lines = Lines(longline + "\r\nok", block);
    ASSERT_EQ(lines.size(), 2u) << block;
    EXPECT_EQ(lines[0].size(), 2048u);
    EXPECT_EQ(lines[0].back(), 'y');
    // The rest of the long line is skipped up to its line end and does not come back as a line of
    // its own.
    EXPECT_EQ(lines[1], "ok");
  }
  // A larger buffer keeps more.
  auto lines = Lines(longline + "\n", 700, 2500);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 2500u);
}

std::vector<std::string> Columns(const std::string& line, char sep, char quote) {
  std::vector<std::string> out;
  size_t pos = 0;
  char text[qv::kMaxColumnText];
  // A trailing separator leaves pos equal to the size, so this loop reports no empty last column:
  // "a;" gives just "a".
  while (pos < line.size()) {
    size_t n = TakeColumn(line.data(), line.size(), &pos, sep, quote, text);
    out.emplace_back(text, n);
  }
  return out;
}

TEST(TakeColumnTest, SeparatorsQuotesAndBlanks) {
  struct Case {
    const char* name;
    std::string line;
    char quote;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"quoted separator", "12;\"a;b\";19991231;T", '"', {"12", "a;b", "19991231", "T"}},
      {"one-character columns", "7;8;9", '"', {"7", "8", "9"}},
      {"empty first column", ";abc", '"', {"", "abc"}},
      {"text after the closing quote", "\"ab\"cd", '"', {"abcd"}},
      {"leading blanks dropped with quoting", "  \"x y\" ;\t z ", '"', {"x y ", "z "}},
      {"leading blanks kept without quoting", "  \"x\" ;\t z ", '\0', {"  \"x\" ", "\t z "}},
      {"doubled quote closes the quoted part", "\"a\"\"b;c\"", '"', {"ab", "c"}},
      {"trailing separator", "a;", '"', {"a"}},
      {"blanks inside quotes are text", "\" a \";b", '"', {" a ", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Columns(c.line, ';', c.quote), c.columns) << c.name;
}

// The column rule a character at a time, as the format describes it: with
// quoting, blanks before the text are dropped, a quote starts or ends a
// quoted part (only the first quoted part takes separators as text), quotes
// themselves are no text.
size_t ColumnByCharacters(const std::string& line, size_t* pos, char separator, char quote,
                          std::string* text, size_t room) {
  // The variable all counts the characters that found no room too: with room 3, "abcd" gives the
  // text "abc" and the total 4.
  size_t p = *pos, all = 0;
  unsigned quotes = 0;
  bool only_blanks = true;
  text->clear();
  auto put = [&](char c) {
    if (text->size() < room) text->push_back(c);
    ++all;
  };
  while (p < line.size()) {
    const char c = line[p++];
    if (quote != '\0' && c == quote) {
      ++quotes;
      only_blanks = false;
      continue;
    }
    // Only a count of exactly one protects separators. In "a""b;c" with its quotes, the third
    // quote makes the count 3, so the semicolon ends the column.
    if (quote != '\0' && quotes == 1) {
      put(c);
      continue;
    }
    // The position after a separator is at most the line size, while a column that runs to the end
    // sets it to size + 1. That tells a trailing separator from a finished line.
    if (c == separator) {
      *pos = p;
      return all;
    }
    if (quote != '\0' && only_blanks && (c == ' ' || c == '\t')) continue;
    only_blanks = false;
    put(c);
  }
  *pos = line.size() + 1;
  return all;
}

// On random lines over the characters that matter, the column reader gives
// what the rule gives, for every separator and quoting, and with little room.
TEST(TakeColumnTest, RunsAgreeWithTheRuleCharacterByCharacter) {
  // The fixed seed gives the same lines on every run.
  std::mt19937 random(20261222);
  const char alphabet[] = {'a', 'b', ' ', '\t', ';', ',', '"', '\''};
  for (int trial = 0; trial < 20000; ++trial) {
    std::string line(random() % 24, ' ');
    for (char& c : line) c = alphabet[random() % sizeof alphabet];
    const char separator = trial % 3 == 0 ? '\t' : trial % 3 == 1 ? ';' : ',';
    const char quote = trial % 4 == 0 ? '\0' : trial % 4 == 1 ? '\'' : '"';
    const size_t room = trial % 5 == 0 ? 3 : qv::kMaxColumnText;
    size_t ours = 0, theirs = 0;
    // Unlike in Columns, the position may equal the size here, so the empty column after a
    // trailing separator and the one of an empty line are compared as well.
    while (ours <= line.size()) {
      ASSERT_EQ(ours, theirs);
      char text[qv::kMaxColumnText];
      size_t total = 0;
      const size_t n =
          TakeColumn(line.data(), line.size(), &ours, separator, quote, text, room, &total);
      std::string expected;
      const size_t expected_total =
          ColumnByCharacters(line, &theirs, separator, quote, &expected, room);
      ASSERT_EQ(std::string(text, n), expected) << "line [" << line << "] quote " << quote;
      ASSERT_EQ(total, expected_total);
      ASSERT_EQ(ours, theirs);
    }
  }
}

TEST(TakeColumnTest, PositionsAndLongColumns) {
  std::string line = std::string(300, 'a') + ";b";
  size_t pos = 0;
  char text[qv::kMaxColumnText + 8];
  std::fill(std::begin(text), std::end(text), '#');
  EXPECT_EQ(TakeColumn(line.data(), line.size(), &pos, ';', '"', text), 255u);
  EXPECT_EQ(text[255], '#');  // nothing written beyond the 255-character text
  EXPECT_EQ(pos, 301u);       // after the separator that ended the column
  EXPECT_EQ(TakeColumn(line.data(), line.size(), &pos, ';', '"', text), 1u);
  EXPECT_EQ(text[0], 'b');
  EXPECT_GT(pos, line.size());  // ran to the end of the line
}

}  // namespace
