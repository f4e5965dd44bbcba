// TQvDbf: creating a missing table, exclusive and read-only opens, the alias
// from the component's name, the production index (build with progress and
// events, ciVerifyHeader, ciAlways while the index is in use elsewhere, the
// flag without a file, a vetoed build), key searches and Locate with and
// without an index order, the lock retry events, and the delimited import.
#include "components/qvfiledataset.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "components/warnings.h"
#include "engine/index/index.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "engine/table/workarea.h"
#include "tests/components/dataset_testing.h"

namespace {

using qv::TCreateIndexType;
using qv::TQvDbf;
using qvtest::FieldSpec;
using qvtest::TableBuilder;

const std::vector<FieldSpec> kCust = {{"CUSTNO", 'C', 6}, {"NAME", 'C', 10}, {"QTY", 'N', 5}};

void WriteCust(const std::string& path = "CUST.DBF") {
  TableBuilder(kCust)
      .Row({"c300", "SMITH", "3"})
      .Row({"A100", "JONES", "1"})
      .Row({"b200", "SMITHSON", "2"})
      .Row({"A150", "MILLER", "4"})
      .Write(path);
}

// The error text an open fails with ("opened" when it does not fail).
std::string OpenFailure(TQvDbf& ds) {
  try {
    ds.Open();
  } catch (const qv::EQuorvinError& e) {
    return e.what();
  }
  return "opened";
}

class QvDbfTest : public dstest::DataSetTest {
 protected:
  void SetUp() override {
    dstest::DataSetTest::SetUp();
    qv::Components().WarningMode = 2;
  }
  // The production index of CUST.DBF with one ascending unique tag.
  static void IndexCust(TQvDbf& ds) {
    ds.DbfFileName = "CUST.DBF";
    ds.IndexList = {"CUSTNO,F,T,UPPER(CUSTNO)", ""};
  }
  static std::string Names(TQvDbf& ds) {
    std::string out;
    for (ds.First(); !ds.Eof(); ds.Next())
      out += qv::AllTrim(ds.FieldByName("NAME").AsString()) + ";";
    return out;
  }
  // Counts builds through the events.
  struct BuildLog {
    std::vector<std::string> before, after;
    bool can_make = true;
    void Attach(TQvDbf& ds) {
      ds.OnBeforeMakeIndex = [this](const std::string& name, bool& can) {
        before.push_back(name);
        can = can_make;
      };
      ds.OnAfterMakeIndex = [this](const std::string& name) { after.push_back(name); };
    }
  };
};

TEST_F(QvDbfTest, Defaults) {
  TQvDbf ds;
  EXPECT_EQ(ds.CreateIndex, TCreateIndexType::ciNotFound);
  EXPECT_TRUE(ds.CreateIfNotFound);
  EXPECT_FALSE(ds.Exclusive());
  EXPECT_FALSE(ds.ReadOnly);
  EXPECT_FALSE(ds.AutoFixRecCount);
  EXPECT_TRUE(ds.IndexList.empty());
  EXPECT_TRUE(ds.ShowProgress);
  EXPECT_FALSE(ds.OnBeforeMakeIndex);
  EXPECT_FALSE(ds.OnRLockFailedOnPost);
}

TEST_F(QvDbfTest, MissingTableIsCreatedWithItsMemoFile) {
  TQvDbf ds;
  ds.DbfFileName = "newone.dbf";
  ds.DbfFields = {"NAME,C,10,0", "NOTES,M,10,0", "AMOUNT,N,8,2"};
  ds.Open();
  ASSERT_TRUE(ds.Active());
  EXPECT_TRUE(std::filesystem::exists("newone.dbf"));
  EXPECT_TRUE(std::filesystem::exists("newone.dbt"));
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.FieldCount(), 3);
  ds.Append();
  ds.FieldByName("NAME").SetAsString("first");
  ds.FieldByName("NOTES").SetAsString("a memo");
  ds.FieldByName("AMOUNT").SetAsFloat(3.14159);
  ds.Post();
  ds.Close();
  // Another program reads the definitions, the record and its memo.
  EXPECT_EQ(
      dstest::RunDbfread("t = dbfread.DBF('newone.dbf')\n"
                         "for f in t.fields:\n"
                         "    print(f.name, f.type, f.length, f.decimal_count)\n"
                         "for r in t:\n"
                         "    print(r['NAME'], (r['NOTES'] or '').rstrip(chr(0)), r['AMOUNT'])"),
      "NAME C 10 0\nNOTES M 10 0\nAMOUNT N 8 2\nfirst a memo 3.14\n");

  // Without CreateIfNotFound the missing file fails to open.
  TQvDbf other;
  other.DbfFileName = "absent.dbf";
  other.DbfFields = {"NAME,C,10,0"};
  other.CreateIfNotFound = false;
  EXPECT_THROW(other.Open(), qv::EQuorvinError);
  EXPECT_FALSE(std::filesystem::exists("absent.dbf"));
}

