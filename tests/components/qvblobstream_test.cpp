// TQvBlobStream: memo values loaded and posted through the field, write
// streams that write nothing (emptying a memo, or changing nothing), zero
// bytes written, OEM text read and written as ANSI, and a blob field that is
// not a data field of the table.
#include "components/qvblobstream.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/qvfiledataset.h"
#include "engine/memo/memostream.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "tests/components/dataset_testing.h"

namespace {

using qv::BlobStreamMode;
using qv::TQvDbf;

class QvBlobStreamTest : public dstest::DataSetTest {
 protected:
  // NOTES.DBF (NAME C(6), NOTES M) in the dBASE IV layout, with one record
  // holding a memo and one without.
  void SetUp() override {
    dstest::DataSetTest::SetUp();
    ds_.DbfFileName = "notes.dbf";
    ds_.DbfFields = {"NAME,C,6,0", "NOTES,M,10,0"};
    ds_.Open();
    ASSERT_TRUE(ds_.Active());
    ds_.Append();
    ds_.FieldByName("NAME").SetAsString("full");
    ds_.FieldByName("NOTES").SetAsString("first memo");
    ds_.Post();
    ds_.Append();
    ds_.FieldByName("NAME").SetAsString("empty");
    ds_.Post();
    ds_.First();
    notes_ = &ds_.FieldByName("NOTES");
    notes_->OnChange = [this](qv::TField&) { ++changes_; };
  }
  // The block number the table file holds for record r.
  static int32_t StoredBlock(int r) {
    return qv::TextToLong(dstest::ReadDbfRecords("notes.dbf").at(r - 1).substr(7, 10));
  }
  // The text of the memo at `block` as the dBASE IV memo file holds it:
  // FF FF 08 00, the length with the 8 header bytes, then the text.
  static std::string MemoFileText(int32_t block) {
    const std::vector<uint8_t> b = qvtest::ReadBytes("notes.dbt");
    const size_t at = static_cast<size_t>(block) * 512;
    if (at + 8 > b.size() || b[at] != 0xFF || b[at + 1] != 0xFF || b[at + 2] != 8) return "<bad>";
    const uint32_t length =
        b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t{b[at + 7]} << 24;
    return std::string(reinterpret_cast<const char*>(b.data() + at + 8), length - 8);
  }

  TQvDbf ds_;
  qv::TField* notes_ = nullptr;
  int changes_ = 0;
};

TEST_F(QvBlobStreamTest, MemoLoadedThroughTheFieldIsPostedAndReadBack) {
  const int32_t first = StoredBlock(1);
  ASSERT_GT(first, 0);
  EXPECT_EQ(MemoFileText(first), "first memo");
  ds_.Edit();
  notes_->SetAsString("a longer text\r\nof two lines");
  EXPECT_EQ(changes_, 1);
  ds_.Post();
  const int32_t block = StoredBlock(1);
  EXPECT_GT(block, 0);
  EXPECT_EQ(MemoFileText(block), "a longer text\r\nof two lines");
  ds_.Close();
  ds_.Open();
  EXPECT_EQ(ds_.FieldByName("NOTES").AsString(), "a longer text\r\nof two lines");
  ds_.Next();
  EXPECT_EQ(ds_.FieldByName("NOTES").AsString(), "");
}

TEST_F(QvBlobStreamTest, WriteStreamWithoutDataEmptiesAMemo) {
  struct Case {
    int record;
    bool write_zero_bytes;
    bool changed;
  } cases[] = {{1, false, true}, {1, true, true}, {2, false, false}, {2, true, false}};
  for (const Case& c : cases) {
    ds_.Close();
    ds_.Open();
    notes_ = &ds_.FieldByName("NOTES");
    changes_ = 0;
    notes_->OnChange = [this](qv::TField&) { ++changes_; };
    if (c.record == 2) ds_.Next();
    {
      std::unique_ptr<qv::Stream> s = ds_.CreateBlobStream(*notes_, BlobStreamMode::bmWrite);
      ASSERT_NE(s, nullptr);
      if (c.write_zero_bytes) {
        EXPECT_EQ(s->Write("x", 0), 0u);
      }
    }
    EXPECT_EQ(changes_, c.changed ? 1 : 0) << c.record << c.write_zero_bytes;
    EXPECT_EQ(ds_.State(), c.changed ? qv::DataSetState::dsEdit : qv::DataSetState::dsBrowse);
    EXPECT_EQ(notes_->AsString(), "");
    if (c.changed) {
      ds_.Post();
      EXPECT_EQ(StoredBlock(1), 0);
      // Put the memo back for the next case.
      ds_.Edit();
      notes_->SetAsString("first memo");
      ds_.Post();
    }
  }
}

TEST_F(QvBlobStreamTest, ReadWriteStreamCarriesWhatItWroteAndKeepsAnUnwrittenMemo) {
  const int32_t first = StoredBlock(1);
  {
    // Unwritten: the field keeps its memo, nothing changes.
    std::unique_ptr<qv::Stream> s = ds_.CreateBlobStream(*notes_, BlobStreamMode::bmReadWrite);
    ASSERT_NE(s, nullptr);
  }
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(ds_.State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(notes_->AsString(), "first memo");
  ds_.Next();
  ds_.First();
  EXPECT_EQ(notes_->AsString(), "first memo");
  EXPECT_EQ(StoredBlock(1), first);
  {
    // Written from browse state: the record goes into edit with the new
    // block in its image, and the post stores it.
    std::unique_ptr<qv::Stream> s = ds_.CreateBlobStream(*notes_, BlobStreamMode::bmReadWrite);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Write("rewritten", 9), 9u);
  }
  EXPECT_EQ(changes_, 1);
  ASSERT_EQ(ds_.State(), qv::DataSetState::dsEdit);
  ds_.Post();
  const int32_t block = StoredBlock(1);
  EXPECT_GT(block, 0);
  EXPECT_NE(block, first);
  EXPECT_EQ(MemoFileText(block), "rewritten");
  ds_.Close();
  ds_.Open();
  EXPECT_EQ(ds_.FieldByName("NOTES").AsString(), "rewritten");
}

TEST_F(QvBlobStreamTest, ReadStreamSeeksAndReadsPieces) {
  std::unique_ptr<qv::Stream> s = ds_.CreateBlobStream(*notes_, BlobStreamMode::bmRead);
  auto* blob = dynamic_cast<qv::TQvBlobStream*>(s.get());
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->Mode(), BlobStreamMode::bmRead);
  EXPECT_EQ(s->Seek(0, qv::SeekOrigin::soEnd), 10);
  EXPECT_EQ(s->Seek(6, qv::SeekOrigin::soBeginning), 6);
  char buf[16] = {};
  EXPECT_EQ(s->Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "memo");
  EXPECT_EQ(s->Write("x", 1), 0u);  // a read stream writes nothing
  s.reset();
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(ds_.State(), qv::DataSetState::dsBrowse);
}

