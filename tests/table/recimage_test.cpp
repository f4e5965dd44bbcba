// The record image: its byte layout, and scatter and gather for every field
// type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/services/dates.h"
#include "engine/services/real48.h"
#include "engine/table/dbf.h"
#include "engine/table/recimage.h"
#include "tests/support/engine_test.h"

namespace {

class RecordImageTest : public qvtest::EngineTest<qvtest::ServicesPart> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qv::Dates().DateFormatCode = 0;
    qv::Dates().CenturyOn = false;
    qv::Dates().CenturyPivot = 1928;
  }
};

// A descriptor with the given fields and a record buffer of `record`.
qv::DbfFile Table(std::vector<qv::DbfField> fields, const std::string& record = "") {
  qv::DbfFile dbf;
  uint16_t position = 1;
  for (auto& f : fields) {
    f.position = position;
    position = static_cast<uint16_t>(position + f.length);
  }
  dbf.fields = fields;
  dbf.field_count = static_cast<uint8_t>(fields.size());
  dbf.record_length = position;
  dbf.record.assign(position, ' ');
  std::memcpy(dbf.record.data(), record.data(), std::min<size_t>(record.size(), position));
  return dbf;
}

std::string Text(const qv::DbfFile& dbf) {
  return std::string(dbf.record.begin(), dbf.record.end());
}

// The record text of one field after gathering a slot into it, over the
// text `stored` (question marks when none is given).
std::string GatherOne(const qv::DbfField& field, const std::vector<uint8_t>& slot,
                      const std::string& stored = "",
                      qv::GatherUnchanged unchanged = qv::GatherUnchanged::WriteValue) {
  std::string out = stored.empty() ? std::string(field.length, '?') : stored;
  qv::GatherField(field, slot.data(), reinterpret_cast<uint8_t*>(out.data()), unchanged);
  return out;
}

std::vector<uint8_t> ScatterOne(const qv::DbfField& field, const std::string& text) {
  std::vector<uint8_t> slot(qv::SlotSize(field), 0xCC);
  qv::ScatterField(field, reinterpret_cast<const uint8_t*>(text.data()), slot.data());
  return slot;
}

std::vector<uint8_t> ShortString(const std::string& s, size_t capacity) {
  std::vector<uint8_t> slot(capacity + 1, 0);
  slot[0] = static_cast<uint8_t>(s.size());
  std::memcpy(slot.data() + 1, s.data(), std::min(s.size(), capacity));
  return slot;
}

std::vector<uint8_t> Real(double x) {
  std::vector<uint8_t> slot(6);
  qv::EncodeReal48(x, slot.data());
  return slot;
}

