// What the table engine does when the disk fails under it: a full disk and
// short writes during an import (written in blocks or one APPEND per line)
// and a failing flush at close. Each ends with the engine's error, and the
// table opens again with every record written before the fault.
#include <errno.h>

#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/fields.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using platform::FaultScope;
using platform::FileFault;
using platform::FileOp;

constexpr size_t kRecordLength = 1 + 8 + 6;  // NAME C(8), N N(6)

class DiskFaultsTest : public tabletest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    SetDelimitedFormat(';', '"', 0);
    tabletest::MakeTable("t.dbf", {tabletest::Def("NAME", 'C', 8), tabletest::Def("N", 'N', 6)});
  }
  // Writes `lines` lines "Lk;k" for k = 1..lines.
  static void WriteLines(int lines) {
    std::string text;
    for (int k = 1; k <= lines; ++k)
      text += "L" + std::to_string(k) + ";" + std::to_string(k) + "\n";
    qvtest::WriteText("in.txt", text);
  }
  // Opens t.dbf again and checks that records 1..n are lines 1..n.
  static void ExpectFirstLines(int n) {
    USE("t.dbf");
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    ASSERT_EQ(RecCount(), n);
    for (int k = 1; k <= n; ++k) {
      GO(k);
      ASSERT_EQ(tabletest::ImageText(1), tabletest::Pad("L" + std::to_string(k), 8)) << k;
    }
    CloseArea();
  }
};

// The records of one full block (4096 of 15 bytes) are written before the
// disk fills up in the middle of the second block.
TEST_F(DiskFaultsTest, FullDiskDuringABlockImport) {
  WriteLines(10000);
  USE("t.dbf exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0);
  {
    FaultScope fault(FileFault(FileOp::kWrite, 2, ENOSPC)
                         .OnPath("t.dbf")
                         .Growing()
                         .Sticky()
                         .Written(100 * kRecordLength + 7));
    EXPECT_EQ(AppendDelimited("in.txt"), 4096);
    EXPECT_EQ(Errors().ErrorCode, platform::kWriteError);
    EXPECT_NE(Errors().ErrorMessage.find("[Replace/Append/PutDbfRecord]"), std::string::npos)
        << Errors().ErrorMessage;
    EXPECT_EQ(RecCount(), 4096);
    // Closing rewrites the header in place; the end marker would grow the
    // file and fails like the records did.
    CloseArea();
    EXPECT_EQ(Errors().ErrorCode, platform::kWriteError);
  }
  const size_t header = 32 * 3 + 1;
  EXPECT_EQ(qvtest::ReadBytes("t.dbf").size(), header + 4096 * kRecordLength);
  ExpectFirstLines(4096);
}

// A short write of one block with space left afterwards: the import stops
// at the failed block, the records before it stay, and the table gets its
// end marker at close.
TEST_F(DiskFaultsTest, ShortWriteOfABlock) {
  WriteLines(9000);
  USE("t.dbf exclusive");
  {
    FaultScope fault(
        FileFault(FileOp::kWrite, 2, EIO).OnPath("t.dbf").Written(3 * kRecordLength + 2));
    EXPECT_EQ(AppendDelimited("in.txt"), 4096);
    EXPECT_EQ(Errors().ErrorCode, platform::kWriteError);
    EXPECT_EQ(fault.Hits(), 1);
    CloseArea();
    EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  }
  std::vector<uint8_t> bytes = qvtest::ReadBytes("t.dbf");
  EXPECT_EQ(bytes.size(), 32 * 3 + 1 + 4096 * kRecordLength + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  ExpectFirstLines(4096);
}

// One APPEND per line (a shared table): the disk fills up in the sixth
// record; every later line fails too, and the five records stay.
TEST_F(DiskFaultsTest, FullDiskDuringAnImportRecordByRecord) {
  WriteLines(10);
  USE("t.dbf");
  ASSERT_TRUE(ALock());
  {
    FaultScope fault(
        FileFault(FileOp::kWrite, 6, ENOSPC).OnPath("t.dbf").Growing().Sticky().Written(5));
    AppendDelimited("in.txt");
    EXPECT_EQ(Errors().ErrorCode, platform::kWriteError);
    EXPECT_NE(Errors().ErrorMessage.find("[Replace/Append/PutDbfRecord]"), std::string::npos)
        << Errors().ErrorMessage;
    EXPECT_EQ(fault.Hits(), 5);
    Unlock();
    CloseArea();
  }
  ExpectFirstLines(5);
}

// A short write of one record with space left: that line is lost and
// reported, the import goes on with the next one, and no torn record stays.
TEST_F(DiskFaultsTest, ShortWriteOfOneRecordIsReportedAndTheImportGoesOn) {
  WriteLines(10);
  USE("t.dbf");
  ASSERT_TRUE(ALock());
  {
    FaultScope fault(FileFault(FileOp::kWrite, 6, ENOSPC).OnPath("t.dbf").Written(5));
    EXPECT_EQ(AppendDelimited("in.txt"), 9);
    EXPECT_EQ(fault.Hits(), 1);
    EXPECT_NE(Errors().ErrorMessage.find("[Replace/Append/PutDbfRecord]"), std::string::npos)
        << Errors().ErrorMessage;
    Unlock();
    CloseArea();
    EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  }
  USE("t.dbf");
  ASSERT_EQ(RecCount(), 9);
  std::vector<std::string> names;
  for (int k = 1; k <= 9; ++k) {
    GO(k);
    names.push_back(tabletest::ImageText(1));
  }
  const std::vector<std::string> want = {"L1", "L2", "L3", "L4", "L5", "L7", "L8", "L9", "L10"};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(names[i], tabletest::Pad(want[i], 8)) << i;
}

// With every write committed, a flush that fails after an append is
// reported; the record is in the file and the table opens with it.
TEST_F(DiskFaultsTest, FailingFlushOfACommittedAppend) {
  USE("t.dbf exclusive");
  Dbf().CommitEachWrite = true;
  for (int k = 1; k <= 3; ++k) {
    ClearRecord();
    tabletest::SetImageText(1, "L" + std::to_string(k));
    if (k < 3) {
      APPEND();
      ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
      continue;
    }
    FaultScope fault(FileFault(FileOp::kFlush, 1, EIO));
    APPEND();
    EXPECT_EQ(Errors().ErrorCode, platform::kWriteError);
    // The record that may not have reached the disk is taken back.
    EXPECT_EQ(Errors().ErrorMessage,
              "Unable to flush file [FlushFile] The record was not appended: the table is as it "
              "was.");
    EXPECT_EQ(RecCount(), 2);
  }
  Dbf().CommitEachWrite = false;
  CloseArea();
  ExpectFirstLines(2);
}

}  // namespace