TEST_F(QvDbfTest, ExclusiveAndReadOnlyOpens) {
  WriteCust();
  struct Case {
    bool exclusive;
    bool read_only;
    uint16_t mode;  // the table file's mode
  } cases[] = {{false, false, 0x42}, {true, false, 0x12}, {false, true, 0x40}, {true, true, 0x00}};
  for (const Case& c : cases) {
    TQvDbf ds;
    ds.DbfFileName = "CUST.DBF";
    ds.SetExclusive(c.exclusive);
    ds.ReadOnly = c.read_only;
    ds.Open();
    ASSERT_TRUE(ds.Active());
    qv::Select(ds.WorkAreaNo());
    EXPECT_EQ(qv::CurrentWorkArea()->table.open_mode, c.mode) << c.exclusive << c.read_only;
    EXPECT_EQ(qv::Areas().OpenModeOverride, -1);  // only for the open
    EXPECT_EQ(ds.CanModify(), !c.read_only);
    if (c.read_only) {
      try {
        ds.Edit();
        ADD_FAILURE() << "edit allowed";
      } catch (const qv::DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot modify a read-only dataset"),
                  std::string::npos);
      }
    }
    if (c.exclusive && !c.read_only) {
      // A second dataset on the same file cannot open it.
      TQvDbf second;
      second.DbfFileName = "CUST.DBF";
      EXPECT_TRUE(OpenFailure(second).starts_with("Error # 32")) << OpenFailure(second);
    }
  }
}

TEST_F(QvDbfTest, ChangingExclusiveReopens) {
  WriteCust();
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  ds.Open();
  ds.SetExclusive(true);
  ASSERT_TRUE(ds.Active());
  qv::Select(ds.WorkAreaNo());
  EXPECT_TRUE(qv::CurrentWorkArea()->exclusive);
}

TEST_F(QvDbfTest, ComponentNameIsTheAlias) {
  WriteCust();
  WriteCust("OTHER.DBF");
  TQvDbf orders;
  orders.Name = "Orders";
  orders.DbfFileName = "CUST.DBF";
  orders.Open();
  qv::Select(orders.WorkAreaNo());
  EXPECT_EQ(qv::Alias(), "ORDERS");
  TQvDbf again;
  again.Name = "Orders";
  again.DbfFileName = "OTHER.DBF";
  EXPECT_TRUE(OpenFailure(again).starts_with("Error # 220")) << OpenFailure(again);
  orders.Close();
  again.Open();
  EXPECT_TRUE(again.Active());
}

TEST_F(QvDbfTest, BuildsTheProductionIndexWithProgressAndEvents) {
  WriteCust();
  TQvDbf ds;
  IndexCust(ds);
  BuildLog log;
  log.Attach(ds);
  ds.Open();
  ASSERT_TRUE(ds.Active());
  EXPECT_TRUE(std::filesystem::exists("CUST.MDX"));
  EXPECT_EQ(log.before, std::vector<std::string>{"CUST.MDX"});
  EXPECT_EQ(log.after, std::vector<std::string>{"CUST.MDX"});
  // One progress window, captioned with the file name, stepped 100 times.
  ASSERT_EQ(ui_.windows.size(), 1u);
  EXPECT_EQ(ui_.windows[0]->caption, "Indexing CUST.MDX...");
  EXPECT_EQ(ui_.windows[0]->texts.size(), 101u);
  EXPECT_TRUE(ui_.windows[0]->destroyed);
  // The index is open and orders the dataset.
  qv::Select(ds.WorkAreaNo());
  EXPECT_TRUE(qv::HasIndexOrder());
  EXPECT_TRUE(qv::HasProductionIndex());
  EXPECT_EQ(Names(ds), "JONES;MILLER;SMITHSON;SMITH;");
  // The tags as the index engine lists them, read from another area.
  WriteCust("OTHER.DBF");
  qv::Select(30);
  qv::USE("OTHER.DBF");
  std::vector<std::string> tags;
  qv::ReadTagList(tags, "CUST.MDX");
  EXPECT_EQ(tags, (std::vector<std::string>{"CUSTNO,F,T,UPPER(CUSTNO)", ""}));
}

// Other programs learn of the index from the table's header: an exclusive
// open that builds the index (or has its build vetoed) writes the flag at
// once, even when no record is changed afterwards.
TEST_F(QvDbfTest, TheIndexFlagReachesTheFileWithoutAnyRecordChanged) {
  auto flag_on_disk = [] {
    std::ifstream in("CUST.DBF", std::ios::binary);
    char header[32] = {};
    in.read(header, sizeof header);
    return static_cast<int>(header[28]);
  };
  WriteCust();
  ASSERT_EQ(flag_on_disk(), 0);
  {
    TQvDbf ds;
    IndexCust(ds);
    ds.SetExclusive(true);
    ds.Open();
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(flag_on_disk(), 1);
  }
  EXPECT_EQ(flag_on_disk(), 1);
  {
    TQvDbf ds;
    IndexCust(ds);
    ds.SetExclusive(true);
    ds.CreateIndex = TCreateIndexType::ciAlways;
    ds.OnBeforeMakeIndex = [](const std::string&, bool& can_make) { can_make = false; };
    ds.Open();
    EXPECT_EQ(flag_on_disk(), 0);
  }
}

