// Building index files: the bytes of header, anchors and nodes; the shape of
// the bottom-up tree; unique tags and FOR conditions; the external sort
// giving the same file as the in-memory one; progress calls; messages.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "engine/index/index_internal.h"
#include "engine/platform/files.h"
#include "engine/platform/system.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "index/index_testing.h"

namespace indextest {
namespace {

using qvtest::ReadBytes;

// Builds indexes from tables with known rows and checks the result largely in the raw bytes of the
// file. The path through those bytes is: the entry at 512 + 32 * tag number gives the tag's anchor
// block, the anchor's first four bytes give the root, and CollectLeaves descends from there. Block
// numbers count units of 512 bytes while a node or an anchor takes 1024, so neighbours are two
// apart and the first node, after 2048 bytes of header, is block 4. The build limits and the
// progress hook are process-wide and outlive a MakeIndex call, so they must be set before the
// build they are meant for.
class BuildTest : public IndexTest {};

// All leaf entries of a tag in tree order, read straight from the file:
// (record number, key bytes).
void CollectLeaves(const std::vector<uint8_t>& file, uint32_t block, int e, int k,
                   std::vector<std::pair<uint32_t, std::string>>* out, int depth = 0) {
  // Bounds the descent if the pointers form a cycle. A fatal assertion returns only from this
  // call; the callers above it carry on with their next entry.
  ASSERT_LT(depth, 20);
  std::vector<uint8_t> node = BlockBytes(file, block);
  ASSERT_EQ(node.size(), 1024u) << block;
  const int n = U16(node, 0);
  // The pointer after the last entry tells the two kinds of node apart: zero marks a leaf,
  // anything else is one more child. With n = 50 and e = 20 it lies at 8 + 1000 = 1008.
  const uint32_t trailing = U32(node, 8 + static_cast<size_t>(n) * e);
  for (int i = 0; i < n; ++i) {
    const size_t at = 8 + static_cast<size_t>(i) * e;
    // In a leaf this number is a record, in a branch the block of a child node.
    const uint32_t p = U32(node, at);
    if (trailing == 0) {
      out->push_back({p, std::string(reinterpret_cast<const char*>(node.data() + at + 4), k)});
    } else {
      CollectLeaves(file, p, e, k, out, depth + 1);
    }
  }
  // The trailing child holds the keys above the last entry, so it must come after the loop or the
  // output would no longer be in tree order.
  if (trailing != 0) CollectLeaves(file, trailing, e, k, out, depth + 1);
}

TEST_F(BuildTest, EmptyTableGivesAnEmptyRootLeafAndTheAnchorBytes) {
  tabletest::MakeTable("cust.dbf", {Def("NAME", 'C', 10)});
  UseExclusive("cust.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, ""));
  std::vector<uint8_t> f = ReadBytes("cust.mdx");
  // 2048 bytes of header, then one node and one anchor of 1024 each: blocks 4 and 6.
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_EQ(f[28], 1);              // tags in use
  EXPECT_EQ(U32(f, 32), 6u);        // block hint: the anchor
  EXPECT_EQ(U32(f, 512 + 32), 6u);  // tag 1's anchor block
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 512 + 36)), "NAME");
  EXPECT_EQ(f[512 + 32 + 19], 2);
  EXPECT_EQ(f[512 + 32 + 20], 'C');
  EXPECT_EQ(f[512 + 17], 1);  // entry 0: tag 1 is the root of the name tree
  std::vector<uint8_t> root = BlockBytes(f, 4);
  EXPECT_EQ(root, std::vector<uint8_t>(1024, 0));
  std::vector<uint8_t> a = BlockBytes(f, 6);
  std::vector<uint8_t> expected(1024, 0);
  expected[0] = 4;     // root block
  expected[8] = 0x10;  // options
  expected[9] = 'C';
  expected[12] = 10;  // key length
  // A 4-byte pointer and 10 key bytes are padded to 16; after the 8 bytes before the entries, 1016
  // / 16 leaves room for 63 whole entries.
  expected[14] = 63;  // keys per node
  expected[18] = 16;  // entry length
  std::memcpy(expected.data() + 24, "NAME", 4);
  EXPECT_EQ(a, expected);
}

