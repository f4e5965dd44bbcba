// qvdbf check TABLE: verifies a table without changing anything: the
// header's record count against the file, the memo block numbers of the
// records against the memo file, and every tag of the production index
// against the table. Each fault is one line on standard output; the exit
// status is 1 when there is any.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/memo/memofile.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

// Opens one table and runs three checks on it in turn: the record count, the memo references, then
// the index tags. Each check appends its findings to one shared list and returns early when its
// own input cannot be read, so that a failure in one does not keep the next from running. The list
// is printed only after all three are done, and whether it is empty decides the exit status.
constexpr size_t kMemoFaultsShown = 10;

std::string Records(int64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// The count of the header against what the file holds.
void CheckCount(const qv::DbfFile& t, std::vector<std::string>* faults) {
  RecordCountFacts f;
  if (const uint16_t err = ReadRecordCountFacts(t, &f); err != qv::platform::kOk) {
    faults->push_back("the table cannot be read: " + qv::ErrorTableText(err));
    return;
  }
  if (!f.fields_agree) {
    faults->push_back("the header's record length " + std::to_string(t.record_length) +
                      " disagrees with the fields, which take " + std::to_string(f.field_bytes) +
                      " bytes with the deletion flag");
  }
  // A count above what the file holds is always a fault. A lower one is a fault only when no
  // marker follows the counted records: with 100 counted, 103 held and a marker after record 100,
  // nothing is reported.
  if (f.counted > f.held) {
    faults->push_back("the header counts " + Records(f.counted) + ", the file holds only " +
                      std::to_string(f.held));
  } else if (f.counted < f.held && !f.marker_after_counted) {
    faults->push_back("the header counts " + Records(f.counted) + ", the file holds " +
                      std::to_string(f.held) + " (`qvdbf repair` sets the count)");
  }
  // Going through uint16_t keeps the length within 0 to 65535, so a negative 16-bit value could
  // not widen into a huge offset.
  const uint64_t header = static_cast<uint16_t>(t.header_length);
  // One leftover byte is accepted, as room for an end-of-file marker. With a header of 97 bytes,
  // records of 20 and a file of 165, 68 % 20 leaves 8 bytes, a torn record. The tests on
  // record_length and size come first because they prevent a division by zero and an unsigned wrap
  // below zero.
  if (!f.marker_after_counted && f.counted >= f.held && t.record_length > 0 && f.size > header &&
      (f.size - header) % t.record_length > 1) {
    faults->push_back("the last record is torn: " +
                      std::to_string((f.size - header) % t.record_length) +
                      " bytes after the last complete record");
  }
}

// Every memo field's block number within the memo file.
void CheckMemos(qv::WorkArea& wa, int64_t count, std::vector<std::string>* faults) {
  qv::MemoFile* memo = wa.memo.get();
  if (memo == nullptr) return;
  const qv::DbfFile& t = wa.table;
  std::vector<const qv::DbfField*> fields;
  for (const qv::DbfField& f : t.fields)
    if (f.type == 'M' && f.length == 10) fields.push_back(&f);
  if (fields.empty()) return;
  const int64_t blocks = qv::MemoBlockCount(*memo);
  const uint64_t header = static_cast<uint16_t>(t.header_length);
  constexpr int64_t kPerRead = 4096;
  std::vector<uint8_t> buffer;
  size_t shown = 0, more = 0;
  // Record numbers start at 1 and file offsets at 0, hence first - 1 in the read. A count of 10000
  // is read as 4096, 4096 and 1808 records.
  for (int64_t first = 1; first <= count; first += kPerRead) {
    const int64_t n = std::min(kPerRead, count - first + 1);
    buffer.resize(static_cast<size_t>(n) * t.record_length);
    if (t.file.ReadAt(header + static_cast<uint64_t>(first - 1) * t.record_length, buffer.data(),
                      buffer.size()) != qv::platform::kOk) {
      faults->push_back("the records cannot be read for their memo fields");
      return;
    }
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* rec = buffer.data() + static_cast<size_t>(i) * t.record_length;
      for (const qv::DbfField* f : fields) {
        // A field that reaches past the record length would be read from the next record, or
        // beyond the buffer for the last one.
        if (f->position + f->length > t.record_length) continue;
        const std::string text(reinterpret_cast<const char*>(rec + f->position), f->length);
        const int32_t block = f->storage == qv::FieldStorage::Block32
                                  ? qv::BinaryBlock(*f, rec)
                                  : qv::MemoBlockOf(qv::MemoReference(text));
        // Block 0 means no memo. Blocks count from 0, so in a memo file of 50 blocks 49 passes and
        // 50 is reported.
        if (block == 0 || block < blocks) continue;
        // The limit covers the whole table, not each field or batch. Counting goes on after it: 13
        // bad references give ten lines and "... and 3 more".
        if (shown == kMemoFaultsShown) {
          ++more;
          continue;
        }
        ++shown;
        faults->push_back("record " + std::to_string(first + i) + ", field " + f->name +
                          ": memo block " + std::to_string(block) + " lies beyond the end of " +
                          memo->name + " (" + std::to_string(blocks) + " blocks)");
      }
    }
  }
  if (more > 0)
    faults->push_back("... and " + std::to_string(more) + " more memo blocks beyond the file");
}

// Every tag of the production index against the table.
void CheckTags(std::vector<std::string>* faults) {
  const std::string index = qv::platform::ResolveExistingName(qv::ProductionIndexName());
  const bool exists = qv::platform::FileExists(index);
  // Without a claimed index there are no tags to compare, so the only possible fault is an index
  // file that exists anyway.
  if (!qv::HasProductionIndex()) {
    if (exists)
      faults->push_back("the index file " + index +
                        " lies beside the table, whose header claims no index");
    return;
  }
  if (!exists) {
    faults->push_back("the production index " + index + " is missing");
    return;
  }
  if (std::string why; !OpenProductionIndexQuietly(&why)) {
    faults->push_back("the production index " + index + " cannot be opened: " + why);
    return;
  }
  qv::Set_Order_To(0);
  for (std::string& f : qv::CheckIndex()) faults->push_back(std::move(f));
}

}  // namespace

int CmdCheck(const std::vector<std::string>& args) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  const std::string& table = args[0];
  // Read-only, letting every other program in.
  qv::Areas().OpenModeOverride = 0x40;
  try {
    qv::USE(qv::UseRequest{table, false, ""});
  } catch (const qv::EQuorvinError& e) {
    PrintEngineError(e.what());
    return kExitFailed;
  }
  qv::WorkArea* wa = qv::CurrentWorkArea();
  // An open can also fail without throwing, leaving an error code or no work area.
  if (qv::Errors().ErrorCode != 0 || wa == nullptr) return kExitFailed;
  std::vector<std::string> faults;
  CheckCount(wa->table, &faults);
  // The smaller count keeps the memo check within both the header's claim and the file: 120
  // counted but 100 held gives 100, so no read runs past the last complete record.
  const int64_t records = std::min<int64_t>(HeaderRecordCount(wa->table), qv::RecordsInFile(wa->table));
  CheckMemos(*wa, records, &faults);
  CheckTags(&faults);
  const std::string name = ToTerminal(qv::DbfName());
  // Faults carry names in the engine's encoding until here, where the whole line is converted once
  // for the terminal.
  for (const std::string& f : faults) std::printf("%s: %s\n", name.c_str(), ToTerminal(f).c_str());
  if (!faults.empty()) return kExitFailed;
  std::printf("%s: %s, no fault found\n", name.c_str(), Records(records).c_str());
  return kExitOk;
}

}  // namespace qvdbf
