// The line and column readers of the delimited import, on their own.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/services/parallel.h"
#include "engine/table/csv.h"
#include "engine/table/import.h"
#include "engine/table/import_split.h"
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

// The records of a text read from its start, and read chunk by chunk from
// the places SplitImportFile cuts it at, are the same records with the same
// line numbers; every cut is where the reader from the start began a
// record. Over texts whose chunks start inside quotes, after lone carriage
// returns, in long lines and past a quote that never closes.
class ImportSplitTest : public qvtest::EngineTest<> {
 protected:
  struct Record {
    std::vector<std::string> fields;
    int64_t line = 0;
    bool operator==(const Record&) const = default;
  };

  // Reads [begin, end) as CSV (or lines); *starts receives where each record began.
  static std::vector<Record> Read(const qv::platform::File& f, bool csv, uint64_t begin,
                                  uint64_t end, bool last, bool whole,
                                  std::vector<uint64_t>* starts, int64_t* lines,
                                  bool* marked = nullptr) {
    std::vector<Record> out;
    if (csv) {
      std::unique_ptr<qv::CsvReader> r =
          whole ? std::make_unique<qv::CsvReader>(f, ',', 7)
                : std::make_unique<qv::CsvReader>(f, begin, end, last, ',', 7);
      for (uint64_t at = r->Offset(); r->Next(); at = r->Offset()) {
        if (starts) starts->push_back(at);
        Record rec;
        for (size_t i = 0; i < r->Count(); ++i) rec.fields.emplace_back(r->Field(i));
        rec.line = r->LineNumber();
        out.push_back(rec);
      }
      *lines = r->LinesRead();
      if (marked) *marked = r->EndedByMark();
    } else {
      std::unique_ptr<DelimitedLineReader> r =
          whole ? std::make_unique<DelimitedLineReader>(f, 2048, 7)
                : std::make_unique<DelimitedLineReader>(f, begin, end, last, 2048, 7);
      for (uint64_t at = r->Offset(); r->NextLine(); at = r->Offset()) {
        if (starts) starts->push_back(at);
        out.push_back({{std::string(r->Line(), r->Length())}, r->LineNumber()});
      }
      *lines = r->LineNumber();
      if (marked) *marked = r->EndedByMark();
    }
    return out;
  }

  // `cut`: small chunks must cut the text.
  void ExpectSameRecords(const std::string& text, bool csv, bool cut = false) {
    qvtest::WriteText("in.txt", text);
    qv::platform::File f;
    ASSERT_EQ(f.Open("in.txt", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
    std::vector<uint64_t> record_starts;
    int64_t lines = 0;
    bool marked = false;
    const std::vector<Record> whole =
        Read(f, csv, 0, text.size(), true, true, &record_starts, &lines, &marked);
    // A chunk may begin at the end-of-file mark that ends the text.
    if (marked)
      record_starts.push_back(text.find('\x1A', record_starts.empty() ? 0 : record_starts.back()));
    for (size_t chunk : {1, 2, 3, 5, 16, 40}) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " on " + std::to_string(threads));
        const std::vector<uint64_t> cuts =
            qv::SplitImportFile(f, 0, text.size(), csv, ',', chunk, threads);
        ASSERT_FALSE(cuts.empty());
        EXPECT_EQ(cuts[0], 0u);
        std::vector<Record> chunked;
        int64_t offset = 0;
        for (size_t i = 0; i < cuts.size(); ++i) {
          if (i > 0) {
            EXPECT_LT(cuts[i - 1], cuts[i]);
            // (Past the last record only empty lines can follow.)
            if (!record_starts.empty() && cuts[i] <= record_starts.back()) {
              EXPECT_NE(std::find(record_starts.begin(), record_starts.end(), cuts[i]),
                        record_starts.end())
                  << "a cut at " << cuts[i] << " where no record starts";
            }
          }
          const bool last = i + 1 == cuts.size();
          int64_t chunk_lines = 0;
          bool marked = false;
          for (Record r : Read(f, csv, cuts[i], last ? text.size() : cuts[i + 1], last, false,
                               nullptr, &chunk_lines, &marked)) {
            r.line += offset;
            chunked.push_back(r);
          }
          offset += chunk_lines;
          if (marked) break;  // the text ends there, as the import does
        }
        EXPECT_TRUE(chunked == whole) << chunked.size() << " records against " << whole.size();
        EXPECT_EQ(offset, lines);
        if (cut && chunk <= 5) {
          EXPECT_GT(cuts.size(), 1u) << "the text was not cut";
        }
      }
    }
  }
};

