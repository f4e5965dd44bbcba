// Work areas: selection, USE and its command text, closing, the alias rules
// and the memo link.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/hooks.h"
#include "engine/table/workarea.h"
#include "support/table_builder.h"
#include "table/fake_memo.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::TableTest;

// Drives the work-area engine through USE, Select and the close calls, then checks the error code
// and text, the current area and the WorkArea it holds. The cases share the engine's global state:
// Areas() for slots and open settings, Errors() for the last result, and the installed memo hooks.
// A USE first closes what its area held, so after a refused or failed one the area is empty rather
// than back on its former table. Small tables are made on disk beforehand, and a case that changes
// a global setting must put it back before a later step relies on the default.
class WorkAreaTest : public TableTest {};

TEST_F(WorkAreaTest, SelectBoundsKeepTheCurrentAreaOnError) {
  Select(33);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(Areas().CurrentArea, 33);
  // 33 is the highest area Select accepts, although the slot array goes on to 35; a refused number
  // leaves the current area alone.
  Select(34);
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Invalid workarea selected = [Select(34)]");
  EXPECT_EQ(Areas().CurrentArea, 33);
  Select(255);
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Areas().CurrentArea, 33);
}

TEST_F(WorkAreaTest, SelectZeroTakesTheLowestFreeAreaOrReportsNoneFree) {
  tabletest::MakeNames("t.dbf", 1);
  // Area 2 is filled first so that the lowest free area lies below the current one; a search
  // upwards from the current area would give 3.
  Select(2);
  USE("t alias a2");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  Select(0);
  EXPECT_EQ(Areas().CurrentArea, 1);  // 1 is free, although 3 and up are free too

  for (int i = 1; i <= 33; ++i) {
    Select(i);
    // Area 2 still holds a2 from above. The others open the same file, so each needs an alias of
    // its own or the uniqueness rule would refuse it.
    if (i != 2) USE("t alias a" + std::to_string(i));
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  }
  // Area 7 is neither the first area nor the last one the loop visited, so the check below shows
  // that a failed Select(0) moves nothing.
  Select(7);
  Select(0);
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "No free workarea available [Select(0)]");
  EXPECT_EQ(Areas().CurrentArea, 7);
  CloseAll();
  EXPECT_EQ(Areas().CurrentArea, 1);
  // Goes past 33 to cover the two slots that Select cannot reach.
  for (int i = 1; i <= 35; ++i) EXPECT_EQ(Areas().WorkAreas[i], nullptr) << i;
}

TEST_F(WorkAreaTest, RequireTableReportsTheRoutineAndArea) {
  Select(5);
  // True means there is no table and the error has been reported, so a caller has to stop on true.
  EXPECT_TRUE(RequireTable("GoTop"));
  EXPECT_EQ(Errors().ErrorCode, 215);
  EXPECT_EQ(Errors().ErrorMessage, "No database in use [GoTop]  WorkArea = 5");
  // These queries accept an empty area and answer with an empty value or false.
  EXPECT_EQ(Alias(), "");
  EXPECT_EQ(DbfName(), "");
  EXPECT_FALSE(HasProductionIndex());
}