TEST_F(QvDbfTest, NoProgressWindowWithoutShowProgress) {
  WriteCust();
  TQvDbf ds;
  IndexCust(ds);
  ds.ShowProgress = false;
  ds.Open();
  EXPECT_TRUE(std::filesystem::exists("CUST.MDX"));
  EXPECT_TRUE(ui_.windows.empty());
}

TEST_F(QvDbfTest, VerifyHeaderRebuildsOnlyWhenTheTagsDiffer) {
  WriteCust();
  {
    TQvDbf ds;
    IndexCust(ds);
    ds.Open();
  }
  struct Case {
    std::vector<std::string> list;
    bool rebuilt;
  } cases[] = {
      {{"CUSTNO,F,T,UPPER(CUSTNO)", ""}, false},
      {{"custno,F,T,upper(custno)", ""}, false},  // letter case only
      {{"CUSTNO,F,T,UPPER(NAME)", ""}, true},
      {{"CUSTNO,F,T,UPPER(NAME)", ""}, false},  // the file now holds that
      {{"CUSTNO,F,T,UPPER(NAME)", "", "QTY,T,F,QTY", ""}, true},
  };
  for (const Case& c : cases) {
    TQvDbf ds;
    IndexCust(ds);
    ds.IndexList = c.list;
    ds.CreateIndex = TCreateIndexType::ciVerifyHeader;
    BuildLog log;
    log.Attach(ds);
    ds.Open();
    EXPECT_EQ(log.before.size(), c.rebuilt ? 1u : 0u) << c.list[0] << " " << c.list.size();
    qv::Select(ds.WorkAreaNo());
    EXPECT_TRUE(qv::HasIndexOrder());
  }
}

// Opens CUST.DBF under ciAlways; answers how many builds it ran and whether
// the index is open afterwards.
std::pair<size_t, bool> OpenAlways() {
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  ds.IndexList = {"CUSTNO,F,T,UPPER(CUSTNO)", ""};
  ds.CreateIndex = TCreateIndexType::ciAlways;
  size_t builds = 0;
  ds.OnBeforeMakeIndex = [&](const std::string&, bool&) { ++builds; };
  ds.Open();
  qv::Select(ds.WorkAreaNo());
  return {builds, qv::HasIndexOrder()};
}

TEST_F(QvDbfTest, AlwaysRebuildsExceptWhileAnotherProgramUsesTheIndex) {
  WriteCust();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(OpenAlways(), std::make_pair(size_t{1}, true)) << i;
  // Another program opens the table with its index and keeps it open.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    qv::platform::SetUi(nullptr);
    int rc = 0;
    TQvDbf other;
    try {
      IndexCust(other);
      other.Open();
      rc = other.Active() ? 0 : 3;
    } catch (...) {
      rc = 4;
    }
    char c = static_cast<char>(rc);
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);  // holds the table and its index open until then
    _exit(rc);
  }
  char c = 1;
  ASSERT_TRUE(qvtest::ReadByteWithin(ready[0], &c));
  ASSERT_EQ(c, 0);
  // The semaphore file is held open there: no build, the index is opened.
  EXPECT_EQ(OpenAlways(), std::make_pair(size_t{0}, true));
  (void)!write(done[1], &c, 1);
  EXPECT_EQ(qvtest::WaitChild(pid), 0);
}

// CUST.DBF with the production-index flag (byte 28) set.
void WriteCustFlagged() {
  WriteCust();
  std::vector<uint8_t> b = qvtest::ReadBytes("CUST.DBF");
  b[28] = 1;
  qvtest::WriteBytes("CUST.DBF", b);
}

TEST_F(QvDbfTest, FlagWithoutIndexFileFailsWithCode2) {
  WriteCustFlagged();
  {
    // With the file, the flag opens it by name.
    TQvDbf ds;
    IndexCust(ds);
    ds.Open();
    ds.Close();
    TQvDbf plain;
    plain.DbfFileName = "CUST.DBF";
    plain.Open();
    qv::Select(plain.WorkAreaNo());
    EXPECT_TRUE(qv::HasIndexOrder());
  }
  std::filesystem::remove("CUST.MDX");
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";  // empty IndexList: the header flag decides
  EXPECT_TRUE(OpenFailure(ds).starts_with("Error # 2 ")) << OpenFailure(ds);
}

