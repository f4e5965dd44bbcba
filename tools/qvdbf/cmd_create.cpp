// qvdbf create DEFS TABLE: a table made from field definition lines without
// data; a create-import of the null device, so that it makes the table as
// create-import does (in the work folder, named only when complete) and
// takes its options for the table itself (--replace, the code page).
#include <string>
#include <vector>

#include "tools/qvdbf/commands.h"

namespace qvdbf {

int CmdCreate(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0].starts_with("--") || args[1].starts_with("--"))
    return UsageError("needs DEFS and TABLE");
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--csv" || a == "--header" || a == "--sep" || a == "--quote" || a == "--strict")
      return UsageError(a + " is for data; create makes a table without any");
    if (!a.starts_with("--") && (i == 0 || args[i - 1] != "--format"))
      return UsageError("too many arguments: '" + a + "'");
  }
  std::vector<std::string> forwarded = {args[0], "/dev/null", args[1]};
  forwarded.insert(forwarded.end(), args.begin() + 2, args.end());
  return CmdCreateImport(forwarded);
}

}  // namespace qvdbf
