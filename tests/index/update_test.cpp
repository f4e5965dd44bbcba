// Key maintenance through APPEND and REPLACE: insertion points, splits and
// new roots, unique tags and FOR conditions, removals, and a randomized run
// against a model and against rebuilt tags, with the tree's invariants
// checked from the file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "engine/platform/files.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/peekpoke.h"
#include "engine/table/recimage.h"
#include "index/index_testing.h"
#include "table/dbf_testing.h"

namespace indextest {
namespace {

class UpdateTest : public IndexTest {
 protected:
  // Puts a whole record (deletion flag first) into the image of the area.
  static void SetRecord(const std::string& bytes) {
    qv::WorkArea* wa = qv::CurrentWorkArea();
    ASSERT_EQ(bytes.size(), wa->table.record_length);
    std::memcpy(wa->table.record.data(), bytes.data(), bytes.size());
    qv::ScatterRecord(wa->table, wa->image);
  }
  static void Append(const std::string& bytes) {
    SetRecord(bytes);
    qv::APPEND();
    ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  }
  static void Replace(int32_t rec, const std::string& bytes) {
    qv::Set_Order_To(0);
    qv::GO(rec);
    SetRecord(bytes);
    qv::REPLACE();
  }
};

// Checks a tag's tree from the file: counts fit, every branch key is at or
// above its subtree's keys, leaves hold each record once. Answers the leaf
// records in order.
std::vector<int32_t> CheckTree(const std::string& file, int slot) {
  std::vector<uint8_t> f = qvtest::ReadBytes(file);
  qv::IndexTag* tag = qv::SlotTag(slot);
  std::vector<int32_t> records;
  std::set<int32_t> seen;
  const int e = tag->e(), k = tag->k();
  // Answers the subtree's greatest key.
  std::function<std::string(uint32_t, int)> walk = [&](uint32_t block, int depth) -> std::string {
    std::vector<uint8_t> node = BlockBytes(f, block);
    EXPECT_EQ(node.size(), 1024u) << block;
    EXPECT_LT(depth, 20);
    // EXPECT does not stop the walk, so this does: a short block cannot be parsed, and a pointer
    // that leads back up would recurse without end.
    if (node.size() != 1024 || depth >= 20) return "";
    const int n = U16(node, 0);
    EXPECT_LE(n, tag->m());
    // The pointer after the last entry tells the node types apart: 0 marks a leaf, anything else
    // is the block of a branch's last child.
    const uint32_t trailing = U32(node, 8 + static_cast<size_t>(n) * e);
    std::string greatest;
    auto key_at = [&](int i) {
      return std::string(reinterpret_cast<const char*>(node.data() + 8 + i * e + 4), k);
    };
    for (int i = 0; i < n; ++i) {
      // In a leaf this is a record number, in a branch the block of a child node.
      const uint32_t p = U32(node, 8 + static_cast<size_t>(i) * e);
      if (trailing == 0) {
        records.push_back(static_cast<int32_t>(p));
        EXPECT_TRUE(seen.insert(static_cast<int32_t>(p)).second) << "record twice: " << p;
        // Compared through the tag's own order, so that descending tags pass too; equal neighbours
        // are allowed.
        if (i > 0) {
          EXPECT_LE(tag->order.Compare(reinterpret_cast<const uint8_t*>(key_at(i - 1).data()),
                                       reinterpret_cast<const uint8_t*>(key_at(i).data())),
                    0);
        }
        greatest = key_at(i);
      } else {
        const std::string sub = walk(p, depth + 1);
        // An empty result means that the subtree gave no key, so there is nothing to compare the
        // separator with.
        if (!sub.empty()) {
          EXPECT_GE(tag->order.Compare(reinterpret_cast<const uint8_t*>(key_at(i).data()),
                                       reinterpret_cast<const uint8_t*>(sub.data())),
                    0)
              << "separator below its subtree";
        }
        // The separator may be greater than every key still below it, since only "at or above" is
        // required.
        greatest = key_at(i);
      }
    }
    if (trailing != 0) {
      // The last child has no separator in this node, so its own greatest key, if it has one,
      // counts for the whole node.
      const std::string sub = walk(trailing, depth + 1);
      if (!sub.empty()) greatest = sub;
    }
    return greatest;
  };
  walk(tag->Root(), 0);
  return records;
}

TEST_F(UpdateTest, AnEqualKeyGoesBeforeTheExistingOnesAndAUniqueDuplicateAddsNothing) {
  MakeRows("a.dbf", {Def("K", 'C', 2)}, {{"B"}, {"A"}});
  UseExclusive("a.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("K", "K"), Tag("U", "K", "", false, true)}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  Append(" A ");
  EXPECT_EQ(qv::RecNo(), 3);
  // Records 2 and 3 both hold "A"; the newer one comes first.
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{3, 2, 1}));
  qv::Set_Order_To(2);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 1}));
  // The unique tag skips the key, but the record itself is still added to the table.
  EXPECT_EQ(qv::RecCount(), 3);
  // Slot 1 stands for the tag made active by Set_Order_To, not for the first tag: with order 2
  // set, this is the tree of the unique tag.
  EXPECT_EQ(CheckTree("a.mdx", 1), (std::vector<int32_t>{2, 1}));
}

