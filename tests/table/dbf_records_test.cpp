// Record reads and writes, the deletion flag, code-page translation and the
// header rewrite that follows the descriptor's state.
#include <sys/wait.h>
#include <unistd.h>

#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "table/dbf_testing.h"

namespace {

using dbftest::DbfTest;
using qvtest::ReadBytes;
using qvtest::WriteBytes;

class DbfRecordTest : public DbfTest {
 protected:
  void SetUp() override {
    DbfTest::SetUp();
    // A language byte that every rewrite must keep.
    original_ = qvtest::TableBuilder({{"name", 'C', 5, 0}, {"n", 'N', 3, 0}})
                    .Updated(1999, 12, 31)
                    .Language(0x57)
                    .Records({" alpha  1", " beta   2", "*gamma  3"})
                    .Bytes();
    // Bytes a foreign writer put after the terminator are part of the header.
    original_.insert(original_.begin() + 97, {'X', 'Y'});
    dbftest::Put16(original_, 8, 99);
    WriteBytes("t.dbf", original_);
  }
  std::string Record(const qv::DbfFile& dbf) const {
    return std::string(dbf.record.begin(), dbf.record.begin() + dbf.record_length);
  }
  void SetRecord(qv::DbfFile& dbf, const std::string& text) {
    std::copy(text.begin(), text.end(), dbf.record.begin());
  }
  std::vector<uint8_t> original_;
  static constexpr size_t kFirst = 99;  // header length
  static constexpr size_t kRl = 9;
};

TEST_F(DbfRecordTest, OpenedAndClosedTableIsUnchanged) {
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  for (int32_t n : {3, 1, 2}) qv::GetDbfRecord(dbf, n);
  qv::CommitDbf(dbf);
  qv::CloseDbf(dbf);
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(ReadBytes("t.dbf"), original_);
}

TEST_F(DbfRecordTest, ReadsRecordsAndRefusesNumbersOutOfRange) {
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  qv::GetDbfRecord(dbf, 2);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(Record(dbf), " beta   2");
  EXPECT_EQ(dbf.current_record, 2);
  struct Case {
    int32_t n;
    std::string shown;
  } cases[] = {{0, "0"}, {-1, "-1"}, {4, "4"}, {1234567, "123456"}, {-2147483647, "-21474"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    dbf.at_end = dbf.at_start = true;
    qv::GetDbfRecord(dbf, c.n);
    EXPECT_EQ(qv::Errors().ErrorCode, 212);
    EXPECT_EQ(qv::Errors().ErrorMessage,
              "Invalid record number = " + c.shown + " (t.dbf)  [GetDbfRecord]");
    EXPECT_EQ(Record(dbf), " beta   2");
    EXPECT_EQ(dbf.current_record, 2);
    EXPECT_TRUE(dbf.at_end && dbf.at_start);
  }
  qv::GetDbfRecord(dbf, 3);
  EXPECT_FALSE(dbf.at_end || dbf.at_start);
  EXPECT_EQ(Record(dbf), "*gamma  3");

  // A header that promises more records than the file holds: short read.
  dbf.record_count = 5;
  qv::GetDbfRecord(dbf, 5);
  EXPECT_EQ(qv::Errors().ErrorCode, 213);
  EXPECT_EQ(qv::Errors().ErrorMessage, "File:  t.dbf  [GetDbfRecord]");
  EXPECT_EQ(dbf.current_record, 3);
  dbf.record_count = 3;
  qv::CloseDbf(dbf);
  EXPECT_EQ(ReadBytes("t.dbf"), original_);
}

TEST_F(DbfRecordTest, RewriteRenewsOnlyTheDate) {
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  qv::GetDbfRecord(dbf, 2);
  SetRecord(dbf, " BETA  22");
  qv::PutDbfRecord(dbf, 2);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.state, qv::DbfState::Modified);
  EXPECT_EQ(dbf.record_count, 3);
  qv::CloseDbf(dbf);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);

  std::vector<uint8_t> want = original_;
  want[1] = 124;
  want[2] = 3;
  want[3] = 7;
  std::string r = " BETA  22";
  std::copy(r.begin(), r.end(), want.begin() + kFirst + kRl);
  EXPECT_EQ(ReadBytes("t.dbf"), want);
}