// The option words of the command text and the file mode they lead to.
TEST_F(WorkAreaTest, UseCommandTextOptions) {
  std::filesystem::create_directory("data");
  tabletest::MakeNames("orders.dbf", 2);
  tabletest::MakeNames("data/cust.dbf", 2);
  struct Case {
    std::string command;
    bool opens;
    std::string alias;
    std::string file;  // tail of the full name
    uint16_t mode;
    bool exclusive;
  } cases[] = {
      {"orders exclusive", true, "ORDERS", "/orders.dbf", 0x12, true},
      {"  Orders  ", true, "ORDERS", "/orders.dbf", 0x42, false},
      {"orders.dbf", true, "ORDERS", "/orders.dbf", 0x42, false},
      {"ORDERS.DBF", true, "ORDERS", "/orders.dbf", 0x42, false},  // found on disk
      {"orders alias o1 exclusive", true, "O1", "/orders.dbf", 0x12, true},
      {"data/cust.dbf alias c1", true, "C1", "/data/cust.dbf", 0x42, false},
      {"DATA/cust.dbf", false, "", "", 0, false},  // folders are not looked up
      {"orders exclusively", false, "", "", 0, false},
      {"orders exclusive_x", false, "", "", 0, false},
  };
  // The cases run in one area with no close between them. "orders exclusive" is followed by a
  // shared open of the same file, which works only because USE releases the old table first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    USE(c.command);
    if (!c.opens) {
      // Only the fact of failure is checked, as the refused commands may fail for different
      // reasons. The null area also shows that the table of the case before is gone.
      EXPECT_NE(Errors().ErrorCode, 0);
      EXPECT_EQ(CurrentWorkArea(), nullptr);
      continue;
    }
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    WorkArea* wa = CurrentWorkArea();
    ASSERT_NE(wa, nullptr);
    EXPECT_EQ(Alias(), c.alias);
    EXPECT_TRUE(DbfName().ends_with(c.file)) << DbfName();
    // The commands give relative names, but the area keeps the full path.
    EXPECT_EQ(DbfName().front(), '/');
    // The low digit 2 is read/write access; 0x10 denies all other opens and 0x40 denies none.
    EXPECT_EQ(wa->table.open_mode, c.mode);
    EXPECT_EQ(wa->exclusive, c.exclusive);
    // Opening also positions: record 1 is already in the image without a GoTop.
    EXPECT_EQ(RecNo(), 1);
    EXPECT_EQ(tabletest::ImageText(1), "R1       ");
  }
}

TEST_F(WorkAreaTest, StructuredEntryTakesTheNameAsAPath) {
  // The command text finds its options in upper case but cuts the name from
  // the text as written; the structured entry takes no options from the name.
  tabletest::MakeNames("Mixed Case.dbf", 1);
  // These names contain the option words themselves, so command text would cut them apart; only
  // the structured entry can open them.
  tabletest::MakeNames("a alias b.dbf", 1);
  tabletest::MakeNames("x exclusive.dbf", 1);
  USE("Mixed Case.dbf exclusive alias mc");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_TRUE(DbfName().ends_with("/Mixed Case.dbf")) << DbfName();
  EXPECT_EQ(Alias(), "MC");
  EXPECT_TRUE(CurrentWorkArea()->exclusive);
  // A request holds name, exclusive flag and alias. An empty alias is derived from the file name
  // in upper case without its extension, so "a alias b.dbf" becomes "A ALIAS B".
  const struct {
    UseRequest request;
    const char* alias;
  } cases[] = {
      {{"a alias b.dbf", false, ""}, "A ALIAS B"},
      {{"x exclusive.dbf", false, "xe"}, "XE"},
      {{"Mixed Case", true, ""}, "MIXED CASE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.name);
    USE(c.request);
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    EXPECT_EQ(Alias(), c.alias);
    EXPECT_EQ(CurrentWorkArea()->exclusive, c.request.exclusive);
  }
  // An empty name is an error here, whereas blank command text merely closes the area.
  USE(UseRequest{"", false, ""});
  EXPECT_EQ(Errors().ErrorCode, 2);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
}

TEST_F(WorkAreaTest, FileModeSettings) {
  tabletest::MakeNames("t.dbf", 1);
  // Without network locking a plain USE opens in mode 2, with no sharing bits, and the area counts
  // as exclusive.
  Areas().NetworkLocking = false;
  USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(CurrentWorkArea()->table.open_mode, 2);
  EXPECT_TRUE(CurrentWorkArea()->exclusive);
  Areas().NetworkLocking = true;

  // The exclusive flag follows the default mode too: 0x12 denies all others, so no option word is
  // needed.
  Areas().DefaultOpenMode = 0x12;
  USE("t");
  EXPECT_EQ(CurrentWorkArea()->table.open_mode, 0x12);
  EXPECT_TRUE(CurrentWorkArea()->exclusive);
  Areas().DefaultOpenMode = 0x42;

  Areas().OpenModeOverride = 0x40;  // read-only, deny none; the exclusive flag stays
  USE("t exclusive");
  EXPECT_EQ(CurrentWorkArea()->table.open_mode, 0x40);
  EXPECT_TRUE(CurrentWorkArea()->exclusive);
}

TEST_F(WorkAreaTest, ExclusiveOpenKeepsOtherAreasOut) {
  tabletest::MakeNames("t.dbf", 1);
  USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0);
  Select(2);
  // The alias differs from T, so the refusal can come only from the file being held, as sharing
  // error 32.
  USE("t alias other");
  EXPECT_EQ(Errors().ErrorCode, 32);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
}

