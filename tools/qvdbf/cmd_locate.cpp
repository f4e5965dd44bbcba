// qvdbf locate TABLE FIELD[;FIELD...] VALUE... [--nocase] [--exact]
// [--partial] [--contained] [--all] [--raw]: the first record, in
// record-number order, whose fields hold the values (one value per field,
// every field must hold its own), printed as `list` prints it. A field's
// text is compared without its trailing blanks unless --exact. --all prints
// every further match too. When no record matches, standard error says so
// and the exit status is 1.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/services/errors.h"
#include "engine/table/table.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"
#include "tools/qvdbf/parallel_scan.h"

namespace qvdbf {

namespace {

struct LocateOptions {
  std::string table;
  std::string fields;
  std::vector<std::string> values;
  bool nocase = false;
  bool exact = false;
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
    } else if (a == "--exact") {
      o->exact = true;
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
  if (o->exact && (o->partial || o->contained)) {
    return "--exact compares the whole field; it goes with neither --partial nor --contained";
  }
  return std::string();
}

// "NAME = Paris" for each field sought, joined by " and ".
std::string Sought(const LocateOptions& o) {
  std::string text;
  size_t start = 0;
  for (const std::string& v : o.values) {
    size_t end = o.fields.find(';', start);
    if (end == std::string::npos) end = o.fields.size();
    std::string name = o.fields.substr(start, end - start);
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (!text.empty()) text += " and ";
    text += name + " = " + v;
    start = end + 1;
  }
  return text;
}

// The search over records first to last (0: to the end). Without --partial
// the field's text is compared whole, and without --exact its trailing
// blanks do not count.
bool Search(const std::string& fields, const std::vector<qv::LocateArg>& values,
            const LocateOptions& o, int32_t first, int32_t last) {
  return qv::LocateFieldsWithin(fields, values, o.nocase, !o.partial, o.contained,
                                !o.partial && !o.exact, first, last);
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
  const std::string fields = FromTerminal(o.fields);
  const qv::WorkArea& wa = *qv::CurrentWorkArea();
  auto not_found = [&o] {
    if (qv::Errors().ErrorCode == 0)
      std::fprintf(stderr, "qvdbf: no record with %s\n", Sought(o).c_str());
    return 1;
  };
  if (const int threads = ScanThreads(true, false, -1, true); threads > 1) {
    // The fields and values are checked here, on the first record, so that
    // a wrong one is reported as on one thread; the workers then search.
    Search(fields, values, o, 1, 1);
    if (qv::Errors().ErrorCode != 0) return 1;
    Output out;
    ParallelScan scan{
        o.table, o.dates, "", o.all ? -1 : 1, nullptr, [&]() -> RangePrinter {
          return
              [&](int32_t first, int32_t end, Output& block, const std::function<void()>& printed) {
                const int32_t last = end == INT32_MAX ? 0 : end - 1;
                qv::WorkArea& mine = *qv::CurrentWorkArea();
                mine.table.window.ExpectRun(first, end - 1);
                const std::vector<size_t> slots = SlotOffsets(mine.table);
                for (bool found = Search(fields, values, o, first, last); found && !qv::dEOF();
                     found = Search(fields, values, o, qv::RecNo() + 1, last)) {
                  if (last != 0 && qv::RecNo() > last) break;
                  PrintRecord(block, mine, o.raw, o.dates.iso, false, &slots);
                  printed();
                  if (!o.all || (last != 0 && qv::RecNo() >= last)) break;
                }
              };
        }};
    std::string stop;
    long printed = 0;
    RunParallelScan(scan, threads, out, &stop, &printed);
    if (printed == 0) return not_found();
    return out.Finish() ? 0 : OutputFailed();
  }
  if (!Search(fields, values, o, 1, 0)) return not_found();
  Output out;
  const std::vector<size_t> slots = SlotOffsets(wa.table);
  PrintRecord(out, wa, o.raw, o.dates.iso, false, &slots);
  if (o.all) {
    for (qv::Continue(); !qv::dEOF(); qv::Continue())
      PrintRecord(out, wa, o.raw, o.dates.iso, false, &slots);
  }
  return out.Finish() ? 0 : OutputFailed();
}

}  // namespace qvdbf