TEST_F(QvDbfTest, VetoedBuildLeavesNoIndexAndClearsTheFlag) {
  WriteCustFlagged();
  {
    TQvDbf ds;
    IndexCust(ds);
    BuildLog log;
    log.can_make = false;
    log.Attach(ds);
    ds.Open();
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(log.before.size(), 1u);
    EXPECT_TRUE(log.after.empty());
    qv::Select(ds.WorkAreaNo());
    EXPECT_FALSE(qv::HasIndexOrder());
    EXPECT_FALSE(qv::HasProductionIndex());
    EXPECT_FALSE(std::filesystem::exists("CUST.MDX"));
    // The cleared flag goes to the file with the next header write.
    ds.First();
    ds.Edit();
    ds.FieldByName("QTY").SetAsInteger(8);
    ds.Post();
  }
  EXPECT_EQ(qvtest::ReadBytes("CUST.DBF")[28], 0);
}

TEST_F(QvDbfTest, TooManyTagsAreRefusedAndAnOddLineIgnored) {
  TQvDbf ds;
  ds.IndexList = {"A,F,F,NAME", "", "B,T,T,QTY", "QTY > 1", "C,F,F,X"};
  EXPECT_EQ(ds.IndexCount(), 2);
  const std::vector<qv::TagDefinition> defs = ds.BuildTagDefinitions();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].name, "A");
  EXPECT_EQ(defs[0].key_expr, "NAME");
  EXPECT_FALSE(defs[0].descending);
  EXPECT_EQ(defs[1].name, "B");
  EXPECT_TRUE(defs[1].descending);
  EXPECT_TRUE(defs[1].unique);
  EXPECT_EQ(defs[1].for_expr, "QTY > 1");
  EXPECT_TRUE(defs[2].name.empty());
  // A long name is cut to 10 characters; letters other than "T" are no.
  ds.IndexList = {"LONGTAGNAME12,t,Y,UPPER(NAME)", ""};
  EXPECT_EQ(ds.BuildTagDefinitions()[0].name, "LONGTAGNAM");
  EXPECT_FALSE(ds.BuildTagDefinitions()[0].descending);
  EXPECT_FALSE(ds.BuildTagDefinitions()[0].unique);

  WriteCust();
  ds.DbfFileName = "CUST.DBF";
  ds.IndexList.clear();
  for (int tags : {48, 300}) {  // 300 must not count as 300 - 256 = 44
    ds.IndexList.clear();
    for (int i = 0; i < tags; ++i) {
      ds.IndexList.push_back("T" + std::to_string(i) + ",F,F,NAME");
      ds.IndexList.push_back("");
    }
    EXPECT_TRUE(OpenFailure(ds).starts_with("Error # 220")) << tags << " " << OpenFailure(ds);
  }
  EXPECT_FALSE(std::filesystem::exists("CUST.MDX"));
}

TEST_F(QvDbfTest, FindAndFindExact) {
  WriteCust();
  TQvDbf ds;
  IndexCust(ds);
  ds.Open();
  EXPECT_TRUE(ds.Find("B"));
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "SMITHSON");
  EXPECT_TRUE(ds.Find("A1"));
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "JONES");
  // The whole key: "A1" padded with blanks is no key.
  EXPECT_FALSE(ds.FindExact("A1"));
  EXPECT_FALSE(qv::IndexSettings().ExactFind);
  // A failed search shows the last record.
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "SMITH");
  EXPECT_TRUE(ds.FindExact("A150"));
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "MILLER");
  EXPECT_TRUE(ds.FindExact("A150  "));
  EXPECT_FALSE(ds.Find("Z"));
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "SMITH");
}

TEST_F(QvDbfTest, LocateWithAndWithoutIndexOrder) {
  WriteCust();
  TQvDbf plain;
  plain.DbfFileName = "CUST.DBF";
  plain.Open();
  // No index: the named field, record by record.
  EXPECT_TRUE(plain.Locate("NAME", {"SMITH"}, qv::loPartialKey));
  EXPECT_EQ(plain.RecNo(), 1);
  EXPECT_TRUE(plain.Locate("NAME", {"smiths"}, qv::loPartialKey | qv::loCaseInsensitive));
  EXPECT_EQ(plain.RecNo(), 3);
  // Several fields: every one holds its value.
  EXPECT_FALSE(plain.Locate("NAME;QTY", {"X", "4"}, 0));
  EXPECT_TRUE(plain.Locate("NAME;QTY", {"SMITH", "2"}, qv::loPartialKey));
  EXPECT_EQ(plain.RecNo(), 3);
  EXPECT_FALSE(plain.Locate("NAME", {"SMITH"}, 0));  // exact: SMITH padded
  plain.Close();

  TQvDbf ds;
  IndexCust(ds);
  ds.Open();
  // With an index order: the key, whatever field is named.
  EXPECT_TRUE(ds.Locate("NAME", {"A1"}, qv::loPartialKey));
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "JONES");
  EXPECT_FALSE(ds.Locate("NAME", {"JONES"}, qv::loPartialKey));
  EXPECT_TRUE(ds.Locate("NAME", {"B200"}, 0));
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "SMITHSON");
}

