// What the import stores when a value cannot go in as given, and what it
// tells its observer: exact numbers, real dates, cut text, the code page,
// long lines and extra columns. Records are read back from the file bytes
// with a decoder written here from the format, not with the engine.
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/workarea.h"
#include "tests/support/qvtest.h"
#include "tests/support/regional.h"

namespace {

using qv::DbfField;
using qv::ImportChange;

// The records of a DBF file as their stored bytes after the deletion flag:
// header length at offset 8, record length at 10, count at 4.
std::vector<std::string> FileRecords(const std::string& path) {
  const std::vector<uint8_t> b = qvtest::ReadBytes(path);
  if (b.size() < 32) return {};
  const size_t count = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
  const size_t header = b[8] | b[9] << 8;
  const size_t length = b[10] | b[11] << 8;
  std::vector<std::string> out;
  for (size_t i = 0; i < count && header + (i + 1) * length <= b.size(); ++i)
    out.emplace_back(b.begin() + header + i * length + 1, b.begin() + header + (i + 1) * length);
  return out;
}

struct Seen {
  int64_t line;
  int field;
  std::string name, given, stored;
  ImportChange kind;
  uint64_t dropped;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{line " << s.line << " field " << s.field << " " << s.name << " given '" << s.given
            << "' stored '" << s.stored << "' " << qv::ImportChangeText(s.kind) << " dropped "
            << s.dropped << "}";
}

class Recorder : public qv::ImportObserver {
 public:
  bool OnChange(const qv::ImportChangeEvent& e) override {
    seen.push_back({e.line, e.field, std::string(e.field_name), std::string(e.given),
                    std::string(e.stored), e.kind, e.dropped});
    return stop_after == 0 || seen.size() < stop_after;
  }
  std::vector<Seen> seen;
  size_t stop_after = 0;  // 0: never stop
};

class ImportChangesTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    qvtest::FixRegionalState();
    qv::platform::SetAnsiCodePage(1252);
    qv::platform::SetOemCodePage(437);
    qv::StartTableEngine();
    qv::ResetImportSettings();
    qv::SetHandleErrorsAtOnce(false);
    qv::SetDelimitedFormat(';', '"', 0);
    qv::SetImportObserver(&recorder_);
  }
  void TearDown() override {
    qv::EndTableEngine();
    qv::ResetImportSettings();
    qv::ResetDbfSettings();
    qv::ResetErrorState();
    qvtest::ReleaseRegionalState();
    qvtest::TempDirTest::TearDown();
  }

  // Imports the text into a new t.dbf with the fields, opened exclusively
  // (the block writer) or shared (one APPEND per line), and answers the
  // records as the file holds them.
  std::vector<std::string> Import(std::vector<DbfField> defs, const std::string& text,
                                  bool exclusive = true) {
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, "t.dbf", defs);
    EXPECT_EQ(qv::Errors().ErrorCode, 0);
    qvtest::WriteText("in.txt", text);
    qv::USE(exclusive ? "t.dbf exclusive" : "t.dbf");
    EXPECT_EQ(qv::Errors().ErrorCode, 0);
    if (!exclusive) {
      EXPECT_TRUE(qv::ALock());
    }
    recorder_.seen.clear();
    qv::AppendDelimited("in.txt");
    EXPECT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
    qv::CloseArea();
    return FileRecords("t.dbf");
  }

  Recorder recorder_;
};