TEST_F(QvBlobStreamTest, OemTableTextIsAnsiInTheDataset) {
  // 0xE4 (a-umlaut in ANSI 1252) is 0x84 in the OEM 437 memo file.
  ASSERT_EQ(ds_.TableLanguage, qv::TQvTableLanguage::tlOem);
  ds_.Edit();
  notes_->SetAsString("M\xE4rz");
  ds_.Post();
  EXPECT_EQ(MemoFileText(StoredBlock(1)), "M\x84rz");
  ds_.Close();
  ds_.Open();
  EXPECT_EQ(ds_.FieldByName("NOTES").AsString(), "M\xE4rz");
}

TEST_F(QvBlobStreamTest, FieldThatIsNotADataFieldGetsAReadStream) {
  ds_.Close();
  auto calc = std::make_unique<qv::TMemoField>();
  calc->SetFieldName("CALCNOTE");
  calc->SetKind(qv::FieldKind::fkCalculated);
  qv::TField& field = ds_.AddField(std::move(calc));
  ds_.Open();
  auto* blob = dynamic_cast<qv::TBlobField*>(&field);
  ASSERT_NE(blob, nullptr);
  const size_t memo_size = std::filesystem::file_size("notes.dbt");
  {
    qv::TQvBlobStream s(*blob, true, BlobStreamMode::bmWrite);
    EXPECT_EQ(s.Mode(), BlobStreamMode::bmRead);
    char buf[4];
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
    EXPECT_EQ(s.Write("abc", 3), 0u);
  }
  EXPECT_EQ(std::filesystem::file_size("notes.dbt"), memo_size);
  EXPECT_EQ(ds_.State(), qv::DataSetState::dsBrowse);
  // Another field class is refused.
  EXPECT_THROW(ds_.CreateBlobStream(ds_.FieldByName("NAME"), BlobStreamMode::bmRead),
               std::bad_cast);
}

