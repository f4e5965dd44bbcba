// The commands that change a table from the command line, shared with other
// programs, keeping its production index up to date:
//   append TABLE FIELD=VALUE...        a new record
//   replace TABLE RECNO FIELD=VALUE... new values for some fields of a record
//   delete TABLE RECNO / recall TABLE RECNO   the deletion mark
// Each is one call of the library's Table (include/quorvin/table.h), which
// takes the lock it needs (the append lock or the record's lock), waiting
// for other programs up to --wait seconds (default 10). Values are written
// as a user types them, in the forms the import reads too (dates as
// YYYYMMDD, YYYY-MM-DD or in the date format; logicals as T/F, Y/N, yes/no,
// true/false); one that the field cannot hold as given is refused before
// anything changes. append prints the number of the record it made. Fields
// not named keep their bytes. A memo field takes its text (line breaks as
// typed) as a new memo of the table's memo file, written under the lock
// before the record; an empty text leaves the record without a memo.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/borrowed.h"
#include "quorvin/quorvin.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

struct ChangeArgs {
  std::string table;
  int32_t record = 0;
  std::vector<std::string> assignments;  // FIELD=VALUE...
  int wait_ms = 10000;
};

std::string ParseArgs(const std::vector<std::string>& args, bool with_record, bool with_values,
                      ChangeArgs* out) {
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wait") {
      if (i + 1 >= args.size()) return "--wait takes a number of seconds";
      char* end = nullptr;
      const long s = std::strtol(args[++i].c_str(), &end, 10);
      if (*end != '\0' || s < 0 || s > 86400)
        return "--wait takes a number of seconds (0 to 86400)";
      out->wait_ms = static_cast<int>(s) * 1000;
    } else if (args[i].starts_with("--")) {
      return "unknown option: " + args[i];
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.empty()) return "no table given";
  out->table = plain[0];
  size_t next = 1;
  if (with_record) {
    if (plain.size() < 2) return "no record number given";
    char* end = nullptr;
    const long n = std::strtol(plain[1].c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > 2147483647L) {
      return "RECNO must be a record number, not '" + plain[1] + "'";
    }
    out->record = static_cast<int32_t>(n);
    next = 2;
  }
  out->assignments.assign(plain.begin() + static_cast<long>(next), plain.end());
  if (with_values && out->assignments.empty()) return "no FIELD=VALUE given";
  if (!with_values && !out->assignments.empty()) return "unexpected '" + out->assignments[0] + "'";
  return std::string();
}

// The FIELD=VALUE arguments as values of the open table, refused as the
// table refuses a value.
quorvin::Values TakeValues(const std::vector<std::string>& assignments) {
  quorvin::Values values;
  for (const std::string& a : assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw quorvin::InvalidArgument(220, "a change is FIELD=VALUE, not '" + a + "'");
    }
    values.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  return values;
}

// Runs one change on the table, opened shared with its production index,
// on the tool's engine. Values or a record number the table refuses are a
// usage error; the engine's errors go to main, which prints them.
template <typename Change>
int OnTable(const ChangeArgs& a, Change&& change) {
  quorvin::BorrowedEngine engine;
  quorvin::Table t = engine.Open(a.table);
  t.SetLockWait(a.wait_ms);
  try {
    change(t);
  } catch (const quorvin::InvalidArgument& e) {
    return UsageError(e.message());
  }
  t.Close();
  return kExitOk;
}

}  // namespace

int CmdAppend(const std::vector<std::string>& args) {
  ChangeArgs a;
  const std::string problem = ParseArgs(args, false, true, &a);
  if (!problem.empty()) return UsageError(problem);
  int64_t made = 0;
  const int rc = OnTable(a, [&](quorvin::Table& t) { made = t.Append(TakeValues(a.assignments)); });
  if (rc != kExitOk) return rc;
  std::printf("appended record %lld\n", static_cast<long long>(made));
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : OutputFailed();
}

int CmdReplace(const std::vector<std::string>& args) {
  ChangeArgs a;
  const std::string problem = ParseArgs(args, true, true, &a);
  if (!problem.empty()) return UsageError(problem);
  return OnTable(a, [&](quorvin::Table& t) { t.Replace(a.record, TakeValues(a.assignments)); });
}

int CmdDelete(const std::vector<std::string>& args) {
  ChangeArgs a;
  const std::string problem = ParseArgs(args, true, false, &a);
  if (!problem.empty()) return UsageError(problem);
  return OnTable(a, [&](quorvin::Table& t) { t.Delete(a.record); });
}

int CmdRecall(const std::vector<std::string>& args) {
  ChangeArgs a;
  const std::string problem = ParseArgs(args, true, false, &a);
  if (!problem.empty()) return UsageError(problem);
  return OnTable(a, [&](quorvin::Table& t) { t.Recall(a.record); });
}

}  // namespace qvdbf
