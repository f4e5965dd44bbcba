// The public API over real tables: its values against another reader
// (python3-dbfread) and against what qvdbf shows, the orders of its scans,
// its changes under the locks with every tag in step (checked by qvdbf
// check), its errors, and appends of two programs at once.
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <sstream>

#include "quorvin/quorvin.h"
#include "support/qvtest.h"

namespace {

// Runs a shell command; its standard output.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int s = pclose(p);
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::string Qvdbf(const std::string& args, int* status = nullptr) {
  return Shell("LC_ALL=C " + std::string(QVDBF_PATH) + " " + args + " 2>&1", status);
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// The lines of a text, without the empty one after its last line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out = Split(text, '\n');
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

class ApiTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    // The engines the tests make take their language and dates from here.
    setenv("LC_ALL", "C", 1);
    TempDirTest::SetUp();
  }

  // NAME C 10, AMOUNT N 10.2, COUNT N 5, RATE F 8.3, BORN D, OK L, NOTES M,
  // with a production index of two tags, one of them with a FOR condition.
  void MakeCustomers(quorvin::Engine& engine) {
    quorvin::Table t = engine.Create("cust.dbf", {{"name", 'C', 10, 0},
                                                  {"amount", 'N', 10, 2},
                                                  {"count", 'N', 5, 0},
                                                  {"rate", 'F', 8, 3},
                                                  {"born", 'D', 8, 0},
                                                  {"ok", 'L', 1, 0},
                                                  {"notes", 'M', 10, 0}});
    t.Append({{"NAME", "SMITH"},
              {"AMOUNT", "95000.50"},
              {"COUNT", "12"},
              {"RATE", "1.5"},
              {"BORN", "20000101"},
              {"OK", "T"},
              {"NOTES", "first line\nsecond line"}});
    t.Append({{"NAME", "Grüße"}, {"AMOUNT", "-3.2"}, {"BORN", "1999-12-31"}, {"OK", "no"}});
    t.Append({{"NAME", "ADAMS"}, {"AMOUNT", "0.05"}, {"COUNT", "-7"}, {"OK", "y"}});
    t.Append({{"NAME", "BAKER"}, {"AMOUNT", "12"}, {"RATE", "-0.125"}, {"NOTES", "x"}});
    t.CreateIndex("NAME", "NAME");
    t.CreateIndex("RICH", "AMOUNT", "AMOUNT > 10");
  }
};

// Every value of every record as python3-dbfread reads it, and Text as
// qvdbf list shows it.
TEST_F(ApiTest, ValuesAreWhatOtherReadersAndTheToolShow) {
  quorvin::Engine engine;
  MakeCustomers(engine);
  quorvin::Table t = engine.Open("cust.dbf", quorvin::Mode::ReadOnly);
  ASSERT_EQ(t.RecordCount(), 4);
  ASSERT_EQ(t.FieldCount(), 7);
  EXPECT_EQ(t.Fields()[1].name, "AMOUNT");
  EXPECT_EQ(t.Fields()[1].type, 'N');
  EXPECT_EQ(t.Fields()[1].length, 10);
  EXPECT_EQ(t.Fields()[1].decimals, 2);
  EXPECT_EQ(t.Fields()[6].length, 10);

  // dbfread takes a dBASE IV memo's length for that of its text alone and
  // gives the padding after the text too.
  const std::string py = Shell(
      "/usr/bin/python3 -c \"import dbfread\n"
      "for r in dbfread.DBF('cust.dbf'):\n"
      "  v = list(r.values())\n"
      "  print('\\t'.join([v[0], repr(float(v[1] or 0)), repr(float(v[2] or 0)),\n"
      "    repr(float(v[3] or 0)), v[4].strftime('%Y%m%d') if v[4] else '',\n"
      "    'T' if v[5] else 'F', (v[6] or '').rstrip(chr(0)).replace('\\r\\n', '|')]))\n\"");
  const std::vector<std::string> theirs = Lines(py);
  std::vector<std::string> listed = Lines(Qvdbf("list cust.dbf"));
  ASSERT_EQ(theirs.size(), 4u) << py;
  ASSERT_EQ(listed.size(), 4u);
  size_t i = 0;
  for (const quorvin::Record& r : t.Scan()) {
    ASSERT_LT(i, theirs.size());
    const std::vector<std::string> want = Split(theirs[i], '\t');
    ASSERT_EQ(want.size(), 7u) << theirs[i];
    EXPECT_EQ(r.RecNo(), int64_t(i + 1));
    EXPECT_FALSE(r.Deleted());
    EXPECT_EQ(r.Text("NAME"), want[0]);
    const char* numbers[] = {"AMOUNT", "COUNT", "RATE"};
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      std::from_chars(want[1 + k].data(), want[1 + k].data() + want[1 + k].size(), v);
      EXPECT_EQ(r.Number(numbers[k]), v) << numbers[k] << " of record " << r.RecNo();
    }
    EXPECT_EQ(r.Date("born"), want[4]);
    EXPECT_EQ(r.Logical("OK"), want[5] == "T");
    std::string notes = r.Text("NOTES");
    for (size_t at; (at = notes.find('\n')) != std::string::npos;) notes.replace(at, 1, "|");
    EXPECT_EQ(notes, want[6]);
    // Text is what the tool shows, field by field (list shows a memo's
    // first line only).
    const std::vector<std::string> shown = Split(listed[i], '\t');
    ASSERT_EQ(shown.size(), 9u) << listed[i];
    const char* names[] = {"NAME", "AMOUNT", "COUNT", "RATE", "BORN", "OK"};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.Text(names[k]), shown[2 + k]) << names[k];
    ++i;
  }
  EXPECT_EQ(i, 4u);
}