TEST_F(DbfRecordTest, AppendWritesCountAndEndMarker) {
  // Without a trailing marker in the file, and with junk after the records,
  // the marker lands directly after the new record.
  original_.back() = '#';
  original_.push_back('#');
  WriteBytes("t.dbf", original_);
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  SetRecord(dbf, " delta  4");
  qv::PutDbfRecord(dbf, 99);  // any number beyond the count appends one record
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.record_count, 4);
  EXPECT_EQ(dbf.current_record, 4);
  EXPECT_EQ(dbf.state, qv::DbfState::Grown);
  SetRecord(dbf, " eps    5");
  qv::AppendDbfRecord(dbf);
  EXPECT_EQ(dbf.record_count, 5);
  qv::PutDbfRecord(dbf, 1);  // a rewrite keeps the state Grown
  EXPECT_EQ(dbf.state, qv::DbfState::Grown);
  qv::CloseDbf(dbf);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);

  std::vector<uint8_t> file = ReadBytes("t.dbf");
  ASSERT_EQ(file.size(), kFirst + 5 * kRl + 1);
  EXPECT_EQ(file[4], 5);
  EXPECT_EQ(file[1], 124);
  EXPECT_EQ(std::string(file.begin() + kFirst + 3 * kRl, file.begin() + kFirst + 5 * kRl),
            " delta  4 eps    5");
  EXPECT_EQ(file.back(), 0x1A);
  EXPECT_EQ(std::string(file.begin() + kFirst, file.begin() + kFirst + kRl), " eps    5");
}

TEST_F(DbfRecordTest, CommitWritesHeaderAndFlushesState) {
  qv::DbfFile dbf = dbftest::Open("t.dbf", 0x42);
  SetRecord(dbf, " delta  4");
  qv::AppendDbfRecord(dbf);
  EXPECT_EQ(ReadBytes("t.dbf")[4], 3);  // the count on disk waits for the commit
  qv::CommitDbf(dbf);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.state, qv::DbfState::Clean);
  std::vector<uint8_t> file = ReadBytes("t.dbf");
  EXPECT_EQ(file[4], 4);
  EXPECT_EQ(file.size(), kFirst + 4 * kRl + 1);

  qv::Dbf().CommitEachWrite = true;
  qv::AppendDbfRecord(dbf);
  EXPECT_EQ(dbf.state, qv::DbfState::Clean);
  file = ReadBytes("t.dbf");
  EXPECT_EQ(file[4], 5);
  EXPECT_EQ(file.back(), 0x1A);
  qv::PutDbfRecord(dbf, 1);
  EXPECT_EQ(dbf.state, qv::DbfState::Modified);  // a rewrite is only flushed
  qv::CloseDbf(dbf);
}

// Runs `child` in a second process and gives its exit status.
template <typename F>
int InChild(F child) {
  pid_t pid = fork();
  if (pid == 0) {
    qv::SetHandleErrorsAtOnce(false);
    _exit(child());
  }
  return qvtest::WaitChild(pid);
}

TEST_F(DbfRecordTest, OtherProgramsSeeWritesAtOnceAndCountsAtCommit) {
  qv::DbfFile dbf = dbftest::Open("t.dbf", 0x42);
  qv::GetDbfRecord(dbf, 2);
  SetRecord(dbf, " BETA  22");
  qv::PutDbfRecord(dbf, 2);
  SetRecord(dbf, " delta  4");
  qv::AppendDbfRecord(dbf);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  auto reader = [](int32_t want_count) {
    return [want_count] {
      qv::DbfFile other = dbftest::Open("t.dbf", 0x42);
      if (qv::Errors().ErrorCode != 0) return 1;
      if (other.record_count != want_count) return 2;
      qv::GetDbfRecord(other, 2);
      if (std::string(other.record.begin(), other.record.begin() + 9) != " BETA  22") return 3;
      qv::CloseDbf(other);
      return 0;
    };
  };
  EXPECT_EQ(InChild(reader(3)), 0);  // the rewrite is there, the count is not yet
  qv::CommitDbf(dbf);
  EXPECT_EQ(InChild(reader(4)), 0);
  qv::CloseDbf(dbf);

  // An exclusive open keeps the other program out.
  dbf = dbftest::Open("t.dbf", 0x12);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(InChild([] {
              qv::DbfFile other = dbftest::Open("t.dbf", 0x42);
              bool refused = qv::Errors().ErrorCode == 32 &&
                             qv::Errors().ErrorMessage == "Failure to open t.dbf [USE/OpenDbf]" &&
                             !other.file.IsOpen();
              return refused ? 0 : 1;
            }),
            0);
  qv::CloseDbf(dbf);
}

