// Opening tables: the three header layouts read from fixtures built byte by
// byte, every refused header with its code and message, and damaged files.
#include <filesystem>
#include <random>

#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/dbf_header.h"
#include "table/dbf_testing.h"

namespace {

using dbftest::DbfTest;
using qvtest::FieldSpec;
using qvtest::ReadBytes;
using qvtest::TableBuilder;
using qvtest::TableLayout;
using qvtest::WriteBytes;

// A dBASE II table as its writer left it, without an end-of-file marker.
std::vector<uint8_t> Dbase2Table(std::vector<FieldSpec> fields,
                                 const std::vector<std::string>& records) {
  // The fixed 1984 date lets a test tell the stored date from one renewed by a write. With no
  // records and no end marker the result is exactly the 521-byte header, which the refused-header
  // cases rely on when they cut it by one byte.
  return TableBuilder(std::move(fields))
      .Layout(TableLayout::kDbase2)
      .Updated(1984, 6, 15)
      .NoEndMarker()
      .Records(records)
      .Bytes();
}

TEST_F(DbfTest, OrdinaryLayoutOpens) {
  // Each record string is the deletion flag followed by the fields at full width: 1 + 4 + 10 + 5 =
  // 20 bytes. In the first one the memo field is nine blanks and "1", and the number is "12.50".
  TableBuilder({{"name", 'C', 4, 0}, {"pic", 'G', 10, 0}, {"n", 'N', 5, 2}})
      .Version(0x83)
      .Updated(1999, 12, 31)
      .Records({" abcd         112.50", "*wxyz         2 1.00"})
      .Write("t.dbf");
  qv::DbfFile dbf = dbftest::Open("t.dbf", 0x42);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.state, qv::DbfState::Clean);
  EXPECT_TRUE(dbf.has_memo);
  // 129 is the 32-byte prolog, three 32-byte descriptors and the terminator byte.
  EXPECT_EQ(dbf.header_length, 129);
  EXPECT_EQ(dbf.record_length, 20);
  EXPECT_EQ(dbf.record_count, 2);
  // Opening a table that has records already stands on record 1, with no read asked for by the
  // test.
  EXPECT_EQ(dbf.current_record, 1);
  EXPECT_FALSE(dbf.at_end || dbf.at_start);
  EXPECT_EQ(dbf.open_mode, 0x42);
  EXPECT_EQ(dbf.update_date, "19991231");
  ASSERT_EQ(dbf.field_count, 3);
  EXPECT_EQ(dbf.fields[0].name, "NAME");
  EXPECT_EQ(dbf.fields[1].type, 'M');  // an OLE field is handled as a memo field
  // Positions count from the deletion flag at 0, so the third field starts at 1 + 4 + 10 = 15.
  EXPECT_EQ(dbf.fields[2].position, 15);
  EXPECT_EQ(dbf.fields[2].decimals, 2);
  // The buffer may be larger than one record but not smaller, because the string below is built
  // from its first 20 bytes.
  ASSERT_GE(dbf.record.size(), 20u);
  qv::GetDbfRecord(dbf, 2);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(std::string(dbf.record.begin(), dbf.record.begin() + 20), "*wxyz         2 1.00");
  qv::CloseDbf(dbf);
}