TEST_F(UpdateTest, KeysOfAnotherLengthArePaddedOrCutToTheTagsKeyLength) {
  // Month and day names have no fixed length, and a blank date has its own:
  // the key length is measured on the first record, a blank date.
  MakeRows("v.dbf", {Def("D", 'D', 8), Def("T", 'C', 6)},
           {{"        ", "x"}, {"20240506", "ab"}, {"20240101", "abcdef"}});
  UseExclusive("v.dbf");
  qv::GO(1);
  ASSERT_TRUE(qv::MakeIndex({Tag("MD", "CMONTH(D)+CDOW(D)"), Tag("T", "TRIM(T)")}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  const int k_md = qv::SlotTag(1)->k();
  EXPECT_EQ(qv::SlotTag(2)->k(), 1);  // TRIM("x")
  Append(" 20231224abcd  ");
  Replace(2, " 20240915b     ");
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  qv::CloseArea();
  // Opens again with every record in it; the keys are k bytes, blank-padded.
  UseExclusive("v.dbf");
  ASSERT_TRUE(qv::SetIndexTo(""));
  EXPECT_EQ(qv::SlotTag(1)->k(), k_md);
  qv::Set_Order_To(1);
  EXPECT_EQ(CheckTree("v.mdx", 1).size(), 4u);
  EXPECT_EQ(Walk(true).size(), 4u);
  qv::Set_Order_To(2);
  // Keys "x", "b", "a" (cut from "abcdef") and "a" (from "abcd", inserted
  // before the equal key).
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{4, 3, 2, 1}));
  qv::Find("b");
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 2);
}

TEST_F(UpdateTest, The51stKeySplitsAFullNumericLeafUnderANewRoot) {
  std::vector<std::vector<std::string>> rows;
  // Fifty entries of 20 bytes fill the leaf: 8 + 50 * 20 + 4 is 1012 of its 1024 bytes, and one
  // more entry would need 1032.
  for (int i = 1; i <= 50; ++i) rows.push_back({Num(i, 4, 0)});
  MakeRows("n.dbf", {Def("N", 'N', 4)}, rows);
  UseExclusive("n.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("N", "N")}, ""));
  std::vector<uint8_t> before = qvtest::ReadBytes("n.mdx");
  // Block numbers count 512 bytes and a node takes two of them, so the leaf at 4 starts at byte
  // 2048 and the file ends after block 7.
  ASSERT_EQ(before.size(), 2048u + 2048);  // root leaf at 4, anchor at 6
  ASSERT_TRUE(qv::SetIndexTo(""));
  Append(" " + Num(51, 4, 0));
  std::vector<uint8_t> f = qvtest::ReadBytes("n.mdx");
  ASSERT_EQ(f.size(), before.size() + 2048);  // the new leaf at 8, the new root at 10
  std::vector<uint8_t> anchor = BlockBytes(f, 6);
  EXPECT_EQ(U32(anchor, 0), 10u);
  std::vector<uint8_t> left = BlockBytes(f, 4), right = BlockBytes(f, 8), root = BlockBytes(f, 10);
  // The 51 keys are divided 25 to 26, the larger half going to the new leaf.
  EXPECT_EQ(U16(left, 0), 25);
  EXPECT_EQ(U16(right, 0), 26);
  EXPECT_EQ(U32(left, 8 + 24 * 20), 25u);
  EXPECT_EQ(U32(right, 8), 26u);
  EXPECT_EQ(U32(right, 8 + 25 * 20), 51u);
  // The pointer after the last entry is 0, so the new node is a leaf as well.
  EXPECT_EQ(U32(right, 8 + 26 * 20), 0u);
  EXPECT_EQ(U16(root, 0), 1);
  EXPECT_EQ(U32(root, 8), 4u);
  // The root's only separator is a copy of the greatest key in the left leaf, that of record 25.
  EXPECT_EQ(std::memcmp(root.data() + 12, left.data() + 8 + 24 * 20 + 4, 12), 0);
  // With one entry the trailing pointer sits at 8 + 20 = 28 and leads to the right leaf.
  EXPECT_EQ(U32(root, 28), 8u);
  EXPECT_EQ(U32(f, 32), 11u);  // block hint: the second block of the new root
  std::vector<int32_t> all(51);
  for (int i = 0; i < 51; ++i) all[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(Walk(true), all);
  EXPECT_EQ(CheckTree("n.mdx", 1), all);
}

TEST_F(UpdateTest, ReplacesMoveKeysAndOnlyChangedKeysWriteNodes) {
  MakeRows("r.dbf", {Def("K", 'C', 3), Def("X", 'C', 1)},
           {{"AAA", "x"}, {"BBB", "x"}, {"CCC", "x"}, {"DDD", "x"}});
  UseExclusive("r.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("K", "K"), Tag("D", "K", "", true)}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  std::vector<uint8_t> before = qvtest::ReadBytes("r.mdx");
  Replace(2, " BBBy");  // no key changes
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  EXPECT_TRUE(qvtest::ReadBytes("r.mdx") == before);
  Replace(1, " ZZZx");  // first to last
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  qv::Set_Order_To(1);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 3, 4, 1}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{1, 4, 3, 2}));
  qv::Set_Order_To(2);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 4, 3, 2}));
  qv::Find("ZZ");
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 1);
}