TEST_F(DbfRecordTest, DeleteFlagWritesOneByte) {
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  qv::GetDbfRecord(dbf, 1);
  SetRecord(dbf, "*ZZZZZZZZ");
  qv::PutDeleteFlag(dbf, 2);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.state, qv::DbfState::Modified);
  std::vector<uint8_t> file = ReadBytes("t.dbf");
  EXPECT_EQ(std::string(file.begin() + kFirst + kRl, file.begin() + kFirst + 2 * kRl), "*beta   2");
  qv::PutDeleteFlag(dbf, 7);  // beyond the count: grows by one record
  EXPECT_EQ(dbf.record_count, 4);
  EXPECT_EQ(dbf.state, qv::DbfState::Grown);
  qv::CloseDbf(dbf);
}

TEST_F(DbfRecordTest, RecordNumbersBelowOneNeverReachTheHeader) {
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  SetRecord(dbf, "*ZZZZZZZZ");
  qv::PutDbfRecord(dbf, 0);
  EXPECT_EQ(qv::Errors().ErrorCode, 212);
  EXPECT_EQ(qv::Errors().ErrorMessage,
            "Invalid record number = 0 (t.dbf)  [Replace/Append/PutDbfRecord]");
  qv::PutDeleteFlag(dbf, -3);
  EXPECT_EQ(qv::Errors().ErrorCode, 212);
  EXPECT_EQ(dbf.state, qv::DbfState::Clean);
  qv::CloseDbf(dbf);
  EXPECT_EQ(ReadBytes("t.dbf"), original_);
}

TEST_F(DbfRecordTest, DamagedCountsNeitherOverflowNorBlockAppends) {
  // A negative count is an empty table: the first append is record 1.
  dbftest::Put32(original_, 4, 0xFFFFFFFB);
  WriteBytes("t.dbf", original_);
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  EXPECT_EQ(dbf.record_count, 0);
  EXPECT_TRUE(dbf.at_end && dbf.at_start);
  SetRecord(dbf, " new    1");
  qv::AppendDbfRecord(dbf);
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.record_count, 1);
  qv::CloseDbf(dbf);
  std::vector<uint8_t> file = ReadBytes("t.dbf");
  EXPECT_EQ(file[4], 1);
  EXPECT_EQ(file[7], 0);
  EXPECT_EQ(std::string(file.begin() + kFirst, file.begin() + kFirst + kRl), " new    1");
  EXPECT_EQ(file[kFirst + kRl], 0x1A);

  // The largest count reads one less (the record after the last must still
  // have a number) and cannot grow.
  dbftest::Put32(original_, 4, 0x7FFFFFFF);
  WriteBytes("t.dbf", original_);
  dbf = dbftest::Open("t.dbf");
  EXPECT_EQ(dbf.record_count, qv::kMaxDbfRecords);
  qv::AppendDbfRecord(dbf);
  EXPECT_EQ(qv::Errors().ErrorCode, 212);
  EXPECT_EQ(dbf.record_count, qv::kMaxDbfRecords);
  EXPECT_EQ(dbf.state, qv::DbfState::Clean);
  qv::CloseDbf(dbf);
  EXPECT_EQ(ReadBytes("t.dbf"), original_);
}

TEST_F(DbfRecordTest, FailedWritesAreReportedAndStillRewriteTheHeader) {
  qv::DbfFile dbf = dbftest::Open("t.dbf", 0x40);  // read only, deny none
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  qv::GetDbfRecord(dbf, 1);
  qv::PutDbfRecord(dbf, 1);
  EXPECT_EQ(qv::Errors().ErrorCode, 5);
  EXPECT_EQ(qv::Errors().ErrorMessage, "File:  t.dbf [Replace/Append/PutDbfRecord]");
  EXPECT_EQ(dbf.state, qv::DbfState::Modified);
  qv::PutDeleteFlag(dbf, 1);
  EXPECT_EQ(qv::Errors().ErrorMessage, "File:  t.dbf [DeleteRec/RecallRec]");
  qv::CloseDbf(dbf);
  EXPECT_EQ(qv::Errors().ErrorCode, 5);
  EXPECT_EQ(qv::Errors().ErrorMessage, "File:  t.dbf [CloseDbf(t.dbf)]");
  EXPECT_EQ(dbf.state, qv::DbfState::Closed);
  EXPECT_FALSE(dbf.file.IsOpen());
  EXPECT_EQ(ReadBytes("t.dbf"), original_);
}

