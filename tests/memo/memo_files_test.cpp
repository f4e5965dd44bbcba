// New memo files of the three layouts, where memos go in them and the bytes
// that AddMemo writes; opening and the memo type rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "memo_testing.h"

namespace memotest {
namespace {

using qv::Errors;

// The tests build small tables, write memos through the engine and then compare the raw bytes of
// the memo file with the layout worked out by hand. Reading a memo back through the engine alone
// would miss a writer and a reader that share the same mistake, so most layout checks look at the
// file itself.
class MemoFilesTest : public MemoTest {};

// One row of expected numbers per layout. For 0xF5 with 64-byte blocks the 512-byte header fills
// blocks 0 to 7, so the first memo goes to block 8; its 8 + 5 bytes end the file at 525, and the
// next free block is 9.
struct LayoutCase {
  uint8_t type;
  uint16_t block_size;
  const char* memo_name;
  size_t new_size;      // bytes of the empty file
  int32_t first_block;  // where the first memo goes
  size_t size_after;    // bytes after AddMemo("hello")
  uint32_t next_free;   // header's next free block afterwards
};

TEST_F(MemoFilesTest, FirstMemoOfEachLayoutLandsWhereTheLayoutSays) {
  const LayoutCase cases[] = {
      {0x8B, 512, "t.dbt", 24, 1, 512 + 8 + 5, 2},
      {0x83, 512, "t.dbt", 513, 1, 1024, 2},
      {0xF5, 64, "t.fpt", 512, 8, 512 + 8 + 5, 9},
      {0xF5, 512, "t.fpt", 512, 1, 512 + 8 + 5, 2},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.block_size));
    qv::Dbf().MemoBlockSize = c.block_size;
    MakeMemoTable("t.dbf", c.type);
    EXPECT_EQ(Bytes(c.memo_name).size(), c.new_size);
    EXPECT_EQ(qv::CurrentMemoFile()->block_size, c.block_size);
    EXPECT_EQ(qv::AddMemo("hello"), c.first_block);
    const std::string f = Bytes(c.memo_name);
    ASSERT_EQ(f.size(), c.size_after);
    const size_t pos = size_t(c.first_block) * c.block_size;
    if (c.type == 0x83) {
      EXPECT_EQ(LE32(f, 0), c.next_free);
      EXPECT_EQ(f.substr(pos, 7), "hello\x1A\x1A");  // ended as dBASE III ends it
      EXPECT_EQ(f.find_first_not_of('\0', pos + 7), std::string::npos);  // zero-padded block
    } else if (c.type == 0xF5) {
      EXPECT_EQ(BE32(f, 0), c.next_free);
      EXPECT_EQ(qv::DecodeFixed16BE(qv::CodingBytes(f, 6)), c.block_size);
      EXPECT_EQ(f.substr(pos), std::string("\0\0\0\x01\0\0\0\x05hello", 13));
    } else {
      EXPECT_EQ(LE32(f, 0), c.next_free);
      EXPECT_EQ(f.substr(8, 2), std::string("t\0", 2));
      EXPECT_EQ(f.substr(24, 512 - 24), std::string(512 - 24, '\0'));  // block 0 padded
      EXPECT_EQ(f.substr(pos), Dbt4Head(13) + "hello");
    }
    EXPECT_EQ(qv::MemoTextOf(c.first_block), "hello");
    qv::CloseAll();
  }
}

TEST_F(MemoFilesTest, LengthHeaderAndBlockCountOfLongMemos) {
  MakeMemoTable("t.dbf", 0x8B);
  const int32_t a = qv::AddMemo(std::string(1000, 'a'));
  const int32_t b = qv::AddMemo(std::string(1016, 'b'));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);  // 1 + 1008 bytes ends in block 2
  const std::string f = Bytes("t.dbt");
  EXPECT_EQ(f.substr(512, 8), Dbt4Head(1008));
  // 1016 + 8 fills exactly two blocks, 3 and 4, so the next free block is 5.
  EXPECT_EQ(f.substr(3 * 512, 8), Dbt4Head(1024));
  EXPECT_EQ(f.size(), 3u * 512 + 1024);
  EXPECT_EQ(LE32(f, 0), 5u);
  EXPECT_EQ(qv::ReadGroupHeader(a), 2);
  // At an exact multiple the count is one more than the blocks in use: 1024 / 512 + 1 = 3, while
  // the memo occupies two.
  EXPECT_EQ(qv::ReadGroupHeader(b), 3);  // the engine's count: length / 512 + 1
  EXPECT_EQ(qv::MemoTextOf(b), std::string(1016, 'b'));
}