TEST_F(BuildTest, FiftyOneNumericKeysCloseTheFirstLeafUnderABranchRoot) {
  std::vector<std::vector<std::string>> rows;
  // Record i holds 52 - i, so key order is the reverse of record order and an unsorted build would
  // show. 51 keys are one more than a node of 20-byte entries can take.
  for (int i = 1; i <= 51; ++i) rows.push_back({Num(52 - i, 5, 0)});
  MakeRows("t.dbf", {Def("N", 'N', 5)}, rows);
  UseExclusive("t.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("N", "N")}, ""));
  std::vector<uint8_t> f = ReadBytes("t.mdx");
  // Nodes are laid out as they are finished: the two leaves, then the root that points to them,
  // then the anchor, at blocks 4, 6, 8 and 10.
  ASSERT_EQ(f.size(), 2048u + 4 * 1024);
  std::vector<uint8_t> leaf1 = BlockBytes(f, 4);
  std::vector<uint8_t> leaf2 = BlockBytes(f, 6);
  std::vector<uint8_t> root = BlockBytes(f, 8);
  std::vector<uint8_t> anchor = BlockBytes(f, 10);
  EXPECT_EQ(U32(anchor, 0), 8u);
  EXPECT_EQ(anchor[9], 'N');
  EXPECT_EQ(U16(anchor, 12), 12);
  EXPECT_EQ(U16(anchor, 14), 50);
  EXPECT_EQ(U16(anchor, 16), 1);
  EXPECT_EQ(U16(anchor, 18), 20);
  EXPECT_EQ(U16(leaf1, 0), 50);
  EXPECT_EQ(U32(leaf1, 8), 51u);           // key 1 is record 51
  EXPECT_EQ(U32(leaf1, 8 + 49 * 20), 2u);  // key 50 is record 2
  EXPECT_EQ(U32(leaf1, 8 + 50 * 20), 0u);  // a leaf
  EXPECT_EQ(U16(leaf2, 0), 1);
  EXPECT_EQ(U32(leaf2, 8), 1u);  // key 51
  EXPECT_EQ(U16(root, 0), 1);
  EXPECT_EQ(U32(root, 8), 4u);  // first leaf, with its last key
  // A branch entry carries the highest key of its child. Entry 49 of the leaf starts at 8 + 49 *
  // 20 = 988 and its key 4 bytes later, at 992.
  EXPECT_EQ(std::memcmp(root.data() + 12, leaf1.data() + 8 + 49 * 20 + 4, 12), 0);
  EXPECT_EQ(U32(root, 28), 6u);  // trailing pointer: the second leaf
  // The NumericKey of 50 with 0 decimals, and the unused last 4 bytes.
  const uint8_t fifty[12] = {0x36, 0x29, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(leaf1.data() + 8 + 49 * 20 + 4, fifty, 12), 0);
  EXPECT_EQ(U32(leaf1, 8 + 49 * 20 + 16), 0u);
}

// A tag of one number field takes its keys from the stored digits; for
// numbers a double holds exactly they are the keys the evaluated value
// gives, byte for byte (the leaf of AMOUNT equals the leaf of AMOUNT + 0),
// also for another writer's texts with fewer decimals or a sign.
TEST_F(BuildTest, KeysFromStoredDigitsEqualThoseOfExactDoubles) {
  const std::vector<std::vector<std::string>> rows = {
      {"       12.50"}, {"       -3.25"}, {"        0.00"}, {"  1000000.75"},
      {"         .5 "}, {"         +7"},  {"       -0.00"}, {"999999999.99"}};
  std::vector<std::vector<uint8_t>> leaves;
  for (const char* key : {"AMOUNT", "AMOUNT + 0"}) {
    SCOPED_TRACE(key);
    qv::CloseArea();
    MakeRows("t.dbf", {Def("AMOUNT", 'N', 12, 2)}, rows);
    std::remove("t.mdx");
    UseExclusive("t.dbf");
    ASSERT_TRUE(qv::MakeIndex({Tag("A", key)}, ""));
    leaves.push_back(BlockBytes(ReadBytes("t.mdx"), 4));
    ASSERT_EQ(U16(leaves.back(), 0), rows.size());
  }
  EXPECT_EQ(leaves[0], leaves[1]);
}

TEST_F(BuildTest, UniqueTagKeepsTheLowestRecordOfEachKey) {
  // "A" stands in records 3 and 7; only record 3 may reach the leaves. The other keys are out of
  // order, so the records come back as 3, 5, 6, 4, 1, 2.
  MakeRows("u.dbf", {Def("K", 'C', 1)}, {{"X"}, {"Y"}, {"A"}, {"W"}, {"B"}, {"V"}, {"A"}});
  UseExclusive("u.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("K", "K", "", false, true)}, ""));
  std::vector<uint8_t> f = ReadBytes("u.mdx");
  std::vector<std::pair<uint32_t, std::string>> leaves;
  CollectLeaves(f, 4, 8, 1, &leaves);
  const std::vector<std::pair<uint32_t, std::string>> expected = {{3, "A"}, {5, "B"}, {6, "V"},
                                                                  {4, "W"}, {1, "X"}, {2, "Y"}};
  EXPECT_EQ(leaves, expected);
  std::vector<uint8_t> anchor = BlockBytes(f, 6);
  // The plain tag of the first test has 0x10 here and 0 at byte 23; unique adds 0x40 and sets that
  // byte.
  EXPECT_EQ(anchor[8], 0x50);
  EXPECT_EQ(anchor[23], 1);
}

TEST_F(BuildTest, ForConditionThatNothingSatisfiesGivesAnEmptyTagWithoutKeys) {
  MakeRows("f.dbf", {Def("A", 'N', 6, 0)}, {{Num(5, 6, 0)}, {Num(7, 6, 0)}});
  UseExclusive("f.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("RICH", "A", "A > 90000"), Tag("ALL", "A", "A > 6")}, ""));
  std::vector<uint8_t> f = ReadBytes("f.mdx");
  std::vector<uint8_t> a1 = BlockBytes(f, U32(f, 512 + 32));
  // Byte 245 is 1 for both tags, as both have a FOR condition. Byte 246 differs: 0 where no record
  // passed, 1 where at least one key went in.
  EXPECT_EQ(a1[245], 1);
  EXPECT_EQ(a1[246], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a1.data() + 762)), "A > 90000");
  EXPECT_EQ(BlockBytes(f, U32(a1, 0)), std::vector<uint8_t>(1024, 0));
  std::vector<uint8_t> a2 = BlockBytes(f, U32(f, 512 + 64));
  EXPECT_EQ(a2[245], 1);
  EXPECT_EQ(a2[246], 1);
  std::vector<std::pair<uint32_t, std::string>> leaves;
  CollectLeaves(f, U32(a2, 0), 20, 12, &leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first, 2u);
}

TEST_F(BuildTest, DescendingDateTagStoresTheSameKeysInReverseOrder) {
  MakeRows("d.dbf", {Def("D", 'D', 8)}, {{"20240105"}, {"19991231"}, {""}, {"20240105"}});
  UseExclusive("d.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("UP", "D"), Tag("DOWN", "D", "", true)}, ""));
  std::vector<uint8_t> f = ReadBytes("d.mdx");
  std::vector<std::pair<uint32_t, std::string>> up, down;
  // Read from the inside out: tag entry, anchor block, root block. An 8-byte date key with its
  // pointer makes the entry length 12.
  CollectLeaves(f, U32(BlockBytes(f, U32(f, 512 + 32)), 0), 12, 8, &up);
  CollectLeaves(f, U32(BlockBytes(f, U32(f, 512 + 64)), 0), 12, 8, &down);
  ASSERT_EQ(up.size(), 4u);
  // Blank dates are 1e100 and sort after every real date; equal keys by record.
  EXPECT_EQ(up[0].first, 2u);
  EXPECT_EQ(up[1].first, 1u);
  EXPECT_EQ(up[2].first, 4u);
  EXPECT_EQ(up[3].first, 3u);
  double blank;
  std::memcpy(&blank, up[3].second.data(), 8);
  EXPECT_EQ(blank, 1e100);
  double d2;
  std::memcpy(&d2, up[0].second.data(), 8);
  EXPECT_EQ(d2, qv::DtosToDayNumber("19991231"));
  // Only the order of the keys is reversed. The two equal dates still come as record 1 before
  // record 4, so this is not simply the ascending list read backwards.
  EXPECT_EQ(down[0].first, 3u);
  EXPECT_EQ(down[1].first, 1u);
  EXPECT_EQ(down[2].first, 4u);
  EXPECT_EQ(down[3].first, 2u);
  // The key bytes are stored unchanged in a descending tag; the direction is in the anchor's
  // options, where 0x08 joins 0x10.
  EXPECT_EQ(down[0].second, up[3].second);
  EXPECT_EQ(BlockBytes(f, U32(f, 512 + 64))[8], 0x18);
}

// Builds the same table twice, once spilling runs to the temporary file
// and once in memory; the index files must be identical byte for byte.
void CompareSpillWithMemory(int records, size_t small_slots, size_t large_slots) {
  std::mt19937 rng(7);
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < records; ++i) {
    std::string name;
    for (int c = 0; c < 3; ++c) name += static_cast<char>('A' + rng() % 6);
    rows.push_back({name, Num(static_cast<double>(rng() % 500) / 4.0 - 50, 8, 2)});
  }
  MakeRows("big.dbf", {Def("NAME", 'C', 5), Def("AMT", 'N', 8, 2)}, rows);
  qv::Select(1);
  qv::USE("big.dbf exclusive");
  const std::vector<qv::TagDefinition> defs = {Tag("NAME", "NAME"), Tag("AMT", "AMT", "", true),
                                               Tag("UN", "NAME", "AMT > 0", false, true)};
  qv::Indexes().BuildMaxSlots = large_slots;
  ASSERT_TRUE(qv::MakeIndex(defs, "mem"));
  qv::Indexes().BuildMaxSlots = small_slots;
  ASSERT_TRUE(qv::MakeIndex(defs, "spill"));
  std::vector<uint8_t> a = ReadBytes("mem.mdx");
  std::vector<uint8_t> b = ReadBytes("spill.mdx");
  ASSERT_GT(a.size(), 4096u);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  // And the leaves hold every record once, in tag order.
  std::vector<std::pair<uint32_t, std::string>> leaves;
  CollectLeaves(a, U32(BlockBytes(a, U32(a, 512 + 32)), 0), 12, 5, &leaves);
  ASSERT_EQ(leaves.size(), static_cast<size_t>(records));
  for (size_t i = 1; i < leaves.size(); ++i) {
    ASSERT_TRUE(leaves[i - 1].second < leaves[i].second ||
                (leaves[i - 1].second == leaves[i].second && leaves[i - 1].first < leaves[i].first))
        << i;
  }
}

// Leftover work files of the build in `dir`.
int TempFilesIn(const std::string& dir) {
  // A directory that cannot be opened also counts as 0, so callers must name one that exists.
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "QVP", 3) == 0;
    closedir(d);
  }
  return n;
}