TEST_F(UpdateTest, RemovingTheOnlyKeyLeavesAnEmptyRootAndClearsHasKeys) {
  MakeRows("o.dbf", {Def("A", 'N', 4)}, {{Num(5, 4, 0)}});
  UseExclusive("o.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("POS", "A", "A > 0")}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  EXPECT_EQ(qv::SlotTag(1)->anchor[qv::kAncHasKeys], 1);
  Replace(1, " " + Num(-5, 4, 0));
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  EXPECT_EQ(qv::SlotTag(1)->anchor[qv::kAncHasKeys], 0);
  qv::CloseIndex();
  std::vector<uint8_t> f = qvtest::ReadBytes("o.mdx");
  std::vector<uint8_t> anchor = BlockBytes(f, U32(f, 512 + 32));
  EXPECT_EQ(anchor[246], 0);
  EXPECT_EQ(BlockBytes(f, U32(anchor, 0)), std::vector<uint8_t>(1024, 0));
  ASSERT_TRUE(qv::SetIndexTo(""));
  EXPECT_TRUE(Walk(true).empty());
  // A record outside the FOR condition puts the table on the phantom record.
  qv::GO(1);
  EXPECT_EQ(qv::RecNo(), 2);
  Replace(1, " " + Num(7, 4, 0));
  qv::Set_Order_To(1);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1}));
}

TEST_F(UpdateTest, AMissingOldKeyLeavesErrorCodeOne) {
  MakeRows("m.dbf", {Def("K", 'C', 3)}, {{"AAA"}, {"BBB"}});
  UseExclusive("m.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("K", "K"), Tag("L", "K", "", true)}, ""));
  qv::CloseArea();
  // Another writer changed record 2 without the index.
  std::vector<uint8_t> t = qvtest::ReadBytes("m.dbf");
  const size_t at = t.size() - 1 - 4 + 1;
  std::memcpy(t.data() + at, "QQQ", 3);
  qvtest::WriteBytes("m.dbf", t);
  UseExclusive("m.dbf");
  ASSERT_TRUE(qv::SetIndexTo(""));
  qv::Set_Order_To(0);
  qv::GO(2);
  const std::vector<uint8_t> index = qvtest::ReadBytes("m.mdx");
  SetRecord(" CCC");
  qv::REPLACE();
  EXPECT_EQ(qv::Errors().ErrorCode, 1);
  // Nothing of the change stays: not the record, not the first tag's move.
  EXPECT_EQ(qv::Errors().ErrorMessage,
            "Record 2 has no entry for its old key in " + qv::IndexDescription(1) +
                ": the index does not match the table [CompareKeys] Every tag of " +
                qv::CurrentIndexState()->file_name +
                " is as it was. The record was not changed: the table is as it was.");
  EXPECT_EQ(qv::Peek(1, 2), "QQQ");
  EXPECT_EQ(qvtest::ReadBytes("m.mdx"), index);
  qv::CloseIndex();
  ASSERT_TRUE(qv::SetIndexTo(""));
  // The tags still hold record 2 under the key the other writer took from
  // it, and a walk through them says so.
  qv::Set_Order_To(2);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{}));
  EXPECT_EQ(qv::Errors().ErrorCode, qv::kErrCorruptedIndex);
  EXPECT_NE(qv::Errors().ErrorMessage.find("Index out of date"), std::string::npos)
      << qv::Errors().ErrorMessage;
}

// A program killed in the middle of an append's keys leaves the record in
// the first tag only. A replace of that record that changes both keys finds
// the second one missing: it fails, and neither the table nor the first
// tag keeps anything of it.
TEST_F(UpdateTest, AReplaceOfAHalfIndexedRecordChangesNothing) {
  MakeRows("h.dbf", {Def("K", 'C', 3), Def("N", 'N', 3)}, {{"AAA", "  1"}, {"BBB", "  2"}});
  UseExclusive("h.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("K", "K"), Tag("N", "N")}, ""));
  qv::CloseArea();
  UseExclusive("h.dbf");
  SetRecord(" CCC  3");
  qv::APPEND();  // the index is not open: no keys
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  ASSERT_TRUE(qv::SetIndexTo(""));
  qv::Set_Order_To(0);
  qv::GO(3);
  std::array<uint8_t, qv::kMdxMaxKeyLength + 1> key{};
  qv::RecordKeyInto(1, key.data());
  qv::AppendIndex(key.data(), 1);
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  qv::CloseAll();
  const std::vector<uint8_t> table = qvtest::ReadBytes("h.dbf");
  const std::vector<uint8_t> index = qvtest::ReadBytes("h.mdx");
  UseExclusive("h.dbf");
  ASSERT_TRUE(qv::SetIndexTo(""));
  Replace(3, " DDD  4");
  EXPECT_EQ(qv::Errors().ErrorCode, 1);
  EXPECT_NE(qv::Errors().ErrorMessage.find("[tag: N]: the index does not match the table"),
            std::string::npos)
      << qv::Errors().ErrorMessage;
  EXPECT_NE(qv::Errors().ErrorMessage.find("The record was not changed: the table is as it was."),
            std::string::npos)
      << qv::Errors().ErrorMessage;
  qv::Set_Order_To(1);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2, 3}));
  qv::CloseAll();
  EXPECT_EQ(qvtest::ReadBytes("h.dbf"), table);
  EXPECT_EQ(qvtest::ReadBytes("h.mdx"), index);
}

