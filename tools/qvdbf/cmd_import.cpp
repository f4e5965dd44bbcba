// create-import, import and fields: making a table from a definition file
// and filling it from delimited text, appending text to a table, and the
// definition lines of a table.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/fielddefs.h"
#include "components/importtask.h"
#include "engine/services/errors.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

struct ImportArgs {
  std::vector<std::string> names;
  qv::ImportOptions options;
};

// A separator or quote option: one character; for the quote also "none" (or
// an empty text), which switches quoting off.
bool OneCharacter(const std::string& option, const std::string& value, bool may_be_none, char* out,
                  std::string* error) {
  std::string v = FromTerminal(value);
  if (may_be_none && (v.empty() || v == "none")) {
    *out = '\0';
    return true;
  }
  if (v == "\\t" || v == "tab") v = "\t";
  if (v.size() != 1) {
    *error = option + " takes one character, not '" + value + "'";
    return false;
  }
  *out = v[0];
  return true;
}

bool ParseImportArgs(const std::vector<std::string>& args, ImportArgs* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sep" || a == "--quote") {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      const std::string& v = args[++i];
      if (!OneCharacter(a, v, a == "--quote",
                        a == "--sep" ? &out->options.separator : &out->options.quote, error))
        return false;
    } else if (a == "--replace") {
      out->options.replace = true;
    } else if (a == "--wait") {
      const std::string v = i + 1 < args.size() ? args[++i] : std::string();
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || v[0] == '-' || seconds > 86400) {
        *error = "--wait takes a number of seconds (0 to 86400), not '" + v + "'";
        return false;
      }
      out->options.wait_seconds = static_cast<uint32_t>(seconds);
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      *error = "unknown option: " + a;
      return false;
    } else {
      out->names.push_back(a);  // a file name: the bytes as given
    }
  }
  return true;
}

int Finish(const qv::ImportTaskResult& r) {
  if (!r.ok) {
    std::string text = r.error;
    if (r.table_exists) text += " (--replace replaces it)";
    std::fprintf(stderr, "qvdbf: %s\n", ToTerminal(text).c_str());
    return 1;
  }
  std::printf("%d records imported\n", r.imported);
  return 0;
}

}  // namespace

int CmdCreateImport(const std::vector<std::string>& args) {
  ImportArgs a;
  std::string error;
  if (!ParseImportArgs(args, &a, &error)) return UsageError(error);
  if (a.names.size() < 3) return UsageError("needs DEFS, DATA and TABLE");
  if (a.names.size() > 3) return UsageError("too many arguments: '" + a.names[3] + "'");
  return Finish(qv::CreateAndImport(a.names[0], a.names[1], a.names[2], a.options));
}

int CmdImport(const std::vector<std::string>& args) {
  ImportArgs a;
  std::string error;
  if (!ParseImportArgs(args, &a, &error)) return UsageError(error);
  if (a.names.size() < 2) return UsageError("needs TABLE and DATA");
  if (a.names.size() > 2) return UsageError("too many arguments: '" + a.names[2] + "'");
  return Finish(qv::ImportIntoTable(a.names[0], a.names[1], a.options));
}

int CmdFields(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("no table given");
  if (args.size() != 1) return UsageError("one table only, not '" + args[1] + "'");
  if (!OpenTableForReading(args[0])) return 1;
  qv::TQvFieldDefs defs;
  defs.LoadDbfFields();
  qv::CloseArea();
  for (const std::string& line : defs.DbfFields) std::printf("%s\n", ToTerminal(line).c_str());
  return 0;
}

}  // namespace qvdbf
