// The CSV reader on its own: every case of RFC 4180 and the lenient ones,
// read in blocks of every small size so that no case depends on where a
// block ends.
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/table/csv.h"
#include "engine/table/import.h"
#include "tests/support/qvtest.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// Read puts the bytes through a real file, since the reader takes its text from an open file in
// blocks, and gathers the records into nested vectors that a case can compare in one step.
class CsvReaderTest : public qvtest::TempDirTest {
 protected:
  // The records of `bytes`, empty lines left out, and the line each starts on.
  Records Read(const std::string& bytes, size_t block, char sep = ',',
               std::vector<int64_t>* lines = nullptr) {
    qvtest::WriteText("in.csv", bytes);
    qv::platform::File f;
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // Records cannot do.
    EXPECT_EQ(f.Open("in.csv", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
    qv::CsvReader reader(f, sep, block);
    Records out;
    while (reader.Next()) {
      // Next also stops at a line with nothing on it. A line holding only \"\" does not count as
      // empty and gives one record with one empty field.
      if (reader.Empty()) continue;
      std::vector<std::string> fields;
      // Each field becomes a string of its own before Next runs again, so the result does not
      // depend on how long the reader keeps its text.
      for (size_t i = 0; i < reader.Count(); ++i) fields.emplace_back(reader.Field(i));
      out.push_back(fields);
      // Pushed only for records that are kept, so lines and out have the same length and order.
      if (lines) lines->push_back(reader.LineNumber());
    }
    return out;
  }
};

TEST_F(CsvReaderTest, EveryCaseOfTheFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    Records records;
  };
  // The case with a NUL states its length of 5, because a string built from the bare literal would
  // stop at the NUL and lose the line feed.
  const std::vector<Case> cases = {
      {"plain, CR LF", "a,b,c\r\nd,e,f\r\n", {{"a", "b", "c"}, {"d", "e", "f"}}},
      {"LF and a last line without end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a lone CR ends a record", "a\rb\r", {{"a"}, {"b"}}},
      {"separator in quotes", "\"a,b\",c\r\n", {{"a,b", "c"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\r\n", {{"say \"hi\"", "x"}}},
      {"only a doubled quote", "\"\"\"\"\n", {{"\""}}},
      {"line breaks in quotes",
       "\"one\r\ntwo\nthree\",x\r\ny\r\n",
       {{"one\r\ntwo\nthree", "x"}, {"y"}}},
      {"empty fields", ",,\r\n\"\",a,\r\n", {{"", "", ""}, {"", "a", ""}}},
      {"a quoted empty line is a record", "\"\"\r\n", {{""}}},
      {"empty lines make no record", "\r\n\na\r\n\r\n", {{"a"}}},
      {"blanks are kept", " a , \"b\" \r\n", {{" a ", " \"b\" "}}},
      {"text after the closing quote is kept", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"a quote inside an unquoted field is text", "ab\"cd,e\n", {{"ab\"cd", "e"}}},
      {"an open quote runs to the end", "\"ab,\ncd", {{"ab,\ncd"}}},
      {"byte-order mark", "\xEF\xBB\xBFid,name\r\n", {{"id", "name"}}},
      {"end-of-file mark at a line start", "a\r\n\x1A", {{"a"}}},
      {"high bytes and NUL are text",
       std::string("\xC3\xA9,\0\n", 5),
       {{"\xC3\xA9", std::string(1, '\0')}}},
  };
  for (const Case& c : cases) {
    // Blocks of 1 byte part every pair that belongs together, such as CR LF or a doubled quote,
    // and 2, 3 and 5 move the cut to other places. The last size, 1 MiB, holds each input in a
    // single block.
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{1} << 20})
      EXPECT_EQ(Read(c.bytes, block), c.records) << c.name << ", block " << block;
  }
  // Another separator; a comma is then text.
  EXPECT_EQ(Read("a;\"b;c\";d,e\n", 4, ';'), (Records{{"a", "b;c", "d,e"}}));
}

// Both readers take their text from the same blocks: a byte-order mark is
// skipped whatever the block size, from a file and from a stream.
TEST_F(CsvReaderTest, AByteOrderMarkIsSkippedByBothReadersInAnyBlocks) {
  qvtest::WriteText("bom.txt", "\xEF\xBB\xBFid;x\nab;y\n");
  // The mark is three bytes long: blocks of 1 and 2 cut through it, 3 ends right behind it, and 4
  // brings the first letter along.
  for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{4}}) {
    for (bool stream : {false, true}) {
      qv::platform::File f;
      qv::platform::ReadStream s;
      if (stream) {
        ASSERT_EQ(s.Open("bom.txt"), 0);
      } else {
        ASSERT_EQ(f.Open("bom.txt", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
      }
      auto csv = stream ? std::make_unique<qv::CsvReader>(s, ';', block)
                        : std::make_unique<qv::CsvReader>(f, ';', block);
      ASSERT_TRUE(csv->Next()) << block << (stream ? " stream" : " file");
      EXPECT_EQ(csv->Field(0), "id") << block << (stream ? " stream" : " file");
      // The first reader has already taken bytes from the stream, so it is opened again to stand
      // at the mark. The file is not reopened: the case expects a reader on a File to begin at its
      // start, wherever the reader before it stopped.
      if (stream) {
        s.Close();
        ASSERT_EQ(s.Open("bom.txt"), 0);
      }
      auto lines = stream ? std::make_unique<qv::DelimitedLineReader>(s, 2048, block)
                          : std::make_unique<qv::DelimitedLineReader>(f, 2048, block);
      ASSERT_TRUE(lines->NextLine());
      EXPECT_EQ(std::string(lines->Line(), lines->Length()), "id;x")
          << block << (stream ? " stream" : " file");
      ASSERT_TRUE(lines->NextLine());
      EXPECT_EQ(std::string(lines->Line(), lines->Length()), "ab;y");
    }
  }
}

TEST_F(CsvReaderTest, LineNumbersCountTheBreaksInsideQuotes) {
  std::vector<int64_t> lines;
  Read("a\r\n\"b\r\nc\"\r\n\r\nd\n", 3, ',', &lines);
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 5}));
}

TEST_F(CsvReaderTest, AnOverlongFieldKeepsItsStartAndItsLength) {
  // Ten characters more than a field has room for: Field returns the first kFieldRoom of them
  // while FieldLength still tells the full size. The closing quote must be found past the cut, or
  // b would not come out as the second field.
  const std::string big(qv::CsvReader::kFieldRoom + 10, 'x');
  qvtest::WriteText("in.csv", "\"" + big + "\",b\n");
  qv::platform::File f;
  ASSERT_EQ(f.Open("in.csv", qv::platform::fmRead | qv::platform::fmShareDenyNone), 0);
  qv::CsvReader reader(f, ',', 1000);
  ASSERT_TRUE(reader.Next());
  ASSERT_EQ(reader.Count(), 2u);
  EXPECT_EQ(reader.Field(0).size(), qv::CsvReader::kFieldRoom);
  EXPECT_EQ(reader.FieldLength(0), big.size());
  EXPECT_EQ(reader.Field(1), "b");
  EXPECT_FALSE(reader.Next());
}

}  // namespace
