// Damaged index files: wrong counts, node pointers out of the file, cycles
// of node pointers, anchors pointing nowhere. Each is an error, never a
// crash or an endless walk.
#include "engine/services/errors.h"
#include "index/index_testing.h"

namespace indextest {
namespace {

class DamageTest : public IndexTest {
 protected:
  // 300 keys of 6 bytes (84 per node): leaves at blocks 4, 6, 8 and 10, the
  // root at 12 with three entries and the trailing pointer, the anchor at 14.
  void SetUp() override {
    IndexTest::SetUp();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 300; ++i) rows.push_back({"K" + std::to_string(1000 + (i * 7) % 300)});
    MakeRows("t.dbf", {Def("NAME", 'C', 6)}, rows);
    UseExclusive("t.dbf");
    ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, ""));
    qv::CloseArea();
    good_ = qvtest::ReadBytes("t.mdx");
    ASSERT_EQ(good_.size(), 2048u + 6 * 1024);
    ASSERT_EQ(U32(good_, 14 * 512), 12u);
    ASSERT_EQ(U16(good_, 12 * 512), 3);
  }

  // Opens the damaged file and walks and searches it; answers whether any
  // step reported an error. Every way through must end.
  bool Exercise(const std::vector<uint8_t>& bytes) {
    qvtest::WriteBytes("t.mdx", bytes);
    bool failed = false;
    try {
      UseExclusive("t.dbf");
      if (!qv::SetIndexTo("")) return true;
      for (bool forward : {true, false}) {
        size_t steps = 0;
        forward ? qv::GoTop() : qv::GoBottom();
        while (qv::Errors().ErrorCode == 0 && !(forward ? qv::dEOF() : qv::dBOF()) &&
               steps++ < 2000) {
          qv::SKIP(forward ? 1 : -1);
        }
        failed = failed || qv::Errors().ErrorCode != 0 || steps > 300;
        qv::Errors().ErrorCode = 0;
      }
      qv::Find("K1150");
      failed = failed || qv::Errors().ErrorCode != 0;
    } catch (const qv::EQuorvinError&) {
      failed = true;
    }
    qv::Errors().ErrorCode = 0;
    try {
      qv::CloseArea();
    } catch (const qv::EQuorvinError&) {
    }
    return failed;
  }

  std::vector<uint8_t> good_;
};

TEST_F(DamageTest, TheGoodFileWalksCleanly) {
  EXPECT_FALSE(Exercise(good_));
}

TEST_F(DamageTest, DamagedFilesAreErrors) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const size_t root = 12 * 512;
  const Case cases[] = {
      {"root count beyond a node", root, {0x0F, 0x27}},
      {"leaf count beyond a node", 6 * 512, {0xFF, 0x00}},
      {"child pointer out of the file", root + 8, {0xA0, 0x86, 0x01, 0x00}},
      {"child pointer to the root itself", root + 8 + 12, {12, 0, 0, 0}},
      {"trailing pointer to the root itself", root + 8 + 3 * 12, {12, 0, 0, 0}},
      {"odd child block", root + 8, {5, 0, 0, 0}},
      {"child pointer 0", root + 8 + 24, {0, 0, 0, 0}},
      {"anchor root out of the file", 14 * 512, {0xFE, 0xFF, 0, 0}},
      {"anchor key length 0", 14 * 512 + 12, {0, 0}},
      {"anchor entry length wrong", 14 * 512 + 18, {99, 0}},
      {"tag anchor block beyond the file", 512 + 32, {0x00, 0x10, 0, 0}},
      {"tag count 48", 28, {48}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good_;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.offset));
    EXPECT_TRUE(Exercise(bad)) << c.what;
  }
  // Cut short: the last anchor or node missing.
  for (size_t size : {size_t{3072}, good_.size() - 1024, good_.size() - 100}) {
    std::vector<uint8_t> bad(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_TRUE(Exercise(bad)) << size;
  }
}

// A walk in key order that meets damage stops at it with error 222 and
// the cause named: the root's third child made its first again (the walk
// comes back to a leaf it has passed, and would go round for ever), or a
// block past the end of the file.
TEST_F(DamageTest, AWalkStopsAtTheDamageWithItsCause) {
  const size_t third_child = 12 * 512 + 8 + 2 * 12;
  struct Case {
    const char* what;
    std::vector<uint8_t> pointer;
    std::string message;
  };
  const Case cases[] = {
      {"leaf met again",
       std::vector<uint8_t>(good_.begin() + 12 * 512 + 8, good_.begin() + 12 * 512 + 12),
       "Node 4 met twice in one walk of index file: %s [_FindNextRec]"},
      {"block 100000", {0xA0, 0x86, 0x01, 0x00}, "Error reading index file: %s [SeekAndRead]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good_;
    std::copy(c.pointer.begin(), c.pointer.end(),
              bad.begin() + static_cast<std::ptrdiff_t>(third_child));
    qvtest::WriteBytes("t.mdx", bad);
    UseExclusive("t.dbf");
    ASSERT_TRUE(qv::SetIndexTo(""));
    qv::GoTop();
    int steps = 0;
    while (qv::Errors().ErrorCode == 0 && !qv::dEOF() && steps < 1000) {
      qv::SKIP(1);
      ++steps;
    }
    std::string message = c.message;
    message.replace(message.find("%s"), 2, qv::IndexDescription(1));
    EXPECT_EQ(qv::Errors().ErrorCode, qv::kErrCorruptedIndex);
    EXPECT_EQ(qv::Errors().ErrorMessage, message);
    EXPECT_LT(steps, 300);
    qv::Errors().ErrorCode = 0;
    qv::CloseArea();
  }
}

}  // namespace
}  // namespace indextest