TEST_F(MemoFilesTest, DBase3MemoOfThousandCharactersFillsWholeBlocks) {
  MakeMemoTable("t.dbf", 0x83);
  EXPECT_EQ(qv::AddMemo(std::string(1000, 'x')), 1);
  const std::string f = Bytes("t.dbt");
  ASSERT_EQ(f.size(), 1536u);
  EXPECT_EQ(f.substr(512, 1000), std::string(1000, 'x'));
  EXPECT_EQ(f.substr(1512, 2), "\x1A\x1A");
  EXPECT_EQ(f.substr(1514), std::string(1536 - 1514, '\0'));
  EXPECT_EQ(LE32(f, 0), 3u);
  EXPECT_EQ(qv::AddMemo("next"), 3);
}

TEST_F(MemoFilesTest, EmptyAndBlankTextsWriteNothing) {
  for (uint8_t type : {uint8_t(0x83), uint8_t(0x8B)}) {
    MakeMemoTable("t.dbf", type);
    const std::string before = Bytes("t.dbt");
    EXPECT_EQ(qv::AddMemo(""), 0);
    EXPECT_EQ(qv::AddMemo("   \t "), 0);
    EXPECT_EQ(Bytes("t.dbt"), before);
    EXPECT_EQ(Errors().ErrorCode, 0);
    // Trailing blanks and control characters go, inner ones stay.
    const int32_t n = qv::AddMemo("a b  \r\n");
    EXPECT_EQ(qv::MemoTextOf(n), "a b");
    qv::CloseAll();
  }
}

// Binary memos keep every byte: blanks alone, NULs and 0x1A, which ends a
// text memo, come back whole from each layout; a dBASE III memo file,
// which cannot give such bytes back, refuses them and is left as it was.
TEST_F(MemoFilesTest, BinaryMemosComeBackWhole) {
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string no_end_mark("\x00\xFF\r\n  ", 6);
  const struct {
    uint8_t type;
    const char* memo_name;
    std::string bytes;
    bool taken;
  } cases[] = {
      {0x8B, "t.dbt", every + every, true},
      {0xF5, "t.fpt", every, true},
      {0x8B, "t.dbt", "   ", true},
      {0xF5, "t.fpt", "\x1A", true},
      {0x83, "t.dbt", no_end_mark, true},
      {0x83, "t.dbt",
       "a\x1A"
       "b",
       false},
      {0x83, "t.dbt", std::string("\xFF\xFF\x08\x00\x10\0\0\0", 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.bytes.size()) + " bytes");
    MakeMemoTable("t.dbf", c.type);
    const std::string before = Bytes(c.memo_name);
    const int32_t n = qv::AddMemoBytes(c.bytes);
    if (c.taken) {
      ASSERT_GT(n, 0) << Errors().ErrorMessage;
      EXPECT_EQ(qv::MemoBytesOf(n), c.bytes);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(Errors().ErrorCode, qv::kErrInvalidParameter);
      EXPECT_NE(Errors().ErrorMessage.find("dBASE III memo file"), std::string::npos);
      EXPECT_EQ(Bytes(c.memo_name), before);
    }
    EXPECT_EQ(qv::AddMemoBytes(""), 0);
    qv::CloseAll();
  }
}

TEST_F(MemoFilesTest, ShortMemosInARowTakeOneBlockEach) {
  MakeMemoTable("t.dbf", 0x8B);
  EXPECT_EQ(qv::AddMemo("first"), 1);
  EXPECT_EQ(qv::AddMemo("second"), 2);
  const std::string f = Bytes("t.dbt");
  EXPECT_EQ(f.substr(512 + 8, 5), "first");
  // The last memo in a 0x8B file is left unpadded, so the gap behind "first" is zeroed only when
  // the second memo is written after it.
  EXPECT_EQ(f.substr(512 + 13, 512 - 13), std::string(512 - 13, '\0'));
  EXPECT_EQ(f.substr(1024), Dbt4Head(14) + "second");
  EXPECT_EQ(LE32(f, 0), 3u);
}

