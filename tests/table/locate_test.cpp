// LOCATE and CONTINUE: the value conversions by field type, prefix, exact
// and contained comparison, hidden records, the field list, memo search
// through the text device, the messages, and searches over many records.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "engine/table/locate.h"
#include "engine/table/navigation.h"
#include "table/fake_memo.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::Def;
using tabletest::Pad;
using tabletest::TableTest;

// NAME C(10), CITY C(10), PRICE N(8,2), ACTIVE L, BORN D, QTY N(5).
std::string Rec(const std::string& del, const std::string& name, const std::string& city,
                const std::string& price, char active, const std::string& born,
                const std::string& qty) {
  return del + Pad(name, 10) + Pad(city, 10) + price + active + born + qty;
}

class LocateTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    tabletest::MakeTable("people.dbf",
                         {Def("NAME", 'C', 10), Def("CITY", 'C', 10), Def("PRICE", 'N', 8, 2),
                          Def("ACTIVE", 'L', 1), Def("BORN", 'D', 8), Def("QTY", 'N', 5)},
                         {
                             Rec(" ", "JONES", "LONDON", "    1.00", 'T', "19800101", "    3"),
                             Rec(" ", "SMITHSON", "ROME", "   12.50", 'Y', "19900215", "   10"),
                             Rec("*", "SMITH", "PARIS", "   12.50", 'T', "20000101", "    7"),
                             Rec(" ", "SMITH", "PARIS", "    2.00", 'F', "20010101", "    7"),
                             Rec(" ", "smith", "OSLO", "    3.00", 'T', "20020101", "    1"),
                             Rec(" ", "SMITH", "BERLIN", "    4.00", 'T', "20030101", "    2"),
                         });
  }
};

TEST_F(LocateTest, FindsByFieldTypeAndOptions) {
  USE("people");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  struct Case {
    const char* field;
    LocateArg value;
    bool nocase;
    bool exact;
    bool contained;
    bool hide_deleted;
    int32_t found;  // 0: not found
  } cases[] = {
      // Prefix: the first record, in record order, that starts with the value.
      {"NAME", std::string("SMITH"), false, false, false, false, 2},
      {"NAME", std::string("SMI"), false, false, false, false, 2},
      // Exact: the whole stored text, trailing blanks included.
      {"NAME", std::string("SMITH"), false, true, false, false, 0},
      {"NAME", std::string("SMITH     "), false, true, false, false, 3},
      {"NAME", std::string("SMITH     "), false, true, false, true, 4},
      // Trailing blanks of a prefix value do not count.
      {"NAME", std::string("SMITH   "), false, false, false, false, 2},
      {"NAME", std::string("smith"), true, false, false, false, 2},
      {"NAME", std::string("smith"), false, false, false, false, 5},
      {"NAME", std::string("smith     "), true, true, false, false, 3},
      {"NAME", std::string("MIT"), false, false, true, false, 2},
      {"NAME", std::string("MIT"), false, false, false, false, 0},
      {"CITY", std::string("ARI"), false, false, true, true, 4},
      // The field text is cut at its first blank.
      {"  city junk", std::string("OSLO"), false, false, false, false, 5},
      // Numbers take the layout of the stored text.
      {"PRICE", 12.5, false, true, false, false, 2},
      {"PRICE", std::string("12.5"), false, true, false, false, 2},
      {"PRICE", int64_t{2}, false, true, false, false, 4},
      {"PRICE", 12.499, false, true, false, false, 2},
      {"QTY", int64_t{7}, false, true, false, false, 3},
      {"QTY", int64_t{7}, false, true, false, true, 4},
      {"QTY", 9.5, false, true, false, false, 2},  // rounds to 10 (halves to even)
      {"QTY", std::string("1"), false, true, false, false, 5},
      // Logicals: T for true, F for false; Y is not T.
      {"ACTIVE", true, false, true, false, false, 1},
      {"ACTIVE", false, false, true, false, false, 4},
      {"ACTIVE", std::string("Y"), false, true, false, false, 1},
      // Dates from the date text of the current layout (MM/DD/YY).
      {"BORN", std::string("02/15/90"), false, true, false, false, 2},
      {"BORN", std::string("01/01/03"), false, true, false, false, 6},
  };
  for (const Case& c : cases) {
    Navigation().HideDeleted = c.hide_deleted;
    GoTop();
    const bool got = Locate(c.field, c.value, c.nocase, c.exact, c.contained);
    const std::string what = std::string(c.field) + " = " + LocateArgText(c.value);
    EXPECT_EQ(Errors().ErrorCode, 0) << what << ": " << Errors().ErrorMessage;
    EXPECT_EQ(got, c.found != 0) << what;
    if (c.found != 0) {
      EXPECT_EQ(RecNo(), c.found) << what;
      EXPECT_FALSE(dEOF()) << what;
      EXPECT_NE(Locating().LocateFieldNo, 0) << what;
    } else {
      // The phantom record after the last one, with the search ended.
      EXPECT_EQ(RecNo(), 7) << what;
      EXPECT_TRUE(dEOF()) << what;
      EXPECT_EQ(Locating().LocateFieldNo, 0) << what;
    }
  }
}