// Tables of the double-byte pages and UTF-8 in a program that works in
// Windows-1252: the dataset's text is the table's own, read and written
// straight from and to UTF-8; the engine works in the table's page while
// the dataset's commands run, so a tag over UPPER(NAME) keeps the pairs
// whose second byte is an ASCII letter (and the UTF-8 sequences) whole, the
// key search and Locate find what the program gives, and the tags stay
// true for a program that works in the table's page; a character the page
// lacks is refused. The program's page is back once the dataset is closed.
TEST_F(QvDbfTest, DoubleByteAndUtf8TablesReachTheProgramStraight) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 12}, {"QTY", 'N', 3}};
  const struct {
    int page;
    uint8_t language_byte;  // 0: a .cpg file names the page
    const char* first;      // UTF-8, then in the table's page
    std::string first_bytes;
    const char* prefix;  // of the first, searched for
    const char* changed;
    std::string changed_bytes;
    const char* lacking;  // "" when the page has every character
  } cases[] = {
      {932, 0x7B, "ツナ缶", "\x83\x63\x83\x69\x8A\xCA", "ツ", "カツ丼", "\x83\x4A\x83\x63\x98\xA5",
       "Łódź"},
      {950, 0x78, "繁體字", "\xC1\x63\xC5\xE9\xA6\x72", "繁", "中文", "\xA4\xA4\xA4\xE5", "Łódź"},
      {65001, 0, "Łódź ✓", "\xC5\x81\xC3\xB3\x64\xC5\xBA\x20\xE2\x9C\x93", "Łó", "Ωμέγα",
       "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", ""},
  };
  ASSERT_EQ(qv::platform::AnsiCodePage(), 1252);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    for (const char* f : {"T.DBF", "T.MDX", "T.cpg"}) std::remove(f);
    TableBuilder(fields)
        .Language(c.language_byte)
        .Row({"abc", "2"})
        .Row({c.first_bytes, "1"})
        .Write("T.DBF");
    if (c.language_byte == 0) qvtest::WriteText("T.cpg", "UTF-8\n");

    TQvDbf ds;
    ds.DbfFileName = "T.DBF";
    ds.IndexList = {"NAME,F,F,UPPER(NAME)", ""};
    ds.Open();
    EXPECT_EQ(ds.TextPage(), c.page);
    ds.First();  // in key order: the first record's key starts with a byte above "a"
    EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsUtf8()), "abc");
    ds.Next();
    EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsUtf8()), c.first);
    ds.First();
    EXPECT_TRUE(ds.Find(ds.TextFromUtf8(c.prefix)));
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Edit();
    ds.FieldByName("NAME").SetAsUtf8(c.changed);
    ds.Post();
    EXPECT_EQ(dstest::ReadDbfRecords("T.DBF")[1].substr(1, 12),
              c.changed_bytes + std::string(12 - c.changed_bytes.size(), ' '));
    ds.First();
    EXPECT_TRUE(ds.Locate("NAME", {ds.TextFromUtf8(c.changed)}, qv::loPartialKey));
    EXPECT_EQ(ds.RecNo(), 2);
    if (*c.lacking != 0) {
      ds.Edit();
      try {
        ds.FieldByName("NAME").SetAsUtf8(c.lacking);
        ADD_FAILURE() << "a character the page lacks was taken";
      } catch (const qv::DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.lacking +
                                             "' holds characters that code page " +
                                             std::to_string(c.page) + " lacks");
      }
      ds.Cancel();
    }
    ds.Close();
    EXPECT_EQ(qv::platform::AnsiCodePage(), 1252);
    EXPECT_EQ(dstest::ReadDbfRecords("T.DBF")[1].substr(1, 12),
              c.changed_bytes + std::string(12 - c.changed_bytes.size(), ' '));

    // A program that works in the table's page finds every tag true.
    qv::Dbf().AnsiPageFollowsTable = true;
    TQvDbf again;
    again.DbfFileName = "T.DBF";
    again.IndexList = {"NAME,F,F,UPPER(NAME)", ""};
    again.Open();
    again.SelectArea("Check");
    EXPECT_TRUE(qv::CheckIndex().empty());
    again.Close();
    qv::Dbf().AnsiPageFollowsTable = false;
    ASSERT_TRUE(qv::platform::SetAnsiCodePage(1252));
  }
}

// A Locate without an index, case-insensitive, in a Shift-JIS table read by
// a Windows-1252 program: the pairs are compared whole (the second byte of
// ツ is "c", which upper-cased would make it イ), so イナ finds nothing and
// ツナ its record.
TEST_F(QvDbfTest, ALocateInADoubleByteTableComparesWholeCharacters) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 10}};
  TableBuilder(fields).Language(0x7B).Row({"abc"}).Row({"\x83\x63\x83\x69"}).Write("J.DBF");
  TQvDbf ds;
  ds.DbfFileName = "J.DBF";
  ds.Open();
  const unsigned options = qv::loPartialKey | qv::loCaseInsensitive;
  EXPECT_FALSE(ds.Locate("NAME", {ds.TextFromUtf8("イナ")}, options));
  EXPECT_TRUE(ds.Locate("NAME", {ds.TextFromUtf8("ツナ")}, options));
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_TRUE(ds.Locate("NAME", {ds.TextFromUtf8("ABC")}, options));
  EXPECT_EQ(ds.RecNo(), 1);
}