// Every digit a field can hold is stored, rounded in decimal to its
// decimals (ties to even); what cannot be stored as given is told.
TEST_F(ImportChangesTest, NumbersKeepEveryDigitTheirFieldHolds) {
  const struct {
    int length, decimals;
    const char* given;
    const char* stored;
    int kind;  // -1: stored as given
  } cases[] = {
      {18, 0, "123456789012345678", "123456789012345678", -1},
      {19, 0, "3000000000", "         3000000000", -1},
      {19, 0, "-4000000000", "        -4000000000", -1},
      {15, 2, "9999999999.99", "  9999999999.99", -1},
      {15, 2, "123456789012.34", "123456789012.34", -1},
      {14, 3, "9999999999.99", "9999999999.990", -1},
      {8, 2, "3.14159", "    3.14", int(ImportChange::NumberRounded)},
      {5, 2, "0.125", " 0.12", int(ImportChange::NumberRounded)},  // the tie goes to even
      {5, 2, "0.135", " 0.14", int(ImportChange::NumberRounded)},
      {5, 2, "0.1251", " 0.13", int(ImportChange::NumberRounded)},
      {6, 2, "-0.004", "  0.00", int(ImportChange::NumberRounded)},  // no sign on zero
      {6, 2, "9.999", " 10.00", int(ImportChange::NumberRounded)},
      {5, 0, "12.7", "   12", int(ImportChange::NumberRounded)},  // cut, as the whole part
      {5, 0, "12.00", "   12", -1},
      {5, 0, "007", "    7", -1},
      {8, 2, "-1,234.5", "-1234.50", -1},
      {6, 2, "$.5", "  0.50", -1},
      {4, 1, "123.45", "****", int(ImportChange::TooWide)},
      {3, 0, "1234", "***", int(ImportChange::TooWide)},
      {5, 0, "abc", "    0", int(ImportChange::NotANumber)},
      {5, 0, "12abc", "   12", int(ImportChange::NotANumber)},
      {5, 0, "1.2.3", "    1", int(ImportChange::NotANumber)},
      {5, 0, "   ", "    0", -1},
  };
  for (bool exclusive : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.given) + (exclusive ? " exclusive" : " shared"));
      auto records = Import({{"n", 'N', uint16_t(c.length), uint8_t(c.decimals), 0}},
                            std::string(c.given) + "\n", exclusive);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0], c.stored);
      std::string shown = c.stored;
      shown.erase(0, shown.find_first_not_of(' '));
      std::vector<Seen> want;
      if (c.kind >= 0) want.push_back({1, 1, "N", c.given, shown, ImportChange(c.kind), 0});
      EXPECT_EQ(recorder_.seen, want);
      EXPECT_EQ(qv::LastImportCounts().TotalChanges(), c.kind >= 0 ? 1 : 0);
    }
  }
}

// Eight digits of a real date or ISO text are the date; any other digits
// and impossible dates are stored blank and told.
TEST_F(ImportChangesTest, DatesAreRealDatesOrBlank) {
  const struct {
    const char* given;
    const char* stored;
    bool told;
  } cases[] = {
      {"19991231", "19991231", false},   {"20000229", "20000229", false},
      {"2023-01-31", "20230131", false}, {"12/31/1999", "19991231", false},
      {"20230230", "        ", true},    {"19991301", "        ", true},
      {"2023013", "        ", true},     {"19000229", "        ", true},
      {"00000000", "        ", true},    {"2023-02-30", "        ", true},
      {"abc", "        ", true},         {"", "        ", false},
  };
  for (bool exclusive : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.given) + (exclusive ? " exclusive" : " shared"));
      auto records = Import({{"c", 'C', 1, 0, 0}, {"d", 'D', 8, 0, 0}},
                            std::string("x;") + c.given + "\n", exclusive);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0], std::string("x") + c.stored);
      std::vector<Seen> want;
      if (c.told) want.push_back({1, 2, "D", c.given, "", ImportChange::NotADate, 0});
      EXPECT_EQ(recorder_.seen, want);
    }
  }
}

// Cut text, characters the table's page lacks, long lines and extra
// columns, with their line numbers (empty lines count) and the counts.
TEST_F(ImportChangesTest, TextLinesAndColumnsAreTold) {
  qv::SetDelimitedFormat(';', '"', 2048);
  const std::string long_line = "long;" + std::string(2100, 'x');
  const std::string text =
      "abcdefgh;ok\n"           // 1: cut to 5
      "\n"                      // 2: empty, no record
      "ab   ;ok\n"              // 3: only blanks cut: as given
      "a\x80z;ok;extra;more\n"  // 4: the euro sign has no place in 437
      + long_line + "\n";       // 5
  auto records = Import({{"c", 'C', 5, 0, 0}, {"d", 'C', 2, 0, 0}}, text);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], "abcdeok");
  EXPECT_EQ(records[1], "ab   ok");
  EXPECT_EQ(records[2], "a?z  ok");
  EXPECT_EQ(records[3], "long xx");
  const std::vector<Seen> want = {
      {1, 1, "C", "abcdefgh", "abcde", ImportChange::TextCut, 0},
      {4, 1, "C", "a\u20ACz", "a?z", ImportChange::CharsMissing, 0},
      {4, 0, "", "", "", ImportChange::ExtraColumns, 2},
      // The given text as the import reads a column: its first 255 characters.
      {5, 2, "D", std::string(255, 'x'), "xx", ImportChange::TextCut, 0},
      {5, 0, "", "", "", ImportChange::LineTooLong, 2105 - 2048},
  };
  EXPECT_EQ(recorder_.seen, want);
  const qv::ImportCounts& counts = qv::LastImportCounts();
  EXPECT_EQ(counts.lines, 5);
  EXPECT_EQ(counts.records, 4);
  EXPECT_EQ(counts.changed_records, 3);
  EXPECT_EQ(counts.Changes(ImportChange::TextCut), 2);
  EXPECT_EQ(counts.Changes(ImportChange::CharsMissing), 1);
  EXPECT_EQ(counts.Changes(ImportChange::ExtraColumns), 1);
  EXPECT_EQ(counts.Changes(ImportChange::LineTooLong), 1);
  EXPECT_EQ(counts.TotalChanges(), 5);
}