// Errors not handled at once: a walk through a tag that another program
// left behind the table still ends with the stale-index error, not with a
// code the next record read has cleared. Records appended without the index
// make a walk meet fewer keys than the table holds; records cut off leave
// keys of records the table no longer has.
TEST_F(UpdateTest, AStaleIndexEndsAWalkWithItsErrorWhenErrorsWait) {
  struct Case {
    const char* what;
    int change;  // records appended (> 0) or cut off (< 0) without the index
    std::string says;
  };
  const Case cases[] = {{"appended", 2, "holds 3 keys, but the table holds 5 records"},
                        {"cut", -1, "lists record 3, but the table holds 2 records"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRows("s.dbf", {Def("K", 'C', 3)}, {{"CCC"}, {"AAA"}, {"BBB"}});
    UseExclusive("s.dbf");
    ASSERT_TRUE(qv::MakeIndex({Tag("K", "K")}, ""));
    qv::CloseArea();
    std::vector<uint8_t> t = qvtest::ReadBytes("s.dbf");
    const size_t header = qv::DecodeFixed16(t.data() + 8);
    t.resize(header + 3 * 4);  // the end-of-file byte goes
    for (int i = 0; i < c.change; ++i) t.insert(t.end(), {' ', 'Z', 'Z', 'Z'});
    if (c.change < 0) t.resize(t.size() + static_cast<size_t>(c.change) * 4);
    qv::EncodeFixed32(t.data() + 4, static_cast<uint32_t>(3 + c.change));
    qvtest::WriteBytes("s.dbf", t);
    qv::Select(1);
    qv::USE("s.dbf");  // shared: the record count follows the file
    ASSERT_TRUE(qv::SetIndexTo(""));
    qv::Set_Order_To(1);
    Walk(true);
    EXPECT_EQ(qv::Errors().ErrorCode, qv::kErrCorruptedIndex);
    EXPECT_NE(qv::Errors().ErrorMessage.find("Index out of date"), std::string::npos)
        << qv::Errors().ErrorMessage;
    EXPECT_NE(qv::Errors().ErrorMessage.find(c.says), std::string::npos)
        << qv::Errors().ErrorMessage;
    qv::CloseArea();
  }
}

// A failed update takes itself back: whichever write of an APPEND, REPLACE,
// DELETE or RECALL fails (each write of the index's update in turn, with 1,
// 2 and 3 tags, or the table's own write, part of it landing), the table and
// the index file keep every byte, every tag walks as before, and the message
// says so. A second try then does the change once.
TEST_F(UpdateTest, AFailedUpdateLeavesTheTableAndEveryTagAsTheyWere) {
  using qv::platform::FaultScope;
  using qv::platform::FileFault;
  using qv::platform::FileOp;
  const std::vector<qv::TagDefinition> all = {Tag("K", "K"), Tag("D", "K", "", true),
                                              Tag("N", "N")};
  enum Op { kAppend, kReplace, kDelete, kRecall };
  // Enough rows for the first leaf of K to be full: the new key splits it.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({"A" + Num(i * 2, 3, 0), Num(i, 5, 0)});
  auto setup = [&](size_t tags) {
    qv::CloseAll();
    std::filesystem::remove("u.mdx");
    MakeRows("u.dbf", {Def("K", 'C', 4), Def("N", 'N', 5, 0)}, rows);
    UseExclusive("u.dbf");
    ASSERT_TRUE(qv::MakeIndex(std::vector<qv::TagDefinition>(all.begin(), all.begin() + tags), ""));
    qv::CloseArea();
    UseExclusive("u.dbf");
    ASSERT_TRUE(qv::SetIndexTo(""));
  };
  auto walks = [](size_t tags) {
    std::vector<std::vector<int32_t>> w;
    for (size_t t = 1; t <= tags; ++t) {
      qv::Set_Order_To(static_cast<int>(t));
      w.push_back(Walk(true));
    }
    qv::Set_Order_To(0);
    return w;
  };
  auto run = [&](Op op) {
    qv::Set_Order_To(1);
    qv::Set_Order_To(0);
    if (op == kAppend) {
      SetRecord(" A001  777");
      qv::APPEND();
    } else {
      qv::GO(5);
      if (op == kReplace) {
        SetRecord(" Z999 9999");
        qv::REPLACE();
      } else if (op == kRecall) {
        qv::RecallRec();
      } else {
        qv::DeleteRec();
      }
    }
  };
  const char* names[] = {"append", "replace", "delete", "recall"};
  for (size_t tags = 1; tags <= 3; ++tags) {
    for (Op op : {kAppend, kReplace, kDelete, kRecall}) {
      auto prepare = [&] {
        setup(tags);
        if (op == kRecall) {
          qv::GO(5);
          qv::DeleteRec();
          qv::CloseAll();
          UseExclusive("u.dbf");
          ASSERT_TRUE(qv::SetIndexTo(""));
        }
      };
      // The writes the change makes to the index, counted on a clean run.
      prepare();
      int index_writes = 0;
      {
        FaultScope count(FileFault(FileOp::kWrite, 0).OnPath(".mdx"));
        run(op);
        ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
        index_writes = qv::platform::FileOpCalls(FileOp::kWrite);
      }
      if (op == kAppend || op == kReplace) {
        ASSERT_GE(index_writes, static_cast<int>(tags));
      }
      // Then each of them fails in turn, and the table's own write (-1).
      for (int nth = -1; nth <= index_writes; ++nth) {
        if (nth == 0) continue;
        SCOPED_TRACE(std::string(names[op]) + " with " + std::to_string(tags) +
                     " tags, failing write " + std::to_string(nth));
        prepare();
        const std::vector<uint8_t> table = qvtest::ReadBytes("u.dbf");
        const std::vector<uint8_t> index = qvtest::ReadBytes("u.mdx");
        const std::vector<std::vector<int32_t>> before = walks(tags);
        {
          FaultScope fault(nth > 0 ? FileFault(FileOp::kWrite, nth).OnPath(".mdx")
                                   : FileFault(FileOp::kWrite, 1).OnPath(".dbf").Written(3));
          run(op);
          EXPECT_EQ(fault.Hits(), 1);
        }
        EXPECT_EQ(qv::Errors().ErrorCode, qv::platform::kWriteError);
        EXPECT_NE(qv::Errors().ErrorMessage.find(": the table is as it was."), std::string::npos)
            << qv::Errors().ErrorMessage;
        if (nth > 0) {
          EXPECT_NE(qv::Errors().ErrorMessage.find("Every tag of "), std::string::npos)
              << qv::Errors().ErrorMessage;
        }
        EXPECT_EQ(walks(tags), before);
        qv::CloseAll();
        EXPECT_EQ(qvtest::ReadBytes("u.dbf"), table);
        EXPECT_EQ(qvtest::ReadBytes("u.mdx"), index);
        UseExclusive("u.dbf");
        ASSERT_TRUE(qv::SetIndexTo(""));
        EXPECT_EQ(walks(tags), before);
      }
      // A second try does it once.
      prepare();
      {
        FaultScope fault(FileFault(FileOp::kWrite, 1).OnPath(".mdx"));
        run(op);
      }
      run(op);
      EXPECT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
      EXPECT_EQ(qv::RecCount(), op == kAppend ? 301 : 300);
      for (size_t t = 1; t <= tags; ++t) CheckTree("u.mdx", static_cast<int>(t));
    }
  }
}

// A branch node whose keyed children all empty is left with its trailing
// child only and is bypassed: the root case makes that child the root, a
// deeper one points the grandparent at it with the child's greatest key, so
// that leaves end up at different depths.
TEST_F(UpdateTest, ABranchLeftWithASingleChildIsBypassed) {
  struct Case {
    int keys;  // appended in ascending order: 51 gives two levels, 1400 three
    bool root;
  };
  for (const Case c : {Case{51, true}, Case{1400, false}}) {
    SCOPED_TRACE(c.keys);
    MakeRows("b.dbf", {Def("N", 'N', 5)}, {{Num(1, 5, 0)}});
    UseExclusive("b.dbf");
    ASSERT_TRUE(qv::MakeIndex({Tag("POS", "N", "N > 0")}, ""));
    ASSERT_TRUE(qv::SetIndexTo(""));
    for (int i = 2; i <= c.keys; ++i) Append(" " + Num(i, 5, 0));
    qv::CloseIndex();
    std::vector<uint8_t> f = qvtest::ReadBytes("b.mdx");
    const uint32_t anchor_block = U32(f, 512 + 32);
    const uint32_t root = U32(BlockBytes(f, anchor_block), 0);
    std::vector<uint8_t> r = BlockBytes(f, root);
    ASSERT_NE(U32(r, 8 + U16(r, 0) * 20), 0u) << "root is a branch";
    // P: the node whose keyed children are emptied; D: its trailing child.
    const uint32_t p = c.root ? root : U32(r, 8);
    std::vector<uint8_t> pn = BlockBytes(f, p);
    const int pcount = U16(pn, 0);
    const uint32_t d = U32(pn, 8 + static_cast<size_t>(pcount) * 20);
    ASSERT_NE(d, 0u);
    std::vector<uint8_t> dn = BlockBytes(f, d);
    ASSERT_EQ(U32(dn, 8 + U16(dn, 0) * 20), 0u) << "D is a leaf";
    const int dcount = U16(dn, 0);
    const int32_t d_first = static_cast<int32_t>(U32(dn, 8));
    const int32_t d_last = static_cast<int32_t>(U32(dn, 8 + (dcount - 1) * 20));

    ASSERT_TRUE(qv::SetIndexTo(""));
    for (int32_t rec = 1; rec < d_first; ++rec) {
      Replace(rec, " " + Num(-rec, 5, 0));  // leaves the FOR condition
      ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
    }
    qv::CloseIndex();
    f = qvtest::ReadBytes("b.mdx");
    const uint32_t now_root = U32(BlockBytes(f, anchor_block), 0);
    EXPECT_EQ(BlockBytes(f, d), dn) << "D itself is not rewritten";
    if (c.root) {
      EXPECT_EQ(now_root, d);
    } else {
      EXPECT_EQ(now_root, root);
      std::vector<uint8_t> g = BlockBytes(f, root);
      EXPECT_EQ(U16(g, 0), U16(r, 0));
      EXPECT_EQ(U32(g, 8), d) << "the root points at D past P";
      EXPECT_EQ(std::memcmp(g.data() + 12, dn.data() + 8 + (dcount - 1) * 20 + 4, 12), 0)
          << "with D's greatest key";
      EXPECT_EQ(std::memcmp(g.data() + 28, r.data() + 28, 20 * (U16(r, 0) - 1) + 4), 0)
          << "the other entries stay";
    }
    ASSERT_TRUE(qv::SetIndexTo(""));
    std::vector<int32_t> left;
    for (int32_t rec = d_first; rec <= c.keys; ++rec) left.push_back(rec);
    EXPECT_EQ(Walk(true), left);
    EXPECT_EQ(CheckTree("b.mdx", 1), left);
    qv::Find(Num(d_last, 5, 0));
    EXPECT_TRUE(qv::Found());
    EXPECT_EQ(qv::RecNo(), d_last);
    qv::Find(Num(c.keys, 5, 0));
    EXPECT_TRUE(qv::Found());
    EXPECT_EQ(qv::RecNo(), c.keys);
    // Appends still find their place in the lopsided tree.
    Append(" " + Num(d_first - 1, 5, 0));
    Append(" " + Num(c.keys + 1, 5, 0));
    left.insert(left.begin(), c.keys + 1);
    left.push_back(c.keys + 2);
    EXPECT_EQ(Walk(true), left);
    EXPECT_EQ(CheckTree("b.mdx", 1), left);
    qv::CloseArea();
  }
}

// ---------------------------------------------------------------------------

struct Row {
  std::string name;  // C(4)
  int amount;        // N(5)
  std::string day;   // D, YYYYMMDD
  bool deleted = false;
};

// Must match the field order and widths of x.dbf: 1 + 4 + 5 + 8 = 18 bytes.
std::string Bytes(const Row& r) {
  return std::string(r.deleted ? "*" : " ") + Pad(r.name, 4) + Num(r.amount, 5, 0) + r.day;
}

TEST_F(UpdateTest, RandomAppendsReplacesAndDeletionsKeepEveryTagRight) {
  // FOR conditions: none, on the amount, or on the name, so that keys of
  // every type enter and leave them as records change.
  enum For { kAll, kPositive, kEarlyName };
  struct ModelTag {
    const char* name;
    char field;  // N(ame), A(mount) or D(ay)
    bool descending;
    bool unique;
    For when;
  };
  const ModelTag tags[] = {
      {"NAME", 'N', false, false, kAll},       {"NAMED", 'N', true, false, kAll},
      {"AMT", 'A', false, false, kAll},        {"AMTD", 'A', true, false, kPositive},
      {"UNAME", 'N', false, true, kAll},       {"UAMTD", 'A', true, true, kPositive},
      {"DAY", 'D', false, false, kAll},        {"UDAYD", 'D', true, true, kAll},
      {"DAYD", 'D', true, false, kEarlyName},  {"UDAY", 'D', false, true, kPositive},
      {"NAMEF", 'N', false, false, kPositive}, {"UNAMEF", 'N', true, true, kEarlyName}};
  const char* const for_texts[] = {"", "AMT > 0", "NAME < \"C\""};
  auto holds = [](For when, const Row& r) {
    return when == kAll || (when == kPositive ? r.amount > 0 : r.name[0] < 'C');
  };
  std::vector<qv::TagDefinition> defs;
  for (const ModelTag& t : tags) {
    defs.push_back(Tag(t.name,
                       t.field == 'N'   ? "NAME"
                       : t.field == 'A' ? "AMT"
                                        : "DAY",
                       for_texts[t.when], t.descending, t.unique));
  }
  std::mt19937 rng(2024);
  auto random_row = [&] {
    Row r;
    const int len = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < len; ++i) r.name += static_cast<char>('A' + rng() % 5);
    r.amount = static_cast<int>(rng() % 200) - 60;
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", 1995 + static_cast<int>(rng() % 10),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    r.day = day;
    return r;
  };
  std::vector<Row> rows;
  std::vector<std::vector<std::string>> initial;
  for (int i = 0; i < 40; ++i) {
    rows.push_back(random_row());
    initial.push_back({rows.back().name, Num(rows.back().amount, 5, 0), rows.back().day});
  }
  MakeRows("x.dbf", {Def("NAME", 'C', 4), Def("AMT", 'N', 5), Def("DAY", 'D', 8)}, initial);
  UseExclusive("x.dbf");
  ASSERT_TRUE(qv::MakeIndex(defs, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));

  auto key_of = [&](const ModelTag& t, int32_t rec) {
    const Row& r = rows[static_cast<size_t>(rec - 1)];
    return t.field == 'N' ? Pad(r.name, 4) : t.field == 'A' ? Num(r.amount + 100000, 7, 0) : r.day;
  };
  auto check = [&](int step) {
    for (size_t ti = 0; ti < std::size(tags); ++ti) {
      const ModelTag& t = tags[ti];
      qv::Set_Order_To(static_cast<int>(ti + 1));
      std::vector<int32_t> walk = Walk(true);
      std::vector<int32_t> back = Walk(false);
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(walk, back) << t.name << " step " << step;
      EXPECT_EQ(CheckTree("x.mdx", 1), walk) << t.name << " step " << step;
      // The keys in tag order.
      std::vector<std::string> keys;
      for (int32_t r : walk) keys.push_back(key_of(t, r));
      std::vector<std::string> sorted = keys;
      std::sort(sorted.begin(), sorted.end());
      if (t.descending) std::reverse(sorted.begin(), sorted.end());
      EXPECT_EQ(keys, sorted) << t.name << " step " << step;
      std::multiset<std::string> want;
      std::set<int32_t> holders;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (!holds(t.when, rows[i])) continue;
        want.insert(key_of(t, static_cast<int32_t>(i + 1)));
      }
      if (t.unique) {
        // Distinct keys, each held now by its record; a key whose entry went
        // with another record of the same key may be missing, as with the
        // rules of unique tags.
        std::set<std::string> distinct(want.begin(), want.end());
        std::set<std::string> held(keys.begin(), keys.end());
        EXPECT_EQ(held.size(), keys.size()) << t.name << " step " << step;
        EXPECT_TRUE(std::includes(distinct.begin(), distinct.end(), held.begin(), held.end()))
            << t.name << " step " << step;
        for (int32_t r : walk) {
          EXPECT_TRUE(holds(t.when, rows[static_cast<size_t>(r - 1)])) << t.name;
        }
      } else {
        EXPECT_EQ(std::multiset<std::string>(keys.begin(), keys.end()), want)
            << t.name << " step " << step;
        std::vector<int32_t> recs = walk;
        std::sort(recs.begin(), recs.end());
        EXPECT_TRUE(std::adjacent_find(recs.begin(), recs.end()) == recs.end());
      }
    }
  };

  // The same tags rebuilt hold the same keys; the production index is
  // opened again afterwards.
  auto compare_rebuild = [&](int step) {
    std::vector<std::vector<int32_t>> walks;
    for (size_t ti = 0; ti < std::size(tags); ++ti) {
      qv::Set_Order_To(static_cast<int>(ti + 1));
      walks.push_back(Walk(true));
    }
    qv::CloseIndex();
    ASSERT_TRUE(qv::MakeIndex(defs, "rebuilt"));
    ASSERT_TRUE(qv::SetIndexTo("rebuilt"));
    for (size_t ti = 0; ti < std::size(tags); ++ti) {
      qv::Set_Order_To(static_cast<int>(ti + 1));
      std::vector<int32_t> w = Walk(true);
      if (tags[ti].unique) {
        // The rebuild holds every distinct key; the maintained tag a part of them.
        std::set<std::string> rebuilt, kept;
        for (int32_t r : w) rebuilt.insert(key_of(tags[ti], r));
        for (int32_t r : walks[ti]) kept.insert(key_of(tags[ti], r));
        EXPECT_TRUE(std::includes(rebuilt.begin(), rebuilt.end(), kept.begin(), kept.end()));
        continue;
      }
      ASSERT_EQ(w.size(), walks[ti].size()) << tags[ti].name << " step " << step;
      for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(key_of(tags[ti], w[i]), key_of(tags[ti], walks[ti][i]))
            << tags[ti].name << " " << i << " step " << step;
      }
    }
    qv::CloseIndex();
    ASSERT_TRUE(qv::SetIndexTo(""));
  };

  for (int step = 1; step <= 1500; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 4) {
      rows.push_back(random_row());
      Append(Bytes(rows.back()));
    } else if (op < 8) {
      const int32_t rec = 1 + static_cast<int32_t>(rng() % rows.size());
      Row r = rows[static_cast<size_t>(rec - 1)];
      if (rng() % 2) r.name = random_row().name;
      if (rng() % 2) r.amount = random_row().amount;
      if (rng() % 2) r.day = random_row().day;
      rows[static_cast<size_t>(rec - 1)] = r;
      Replace(rec, Bytes(r));
      ASSERT_EQ(qv::Errors().ErrorCode, 0)
          << qv::Errors().ErrorMessage << " step " << step << " rec " << rec;
    } else {
      const int32_t rec = 1 + static_cast<int32_t>(rng() % rows.size());
      qv::Set_Order_To(0);
      qv::GO(rec);
      if (op == 8) {
        qv::DeleteRec();
      } else {
        qv::RecallRec();
      }
      ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
    }
    if (step % 100 == 0) {
      check(step);
      if (HasFailure()) return;
    }
    if (step % 500 == 0) {
      compare_rebuild(step);
      if (HasFailure()) return;
    }
  }
  compare_rebuild(1500);
}