// Holds the lock of a record of CUST.DBF in work area 30, as another program
// would (its own open of the file).
struct OtherHolder {
  explicit OtherHolder(int32_t record) {
    const uint8_t keep = qv::Areas().CurrentArea;
    qv::Select(30);
    qv::USE("CUST.DBF ALIAS OTHER");
    qv::GO(record);
    locked = qv::RLock();
    qv::Select(keep);
  }
  void Release() {
    const uint8_t keep = qv::Areas().CurrentArea;
    qv::Select(30);
    qv::Unlock();
    qv::Select(keep);
  }
  bool locked = false;
};

TEST_F(QvDbfTest, LockRetryEventAndWarning) {
  WriteCust();
  struct Case {
    int release_at;  // the call of the handler that releases the lock (0: never)
    bool written;
  } cases[] = {{0, false}, {3, true}};
  for (const Case& c : cases) {
    TQvDbf ds;
    ds.DbfFileName = "CUST.DBF";
    ds.Open();
    OtherHolder other(1);
    ASSERT_TRUE(other.locked);
    int calls = 0;
    ds.OnRLockFailedOnPost = [&](qv::DataSet& sender, bool& retry) {
      EXPECT_EQ(&sender, &ds);
      EXPECT_FALSE(retry);
      ++calls;
      if (calls == c.release_at) other.Release();
      retry = calls < 4;
    };
    ds.First();
    // The edit of a shared table takes the lock as it begins: given up,
    // it does not begin.
    if (c.written) {
      ds.Edit();
      ds.FieldByName("QTY").SetAsInteger(77);
      ds.Post();
    } else {
      EXPECT_THROW(ds.Edit(), qv::AbortError);
      EXPECT_EQ(ds.State(), qv::DataSetState::dsBrowse);
    }
    // Four RLock calls: the handler ran after each failed one.
    EXPECT_EQ(calls, c.written ? 3 : 4);
    const std::vector<std::string> records = dstest::ReadDbfRecords("CUST.DBF");
    EXPECT_EQ(records[0].substr(17, 5), c.written ? "   77" : "    3") << c.release_at;
    other.Release();
    qv::Select(30);
    qv::CloseArea();
  }
  EXPECT_TRUE(ui_.messages.empty());

  // Without a handler: the warning, and nothing written.
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  ds.Open();
  OtherHolder other(2);
  ds.First();
  ds.Next();
  EXPECT_THROW(ds.Edit(), qv::AbortError);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Lock failed [Edit]"});
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[1].substr(17, 5), "    1");
  ds.Delete();
  EXPECT_EQ(ui_.messages.back(), "Lock failed [Delete]");
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[1][0], ' ');
}

// An edit of a shared table holds its record from Edit to Post or Cancel,
// and begins from the record as stored then, not as it was last read.
TEST_F(QvDbfTest, AnEditHoldsItsRecordFromTheStart) {
  WriteCust();
  for (const bool post : {true, false}) {
    TQvDbf ds;
    ds.DbfFileName = "CUST.DBF";
    ds.Open();
    ds.First();
    EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 3);
    // Another program changes the record meanwhile.
    qv::Select(30);
    qv::USE("CUST.DBF ALIAS OTHER");
    qv::GO(1);
    ASSERT_TRUE(qv::RLock());
    ASSERT_TRUE(qv::SetFieldText(3, "50"));
    qv::REPLACE();
    qv::Unlock();
    ds.Edit();
    EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 50) << post;
    qv::Select(30);
    EXPECT_FALSE(qv::RLock()) << "the record is free during the edit";
    ds.FieldByName("NAME").SetAsString("EDITED");
    if (post)
      ds.Post();
    else
      ds.Cancel();
    qv::Select(30);
    EXPECT_TRUE(qv::RLock()) << "the record is still held after " << (post ? "Post" : "Cancel");
    qv::Unlock();
    qv::CloseArea();
    EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[0].substr(7, 15),
              std::string(post ? "EDITED    " : "SMITH     ") + "   50")
        << post;
    WriteCust();
  }
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(QvDbfTest, AppendFromDelimited) {
  WriteCust();
  qvtest::WriteText("more.txt", "D400;\"BAKER\";5\nE500;\"CLARK\";6\n");
  for (bool exclusive : {true, false}) {
    WriteCust();
    TQvDbf ds;
    ds.DbfFileName = "CUST.DBF";
    ds.SetExclusive(exclusive);
    ds.Open();
    qv::SetDelimitedFormat(';', '"', 0);
    EXPECT_EQ(ds.AppendFromDelimited("more.txt"), 2) << exclusive;
    EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "CLARK");
    EXPECT_EQ(ds.RecNo(), 6);
    EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF").size(), 6u);
    qv::Select(ds.WorkAreaNo());
    EXPECT_EQ(qv::CurrentWorkArea()->lock_state, qv::lsNone);
  }
  // Shared, while another program holds the append lock: nothing appended.
  WriteCust();
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  ds.Open();
  qv::Select(30);
  qv::USE("CUST.DBF ALIAS OTHER");
  ASSERT_TRUE(qv::ALock());
  EXPECT_EQ(ds.AppendFromDelimited("more.txt"), 0);
  EXPECT_EQ(ui_.messages.back(), "Lock failed [Insert]");
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF").size(), 4u);
}