// The observer may stop the import: the line it stopped on adds no record,
// the records before it stay, on both ways of writing.
TEST_F(ImportChangesTest, TheObserverCanStopTheImport) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    recorder_.stop_after = 1;
    auto records = Import({{"n", 'N', 3, 0, 0}}, "1\n2\n1234\n4\n", exclusive);
    EXPECT_EQ(records, (std::vector<std::string>{"  1", "  2"}));
    EXPECT_TRUE(qv::LastImportCounts().stopped);
    EXPECT_EQ(qv::LastImportCounts().records, 2);
    EXPECT_EQ(recorder_.seen.size(), 1u);
  }
}

// Without an observer the changes are still counted.
TEST_F(ImportChangesTest, CountsWithoutAnObserver) {
  qv::SetImportObserver(nullptr);
  auto records = Import({{"n", 'N', 3, 0, 0}, {"d", 'D', 8, 0, 0}}, "1234;20230230\n5;x\n");
  EXPECT_EQ(records, (std::vector<std::string>{"***        ", "  5        "}));
  EXPECT_EQ(qv::LastImportCounts().Changes(ImportChange::TooWide), 1);
  EXPECT_EQ(qv::LastImportCounts().Changes(ImportChange::NotADate), 2);
  EXPECT_EQ(qv::LastImportCounts().changed_records, 2);
}

// On several threads, with chunks of a few lines, the observer hears the
// same changes in the same order, and stopping it at any change leaves the
// table and the counts where one thread leaves them.
TEST_F(ImportChangesTest, SeveralThreadsTellAndStopAsOneDoes) {
  std::string text;
  for (int i = 1; i <= 120; ++i) {
    text += (i % 5 == 0 ? "1234" : std::to_string(i)) + ";" + (i % 7 == 0 ? "20230230" : "20200101") +
            ";" + (i % 3 == 0 ? "toolong" : "ab") + (i % 11 == 0 ? ";extra" : "") + "\r\n";
    if (i % 4 == 0) text += "\r\n";
  }
  const std::vector<DbfField> defs = {{"n", 'N', 3, 0, 0}, {"d", 'D', 8, 0, 0}, {"c", 'C', 4, 0, 0}};
  struct Result {
    std::vector<std::string> records;
    std::vector<Seen> seen;
    qv::ImportCounts counts;
  };
  auto run = [&](int threads, size_t stop_after, bool observed) {
    qv::SetThreadCount(threads);
    qv::Importing().ImportChunkBytes = 16;
    qv::SetImportObserver(observed ? &recorder_ : nullptr);
    recorder_.stop_after = stop_after;
    Result r;
    r.records = Import(defs, text);
    r.seen = recorder_.seen;
    r.counts = qv::LastImportCounts();
    qv::SetThreadCount(0);
    return r;
  };
  for (bool observed : {true, false}) {
    for (size_t stop_after : {0, 1, 2, 9, 30, 61}) {
      SCOPED_TRACE(std::to_string(stop_after) + (observed ? " observed" : ""));
      const Result one = run(1, stop_after, observed);
      EXPECT_EQ(one.counts.stopped, observed && stop_after > 0);
      for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        const Result many = run(threads, stop_after, observed);
        EXPECT_EQ(many.records, one.records);
        EXPECT_EQ(many.seen, one.seen);
        EXPECT_EQ(many.counts.lines, one.counts.lines);
        EXPECT_EQ(many.counts.records, one.counts.records);
        EXPECT_EQ(many.counts.skipped, one.counts.skipped);
        EXPECT_EQ(many.counts.changed_records, one.counts.changed_records);
        EXPECT_EQ(many.counts.changes, one.counts.changes);
        EXPECT_EQ(many.counts.stopped, one.counts.stopped);
      }
      if (!observed) break;  // nothing stops without an observer
    }
  }
}

}  // namespace