TEST_F(WorkAreaTest, EmptyCommandOnlyCloses) {
  tabletest::MakeNames("t.dbf", 1);
  USE("t");
  ASSERT_NE(CurrentWorkArea(), nullptr);
  USE("   ");
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
}

TEST_F(WorkAreaTest, AliasMustBeUniqueAndTheLoserStaysEmpty) {
  std::filesystem::create_directory("data");
  tabletest::MakeNames("data/cust.dbf", 1);
  tabletest::MakeNames("other.dbf", 1);
  USE("data/cust.dbf alias c1");
  ASSERT_EQ(Errors().ErrorCode, 0);
  Select(2);
  // A different file with the same alias: uniqueness is judged by alias, not by file.
  USE("other alias c1");
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Alias name \"C1\" already in use. [USE]");
  EXPECT_EQ(CurrentWorkArea(), nullptr);

  // The same file twice without ALIAS: both would be called CUST.
  Select(3);
  USE("data/cust");
  ASSERT_EQ(Errors().ErrorCode, 0);
  Select(4);
  USE("data/cust");
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Alias name \"CUST\" already in use. [USE]");
  EXPECT_EQ(CurrentWorkArea(), nullptr);
  Select(1);
  EXPECT_EQ(Alias(), "C1");  // the first area is untouched
}

TEST_F(WorkAreaTest, CallerImageMustMatchTheTableImageSize) {
  // NAME C 10 -> 11, PRICE N 8.2 -> 6, QTY N 5 -> 4: 1 + 21 = 22 bytes.
  tabletest::MakeTable("t.dbf",
                       {tabletest::Def("NAME", 'C', 10), tabletest::Def("PRICE", 'N', 8, 2),
                        tabletest::Def("QTY", 'N', 5)});
  // One buffer serves all three sizes tried below. The 0xEE fill makes it visible that the engine
  // wrote to the image.
  std::vector<uint8_t> image(23, 0xEE);
  USE("t", image.data(), 23);
  EXPECT_EQ(Errors().ErrorCode, 266);
  EXPECT_EQ(Errors().ErrorMessage,
            "Database record/buffer size mismatch: t [USE()]\n\rRecord Size=22, Buffer Size=23");
  EXPECT_EQ(CurrentWorkArea(), nullptr);

  // One byte too few is refused like one too many: the size must match exactly, not just be large
  // enough.
  USE("t", image.data(), 21);
  EXPECT_EQ(Errors().ErrorCode, 266);
  EXPECT_EQ(CurrentWorkArea(), nullptr);

  USE("t", image.data(), 22);
  ASSERT_EQ(Errors().ErrorCode, 0);
  // The engine works directly in the caller's memory and allocates no image, so the buffer must
  // outlive the open table.
  EXPECT_EQ(CurrentWorkArea()->image, image.data());
  EXPECT_EQ(CurrentWorkArea()->owned_image, nullptr);
  // The empty table's blank record was scattered into the caller's image.
  EXPECT_EQ(image[0], 0);
  // Byte 0 precedes the fields; the slot of NAME starts at byte 1 with its length, 10, and the
  // text follows from byte 2.
  EXPECT_EQ(image[1], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[2]), 10), std::string(10, ' '));

  USE("t");
  // Without a caller's buffer the area allocates the image itself, and image points into
  // owned_image.
  EXPECT_EQ(CurrentWorkArea()->image, CurrentWorkArea()->owned_image.get());
  EXPECT_NE(CurrentWorkArea()->image, nullptr);
  EXPECT_EQ(CurrentWorkArea()->image_size, 22);
  EXPECT_EQ(CurrentWorkArea()->swap_image.size(), 22u);
}

