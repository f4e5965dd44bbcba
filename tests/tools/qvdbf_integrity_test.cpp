// The index stays true where features meet, run as programs: import and
// create-import --replace keep every tag (each equal to a rebuild, and read
// the same by Perl's XBase), check finds each kind of fault without changing
// anything, reindex and repair mend them, and repair checks before it cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Qvdbf;
using qvtest::ToolRun;

struct TagKey {
  const char* tag;
  const char* expr;
};

// What a walk in a tag's order gives: the key values (the tag's expression
// evaluated) and the record numbers, in that order.
struct Walk {
  std::vector<std::string> keys;
  std::vector<std::string> records;
};

Walk WalkTag(const std::string& table, const TagKey& t) {
  const ToolRun r = qvtest::RunShell("LC_ALL=C " + std::string(QVDBF_PATH) + " eval " + table +
                                     " '" + t.expr + "' --order " + t.tag + " 2>/dev/null");
  Walk w;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      w.records.push_back(line.substr(0, tab));
      w.keys.push_back(line.substr(tab + 1));
    }
    at = end + 1;
  }
  return w;
}

// Perl's XBase reader walks a tag of the file and answers the record numbers.
std::vector<std::string> PerlWalk(const std::string& mdx, const std::string& tag) {
  const ToolRun r = qvtest::RunShell(
      "perl -MXBase::Index -e 'my $i = XBase::mdx->new($ARGV[0], \"tag\" => $ARGV[1]) or die; "
      "$i->prepare_select; while (my @d = $i->fetch) { print \"$d[1]\\n\" }' " +
      mdx + " " + tag + " 2>&1");
  std::vector<std::string> v;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    if (end > at) v.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

bool HavePerlXBase() {
  return system("perl -MXBase::Index -e 1 2>/dev/null") == 0;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every tag of BASE.dbf walks as a rebuild of the same table does (the same
// keys in the same order, the same records; equal keys may stand in another
// order), Perl XBase walks our tags as we do, and check finds nothing.
void ExpectEveryTagEqualsARebuild(const std::string& base, const std::vector<TagKey>& tags,
                                  size_t records) {
  for (const char* ext : {".dbf", ".mdx", ".dbt"}) {
    if (fs::exists(base + ext))
      fs::copy_file(base + ext, "rebuilt" + std::string(ext), fs::copy_options::overwrite_existing);
  }
  ToolRun r = Qvdbf("reindex rebuilt.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  const bool perl = HavePerlXBase();
  for (const TagKey& t : tags) {
    const Walk ours = WalkTag(base + ".dbf", t);
    const Walk rebuilt = WalkTag("rebuilt.dbf", t);
    EXPECT_FALSE(ours.keys.empty()) << t.tag;
    EXPECT_LE(ours.keys.size(), records) << t.tag;
    EXPECT_EQ(ours.keys, rebuilt.keys) << t.tag;
    EXPECT_EQ(Sorted(ours.records), Sorted(rebuilt.records)) << t.tag;
    if (perl) {
      EXPECT_EQ(PerlWalk(base + ".mdx", t.tag), ours.records) << t.tag;
    }
  }
  r = Qvdbf("check " + base + ".dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::to_string(records) + " records, no fault found"), std::string::npos)
      << r.out;
}

std::string Rows(const char* prefix, int from, int count) {
  std::string data;
  for (int i = from; i < from + count; ++i) {
    data += std::string(prefix) + std::to_string((i * 7919) % 1000) + ";" +
            std::to_string((i * 31) % 997 - 400) + ".5;" +
            std::to_string(19500101 + (i % 28) + 100 * (i % 12) + 10000 * (i % 60)) + "\n";
  }
  return data;
}

const std::vector<TagKey> kTags = {{"NAME", "UPPER(NAME)"},
                                   {"AMT", "AMOUNT"},
                                   {"BORN", "BORN"},
                                   {"U", "LEFT(NAME,2)"},
                                   {"POS", "NAME"}};
constexpr const char* kTagDefs =
    "'NAME=UPPER(NAME)' AMT=AMOUNT 'BORN=BORN;desc' 'U=LEFT(NAME,2);unique' "
    "'POS=NAME;for=AMOUNT > 0'";

class QvdbfIntegrityTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    qvtest::WriteText("defs.txt", "name,C,10,0\namount,N,10,2\nborn,D,8,0\n");
  }
  // t.dbf with `rows` records and the five tags.
  void MakeIndexedTable(int rows) {
    qvtest::WriteText("first.txt", Rows("n", 0, rows));
    ASSERT_EQ(Qvdbf("create-import defs.txt first.txt t.dbf").status, 0);
    ToolRun r = Qvdbf(std::string("index t.dbf ") + kTagDefs);
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

TEST_F(QvdbfIntegrityTest, ImportIntoAnIndexedTableKeepsEveryTag) {
  MakeIndexedTable(2000);
  // New keys between, before and after the old ones, and equal to them.
  qvtest::WriteText("more.txt", Rows("n", 500, 1500) + Rows("a", 0, 300) + Rows("z", 0, 300));
  ToolRun r = Qvdbf("import t.dbf more.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectEveryTagEqualsARebuild("t", kTags, 4100);
  r = Qvdbf("seek t.dbf NAME Z0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\tz0"), std::string::npos) << r.out;
  // A few records into many: their keys go in one by one.
  qvtest::WriteText("few.txt", Rows("m", 0, 20));
  ASSERT_EQ(Qvdbf("import t.dbf few.txt").status, 0);
  ExpectEveryTagEqualsARebuild("t", kTags, 4120);
}

// An empty indexed table takes more records than one block holds.
TEST_F(QvdbfIntegrityTest, ImportIntoAnEmptyIndexedTableKeepsEveryTag) {
  MakeIndexedTable(0);
  qvtest::WriteText("many.txt", Rows("e", 0, 9000));
  ToolRun r = Qvdbf("import t.dbf many.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectEveryTagEqualsARebuild("t", kTags, 9000);
}

// A record whose key cannot go into a tag fails the import: no record of it
// stays, and the table and its index are as they were.
// A key longer than its tag's key length is cut to it, in an import as in
// every other change: the import goes in whole and every tag stays true.
TEST_F(QvdbfIntegrityTest, AnImportWhoseKeysAreLongerThanTheTagsGoesInWithTheKeysCut) {
  std::string two;
  for (int i = 0; i < 5000; ++i) two += "ab;" + std::to_string(i % 9000) + ";20200101\n";
  qvtest::WriteText("two.txt", two);
  ASSERT_EQ(Qvdbf("create-import defs.txt two.txt t.dbf").status, 0);
  ASSERT_EQ(Qvdbf("index t.dbf 'T=IIF(AMOUNT>9000,\"longer\",\"ab\")' 'NAME=UPPER(NAME)'").status,
            0);
  // Every key of tag T has 2 characters, but that of an amount above 9000 6.
  qvtest::WriteText("bad.txt", two + "cd;9999;20200101\n");
  ToolRun r = Qvdbf("import t.dbf bad.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Qvdbf("check t.dbf").status, 0);
  r = Qvdbf("seek t.dbf T lo --exact");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\t')), "10001") << r.out;
}

// Two programs import into one shared indexed table at once; each takes its
// turns, and the tags end with every record of both.
TEST_F(QvdbfIntegrityTest, TwoImportsAtOnceKeepEveryTag) {
  MakeIndexedTable(300);
  qvtest::WriteText("a.txt", Rows("a", 0, 3000));
  qvtest::WriteText("b.txt", Rows("b", 0, 3000));
  const std::string q = std::string("LC_ALL=C ") + QVDBF_PATH;
  ToolRun r = qvtest::RunShell(
      "(" + q + " import t.dbf a.txt --wait 60 > a.out 2>&1; echo $? >> a.out) & (" + q +
      " import t.dbf b.txt --wait 60 > b.out 2>&1; echo $? >> b.out) & wait");
  EXPECT_EQ(qvtest::RunShell("cat a.out b.out").out,
            "3000 records imported, 0 lines skipped, 0 values changed\n0\n"
            "3000 records imported, 0 lines skipped, 0 values changed\n0\n");
  ExpectEveryTagEqualsARebuild("t", kTags, 6300);
}

TEST_F(QvdbfIntegrityTest, AnImportIntoATableWhoseIndexIsMissingAddsNothing) {
  MakeIndexedTable(10);
  fs::remove("t.mdx");
  const std::vector<uint8_t> before = qvtest::ReadBytes("t.dbf");
  qvtest::WriteText("more.txt", Rows("x", 0, 5));
  ToolRun r = Qvdbf("import t.dbf more.txt");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("t.mdx"), std::string::npos) << r.out;
  EXPECT_EQ(qvtest::ReadBytes("t.dbf"), before);
}

TEST_F(QvdbfIntegrityTest, CreateImportReplaceBuildsTheOldTagsOnTheNewRecords) {
  MakeIndexedTable(500);
  const std::string tags_before = Qvdbf("tags t.dbf").out;
  qvtest::WriteText("new.txt", Rows("r", 0, 700));
  ToolRun r = Qvdbf("create-import defs.txt new.txt t.dbf --replace");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("5 tags of the replaced table's index built on the new records"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Qvdbf("tags t.dbf").out, tags_before);
  EXPECT_NE(Qvdbf("info t.dbf").out.find("Production index: yes"), std::string::npos);
  ExpectEveryTagEqualsARebuild("t", kTags, 700);
  EXPECT_EQ(Qvdbf("seek t.dbf NAME N1").status, 1);  // an old key is gone
  EXPECT_TRUE(qvtest::RunShell("ls -a | grep QVTMP").out.empty());

  // Without the index: no index file stays beside the new table.
  r = Qvdbf("create-import defs.txt new.txt t.dbf --replace --no-index");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists("t.mdx"));
  EXPECT_NE(Qvdbf("info t.dbf").out.find("Production index: no"), std::string::npos);
  EXPECT_EQ(Qvdbf("check t.dbf").status, 0);
  EXPECT_EQ(Qvdbf("import t.dbf new.txt --no-index").status, 2);
}

// A create-import --replace killed at any moment leaves the old table with
// its index or the new one with its own; after repair (which finishes the
// renames of a run killed between them) check finds every tag true.
TEST_F(QvdbfIntegrityTest, AKilledReplaceLeavesATableWhoseIndexRepairMakesTrue) {
  MakeIndexedTable(300);
  qvtest::WriteText("big.txt", Rows("k", 0, 60000));
  const std::string q = std::string("LC_ALL=C ") + QVDBF_PATH;
  for (int trial = 0; trial < 6; ++trial) {
    const std::string delay = std::to_string(0.1 + 0.14 * trial);
    qvtest::RunShell("(" + q +
                     " create-import defs.txt big.txt t.dbf --replace >/dev/null 2>&1 & " +
                     "p=$!; sleep " + delay + "; kill -9 $p; wait $p) 2>/dev/null");
    ToolRun r = Qvdbf("repair t.dbf");
    EXPECT_EQ(r.status, 0) << "trial " << trial << "\n" << r.out;
    r = Qvdbf("check t.dbf");
    EXPECT_EQ(r.status, 0) << "trial " << trial << "\n" << r.out;
    EXPECT_EQ(Qvdbf("tags t.dbf").out.substr(0, 19), "NAME,F,F,UPPER(NAME") << trial;
  }
}

// Tags the new fields cannot hold leave the old table and its index as
// they were; --no-index replaces it without them.
TEST_F(QvdbfIntegrityTest, CreateImportReplaceRefusesTagsTheNewTableCannotHold) {
  MakeIndexedTable(50);
  const std::vector<uint8_t> table = qvtest::ReadBytes("t.dbf");
  const std::vector<uint8_t> index = qvtest::ReadBytes("t.mdx");
  qvtest::WriteText("other.txt", "name,C,10,0\n");
  qvtest::WriteText("names.txt", "A\nB\n");
  ToolRun r = Qvdbf("create-import other.txt names.txt t.dbf --replace");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("--no-index"), std::string::npos) << r.out;
  EXPECT_EQ(qvtest::ReadBytes("t.dbf"), table);
  EXPECT_EQ(qvtest::ReadBytes("t.mdx"), index);
  r = Qvdbf("create-import other.txt names.txt t.dbf --replace --no-index");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists("t.mdx"));
}

// Each kind of fault is named (the tag too), exit status 1, and nothing of
// the files changes; reindex or repair then mends what is theirs to mend.
TEST_F(QvdbfIntegrityTest, CheckNamesEachKindOfFault) {
  qvtest::WriteText("memodefs.txt", "name,C,10,0\namount,N,10,2\nborn,D,8,0\nnote,M,10,0\n");
  qvtest::WriteText("rows.txt", Rows("n", 0, 200));
  ASSERT_EQ(Qvdbf("create-import memodefs.txt rows.txt good.dbf").status, 0);
  ASSERT_EQ(Qvdbf("replace good.dbf 3 NOTE=hello").status, 0);
  ASSERT_EQ(Qvdbf(std::string("index good.dbf ") + kTagDefs).status, 0);
  ToolRun r = Qvdbf("check good.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, fs::current_path().string() + "/good.dbf: 200 records, no fault found\n");
  const std::vector<uint8_t> dbf = qvtest::ReadBytes("good.dbf");
  const std::vector<uint8_t> mdx = qvtest::ReadBytes("good.mdx");
  const size_t header = qv::DecodeFixed16(dbf.data() + 8);
  const size_t record = qv::DecodeFixed16(dbf.data() + 10);
  const size_t root =
      512 * qv::DecodeFixed32(mdx.data() + 512 * qv::DecodeFixed32(mdx.data() + 512 + 32));
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& dbf, std::vector<uint8_t>& mdx, size_t header,
                   size_t record, size_t root);
    const char* said;
    const char* mended_by;  // "" when neither reindex nor repair is for it
  };
  const Case cases[] = {
      {"a count below the records",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, size_t, size_t, size_t) { d[4] = 190; },
       "the header counts 190 records, the file holds 200", "repair"},
      {"a torn last record",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, size_t, size_t, size_t) {
         d.pop_back();
         d.insert(d.end(), {' ', 'X', 'Y'});
       },
       "the last record is torn: 3 bytes", "repair"},
      {"a record length that disagrees with the fields",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, size_t, size_t, size_t) { d[10] += 32; },
       "record length 71 disagrees with the fields, which take 39 bytes", ""},
      {"a memo block beyond the memo file",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, size_t h, size_t rec, size_t) {
         std::memcpy(&d[h + 4 * rec + 29], "      9999", 10);
       },
       "record 5, field NOTE: memo block 9999 lies beyond the end of", ""},
      {"a record another program appended",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, size_t, size_t rec, size_t) {
         d.pop_back();
         d.insert(d.end(), d.end() - static_cast<long>(rec), d.end());
         d.back() = ' ';
         d.push_back(0x1A);
         d[4] = 201;
       },
       "tag NAME: record 201 is missing", "reindex"},
      {"a key changed behind the index",
       [](std::vector<uint8_t>& d, std::vector<uint8_t>&, size_t h, size_t rec, size_t) {
         d[h + rec + 1] = 'Q';
       },
       "tag NAME: record 2 has the key", "reindex"},
      {"a node that claims more entries than it holds",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& m, size_t, size_t, size_t root) {
         // The last leaf, written just before the root.
         m[root - 1024] = 0xFF;
         m[root - 1024 + 1] = 0x7F;
       },
       "tag NAME: the node at block", "reindex"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = dbf, m = mdx;
    c.damage(d, m, header, record, root);
    qvtest::WriteBytes("t.dbf", d);
    qvtest::WriteBytes("t.mdx", m);
    fs::copy_file("good.dbt", "t.dbt", fs::copy_options::overwrite_existing);
    r = Qvdbf("check t.dbf");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(qvtest::ReadBytes("t.dbf"), d) << c.what;
    EXPECT_EQ(qvtest::ReadBytes("t.mdx"), m) << c.what;
    if (std::string(c.mended_by).empty()) continue;
    r = Qvdbf(std::string(c.mended_by) + " t.dbf");
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    r = Qvdbf("check t.dbf");
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
  }
  fs::remove("t.mdx");
  r = Qvdbf("check t.dbf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the production index " + fs::current_path().string() + "/t.mdx is missing"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Qvdbf("reindex t.dbf").status, 1);
}

