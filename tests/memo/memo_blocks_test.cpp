// Free space of dBASE IV memo files and the lock byte that serialises the
// writers of a shared memo file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/memo/memo.h"
#include "engine/services/errors.h"
#include "engine/table/hooks.h"
#include "engine/table/workarea.h"
#include "memo_testing.h"

namespace memotest {
namespace {

using qv::Errors;

class MemoBlocksTest : public MemoTest {};

std::string Pair(uint32_t next, uint32_t count) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(next >> (8 * i)));
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(count >> (8 * i)));
  return s;
}

// A dBASE IV memo file laid out block by block; every entry fills whole
// 512-byte blocks.
std::string Blocks(uint32_t next_free, const std::vector<std::string>& blocks) {
  std::string f = Pair(next_free, 0);
  f += std::string(8, '\0');
  f += std::string("t\0\0\0\0\0\0\0\0\0\x02\x01\0\x02\0\0", 16);
  f.resize(512, '\0');
  for (const std::string& b : blocks) {
    std::string piece = b;
    piece.resize((b.size() + 511) / 512 * 512, '\0');
    f += piece;
  }
  return f;
}

std::string Memo(const std::string& text) {
  return Dbt4Head(8 + text.size()) + text;
}

void WriteThroughDevice(int32_t* n, const std::string& text, bool append) {
  auto f = qv::AssignMemo(n);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(append ? f->Append() : f->Rewrite(), 0);
  ASSERT_EQ(f->Write(text), 0);
  ASSERT_EQ(f->Close(), 0) << Errors().ErrorMessage;
}

void UseHandMade(const std::string& dbt) {
  MakeMemoTable("t.dbf", 0x8B, {0});
  qv::CloseAll();
  qvtest::WriteText("t.dbt", dbt);
  qv::USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
}

TEST_F(MemoBlocksTest, FreeRunOfAForeignChainIsReused) {
  // Blocks: 1 memo A, 2-3 a free run (the chain's only group), 4 memo B.
  const std::string dbt =
      Blocks(2, {Memo("memo A"), Pair(5, 2) + std::string(1016, '\0'), Memo("memo B")});
  UseHandMade(dbt);
  int32_t n = 0;
  WriteThroughDevice(&n, "reused", false);
  EXPECT_EQ(n, 2);
  const std::string f = Bytes("t.dbt");
  ASSERT_EQ(f.size(), dbt.size());  // nothing appended
  EXPECT_EQ(f.substr(2 * 512, 14), Memo("reused"));
  EXPECT_EQ(f.substr(3 * 512, 8), Pair(5, 1));  // the rest of the run stays free
  EXPECT_EQ(LE32(f, 0), 5u);
  EXPECT_EQ(qv::MemoTextOf(1), "memo A");
  EXPECT_EQ(qv::MemoTextOf(4), "memo B");
}

TEST_F(MemoBlocksTest, MemoTooBigForTheFreeRunGoesToTheEnd) {
  const std::string dbt =
      Blocks(2, {Memo("memo A"), Pair(5, 2) + std::string(1016, '\0'), Memo("memo B")});
  UseHandMade(dbt);
  int32_t n = 0;
  const std::string big(1200, 'q');
  WriteThroughDevice(&n, big, false);
  EXPECT_EQ(n, 5);
  const std::string f = Bytes("t.dbt");
  // The device cuts the line into stored lines of 254 characters.
  std::string stored;
  for (int i = 0; i < 4; ++i) stored += std::string(254, 'q') + "\r\n";
  stored += std::string(1200 - 4 * 254, 'q');
  EXPECT_EQ(f.substr(5 * 512), Memo(stored));
  EXPECT_EQ(qv::MemoTextOf(4), "memo B");
  EXPECT_EQ(LE32(f, 0), (f.size() + 511) / 512);
}

TEST_F(MemoBlocksTest, ShrunkMemoIsRewrittenInPlaceAndFreesOnlyItsOwnBlocks) {
  // Blocks: 1-3 memo A (1200 characters), 4 memo C, 5 a free run, 6 memo D.
  const std::string a(1200, 'a');
  const std::string dbt =
      Blocks(5, {Memo(a), Memo("memo C"), Pair(7, 1) + std::string(504, '\0'), Memo("memo D")});
  UseHandMade(dbt);
  int32_t n = 1;
  auto f = qv::AssignMemo(&n);
  ASSERT_EQ(f->Reset(), 0);
  f->Close();
  // Rewriting through append mode keeps the block when the text fits.
  std::string text = a.substr(0, 250);
  {
    auto g = qv::AssignMemo(&n);
    ASSERT_EQ(g->Append(), 0);
    qv::MemoPad().Clear();  // replace the lines read with one short line
    ASSERT_EQ(g->Write(text), 0);
    ASSERT_EQ(g->Close(), 0);
  }
  EXPECT_EQ(n, 1);
  const std::string file = Bytes("t.dbt");
  EXPECT_EQ(file.substr(512, 8 + text.size()), Memo(text));
  // Blocks 2 and 3 became a free run; block 4 (memo C) was not given away.
  EXPECT_EQ(file.substr(2 * 512, 8), Pair(5, 2));
  EXPECT_EQ(qv::MemoTextOf(4), "memo C");
  EXPECT_EQ(qv::MemoTextOf(6), "memo D");
}