// The production index takes the imported records' keys, in every tag:
// exclusive (in bulk) and shared (record by record under the append lock).
TEST_F(QvDbfTest, AppendFromDelimitedKeepsEveryTag) {
  std::string more;
  const int rows = 5000;
  for (int i = 0; i < rows; ++i)
    more += "N" + std::to_string(i) + ";\"NAME" + std::to_string((i * 37) % 1000) + "\";" +
            std::to_string(i % 97) + "\n";
  qvtest::WriteText("more.txt", more);
  for (bool exclusive : {true, false}) {
    WriteCust();
    std::filesystem::remove("CUST.MDX");  // built anew for the new table
    TQvDbf ds;
    IndexCust(ds);
    ds.IndexList.insert(ds.IndexList.end(), {"NAME,T,F,NAME", "", "SMALL,F,F,QTY", "QTY < 5"});
    ds.SetExclusive(exclusive);
    ds.Open();
    qv::SetDelimitedFormat(';', '"', 0);
    EXPECT_EQ(ds.AppendFromDelimited("more.txt"), rows) << exclusive;
    qv::Select(ds.WorkAreaNo());
    EXPECT_EQ(qv::CheckIndex(), std::vector<std::string>{}) << exclusive;
    EXPECT_TRUE(ds.FindExact("N4999")) << exclusive;
    EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "NAME963") << exclusive;
    ds.Close();
  }
}

TEST_F(QvDbfTest, HookProceduresTranslateTheRecords) {
  WriteCust();
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  // The file holds every byte after the deletion flag one higher.
  ds.BeforeWriteProc = [](uint8_t* b, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] + 1);
  };
  ds.AfterReadProc = [](uint8_t* b, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] - 1);
  };
  ds.Open();
  ds.Append();
  ds.FieldByName("CUSTNO").SetAsString("Z9");
  ds.FieldByName("NAME").SetAsString("AB");
  ds.Post();
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[4].substr(0, 9), " [:!!!!BC");
  ds.Last();
  EXPECT_EQ(qv::AllTrim(ds.FieldByName("NAME").AsString()), "AB");
}

TEST_F(QvDbfTest, AutoFixRecCountOnlyForTheOpen) {
  WriteCust();
  std::vector<uint8_t> b = qvtest::ReadBytes("CUST.DBF");
  b[4] = 2;  // the header counts 2 of the 4 records
  qvtest::WriteBytes("CUST.DBF", b);
  for (bool fix : {false, true}) {
    TQvDbf ds;
    ds.DbfFileName = "CUST.DBF";
    ds.SetExclusive(true);
    ds.AutoFixRecCount = fix;
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), fix ? 4 : 2);
    EXPECT_FALSE(qv::Dbf().AutoFixRecCount);
  }
}

TEST_F(QvDbfTest, DesignerDoesNotHoldAnExclusiveTableOpen) {
  WriteCust();
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  IndexCust(ds);
  ds.SetDesigning(true);
  EXPECT_TRUE(ds.KeepsTableOpen());
  ds.SetExclusive(true);
  EXPECT_FALSE(ds.KeepsTableOpen());
  ds.Open();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 3);
  // Nothing is held: another exclusive open succeeds; no index was built.
  TQvDbf other;
  other.DbfFileName = "CUST.DBF";
  other.SetExclusive(true);
  EXPECT_EQ(OpenFailure(other), "opened");
  EXPECT_FALSE(std::filesystem::exists("CUST.MDX"));
}

