// Memos as byte streams: reading text and length-headed memos, writing new
// ones in every layout, OEM conversion and the window for translation hooks.
#include <gtest/gtest.h>

#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "memo_testing.h"

namespace memotest {
namespace {

using qv::Errors;

class MemoStreamTest : public MemoTest {};

int32_t WriteAll(const std::string& data, bool detect = false, int32_t old = 0) {
  const int32_t n = qv::CreateBlobDescriptor(detect, old, qv::bsWrite);
  if (n == 0) return 0;
  EXPECT_EQ(qv::WriteBlobStream(data.data(), int32_t(data.size())), int32_t(data.size()));
  qv::DestroyBlobDescriptor();
  return n;
}

TEST_F(MemoStreamTest, TextMemoEndsAtItsMarkerAndSeekFromTheEndLearnsItsLength) {
  MakeMemoTable("t.dbf", 0x83);
  const int32_t n = qv::AddMemo("hello world");
  ASSERT_EQ(qv::CreateBlobDescriptor(false, n, qv::bsRead), -n);
  EXPECT_EQ(qv::SeekBlobStream(0, 2), 11);
  EXPECT_EQ(qv::SeekBlobStream(-5, 2), 6);
  EXPECT_EQ(qv::SeekBlobStream(-100, 1), 0);  // never before the start
  char buf[64];
  EXPECT_EQ(qv::ReadBlobStream(buf, 64), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
  EXPECT_EQ(qv::ReadBlobStream(buf, 64), 0);
  qv::DestroyBlobDescriptor();
  EXPECT_EQ(ReadAll(n), "hello world");
}

TEST_F(MemoStreamTest, DBase3StreamWritesALengthHeaderAndANegativeBlock) {
  MakeMemoTable("t.dbf", 0x83);
  const std::string data(
      "bin\0\x1A\x1A"
      "data",
      9);
  const int32_t n = WriteAll(data);
  ASSERT_EQ(n, -1);
  const std::string dbt = Bytes("t.dbt");
  EXPECT_EQ(dbt.substr(512), Dbt4Head(17) + data);
  EXPECT_EQ(LE32(dbt, 0), 2u);
  EXPECT_EQ(ReadAll(n), data);  // the 0x1A bytes are data here
  EXPECT_EQ(qv::AddMemo("after"), 2);
}

TEST_F(MemoStreamTest, NegativeReferenceInADBase3TableFindsTheLengthHeader) {
  // Block 5 of a hand-made dBASE III file holds a length-headed memo and
  // the record refers to it with eight blanks and -5.
  std::string dbt(5 * 512, '\0');
  dbt[0] = 6;
  dbt += Dbt4Head(8 + 4) + "abcd";
  dbt.resize(6 * 512, '\0');
  MakeMemoTable("t.dbf", 0x83, {-5});
  qv::CloseAll();
  qvtest::WriteText("t.dbt", dbt);
  qv::USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  const std::string field = qv::Peek(2, 1);
  EXPECT_EQ(field, "        -5");
  const int32_t n = qv::MemoReference(field);
  EXPECT_EQ(n, -5);
  EXPECT_EQ(ReadAll(n), "abcd");
  EXPECT_EQ(qv::MemoTextOf(n), "abcd");
}

TEST_F(MemoStreamTest, DBase4StreamGoesAfterTheLastMemoAndRecordsItsLength) {
  MakeMemoTable("t.dbf", 0x8B);
  EXPECT_EQ(qv::AddMemo("a"), 1);
  EXPECT_EQ(qv::AddMemo(std::string(1000, 'b')), 2);  // blocks 2 and 3
  const std::string data(1000, 'z');
  ASSERT_EQ(WriteAll(data), 4);
  const std::string dbt = Bytes("t.dbt");
  EXPECT_EQ(dbt.substr(4 * 512, 8), Dbt4Head(1008));
  EXPECT_EQ(dbt.substr(4 * 512 + 8), data);
  EXPECT_EQ(LE32(dbt, 0), 6u);
  EXPECT_EQ(ReadAll(4), data);
  ASSERT_EQ(qv::CreateBlobDescriptor(false, 4, qv::bsRead), 4);
  EXPECT_EQ(qv::SeekBlobStream(0, 2), 1000);
  qv::DestroyBlobDescriptor();
}

TEST_F(MemoStreamTest, FoxProStreamHeaderIsBigEndian) {
  qv::Dbf().MemoBlockSize = 64;
  MakeMemoTable("t.dbf", 0xF5);
  ASSERT_EQ(WriteAll("0123456789"), 8);
  const std::string fpt = Bytes("t.fpt");
  EXPECT_EQ(BE32(fpt, 512), 1u);
  EXPECT_EQ(BE32(fpt, 516), 10u);
  EXPECT_EQ(BE32(fpt, 0), (512u + 18 + 63) / 64);
  EXPECT_EQ(ReadAll(8), "0123456789");
}

TEST_F(MemoStreamTest, OemTablesConvertTextButNotBinaryData) {
  MakeMemoTable("t.dbf", 0x8B);  // TableIsAnsi is off: an OEM table
  const std::string text =
      "Gr\xF6\xDF"
      "e";  // ANSI: o umlaut, sharp s
  const int32_t t = WriteAll(text, true);
  EXPECT_EQ(Bytes("t.dbt").substr(t * 512 + 8),
            "Gr\x94\xE1"
            "e");  // OEM 437
  EXPECT_EQ(ReadAll(t, true), text);
  EXPECT_EQ(ReadAll(t, false),
            "Gr\x94\xE1"
            "e");

  const std::string binary("\xF6\0\xDF", 3);
  const int32_t b = WriteAll(binary, true);
  EXPECT_EQ(Bytes("t.dbt").substr(b * 512 + 8), binary);
  EXPECT_EQ(ReadAll(b, true), binary);

  // The first piece decides: binary data whose later pieces hold no zero
  // byte stays unchanged when it is written and read in small pieces.
  const std::string blob = std::string("\x01\0\x02", 3) + "\xF6\xDF\xE4\xFC\xF6\xDF\xE4\xFC\xC4";
  ASSERT_NE(qv::CreateBlobDescriptor(true, 0, qv::bsWrite), 0);
  for (size_t i = 0; i < blob.size(); i += 4) {
    const std::string piece = blob.substr(i, 4);
    EXPECT_EQ(qv::WriteBlobStream(piece.data(), int32_t(piece.size())), int32_t(piece.size()));
  }
  const int32_t c = qv::CurrentMemoFile()->stream.block;
  qv::DestroyBlobDescriptor();
  EXPECT_EQ(Bytes("t.dbt").substr(c * 512 + 8), blob);
  EXPECT_EQ(ReadAll(c, true), blob);  // read 7 bytes at a time
}

TEST_F(MemoStreamTest, TransfersOutsideTheirModeOrOfNothingAnswerZero) {
  MakeMemoTable("t.dbf", 0x8B);
  const int32_t n = qv::AddMemo("content");
  char buf[16];
  EXPECT_EQ(qv::ReadBlobStream(buf, 16), 0);  // no stream
  ASSERT_EQ(qv::CreateBlobDescriptor(false, n, qv::bsRead), n);
  EXPECT_EQ(qv::ReadBlobStream(buf, 0), 0);
  EXPECT_EQ(qv::WriteBlobStream("x", 1), 0);
  qv::DestroyBlobDescriptor();
  ASSERT_EQ(qv::CreateBlobDescriptor(false, 0, qv::bsWrite), 2);
  EXPECT_EQ(qv::ReadBlobStream(buf, 16), 0);
  qv::DestroyBlobDescriptor();
  EXPECT_EQ(ReadAll(n), "content");
  EXPECT_EQ(ReadAll(0), "");  // no memo: an empty stream
}

TEST_F(MemoStreamTest, ReadingBeyondTheFileReports1003) {
  MakeMemoTable("t.dbf", 0x8B, {0});
  EXPECT_EQ(qv::CreateBlobDescriptor(false, 99, qv::bsRead), 0);
  EXPECT_EQ(Errors().ErrorCode, 1003);
  EXPECT_EQ(Errors().ErrorMessage,
            "99 " + qv::CurrentMemoFile()->name + " Record # 1 [CreateBlobDescriptor]");
  EXPECT_EQ(qv::CurrentMemoFile()->stream.active, 0);
}

TEST_F(MemoStreamTest, WriteStreamHoldsTheLockUntilItEnds) {
  MakeMemoTable("t.dbf", 0x8B);
  ASSERT_NE(qv::CreateBlobDescriptor(false, 0, qv::bsWrite), 0);
  EXPECT_TRUE(qv::CurrentMemoFile()->locked);
  qv::WriteBlobStream("abc", 3);
  qv::DestroyBlobDescriptor();
  EXPECT_FALSE(qv::CurrentMemoFile()->locked);
}

// A translation hook that scrambles every byte; memo bytes in the file are
// scrambled and read back plain by every path.
void Scramble(uint8_t* p, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) p[i] ^= 0x5A;
}

TEST_F(MemoStreamTest, TablesWithHooksGoThroughTheWindow) {
  MakeMemoTable("t.dbf", 0x8B);
  qv::CloseAll();
  qv::USE("t", nullptr, 0, Scramble, Scramble);
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  std::string data;
  for (int i = 0; i < 1500; ++i) data.push_back(char('a' + i % 26));
  const int32_t n = WriteAll(data);
  ASSERT_EQ(n, 1);
  std::string stored = Bytes("t.dbt").substr(512 + 8);
  ASSERT_EQ(stored.size(), data.size());
  Scramble(reinterpret_cast<uint8_t*>(stored.data()), uint16_t(stored.size()));
  EXPECT_EQ(stored, data);
  EXPECT_EQ(ReadAll(n), data);
  EXPECT_EQ(qv::MemoTextOf(n), data);
  // A write that seeks back keeps what was written and records it all.
  const int32_t m = qv::CreateBlobDescriptor(false, 0, qv::bsWrite);
  qv::WriteBlobStream("0123456789", 10);
  qv::SeekBlobStream(2, 0);
  qv::WriteBlobStream("ab", 2);
  qv::DestroyBlobDescriptor();
  EXPECT_EQ(ReadAll(m), "01ab456789");
  EXPECT_EQ(qv::MemoTextOf(qv::AddMemo("plain text")), "plain text");
}

}  // namespace
}  // namespace memotest