// A disk too full for the tag is refused before anything is read (227); a
// temporary file that cannot be written or created ends the build with the
// file's error. Each time the table stays on its record, no work file is
// left, and the next build succeeds.
TEST_F(BuildTest, AFullDiskAndAFailingTemporaryFileEndTheBuildCleanly) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({std::to_string(i * 7919 % 3001)});
  MakeRows("t.dbf", {Def("NAME", 'C', 5)}, rows);
  ASSERT_EQ(mkdir("tmp", 0700), 0);
  const char* had = getenv("TMPDIR");
  struct RestoreTmp {
    std::optional<std::string> was;
    ~RestoreTmp() {
      if (was) {
        setenv("TMPDIR", was->c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
      qv::Indexes().BuildMaxSlots = 8189;
    }
  } restore{had != nullptr ? std::optional<std::string>(had) : std::nullopt};
  ASSERT_EQ(setenv("TMPDIR", "tmp", 1), 0);
  qv::Select(1);
  qv::USE("t.dbf exclusive");
  const std::vector<qv::TagDefinition> defs = {Tag("NAME", "NAME")};
  qv::Indexes().BuildMaxSlots = 97;  // spills
  struct Case {
    const char* what;
    std::function<void()> arm;
    uint16_t code;
  };
  const Case cases[] = {
      {"full disk", [] { qv::platform::SetDiskFreeOverride(20); }, 227},
      {"write",
       [] {
         qv::platform::InjectFileFault(
             qv::platform::FileFault(qv::platform::FileOp::kWrite, 1).OnPath("tmp/QVP"));
       },
       qv::platform::kWriteError},
      {"write cut short",
       [] {
         qv::platform::InjectFileFault(qv::platform::FileFault(qv::platform::FileOp::kWrite, 1, EIO)
                                           .Written(5)
                                           .OnPath("tmp/QVP"));
       },
       qv::platform::kWriteError},
      {"no temporary directory", [] { setenv("TMPDIR", "no/such/dir", 1); },
       qv::platform::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv::GO(17);
    qv::Errors().ErrorCode = 0;
    c.arm();
    {
      qv::QuietErrors quiet;
      EXPECT_FALSE(qv::MakeIndex(defs, "x"));
    }
    const int hits = qv::platform::FileFaultHits();
    qv::platform::ClearFileFault();
    qv::platform::SetDiskFreeOverride(std::nullopt);
    setenv("TMPDIR", "tmp", 1);
    EXPECT_EQ(qv::Errors().ErrorCode, c.code) << qv::Errors().ErrorMessage;
    if (c.code == 227) {
      EXPECT_EQ(qv::Errors().ErrorMessage.rfind("Available disk space: 20 KBytes;needed: ", 0), 0u)
          << qv::Errors().ErrorMessage;
    }
    if (c.code == qv::platform::kWriteError) {
      EXPECT_EQ(hits, 1);
    }
    EXPECT_EQ(qv::RecNo(), 17);
    EXPECT_EQ(TempFilesIn("tmp"), 0);
    qv::Errors().ErrorCode = 0;
  }
  ASSERT_TRUE(qv::MakeIndex(defs, "x")) << qv::Errors().ErrorMessage;
  EXPECT_EQ(TempFilesIn("tmp"), 0);
  ASSERT_TRUE(qv::SetIndexTo("x"));
  EXPECT_EQ(Walk(true).size(), 3000u);
}

TEST_F(BuildTest, SpilledRunsMergeToTheSameTreeAsTheInMemorySort) {
  CompareSpillWithMemory(3000, 97, 8189);
}

TEST_F(BuildTest, ManyRunsMergeInPassesToTheInMemoryTree) {
  qv::Indexes().BuildMinMergeItems = 1000;  // at most 3 runs per merge: several passes
  CompareSpillWithMemory(3000, 97, 8189);
  qv::Indexes().BuildMinMergeItems = 64;
}

TEST_F(BuildTest, MoreThan8189RecordsSpillAndMergeToTheInMemoryTree) {
  CompareSpillWithMemory(20000, 8189, 100000);
}

TEST_F(BuildTest, KeysEvaluatedAndSortedOnSeveralThreadsGiveTheSameFile) {
  // Enough records for the keys to go to workers; keys of every type, both
  // ways, with common leading bytes, negative numbers, numbers of sixteen
  // digits, keys alike in their first eight bytes and blank dates, a
  // condition, a unique tag, a key of the date layout (the workers take the
  // builder's settings), a key that cannot be evaluated on a worker
  // (another area's field: built on one thread), a tag that fails between
  // the others, all tags made in one pass or each on its own (small runs:
  // the workers spill and merge too).
  std::mt19937 rng(11);
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 60000; ++i) {
    std::string name;
    for (int c = 0; c < 4; ++c) name += static_cast<char>('A' + rng() % 20);
    char born[9];
    std::snprintf(born, sizeof born, "%04d%02d%02d", 1950 + static_cast<int>(rng() % 60),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    rows.push_back({name, Num(static_cast<double>(rng() % 20000) / 4.0 - 50, 8, 2),
                    rng() % 40 ? born : "", rng() % 3 ? "T" : "F",
                    "1234567890123" + std::to_string(100 + rng() % 900)});
  }
  MakeRows("par.dbf",
           {Def("NAME", 'C', 6), Def("AMT", 'N', 8, 2), Def("BORN", 'D', 8), Def("OK", 'L', 1),
            Def("BIG", 'N', 18)},
           rows);
  MakeRows("other.dbf", {Def("CODE", 'C', 3)}, {{"XY"}});
  qv::Select(2);
  qv::USE("other.dbf");
  qv::Select(1);
  qv::USE("par.dbf exclusive");
  qv::Dates().CenturyOn = true;
  const std::vector<qv::TagDefinition> defs = {
      Tag("NAME", "NAME"),
      Tag("AMT", "AMT", "", true),
      Tag("BORN", "BORN"),
      Tag("BORNDOWN", "BORN", "", true),
      Tag("LOGIC", "OK"),
      Tag("MIX", "UPPER(NAME)+DTOC(BORN)", "OK"),
      Tag("LONG", "'Person number '+NAME", "", true),
      Tag("PAD", "LEFT(NAME,2)+'--------'+NAME"),
      Tag("BIG", "BIG", "", true),
      Tag("WIDE", "NAME+SPACE(94)"),  // nine keys a node: a deep tree
      Tag("WIDEUN", "NAME+SPACE(94)", "OK", false, true),
      Tag("UN", "LEFT(NAME,2)", "AMT > 0", false, true),
      Tag("OTHER", "NAME+OTHER->CODE")};
  auto build = [&](const std::string& name) {
    qv::QuietErrors quiet;
    EXPECT_FALSE(qv::MakeIndex(defs, name)) << name;
    std::vector<std::string> list;
    qv::ReadTagList(list, name);
    EXPECT_EQ(list.size(), 2 * (defs.size() - 1)) << name;  // all but LOGIC
    qv::Errors().ErrorCode = 0;
  };
  qv::Indexes().BuildMaxSlots = 3000;
  qv::SetThreadCount(1);
  build("one");
  const size_t batch = qv::Indexes().BuildBatchBytes;
  struct Run {
    int threads;
    size_t batch_bytes;
  };
  for (const Run& run : {Run{2, batch}, Run{7, batch}, Run{3, 0}}) {
    qv::SetThreadCount(run.threads);
    qv::Indexes().BuildBatchBytes = run.batch_bytes;
    const std::string name = "many" + std::to_string(run.threads);
    build(name);
    EXPECT_TRUE(ReadBytes("one.mdx") == ReadBytes(name + ".mdx")) << run.threads;
  }
  qv::SetThreadCount(0);
  qv::Indexes().BuildMaxSlots = 8189;
  qv::Indexes().BuildBatchBytes = batch;
  qv::Dates().CenturyOn = false;
}

// A write of the index that fails while tags are built on several threads
// fails its tag with the write's error; the tags in the file are sound,
// the table stays on its record, and the next build gives the file one
// thread gives.
TEST_F(BuildTest, AFailingWriteOnSeveralThreadsEndsTheBuildCleanly) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 60000; ++i)
    rows.push_back({std::to_string(i * 7919 % 60013), Num(i % 997, 5, 0)});
  MakeRows("w.dbf", {Def("NAME", 'C', 6), Def("N", 'N', 5)}, rows);
  qv::Select(1);
  qv::USE("w.dbf exclusive");
  const std::vector<qv::TagDefinition> defs = {Tag("NAME", "NAME"), Tag("N", "N"),
                                               Tag("BOTH", "NAME+STR(N,5)")};
  qv::SetThreadCount(1);
  ASSERT_TRUE(qv::MakeIndex(defs, "one")) << qv::Errors().ErrorMessage;
  qv::SetThreadCount(4);
  for (int nth : {2, 3, 6}) {
    SCOPED_TRACE(nth);
    qv::GO(17);
    qv::platform::InjectFileFault(
        qv::platform::FileFault(qv::platform::FileOp::kWrite, nth).OnPath("x.mdx"));
    qv::Errors().LastErrorCode = 0;
    {
      qv::QuietErrors quiet;
      EXPECT_FALSE(qv::MakeIndex(defs, "x"));
    }
    qv::platform::ClearFileFault();
    // Reported, and the build went on with the next tag.
    EXPECT_EQ(qv::Errors().LastErrorCode, qv::platform::kWriteError);
    EXPECT_EQ(qv::Errors().ErrorMessage, " [MakeIndex]");
    EXPECT_EQ(qv::RecNo(), 17);
    qv::Errors().ErrorCode = 0;
    std::vector<std::string> list;
    qv::ReadTagList(list, "x");
    EXPECT_LT(list.size(), 2 * defs.size());
    ASSERT_TRUE(qv::SetIndexTo("x")) << qv::Errors().ErrorMessage;
    EXPECT_EQ(qv::CheckIndex(), std::vector<std::string>());
    qv::CloseIndex();
  }
  ASSERT_TRUE(qv::MakeIndex(defs, "x")) << qv::Errors().ErrorMessage;
  EXPECT_TRUE(ReadBytes("one.mdx") == ReadBytes("x.mdx"));
  qv::SetThreadCount(0);
}