std::vector<uint8_t> Int(int32_t v) {
  std::vector<uint8_t> slot(4);
  for (int i = 0; i < 4; ++i) slot[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  return slot;
}

TEST_F(RecordImageTest, LayoutOfEveryFieldType) {
  qv::DbfFile dbf = Table({{"C", 'C', 10, 0, 0},
                           {"R", 'N', 8, 2, 0},
                           {"I", 'N', 5, 0, 0},
                           {"L", 'L', 1, 0, 0},
                           {"D", 'D', 8, 0, 0},
                           {"M", 'M', 10, 0, 0}},
                          "*ABCDEFGHIJ   12.50  -42T19991231         7");
  ASSERT_EQ(qv::RecordImageSize(dbf), 38u);
  const size_t offsets[] = {0, 1, 12, 18, 22, 23, 34, 38};
  for (int n = 0; n <= 7; ++n) EXPECT_EQ(qv::SlotOffset(dbf, n), offsets[n]) << n;

  std::vector<uint8_t> image(38, 0xCC);
  qv::ScatterRecord(dbf, image.data());
  std::vector<uint8_t> want = {1, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                               // 12.5 = 1.5625 * 2^3: exponent 129 + 3, fraction 0.1001b
                               0x84, 0, 0, 0, 0, 0x48,
                               // -42, little-endian
                               0xD6, 0xFF, 0xFF, 0xFF,
                               // true
                               1,
                               // "12/31/99"
                               8, '1', '2', '/', '3', '1', '/', '9', '9', 0xCC, 0xCC,
                               // memo block 7
                               7, 0, 0, 0};
  EXPECT_EQ(image, want);

  // Gathering the image gives the record back.
  std::string before = Text(dbf);
  dbf.record.assign(dbf.record.size(), '#');
  qv::GatherRecord(dbf, image.data());
  EXPECT_EQ(Text(dbf), before);
}

TEST_F(RecordImageTest, BlankRecordGivesEmptyValues) {
  qv::DbfFile dbf = Table({{"C", 'C', 3, 0, 0},
                           {"R", 'F', 6, 1, 0},
                           {"I", 'N', 4, 0, 0},
                           {"L", 'L', 1, 0, 0},
                           {"D", 'D', 8, 0, 0},
                           {"M", 'M', 10, 0, 0}});
  std::vector<uint8_t> image(qv::RecordImageSize(dbf), 0xCC);
  qv::ScatterRecord(dbf, image.data());
  std::vector<uint8_t> want = {0, 3,   ' ', ' ', ' ', 0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0,
                               8, ' ', ' ', '/', ' ', ' ', '/', ' ', ' ', 0xCC, 0xCC, 0, 0, 0, 0};
  EXPECT_EQ(image, want);
  qv::GatherRecord(dbf, image.data());
  EXPECT_EQ(Text(dbf),
            std::string(" ") + "   " + "   0.0" + "   0" + "F" + "        " + "          ");
}

TEST_F(RecordImageTest, TextFields) {
  qv::DbfField c10{"C", 'C', 10, 0, 1};
  EXPECT_EQ(ScatterOne(c10, "AB        "), ShortString("AB        ", 10));
  EXPECT_EQ(GatherOne(c10, ShortString("AB", 10)), "AB        ");
  EXPECT_EQ(GatherOne(c10, ShortString("", 10)), "          ");
  EXPECT_EQ(GatherOne(c10, ShortString("ABCDEFGHIJ", 10)), "ABCDEFGHIJ");
  // A length byte beyond the field, as a caller's image may hold, is cut.
  std::vector<uint8_t> slot = ShortString("ABCDEFGHIJ", 10);
  slot[0] = 200;
  EXPECT_EQ(GatherOne(c10, slot), "ABCDEFGHIJ");
}

TEST_F(RecordImageTest, DatesScatterByFormatAndCentury) {
  struct Case {
    int code;
    bool century;
    const char* record;
    const char* text;
  } cases[] = {
      {0, false, "19991231", "12/31/99"},  {0, true, "19991231", "12/31/1999"},
      {1, false, "19980315", "98.03.15"},  {1, true, "19980315", "1998.03.15"},
      {2, false, "20240105", "05/01/24"},  {3, true, "20240105", "05-01-2024"},
      {5, true, "19980315", "15.03.1998"}, {8, false, "19980315", "15.03.98"},
      {0, false, "        ", "  /  /  "},  {0, true, "        ", "  /  /    "},
      {3, false, "        ", "  -  -  "},  {1, true, "        ", "    .  .  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.century << " " << c.record);
    qv::Dates().DateFormatCode = static_cast<uint8_t>(c.code);
    qv::Dates().CenturyOn = c.century;
    qv::DbfField d{"D", 'D', 8, 0, 1};
    std::vector<uint8_t> slot = ScatterOne(d, c.record);
    std::string text = c.text;
    EXPECT_EQ(slot[0], text.size());
    EXPECT_EQ(std::string(slot.begin() + 1, slot.begin() + 1 + slot[0]), text);
    // And each gathers back to the record's date.
    EXPECT_EQ(GatherOne(d, ShortString(text, 10)), c.record);
  }
}

TEST_F(RecordImageTest, DatesGather) {
  struct Case {
    int code;
    bool century;
    int pivot;
    const char* text;
    const char* record;
  } cases[] = {
      // two-digit years take their century from the window
      {0, false, 1928, "12/31/99", "19991231"},
      {0, false, 2000, "12/31/99", "20991231"},
      {0, false, 1928, "01/02/27", "20270102"},
      {2, false, 1928, "05/01/24", "20240105"},
      {1, false, 1928, "98.03.15", "19980315"},
      // a text of another length is checked and brought into the layout first
      {0, false, 1928, "2/3/98", "19980203"},
      {0, true, 1928, "12/31/99", "19991231"},
      {0, false, 1928, "2/30/98", "        "},
      {0, false, 1928, "garbage", "        "},
      // a text of the layout's own length is a date only when it names one
      {0, false, 1928, "memo one", "        "},
      {0, false, 1928, "02/30/98", "        "},
      {0, false, 1928, "13/01/98", "        "},
      {0, true, 1928, "abcdefghij", "        "},
      {0, true, 1928, "02/29/2023", "        "},
      {0, true, 1928, "02/29/2024", "20240229"},
      // blank pictures, ten blanks and the empty text
      {0, false, 1928, "", "        "},
      {0, false, 1928, "        ", "        "},
      {0, false, 1928, "          ", "        "},
      {0, true, 1928, "  /  /    ", "        "},
      {3, false, 1928, "  -  -  ", "        "},
      {5, true, 1928, "  .  .    ", "        "},
      {0, true, 1928, "          ", "        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.century << " '" << c.text << "'");
    qv::Dates().DateFormatCode = static_cast<uint8_t>(c.code);
    qv::Dates().CenturyOn = c.century;
    qv::Dates().CenturyPivot = static_cast<uint16_t>(c.pivot);
    EXPECT_EQ(GatherOne({"D", 'D', 8, 0, 1}, ShortString(c.text, 10)), c.record);
  }
}

// A date outside the two-digit window survives a record being stored again
// when its slot was not changed; a changed slot is read through the window.
TEST_F(RecordImageTest, UntouchedDatesKeepTheirCentury) {
  const qv::DbfField d{"D", 'D', 8, 0, 1};
  struct Case {
    const char* stored;
    const char* text;  // slot text, format code 0, century off
    const char* record;
  } cases[] = {
      {"18991231", "12/31/99", "18991231"},  // untouched: kept
      {"21050704", "07/04/05", "21050704"},
      {"18991231", "12/30/99", "19991230"},  // changed: the window decides
      {"        ", "  /  /  ", "        "},
      {"18991231", "", "        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + std::string(" <- ") + c.text);
    std::string out = c.stored;
    std::vector<uint8_t> slot = ShortString(c.text, 10);
    qv::GatherField(d, slot.data(), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out, c.record);
  }
  // The round trip through a whole record image.
  qv::DbfFile dbf = Table({{"D", 'D', 8, 0, 0}}, " 18991231");
  std::vector<uint8_t> image(qv::RecordImageSize(dbf));
  qv::ScatterRecord(dbf, image.data());
  qv::GatherRecord(dbf, image.data());
  EXPECT_EQ(Text(dbf), " 18991231");
}

TEST_F(RecordImageTest, NumbersGatherRightAlignedOrAsAsterisks) {
  struct Case {
    uint8_t length, decimals;
    double value;
    const char* text;
  } cases[] = {
      {5, 2, 0.125, " 0.12"},  // the tie goes to the even digit
      {4, 2, 0.375, "0.38"},
      {6, 2, 1000, "******"},
      {6, 2, 999.99, "999.99"},
      {4, 1, 123.45, "****"},
      {4, 1, 5.5, " 5.5"},
      {7, 2, -12.5, " -12.50"},
      {6, 1, -0.04, "   0.0"},
      {3, 0, 1234, "***"},
      {3, 0, -12, "-12"},
      {3, 0, -123, "***"},
      {5, 0, 0, "    0"},
      {1, 0, 7, "7"},
      {6, 3, -0.0625, "-0.062"},
      {6, 3, 0.1875, " 0.188"},  // more ties
      {4, 1, 9.96875, "10.0"},
      {4, 1, 99.96875, "****"},                                  // rounding carries a digit
      {16, 2, 1099511627776.0, "1099511627776.00"},              // 2^40
      {22, 2, 1152921504606846976.0, "1152921504606846976.00"},  // 2^60
      {5, 3, 0x1p-100, "0.000"},
      {6, 3, -0x1p-100, " 0.000"},
      {3, 0, -2147483647 - 1.0, "***"},
      {11, 0, -2147483647 - 1.0, "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.value << " N(" << int(c.length) << "," << int(c.decimals) << ")");
    qv::DbfField n{"N", 'N', c.length, c.decimals, 1};
    std::vector<uint8_t> slot = c.decimals > 0 ? Real(c.value) : Int(static_cast<int32_t>(c.value));
    EXPECT_EQ(GatherOne(n, slot), c.text);
    n.type = 'F';
    EXPECT_EQ(GatherOne(n, slot), c.text);
  }
  // Memo numbers are never turned into asterisks.
  qv::DbfField m{"M", 'M', 10, 0, 1};
  EXPECT_EQ(GatherOne(m, Int(12345)), "     12345");
  EXPECT_EQ(GatherOne(m, Int(-5)), "        -5");
  // No memo is a blank field (the 0 of a field that still reads 0 stays).
  EXPECT_EQ(GatherOne(m, Int(0)), "          ");
  EXPECT_EQ(GatherOne(m, Int(0), "         0"), "         0");
}

// A field the slot still shows as stored keeps its bytes when the record is
// rewritten in place, also where the text is no value of its own (the blank
// numbers, blank or "?" logicals and blank memo fields of other programs);
// a new record gets the values written out, and no memo is always a blank
// field.
TEST_F(RecordImageTest, UnchangedFieldsOfARecordRewrittenInPlaceKeepTheirBytes) {
  const struct {
    qv::DbfField field;
    const char* stored;
    const char* new_record;  // what a new record gets from the same text
  } cases[] = {
      {{"I", 'N', 6, 0, 1}, "      ", "     0"},
      {{"R", 'N', 8, 2, 1}, "        ", "    0.00"},
      {{"F", 'F', 8, 3, 1}, "\0\0\0\0\0\0\0\0", "   0.000"},
      {{"L", 'L', 1, 0, 1}, "?", "F"},
      {{"L", 'L', 1, 0, 1}, " ", "F"},
      {{"L", 'L', 1, 0, 1}, "y", "T"},
      {{"L", 'L', 1, 0, 1}, "n", "F"},
      {{"M", 'M', 10, 0, 1}, "          ", "          "},
      {{"M", 'M', 10, 0, 1}, "0000000012", "0000000012"},
      {{"M", 'M', 10, 0, 1}, "         0", "         0"},
      {{"I", 'N', 6, 0, 1}, "  0042", "  0042"},
  };
  for (const auto& c : cases) {
    const std::string stored(c.stored, c.field.length);
    SCOPED_TRACE(std::string(1, c.field.type) + " '" + stored + "'");
    const std::vector<uint8_t> slot = ScatterOne(c.field, stored);
    EXPECT_EQ(GatherOne(c.field, slot, stored, qv::GatherUnchanged::KeepText), stored);
    EXPECT_EQ(GatherOne(c.field, slot, stored, qv::GatherUnchanged::WriteValue), c.new_record);
  }
  // A changed value is written as ever; a memo taken away leaves blanks.
  qv::DbfField l{"L", 'L', 1, 0, 1};
  EXPECT_EQ(GatherOne(l, {1}, "?", qv::GatherUnchanged::KeepText), "T");
  qv::DbfField n{"I", 'N', 6, 0, 1};
  EXPECT_EQ(GatherOne(n, Int(7), "      ", qv::GatherUnchanged::KeepText), "     7");
  qv::DbfField m{"M", 'M', 10, 0, 1};
  EXPECT_EQ(GatherOne(m, Int(0), "        12", qv::GatherUnchanged::KeepText), "          ");
  EXPECT_EQ(GatherOne(m, Int(3), "          ", qv::GatherUnchanged::KeepText), "         3");
}

// Every value is written as its exact decimal expansion rounded to the
// declared decimals, whatever its size and however many decimals there are.
TEST_F(RecordImageTest, NumbersGatherTheExactValueRounded) {
  const double values[] = {0.1,   -0.1,    2.675,  1.005,   -1.005,  123456.789,
                           1e-7,  -4.5e-5, 3.0e11, 7.25e15, -9.9e20, 1.5e30,
                           1e-30, 0.5,     -0.5,   2.5,     1234.5,  999999.995};
  for (double v : values) {
    for (int decimals : {1, 2, 3, 5, 8, 12, 19, 20, 30}) {
      SCOPED_TRACE(testing::Message() << v << " with " << decimals << " decimals");
      std::vector<uint8_t> slot = Real(v);
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.*f", decimals, qv::DecodeReal48(slot.data()));
      std::string want = buf;
      if (want[0] == '-' && want.find_first_not_of("-0.") == std::string::npos) want.erase(0, 1);
      qv::DbfField n{"N", 'N', 80, static_cast<uint8_t>(decimals), 1};
      EXPECT_EQ(GatherOne(n, slot), std::string(80 - want.size(), ' ') + want);
    }
  }
}

TEST_F(RecordImageTest, NumbersScatter) {
  struct Case {
    uint8_t length, decimals;
    const char* text;
    double value;
  } cases[] = {
      {6, 2, " 12.50", 12.5},    {6, 2, "-1.5  ", -1.5},
      {6, 2, "      ", 0},       {6, 2, "******", 0},
      {6, 2, "  1a.5", 0},       {6, 2, "   .25", 0.25},
      {5, 0, "  -42", -42},      {5, 0, "*****", 0},
      {5, 0, "     ", 0},        {5, 0, "  +17", 17},
      {9, 3, "1.5E3    ", 1500}, {9, 3, " -2.5e-2 ", -0.025},
      {5, 0, " 4 2 ", 0},        {12, 0, "999999999999", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
    qv::DbfField n{"N", 'N', c.length, c.decimals, 1};
    std::vector<uint8_t> slot = ScatterOne(n, c.text);
    if (c.decimals > 0) {
      EXPECT_EQ(qv::DecodeReal48(slot.data()), qv::RoundToReal48(c.value));
    } else {
      EXPECT_EQ(slot, Int(static_cast<int32_t>(c.value)));
    }
  }
  qv::DbfField m{"M", 'M', 10, 0, 1};
  EXPECT_EQ(ScatterOne(m, "        -5"), Int(-5));
  EXPECT_EQ(ScatterOne(m, "          "), Int(0));
  EXPECT_EQ(ScatterOne(m, "       123"), Int(123));
}

TEST_F(RecordImageTest, LogicalsAndDeletedFlag) {
  qv::DbfField l{"L", 'L', 1, 0, 1};
  for (char c : std::string("TtYy")) EXPECT_EQ(ScatterOne(l, std::string(1, c))[0], 1) << c;
  for (char c : std::string("NnFf? 1")) EXPECT_EQ(ScatterOne(l, std::string(1, c))[0], 0) << c;
  EXPECT_EQ(GatherOne(l, {1}), "T");
  EXPECT_EQ(GatherOne(l, {0x80}), "T");
  EXPECT_EQ(GatherOne(l, {0}), "F");

  qv::DbfFile dbf = Table({{"L", 'L', 1, 0, 0}});
  std::vector<uint8_t> image(2);
  for (char flag : std::string("* #\x2A")) {
    dbf.record[0] = static_cast<uint8_t>(flag);
    qv::ScatterRecord(dbf, image.data());
    EXPECT_EQ(image[0], flag == '*' ? 1 : 0) << flag;
  }
  image = {5, 1};
  qv::GatherRecord(dbf, image.data());
  EXPECT_EQ(Text(dbf), "*T");
  image = {0, 0};
  qv::GatherRecord(dbf, image.data());
  EXPECT_EQ(Text(dbf), " F");
}

TEST_F(RecordImageTest, FieldsBeyondTheRecordLengthStayInsideTheBuffer) {
  // A foreign header may state a record length shorter than its fields, and
  // a date field may be declared short.
  qv::DbfFile dbf = Table({{"C", 'C', 4, 0, 0}, {"D", 'D', 3, 0, 0}}, " abcd199");
  dbf.record_length = 2;
  dbf.record.resize(2);
  std::vector<uint8_t> image(qv::RecordImageSize(dbf), 0xCC);
  ASSERT_EQ(image.size(), 1u + 5 + 6);
  qv::ScatterRecord(dbf, image.data());
  EXPECT_EQ(image[1], 4);
  EXPECT_EQ(image[2], 'a');
  EXPECT_EQ(image[3], ' ');
  EXPECT_LE(image[6], 5);  // the date text is cut to its slot
  qv::GatherRecord(dbf, image.data());
  EXPECT_EQ(dbf.record.size(), 8u);
  EXPECT_EQ(Text(dbf).substr(0, 5), " a   ");  // what lay beyond reads as blanks
}

}  // namespace
