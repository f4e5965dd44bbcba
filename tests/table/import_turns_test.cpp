// An import into a shared table taking its turns: the append lock around each
// block (written in blocks, or one APPEND per line when something hangs on
// each append), the header's count written before each turn ends, and a
// refused turn ending the import with what was appended before.
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/workarea.h"
#include "table/table_testing.h"

namespace {

using namespace qv;

// Takes the append lock like a real turn and notes, at each end, the count
// the file's header holds at that moment.
class RecordingTurn : public ImportTurn {
 public:
  explicit RecordingTurn(int refuse_at = 0) : refuse_at_(refuse_at) {}
  bool Begin() override {
    if (++begun == refuse_at_) {
      ReportError(33, "no turn [test]");
      return false;
    }
    return ALock();
  }
  void End() override {
    const std::string h = tabletest::FileBytes("t.dbf", 4, 4);
    counts.push_back(DecodeFixed32(reinterpret_cast<const uint8_t*>(h.data())));
    Unlock();
  }
  int begun = 0;
  std::vector<uint32_t> counts;

 private:
  int refuse_at_;
};

class ImportTurnsTest : public tabletest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    SetDelimitedFormat(';', '"', 0);
    tabletest::MakeTable("t.dbf", {tabletest::Def("NAME", 'C', 8), tabletest::Def("N", 'N', 6)});
    std::string text;
    for (int k = 1; k <= 10000; ++k)
      text += "L" + std::to_string(k) + ";" + std::to_string(k) + "\n";
    qvtest::WriteText("in.txt", text);
  }
  int32_t Import(ImportTurn* turn) {
    platform::ReadStream in;
    EXPECT_EQ(in.Open("in.txt"), platform::kOk);
    return AppendDelimited(in, turn);
  }
};

TEST_F(ImportTurnsTest, BlocksOfASharedTableAreWrittenInTurns) {
  USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0);
  RecordingTurn turn;
  EXPECT_EQ(Import(&turn), 10000);
  EXPECT_EQ(Errors().ErrorCode, 0);
  EXPECT_EQ(turn.counts, (std::vector<uint32_t>{4096, 8192, 10000}));
  // Between the turns the lock is free: another open takes it.
  EXPECT_EQ(CurrentWorkArea()->lock_state, 0);
  CloseArea();
}

TEST_F(ImportTurnsTest, OneAppendPerLineTakesTurnsOfLines) {
  USE("t");
  // A record hook makes every line go through APPEND.
  CurrentWorkArea()->table.before_write = [](uint8_t*, uint16_t) {};
  RecordingTurn turn;
  EXPECT_EQ(Import(&turn), 10000);
  ASSERT_EQ(turn.counts.size(), 10u);
  EXPECT_EQ(turn.counts[0], 1024u);
  EXPECT_EQ(turn.counts[8], 9216u);
  EXPECT_EQ(turn.counts[9], 10000u);
  // Each turn ends with the end marker after the last record.
  EXPECT_EQ(tabletest::FileBytes("t.dbf", 32 * 3 + 1 + 10000 * 15, 1), "\x1A");
  CloseArea();
}

TEST_F(ImportTurnsTest, ARefusedTurnEndsTheImport) {
  for (bool per_line : {false, true}) {
    tabletest::MakeTable("t.dbf", {tabletest::Def("NAME", 'C', 8), tabletest::Def("N", 'N', 6)});
    USE("t");
    if (per_line) CurrentWorkArea()->table.before_write = [](uint8_t*, uint16_t) {};
    RecordingTurn turn(2);
    const int32_t done = Import(&turn);
    EXPECT_EQ(done, per_line ? 1024 : 4096);
    EXPECT_EQ(Errors().ErrorCode, 33);
    EXPECT_EQ(Errors().ErrorMessage, "no turn [test]");
    CloseArea();
    USE("t");
    EXPECT_EQ(RecCount(), done);
    CloseArea();
  }
}

}  // namespace
