// Appending delimited text to a table: what lands in the records, which
// lines make records, and what happens without a file or without a lock.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/table/dbf.h"
#include "engine/table/fields.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "tests/support/engine_test.h"
#include "tests/support/regional.h"

namespace {

using qv::DbfField;

class ImportTest : public qvtest::EngineTest<qvtest::TablePart> {
 protected:
  void SetUp() override {
    qvtest::FixRegionalState();
    EngineTest::SetUp();
    qv::SetDelimitedFormat(';', '"', 0);
  }

  // Creates t.dbf with the fields, imports the text into it (opened
  // exclusively) and answers the count.
  int32_t CreateAndImport(std::vector<DbfField> defs, const std::string& text) {
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, "t.dbf", defs);
    EXPECT_EQ(qv::Errors().ErrorCode, 0);
    qvtest::WriteText("in.txt", text);
    qv::USE("t.dbf exclusive");
    EXPECT_EQ(qv::Errors().ErrorCode, 0);
    int32_t n = qv::AppendDelimited("in.txt");
    EXPECT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
    qv::CloseArea();
    return n;
  }

  // The records of t.dbf (deletion flag included), checking the count in the
  // header and the one end marker after the last record.
  std::vector<std::string> Records() {
    auto b = qvtest::ReadBytes("t.dbf");
    EXPECT_GE(b.size(), 32u);
    if (b.size() < 32) return {};
    uint32_t count = qv::DecodeFixed32(b.data() + 4);
    size_t header = qv::DecodeFixed16(b.data() + 8);
    size_t length = qv::DecodeFixed16(b.data() + 10);
    EXPECT_EQ(b.size(), header + count * length + 1);
    EXPECT_EQ(b.back(), 0x1A);
    std::vector<std::string> out;
    for (size_t i = 0; i < count && header + (i + 1) * length <= b.size(); ++i)
      out.emplace_back(reinterpret_cast<const char*>(b.data()) + header + i * length, length);
    return out;
  }
};

TEST_F(ImportTest, ColumnsFillFieldsOfEveryType) {
  std::vector<DbfField> defs = {{"num", 'N', 4, 0, 0},  {"txt", 'C', 8, 0, 0},
                                {"born", 'D', 8, 0, 0}, {"ok", 'L', 1, 0, 0},
                                {"amt", 'N', 7, 2, 0},  {"rate", 'F', 6, 3, 0}};
  std::string text =
      "12;\"a;b\";19991231;T;-3.456;$.5\n"
      "7;8;9\n"
      ";abc;12/31/99;y;1,234.5;x\n"
      "\"ab\"cd;\"q\"\"x\"z;  19990101 ;false;12345678;1e3\n";
  ASSERT_EQ(CreateAndImport(defs, text), 4);
  std::vector<std::string> want = {
      " "
      "  12"
      "a;b     "
      "19991231"
      "T"
      "  -3.46"
      " 0.500",
      " "
      "   7"
      "8       "
      "        "
      "F"
      "   0.00"
      " 0.000",
      " "
      "   0"
      "abc     "
      "19991231"
      "T"
      "1234.50"
      " 0.000",
      // A number column that is not a number gives 0; a value too wide for
      // its field becomes asterisks; a padded digit date is not digits only.
      " "
      "   0"
      "qxz     "
      "        "
      "F"
      "*******"
      " 1.000",
  };
  EXPECT_EQ(Records(), want);
}

TEST_F(ImportTest, BlanksBeforeValuesDependOnQuoting) {
  std::vector<DbfField> defs = {{"a", 'C', 6, 0, 0}, {"b", 'C', 6, 0, 0}};
  ASSERT_EQ(CreateAndImport(defs, "  \"x y\" ;\t z \n"), 1);
  EXPECT_EQ(Records(), std::vector<std::string>{" x y   z     "});

  qv::SetDelimitedFormat(';', '\0', 0);
  ASSERT_EQ(CreateAndImport(defs, "  \"x\" ;\t z \n"), 1);
  EXPECT_EQ(Records(), std::vector<std::string>{" "
                                                "  \"x\" "
                                                "\t z   "});
}

