// What other programs stored stays as they stored it: a REPLACE of one field
// rewrites no digit of another, SetFieldText stores numbers wider than the
// image types, and character fields wider than 255 (length = low byte + 256
// times the decimal byte) are read at the right offsets and kept whole. The
// file bytes are read back directly, not through the engine.
#include <cstring>
#include <string>
#include <vector>

#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/real48.h"
#include "engine/table/peekpoke.h"
#include "table/table_testing.h"

namespace {

using namespace qv;
using tabletest::Def;
using tabletest::FileBytes;
using tabletest::MakeTable;
using tabletest::TableTest;

class StoredTextTest : public TableTest {
 protected:
  std::string Stored(int32_t rec) {
    const DbfFile& t = CurrentWorkArea()->table;
    return FileBytes("t.dbf", size_t(t.header_length) + size_t(rec - 1) * t.record_length,
                     t.record_length);
  }
};

// BIG N(18,0) and PI N(8,2) hold what another program wrote; a REPLACE of
// NAME leaves their bytes as they were, with or without a move in between.
TEST_F(StoredTextTest, ReplaceOfAnotherFieldKeepsEveryDigit) {
  const std::string rec = std::string(" ") + "ab   " + "123456789012345678" + " 3.14159";
  MakeTable("t.dbf", {Def("NAME", 'C', 5), Def("BIG", 'N', 18), Def("PI", 'N', 8, 2)}, {rec, rec});
  USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  for (int32_t r : {1, 2}) {
    GO(r);
    tabletest::SetImageText(1, "xyz  ");
    REPLACE();
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    EXPECT_EQ(Stored(r), std::string(" ") + "xyz  " + "123456789012345678" + " 3.14159");
  }
  // A changed value is written as the image holds it.
  GO(1);
  uint8_t* pi = FieldAddress(3);
  EncodeReal48(2.5, pi);
  REPLACE();
  EXPECT_EQ(Stored(1).substr(24), "    2.50");
  EXPECT_EQ(Stored(1).substr(6, 18), "123456789012345678");
  // Blank numbers still become their value, as ClearRecord and APPEND make them.
  ClearRecord();
  APPEND();
  EXPECT_EQ(Stored(3), std::string(" ") + "     " + std::string(17, ' ') + "0" + "    0.00");
}

// A table of the OEM page 437 in a program that works in 1252: the box
// drawing and Greek letters 1252 lacks read as stand-ins, yet a REPLACE of
// another field (or of none) writes the text field's stored bytes back as
// they were; a text the program changed is written as given.
TEST_F(StoredTextTest, ReplaceKeepsTextTheAnsiPageCannotHold) {
  const std::string box = "\xC4\xB3\xDA\xE4\xE0";  // ─│┌Σα in 437
  MakeTable("t.dbf", {Def("NAME", 'C', 5), Def("N", 'N', 3)}, {" " + box + "  1"});
  USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  ASSERT_TRUE(CurrentWorkArea()->table.oem_table);
  GO(1);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(FieldAddress(1)) + 1, 5), box);
  EncodeFixedInt32(FieldAddress(2), 7);
  REPLACE();
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(Stored(1), " " + box + "  7");
  REPLACE();
  EXPECT_EQ(Stored(1), " " + box + "  7");
  tabletest::SetImageText(1, "ab");
  REPLACE();
  EXPECT_EQ(Stored(1), " ab     7");
}

// SetFieldText stores numbers beyond 32 bits and beyond the 6-byte real
// exactly, rounds in decimal, and takes real dates only.
TEST_F(StoredTextTest, SetFieldTextStoresEveryDigit) {
  MakeTable("t.dbf", {Def("BIG", 'N', 18), Def("MONEY", 'N', 15, 2), Def("BORN", 'D', 8)},
            {std::string(" ") + std::string(18, ' ') + std::string(15, ' ') + "        "});
  USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  GO(1);
  const struct {
    const char* big;
    const char* money;
    const char* born;
    std::string stored;
  } cases[] = {
      {"123456789012345678", "9999999999.99", "2023-01-31",
       "123456789012345678  9999999999.9920230131"},
      {"-4000000000", "1,234.565", "20230230", "       -4000000000        1234.56        "},
      {"1e5", "123456789012345.67", "19991231", "                 1***************19991231"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.big);
    EXPECT_TRUE(SetFieldText(1, c.big));
    EXPECT_TRUE(SetFieldText(2, c.money));
    EXPECT_TRUE(SetFieldText(3, c.born));
    REPLACE();
    ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
    EXPECT_EQ(Stored(1), " " + c.stored);
  }
  EXPECT_FALSE(SetFieldText(4, "1"));
  EXPECT_EQ(Errors().ErrorCode, 220);
}

// A C field of 300 bytes in the common convention (44 in the length byte,
// 1 in the decimal byte) followed by a number: the lengths add up to the
// record length, so the field is 300 long and the number is read where it is.
TEST_F(StoredTextTest, WideCharacterFieldsAreReadWhole) {
  MakeTable("t.dbf", {Def("NOTE", 'C', 44), Def("QTY", 'N', 5)});
  std::vector<uint8_t> b = qvtest::ReadBytes("t.dbf");
  b[32 + 17] = 1;  // NOTE: 44 + 256
  const uint16_t reclen = 1 + 300 + 5;
  b[10] = reclen & 0xFF, b[11] = reclen >> 8;
  std::string text(300, ' ');
  for (size_t i = 0; i < 300; ++i) text[i] = char('a' + i % 26);
  const std::string rec = " " + text + "   42";
  b.pop_back();  // the end-of-file marker
  b[4] = 1;
  b.insert(b.end(), rec.begin(), rec.end());
  b.push_back(0x1A);
  qvtest::WriteBytes("t.dbf", b);

  USE("t exclusive");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  GO(1);
  EXPECT_EQ(FieldLen(1), 300);
  EXPECT_EQ(FieldDec(1), 0);
  EXPECT_EQ(CurrentWorkArea()->table.fields[1].position, 301);
  EXPECT_EQ(tabletest::ImageInt(2), 42);
  EXPECT_EQ(Peek(1, 1), text);
  EXPECT_EQ(tabletest::ImageText(1), text.substr(0, 255));  // the slot holds 255
  // A REPLACE of QTY leaves all 300 bytes of NOTE.
  tabletest::SetImageInt(2, 7);
  REPLACE();
  EXPECT_EQ(Stored(1), " " + text + "    7");
  // A new NOTE replaces the whole field.
  tabletest::SetImageText(1, "short");
  REPLACE();
  EXPECT_EQ(Stored(1), " short" + std::string(295, ' ') + "    7");
  CloseArea();
  EXPECT_EQ(qvtest::ReadBytes("t.dbf")[32 + 17], 1);  // the descriptor as it was

  // When the lengths read so do not add up, the bytes mean what they say.
  b[10] = (1 + 44 + 5) & 0xFF, b[11] = 0;
  qvtest::WriteBytes("t.dbf", b);
  USE("t");
  ASSERT_EQ(Errors().ErrorCode, 0) << Errors().ErrorMessage;
  EXPECT_EQ(FieldLen(1), 44);
  EXPECT_EQ(FieldDec(1), 1);
}

}  // namespace
