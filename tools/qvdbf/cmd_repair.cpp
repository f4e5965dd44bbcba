// qvdbf repair TABLE: the header's record count set from the file, after a
// program ended (or was killed) before it wrote the count, and the memo file
// of a replacement that a killed create-import left in its work folder; the
// production index checked and, when the table changed or a tag is not true,
// built anew; and the warning the reading commands give when the count and
// the file disagree.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "components/importtask.h"
#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/platform/paths.h"
#include "engine/platform/files.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/locks.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

std::string CountText(int64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// The production index checked after a repair and built anew from its
// stored definitions when the table changed or a tag is not true. Answers
// the exit status; `name` is the table as the messages show it, `changed`
// tells whether the table was changed, *rebuilt
// whether the index was built anew.
int RepairIndex(const std::string& table, const std::string& name, bool changed, bool* rebuilt) {
  *rebuilt = false;
  qv::USE(qv::UseRequest{table, true, ""});
  if (qv::Errors().ErrorCode != 0 || qv::CurrentWorkArea() == nullptr) return kExitFailed;
  std::string index = qv::platform::ResolveExistingName(qv::ProductionIndexName());
  if (!qv::HasProductionIndex()) return kExitOk;
  if (!qv::platform::FileExists(index)) {
    std::fprintf(stderr,
                 "qvdbf: %s: the production index %s is missing; `qvdbf index` builds a new "
                 "one\n",
                 name.c_str(), index.c_str());
    return kExitFailed;
  }
  std::vector<std::string> faults;
  const bool opened = OpenProductionIndexQuietly();
  if (opened) {
    qv::Set_Order_To(0);
    faults = qv::CheckIndex();
  }
  if (opened && faults.empty() && !changed) return kExitOk;
  std::vector<qv::TagDefinition> defs;
  std::string problem;
  if (!qv::ReadTagDefinitions(index, &defs, &problem) || defs.empty()) {
    std::fprintf(stderr,
                 "qvdbf: %s: the tag definitions of %s cannot be read (%s); `qvdbf index` "
                 "builds a new index\n",
                 name.c_str(), index.c_str(), problem.empty() ? "no tag" : problem.c_str());
    return kExitFailed;
  }
  if (!qv::RebuildProductionIndex(defs)) return kExitFailed;
  *rebuilt = true;
  const std::string why = !opened          ? "it could not be opened"
                          : faults.empty() ? "the table changed"
                          : faults.size() == 1
                              ? "check found 1 fault: " + faults[0]
                              : "check found " + std::to_string(faults.size()) + " faults";
  std::printf("%s: the production index is rebuilt, %zu %s (%s)\n", name.c_str(), defs.size(),
              defs.size() == 1 ? "tag" : "tags", ToTerminal(why).c_str());
  return kExitOk;
}

}  // namespace

int64_t HeaderRecordCount(const qv::DbfFile& t) {
  const uint8_t* h = t.header.data();
  if (t.layout == qv::DbfLayout::DBase2) return qv::DecodeFixed16(h + 1);
  return qv::DecodeFixed32(h + 4);
}

uint16_t ReadRecordCountFacts(const qv::DbfFile& t, RecordCountFacts* f) {
  *f = RecordCountFacts();
  f->counted = HeaderRecordCount(t);
  f->field_bytes = 1;
  for (const qv::DbfField& field : t.fields) f->field_bytes += field.length;
  f->field_bytes += t.null_flags.length;  // Visual FoxPro's hidden _NullFlags
  f->fields_agree = f->field_bytes == t.record_length;
  const uint64_t header = static_cast<uint16_t>(t.header_length);
  uint16_t err = t.file.Size(&f->size);
  if (err != qv::platform::kOk) return err;
  f->held = t.record_length == 0 || f->size < header
                ? 0
                : static_cast<int64_t>((f->size - header) / t.record_length);
  f->counted_end = header + static_cast<uint64_t>(std::max<int64_t>(f->counted, 0)) *
                                t.record_length;
  if (f->counted_end < f->size) {
    uint8_t next = 0;
    err = t.file.ReadAt(f->counted_end, &next, 1);
    f->marker_after_counted = err == qv::platform::kOk && next == qv::Dbf().DbfEofMarker;
  }
  return err;
}

namespace {

// The record count the header holds in the file now; -1 when it cannot be
// read.
int64_t CountOnDisk(const qv::DbfFile& t) {
  uint8_t b[4] = {};
  const bool two = t.layout == qv::DbfLayout::DBase2;
  size_t got = 0;
  if (t.file.ReadAt(two ? 1 : 4, b, two ? 2 : 4, &got) != qv::platform::kOk ||
      got != (two ? 2u : 4u))
    return -1;
  return two ? qv::DecodeFixed16(b) : qv::DecodeFixed32(b);
}

}  // namespace

void WarnAboutRecordCount(const std::string& name) {
  const qv::WorkArea* wa = qv::CurrentWorkArea();
  if (wa == nullptr || wa->table.virtual_request.is_virtual) return;
  WarnAboutRecordCount(wa->table, name);
}