TEST_F(MemoFilesTest, MemoTypeComesFromTheVersionByteOrTheDefault) {
  EXPECT_EQ(qv::GetMemoType(), 0x8B);  // no table in use
  qv::Dbf().DefaultMemoType = 0x83;
  EXPECT_EQ(qv::GetMemoType(), 0x83);
  // A table whose version byte is no memo type but that has memo fields
  // (accepted through the extra memo version) uses the default layout.
  MakeMemoTable("t.dbf", 0x83);
  qv::CloseAll();
  std::string dbf = Bytes("t.dbf");
  dbf[0] = '\x03';
  qvtest::WriteText("t.dbf", dbf);
  qv::Dbf().ExtraMemoDbfVersion = 0x03;
  qv::USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(qv::GetMemoType(), 0x83);
  EXPECT_EQ(qv::CurrentMemoFile()->memo_type, 0x83);
  EXPECT_EQ(qv::AddMemo("old style"), 1);
  EXPECT_EQ(Bytes("t.dbt").substr(512, 10), "old style\x1A");
}

TEST_F(MemoFilesTest, UpperCaseTableGetsUpperCaseMemoExtension) {
  MakeMemoTable("CUST.DBF", 0xF5);
  EXPECT_EQ(qv::CurrentMemoFile()->name.substr(qv::CurrentMemoFile()->name.size() - 8), "CUST.FPT");
}

TEST_F(MemoFilesTest, OpenFailuresReportTheirCodeAndName) {
  MakeMemoTable("t.dbf", 0x8B);
  const std::string name = qv::CurrentMemoFile()->name;
  qv::OpenMemofile("t");
  EXPECT_EQ(Errors().ErrorCode, 1007);
  EXPECT_EQ(Errors().ErrorMessage, name + " [USE]");
  qv::CloseMemofile();
  EXPECT_EQ(qv::CurrentMemoFile(), nullptr);
  ASSERT_EQ(qv::platform::DeleteFile("t.dbt"), 0);
  qv::OpenMemofile("t");
  EXPECT_EQ(Errors().ErrorCode, 2);
  EXPECT_EQ(Errors().ErrorMessage, "Memo file not found: " + name + " [USE]");
  EXPECT_EQ(qv::CurrentMemoFile(), nullptr);
  // USE of the table now fails as a whole and leaves the area empty.
  qv::USE("t");
  EXPECT_EQ(Errors().ErrorCode, 2);
  EXPECT_EQ(qv::CurrentWorkArea(), nullptr);
}

// A memo write starts by making sure the file under the memo's name is a
// memo file of the table's layout, reached under its own name: a link to a
// text file (or to any file), or a text file named like the memo file,
// loses no byte to the memo and its header.
TEST_F(MemoFilesTest, WritesGoOnlyIntoARealMemoFileUnderItsOwnName) {
  const std::string text = "a text file that is not a memo file\n" + std::string(600, 't');
  const struct {
    uint8_t type;
    const char* memo;
    bool link;        // the memo's name links to the file
    bool memo_bytes;  // the file holds the memo file's own bytes
    uint16_t code;
  } cases[] = {
      {0x8B, "t.dbt", true, false, 5},     {0x83, "t.dbt", true, false, 5},
      {0xF5, "t.fpt", true, false, 5},     {0x8B, "t.dbt", true, true, 5},
      {0x8B, "t.dbt", false, false, 1005}, {0x83, "t.dbt", false, false, 1005},
      {0xF5, "t.fpt", false, false, 1005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.link ? " link" : " file") +
                 (c.memo_bytes ? " to a memo file" : " to text"));
    MakeMemoTable("t.dbf", c.type);
    qv::CloseAll();
    if (c.memo_bytes) {
      std::filesystem::rename(c.memo, "elsewhere");
    } else {
      std::filesystem::remove(c.memo);
      qvtest::WriteText("elsewhere", text);
    }
    const std::string before = Bytes("elsewhere");
    if (c.link) {
      std::filesystem::create_symlink("elsewhere", c.memo);
    } else {
      std::filesystem::rename("elsewhere", c.memo);
    }
    qv::USE("t.dbf");
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    EXPECT_EQ(qv::AddMemo("a memo"), 0);
    EXPECT_EQ(Errors().ErrorCode, c.code);
    EXPECT_NE(Errors().ErrorMessage.find("nothing was written [AddMemo()]"), std::string::npos)
        << Errors().ErrorMessage;
    EXPECT_EQ(Bytes(c.link ? "elsewhere" : c.memo), before);
    qv::CloseAll();
    std::filesystem::remove(c.memo);
    std::filesystem::remove("elsewhere");
  }
}

