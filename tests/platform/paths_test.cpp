// File-name rules and directory search.
#include "engine/platform/paths.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/platform/files.h"
#include "tests/support/engine_test.h"

namespace qv::platform {
namespace {

class PathsTest : public qvtest::EngineTest<> {};

TEST(CompanionNameTest, ExtensionCaseFollowsTheTable) {
  // The case of the given extension is ignored. The table's own extension decides: all capitals
  // give capitals, while the mixed "Cust.Dbf" gives "dbt". Without an extension the file name
  // decides, so "CUST" gives ".DBT"; the dot in "my.dir" must not be taken for the start of one. A
  // leading dot in the extension is not doubled.
  const struct {
    const char* table;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"newone.dbf", "DBT", "newone.dbt"},       {"newone.dbf", "MDX", "newone.mdx"},
      {"newone.dbf", "@S@", "newone.@s@"},       {"CUST.DBF", "dbt", "CUST.DBT"},
      {"CUST.DBF", "mdx", "CUST.MDX"},           {"CUST.DBF", "@s@", "CUST.@S@"},
      {"Cust.Dbf", "DBT", "Cust.dbt"},           {"data/CUST.DBF", "FPT", "data/CUST.FPT"},
      {"my.dir/cust", "DBT", "my.dir/cust.dbt"}, {"my.dir/CUST", "dbt", "my.dir/CUST.DBT"},
      {"CUST.DBF", ".DBT", "CUST.DBT"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompanionName(c.table, c.ext), c.expected) << c.table;
}

TEST_F(PathsTest, ResolvesExistingNamesWithoutRegardToCase) {
  mkdir("Data", 0755);
  qvtest::WriteText("CUST.DBF", "");
  qvtest::WriteText("Data/Orders.dbf", "");
  // These two names differ only in case, so the test needs a file system that tells them apart.
  qvtest::WriteText("twin.dbf", "");
  qvtest::WriteText("TWIN.dbf", "");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"CUST.DBF", "CUST.DBF"},  // exact
      {"cust.dbf", "CUST.DBF"},  // unique match
      {"./Cust.Dbf", "./CUST.DBF"},
      {"Data/ORDERS.DBF", "Data/Orders.dbf"},
      {"DATA/ORDERS.DBF", "DATA/ORDERS.DBF"},  // folders are never looked up
      {"twin.dbf", "twin.dbf"},                // exact wins over the other
      {"Twin.DBF", "Twin.DBF"},                // ambiguous: left as given
      {"missing.dbf", "missing.dbf"},
      {"nodir/cust.dbf", "nodir/cust.dbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExistingName(c.in), c.out) << c.in;
  EXPECT_EQ(ResolveExistingName(PathOf("Data/orders.DBF")), PathOf("Data/Orders.dbf"));
  // The folder exists as "Data", so the path with "data" finds nothing and comes back unchanged.
  EXPECT_EQ(ResolveExistingName(PathOf("data/orders.DBF")), PathOf("data/orders.DBF"));
}

TEST_F(PathsTest, AbsolutePaths) {
  EXPECT_EQ(AbsolutePath("a.dbf"), CurrentDirectory() + "/a.dbf");
  // The folders /x and /x/y are not created here; the dots are worked out from the text. Going
  // above the root stays at the root, and a trailing slash is kept.
  EXPECT_EQ(AbsolutePath("/x/./y/../z.dbf"), "/x/z.dbf");
  EXPECT_EQ(AbsolutePath("/.."), "/");
  EXPECT_EQ(AbsolutePath("sub/"), CurrentDirectory() + "/sub/");
}

TEST_F(PathsTest, FindFilesByMask) {
  mkdir("sub.dbf", 0755);
  qvtest::WriteText("a.dbf", "12345");
  qvtest::WriteText("B.DBF", "");
  qvtest::WriteText("noext", "");
  qvtest::WriteText(".hidden.dbf", "");
  std::vector<DirEntry> found;
  ASSERT_EQ(FindFiles(Dir(), "*.dbf", &found), kOk);
  // Sorting makes the indexes below independent of directory order. It compares characters by
  // code, so '.' comes before 'B', and 'B' before 'a'.
  std::sort(found.begin(), found.end(), [](auto& x, auto& y) { return x.name < y.name; });
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, ".hidden.dbf");
  EXPECT_TRUE(found[0].hidden);
  EXPECT_EQ(found[1].name, "B.DBF");  // masks ignore case
  EXPECT_EQ(found[2].name, "a.dbf");
  EXPECT_EQ(found[2].size, 5u);
  EXPECT_FALSE(found[2].is_dir);
  EXPECT_TRUE(found[3].is_dir);
  ASSERT_EQ(FindFiles("", "*.*", &found), kOk);  // "*.*" takes names without a dot too
  // The four names from before plus "noext". The same vector is passed again, so a count of five
  // also shows that old results are dropped and that "." and ".." are not listed.
  EXPECT_EQ(found.size(), 5u);
  ASSERT_EQ(FindFiles(Dir(), "?.DBF", &found), kOk);
  // The question mark stands for one character, which fits a.dbf and B.DBF but not the longer
  // names.
  EXPECT_EQ(found.size(), 2u);
  // A search without a match returns 18 and empties the list, whereas a missing folder has its own
  // code.
  EXPECT_EQ(FindFiles(Dir(), "*.mdx", &found), 18);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(FindFiles(Dir() + "/missing", "*", &found), kPathNotFound);
}

}  // namespace
}  // namespace qv::platform
