// qvdbf alter TABLE DEFS [--rename OLD=NEW...] [--strict] [--drop-tags]: the
// table takes the structure of the definition lines of DEFS (as `fields`
// writes them), keeping its records, their values converted as the import
// converts them (and reported as the import reports them, the line being the
// record number), their deleted marks and their memos; the tags are rebuilt.
// Built in the work folder and renamed over the old files, as pack is.
#include <cstdio>
#include <string>
#include <vector>

#include "components/upkeep.h"
#include "engine/table/import.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/import_report.h"

namespace qvdbf {

int CmdAlter(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  qv::AlterOptions options;
  bool renaming = false;
  for (const std::string& a : args) {
    if (a == "--rename") {
      renaming = true;
    } else if (a == "--strict") {
      options.strict = true;
      renaming = false;
    } else if (a == "--drop-tags") {
      options.drop_tags = true;
      renaming = false;
    } else if (a.starts_with("--")) {
      return UsageError("unknown option: " + a);
    } else if (renaming) {
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == a.size())
        return UsageError("--rename takes OLD=NEW, not '" + a + "'");
      options.renames.emplace_back(FromTerminal(a.substr(0, eq)), FromTerminal(a.substr(eq + 1)));
    } else {
      names.push_back(a);
    }
  }
  if (names.size() < 2) return UsageError("needs TABLE and DEFS");
  if (names.size() > 2) return UsageError("too many arguments: '" + names[2] + "'");
  ChangeReport report;
  qv::SetImportObserver(&report);
  const qv::AlterResult r = qv::AlterTable(names[0], names[1], options);
  qv::SetImportObserver(nullptr);
  report.Print(qv::LastImportCounts());
  if (!r.ok) {
    std::fprintf(stderr, "qvdbf: %s%s\n", ToTerminal(r.error).c_str(),
                 r.refused_by_strict ? " (--strict)" : "");
    return r.refused_by_strict ? kExitUsage : kExitFailed;
  }
  for (const std::string& tag : r.dropped_tags)
    std::printf("tag %s dropped: its key names a field that went\n", ToTerminal(tag).c_str());
  std::printf("%s, %s\n", Plural(r.kept, "record kept", "records kept").c_str(),
              Plural(r.changed, "value changed", "values changed").c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : OutputFailed();
}

}  // namespace qvdbf