TEST_F(DbfTest, Dbase2LayoutOpens) {
  std::vector<uint8_t> file = Dbase2Table(
      {{"CODE", 'C', 3, 0}, {"qty", 'N', 4, 0}, {"ok", 'L', 1, 0}}, {" ABC  12T", " XYZ 999F"});
  WriteBytes("old.dbf", file);
  qv::DbfFile dbf = dbftest::Open("old.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_FALSE(dbf.has_memo);
  EXPECT_EQ(dbf.field_count, 3);
  // 521 is the 8-byte prolog, 32 slots of 16 bytes and one terminator byte. The slot area has a
  // fixed size, so three fields give the same length as one.
  EXPECT_EQ(dbf.header_length, 521);
  EXPECT_EQ(dbf.record_length, 9);
  EXPECT_EQ(dbf.record_count, 2);
  EXPECT_EQ(dbf.update_date, "19840615");
  EXPECT_EQ(dbf.fields[1].name, "QTY");
  EXPECT_EQ(dbf.fields[1].position, 4);
  EXPECT_EQ(dbf.fields[2].type, 'L');
  qv::GetDbfRecord(dbf, 2);
  EXPECT_EQ(std::string(dbf.record.begin(), dbf.record.begin() + 9), " XYZ 999F");

  // Rewriting a record renews only the 8-byte header: count low 16 bits,
  // month, day, year - 1900. The slots stay untouched.
  qv::GetDbfRecord(dbf, 1);
  // Record 1 was read back first because the buffer still held record 2. The write therefore puts
  // the same bytes in place, and any difference in the file comes from the header.
  qv::PutDbfRecord(dbf, 1);
  qv::CloseDbf(dbf);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  std::vector<uint8_t> after = ReadBytes("old.dbf");
  std::vector<uint8_t> want = file;
  // Bytes 1 and 2 hold the count, low byte first. The date expected after the rewrite is 7 March
  // 2024, with the year stored as 2024 - 1900 = 124.
  want[1] = 2;
  want[2] = 0;
  want[3] = 3;
  want[4] = 7;
  want[5] = 124;
  // Comparing whole files also shows that a rewrite adds no end marker to a table that had none.
  EXPECT_EQ(after, want);
}

TEST_F(DbfTest, Dbase7LayoutOpens) {
  TableBuilder({{"customername", 'C', 6, 0}, {"Amount", 'N', 6, 1}})
      .Layout(TableLayout::kDbase7)
      .Version(0x8C)
      .Updated(2020, 2, 29)
      .Stored(" Smith   12.5")
      .Write("new7.dbf");
  qv::DbfFile dbf = dbftest::Open("new7.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_TRUE(dbf.has_memo);
  // A 68-byte prolog, two 48-byte descriptors and the terminator byte.
  EXPECT_EQ(dbf.header_length, 68 + 96 + 1);
  ASSERT_EQ(dbf.field_count, 2);
  EXPECT_EQ(dbf.fields[0].name, "CUSTOMERNAME");  // dBASE 7 names are read whole
  EXPECT_EQ(dbf.fields[1].name, "AMOUNT");
  EXPECT_EQ(dbf.fields[1].length, 6);
  EXPECT_EQ(dbf.fields[1].decimals, 1);
  EXPECT_EQ(dbf.update_date, "20200229");
  qv::GetDbfRecord(dbf, 1);
  EXPECT_EQ(std::string(dbf.record.begin(), dbf.record.begin() + 13), " Smith   12.5");
  qv::CloseDbf(dbf);
}

TEST_F(DbfTest, ExtraVersionsReadEveryFileAsOrdinary) {
  // With an extra version set, a 0x04 file is read with the ordinary layout:
  // its 36-byte block of 0x0D makes the first slot a terminator.
  TableBuilder({{"a", 'C', 6, 0}}).Layout(TableLayout::kDbase7).Write("new7.dbf");
  qv::Dbf().ExtraDbfVersion = 0x30;
  qv::DbfFile dbf = dbftest::Open("new7.dbf");
  // This is the code for a table without fields, the same one the "no fields" case expects in
  // RefusedHeaders.
  EXPECT_EQ(qv::Errors().ErrorCode, 222);
  TableBuilder({{"a", 'C', 2, 0}}).Version(0x30).Write("x30.dbf");
  dbf = dbftest::Open("x30.dbf");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_FALSE(dbf.has_memo);
  qv::CloseDbf(dbf);
  // The setting is global, so it has to be cleared before the same file can show how 0x30 is read
  // without it.
  qv::Dbf().ExtraDbfVersion = 0;
  dbf = dbftest::Open("x30.dbf");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);  // Visual FoxPro's own byte
  EXPECT_EQ(dbf.layout, qv::DbfLayout::VisualFoxPro);
  qv::CloseDbf(dbf);
}

TEST_F(DbfTest, RefusedHeaders) {
  // The table sits in a directory because some messages quote the whole path and others just the
  // file name. With a bare name the two forms would look alike.
  std::filesystem::create_directory("d");
  const std::string name = "d/t.dbf";
  const std::string not_db = name + " is not a dBASE database.";
  const std::string not_db_base = "t.dbf is not a dBASE database.";
  auto ordinary = TableBuilder({{"a", 'C', 2, 0}}).Bytes();
  // The file is padded past the stated header length, so that a refusal comes from the length
  // itself and not from a short descriptor area. The limits fit hl / 32 - 1 fields in the range 1
  // to 255: 63 gives 0, 64 gives 1, 8223 gives 255 and 8224 gives 256.
  auto with_header_length = [&](uint16_t hl) {
    auto b = ordinary;
    dbftest::Put16(b, 8, hl);
    b.resize(std::max<size_t>(b.size(), hl + 1), 0);
    return b;
  };
  // Same padding for 48-byte descriptors. Here the refused lengths fit (hl - 32) / 48 fields: 79
  // gives 0 and 12320 gives 256.
  auto d7 = [&](uint16_t hl) {
    auto b = TableBuilder({{"a", 'C', 2, 0}}).Layout(TableLayout::kDbase7).Bytes();
    dbftest::Put16(b, 8, hl);
    b.resize(std::max<size_t>(b.size(), hl + 1), 0);
    return b;
  };
  auto version = [&](uint8_t v) {
    auto b = ordinary;
    b[0] = v;
    return b;
  };
  // The bad type is in the second field, so the report has to name AGE and not simply the first
  // descriptor.
  auto bad_type = [&](char t) {
    return TableBuilder({{"name", 'C', 2, 0}, {"age", t, 4, 0}}).Bytes();
  };
  // Offset 32 is the first descriptor slot; a terminator there ends the list before any field.
  auto no_fields = ordinary;
  no_fields[32] = 0x0D;
  // 50 bytes hold the whole prolog but just 18 of the 32 bytes of the first descriptor, so the
  // prolog check passes and the descriptor read comes up short.
  auto short_area = ordinary;
  short_area.resize(50);
  auto short_d2 = Dbase2Table({{"a", 'C', 2, 0}}, {});
  short_d2.resize(520);
  auto no_record_length = ordinary;
  // The record length is at offset 10 in the ordinary header and at offset 6 in the dBASE II
  // header.
  dbftest::Put16(no_record_length, 10, 0);
  auto d2_no_record_length = Dbase2Table({{"a", 'C', 2, 0}}, {});
  dbftest::Put16(d2_no_record_length, 6, 0);
  auto d2_unterminated = Dbase2Table({{"a", 'C', 2, 0}}, {});
  // Slot 0 holds the one field. Giving each of the other 31 slots a non-terminator first byte
  // leaves the scan of the slots without an end.
  for (size_t slot = 1; slot < 32; ++slot) d2_unterminated[8 + 16 * slot] = 'X';

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint16_t code;
    // Messages are compared literally, so their uneven spacing, brackets and letter case are part
    // of what is expected.
    std::string message;
  } cases[] = {
      {"empty file", {}, 210, not_db + " (Prolog is less than 32 bytes) [USE/OpenDBF]"},
      {"31 bytes", std::vector<uint8_t>(ordinary.begin(), ordinary.begin() + 31), 210,
       not_db + " (Prolog is less than 32 bytes) [USE/OpenDBF]"},
      {"version 0x33", version(0x33), 210, not_db + "(Invalid version byte)+ [USE/OpenDBF]"},
      {"version 0x00", version(0x00), 210, not_db + "(Invalid version byte)+ [USE/OpenDBF]"},
      {"header length 63", with_header_length(63), 210,
       not_db_base + " (Number of fields is out of range) [Use/OpenDbf]"},
      {"header length 8224", with_header_length(8224), 210,
       not_db_base + " (Number of fields is out of range) [Use/OpenDbf]"},
      {"negative header length", with_header_length(0x8040), 210,
       not_db_base + " (Number of fields is out of range) [Use/OpenDbf]"},
      {"dBASE 7 header length 79", d7(79), 210,
       not_db_base + " (Number of fields is out of range) [Use/OpenDbf]"},
      {"dBASE 7 header length 12320", d7(12320), 210,
       not_db_base + " (Number of fields is out of range) [Use/OpenDbf]"},
      {"dBASE II under 521 bytes", short_d2, 210,
       not_db + "(Header is less than 521 bytes) [Use/OpenDBF]"},
      {"dBASE II without terminator", d2_unterminated, 210,
       not_db_base + "(Number of fields is out of range) [Use/OpenDbf]"},
      {"no fields", no_fields, 222, "Error reading " + name + " [Use/OpenDbf]"},
      {"descriptor area short", short_area, 100, "Error reading " + name + " [Use/OpenDbf]"},
      {"type I", bad_type('I'), 211, "Error reading " + name + " [Use/OpenDbf]"},
      {"type T", bad_type('T'), 211, "Error reading " + name + " [Use/OpenDbf]"},
      // A record length of 0 would put every record at one place.
      {"record length 0", no_record_length, 210,
       not_db_base + " (Record length is out of range) [Use/OpenDbf]"},
      {"dBASE II record length 0", d2_no_record_length, 210,
       not_db_base + " (Record length is out of range) [Use/OpenDbf]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(name, c.file);
    qv::DbfFile dbf = dbftest::Open(name);
    EXPECT_EQ(qv::Errors().ErrorCode, c.code);
    EXPECT_EQ(qv::Errors().ErrorMessage, c.message);
    // A refused open must leave the descriptor as if nothing had been opened: no file handle, no
    // buffer, no fields.
    EXPECT_FALSE(dbf.file.IsOpen());
    EXPECT_TRUE(dbf.record.empty());
    EXPECT_TRUE(dbf.fields.empty());
    EXPECT_EQ(dbf.state, qv::DbfState::Closed);
    // The parser alone says the same of the same bytes.
    qv::DbfHeader header;
    qv::DbfHeaderError error;
    EXPECT_FALSE(
        qv::ParseDbfHeader(c.file.data(), c.file.size(), c.file.size(), name, &header, &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }

  // The bad type is named in a report of its own, before "Error reading".
  static std::vector<std::string> messages;
  // The list is static so that the lambda can reach it without a capture. A hook is needed because
  // the later "Error reading" report replaces the first one in ErrorMessage.
  qv::Errors().UserErrorHook = [] { messages.push_back(qv::Errors().ErrorMessage); };
  qv::SetHandleErrorsAtOnce(true);
  WriteBytes(name, bad_type('T'));
  dbftest::Open(name);
  qv::Errors().UserErrorHook = nullptr;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Field: AGE [T] in " + name + " is not a valid field type");

  // Header lengths at the inner bounds are accepted.
  for (uint16_t hl : {64, 8223}) {
    WriteBytes(name, with_header_length(hl));
    qv::DbfFile dbf = dbftest::Open(name);
    EXPECT_EQ(qv::Errors().ErrorCode, 0) << hl;
    // The count stays 1 even with a header length of 8223, because the terminator after the first
    // descriptor ends the list.
    EXPECT_EQ(dbf.field_count, 1) << hl;
    qv::CloseDbf(dbf);
  }
}

TEST_F(DbfTest, MissingFileAndDefaultExtension) {
  // Trailing blanks are dropped before the default extension is added, as the message below shows.
  qv::DbfFile dbf = dbftest::Open("nothere  ");
  EXPECT_EQ(qv::Errors().ErrorCode, 2);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Failure to open nothere.DBF [USE/OpenDbf]");
  TableBuilder({{"a", 'C', 2, 0}}).Write("nothere.DBF");
  dbf = dbftest::Open("nothere");
  EXPECT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.file_name, "nothere.DBF");
  // An empty table has no record to stand on, so the number is 0 and both end flags are set.
  EXPECT_EQ(dbf.current_record, 0);
  EXPECT_TRUE(dbf.at_end && dbf.at_start);
  qv::CloseDbf(dbf);
}

TEST_F(DbfTest, AutoFixRecCountCountsFromFileSize) {
  std::vector<std::string> records(12, " abc");
  auto file = TableBuilder({{"a", 'C', 3, 0}}).Records(records).Bytes();
  // The header now claims 10 records while the file holds 12.
  dbftest::Put32(file, 4, 10);
  file.pop_back();      // no end marker
  // The file is 65 + 12 * 4 + 1 = 114 bytes long. Counting gives (114 - 65) / 4 = 12 with one byte
  // left over, and that partial record must not be counted.
  file.push_back('x');  // and a partial record
  WriteBytes("t.dbf", file);
  qv::DbfFile dbf = dbftest::Open("t.dbf");
  EXPECT_EQ(dbf.record_count, 10);
  qv::CloseDbf(dbf);
  qv::Dbf().AutoFixRecCount = true;
  dbf = dbftest::Open("t.dbf");
  EXPECT_EQ(dbf.record_count, 12);
  qv::CloseDbf(dbf);
  EXPECT_EQ(ReadBytes("t.dbf"), file);  // only read: nothing written back
}

// Every prefix of valid files of the three layouts, and random damage to
// them, opens or is refused without a crash; whatever opens can be read.
TEST_F(DbfTest, DamagedFilesNeverCrash) {
  // The order matters: the header length loop at the end picks the ordinary seed as seeds[0] and
  // the dBASE 7 seed as seeds[2].
  std::vector<std::vector<uint8_t>> seeds = {
      TableBuilder({{"name", 'C', 4, 0}, {"n", 'N', 5, 2}, {"m", 'M', 10, 0}})
          .Version(0x8B)
          .Records({" abcd12.50         1", "*wxyz 1.00          "})
          .Bytes(),
      Dbase2Table({{"CODE", 'C', 3, 0}, {"qty", 'N', 4, 0}}, {" ABC  12", " XYZ 999"}),
      TableBuilder({{"customername", 'C', 6, 0}, {"d", 'D', 8, 0}})
          .Layout(TableLayout::kDbase7)
          .Stored(" Smith 20240105")
          .Bytes(),
  };
  auto exercise = [](const std::vector<uint8_t>& bytes) {
    WriteBytes("f.dbf", bytes);
    qv::DbfFile dbf = dbftest::Open("f.dbf", 0x02);
    if (qv::Errors().ErrorCode != 0) {
      EXPECT_FALSE(dbf.file.IsOpen());
      return;
    }
    // The buffer must hold at least one byte and a whole record, whatever record length the
    // damaged header states.
    EXPECT_GE(dbf.record.size(), std::max<size_t>(dbf.record_length, 1));
    // Damage can turn the count into a huge number, so at most four records are read. Errors from
    // these reads are not checked, since the file may be shorter than its count promises.
    for (int32_t n = 1; n <= std::min(dbf.record_count, 4); ++n) qv::GetDbfRecord(dbf, n);
    qv::CloseDbf(dbf);
  };
  // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 rng(20240307);
  for (const auto& seed : seeds) {
    // Both ends are included: length 0 is the empty file and the last length is the undamaged
    // seed.
    for (size_t len = 0; len <= seed.size(); ++len)
      exercise(std::vector<uint8_t>(seed.begin(), seed.begin() + len));
    for (int round = 0; round < 300; ++round) {
      auto bytes = seed;
      int flips = 1 + static_cast<int>(rng() % 6);
      // Bytes are overwritten with random values. Two hits may share a place or leave a byte as it
      // was, so a round changes at most six bytes.
      for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      exercise(bytes);
    }
  }
  // Every header length of an ordinary and a dBASE 7 file.
  for (uint8_t version : {0x03, 0x04}) {
    // The loop value just selects the seed and is not written into it; seeds[0] keeps its own
    // version byte 0x8B.
    auto bytes = version == 0x03 ? seeds[0] : seeds[2];
    // Lengths up to 1200 are tried one by one, later ones in steps of 97 to save time. The counter
    // has 32 bits because a 16-bit one would wrap and never reach 0x10000.
    for (uint32_t hl = 0; hl < 0x10000; hl += (hl < 1200 ? 1 : 97)) {
      dbftest::Put16(bytes, 8, static_cast<uint16_t>(hl));
      exercise(bytes);
    }
  }
}

}  // namespace