// Each record's text is read in its own table's code page, whichever table
// was used last: a Cyrillic (866) table written by another program, and a
// table of the default page.
TEST_F(ApiTest, TextsComeFromTheirOwnTablesPage) {
  Shell(
      "/usr/bin/python3 -c \"import dbf\n"
      "t = dbf.Table('ru.dbf', 'NAME C(10); NOTE M', dbf_type='db3', codepage='cp866')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('\u041f\u0440\u0438\u0432\u0435\u0442', '\u0434\u0430'))\n"
      "t.close()\n\"");
  quorvin::Engine engine;
  MakeCustomers(engine);
  quorvin::Table ru = engine.Open("ru.dbf", quorvin::Mode::Exclusive);
  quorvin::Table de = engine.Open("cust.dbf", quorvin::Mode::Exclusive);
  const quorvin::Record r = ru.Read(1);
  const quorvin::Record d = de.Read(2);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(r.Text("NAME"), "\u041f\u0440\u0438\u0432\u0435\u0442");
    EXPECT_EQ(r.Text("NOTE"), "\u0434\u0430");
    EXPECT_EQ(d.Text("NAME"), "Gr\u00fc\u00dfe");
  }
  // Writes are stored in each table's page too, and other readers read them.
  ru.Append({{"NAME", "\u0401\u043b\u043a\u0430"}, {"NOTE", "\u043c\u0438\u0440"}});
  de.Replace(3, {{"NAME", "\u00e9t\u00e9"}});
  EXPECT_THROW(de.Replace(3, {{"NAME", "\u043c\u0438\u0440"}}), quorvin::Error);
  ru.Close();
  de.Close();
  const std::string py = Shell(
      "/usr/bin/python3 -c \"import dbfread\n"
      "for r in dbfread.DBF('ru.dbf', encoding='cp866'): print(r['NAME'], r['NOTE'])\n"
      "print(list(dbfread.DBF('cust.dbf'))[2]['NAME'])\n\"");
  EXPECT_EQ(py,
            "\u041f\u0440\u0438\u0432\u0435\u0442 \u0434\u0430\n"
            "\u0401\u043b\u043a\u0430 \u043c\u0438\u0440\n"
            "\u00e9t\u00e9\n");
}

