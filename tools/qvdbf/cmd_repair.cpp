// qvdbf repair TABLE: the header's record count set from the file, after a
// program ended (or was killed) before it wrote the count, and the memo file
// of a replacement that a killed create-import left in its work folder; and
// the warning the reading commands give when the count and the file disagree.
#include <cstdio>
#include <string>
#include <vector>

#include "components/importtask.h"
#include "engine/platform/files.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/locks.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

// The record count the header itself holds (the area's count may already
// have been refreshed from the file size).
int64_t HeaderCount(const qv::DbfFile& t) {
  const uint8_t* h = t.header.data();
  if (t.layout == qv::DbfLayout::DBase2) return qv::DecodeFixed16(h + 1);
  return qv::DecodeFixed32(h + 4);
}

std::string CountText(int64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

void WarnAboutRecordCount(const std::string& name) {
  const qv::WorkArea* wa = qv::CurrentWorkArea();
  if (wa == nullptr || wa->table.virtual_request.is_virtual) return;
  WarnAboutRecordCount(wa->table, name);
}

void WarnAboutRecordCount(const qv::DbfFile& t, const std::string& name) {
  const int64_t counted = HeaderCount(t);
  const int64_t held = qv::RecordsInFile(t);
  if (held <= counted) return;
  if (t.file.RangeLockedByOther(qv::LockBase + 1, 1)) return;  // an import is under way
  std::fprintf(stderr,
               "qvdbf: the header counts %s, the file holds %lld; `qvdbf repair %s` sets the "
               "count from the file\n",
               CountText(counted).c_str(), static_cast<long long>(held), name.c_str());
}

int CmdRepair(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("needs TABLE");
  if (args.size() > 1) return UsageError("too many arguments: '" + args[1] + "'");
  if (args[0].size() > 1 && args[0][0] == '-') return UsageError("unknown option: " + args[0]);
  // A create-import killed between its two renames left the new table's
  // memo file in its work folder beside the table: it joins its table.
  for (const std::string& memo : qv::RemoveStaleWorkFolders(args[0]))
    std::printf("%s: the memo file of a replaced table, left in its work folder, is in place\n",
                ToTerminal(memo).c_str());
  // The count from the file size, as AutoFixRecCount takes it; the table
  // alone, so that no program is appending meanwhile.
  const bool saved_fix = qv::AutoFixRecCount;
  qv::AutoFixRecCount = true;
  qv::DbfFile t;
  t.file_name = args[0];  // a file name: the bytes as given
  qv::OpenDbf(t, qv::platform::fmReadWrite | qv::platform::fmShareExclusive);
  qv::AutoFixRecCount = saved_fix;
  if (qv::ErrorCode != 0) return 1;

  const int64_t counted = HeaderCount(t);
  const int64_t held = t.record_count;
  const uint64_t end = static_cast<uint64_t>(static_cast<uint16_t>(t.header_length)) +
                       static_cast<uint64_t>(held) * t.record_length;
  uint64_t size = 0;
  uint16_t err = t.file.Size(&size);
  // What follows the last complete record: normally just the end marker.
  uint8_t tail = 0;
  const uint64_t tail_length = size > end ? size - end : 0;
  if (err == qv::platform::kOk && tail_length == 1) err = t.file.ReadAt(end, &tail, 1);
  if (err != qv::platform::kOk) {
    qv::ReportError(err, "Error reading " + t.file_name + " [repair]");
    return 1;
  }
  const std::string name = ToTerminal(t.file_name);
  if (counted == held && tail_length == 1 && tail == qv::DbfEofMarker) {
    std::printf("%s: %s, nothing to repair\n", name.c_str(), CountText(held).c_str());
    qv::CloseDbf(t);
    return 0;
  }
  if (tail_length > 0) {
    err = t.file.Truncate(end);
    if (err != qv::platform::kOk) {
      qv::ReportError(err, "File:  " + t.file_name + " [repair]");
      return 1;
    }
  }
  // The close writes the count (with today's date) and the end marker.
  t.state = qv::DbfState::Grown;
  qv::CloseDbf(t);
  if (qv::ErrorCode != 0) return 1;
  std::printf("%s: the header counted %s, the file holds %s; the count is set", name.c_str(),
              CountText(counted).c_str(), CountText(held).c_str());
  const bool torn = tail_length > 1 || (tail_length == 1 && tail != qv::DbfEofMarker);
  if (torn)
    std::printf(", the %llu bytes after the last complete record cut",
                static_cast<unsigned long long>(tail_length));
  std::printf("\n");
  return 0;
}

}  // namespace qvdbf