// A dBASE 7 table (48-byte field descriptors) takes appends and replaces with
// its tags kept: the header keeps its layout and descriptors, the records go
// where the header says, and the tags walk every record.
TEST_F(UpdateTest, ADbase7TableIsWrittenAndAppendedToWithItsTags) {
  const std::vector<qvtest::FieldSpec> fields = {{"NAME", 'C', 8, 0}, {"N", 'N', 5, 0}};
  qvtest::TableBuilder(fields)
      .Layout(qvtest::TableLayout::kDbase7)
      .Records({" delta       4", " alpha       1", " charly      3"})
      .Write("d7.dbf");
  const std::vector<uint8_t> original = qvtest::ReadBytes("d7.dbf");
  const size_t header_length = 68 + 48 * fields.size() + 1;
  UseExclusive("d7.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME"), Tag("N", "N", "", true)}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  Append(" bravo       2");
  Append(" echo        5");
  Replace(1, " zulu       40");
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  qv::CloseArea();
  const std::vector<uint8_t> now = qvtest::ReadBytes("d7.dbf");
  ASSERT_EQ(now.size(), header_length + 5 * 14 + 1);
  EXPECT_EQ(now[0], 0x04);
  EXPECT_EQ(qv::DecodeFixed32(now.data() + 4), 5u);
  // The descriptors and the block before them stay byte for byte.
  EXPECT_TRUE(std::equal(original.begin() + 8, original.begin() + static_cast<long>(header_length),
                         now.begin() + 8));
  EXPECT_EQ(std::string(now.begin() + static_cast<long>(header_length),
                        now.begin() + static_cast<long>(header_length) + 5 * 14),
            " zulu       40 alpha       1 charly      3 bravo       2 echo        5");
  EXPECT_EQ(now.back(), 0x1A);
  UseExclusive("d7.dbf");
  ASSERT_TRUE(qv::SetIndexTo(""));
  qv::Set_Order_To(1);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 4, 3, 5, 1}));
  EXPECT_EQ(CheckTree("d7.mdx", 1).size(), 5u);
  qv::Set_Order_To(2);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 5, 3, 4, 2}));
}