// A killed append left a record that one tag misses (after which replace of
// it failed, yet changed the files): check finds it, and repair or reindex
// makes every tag true.
TEST_F(QvdbfIntegrityTest, TheKilledAppendRegressionIsFoundAndMended) {
  ASSERT_EQ(
      qvtest::RunShell(
          "tar xJf " QV_SOURCE_DIR "/tests/tools/fixtures/killed_append_tag_missing.tar.xz && "
          "chmod -R u+w killed_append_tag_missing && cp -r killed_append_tag_missing again")
          .status,
      0);
  for (const char* how : {"repair", "reindex"}) {
    const std::string table =
        std::string(how) == "repair" ? "killed_append_tag_missing/t.dbf" : "again/t.dbf";
    ToolRun r = Qvdbf("check " + table);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("tag NI: record 5001 is missing"), std::string::npos) << r.out;
    r = Qvdbf(std::string(how) + " " + table);
    EXPECT_EQ(r.status, 0) << how << "\n" << r.out;
    r = Qvdbf("check " + table);
    EXPECT_EQ(r.status, 0) << how << "\n" << r.out;
    r = Qvdbf("replace " + table + " 5001 NAME=mended");
    EXPECT_EQ(r.status, 0) << how << "\n" << r.out;
    EXPECT_EQ(Qvdbf("check " + table).status, 0) << how;
  }
  ToolRun r = Qvdbf("repair again/t.dbf");
  EXPECT_EQ(r.out, "again/t.dbf: 5002 records, nothing to repair\n");
}