TEST_F(WorkAreaTest, ImageAndSizeMustAgreeAboutBeingEmpty) {
  tabletest::MakeNames("t.dbf", 1);
  // 11 is the right size for this table (1 + a 10-byte slot for C 9), so only the null pointer can
  // be the cause.
  USE("t", nullptr, 11);
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(Errors().ErrorMessage, "Buffer is NIL or size is zero, attempting to open T  [USE]");
  uint8_t image[11];
  USE("t", image, 0);
  EXPECT_EQ(Errors().ErrorCode, 220);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
}

TEST_F(WorkAreaTest, InMemoryTablesAreRefused) {
  // No such file exists, yet the error is 1101 and not the 2 of a missing file: the words in the
  // command decide.
  USE("names linked list");
  EXPECT_EQ(Errors().ErrorCode, 1101);
  EXPECT_EQ(Errors().ErrorMessage, "[USE(NAMES LINKED LIST ,<@Buffer>,<size>)]");
  USE("x virtual file to heap");
  EXPECT_EQ(Errors().ErrorCode, 1101);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
}

TEST_F(WorkAreaTest, MissingFileLeavesTheAreaEmpty) {
  tabletest::MakeNames("t.dbf", 1);
  USE("t");
  // The open fails only after T has been closed, so the earlier table does not come back.
  USE("nosuch");
  EXPECT_EQ(Errors().ErrorCode, 2);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
}

TEST_F(WorkAreaTest, EmptyTableOpensAtBothEndsWithABlankRecord) {
  tabletest::MakeNames("t.dbf", 0);
  USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0);
  // With no records both end flags are set at once and the record number is 0, not 1.
  EXPECT_TRUE(dBOF());
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 0);
  EXPECT_EQ(tabletest::ImageText(1), std::string(9, ' '));
  EXPECT_FALSE(Deleted());
}

TEST_F(WorkAreaTest, TranslatedUseInstallsTheRecordHooks) {
  tabletest::MakeNames("t.dbf", 1);
  int reads = 0;
  // The hook gets the record without its deletion flag: 10 - 1 = 9 bytes. So buf[0] is the first
  // character of NAME, and "R1" turns into "X1".
  USE("t", nullptr, 0, nullptr, [&](uint8_t* buf, uint16_t len) {
    ++reads;
    EXPECT_EQ(len, 9);
    buf[0] = 'X';
  });
  ASSERT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(reads, 1);  // the first record, read by the positioning
  EXPECT_EQ(tabletest::ImageText(1), "X1       ");
}

TEST_F(WorkAreaTest, ProductionIndexFlagLivesInTheHeaderCopy) {
  tabletest::MakeNames("t.dbf", 1);
  USE("t");
  EXPECT_FALSE(HasProductionIndex());
  SetProductionIndex(true);
  EXPECT_TRUE(HasProductionIndex());
  // The flag is byte 28 of the header copy in memory; only that copy is checked here.
  EXPECT_EQ(CurrentWorkArea()->table.header[28], 1);
  SetProductionIndex(false);
  EXPECT_EQ(CurrentWorkArea()->table.header[28], 0);
}

TEST_F(WorkAreaTest, DbaseTwoTablesHaveNoProductionIndexFlag) {
  // 8-byte header, slots of 16 bytes from offset 8: header byte 28 falls into
  // the name of the second field.
  qvtest::TableBuilder({{"NAME", 'C', 5}, {"PRICE", 'N', 5}})
      .Layout(qvtest::TableLayout::kDbase2)
      .NoEndMarker()
      .Row({"Anna", "1"})
      .Write("old.dbf");
  USE("old");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  // The second slot starts at 8 + 16 = 24, so byte 28 is the fifth letter of PRICE. A nonzero byte
  // here must not be read as a flag, nor cleared by the setter.
  ASSERT_EQ(CurrentWorkArea()->table.header[28], 'E');
  EXPECT_FALSE(HasProductionIndex());
  SetProductionIndex(false);
  EXPECT_EQ(CurrentWorkArea()->table.header[28], 'E');
  // The layout is the one the table was opened with, whatever the settings say now.
  Dbf().ExtraDbfVersion = 0x31;
  EXPECT_FALSE(HasProductionIndex());
}