// The binary fields of a Visual FoxPro table (written by another program)
// read as the tool shows them; a null field is empty.
TEST_F(ApiTest, BinaryAndNullFieldsReadAsTheToolShowsThem) {
  Shell("/usr/bin/python3 -c \"import dbf, datetime\n"
        "t = dbf.Table('v.dbf', 'N I; A Y; W T; D B; V C(5) NULL', dbf_type='vfp')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append((7, 1.25, datetime.datetime(2020, 5, 6, 7, 8, 9), 2.5, None))\n"
        "t.append((-3, 0, None, -0.125, 'ab'))\n"
        "t.close()\n\"");
  const std::vector<std::string> listed = Lines(Qvdbf("list v.dbf"));
  ASSERT_EQ(listed.size(), 2u);
  quorvin::Engine engine;
  quorvin::Table t = engine.Open("v.dbf", quorvin::Mode::ReadOnly);
  const char* names[] = {"N", "A", "W", "D", "V"};
  for (int recno = 1; recno <= 2; ++recno) {
    const quorvin::Record r = t.Read(recno);
    const std::vector<std::string> shown = Split(listed[recno - 1], '\t');
    ASSERT_EQ(shown.size(), 7u) << listed[recno - 1];
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r.Text(names[k]), shown[2 + k]) << names[k];
  }
  EXPECT_EQ(t.Read(1).Number("N"), 7);
  EXPECT_EQ(t.Read(2).Number("D"), -0.125);
  EXPECT_EQ(t.Read(1).Number("A"), 1.25);
}

TEST_F(ApiTest, BinaryMemosReadAsTheirBytesWhole) {
  // Picture and general memos of a Visual FoxPro table written by
  // python3-dbf: every byte value, 0x1A and NUL included, comes back as
  // written and as qvdbf memo gives it; an empty one reads as "".
  Shell("/usr/bin/python3 -c \"import dbf\n"
        "t = dbf.Table('b.dbf', 'NAME C(5); PIC P; GEN G', dbf_type='vfp')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append(('a', bytes(range(256)) + b'\\x1a\\x1a end', b'\\x00\\x01\\x1a'))\n"
        "t.append(('b', b'', b''))\n"
        "t.close()\n\"");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\x1a\x1a end";
  quorvin::Engine engine;
  quorvin::Table t = engine.Open("b.dbf", quorvin::Mode::ReadOnly);
  const quorvin::Record first = t.Read(1);
  EXPECT_EQ(first.Text("PIC"), all);
  EXPECT_EQ(first.Text("GEN"), std::string("\0\x01\x1a", 3));
  EXPECT_EQ(first.Text("PIC"), Shell(std::string(QVDBF_PATH) + " memo b.dbf 1 PIC"));
  EXPECT_EQ(t.Read(2).Text("PIC"), "");
  EXPECT_EQ(t.Read(2).Text("GEN"), "");
}

// A scan in a tag's order gives the keys in order and only the records of
// the tag's FOR condition; Find searches a key by its beginning.
TEST_F(ApiTest, TagScansAndFind) {
  quorvin::Engine engine;
  MakeCustomers(engine);
  quorvin::Table t = engine.Open("cust.dbf");
  EXPECT_EQ(t.Tags(), (std::vector<std::string>{"NAME", "RICH"}));
  struct Case {
    const char* tag;
    std::vector<int64_t> order;
  } cases[] = {{"NAME", {3, 4, 2, 1}}, {"rich", {4, 1}}};
  for (const Case& c : cases) {
    std::vector<int64_t> seen;
    for (const quorvin::Record& r : t.Scan(c.tag)) seen.push_back(r.RecNo());
    EXPECT_EQ(seen, c.order) << c.tag;
  }
  EXPECT_EQ(t.Find("NAME", "SMITH"), std::optional<int64_t>(1));
  EXPECT_EQ(t.Find("NAME", "BA"), std::optional<int64_t>(4));
  EXPECT_EQ(t.Find("NAME", "Grü"), std::optional<int64_t>(2));
  EXPECT_EQ(t.Find("NAME", "ZZ"), std::nullopt);
  // Two scans and a read between their steps do not disturb each other.
  std::vector<int64_t> outer, inner;
  for (const quorvin::Record& a : t.Scan("NAME")) {
    outer.push_back(a.RecNo());
    EXPECT_EQ(t.Read(1).Text("NAME"), "SMITH");
    if (inner.empty())
      for (const quorvin::Record& b : t.Scan()) inner.push_back(b.RecNo());
  }
  EXPECT_EQ(outer, (std::vector<int64_t>{3, 4, 2, 1}));
  EXPECT_EQ(inner, (std::vector<int64_t>{1, 2, 3, 4}));
}