void WarnAboutRecordCount(const qv::DbfFile& t, const std::string& name) {
  RecordCountFacts f;
  if (ReadRecordCountFacts(t, &f) != qv::platform::kOk) return;
  // The end marker right after the counted records: what follows is no
  // record (a file written in whole sectors).
  if (f.held <= f.counted || f.marker_after_counted) return;
  // Another program appending writes its records first and then the count,
  // under the append lock: while it holds the lock, or when the count moved
  // since it was read, the records are its own and nothing is wrong. The
  // count is read before the size, so that an append finished in between
  // shows as a moved count.
  const int64_t counted = CountOnDisk(t);
  if (counted < 0 || qv::RecordsInFile(t) <= counted) return;
  // A program that writes the count when it closes the table, just after
  // it gave the lock back, is given a moment to do so.
  for (int look = 0; look < 10; ++look) {
    if (t.file.RangeLockedByOther(qv::Locks().LockBase + 1, 1)) return;
    if (CountOnDisk(t) != counted) return;
    qv::platform::SleepMs(20);
  }
  std::fprintf(stderr,
               "qvdbf: the header counts %s, the file holds %lld; `qvdbf repair %s` sets the "
               "count from the file\n",
               CountText(f.counted).c_str(), static_cast<long long>(f.held), name.c_str());
}

int CmdRepair(const std::vector<std::string>& args) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  // A create-import killed between its renames left the new table's memo
  // file (or index) in its work folder beside the table: it joins its table,
  // unless the file beside the table was written after it.
  std::vector<std::string> kept;
  for (const std::string& moved : qv::RemoveStaleWorkFolders(args[0], &kept))
    std::printf("%s: the %s of a replaced table, left in its work folder, is in place\n",
                ToTerminal(moved).c_str(),
                qv::platform::CompanionName(moved, "MDX") == moved ? "index" : "memo file");
  for (const std::string& left : kept)
    std::printf(
        "%s: the memo file of a replaced table, left in its work folder, stays there: "
        "the one beside the table was written after it\n",
        ToTerminal(left).c_str());
  // The table alone, so that no program is appending meanwhile.
  qv::DbfFile t;
  t.file_name = args[0];  // a file name: the bytes as given
  qv::OpenDbf(t, qv::platform::fmReadWrite | qv::platform::fmShareExclusive);
  if (qv::Errors().ErrorCode != 0) return 1;

  RecordCountFacts f;
  uint16_t err = ReadRecordCountFacts(t, &f);
  if (err != qv::platform::kOk) {
    qv::ReportError(err, "Error reading " + t.file_name + " [repair]");
    return 1;
  }
  const std::string name = ToTerminal(t.file_name);
  // A record length that disagrees with the fields would cut the table at
  // the wrong places: nothing is changed on it.
  if (!f.fields_agree) {
    qv::CloseDbf(t);
    std::fprintf(stderr,
                 "qvdbf: %s: the header's record length %u disagrees with the fields, which "
                 "take %lld bytes with the deletion flag; nothing was changed\n",
                 name.c_str(), static_cast<unsigned>(t.record_length),
                 static_cast<long long>(f.field_bytes));
    return kExitFailed;
  }
  const uint64_t held_end = static_cast<uint16_t>(t.header_length) +
                            static_cast<uint64_t>(f.held) * t.record_length;
  const uint64_t tail_length = f.size > held_end ? f.size - held_end : 0;
  uint8_t tail = 0;
  if (tail_length == 1) err = t.file.ReadAt(held_end, &tail, 1);
  if (err != qv::platform::kOk) {
    qv::ReportError(err, "Error reading " + t.file_name + " [repair]");
    return 1;
  }
  // The count is right when the end marker follows the counted records, as
  // in files written in whole sectors; what follows the marker is no record.
  const bool count_right = f.counted == f.held ? tail_length == 1 && tail == qv::Dbf().DbfEofMarker
                                               : f.counted < f.held && f.marker_after_counted;
  if (count_right) {
    qv::CloseDbf(t);
    if (qv::Errors().ErrorCode != 0) return 1;
    bool rebuilt = false;
    const int rc = RepairIndex(args[0], name, false, &rebuilt);
    if (rc == kExitOk && qv::Errors().ErrorCode == 0 && !rebuilt)
      std::printf("%s: %s, nothing to repair\n", name.c_str(), CountText(f.counted).c_str());
    return rc;
  }
  if (tail_length > 0) {
    err = t.file.Truncate(held_end);
    if (err != qv::platform::kOk) {
      qv::ReportError(err, "File:  " + t.file_name + " [repair]");
      return 1;
    }
  }
  // The close writes the count (with today's date) and the end marker.
  t.record_count = static_cast<int32_t>(f.held);
  t.state = qv::DbfState::Grown;
  qv::CloseDbf(t);
  if (qv::Errors().ErrorCode != 0) return 1;
  std::printf("%s: the header counted %s, the file holds %s; the count is set", name.c_str(),
              CountText(f.counted).c_str(), CountText(f.held).c_str());
  const bool torn = tail_length > 1 || (tail_length == 1 && tail != qv::Dbf().DbfEofMarker);
  if (torn)
    std::printf(", the %llu bytes after the last complete record cut",
                static_cast<unsigned long long>(tail_length));
  std::printf("\n");
  std::fflush(stdout);
  bool rebuilt = false;
  return RepairIndex(args[0], name, true, &rebuilt);
}

}  // namespace qvdbf
