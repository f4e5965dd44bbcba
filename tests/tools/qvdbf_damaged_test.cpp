// Damaged tables, memo files and index files that once made the tool crash,
// abort, read out of bounds or run without end: each command now ends in
// bounded time with the engine's error (the code and the cause named) and no
// report of the sanitizers. The inputs are kept under tests/regressions/.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

namespace fs = std::filesystem;

struct DamagedCase {
  const char* folder;  // under tests/regressions/damaged-files, with CMD
  const char* error;   // the first line the tool gives on standard error
  const char* cause;   // part of the engine's message
};

const DamagedCase kCases[] = {
    {"append_length_error_abort", "qvdbf: Error # 1003 (Invalid memo address)",
     "memo block 1 does not fit in field NOTE (0)"},
    {"eval_order_loops", "qvdbf: Error # 222 (Corrupted index file)", "t.mdx [tag: DT]"},
    {"list_order_loops", "qvdbf: Error # 222 (Corrupted index file)", "t.mdx [tag: NAME]"},
    {"export_reclen0_hugecount", "qvdbf: Error # 210 (Not a dBASE data file)",
     "t.dbf is not a dBASE database. (Record length is out of range) [Use/OpenDbf]"},
    {"navigation_overflow", "qvdbf: Error # 210 (Not a dBASE data file)",
     "(Record length is out of range)"},
    {"index_divzero", "qvdbf: Error # 210 (Not a dBASE data file)",
     "(Record length is out of range)"},
    {"locate_overflow_fpt", "qvdbf: Error # 100 (Disk read error)", "[Peek]"},
    {"navigation53_overflow", "qvdbf: Error # 222 (Corrupted index file)", "[SeekAndRead]"},
    {"replace_update398_overflow", "qvdbf: Error # 222 (Corrupted index file)", "[SeekAndRead]"},
    {"seek_maintain_overflow", "qvdbf: Error # 222 (Corrupted index file)", "[SeekAndRead]"},
    {"update425_overflow", "qvdbf: Error # 222 (Corrupted index file)", "[SeekAndRead]"},
};

std::string Arguments(const fs::path& cmd) {
  std::ifstream in(cmd);
  std::string line;
  std::string args;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    args += " '" + line + "'";
  }
  return args;
}

class QvdbfDamagedTest : public qvtest::TempDirTest,
                         public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(QvdbfDamagedTest, EndsInTheEnginesError) {
  const DamagedCase& c = GetParam();
  const fs::path from = fs::path(QV_SOURCE_DIR) / "tests/regressions/damaged-files" / c.folder;
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    fs::copy_file(e.path(), e.path().filename());
    fs::permissions(e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Bounded: a command that would run without end is cut after a minute.
  qvtest::ToolOutput r = qvtest::QvdbfApart(Arguments(from / "CMD"), "timeout 60 ");
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 4000);
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 4000);
  // Every table here holds 300 records at most: a walk that printed more
  // went round a cycle.
  EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 300);
}

INSTANTIATE_TEST_SUITE_P(Regressions, QvdbfDamagedTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                           return std::string(info.param.folder);
                         });

}  // namespace