TEST_F(DbfRecordTest, OemTablesTranslateBothWays) {
  // 0xE9 (e acute) and 0xC4 (A umlaut) in ANSI 1252 are 0x82 and 0x8E in OEM 437.
  const std::string ansi = "*\xE9t\xC4    9";  // the deletion flag is never translated
  const std::string oem_record = "*\x82t\x8E    9";
  ASSERT_EQ(ansi.size(), kRl);
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  dbf.oem_table = true;
  static std::vector<std::string> seen;
  seen.clear();
  dbf.before_write = [](uint8_t* b, uint16_t n) { seen.emplace_back("w" + std::string(b, b + n)); };
  dbf.after_read = [](uint8_t* b, uint16_t n) { seen.emplace_back("r" + std::string(b, b + n)); };
  SetRecord(dbf, ansi);
  qv::PutDbfRecord(dbf, 2);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(Record(dbf), ansi);  // ANSI again right after the write
  std::vector<uint8_t> file = ReadBytes("t.dbf");
  EXPECT_EQ(std::string(file.begin() + kFirst + kRl, file.begin() + kFirst + 2 * kRl), oem_record);
  SetRecord(dbf, std::string(kRl, ' '));
  qv::GetDbfRecord(dbf, 2);
  EXPECT_EQ(Record(dbf), ansi);
  // Hooks see the file's code page and the bytes after the deletion flag.
  const std::string body = oem_record.substr(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"w" + body, "r" + body, "r" + body}));

  // An ANSI table stores the bytes as they stand.
  dbf.oem_table = false;
  dbf.before_write = nullptr;
  dbf.after_read = nullptr;
  qv::PutDbfRecord(dbf, 3);
  file = ReadBytes("t.dbf");
  EXPECT_EQ(std::string(file.begin() + kFirst + 2 * kRl, file.begin() + kFirst + 3 * kRl), ansi);
  qv::CloseDbf(dbf);
}

TEST_F(DbfRecordTest, TranslateRecordWorksRecordByRecord) {
  std::string buf = "*\xE9\xE9 \xC4\xC4";  // two records of length 3
  qv::TranslateRecord(qv::TranslateDirection::BeforeWrite, 437, nullptr, buf.size(), 3,
                      reinterpret_cast<uint8_t*>(buf.data()));
  EXPECT_EQ(buf, "*\x82\x82 \x8E\x8E");
  // Five bytes at length 3 hold one whole record, so the first is turned back to ANSI and the
  // second keeps its OEM bytes.
  qv::TranslateRecord(qv::TranslateDirection::AfterRead, 437, nullptr, buf.size() - 1, 3,
                      reinterpret_cast<uint8_t*>(buf.data()));
  EXPECT_EQ(buf, "*\xE9\xE9 \x8E\x8E");  // only whole records are processed
}

TEST_F(DbfRecordTest, VirtualTablesGoToTheHandler) {
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  dbf.virtual_request.is_virtual = true;
  qv::GetDbfRecord(dbf, 2);
  EXPECT_EQ(qv::Errors().ErrorCode, 1101);  // no handler in this system
  EXPECT_EQ(dbf.virtual_request.operation, qv::vfRead);
  EXPECT_EQ(dbf.virtual_request.record_number, 2);
  static qv::DbfFile* served = nullptr;
  qv::Dbf().VirtualFileHandler = [](qv::DbfFile& t) { served = &t; };
  qv::PutDbfRecord(dbf, 9);
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(served, &dbf);
  EXPECT_EQ(dbf.virtual_request.operation, qv::vfWrite);
  EXPECT_EQ(dbf.virtual_request.record_number, 4);
  EXPECT_EQ(dbf.record_count, 3);  // the handler keeps its own count
  qv::CloseDbf(dbf);
  EXPECT_EQ(dbf.virtual_request.operation, qv::vfClose);
  qv::Dbf().VirtualFileHandler = nullptr;
  dbf.virtual_request.is_virtual = false;
  qv::CloseDbf(dbf);
  EXPECT_EQ(ReadBytes("t.dbf"), original_);
}

}  // namespace