TEST_F(MemoBlocksTest, OldMemoIsReusedOnlyForBlocksInsideTheFile) {
  // Block 1 claims far more bytes than the file holds; block 2 is memo B.
  UseHandMade(Blocks(3, {Dbt4Head(1000000) + "old", Memo("memo B")}));
  int32_t n = 1;
  auto f = qv::AssignMemo(&n);
  ASSERT_EQ(f->Append(), 0);
  qv::MemoPad().Clear();  // rewrite it with new text in place of the old
  ASSERT_EQ(f->Write(std::string(1100, 'x')), 0);
  ASSERT_EQ(f->Close(), 0) << Errors().ErrorMessage;
  EXPECT_EQ(n, 3);  // three blocks are needed, the file has two from block 1
  EXPECT_EQ(qv::MemoTextOf(2), "memo B");
}

TEST_F(MemoBlocksTest, StreamOfUnknownSizeLeavesTheChainAloneUntilItEnds) {
  const std::string dbt = Blocks(2, {Memo("memo A"), Pair(9, 1) + std::string(504, '\0')});
  UseHandMade(dbt);
  ASSERT_EQ(qv::CreateBlobDescriptor(false, 0, qv::bsWrite), 3);
  EXPECT_EQ(Bytes("t.dbt").substr(0, 4), dbt.substr(0, 4));
  EXPECT_EQ(Bytes("t.dbt").substr(2 * 512, 8), Pair(9, 1));
  qv::WriteBlobStream("streamed", 8);
  qv::DestroyBlobDescriptor();
  EXPECT_EQ(LE32(Bytes("t.dbt"), 0), 4u);
  EXPECT_EQ(qv::MemoTextOf(3), "streamed");
}

TEST_F(MemoBlocksTest, FreeingFailuresNameTheMemoWrite) {
  // A free chain in a memo file that cannot be written: the old memo's
  // blocks cannot be returned to it.
  UseHandMade(Blocks(2, {Memo("old"), Pair(9, 1) + std::string(504, '\0')}));
  qv::CloseAll();
  qv::Areas().OpenModeOverride = 0;
  qv::USE("t exclusive");
  qv::Areas().OpenModeOverride = -1;
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  qv::CreateBlobDescriptor(false, 1, qv::bsWrite);
  EXPECT_EQ(Errors().ErrorCode, 29);
  EXPECT_EQ(Errors().ErrorMessage, qv::CurrentMemoFile()->name + " [EditMemo/CloseMemo]");
  qv::DestroyBlobDescriptor();
}

TEST_F(MemoBlocksTest, LockByteIsByteTenAndFailsWhileAnotherOpenHoldsIt) {
  MakeMemoTable("t.dbf", 0x8B);
  qv::platform::File other;
  ASSERT_EQ(other.Open("t.dbt", 0x42), 0);
  ASSERT_EQ(other.LockBytes(10, 1), 0);
  const std::string before = Bytes("t.dbt");
  EXPECT_EQ(qv::AddMemo("blocked"), 0);
  EXPECT_EQ(Errors().ErrorCode, 1017);
  EXPECT_EQ(Errors().ErrorMessage, qv::CurrentMemoFile()->name + " [AddMemo()]");
  EXPECT_EQ(Bytes("t.dbt"), before);
  ASSERT_EQ(other.UnlockBytes(10, 1), 0);
  EXPECT_EQ(qv::AddMemo("free again"), 1);
  // An exclusive table takes no lock at all.
  qv::CloseAll();
  qv::USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0);
  ASSERT_EQ(other.LockBytes(10, 1), 0);
  EXPECT_EQ(qv::AddMemo("not blocked"), 2);
  EXPECT_FALSE(qv::CurrentMemoFile()->locked);
}

std::string ChildText(int child, int i) {
  std::string s = "P" + std::to_string(child) + "-" + std::to_string(i) + ":";
  s += std::string(size_t(i % 5) * 300, char('a' + child));
  return s;
}