TEST_F(QvBlobStreamTest, AnEmptyDatasetHasNoMemoToReadOrWrite) {
  TQvDbf empty;
  empty.DbfFileName = "blank.dbf";
  empty.DbfFields = {"NAME,C,6,0", "NOTES,M,10,0"};
  empty.Open();
  ASSERT_TRUE(empty.IsEmpty());
  qv::TField& notes = empty.FieldByName("NOTES");
  const size_t memo_size = std::filesystem::file_size("blank.dbt");
  EXPECT_EQ(notes.AsString(), "");
  EXPECT_EQ(notes.DisplayText(), "(memo)");
  {
    std::unique_ptr<qv::Stream> s = empty.CreateBlobStream(notes, BlobStreamMode::bmRead);
    char buf[4];
    EXPECT_EQ(s->Read(buf, sizeof buf), 0u);
  }
  // A memo written now would belong to no record.
  EXPECT_THROW(empty.CreateBlobStream(notes, BlobStreamMode::bmWrite), qv::DatabaseError);
  EXPECT_EQ(empty.State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(std::filesystem::file_size("blank.dbt"), memo_size);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(QvBlobStreamTest, AWriteThatCannotStartKeepsTheStoredMemo) {
  const int32_t first = StoredBlock(1);
  // Another open of the table is writing a memo: it holds the memo file's
  // lock until its stream is done.
  const uint8_t mine = ds_.WorkAreaNo();
  qv::Select(30);
  qv::USE("notes.dbf ALIAS OTHER");
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  qv::GO(2);
  ASSERT_NE(qv::CreateBlobDescriptor(false, 0, qv::bsWrite), 0);
  qv::Select(mine);

  ds_.Edit();
  notes_->SetAsString("replacement");
  EXPECT_EQ(qv::Errors().ErrorCode, 1017);  // the memo file cannot be locked
  EXPECT_EQ(changes_, 0);
  ds_.FieldByName("NAME").SetAsString("fuller");
  ds_.Post();
  // The record keeps its memo; only the other field changed.
  EXPECT_EQ(dstest::ReadDbfRecords("notes.dbf")[0].substr(1, 6), "fuller");
  EXPECT_EQ(StoredBlock(1), first);
  EXPECT_EQ(MemoFileText(first), "first memo");
  EXPECT_EQ(notes_->AsString(), "first memo");

  qv::Select(30);
  qv::DestroyBlobDescriptor();
  qv::CloseArea();
}

TEST_F(QvBlobStreamTest, ARefusedEditFinishesTheStreamAndKeepsTheMemo) {
  const int32_t first = StoredBlock(1);
  ds_.BeforeEdit = [](qv::DataSet&) { throw std::runtime_error("no edits now"); };
  {
    // Written from browse state: the record must go into edit, and cannot.
    std::unique_ptr<qv::Stream> s = ds_.CreateBlobStream(*notes_, BlobStreamMode::bmWrite);
    EXPECT_EQ(s->Write("abc", 3), 3u);
  }
  // The memo file's lock was given back at once: another open of the
  // table can begin a memo.
  const uint8_t mine = ds_.WorkAreaNo();
  qv::Select(30);
  qv::USE("notes.dbf ALIAS OTHER");
  qv::GO(1);
  EXPECT_NE(qv::CreateBlobDescriptor(false, 0, qv::bsWrite), 0) << qv::Errors().ErrorMessage;
  qv::DestroyBlobDescriptor();
  qv::CloseArea();
  qv::Select(mine);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"no edits now"});
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(ds_.State(), qv::DataSetState::dsBrowse);
  EXPECT_EQ(notes_->AsString(), "first memo");
  EXPECT_EQ(StoredBlock(1), first);
  ds_.BeforeEdit = nullptr;
  ds_.Edit();
  notes_->SetAsString("later");
  ds_.Post();
  EXPECT_EQ(MemoFileText(StoredBlock(1)), "later");
}

TEST_F(QvBlobStreamTest, FieldChangeFailureGoesToTheHostHandler) {
  notes_->OnChange = [](qv::TField&) { throw std::runtime_error("refused by the handler"); };
  ds_.Edit();
  {
    std::unique_ptr<qv::Stream> s = ds_.CreateBlobStream(*notes_, BlobStreamMode::bmWrite);
    s->WriteAll("new text");
  }  // the notification throws; the stream is finished all the same
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"refused by the handler"});
  notes_->OnChange = nullptr;
  ds_.Post();
  EXPECT_EQ(MemoFileText(StoredBlock(1)), "new text");
}

// What Debian's python3-dbfread reads from notes.dbf and its memo file:
// one line "NAME|NOTES" per record, the text as UTF-8. dbfread takes the
// length in a dBASE IV memo header for the text alone (it counts the 8
// header bytes too) and so reads 8 bytes past the text: the block's zero
// padding, dropped here.
std::string ReadWithDbfread() {
  return dstest::RunDbfread(
      "for r in dbfread.DBF('notes.dbf', encoding='cp437'):\n"
      "    print(r['NAME'] + '|' + (r['NOTES'] or '').rstrip(chr(0)))");
}

TEST_F(QvBlobStreamTest, MemosReadRightInDbfread) {
  ds_.Edit();
  notes_->SetAsString("M\xE4rz\r\nzweite Zeile");
  ds_.Post();
  ds_.Append();
  ds_.FieldByName("NAME").SetAsString("third");
  ds_.FieldByName("NOTES").SetAsString(std::string(700, 'x'));  // two blocks
  ds_.Post();
  ds_.Close();
  EXPECT_EQ(ReadWithDbfread(),
            "full|M\xC3\xA4rz\r\nzweite Zeile\nempty|\nthird|" + std::string(700, 'x') + "\n");
}

}  // namespace