TEST_F(LocateTest, FoundRecordIsReadInFull) {
  USE("people");
  ASSERT_TRUE(Locate("CITY", std::string("OSLO"), false, false));
  EXPECT_EQ(tabletest::ImageText(1), "smith     ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CurrentWorkArea()->table.record.data()), 1),
            " ");
}

TEST_F(LocateTest, ContinueGoesOnAfterTheCurrentRecord) {
  USE("people");
  ASSERT_TRUE(Locate("NAME", std::string("SMITH"), false, false));
  EXPECT_EQ(RecNo(), 2);
  std::vector<int32_t> seen;
  for (Continue(); !dEOF(); Continue()) {
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    seen.push_back(RecNo());
  }
  // Continue itself shows hidden records too; only Locate steps over them.
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 4, 6}));
  EXPECT_EQ(Locating().LocateFieldNo, 0);

  // The search is over: Continue reports that no Locate is active.
  Continue();
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Call to CONTINUE not preceeded by call to LOCATE. [Continue]");

  // From a record in the middle, after other commands.
  ASSERT_TRUE(Locate("QTY", int64_t{7}, false, true));
  GO(4);
  Continue();
  EXPECT_TRUE(dEOF());
  GO(1);
  ASSERT_TRUE(Locate("CITY", std::string("PARIS"), false, false));
  EXPECT_EQ(RecNo(), 3);
  GO(3);
  Continue();
  EXPECT_EQ(RecNo(), 4);
}

TEST_F(LocateTest, ALogicalTrueIsTheLetterTAndNotY) {
  USE("people");
  // ACTIVE holds T, Y, T, F, T, T: record 2's Y is no match for true.
  std::vector<int32_t> seen;
  for (bool found = Locate("ACTIVE", true, false, true); found && !dEOF(); Continue()) {
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    seen.push_back(RecNo());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 5, 6}));
}

TEST_F(LocateTest, FailedLocateLeavesNoSearchForContinue) {
  USE("people");
  ASSERT_TRUE(Locate("NAME", std::string("JONES"), false, false));
  EXPECT_FALSE(Locate("NAME", std::string("NOBODY"), false, false));
  Continue();
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Call to CONTINUE not preceeded by call to LOCATE. [Continue]");
}

TEST_F(LocateTest, OnlyHiddenMatchesEndAtThePhantomRecord) {
  tabletest::MakeNames("names.dbf", 3, {2});
  USE("names");
  Navigation().HideDeleted = true;
  EXPECT_FALSE(Locate("NAME", std::string("R2"), false, false));
  EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(RecNo(), 4);
  EXPECT_TRUE(dEOF());

  // Every record hidden: the end of the search is still no error.
  tabletest::MakeNames("gone.dbf", 2, {1, 2});
  USE("gone");
  EXPECT_FALSE(Locate("NAME", std::string("R1"), false, false));
  EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_TRUE(dEOF());
}

TEST_F(LocateTest, FieldListMatchesEveryField) {
  USE("people");
  struct Case {
    const char* fields;
    std::vector<LocateArg> values;
    bool exact;
    int32_t found;
  } cases[] = {
      {"NAME;CITY", {std::string("X"), std::string("PARIS")}, false, 0},  // no name X
      {"NAME;CITY", {std::string("SMITH"), std::string("PARIS")}, false, 3},
      {"NAME;CITY", {std::string("SMITH"), std::string("BERLIN")}, false, 6},
      {"NAME;CITY", {std::string("JONES"), std::string("PARIS")}, false, 0},
      // The later fields take their own conversions and options.
      {"NAME;QTY", {std::string("SMITH     "), int64_t{2}}, true, 6},
      {"CITY;ACTIVE", {std::string("PARIS"), false}, false, 4},
      {"NAME;CITY;PRICE", {std::string("SMITH"), std::string("P"), 2.0}, true, 0},
      {"NAME;CITY;PRICE", {std::string("SMITH"), std::string("P"), 2.0}, false, 4},
      // A later field without a value: the empty prefix.
      {"NAME;CITY", {std::string("SMITHS")}, false, 2},
  };
  for (const Case& c : cases) {
    const bool got = LocateFields(c.fields, c.values, false, c.exact);
    EXPECT_EQ(Errors().ErrorCode, 0) << c.fields << ": " << Errors().ErrorMessage;
    EXPECT_EQ(got, c.found != 0) << c.fields << " " << c.found;
    if (c.found != 0) {
      EXPECT_EQ(RecNo(), c.found) << c.fields;
    }
  }
  // CONTINUE goes on with every field.
  ASSERT_TRUE(LocateFields("NAME;ACTIVE", {std::string("SMITH"), true}, false, false));
  EXPECT_EQ(RecNo(), 3);
  Continue();
  EXPECT_EQ(RecNo(), 6);
  Continue();
  EXPECT_TRUE(dEOF());
  // A search on one field after it forgets the others.
  EXPECT_TRUE(LocateFields("CITY", {std::string("ROME")}, false, false));
  EXPECT_EQ(RecNo(), 2);
  EXPECT_TRUE(Locating().LocateAlso.empty());
  // An unknown field among them is reported.
  EXPECT_FALSE(LocateFields("NAME;NOPE", {std::string("SMITH"), std::string("X")}, false, false));
  EXPECT_EQ(Errors().ErrorCode, 220);
}

