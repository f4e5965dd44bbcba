// qvdbf locate TABLE FIELD[;FIELD...] VALUE... [--nocase] [--partial]
// [--contained] [--all] [--raw]: the first record, in record-number order,
// whose field holds the value (one value per field; the first field that
// finds a record decides), printed as `list` prints it. --all prints every
// further match of that field too. Exit code 1 when no record matches.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/table/table.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"

namespace qvdbf {

namespace {

struct LocateOptions {
  std::string table;
  std::string fields;
  std::vector<std::string> values;
  bool nocase = false;
  bool partial = false;
  bool contained = false;
  bool all = false;
  bool raw = false;
  DateOptions dates;
};

// Parses the arguments; an empty message means success.
std::string Parse(const std::vector<std::string>& args, LocateOptions* o) {
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (TakeDateOption(args, &i, &o->dates, &problem)) {
      if (!problem.empty()) return problem;
    } else if (a == "--nocase") {
      o->nocase = true;
    } else if (a == "--partial") {
      o->partial = true;
    } else if (a == "--contained") {
      o->contained = true;
    } else if (a == "--all") {
      o->all = true;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (a.starts_with("--")) {
      return "unknown option: " + a;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.empty()) return "no table given";
  if (plain.size() < 2) return "no field given";
  o->table = plain[0];
  o->fields = plain[1];
  o->values.assign(plain.begin() + 2, plain.end());
  size_t field_count = 1;
  for (char c : o->fields) field_count += c == ';' ? 1 : 0;
  if (o->values.size() != field_count) {
    return "give one value for each field (" + std::to_string(field_count) + ")";
  }
  return std::string();
}

}  // namespace

int CmdLocate(const std::vector<std::string>& args) {
  LocateOptions o;
  const std::string problem = Parse(args, &o);
  if (!problem.empty()) return UsageError(problem);
  ApplyDateOptions(o.dates);
  if (!OpenTableForReading(o.table)) return 1;

  std::vector<qv::LocateArg> values;
  for (const std::string& v : o.values) values.emplace_back(FromTerminal(v));
  const bool found =
      qv::LocateFields(FromTerminal(o.fields), values, o.nocase, !o.partial, o.contained);
  if (!found) return 1;
  const qv::WorkArea& wa = *qv::CurrentWorkArea();
  Output out;
  PrintRecord(out, wa, o.raw, o.dates.iso);
  if (o.all) {
    for (qv::Continue(); !qv::dEOF(); qv::Continue()) PrintRecord(out, wa, o.raw, o.dates.iso);
  }
  return out.Finish() ? 0 : OutputFailed();
}

}  // namespace qvdbf
