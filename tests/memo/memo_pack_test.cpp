// Copying memos between tables and packing a memo file down to the memos
// its records refer to.
#include <gtest/gtest.h>

#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/table/dbf.h"
#include "memo_testing.h"

namespace memotest {
namespace {

using qv::Errors;

// Packs memo files and copies memos between tables, then compares the references, the memo
// contents and the raw file bytes. AddMemo and the blob stream hand back block numbers, and Poke
// stores them in records, because a pack keeps only what a record refers to. A pack moves memos,
// so block numbers taken before it are stale and must be read again with Peek and MemoReference.
// The copy test instead keeps the source open in area 1 and makes area 2 current as the target.
class MemoPackTest : public MemoTest {};

// Decodes the reference from the current record's in-memory field as a binary integer, whereas
// Peek returns it as ten characters of text.
int32_t ImageMemo(int n) {
  return qv::DecodeFixedInt32(qv::FieldAddress(n));
}

// The block size must be in Dbf().MemoBlockSize before MakeMemoTable creates the files.
struct PackCase {
  uint8_t type;
  uint16_t block_size;
  const char* memo_name;
};

TEST_F(MemoPackTest, PackKeepsEveryReferencedMemoAndDropsTheRest) {
  const PackCase cases[] = {{0x8B, 512, "t.dbt"}, {0x83, 512, "t.dbt"}, {0xF5, 64, "t.fpt"}};
  for (const PackCase& c : cases) {
    SCOPED_TRACE(int(c.type));
    qv::Dbf().MemoBlockSize = c.block_size;
    // Opened exclusively, so the pack needs no record locks here.
    MakeMemoTable("t.dbf", c.type, {0, 0, 0, 0}, true);
    const std::string long_text(1500, 'L');
    const int32_t a = qv::AddMemo("memo A");
    const int32_t dropped = qv::AddMemo(std::string(3000, 'x'));
    const int32_t b = qv::AddMemo(long_text);
    // The explicit length keeps the zero byte and the 0x1A, which would end a text memo in a dBASE
    // III file.
    std::string binary("bin\0\x1A", 5);
    const int32_t s = qv::CreateBlobDescriptor(false, 0, qv::bsWrite);
    qv::WriteBlobStream(binary.data(), 5);
    qv::DestroyBlobDescriptor();
    ASSERT_NE(dropped, 0);
    // Record 1 -> B, record 2 none, record 3 -> A, record 4 -> the stream.
    qv::Poke(Ref(b), 2, 1);
    // The records refer to the memos in another order than they were added, so a pack that merely
    // closed the gaps would fail the order check below.
    qv::Poke(Ref(a), 2, 3);
    qv::Poke(Ref(s), 2, 4);
    // Record 1 must be current during the pack, so that its in-memory reference can be checked
    // afterwards.
    qv::GO(1);
    ASSERT_EQ(ImageMemo(2), b);
    const size_t size_before = Bytes(c.memo_name).size();

    qv::PackMemofile();
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    const std::string f = Bytes(c.memo_name);
    EXPECT_LT(f.size(), size_before);
    EXPECT_FALSE(qv::FileExists("t.$$$"));
    const int32_t nb = qv::MemoReference(qv::Peek(2, 1));
    const int32_t na = qv::MemoReference(qv::Peek(2, 3));
    const int32_t ns = qv::MemoReference(qv::Peek(2, 4));
    EXPECT_EQ(qv::Peek(2, 2), std::string(10, ' '));
    EXPECT_EQ(qv::MemoTextOf(nb), long_text);
    EXPECT_EQ(qv::MemoTextOf(na), "memo A");
    EXPECT_EQ(ReadAll(ns), binary);
    EXPECT_EQ(ns < 0, c.type == 0x83);  // still length-headed in a dBASE III file
    // The memos follow each other in record order from the first block.
    const int64_t first = c.type == 0xF5 ? 512 / c.block_size : 1;
    // The FoxPro header fills 512 bytes, so with 64-byte blocks the first memo is at block 8; the
    // other layouts start at block 1.
    EXPECT_EQ(nb, first);
    EXPECT_EQ(f.find(std::string(3000, 'x')), std::string::npos);
    const uint32_t next = c.type == 0xF5 ? BE32(f, 0) : LE32(f, 0);
    // The header's next free block is the file size rounded up to whole blocks: 2573 bytes in
    // 512-byte blocks give 3084 / 512 = 6.
    EXPECT_EQ(next, (f.size() + c.block_size - 1) / c.block_size);
    EXPECT_EQ(ImageMemo(2), nb);  // the current record shows the new reference
    // The packed file takes new memos as usual.
    EXPECT_EQ(qv::MemoTextOf(qv::AddMemo("after pack")), "after pack");
    qv::CloseAll();
  }
}

TEST_F(MemoPackTest, PackStopsAtAReferenceBeyondTheEndAndChangesNothing) {
  MakeMemoTable("t.dbf", 0x8B, {0, 0}, true);
  const int32_t a = qv::AddMemo("memo A");
  qv::Poke(Ref(a), 2, 1);
  // Record 1 is good and record 2 is not, so the pack meets the bad reference only after a valid
  // one.
  qv::Poke(Ref(40), 2, 2);
  // Both snapshots are taken after the Pokes, so any difference later comes from the pack.
  const std::string dbf = Bytes("t.dbf");
  const std::string dbt = Bytes("t.dbt");
  qv::PackMemofile();
  EXPECT_EQ(Errors().ErrorCode, 1003);
  EXPECT_EQ(Errors().ErrorMessage,
            qv::CurrentMemoFile()->name + " Memo block # 40 Record # 2 [PackMemo]");
  EXPECT_EQ(Bytes("t.dbf"), dbf);
  EXPECT_EQ(Bytes("t.dbt"), dbt);
  EXPECT_FALSE(qv::FileExists("t.$$$"));
  EXPECT_EQ(qv::MemoTextOf(a), "memo A");
}

TEST_F(MemoPackTest, PackOfASharedTableNeedsTheRecordsLocked) {
  MakeMemoTable("t.dbf", 0x8B, {0});
  qv::GO(1);
  ASSERT_TRUE(qv::RLock());
  const int32_t a = qv::AddMemo("memo A");
  qv::Poke(Ref(a), 2, 1);
  // Without its lock the only record makes the pack fail with 1200 and leave the memo file as it
  // was.
  qv::Unlock();
  const std::string dbt = Bytes("t.dbt");
  qv::PackMemofile();
  EXPECT_EQ(Errors().ErrorCode, 1200);
  EXPECT_EQ(Bytes("t.dbt"), dbt);
  // With a single record, locking the current one covers the whole table.
  ASSERT_TRUE(qv::RLock());
  qv::PackMemofile();
  EXPECT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(qv::MemoTextOf(qv::MemoReference(qv::Peek(2, 1))), "memo A");
}

TEST_F(MemoPackTest, CopyMemoBetweenLayouts) {
  // Source: a dBASE III table with a text memo and a length-headed one.
  MakeMemoTable("src.dbf", 0x83);
  const int32_t text = qv::AddMemo("plain\r\ntext");
  const int32_t headed = qv::CreateBlobDescriptor(false, 0, qv::bsWrite);
  qv::WriteBlobStream("raw\0\x1A!", 6);
  qv::DestroyBlobDescriptor();
  ASSERT_LT(headed, 0);

  struct Case {
    uint8_t type;
    const char* table;
  } targets[] = {{0x8B, "d4.dbf"}, {0x83, "d3.dbf"}, {0xF5, "fx.dbf"}};
  for (const Case& c : targets) {
    SCOPED_TRACE(c.table);
    qv::Dbf().DefaultMemoType = c.type;
    std::vector<qv::DbfField> defs = {Def("NOTES", 'M', 10)};
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, c.table, defs);
    qv::Select(2);
    qv::USE(c.table);
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    const int32_t t = qv::CopyMemo(1, text, false);
    // A length-headed memo keeps its negative reference only in a dBASE III target; in the others
    // the same bytes come back under a positive one.
    const int32_t h = qv::CopyMemo(1, headed, false);
    EXPECT_GT(t, 0);
    EXPECT_EQ(h < 0, c.type == 0x83);
    EXPECT_EQ(qv::MemoTextOf(t), "plain\r\ntext");
    EXPECT_EQ(ReadAll(h), std::string("raw\0\x1A!", 6));
    EXPECT_EQ(qv::CopyMemo(1, 0, false), 0);
    // In place: the memo keeps its block number in the target.
    const int32_t again = qv::CopyMemo(1, text, true);
    EXPECT_EQ(again, text);
    EXPECT_EQ(qv::MemoTextOf(again), "plain\r\ntext");
    qv::CloseArea();
    qv::Select(1);
  }
  // A source memo beyond its file's end is a copy failure.
  qv::Select(2);
  qv::USE("d4");
  // Block 77 is checked against the source in area 1, yet the error names the memo file of the
  // current target.
  EXPECT_EQ(qv::CopyMemo(1, 77, false), 0);
  EXPECT_EQ(Errors().ErrorCode, 1005);
  EXPECT_EQ(Errors().ErrorMessage, qv::CurrentMemoFile()->name + " [AppendFrom/CopyTo]");
  // The failed copy must still release the target's memo lock.
  EXPECT_FALSE(qv::CurrentMemoFile()->locked);
}

}  // namespace
}  // namespace memotest