TEST_F(ImportTest, WhichLinesBecomeRecords) {
  std::vector<DbfField> defs = {{"a", 'C', 3, 0, 0}};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"empty and CR/LF-only lines", "a\n\r\n\n\r\nb\r\n", {" a  ", " b  "}},
      {"last line without a line end", "a\nbc", {" a  ", " bc "}},
      {"0x1A inside a line ends the line",
       "ab\x1A"
       "cd\n",
       {" ab ", " cd "}},
      {"0x1A at a line start ends the import",
       "a\n\x1A"
       "b\nc\n",
       {" a  "}},
      {"CR drops the character after it", "ab\rXcd\n", {" ab ", " cd "}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    int32_t n = CreateAndImport(defs, c.text);
    EXPECT_EQ(n, static_cast<int32_t>(c.records.size())) << c.name;
    EXPECT_EQ(Records(), c.records) << c.name;
  }
}

TEST_F(ImportTest, FewerAndMoreColumnsThanFields) {
  std::vector<DbfField> defs = {
      {"n", 'N', 3, 0, 0}, {"c", 'C', 2, 0, 0}, {"d", 'D', 8, 0, 0}, {"l", 'L', 1, 0, 0}};
  ASSERT_EQ(CreateAndImport(defs, "5\n1;ab;20000229;t;extra;more\n"), 2);
  EXPECT_EQ(Records(), (std::vector<std::string>{"   5          F", "   1ab20000229T"}));
}

TEST_F(ImportTest, MemoFieldTakesNoColumn) {
  std::vector<DbfField> defs = {{"a", 'C', 3, 0, 0}, {"notes", 'M', 10, 0, 0}, {"b", 'C', 3, 0, 0}};
  ASSERT_EQ(CreateAndImport(defs, "ab;cd\n"), 1);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].substr(0, 4), " ab ");
  EXPECT_EQ(records[0].substr(14, 3), "cd ");
}

TEST_F(ImportTest, DecimalCommaOfTheSystem) {
  std::vector<DbfField> defs = {{"v", 'N', 6, 2, 0}, {"w", 'N', 6, 0, 0}};
  qv::Numbers().DecimalChar = ',';
  ASSERT_EQ(CreateAndImport(defs, "1,5;1.234,9\n"), 1);
  EXPECT_EQ(Records(), std::vector<std::string>{"   1.50  1234"});
}

TEST_F(ImportTest, LongColumnsAndLinesAreCut) {
  std::vector<DbfField> defs = {{"a", 'C', 255, 0, 0}, {"b", 'C', 4, 0, 0}};
  std::string col(300, 'x');
  col[254] = 'y';
  ASSERT_EQ(CreateAndImport(defs, col + ";next\n" + std::string(5000, 'z') + ";lost\n"), 2);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].substr(1, 255), col.substr(0, 255));
  EXPECT_EQ(records[0].substr(256), "next");
  // Only the first 2048 characters of the long line are used: its second
  // column lies beyond them.
  EXPECT_EQ(records[1].substr(1), std::string(255, 'z') + "    ");
}

TEST_F(ImportTest, MissingFileAndDefaultExtension) {
  std::vector<DbfField> defs = {{"a", 'C', 3, 0, 0}};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, "t.dbf", defs);
  auto before = qvtest::ReadBytes("t.dbf");
  qv::USE("t.dbf exclusive");
  EXPECT_EQ(qv::AppendDelimited("absent.txt"), 0);
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  qv::CloseArea();
  EXPECT_EQ(qvtest::ReadBytes("t.dbf"), before);

  qvtest::WriteText("DATA.TXT", "a\nb\n");
  qv::USE("t.dbf exclusive");
  EXPECT_EQ(qv::AppendDelimited("DATA"), 2);  // ".TXT" added
  qv::CloseArea();
  EXPECT_EQ(Records(), (std::vector<std::string>{" a  ", " b  "}));
}

TEST_F(ImportTest, SharedTableNeedsTheAppendLock) {
  std::vector<DbfField> defs = {{"a", 'C', 3, 0, 0}};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, "t.dbf", defs);
  qvtest::WriteText("in.txt", "a\nb\n");
  qv::USE("t.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  // Every APPEND is refused: nothing is appended, and nothing is counted.
  EXPECT_EQ(qv::AppendDelimited("in.txt"), 0);
  EXPECT_EQ(qv::Errors().ErrorCode, 5);
  EXPECT_EQ(qv::RecCount(), 0);
  ASSERT_TRUE(qv::ALock());
  EXPECT_EQ(qv::AppendDelimited("in.txt"), 2);
  qv::Unlock();
  qv::CloseArea();
  EXPECT_EQ(Records(), (std::vector<std::string>{" a  ", " b  "}));
}

