// A table whose memo file is missing, run as a program: info shows the
// header and says which companion file is missing; reading commands are
// refused with the engine's message and one line naming the missing file.
#include <filesystem>
#include <string>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;
using qvtest::QvdbfApart;
using qvtest::ToolOutput;

class QvdbfMissingMemoTest : public qvtest::TempDirTest {};

TEST_F(QvdbfMissingMemoTest, InfoWorksAndReadersSayWhatIsMissing) {
  qvtest::WriteText("defs.txt", "name,C,8,0\r\nnote,M,10,0\r\n");
  qvtest::WriteText("rows.txt", "Ann\r\n");
  ASSERT_EQ(QvdbfApart("create-import defs.txt rows.txt t.dbf").status, 0);
  ToolOutput r = QvdbfApart("info t.dbf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Memo file:        yes (" + PathOf("t.dbt") + ")\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");

  fs::remove("t.dbt");
  r = QvdbfApart("info t.dbf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Memo file:        yes, but " + PathOf("t.dbt") + " is missing\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Records:          1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    2  NOTE        M      10    0      9\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "qvdbf: " + PathOf("t.dbt") + " is missing: list and export cannot read this table\n");

  for (const char* args : {"list t.dbf", "eval t.dbf NAME", "fields t.dbf"}) {
    SCOPED_TRACE(args);
    r = QvdbfApart(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qvdbf: Error # ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Memo file not found"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("qvdbf: " + PathOf("t.dbt") +
                                " is missing; 'qvdbf info' shows the header and fields\n"))
        << r.err;
  }
}

}  // namespace
