// Creating tables and empty memo files: byte-exact results, the normalised
// definition list, and refused definitions.
#include <filesystem>

#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "table/dbf_testing.h"

namespace {

using dbftest::DbfTest;
using qv::DbfField;
using qvtest::ReadBytes;

// Gives the braces a vector type and the caller a variable of its own, which CreateDbf needs
// because it rewrites the list in place.
std::vector<DbfField> Defs(std::initializer_list<DbfField> list) {
  return list;
}

TEST_F(DbfTest, EmptyTableIsByteExact) {
  qv::DbfFile dbf;
  // The lower-case name and type and the 2 decimals on a C field are deliberate: the expected
  // bytes have upper case and no decimals.
  auto defs = Defs({{"name", 'c', 10, 2, 0}, {"born", 'D', 8, 0, 0}});
  qv::CreateDbf(dbf, "people", defs);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  EXPECT_EQ(dbf.state, qv::DbfState::Closed);

  // 32 bytes of prolog, two descriptors of 32, the terminator and the end-of-file marker: 32 + 64
  // + 1 + 1 = 98. Bytes not set below must be zero in the file too.
  std::vector<uint8_t> want(98, 0);
  want[0] = 0x03;
  want[1] = 124;  // 2024
  want[2] = 3;
  want[3] = 7;
  // The header length, 97, includes the terminator but not the end-of-file marker. The record
  // length below is the deletion flag plus both fields: 1 + 10 + 8 = 19.
  dbftest::Put16(want, 8, 97);
  dbftest::Put16(want, 10, 19);
  dbftest::PutText(want, 32, "NAME");
  want[32 + 11] = 'C';
  want[32 + 16] = 10;
  dbftest::PutText(want, 64, "BORN");
  want[64 + 11] = 'D';
  want[64 + 16] = 8;
  want[29] = 0x01;  // language byte: OEM 437, the page of the text
  want[96] = 0x0D;
  want[97] = 0x1A;
  // A table name given without an extension gets an upper-case .DBF.
  EXPECT_EQ(ReadBytes("people.DBF"), want);
  EXPECT_FALSE(std::filesystem::exists("people.DBT"));
}

// A page without a language byte is named in a .cpg file beside the new
// table (byte 0 in the header); one with a byte gets none. The .cpg file is
// written under its own name only: a link of that name is refused and what
// it points to left alone.
TEST_F(DbfTest, APageWithoutALanguageByteGetsACpgFile) {
  const struct {
    int page;
    uint8_t language_byte;
    const char* cpg;  // "" for none
  } cases[] = {{65001, 0x00, "UTF-8\n"},
               {28592, 0x00, "ISO-8859-2\n"},
               {1258, 0x00, "CP1258\n"},
               {852, 0x64, ""},
               {932, 0x7B, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The cases share one file name, so a .cpg left by an earlier page would make the check for
    // none fail.
    std::filesystem::remove("t.dbf");
    std::filesystem::remove("t.cpg");
    qv::Dbf().NewTableCodePage = c.page;
    qv::DbfFile dbf;
    auto defs = Defs({{"name", 'C', 10, 0, 0}});
    qv::CreateDbf(dbf, "t.dbf", defs);
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
    EXPECT_EQ(ReadBytes("t.dbf")[29], c.language_byte);
    if (*c.cpg != 0) {
      const std::vector<uint8_t> cpg = ReadBytes("t.cpg");
      EXPECT_EQ(std::string(cpg.begin(), cpg.end()), c.cpg);
    } else {
      EXPECT_FALSE(std::filesystem::exists("t.cpg"));
    }
  }
  // The link can only be created while no t.cpg exists. Its target is relative and resolves in the
  // link's own directory, where victim.txt lies.
  std::filesystem::remove("t.dbf");
  std::filesystem::remove("t.cpg");
  qvtest::WriteText("victim.txt", "keep me");
  std::filesystem::create_symlink("victim.txt", "t.cpg");
  qv::Dbf().NewTableCodePage = 65001;
  qv::DbfFile dbf;
  auto defs = Defs({{"name", 'C', 10, 0, 0}});
  {
    qv::QuietErrors quiet;
    qv::CreateDbf(dbf, "t.dbf", defs);
  }
  EXPECT_NE(qv::Errors().ErrorCode, 0);
  const std::vector<uint8_t> victim = ReadBytes("victim.txt");
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep me");
  // The page is a setting shared by all tables, not part of this DbfFile, so it is put back to 0.
  qv::Dbf().NewTableCodePage = 0;
}

TEST_F(DbfTest, DefinitionsAreNormalisedInPlace) {
  qv::DbfFile dbf;
  auto defs = Defs({{"  cust no  ", 'c', 12, 3, 0},
                    {"born", 'd', 3, 2, 0},
                    {"ok", 'L', 9, 0, 0},
                    {"notes", 'm', 4, 1, 0},
                    {"amount", 'n', 9, 2, 0},
                    {"averylongname", 'F', 7, 3, 0},
                    {"\tx\t", 'C', 1, 0, 0}});
  qv::CreateDbf(dbf, "t.dbf", defs);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  // Names are upper-cased and cut to ten characters. D, L and M get their fixed widths 8, 1 and 10
  // whatever was asked, and only N and F keep decimals. In the last name the trailing tab goes but
  // the leading one stays.
  struct Want {
    const char* name;
    char type;
    uint8_t length, decimals;
  } want[] = {{"CUST NO", 'C', 12, 0}, {"BORN", 'D', 8, 0},   {"OK", 'L', 1, 0},
              {"NOTES", 'M', 10, 0},   {"AMOUNT", 'N', 9, 2}, {"AVERYLONGN", 'F', 7, 3},
              {"\tX", 'C', 1, 0}};
  ASSERT_EQ(defs.size(), std::size(want));
  for (size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(defs[i].name, want[i].name);
    EXPECT_EQ(defs[i].type, want[i].type);
    EXPECT_EQ(defs[i].length, want[i].length);
    EXPECT_EQ(defs[i].decimals, want[i].decimals);
  }
  // The file agrees with the normalised list.
  qv::DbfFile t = dbftest::Open("t.dbf");
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  ASSERT_EQ(t.field_count, 7);
  EXPECT_EQ(t.fields[0].name, "CUST NO");
  EXPECT_EQ(t.fields[1].length, 8);
  // Positions count from the start of the record, where the deletion flag takes byte 0, so the
  // first field is at 1 and the sixth at 41.
  EXPECT_EQ(t.fields[5].position, 1 + 12 + 8 + 1 + 10 + 9);
  EXPECT_EQ(t.record_length, 1 + 12 + 8 + 1 + 10 + 9 + 7 + 1);
  // The notes field makes this a memo table, hence 0x8B instead of the 0x03 of a table without
  // one.
  EXPECT_EQ(t.header[0], 0x8B);
  qv::CloseDbf(t);
}

TEST_F(DbfTest, RefusedDefinitionsWriteNothing) {
  struct Case {
    const char* what;
    const char* name;  // of the second field
    char type;
    uint8_t length;
    std::vector<uint16_t> codes;  // every report, in order
    // Compared with the first report, not the last: for the blank name that is the text of 220.
    // The last report must be the 211 text in every case.
    std::string last_message;
  } cases[] = {
      {"C of length 0", "a", 'C', 0, {211}, "Invalid dBASE field definition [CreateDBF]"},
      {"N of length 0", "a", 'N', 0, {211}, "Invalid dBASE field definition [CreateDBF]"},
      {"unknown type", "a", 'I', 4, {211}, "Invalid dBASE field definition [CreateDBF]"},
      {"blank name", "   ", 'C', 5, {220, 211}, "Empty field name [CreateDbf(bad)]"},
  };
  // Static, so that the hook below can reach it without a capture; that is also why each case
  // clears it first.
  static std::vector<std::pair<uint16_t, std::string>> reports;
  qv::Errors().UserErrorHook = [] {
    reports.emplace_back(qv::Errors().ErrorCode, qv::Errors().ErrorMessage);
  };
  // ErrorCode keeps just the latest report, so the order 220, then 211 can be seen only through
  // the hook.
  qv::SetHandleErrorsAtOnce(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    qv::DbfFile dbf;
    // The first field is valid, so the refusal is due to the second one, and a good field before
    // it must not leave a partial file behind.
    auto defs = Defs({{"first", 'C', 3, 0, 0}, {c.name, c.type, c.length, 0, 0}});
    qv::CreateDbf(dbf, "bad", defs);
    EXPECT_EQ(qv::Errors().ErrorCode, 211);
    ASSERT_EQ(reports.size(), c.codes.size());
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].first, c.codes[i]);
    EXPECT_EQ(reports.front().second, c.last_message);
    EXPECT_EQ(reports.back().second, "Invalid dBASE field definition [CreateDBF]");
    EXPECT_FALSE(std::filesystem::exists("bad.DBF"));
    EXPECT_FALSE(dbf.file.IsOpen());
  }
  qv::Errors().UserErrorHook = nullptr;
}