// The image with the bytes after the end of each text slot's string cleared:
// those bytes hold whatever longer text the slot held before.
std::vector<uint8_t> Meaningful(std::vector<uint8_t> image, const std::vector<DbfField>& defs) {
  size_t at = 1;
  for (const DbfField& f : defs) {
    size_t size = f.type == 'C'                      ? f.length + 1u
                  : f.type == 'D'                    ? f.length + 3u
                  : f.type == 'L'                    ? 1u
                  : f.type == 'M' || f.decimals == 0 ? 4u
                                                     : 6u;
    if (f.type == 'C' || f.type == 'D')
      for (size_t i = at + 1 + image[at]; i < at + size; ++i) image[i] = 0;
    at += size;
  }
  return image;
}

// An exclusive table is written in blocks, a shared one by one APPEND per
// line; both must give the same records and leave the same image.
// Eight-digit dates keep their century whatever the two-digit window says,
// written in blocks (exclusive) or one APPEND per line (shared).
TEST_F(ImportTest, DatesOutsideTheCenturyWindowKeepTheirYear) {
  std::vector<DbfField> defs = {{"d", 'D', 8, 0, 0}};
  qv::Dates().CenturyOn = false;
  qv::Dates().CenturyPivot = 1928;
  const std::vector<std::string> expected = {" 18991231", " 21050704", " 19991231"};
  ASSERT_EQ(CreateAndImport(defs, "18991231\n21050704\n19991231\n"), 3);
  EXPECT_EQ(Records(), expected);

  qv::DbfFile dbf;
  auto copy = defs;
  qv::CreateDbf(dbf, "t.dbf", copy);
  qv::USE("t.dbf");
  ASSERT_TRUE(qv::ALock());
  EXPECT_EQ(qv::AppendDelimited("in.txt"), 3);
  qv::Unlock();
  qv::CloseArea();
  EXPECT_EQ(Records(), expected);
}

TEST_F(ImportTest, ExclusiveAndSharedImportsGiveTheSameTable) {
  std::vector<DbfField> defs = {
      {"name", 'C', 12, 0, 0},  {"n0", 'N', 6, 0, 0},    {"n2", 'N', 9, 2, 0},
      {"f3", 'F', 8, 3, 0},     {"n10", 'N', 20, 10, 0}, {"n14", 'N', 20, 14, 0},
      {"notes", 'M', 10, 0, 0}, {"born", 'D', 8, 0, 0},  {"ok", 'L', 1, 0, 0}};
  const char* const numbers[] = {"0",
                                 "-0",
                                 "0.125",
                                 "0.135",
                                 "2.5",
                                 "-2.5",
                                 "0.005",
                                 "-0.004",
                                 "1234.5",
                                 "-1,234.56",
                                 "$.5",
                                 "--3",
                                 "x",
                                 "",
                                 "99999999",
                                 "1e5",
                                 "123456.789",
                                 "0.0000000001",
                                 "-12345678901.5",
                                 "3.14159265358979",
                                 "9999999.995",
                                 "4294967296",
                                 "-2147483649",
                                 " 12 ",
                                 "1.2.3"};
  const char* const dates[] = {"19991231", "20000229", "19540101",   "19531231", "00000000",
                               "1999123",  "12/31/99", "31.12.1999", "",         "  ",
                               "20241345", "abc",      "2024-01-05", "1/2/3"};
  const int kRounds = 300;  // enough lines for more than one block
  std::string text;
  unsigned k = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const char* d : dates) {
      const char* a = numbers[k++ % std::size(numbers)];
      const char* b = numbers[(k * 7) % std::size(numbers)];
      // \x80 has no place in the table's OEM code page.
      text += "\"Z\xFC\x80rich;" + std::to_string(round) + "\";" + a + ";" + b + ";" + a + ";" + b +
              ";" + a + ";" + d + ";" + (k % 3 ? "t" : "n") + "\r\n";
    }
    text += "short;1\r\n\r\n";
  }
  text += "\"\x80 last\";-1\r\n";  // the image after the import shows this one
  struct Setting {
    int code;
    bool century;
  } settings[] = {{0, false}, {1, true}, {3, false}, {5, true}, {8, false}};
  for (const Setting& s : settings) {
    qv::SetDateFormat(s.code);
    qv::Dates().CenturyOn = s.century;
    SCOPED_TRACE("date format " + std::to_string(s.code));

    qvtest::WriteText("in.txt", text);
    qv::DbfFile dbf;
    auto copy = defs;
    qv::CreateDbf(dbf, "t.dbf", copy);
    qv::USE("t.dbf exclusive");
    int32_t exclusive = qv::AppendDelimited("in.txt");
    auto* wa = qv::CurrentWorkArea();
    ASSERT_NE(wa, nullptr);
    std::vector<uint8_t> exclusive_image(wa->image, wa->image + wa->image_size);
    EXPECT_EQ(qv::RecNo(), exclusive);
    qv::CloseArea();
    auto exclusive_records = Records();

    copy = defs;
    qv::CreateDbf(dbf, "t.dbf", copy);
    qv::USE("t.dbf");
    ASSERT_TRUE(qv::ALock());
    int32_t shared = qv::AppendDelimited("in.txt");
    wa = qv::CurrentWorkArea();
    std::vector<uint8_t> shared_image(wa->image, wa->image + wa->image_size);
    EXPECT_EQ(qv::RecNo(), shared);
    qv::Unlock();
    qv::CloseArea();

    EXPECT_EQ(exclusive, shared);
    EXPECT_EQ(exclusive, kRounds * static_cast<int32_t>(std::size(dates) + 1) + 1);
    EXPECT_EQ(Meaningful(exclusive_image, defs), Meaningful(shared_image, defs));
    auto shared_records = Records();
    ASSERT_EQ(exclusive_records.size(), shared_records.size());
    for (size_t i = 0; i < shared_records.size(); ++i)
      ASSERT_EQ(exclusive_records[i], shared_records[i]) << "record " << i + 1;
  }
}