// At namespace scope so that the hook, a lambda without captures, can reach it.
int progress_calls = 0;

TEST_F(BuildTest, ProgressHookIsCalledExactlyItsCountPerTag) {
  // The counts lie below and above the 100 calls asked for: with 0 or 7 records the build must
  // still make up the full number, with 1000 it must skip records between calls.
  for (int records : {0, 7, 1000}) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < records; ++i) rows.push_back({Num(i, 5, 0)});
    const std::string name = "p" + std::to_string(records) + ".dbf";
    MakeRows(name, {Def("N", 'N', 5)}, rows);
    UseExclusive(name);
    qv::SetBuildProgress([] { ++progress_calls; }, 100);
    // Values start at 0, so "N < 0" admits no record; the calls must not depend on how many keys
    // are entered.
    for (const std::string& cond : {std::string(), std::string("N < 0")}) {
      progress_calls = 0;
      ASSERT_TRUE(qv::MakeIndex({Tag("N", "N", cond)}, ""));
      EXPECT_EQ(progress_calls, 100) << records << " " << cond;
    }
    progress_calls = 0;
    ASSERT_TRUE(qv::MakeIndex({Tag("A", "N"), Tag("B", "STR(N)")}, ""));
    EXPECT_EQ(progress_calls, 200) << records;
    // The hook stays installed until it is replaced, so it is removed before the next table is
    // made.
    qv::SetBuildProgress(nullptr, 0);
    qv::CloseArea();
  }
}

