// The upkeep commands of qvdbf:
//   pack TABLE   the records marked deleted leave the table, the memo file
//                keeps only the memos of the others, the index is rebuilt
//   zap TABLE    every record goes; the memo file's header and the tags stay
// Both take the table exclusively and build the new files in its work folder;
// the old files stay as they were until the new ones are complete.
#include <cstdio>
#include <string>
#include <vector>

#include "components/upkeep.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

std::string Bytes(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

int RunUpkeep(const std::vector<std::string>& args, qv::UpkeepResult (*task)(const std::string&)) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  const qv::UpkeepResult r = task(args[0]);
  if (!r.ok) {
    PrintEngineError(r.error + "\n" + args[0] + " was left as it was");
    return kExitFailed;
  }
  std::printf("%d %s removed, %d kept\n", r.removed, r.removed == 1 ? "record" : "records", r.kept);
  std::printf("table:  %s before, %s after\n", Bytes(r.table_before).c_str(),
              Bytes(r.table_after).c_str());
  if (r.memo_before != 0)
    std::printf("memo:   %s before, %s after\n", Bytes(r.memo_before).c_str(),
                Bytes(r.memo_after).c_str());
  if (r.index_before != 0)
    std::printf("index:  %s before, %s after\n", Bytes(r.index_before).c_str(),
                Bytes(r.index_after).c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : OutputFailed();
}

}  // namespace

int CmdPack(const std::vector<std::string>& args) {
  return RunUpkeep(args, qv::PackTable);
}

int CmdZap(const std::vector<std::string>& args) {
  return RunUpkeep(args, qv::ZapTable);
}

}  // namespace qvdbf
