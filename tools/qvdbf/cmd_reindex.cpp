// qvdbf reindex TABLE: every tag of the production index built anew from
// the definition the index file stores for it, with the table held
// exclusively. The new index is made in a work file and takes the index's
// name only when complete, so a failure leaves the old one.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/services/errors.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

int CmdReindex(const std::vector<std::string>& args) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  const std::string& table = args[0];
  qv::USE(qv::UseRequest{table, true, ""});
  if (qv::Errors().ErrorCode != 0 || qv::CurrentWorkArea() == nullptr) return kExitFailed;
  const std::string name = ToTerminal(qv::DbfName());
  const std::string index = qv::platform::ResolveExistingName(qv::ProductionIndexName());
  if (!qv::platform::FileExists(index)) {
    std::fprintf(stderr,
                 "qvdbf: %s has no index file %s to rebuild; `qvdbf index` builds a new one\n",
                 name.c_str(), index.c_str());
    return kExitFailed;
  }
  std::vector<qv::TagDefinition> defs;
  std::string problem;
  if (!qv::ReadTagDefinitions(index, &defs, &problem) || defs.empty()) {
    std::fprintf(stderr,
                 "qvdbf: the tag definitions of %s cannot be read (%s); `qvdbf index` builds a "
                 "new index\n",
                 index.c_str(), problem.empty() ? "it holds no tag" : problem.c_str());
    return kExitFailed;
  }
  if (!qv::RebuildProductionIndex(defs)) return kExitFailed;
  std::string names;
  for (const qv::TagDefinition& d : defs) names += (names.empty() ? "" : ", ") + d.name;
  std::printf("%s: %zu %s rebuilt (%s)\n", index.c_str(), defs.size(),
              defs.size() == 1 ? "tag" : "tags", ToTerminal(names).c_str());
  return kExitOk;
}

}  // namespace qvdbf