TEST_F(QvDbfTest, EveryLockOperationNamesItselfAndAsksItsEvent) {
  // Record 2 is deleted, so that Restore has something to recall.
  TableBuilder(kCust)
      .Row({"c300", "SMITH", "3"})
      .Row({"A100", "JONES", "1"}, true)
      .Write("CUST.DBF");
  struct Case {
    const char* what;
    bool append_lock;  // the other program holds the append lock, else record 2
  } cases[] = {{"Insert", true},
               {"Delete", false},
               {"Restore", false},
               {"Post", false},
               {"Edit", false}};
  for (const Case& c : cases) {
    for (bool with_event : {false, true}) {
      ui_.messages.clear();
      TQvDbf ds;
      ds.DbfFileName = "CUST.DBF";
      ds.Open();
      int asked = 0;
      qv::TQvLockFailedEvent event = [&](qv::DataSet&, bool& retry) {
        ++asked;
        retry = false;
      };
      if (with_event) {
        ds.OnALockFailedOnInsert = event;
        ds.OnRLockFailedOnDelete = event;
        ds.OnRLockFailedOnRestore = event;
        ds.OnRLockFailedOnPost = event;
      }
      qv::Select(30);
      qv::USE("CUST.DBF ALIAS OTHER");
      qv::GO(2);
      ASSERT_TRUE(c.append_lock ? qv::ALock() : qv::RLock());
      const std::vector<std::string> before = dstest::ReadDbfRecords("CUST.DBF");
      ds.Last();  // record 2
      const std::string what = c.what;
      if (what == "Insert") {
        ds.Append();
        ds.FieldByName("CUSTNO").SetAsString("Z1");
        ds.Post();
      } else if (what == "Delete") {
        ds.Delete();
      } else if (what == "Restore") {
        ds.s_RestoreWithLock();
      } else if (what == "Post") {
        ds.s_ReplaceWithLock();
      } else {
        // The edit takes the lock as it begins; given up, it does not.
        EXPECT_THROW(ds.Edit(), qv::AbortError);
      }
      EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF"), before) << what;
      if (with_event) {
        EXPECT_EQ(asked, 1) << what;
        EXPECT_TRUE(ui_.messages.empty()) << what;
      } else {
        EXPECT_EQ(ui_.messages, std::vector<std::string>{"Lock failed [" + what + "]"});
      }
      qv::Select(30);
      qv::CloseArea();
    }
  }
  // With the lock free, Restore recalls the record.
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  ds.Open();
  ds.Last();
  ds.s_RestoreWithLock();
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[1][0], ' ');
  // A read-only dataset changes nothing, even through the lock operations.
  ds.Close();
  ds.ReadOnly = true;
  ds.Open();
  ds.Last();
  ds.s_DeleteWithLock();
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[1][0], ' ');
}

TEST_F(QvDbfTest, AFailedChangeUnderALockIsRaisedNotSwallowed) {
  WriteCust();
  TQvDbf ds;
  ds.DbfFileName = "CUST.DBF";
  ds.Open();
  ds.First();
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(42);
  {
    // The record write fails with a full disk.
    qv::platform::FaultScope fault(
        qv::platform::FileFault(qv::platform::FileOp::kWrite).OnPath("CUST.DBF"));
    EXPECT_THROW(ds.Post(), qv::EQuorvinError);
    EXPECT_EQ(fault.Hits(), 1);
  }
  EXPECT_EQ(dstest::ReadDbfRecords("CUST.DBF")[0].substr(17, 5), "    3");
  // The lock was given back all the same: another program can take it.
  qv::Select(30);
  qv::USE("CUST.DBF ALIAS OTHER");
  qv::GO(1);
  EXPECT_TRUE(qv::RLock());
}

TEST_F(QvDbfTest, FileNameWithBlanksAndOptionWordsIsJustAName) {
  WriteCust("my alias orders.dbf");
  TQvDbf ds;
  ds.Name = "Orders";
  ds.DbfFileName = "my alias orders.dbf";
  ds.Open();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 4);
  qv::Select(ds.WorkAreaNo());
  EXPECT_EQ(qv::Alias(), "ORDERS");
}

}  // namespace

namespace {

// Pack and Zap run on the component's own table: the dataset is closed for
// the run and active again afterwards, in its index order.
TEST_F(QvDbfTest, PackAndZapRewriteTheTableAndKeepTheDatasetActive) {
  WriteCust();
  TQvDbf ds;
  IndexCust(ds);
  ds.Open();
  ASSERT_TRUE(ds.Active());
  ds.First();  // JONES, record 2
  ds.Delete();
  ds.Pack();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(Names(ds), "MILLER;SMITHSON;SMITH;");
  qv::Select(ds.WorkAreaNo());
  EXPECT_TRUE(qv::HasIndexOrder());
  ds.Zap();
  EXPECT_EQ(ds.RecordCount(), 0);
  std::vector<std::string> tags;
  qv::ReadTagList(tags, "CUST.MDX");
  EXPECT_EQ(tags, (std::vector<std::string>{"CUSTNO,F,T,UPPER(CUSTNO)", ""}));
  // A table another program holds is refused, and left as it was.
  ds.Close();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    qv::platform::File held;
    held.Open("CUST.DBF", qv::platform::fmReadWrite | qv::platform::fmShareExclusive);
    (void)!write(ready[1], "x", 1);
    sleep(10);  // ended by the parent
    _exit(0);
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "the second program did not open the table";
  const std::vector<uint8_t> before = qvtest::ReadBytes("CUST.DBF");
  EXPECT_THROW(ds.Pack(), qv::EQuorvinError);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  EXPECT_TRUE(qvtest::ReadBytes("CUST.DBF") == before);
  EXPECT_TRUE(std::filesystem::exists("CUST.MDX"));
}

}  // namespace
