// The bytes of the index file format: the tag name tree, the NumericKey
// encoding and its order, entry geometry, and node entry moves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/index/mdx_format.h"

namespace {

using qv::MdxHeaderImage;

// Returns the key as a vector, so that whole keys can be compared with one EXPECT_EQ. The 12 bytes
// must be there before the call, since EncodeNumericKey writes through a bare pointer.
std::vector<uint8_t> Key(double v, int dec) {
  std::vector<uint8_t> k(12);
  qv::EncodeNumericKey(v, dec, k.data());
  return k;
}

// The year is kept without its century, 2024 as 24, and the same three date bytes stand twice: at
// 1 to 3 and again at 44 to 46.
TEST(MdxHeader, FreshHeaderBytes) {
  MdxHeaderImage h;
  qv::InitMdxHeader(h, "AVERYLONGTABLENAME", 2024, 3, 7);
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[1], 24);
  EXPECT_EQ(h[2], 3);
  EXPECT_EQ(h[3], 7);
  // Of the 18 characters 15 are kept, in bytes 4 to 18. Byte 19 is the closing zero, without which
  // this read as a C string would run on into the next bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data() + 4)), "AVERYLONGTABLEN");
  EXPECT_EQ(h[19], 0);
  EXPECT_EQ(h[20], 2);
  EXPECT_EQ(h[22], 0x00);
  EXPECT_EQ(h[23], 0x04);
  EXPECT_EQ(h[24], 1);
  EXPECT_EQ(h[25], 48);
  EXPECT_EQ(h[26], 32);
  EXPECT_EQ(h[28], 0);
  EXPECT_EQ(h[44], 24);
  EXPECT_EQ(h[45], 3);
  EXPECT_EQ(h[46], 7);
}

TEST(MdxHeader, NameTreeOfNameCityZipCity2) {
  MdxHeaderImage h;
  qv::InitMdxHeader(h, "CUST", 2024, 3, 7);
  ASSERT_TRUE(qv::EnterTag(h, "NAME", 10, 'C'));
  ASSERT_TRUE(qv::EnterTag(h, "CITY", 12, 'C'));
  ASSERT_TRUE(qv::EnterTag(h, "ZIP", 14, 'C'));
  ASSERT_TRUE(qv::EnterTag(h, "city2", 16, 'C'));
  EXPECT_EQ(h[28], 4);
  struct Links {
    int lower, higher, parent;
  };
  // NAME hangs above entry 0 as entry 1. CITY is lower and ZIP higher, so they become its links 2
  // and 3. CITY2 is lower than NAME but higher than CITY, which makes it the higher link of entry
  // 2.
  const Links expected[] = {{0, 1, 0}, {2, 3, 0}, {0, 4, 1}, {0, 0, 1}, {0, 0, 2}};
  for (int t = 0; t <= 4; ++t) {
    const uint8_t* e = qv::TagEntryAt(h, t);
    EXPECT_EQ(e[16], expected[t].lower) << t;
    EXPECT_EQ(e[17], expected[t].higher) << t;
    EXPECT_EQ(e[18], expected[t].parent) << t;
  }
  // Entry 4: block, upper-case name, the fixed 2, the key type.
  const uint8_t entry4[32] = {16, 0, 0, 0, 'C', 'I', 'T', 'Y', '2', 0, 0, 0, 0, 0, 0, 0,
                              0,  0, 2, 2, 'C', 0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(qv::TagEntryAt(h, 4), entry4, 32), 0);
}

// Names meet without regard to case. The earlier A goes, B moves down to entry 1, and the new A is
// entered last with its own block 8, so the count stays 2.
TEST(MdxHeader, SameNameReplacesTheEarlierEntry) {
  MdxHeaderImage h;
  qv::InitMdxHeader(h, "T", 2024, 1, 1);
  qv::EnterTag(h, "A", 4, 'C');
  qv::EnterTag(h, "B", 6, 'C');
  qv::EnterTag(h, "a", 8, 'N');
  EXPECT_EQ(qv::TagCount(h), 2);
  EXPECT_EQ(qv::TagEntryName(h, 1), "B");
  EXPECT_EQ(qv::TagEntryName(h, 2), "A");
  EXPECT_EQ(qv::TagAnchorBlock(h, 2), 8u);
}