// repair after a torn last record: the count is set, the torn bytes cut,
// and the index built anew, so that no tag points at the lost record.
TEST_F(QvdbfIntegrityTest, RepairRebuildsTheIndexOfTheTableItChanged) {
  MakeIndexedTable(300);
  std::vector<uint8_t> b = qvtest::ReadBytes("t.dbf");
  b.resize(b.size() - 10);  // the last record torn, the marker gone
  qvtest::WriteBytes("t.dbf", b);
  ToolRun r = Qvdbf("repair t.dbf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the count is set, the 20 bytes after the last complete record cut"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("t.dbf: the production index is rebuilt, 5 tags ("), std::string::npos)
      << r.out;
  ExpectEveryTagEqualsARebuild("t", kTags, 299);
}

// A flipped bit in the record length: repair reports it and changes nothing.
TEST_F(QvdbfIntegrityTest, RepairCutsNothingOnARecordLengthThatDisagreesWithTheFields) {
  qvtest::WriteText("rows.txt", Rows("n", 0, 100));
  ASSERT_EQ(Qvdbf("create-import defs.txt rows.txt t.dbf").status, 0);
  std::vector<uint8_t> b = qvtest::ReadBytes("t.dbf");
  b[10] ^= 0x20;  // 29 -> 61
  qvtest::WriteBytes("t.dbf", b);
  ToolRun r = Qvdbf("repair t.dbf");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the header's record length 61 disagrees with the fields, which take 29 "
                       "bytes with the deletion flag; nothing was changed"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(qvtest::ReadBytes("t.dbf"), b);
}