TEST_F(MemoFilesTest, CreateMemofileReplacesTheFileWithAnEmptyOne) {
  MakeMemoTable("t.dbf", 0x8B);
  qv::AddMemo("gone soon");
  qv::CreateMemofile(qv::DbfName());
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  ASSERT_NE(qv::CurrentMemoFile(), nullptr);
  EXPECT_EQ(Bytes("t.dbt").size(), 24u);
  EXPECT_EQ(qv::AddMemo("fresh"), 1);
}

TEST_F(MemoFilesTest, OperationsWithoutMemoFileReportTheArea) {
  qv::AddMemo("x");
  EXPECT_EQ(Errors().ErrorCode, 215);
  std::vector<qv::DbfField> defs = {Def("NAME", 'C', 5)};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, "plain.dbf", defs);
  qv::USE("plain");
  ASSERT_EQ(Errors().ErrorCode, 0);
  int32_t block = 0;
  EXPECT_EQ(qv::AssignMemo(&block), nullptr);
  EXPECT_EQ(Errors().ErrorCode, 1019);
  EXPECT_EQ(Errors().ErrorMessage, qv::DbfName() + " No Memo Field [AssignMemo]");
}

// Whatever DefaultMemoType says, a table the engine creates opens again in
// the engine, with its memo file when it has memo fields; 0x8C gives the
// dBASE IV memo table 0x8B (0x8C is the dBASE 7 header) and 0x30 the FoxPro
// one, 0xF5.
TEST_F(MemoFilesTest, EveryDefaultMemoTypeMakesATableThatOpensAgain) {
  for (int type = 0; type < 256; ++type) {
    for (bool memo : {false, true}) {
      SCOPED_TRACE(std::to_string(type) + (memo ? " with memo" : " without memo"));
      qv::Dbf().DefaultMemoType = uint8_t(type);
      std::vector<qv::DbfField> defs = {Def("NAME", 'C', 5)};
      if (memo) defs.push_back(Def("NOTES", 'M', 10));
      qv::DbfFile dbf;
      qv::CreateDbf(dbf, "t.dbf", defs);
      ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
      const uint8_t version = uint8_t(Bytes("t.dbf")[0]);
      EXPECT_TRUE(qv::IsDbfVersion(version));
      qv::USE("t");
      ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
      if (memo) {
        ASSERT_NE(qv::CurrentMemoFile(), nullptr);
        const int32_t block = qv::AddMemo("kept");
        EXPECT_GT(block, 0);
        EXPECT_EQ(qv::MemoTextOf(block), "kept");
      } else {
        EXPECT_EQ(version, 0x03);
      }
      qv::CloseAll();
      std::filesystem::remove("t.dbt");
      std::filesystem::remove("t.fpt");
    }
  }
  const struct {
    uint8_t setting, version;
    const char* memo_name;
    size_t memo_size;
  } decided[] = {{0x8C, 0x8B, "t.dbt", 24}, {0x30, 0xF5, "t.fpt", 512}, {0x83, 0x83, "t.dbt", 513}};
  for (const auto& d : decided) {
    MakeMemoTable("t.dbf", d.setting);
    EXPECT_EQ(uint8_t(Bytes("t.dbf")[0]), d.version);
    EXPECT_EQ(Bytes(d.memo_name).size(), d.memo_size);
    qv::CloseAll();
  }
}

}  // namespace
}  // namespace memotest