TEST_F(BuildTest, TheTableIsBackOnItsRecordAfterABuild) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 9; ++i) rows.push_back({"N" + std::to_string(i)});
  MakeRows("r.dbf", {Def("NAME", 'C', 4)}, rows);
  UseExclusive("r.dbf");
  qv::GO(5);
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, ""));
  EXPECT_EQ(qv::RecNo(), 5);
  // The record number alone could be right over a stale buffer, so the field text is checked too,
  // and then the raw record with the deletion flag in front.
  EXPECT_EQ(tabletest::ImageText(1), "N5  ");
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(qv::CurrentWorkArea()->table.record.data()), 5),
      " N5  ");
}

TEST_F(BuildTest, ASecondTagOfTheSameNameReplacesTheFirst) {
  MakeRows("s.dbf", {Def("A", 'C', 2), Def("B", 'C', 3)}, {{"x", "y"}});
  UseExclusive("s.dbf");
  // "k" replaces "K", so names match regardless of case. The new tag goes behind OTHER instead of
  // into the old place and is listed in upper case with the expression of the later definition.
  ASSERT_TRUE(qv::MakeIndex({Tag("K", "A"), Tag("OTHER", "B"), Tag("k", "B")}, ""));
  std::vector<uint8_t> f = ReadBytes("s.mdx");
  EXPECT_EQ(f[28], 2);
  std::vector<std::string> list;
  qv::ReadTagList(list, "s");
  EXPECT_EQ(list, (std::vector<std::string>{"OTHER,F,F,B", "", "K,F,F,B", ""}));
}