TEST_F(MemoBlocksTest, TwoProcessesWritingMemosSerialiseOnTheLockByte) {
  MakeMemoTable("t.dbf", 0x8B);
  qv::CloseAll();
  constexpr int kMemos = 500;
  pid_t pids[2];
  for (int child = 0; child < 2; ++child) {
    pids[child] = fork();
    ASSERT_GE(pids[child], 0);
    if (pids[child] == 0) {
      qv::USE("t");
      if (Errors().ErrorCode != 0) _exit(2);
      std::ofstream out("res" + std::to_string(child) + ".txt");
      for (int i = 0; i < kMemos; ++i) {
        int32_t n = 0;
        // A writer that finds the lock taken too long tries again.
        for (int attempt = 0; attempt < 1000 && n == 0; ++attempt) {
          n = qv::AddMemo(ChildText(child, i));
          if (n == 0 && Errors().ErrorCode != 1017) _exit(3);
        }
        out << i << " " << n << "\n";
      }
      out.close();
      _exit(0);
    }
  }
  for (pid_t pid : pids) ASSERT_EQ(qvtest::WaitChild(pid), 0);
  qv::USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0);
  std::set<int32_t> blocks;
  for (int child = 0; child < 2; ++child) {
    std::ifstream in("res" + std::to_string(child) + ".txt");
    int i = 0, count = 0;
    int32_t n = 0;
    while (in >> i >> n) {
      ++count;
      ASSERT_GT(n, 0);
      EXPECT_TRUE(blocks.insert(n).second) << "block " << n << " handed out twice";
      EXPECT_EQ(qv::MemoTextOf(n), ChildText(child, i)) << "block " << n;
    }
    EXPECT_EQ(count, kMemos);
  }
  const std::string f = Bytes("t.dbt");
  EXPECT_EQ(LE32(f, 0), (f.size() + 511) / 512);
}

}  // namespace
}  // namespace memotest

namespace memotest {
namespace {

// Damaged memo files give errors or fall back to safe values, never a crash
// or a memo written over the header or another memo.
TEST_F(MemoBlocksTest, DamagedFilesAreReadSafely) {
  struct Case {
    const char* what;
    std::string dbt;
    int32_t read_block;
    std::string text;   // what MemoTextOf answers for read_block (its start)
    int32_t new_block;  // where a new memo goes
  } cases[] = {
      {"empty file", std::string(), 1, "", 1},
      {"block size 0", Blocks(2, {Memo("kept")}).replace(20, 2, std::string(2, '\0')), 1, "kept",
       2},
      {"length beyond the end", Blocks(2, {Dbt4Head(0x7FFFFFF0) + "cut"}), 1, "cut", 2},
      {"length below its header", Blocks(2, {Dbt4Head(3) + "zz"}), 1, "", 2},
      // A chain that points at itself ends the walk.
      {"chain loop", Blocks(2, {Memo("m"), Pair(2, 1) + std::string(504, '\0')}), 1, "m", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseHandMade(c.dbt);
    qv::Errors().ErrorCode = 0;
    const std::string before = qv::MemoTextOf(c.read_block);
    EXPECT_EQ(before.substr(0, c.text.size()), c.text);
    EXPECT_LE(before.size(), c.dbt.size());
    int32_t n = 0;
    WriteThroughDevice(&n, std::string(600, 'n'), false);
    EXPECT_EQ(n, c.new_block);
    EXPECT_EQ(qv::MemoTextOf(n), std::string(254, 'n') + "\r\n" + std::string(254, 'n') + "\r\n" +
                                     std::string(92, 'n'));
    EXPECT_EQ(qv::MemoTextOf(c.read_block).substr(0, c.text.size()), c.text);
    qv::CloseAll();
  }
}

TEST_F(MemoBlocksTest, EveryHookSlotIsServed) {
  MakeMemoTable("t.dbf", 0x8B, {0}, true);
  ASSERT_NE(qv::Hooks().MemoHooks, nullptr);
  qv::MemoLayer& h = *qv::Hooks().MemoHooks;
  const int32_t n = h.AddMemo("through the hooks");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(h.CopyMemoAppend(1, n), 2);
  EXPECT_EQ(h.CopyMemoInPlace(1, 2), 2);
  qv::Poke(Ref(2), 2, 1);
  h.PackMemofile();
  EXPECT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  EXPECT_EQ(qv::MemoTextOf(qv::MemoReference(qv::Peek(2, 1))), "through the hooks");
  h.CloseMemofile();
  EXPECT_EQ(qv::CurrentMemoFile(), nullptr);
  h.OpenMemofile("t");
  ASSERT_NE(qv::CurrentMemoFile(), nullptr);
  h.CreateMemofile(qv::DbfName());
  EXPECT_EQ(Bytes("t.dbt").size(), 24u);
}

}  // namespace
}  // namespace memotest