// Tags over keys that use each function of the expression language, in an
// index file other than the production one: after appends and replaces each
// tag holds every record once, in order, under the key its record has now,
// and Reindex rebuilds them to the same keys.
TEST_F(UpdateTest, TagsOverEveryFunctionFollowChangesInAnotherIndexFileAndReindex) {
  MakeRows("f.dbf", {Def("NAME", 'C', 8), Def("N", 'N', 7, 2), Def("D", 'D', 8)},
           {{"smith", Num(12.5, 7, 2), "20240229"},
            {"Jones", Num(-3.25, 7, 2), "19991231"},
            {"  adams", Num(0, 7, 2), "        "},
            {"Ba\"ker", Num(101, 7, 2), "20000101"}});
  UseExclusive("f.dbf");
  const std::vector<std::string> keys = {
      "ABS(N)",
      "ASC(NAME)",
      "AT(\"a\",NAME)",
      "CDOW(D)",
      "CHR(65+MOD(INT(ABS(N)),26))",
      "CMONTH(D)+CDOW(D)",
      "CTOD(DTOC(D))",
      "DATE()-D",
      "DAY(D)",
      "IIF(DELETED(),\"Y\",\"N\")+NAME",
      "DOW(D)",
      "DTOC(D)",
      "DTOS(D)+NAME",
      "IIF(N>0,UPPER(NAME),LOWER(NAME))",
      "INT(N)",
      "LEFT(NAME,3)",
      "LEN(TRIM(NAME))",
      "LOWER(NAME)",
      "LTRIM(NAME)",
      "MAX(N,1)",
      "MIN(N,1)",
      "MONTH(D)",
      "RECNO()",
      "REPLICATE(LEFT(NAME,1),3)",
      "RIGHT(NAME,2)",
      "ROUND(N,0)",
      "RTRIM(NAME)+\"|\"",
      "SOUNDEX(NAME)",
      "SPACE(2)+NAME",
      "STR(N,9,3)",
      "STUFF(NAME,2,1,\"zz\")",
      "SUBSTR(NAME,2,3)",
      "TRIM(NAME)",
      "UPPER(NAME)",
      "VAL(STR(N,7,2))*2",
      "YEAR(D)",
      "D+30",
  };
  std::vector<qv::TagDefinition> defs;
  for (size_t i = 0; i < keys.size(); ++i)
    defs.push_back(Tag("T" + std::to_string(i + 1), keys[i], "", i % 3 == 1, false));
  qv::GO(1);
  ASSERT_TRUE(qv::MakeIndex(defs, "funcs")) << qv::Errors().ErrorMessage;
  EXPECT_FALSE(std::ifstream("f.mdx").good());
  ASSERT_TRUE(qv::SetIndexTo("funcs"));
  auto row = [](const std::string& name, double n, const std::string& d) {
    return " " + Pad(name, 8) + Num(n, 7, 2) + Pad(d, 8);
  };
  Append(row("zed", -0.5, ""));
  Append(row("Adams", 7, "20240315"));
  Replace(2, row("jonesy", 99.99, "20010911"));
  Replace(3, row("   adam", 0, "19000101"));
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  // Each tag's walk: every record once, in order, each entry holding the
  // key its record gives now.
  auto check = [&](const char* when) {
    for (int slot = 1; slot <= static_cast<int>(keys.size()); ++slot) {
      SCOPED_TRACE(std::string(when) + ": " + keys[static_cast<size_t>(slot - 1)]);
      qv::Set_Order_To(1);  // every tag in its own slot
      std::vector<int32_t> records = CheckTree("funcs.mdx", slot);
      std::sort(records.begin(), records.end());
      EXPECT_EQ(records, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
      qv::Set_Order_To(slot);
      qv::IndexTag* tag = qv::SlotTag(1);
      int seen = 0;
      for (qv::GoTop(); !qv::dEOF() && qv::Errors().ErrorCode == 0 && seen < 10;
           qv::SKIP(1), ++seen) {
        uint8_t key[qv::kMdxMaxKeyLength + 1];
        qv::RecordKeyInto(1, key);
        EXPECT_EQ(std::memcmp(key, qv::CurrentEntryKey(*tag), static_cast<size_t>(tag->k())), 0)
            << "record " << qv::RecNo();
      }
      EXPECT_EQ(seen, 6);
    }
  };
  check("after the changes");
  // The rebuild measures each character key on the current record, as the
  // first build did.
  qv::Set_Order_To(1);
  qv::GO(1);
  qv::Reindex();
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  EXPECT_EQ(qv::Mdx(), Dir() + "/funcs.mdx");
  check("after Reindex");
}

}  // namespace
}  // namespace indextest