TEST_F(LocateTest, TrimmedComparesTheTextWithoutItsTrailingBlanks) {
  USE("people");
  struct Case {
    const char* field;
    LocateArg value;
    bool nocase;
    int32_t found;
  } cases[] = {
      {"NAME", std::string("SMITH"), false, 3},  // not SMITHSON, which only starts so
      {"NAME", std::string("SMITH   "), false, 3},
      {"NAME", std::string("smith"), false, 5},
      {"NAME", std::string("smith"), true, 3},
      {"NAME", std::string("SMIT"), false, 0},
      {"QTY", int64_t{7}, false, 3},
      {"ACTIVE", false, false, 4},
  };
  for (const Case& c : cases) {
    const bool got = Locate(c.field, c.value, c.nocase, true, false, true);
    EXPECT_EQ(got, c.found != 0) << c.field << " " << c.found;
    if (c.found != 0) {
      EXPECT_EQ(RecNo(), c.found) << c.field << " " << c.found;
    }
  }
}

TEST_F(LocateTest, Messages) {
  struct Case {
    std::string field;
    bool open;
    uint16_t code;
    std::string message;
  } cases[] = {
      {"NAME", false, 215, "No database in use [Locate/Count/Sum]  WorkArea = 1"},
      {"NOPE", true, 220, "Unrecognized field name [Locate/Count/Sum(NOPE)]"},
      {"nope nocase", true, 220, "Unrecognized field name [Locate/Count/Sum(NOPE)]"},
      {"", true, 220, "No field name specified [Locate/Count/Sum]"},
  };
  for (const Case& c : cases) {
    if (c.open) USE("people");
    ResetErrorState();
    SetHandleErrorsAtOnce(false);
    EXPECT_EQ(LocateField(c.field), 0) << c.field;
    EXPECT_EQ(Errors().ErrorCode, c.code) << c.field;
    EXPECT_EQ(Errors().ErrorMessage, c.message) << c.field;
  }
  // Locate itself: an empty field text is no search and no error.
  USE("people");
  EXPECT_FALSE(Locate("  ", std::string("X"), false, false));
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_FALSE(Locate("NOPE", std::string("X"), false, false));
  EXPECT_EQ(Errors().ErrorCode, 220);
}

TEST_F(LocateTest, OptionsComeFromTheFieldText) {
  USE("people");
  EXPECT_EQ(LocateField(" name  nocase exact "), 1);
  EXPECT_FALSE(Locating().LocateCaseSensitive);
  EXPECT_TRUE(Locating().LocateExact);
  EXPECT_FALSE(Locating().LocateContained);
  EXPECT_EQ(LocateField("city contained"), 2);
  EXPECT_TRUE(Locating().LocateCaseSensitive);
  EXPECT_FALSE(Locating().LocateExact);
  EXPECT_TRUE(Locating().LocateContained);
}

TEST_F(LocateTest, OemTextIsComparedInTheEngineCodePage) {
  // 0x84 is a-umlaut in OEM 437, 0xE4 in ANSI 1252.
  tabletest::MakeTable("oem.dbf", {Def("NAME", 'C', 6)},
                       {" " + Pad("BAR", 6), " " + Pad("M\x84LLER", 6), " " + Pad("M\x8ELLER", 6)});
  USE("oem");
  ASSERT_TRUE(CurrentWorkArea()->table.oem_table);
  EXPECT_TRUE(Locate("NAME", std::string("M\xE4LLER"), false, true));
  EXPECT_EQ(RecNo(), 2);
  // Upper-cased in the ANSI page: the lower-case umlaut meets the capital.
  EXPECT_TRUE(Locate("NAME", std::string("m\xC4ller"), true, true));
  EXPECT_EQ(RecNo(), 2);
}