TEST_F(ImportTest, ImageAfterTheImport) {
  std::vector<DbfField> defs = {{"a", 'C', 3, 0, 0}, {"n", 'N', 5, 2, 0}};
  ASSERT_EQ(CreateAndImport(defs, "x;1\ny;2.345\n"), 2);
  qv::USE("t.dbf exclusive");
  qvtest::WriteText("empty.txt", "\r\n");
  qv::WorkArea* wa = qv::CurrentWorkArea();
  std::vector<uint8_t> before(wa->image, wa->image + wa->image_size);
  EXPECT_EQ(qv::AppendDelimited("empty.txt"), 0);
  EXPECT_EQ(std::vector<uint8_t>(wa->image, wa->image + wa->image_size), before);
  EXPECT_EQ(qv::RecNo(), 1);

  qvtest::WriteText("more.txt", "z;7.005\n");
  EXPECT_EQ(qv::AppendDelimited("more.txt"), 1);
  EXPECT_EQ(qv::RecNo(), 3);
  EXPECT_FALSE(qv::dEOF());
  // The image shows the record as stored: the text and the rounded number.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(qv::FieldAddress(1)), 4), std::string("\x03z  "));
  qv::CloseArea();
}

TEST_F(ImportTest, NoTableInTheCurrentArea) {
  qvtest::WriteText("in.txt", "a\n");
  EXPECT_EQ(qv::AppendDelimited("in.txt"), 0);
  EXPECT_EQ(qv::Errors().ErrorCode, 215);
}

}  // namespace

namespace {

// t.dbf made by CreateDbf, then rewritten as another program may declare it:
// its last field, a date, only 3 characters wide.
void WriteShortDateTable() {
  std::vector<DbfField> defs = {{"c", 'C', 2, 0, 0}, {"d", 'D', 8, 0, 0}};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, "t.dbf", defs);
  auto b = qvtest::ReadBytes("t.dbf");
  b[10] = 1 + 2 + 3;  // record length
  b[11] = 0;
  b[32 + 32 + 16] = 3;  // length of the second field
  qvtest::WriteBytes("t.dbf", b);
}

}  // namespace

// The display text of a date must not run past a date slot that is shorter
// than usual, on either way of writing.
TEST_F(ImportTest, ShortForeignDateField) {
  qvtest::WriteText("in.txt", "ab;19991231\ncd;12/31/1999\n");
  std::vector<std::vector<std::string>> results;
  for (const char* use : {"t.dbf exclusive", "t.dbf"}) {
    WriteShortDateTable();
    qv::USE(use);
    ASSERT_EQ(qv::Errors().ErrorCode, 0);
    ASSERT_TRUE(qv::ALock());
    EXPECT_EQ(qv::AppendDelimited("in.txt"), 2);
    qv::Unlock();
    qv::CloseArea();
    results.push_back(Records());
    ASSERT_EQ(results.back().size(), 2u);
    EXPECT_EQ(results.back()[0].substr(0, 3), " ab");
  }
  EXPECT_EQ(results[0], results[1]);
}