TEST_F(BuildTest, FailuresReportTheirCodeAndMessageAndKeepEarlierTags) {
  MakeRows("e.dbf", {Def("NAME", 'C', 5), Def("OK", 'L', 1)}, {{"ab", "T"}});
  UseExclusive("e.dbf");
  struct Case {
    qv::TagDefinition def;
    uint16_t code;
    std::string message;
  };
  const Case cases[] = {
      {Tag("BADFOR", "NAME", "NAME +"), 0, "Invalid FOR expression for BADFOR [AddIndexTag()]"},
      {Tag("LOGIC", "OK"), 254, "Wrong parser return type [AddIndexTag()]"},
      {Tag("EMPTY", "TRIM(\"  \")"), 266,
       "Incorrect key length: Must be 1 to 100. [AddIndexTag()]"},
      {Tag("LONG", std::string(221, 'A')), 300,
       "Expression length exceeds 100 bytes [AddIndexTag()]"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(qv::MakeIndex({Tag("FIRST", "NAME"), c.def}, ""));
    if (c.code != 0) {
      EXPECT_EQ(qv::Errors().ErrorCode, c.code) << c.message;
    }
    EXPECT_NE(qv::Errors().ErrorCode, 0);
    EXPECT_EQ(qv::Errors().ErrorMessage, c.message);
    std::vector<std::string> list;
    qv::ReadTagList(list, "");
    qv::Errors().ErrorCode = 0;
    qv::ReadTagList(list, "e.mdx");
    EXPECT_EQ(list, (std::vector<std::string>{"FIRST,F,F,NAME", ""})) << c.message;
  }
}

}  // namespace
}  // namespace indextest