TEST_F(ImportSplitTest, ChunksHoldTheRecordsOfTheWholeText) {
  const struct {
    const char* what;
    std::string text;
    bool cut = false;
  } csv_texts[] = {
      {"plain", "a,b\n1,2\n3,4\n5,6\n7,8\n", true},
      {"quoted line breaks", "\"a\nb\nc\",1\n\"x\r\ny\",2\r\n\"\n\n\n\",3\n4,5\n", true},
      {"doubled quotes", "\"he said \"\"no\"\"\n!\",1\n\"\"\"\n\",2\n\"\"\n\"\",\"\n\"\n"},
      {"quotes inside unquoted text", "ab\"c\nd,\"e\"f\"\ng\nh\n\"i\n\"\n"},
      {"lone carriage returns", "a\rb\r\"c\rd\"\re\r\nf\n\rg\n"},
      {"empty lines", "\n\n\r\n1\n\n\"\n\"\n\n"},
      {"a quote that never closes", "a,1\nb,2\n\"c,3\nd,4\ne,5\nf,6\n"},
      {"an end-of-file mark", "a\n\x1A\nb\n\"\n\x1A\"\n"},
      {"no line end at the end", "a\n\"b\nc\""},
  };
  for (const auto& t : csv_texts) {
    SCOPED_TRACE(t.what);
    ExpectSameRecords(t.text, true, t.cut);
  }
  const char* const delimited_texts[] = {
      "a;b\n\"c\nd\"\r\ne\r\rf\n\n\r\n",
      "x\r\n\r\n\ry\n\x1A;z\nw\n",
      "no end\nat the end",
      "\x1A",
      "\r\n\n\r",
  };
  for (const char* t : delimited_texts) {
    SCOPED_TRACE(t);
    ExpectSameRecords(t, false, t == delimited_texts[0]);
  }
  // Random CSV made of the bytes that matter most.
  std::mt19937 random(29);
  const char alphabet[] = {'"', '"', ',', '\n', '\r', 'a', 'b', ' '};
  for (int n = 0; n < 40; ++n) {
    std::string text;
    const size_t size = 20 + random() % 200;
    while (text.size() < size) text += alphabet[random() % sizeof alphabet];
    SCOPED_TRACE(text);
    ExpectSameRecords(text, true);
    ExpectSameRecords(text, false);
  }
}

// The encoding of a large file is judged in parts on several threads, as
// one pass judges it: a character across the border of two parts is one
// character, a stray byte anywhere makes the file no UTF-8.
TEST_F(LineReaderTest, EncodingOfALargeFileOnSeveralThreads) {
  constexpr size_t kPart = size_t{4} << 20;  // where the first part ends
  const struct {
    const char* what;
    size_t at;  // where the bytes go
    std::string bytes;
    qv::ImportEncoding expected;
  } cases[] = {
      {"ascii", 0, "", qv::ImportEncoding::Ansi},
      {"a character across the border", kPart - 1, "\xE2\x82\xAC", qv::ImportEncoding::Utf8},
      {"a character of four bytes across it", kPart - 2, "\xF0\x9F\x98\x80", qv::ImportEncoding::Utf8},
      {"a character after it", kPart + 7, "\xC3\xA9", qv::ImportEncoding::Utf8},
      {"stray continuation bytes at the border", kPart, "\x82\xAC", qv::ImportEncoding::Ansi},
      {"a character cut at the end", 2 * kPart + 99, "\xE2\x82", qv::ImportEncoding::Ansi},
      {"a byte of another page late", 2 * kPart, "\xC3\xA9 \xE9", qv::ImportEncoding::Ansi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text(2 * kPart + 101, 'a');
    text.replace(c.at, c.bytes.size(), c.bytes);
    qvtest::WriteText("big.txt", text);
    qv::platform::File f;
    ASSERT_EQ(f.Open("big.txt", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
    for (int threads : {1, 3}) {
      qv::SetThreadCount(threads);
      EXPECT_EQ(qv::DetectImportEncoding(f), c.expected) << threads << " threads";
    }
    qv::SetThreadCount(0);
  }
}

}  // namespace