// A memo store that records how the table engine calls it.
struct RecordingMemo : tabletest::StubMemo {
  std::vector<std::string> calls;
  uint16_t open_result = 0;
  void OpenMemofile(const std::string& name) override {
    // Keeps the part after the last slash. With no slash, rfind gives npos, and adding 1 wraps to
    // 0, which keeps the whole name.
    calls.push_back("open " + name.substr(name.rfind('/') + 1));
    // The hook returns nothing, so success or failure reaches USE through the error code.
    Errors().ErrorCode = open_result;
  }
  void CloseMemofile() override { calls.push_back("close"); }
};

TEST_F(WorkAreaTest, MemoFileOpensAndClosesThroughTheHooks) {
  tabletest::MakeTable("notes.dbf",
                       {tabletest::Def("NAME", 'C', 5), tabletest::Def("TEXT", 'M', 10)});
  RecordingMemo& memo = tabletest::StubMemo::Install<RecordingMemo>();
  USE("notes");
  ASSERT_EQ(Errors().ErrorCode, 0);
  // The memo store receives the table's name without the extension.
  EXPECT_EQ(memo.calls, (std::vector<std::string>{"open notes"}));
  CloseArea();
  EXPECT_EQ(memo.calls, (std::vector<std::string>{"open notes", "close"}));

  memo.calls.clear();
  memo.open_result = 2;
  USE("notes");
  // Reset at once, so that later opens through this store would succeed again; the error USE
  // reported is unaffected.
  memo.open_result = 0;
  EXPECT_EQ(Errors().ErrorCode, 2);
  EXPECT_EQ(Errors().ErrorMessage, "Problem with memo [USE(notes,<@Buffer>,11)]");
  EXPECT_EQ(CurrentWorkArea(), nullptr);
  // The close hook runs even though the memo open failed, as part of undoing the USE.
  EXPECT_EQ(memo.calls, (std::vector<std::string>{"open notes", "close"}));
}

TEST_F(WorkAreaTest, ShutdownClosesTheHiddenSlotsToo) {
  tabletest::MakeNames("t.dbf", 1);
  // Set directly because Select refuses 34.
  Areas().CurrentArea = 34;
  USE("t alias hidden");
  ASSERT_EQ(Errors().ErrorCode, 0);
  Select(1);
  USE("t");
  EndTableEngine();
  for (int i = 1; i <= 35; ++i) EXPECT_EQ(Areas().WorkAreas[i], nullptr) << i;
}

TEST_F(WorkAreaTest, CloseThatRaisesStillEmptiesTheArea) {
  tabletest::MakeTable("notes.dbf", {tabletest::Def("TEXT", 'M', 10)});
  struct FailingClose : tabletest::StubMemo {
    void CloseMemofile() override { ReportError(29, "memo close failed"); }
  };
  tabletest::StubMemo::Install<FailingClose>();
  USE("notes");
  ASSERT_EQ(Errors().ErrorCode, 0);
  // Raising is switched on only after the open, so that CloseArea is the call that throws, and off
  // again so that later errors show up in ErrorCode.
  SetRaiseOnError(true);
  SetHandleErrorsAtOnce(true);
  EXPECT_THROW(CloseArea(), EQuorvinError);
  SetHandleErrorsAtOnce(false);
  SetRaiseOnError(false);
  EXPECT_EQ(CurrentWorkArea(), nullptr);
  // Removes the failing store; otherwise closing the table opened next would report error 29
  // again.
  ClearMemoHooks();
  USE("notes exclusive");  // the file was closed: an exclusive open succeeds
  EXPECT_EQ(Errors().ErrorCode, 0);
}

}  // namespace