TEST_F(DbfTest, MemoTablesGetTheirMemoFile) {
  // In the 0x8B header the block size is little-endian at bytes 20 and 21: 0, 2 is 512. The 0xF5
  // header is big-endian, with the next free block in bytes 0 to 3 and the block size in 6 and 7.
  // Its 512 bytes fill one block of 512 or eight of 64, so the next free block is 1 or 8.
  struct Case {
    uint8_t memo_type;
    uint16_t block_size;
    const char* memo_name;
    std::vector<uint8_t> head;  // leading bytes of the memo file
    size_t size;
  } cases[] = {
      {0x8B,
       512,
       "orders.DBT",
       {1, 0, 0, 0, 0, 0, 0, 0, 'o', 'r', 'd', 'e', 'r', 's', 0, 0, 0, 0, 2, 1, 0, 2, 0, 0},
       24},
      {0x8B,
       64,
       "orders.DBT",
       {1, 0, 0, 0, 0, 0, 0, 0, 'o', 'r', 'd', 'e', 'r', 's', 0, 0, 0, 0, 2, 1, 64, 0, 0, 0},
       24},
      {0x83, 512, "orders.DBT", {1, 0, 0, 0}, 513},
      {0xF5, 512, "orders.FPT", {0, 0, 0, 1, 0, 0, 2, 0, 0}, 512},
      {0xF5, 64, "orders.FPT", {0, 0, 0, 8, 0, 0, 0, 64, 0}, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.memo_type) << " " << c.block_size);
    // Only the memo files are removed. The table of the previous case stays, so from the second
    // case on CreateDbf also has to replace an existing orders.DBF.
    std::filesystem::remove("orders.DBT");
    std::filesystem::remove("orders.FPT");
    qv::Dbf().DefaultMemoType = c.memo_type;
    qv::Dbf().MemoBlockSize = c.block_size;
    qv::DbfFile dbf;
    // Length 0 is accepted for M, unlike C and N, because the width of a memo field is fixed
    // anyway.
    auto defs = Defs({{"id", 'N', 5, 0, 0}, {"text", 'M', 0, 0, 0}});
    // The blanks around the name are dropped: the files are orders.DBF and its memo file.
    qv::CreateDbf(dbf, " orders ", defs);
    ASSERT_EQ(qv::Errors().ErrorCode, 0);
    EXPECT_EQ(ReadBytes("orders.DBF").at(0), c.memo_type);
    std::vector<uint8_t> memo = ReadBytes(c.memo_name);
    // Stops the case before the comparison below could read past the end of a memo file shorter
    // than the expected head.
    ASSERT_EQ(memo.size(), c.size);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), memo.begin()));
    if (c.size == 513) {
      EXPECT_EQ(memo[512], 0x1A);
      // Of the 513 bytes just two are not zero: the 1 at the start and the end marker, which
      // follows the 512-byte header block.
      EXPECT_EQ(std::count(memo.begin(), memo.end(), 0), 511);
    }
    if (c.size == 512) {
      // The eight bytes before this are covered by the expected head; all the remaining 512 - 8 =
      // 504 must be zero.
      EXPECT_EQ(std::count(memo.begin() + 8, memo.end(), 0), 504);
    }
  }
}