TEST_F(LocateTest, SearchesAcrossReadWindowsAndSeesOtherWriters) {
  // Ten-byte records: the search reads them through windows that grow from
  // 409 records to 13,107.
  const int n = 60000;
  std::vector<std::string> recs;
  for (int i = 1; i <= n; ++i) recs.push_back(" " + Pad("R" + std::to_string(i), 9));
  tabletest::MakeTable("many.dbf", {Def("NAME", 'C', 9)}, recs);
  USE("many");
  for (int32_t target : {1, 409, 410, 1227, 1228, 26214, 26215, 52429, 59999, 60000}) {
    EXPECT_TRUE(Locate("NAME", Pad("R" + std::to_string(target), 9), false, true)) << target;
    EXPECT_EQ(RecNo(), target);
  }
  // Continue from inside a window.
  ASSERT_TRUE(Locate("NAME", std::string("R2621"), false, false));
  EXPECT_EQ(RecNo(), 2621);
  Continue();
  EXPECT_EQ(RecNo(), 26210);
  Continue();
  EXPECT_EQ(RecNo(), 26211);

  // A record appended by another open after USE is searched too.
  {
    DbfFile other;
    other.file_name = "many.dbf";
    OpenDbf(other, 0x42);
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    const std::string r = " " + Pad("LATE", 9);
    std::memcpy(other.record.data(), r.data(), r.size());
    AppendDbfRecord(other);
    CloseDbf(other);
  }
  EXPECT_TRUE(Locate("NAME", std::string("LATE"), false, false));
  EXPECT_EQ(RecNo(), n + 1);
}

// A memo store stand-in: each block number holds a few lines.
std::map<int32_t, std::vector<std::string>> g_memos;

class FakeMemoText : public MemoText {
 public:
  explicit FakeMemoText(int32_t block) : block_(block) {}
  uint16_t Reset() override {
    line_ = 0;
    return g_memos.count(block_) != 0 ? 0 : 100;
  }
  uint16_t Rewrite() override { return 5; }
  uint16_t Append() override { return 5; }
  uint16_t Read(char*, size_t, size_t* got) override {
    *got = 0;
    return 0;
  }
  bool ReadLine(std::string* line) override {
    const auto& lines = g_memos[block_];
    if (line_ >= lines.size()) return false;
    *line = lines[line_++];
    return true;
  }
  bool Eof() override { return line_ >= g_memos[block_].size(); }
  uint16_t Write(const std::string&) override { return 5; }
  uint16_t Close() override { return 0; }

 private:
  int32_t block_;
  size_t line_ = 0;
};

struct FakeMemoStore : tabletest::StubMemo {
  std::unique_ptr<MemoText> AssignMemo(int32_t* block) override {
    return std::make_unique<FakeMemoText>(*block);
  }
};

TEST_F(LocateTest, MemoFieldsAreSearchedByTheirLines) {
  auto rec = [](const std::string& id, const std::string& block) {
    return " " + Pad(id, 2) + std::string(10 - block.size(), ' ') + block;
  };
  tabletest::MakeTable("notes.dbf", {Def("ID", 'C', 2), Def("NOTES", 'M', 10)},
                       {rec("A", "1"), rec("B", ""), rec("C", "2"), rec("D", "3")});
  g_memos = {{1, {"hello world"}}, {2, {"first line", "The Quick fox"}}, {3, {"quick"}}};
  // Without the memo store the search cannot read memos.
  USE("notes");
  EXPECT_FALSE(Locate("NOTES", std::string("quick"), false, false));
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "MEMO unit not linked in [Count/Sum/Continue]");

  tabletest::StubMemo::Install<FakeMemoStore>();
  EXPECT_TRUE(Locate("NOTES", std::string("quick"), true, false));
  EXPECT_EQ(RecNo(), 3);
  Continue();
  EXPECT_EQ(RecNo(), 4);
  EXPECT_TRUE(Locate("NOTES", std::string("quick"), false, false));
  EXPECT_EQ(RecNo(), 4);
  EXPECT_TRUE(Locate("NOTES", std::string("o w"), false, false));
  EXPECT_EQ(RecNo(), 1);
  EXPECT_FALSE(Locate("NOTES", std::string("absent"), false, false));
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_TRUE(dEOF());

  // A memo whose text cannot be read is the run time's I/O failure.
  g_memos.erase(2);
  EXPECT_THROW(Locate("NOTES", std::string("Quick"), false, false), EQuorvinError);
  ClearMemoHooks();
}

TEST_F(LocateTest, ContinueAfterAHiddenFirstMatch) {
  USE("people");
  Navigation().HideDeleted = true;
  // Record 3 is deleted: Locate goes on to 4; Continue from there finds 6.
  ASSERT_TRUE(Locate("NAME", std::string("SMITH     "), false, true));
  EXPECT_EQ(RecNo(), 4);
  Continue();
  EXPECT_EQ(RecNo(), 6);
  Continue();
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 7);
}

}  // namespace