// A dBASE II file written in whole sectors: the end marker after its nine
// records, then leftover bytes to 2,048. The count is right: no warning,
// nothing to repair, nothing added.
TEST_F(QvdbfIntegrityTest, AnEndMarkerAfterTheCountedRecordsMeansTheCountIsRight) {
  qvtest::TableBuilder table({{"NAME", 'C', 5}, {"PRICE", 'N', 5}});
  table.Layout(qvtest::TableLayout::kDbase2);
  for (int i = 0; i < 9; ++i) table.Row({"Item" + std::to_string(i), std::to_string(i)});
  std::vector<uint8_t> b = table.Bytes();
  while (b.size() < 2048) b.push_back(static_cast<uint8_t>(" Old00   99"[b.size() % 11]));
  qvtest::WriteBytes("old.dbf", b);
  for (const char* command : {"list old.dbf", "info old.dbf", "eval old.dbf NAME"}) {
    qvtest::ToolOutput o = qvtest::QvdbfApart(command);
    EXPECT_EQ(o.status, 0) << command;
    EXPECT_EQ(o.err, "") << command;
  }
  EXPECT_EQ(qvtest::QvdbfApart("list old.dbf").out.substr(0, 2), "1\t");
  EXPECT_NE(qvtest::QvdbfApart("list old.dbf").out.find("\n9\t"), std::string::npos);
  EXPECT_EQ(qvtest::QvdbfApart("list old.dbf").out.find("\n10\t"), std::string::npos);
  ToolRun r = Qvdbf("repair old.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "old.dbf: 9 records, nothing to repair\n");
  EXPECT_EQ(qvtest::ReadBytes("old.dbf"), b);
  EXPECT_EQ(Qvdbf("check old.dbf").status, 0);
}

// A create-import killed between its renames, after which the new table
// wrote a memo into the old memo file beside it: repair does not move the
// left memo file over that one; both stay.
TEST_F(QvdbfIntegrityTest, RepairNeverMovesAMemoFileOverOneWrittenAfterIt) {
  qvtest::WriteText("memodefs.txt", "tag,C,1,0\nnote,M,10,0\n");
  qvtest::WriteText("made.txt", "A\n");
  ASSERT_EQ(Qvdbf("create-import memodefs.txt made.txt m.dbf").status, 0);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const std::string stale = ".QVTMP-" + std::to_string(ended);
  fs::create_directory(stale);
  qvtest::WriteText(stale + "/m.dbt", "the new table's memo blocks");
  // The memo file beside the table is written a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Qvdbf("replace m.dbf 1 NOTE=written_after").status, 0);
  const std::vector<uint8_t> beside = qvtest::ReadBytes("m.dbt");
  ToolRun r = Qvdbf("repair m.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("stays there: the one beside the table was written after it"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(qvtest::ReadBytes("m.dbt"), beside);
  EXPECT_TRUE(fs::exists(stale + "/m.dbt"));
  EXPECT_EQ(Qvdbf("memo m.dbf 1 NOTE").out, "written_after\n");
}

}  // namespace