TEST_F(DbfTest, MemoFileNameFollowsTableAndNameField) {
  // The dBASE IV header carries the first eight characters of the base name,
  // and the extension follows the case of the table's own extension.
  qv::DbfFile dbf;
  auto defs = Defs({{"m", 'M', 10, 0, 0}});
  qv::CreateDbf(dbf, "sub.dir/Customers_2024.dbf", defs);
  EXPECT_EQ(qv::Errors().ErrorCode, 3);  // the directory does not exist
  std::filesystem::create_directory("sub.dir");
  // The same DbfFile and list serve again after the failed attempt, and success sets the error
  // code back to 0.
  qv::CreateDbf(dbf, "sub.dir/Customers_2024.dbf", defs);
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  std::vector<uint8_t> memo = ReadBytes("sub.dir/Customers_2024.dbt");
  ASSERT_EQ(memo.size(), 24u);
  EXPECT_EQ(std::string(memo.begin() + 8, memo.begin() + 16), "Customer");

  // Called directly, without a table: a name with no extension gets .DBT, and the last argument is
  // the text that error messages show in brackets.
  qv::MakeMemoFile("plain", 0x83, 512, "CreateMemofile()");
  EXPECT_EQ(ReadBytes("plain.DBT").size(), 513u);
  qv::MakeMemoFile("nodir/x.dbt", 0x8B, 512, "CreateMemofile()");
  EXPECT_EQ(qv::Errors().ErrorCode, 3);
  EXPECT_EQ(qv::Errors().ErrorMessage, "Cannot create memo file nodir/x.dbt [CreateMemofile()]");
}