// Append, Replace, Delete and Recall keep both tags equal to a rebuild;
// fields not named keep their stored bytes.
TEST_F(ApiTest, ChangesKeepEveryTag) {
  {
    quorvin::Engine engine;
    MakeCustomers(engine);
  }
  {
    quorvin::Engine engine;
    quorvin::Table t = engine.Open("cust.dbf");
    EXPECT_EQ(t.Append({{"NAME", "AARON"}, {"AMOUNT", "99.99"}}), 5);
    t.Replace(3, {{"AMOUNT", "500"}});
    t.Replace(1, {{"NAME", "ZED"}});
    t.Delete(2);
    t.Delete(4);
    t.Recall(4);
    EXPECT_TRUE(t.Read(2).Deleted());
    EXPECT_FALSE(t.Read(4).Deleted());
    EXPECT_EQ(t.Read(1).Text("AMOUNT"), "95000.50");
    EXPECT_EQ(t.Read(1).Text("NOTES"), "first line\nsecond line");
    std::vector<int64_t> rich;
    for (const quorvin::Record& r : t.Scan("RICH")) rich.push_back(r.RecNo());
    EXPECT_EQ(rich, (std::vector<int64_t>{4, 5, 3, 1}));
  }
  int status = -1;
  const std::string check = Qvdbf("check cust.dbf", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(Qvdbf("list cust.dbf --order NAME --raw --limit 1"),
            "5\t \tAARON     \t     99.99\t    0\t   0.000\t        \tF\t          \n");
}

// What the API refuses, with the engine's code and message; a refused
// change leaves the files as they were.
TEST_F(ApiTest, ErrorsCarryTheEnginesCodeAndMessage) {
  quorvin::Engine engine;
  try {
    engine.Open("nosuch.dbf");
    FAIL() << "opened a table that is not there";
  } catch (const quorvin::Error& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(std::string(e.what()),
              "Error # 2 (File not found)\nFailure to open " + Dir() + "/nosuch.dbf [USE/OpenDbf]");
    EXPECT_EQ(e.message(), "Failure to open " + Dir() + "/nosuch.dbf [USE/OpenDbf]");
  }
  MakeCustomers(engine);
  const std::vector<uint8_t> table = qvtest::ReadBytes("cust.dbf");
  const std::vector<uint8_t> index = qvtest::ReadBytes("cust.mdx");
  quorvin::Table t = engine.Open("cust.dbf");
  struct Case {
    std::function<void()> call;
    int code;
    std::string message;
  } cases[] = {
      {[&] {
         t.Append({{"AMOUNT", "1.234"}});
       },
       220, "'1.234' has more decimals than AMOUNT (2)"},
      {[&] {
         t.Append({{"NAME", "ABCDEFGHIJK"}});
       },
       220, "'ABCDEFGHIJK' is longer than NAME (10)"},
      {[&] {
         t.Append({{"BORN", "20011301"}});
       },
       220, "'20011301' is not a date (YYYYMMDD or the date format)"},
      {[&] {
         t.Append({{"NOSUCH", "1"}});
       },
       220, "no field NOSUCH in " + Dir() + "/cust.dbf"},
      {[&] {
         t.Replace(2, {{"AMOUNT", "abc"}});
       },
       220, "'abc' is not a number"},
      {[&] {
         t.Replace(99, {{"NAME", "X"}});
       },
       212, "no record 99 in " + Dir() + "/cust.dbf"},
      {[&] { t.Delete(0); }, 212, "no record 0 in " + Dir() + "/cust.dbf"},
      {[&] { t.Read(5); }, 212, "no record 5 in " + Dir() + "/cust.dbf"},
      {[&] { t.Scan("NOPE"); }, 220, "no tag NOPE in the index of " + Dir() + "/cust.dbf"},
      {[&] { t.Read(1).Number("NAME"); }, 220, "field NAME is not a number field"},
      {[&] { t.CreateIndex("X", "NAME"); }, 225,
       Dir() + "/cust.dbf must be open exclusively to build an index"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const quorvin::InvalidArgument& e) {
      EXPECT_EQ(e.code(), c.code) << c.message;
      EXPECT_EQ(e.message(), c.message);
    }
  }
  t.Close();
  EXPECT_TRUE(qvtest::ReadBytes("cust.dbf") == table);
  EXPECT_TRUE(qvtest::ReadBytes("cust.mdx") == index);
  // A read-only table is not changed; a closed handle does nothing more.
  quorvin::Table r = engine.Open("cust.dbf", quorvin::Mode::ReadOnly);
  EXPECT_THROW(r.Append({{"NAME", "X"}}), quorvin::InvalidArgument);
  quorvin::Table moved = std::move(r);
  EXPECT_FALSE(r.IsOpen());
  EXPECT_THROW(r.RecordCount(), quorvin::Error);
  EXPECT_EQ(moved.RecordCount(), 4);
  moved.Close();
  EXPECT_THROW(moved.Read(1), quorvin::Error);
  EXPECT_THROW(engine.Create("cust.dbf", {{"A", 'C', 5, 0}}), quorvin::InvalidArgument);
  EXPECT_TRUE(qvtest::ReadBytes("cust.dbf") == table);
}

// Tables and records keep their engine: they work after the Engine object
// has gone.
TEST_F(ApiTest, TablesAndRecordsOutliveTheEngineObject) {
  quorvin::Table t;
  quorvin::Record first;
  {
    quorvin::Engine engine;
    MakeCustomers(engine);
    t = engine.Open("cust.dbf");
    first = t.Read(1);
  }
  EXPECT_EQ(first.Text("NOTES"), "first line\nsecond line");
  EXPECT_EQ(t.Append({{"NAME", "LATE"}}), 5);
  t.Close();
  EXPECT_EQ(Qvdbf("seek cust.dbf NAME LATE").substr(0, 4), "5\t \t");
}

// A scan in a tag's order reads the index in batches: a change on the same
// table within the loop, and another program's change once the loop is
// left, go in (a batch still held would keep the other program's writer
// waiting until the semaphore's time runs out, and its append would fail).
TEST_F(ApiTest, AScanInATagsOrderLetsChangesIn) {
  {
    quorvin::Engine engine;
    MakeCustomers(engine);
  }
  quorvin::Engine engine;
  quorvin::Table t = engine.Open("cust.dbf");
  std::vector<int64_t> seen;
  for (const quorvin::Record& r : t.Scan("NAME")) {
    seen.push_back(r.RecNo());
    if (seen.size() == 1) t.Replace(3, {{"AMOUNT", "33"}});
    if (seen.size() == 2) break;
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 4}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      quorvin::Engine other;
      quorvin::Table o = other.Open("cust.dbf");
      o.Append({{"NAME", "CHILD"}, {"AMOUNT", "50"}});
    } catch (const quorvin::Error& e) {
      fprintf(stderr, "%s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  EXPECT_EQ(qvtest::WaitChild(child), 0);
  std::vector<int64_t> rich;
  for (const quorvin::Record& r : t.Scan("RICH")) rich.push_back(r.RecNo());
  EXPECT_EQ(rich, (std::vector<int64_t>{4, 3, 5, 1}));
}

// Two programs append to one shared indexed table at once: every record
// arrives once, and both tags are equal to a rebuild.
TEST_F(ApiTest, TwoProgramsAppendAtOnce) {
  {
    quorvin::Engine engine;
    MakeCustomers(engine);
  }
  constexpr int kEach = 40;
  auto append = [](const char* who) {
    quorvin::Engine engine;
    quorvin::Table t = engine.Open("cust.dbf");
    for (int i = 0; i < kEach; ++i)
      t.Append({{"NAME", who + std::to_string(i)}, {"AMOUNT", std::to_string(i + 11)}});
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      append("C");
    } catch (const quorvin::Error& e) {
      fprintf(stderr, "%s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  append("P");
  ASSERT_EQ(qvtest::WaitChild(child), 0);
  quorvin::Engine engine;
  quorvin::Table t = engine.Open("cust.dbf", quorvin::Mode::ReadOnly);
  EXPECT_EQ(t.RecordCount(), 4 + 2 * kEach);
  std::map<std::string, int> names;
  for (const quorvin::Record& r : t.Scan("NAME")) ++names[r.Text("NAME")];
  EXPECT_EQ(names.size(), size_t(4 + 2 * kEach));
  int rich = 0;
  for (const quorvin::Record& r : t.Scan("RICH")) rich += r.Number("AMOUNT") > 10;
  EXPECT_EQ(rich, 2 + 2 * kEach);
  t.Close();
  int status = -1;
  const std::string check = Qvdbf("check cust.dbf", &status);
  EXPECT_EQ(status, 0) << check;
}

}  // namespace