TEST(NumericKey, EncodingExamples) {
  struct Case {
    double value;
    int dec;
    std::vector<uint8_t> head;  // bytes 0..3; the rest are zero
  };
  // Byte 0 is 0x34 plus the digits before the point: 500 gives 0x37, and -0.05, with a zero after
  // the point, 0x33. Byte 1 holds the sign in its top bit and a digit count in bits 2 to 6: 5.50
  // counts 3, while 1, 10 and 500 without decimals count 10. The digits follow, two to a byte.
  // Minus zero carries no sign.
  const Case cases[] = {
      {5.5, 2, {0x35, 0x0D, 0x55, 0x00}},       {500, 0, {0x37, 0x29, 0x50, 0x00}},
      {-0.05, 2, {0x33, 0x85, 0x50, 0x00}},     {0, 2, {0x34, 0x01, 0x00, 0x00}},
      {1, 0, {0x35, 0x29, 0x10, 0x00}},         {10, 0, {0x36, 0x29, 0x10, 0x00}},
      {0.5, 1, {0x34, 0x05, 0x50, 0x00}},       {-0.0, 0, {0x34, 0x01, 0x00, 0x00}},
      {1234.5678, 4, {0x38, 0x21, 0x12, 0x34}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> k = Key(c.value, c.dec);
    std::vector<uint8_t> expected = c.head;
    expected.resize(12, 0);
    // The only case with digits past byte 3: its eight digits fill bytes 2 to 5.
    if (c.value == 1234.5678) {
      expected[4] = 0x56;
      expected[5] = 0x78;
    }
    EXPECT_EQ(k, expected) << c.value << " dec " << c.dec;
  }
}

TEST(NumericKey, TextEncodingLimitsAndStops) {
  uint8_t k[12];
  // Twenty digits are kept; those beyond count for the size alone (the
  // twentieth, a 0, is no significant digit).
  qv::EncodeNumericKeyText("123456789012345678901", 0, k);
  // All 21 digits before the point count for the size. The 20 kept ones fill bytes 2 to 11, so the
  // last byte holds the digits 9 and 0.
  EXPECT_EQ(k[0], 0x34 + 21);
  EXPECT_EQ((k[1] >> 2) & 0x1F, 19);
  EXPECT_EQ(k[11], 0x90);
  // So 1E20 (as a double writes it) sorts above 99999999999999999999, and
  // both above zero.
  uint8_t big[12], nines[12], zero[12];
  qv::EncodeNumericKey(1e20, 0, big);
  qv::EncodeNumericKeyText("99999999999999999999", 0, nines);
  qv::EncodeNumericKeyText("0", 0, zero);
  // The size decides before the digits do: 1E20 has 21 digits before the point, the nines only 20.
  EXPECT_EQ(qv::CompareNumericKeys(big, nines), 1);
  EXPECT_EQ(qv::CompareNumericKeys(nines, zero), 1);
  EXPECT_EQ((nines[1] >> 2) & 0x1F, 20);
  // A second point or another character ends it.
  qv::EncodeNumericKeyText("  +12.5.7", 1, k);
  // Blanks and the plus sign are passed over and ".7" is dropped, which leaves 12.5: two digits
  // before the point, three in all.
  EXPECT_EQ(k[0], 0x36);
  EXPECT_EQ(k[2], 0x12);
  EXPECT_EQ(k[3], 0x50);
  EXPECT_EQ((k[1] >> 2) & 0x1F, 3);
}

TEST(NumericKey, OrderOfNumbers) {
  // The raw bytes alone would not give this order: -10 has a larger byte 0 than -1 and still comes
  // first. Mixed decimals also set unlike digit counts against each other.
  const std::vector<std::pair<double, int>> ascending = {
      {-1000, 0}, {-10, 0}, {-1, 0},  {-0.5, 1}, {-0.05, 2}, {0, 0},   {0.05, 2},
      {0.5, 1},   {1, 0},   {1.5, 1}, {9.99, 2}, {10, 0},    {100, 0}, {12345.67, 2}};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      std::vector<uint8_t> a = Key(ascending[i].first, ascending[i].second);
      std::vector<uint8_t> b = Key(ascending[j].first, ascending[j].second);
      const int c = qv::CompareNumericKeys(a.data(), b.data());
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(c, want) << ascending[i].first << " vs " << ascending[j].first;
    }
  }
  // The same number with other decimals is the same key in tag order.
  std::vector<uint8_t> a = Key(5.5, 2);
  uint8_t b[12];
  qv::EncodeNumericKeyText("5.5", 0, b);
  EXPECT_EQ(qv::CompareNumericKeys(a.data(), b), 0);
}

TEST(Geometry, EntryLengthsAndKeysPerNode) {
  struct Case {
    char type;
    int k, e, m;
  };
  // An entry is a 4-byte pointer and the key, rounded up to a multiple of 4: a C key of 10 takes
  // 16. N takes 20, more than that sum. A node of 1024 bytes also needs 8 bytes in front and 4 for
  // the trailing pointer, so entries of 8 stop at 126: 8 + 1008 + 4 = 1020, and one more would not
  // fit.
  const Case cases[] = {{'D', 8, 12, 84},   {'N', 12, 20, 50}, {'C', 10, 16, 63},
                        {'C', 100, 104, 9}, {'C', 1, 8, 126},  {'C', 20, 24, 42}};
  for (const Case& c : cases) {
    qv::TagGeometry g = qv::GeometryOf(c.type, c.k);
    EXPECT_EQ(g.entry_length, c.e) << c.type << c.k;
    EXPECT_EQ(g.max_keys, c.m) << c.type << c.k;
  }
}

TEST(Node, InsertAndRemoveMoveTheTrailingPointer) {
  qv::NodeImage node{};
  qv::NodeView n(node.data(), 8);
  const uint8_t a[4] = {'A', 'A', 'A', 'A'};
  const uint8_t c[4] = {'C', 'C', 'C', 'C'};
  const uint8_t b[4] = {'B', 'B', 'B', 'B'};
  n.Append(1, a, 4);
  n.Append(3, c, 4);
  // The trailing pointer sits right behind the last entry, here at 8 + 2 * 8 = 24. Each insertion
  // or removal therefore has to carry it along, or an entry would overwrite it.
  n.SetTrailing(77);
  n.InsertAt(1, 2, b, 4);
  EXPECT_EQ(n.Count(), 3);
  EXPECT_EQ(n.Pointer(1), 2u);
  EXPECT_EQ(n.Key(1)[0], 'B');
  EXPECT_EQ(n.Pointer(2), 3u);
  EXPECT_EQ(n.Trailing(), 77u);
  n.RemoveAt(0);
  EXPECT_EQ(n.Count(), 2);
  EXPECT_EQ(n.Pointer(0), 2u);
  EXPECT_EQ(n.Trailing(), 77u);
  EXPECT_FALSE(n.IsLeaf());
}

}  // namespace