TEST_F(DbfTest, VersionByteOfNewTables) {
  // With an extra version set, a table without a memo field takes extra and one with a memo field
  // takes extra_memo, ahead of the default memo type. With extra 0 the choice is 0x03 or the
  // default memo type.
  struct Case {
    uint8_t extra, extra_memo, default_memo;
    bool memo_field;
    uint8_t version;
    bool has_memo;  // as read back under the same settings
  } cases[] = {
      {0, 0, 0x8B, false, 0x03, false},
      {0, 0, 0x8B, true, 0x8B, true},
      {0, 0, 0x83, true, 0x83, true},
      {0x30, 0x31, 0x8B, false, 0x30, false},
      {0x30, 0x31, 0x8B, true, 0x31, true},
      // An extra memo version alone does not change the choice, but on open
      // only that version then counts as having a memo file.
      {0, 0x31, 0x8B, true, 0x8B, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.extra) << "/" << int(c.extra_memo) << "/" << c.memo_field);
    // All three are set for every case, since the settings outlast the table and would carry over
    // from the case before.
    qv::Dbf().ExtraDbfVersion = c.extra;
    qv::Dbf().ExtraMemoDbfVersion = c.extra_memo;
    qv::Dbf().DefaultMemoType = c.default_memo;
    qv::DbfFile dbf;
    auto defs = Defs({{"a", c.memo_field ? 'M' : 'C', 10, 0, 0}});
    qv::CreateDbf(dbf, "v.dbf", defs);
    ASSERT_EQ(qv::Errors().ErrorCode, 0);
    EXPECT_EQ(ReadBytes("v.dbf").at(0), c.version);
    // The table opens again under the same settings.
    qv::DbfFile t = dbftest::Open("v.dbf");
    EXPECT_EQ(qv::Errors().ErrorCode, 0);
    // In the last case the file starts with 0x8B while 0x31 is the version that counts, so the
    // table opens without error but reports no memo.
    EXPECT_EQ(t.has_memo, c.has_memo);
    qv::CloseDbf(t);
  }
}

}  // namespace
