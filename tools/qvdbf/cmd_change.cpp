// The commands that change a table from the command line, shared with other
// programs, keeping its production index up to date:
//   append TABLE FIELD=VALUE...        a new record
//   replace TABLE RECNO FIELD=VALUE... new values for some fields of a record
//   delete TABLE RECNO / recall TABLE RECNO   the deletion mark
// Each takes the lock it needs (the append lock or the record's lock),
// waiting for other programs up to --wait seconds (default 10). Values are
// written as a user types them, in the forms the import reads too (dates as
// YYYYMMDD, YYYY-MM-DD or in the date format; logicals as T/F, Y/N, yes/no,
// true/false); one that the field cannot hold as given is refused before
// anything changes. append prints the number of the record it made. Fields not named keep their bytes. A memo
// field takes its text (line breaks as typed) as a new memo of the table's
// memo file, written under the lock before the record; an empty text leaves
// the record without a memo.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/memo/memo.h"
#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/locks.h"
#include "engine/table/recimage.h"
#include "engine/table/table.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

struct Change {
  const qv::DbfField* field = nullptr;
  std::string bytes;  // the field's new stored text, field.length bytes
  bool memo = false;  // bytes are the memo's text, written when applied
};

struct ChangeArgs {
  std::string table;
  int32_t record = 0;
  std::vector<std::string> assignments;
  uint32_t wait_ms = 10000;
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
      out->wait_ms = static_cast<uint32_t>(s) * 1000u;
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

// The stored text of one value, or a message saying why it cannot be stored.
std::string Encode(const qv::DbfField& f, const std::string& given, std::string* bytes) {
  size_t lost = 0;
  const std::string value = FromTerminal(given, &lost);
  if (lost > 0) {
    return "'" + given + "' holds characters that code page " +
           std::to_string(qv::platform::AnsiCodePage()) + " of " + qv::DbfName() + " lacks";
  }
  bytes->assign(f.length, ' ');
  switch (f.type) {
    case 'C':
      if (value.size() > f.length) {
        return "'" + given + "' is longer than " + f.name + " (" + std::to_string(f.length) + ")";
      }
      bytes->replace(0, value.size(), value);
      return std::string();
    case 'N':
    case 'F': {
      const std::string v = qv::AllTrim(value);
      size_t i = v.starts_with("-") ? 1 : 0;
      bool digits = false, point = false;
      for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') {
          digits = true;
        } else if (v[i] == '.' && !point) {
          point = true;
        } else {
          break;
        }
      }
      if (v.empty() || i != v.size() || !digits) return "'" + given + "' is not a number";
      const qv::NumberFit fit = qv::PutNumberText(f, v, reinterpret_cast<uint8_t*>(bytes->data()));
      if (fit == qv::NumberFit::TooWide) return "'" + given + "' does not fit " + f.name;
      if (fit == qv::NumberFit::Rounded) {
        return "'" + given + "' has more decimals than " + f.name + " (" +
               std::to_string(f.decimals) + ")";
      }
      return std::string();
    }
    case 'D': {
      const std::string v = qv::AllTrim(value);
      if (v.empty()) return std::string();  // a blank date
      std::string dtos = v;
      auto digits = [&v](size_t from, size_t n) {
        return std::all_of(v.begin() + static_cast<long>(from),
                           v.begin() + static_cast<long>(from + n), ::isdigit);
      };
      const bool eight = v.size() == 8 && digits(0, 8);
      const bool iso = v.size() == 10 && v[4] == '-' && v[7] == '-' && digits(0, 4) &&
                       digits(5, 2) && digits(8, 2);
      if (iso) {
        dtos = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
      } else if (!eight) {
        dtos = qv::DateTextToDtos(v);
      }
      if (dtos.size() != 8 || qv::DtosToDayNumber(dtos) == qv::kBlankDayNumber) {
        return "'" + given + "' is not a date (YYYYMMDD or the date format)";
      }
      *bytes = dtos;
      return std::string();
    }
    case 'L': {
      const std::string v = qv::AnsiUpper(qv::AllTrim(value));
      if (v == "T" || v == "Y" || v == ".T." || v == "YES" || v == "TRUE") {
        *bytes = "T";
      } else if (v == "F" || v == "N" || v == ".F." || v == "NO" || v == "FALSE") {
        *bytes = "F";
      } else if (v.empty() || v == "?") {
        *bytes = "?";
      } else {
        return "'" + given + "' is not a logical value (T/F, Y/N, yes/no, true/false)";
      }
      return std::string();
    }
    case 'M': {
      // Lines end as the memo store keeps them, CR LF.
      bytes->clear();
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\n' && (i == 0 || value[i - 1] != '\r')) bytes->push_back('\r');
        bytes->push_back(value[i]);
      }
      return std::string();
    }
    default:
      return "field " + f.name + " of type " + std::string(1, f.type) + " cannot be set here";
  }
}

// Checks every FIELD=VALUE against the open table; an empty message means
// all can be stored.
std::string Prepare(const std::vector<std::string>& assignments, std::vector<Change>* out) {
  const qv::DbfFile& t = qv::CurrentWorkArea()->table;
  for (const std::string& a : assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return "a change is FIELD=VALUE, not '" + a + "'";
    const std::string name = qv::AnsiUpper(FromTerminal(a.substr(0, eq)));
    const qv::DbfField* field = nullptr;
    for (const qv::DbfField& f : t.fields) {
      if (f.name == name) field = &f;
    }
    if (field == nullptr) return "no field " + a.substr(0, eq) + " in " + qv::DbfName();
    Change c;
    c.field = field;
    c.memo = field->type == 'M';
    const std::string problem = Encode(*field, a.substr(eq + 1), &c.bytes);
    if (!problem.empty()) return problem;
    out->push_back(c);
  }
  return std::string();
}

bool OpenForChange(const std::string& name) {
  qv::OpenModeOverride = -1;
  qv::USE(qv::UseRequest{name, false, ""});
  if (qv::ErrorCode != 0 || qv::CurrentWorkArea() == nullptr) return false;
  if (qv::HasProductionIndex()) {
    qv::SetIndexTo("");
    if (qv::ErrorCode != 0) return false;
    qv::Set_Order_To(0);
  }
  return true;
}

// Takes a lock, trying again every 50 ms while another program holds it.
bool WaitFor(bool (*take)(), uint32_t wait_ms, const std::string& what) {
  const uint32_t start = qv::platform::GetTickCount();
  for (;;) {
    {
      qv::QuietErrors quiet;
      if (take()) {
        qv::ErrorCode = 0;
        return true;
      }
      qv::ErrorCode = 0;
    }
    const uint32_t waited = qv::platform::GetTickCount() - start;
    if (waited >= wait_ms) {
      qv::ReportError(qv::platform::kLockViolation, "Another program holds " + what + "; waited " +
                                                        std::to_string(wait_ms / 1000) +
                                                        " seconds");
      return false;
    }
    qv::platform::SleepMs(std::min<uint32_t>(50, wait_ms - waited));
  }
}

// The memo file's lock is taken inside the change, where WaitFor cannot
// reach it: the lock settings' failed-lock question lets it go on trying
// until the --wait budget of the command is spent, as the record and append
// locks do.
void WaitForMemoLock(uint32_t wait_ms) {
  const uint32_t start = qv::platform::GetTickCount();
  qv::LockFailedProc = [start, wait_ms] {
    const uint32_t waited = qv::platform::GetTickCount() - start;
    if (waited >= wait_ms) return false;
    qv::platform::SleepMs(std::min<uint32_t>(20, wait_ms - waited));
    return true;
  };
}

bool MemoFieldTooShort(const qv::DbfFile& t, const qv::DbfField& f, const std::string& block) {
  qv::ReportError(qv::kErrInvalidMemoAddress, "memo block " + block + " does not fit in field " +
                                                  f.name + " (" + std::to_string(f.length) +
                                                  ") of " + t.file_name);
  return false;
}

// Puts the new values into the record, the memos written first; false when
// a memo could not be written (the record is then left as it was).
bool ApplyChanges(const std::vector<Change>& changes) {
  qv::DbfFile& t = qv::CurrentWorkArea()->table;
  std::vector<uint8_t> record = t.record;
  for (const Change& c : changes) {
    std::string bytes = c.bytes;
    if (c.memo) {
      // A memo field too short for any block number (a damaged descriptor)
      // gets no memo written.
      if (c.field->length == 0) return MemoFieldTooShort(t, *c.field, "1");
      qv::AnsiToTable(t, bytes.data(), bytes.size());  // the table's page, as its records
      const int32_t block = qv::AddMemoText(bytes);    // the text whole, trailing blanks too
      if (qv::ErrorCode != 0) return false;
      const std::string number = block == 0 ? std::string() : std::to_string(block);
      if (number.size() > c.field->length) return MemoFieldTooShort(t, *c.field, number);
      bytes.assign(c.field->length - number.size(), ' ');
      bytes += number;
    }
    std::memcpy(record.data() + c.field->position, bytes.data(), c.field->length);
  }
  t.record = record;
  qv::ScatterRecord(t, qv::CurrentWorkArea()->image);
  return true;
}

// The record, read fresh under its lock.
int LockRecord(const ChangeArgs& a) {
  if (a.record > qv::RecCount()) {
    return UsageError("no record " + std::to_string(a.record) + " in " + qv::DbfName());
  }
  qv::GO(a.record);
  if (qv::ErrorCode != 0) return kExitFailed;
  if (!WaitFor([] { return qv::RLock(); }, a.wait_ms,
               "record " + std::to_string(a.record) + " locked")) {
    return kExitFailed;
  }
  qv::GO(a.record);
  return qv::ErrorCode != 0 ? kExitFailed : kExitOk;
}

// Gives the locks back; the status is the change's.
int Finish() {
  const uint16_t code = qv::ErrorCode;
  qv::Unlock();
  if (code != 0) qv::ErrorCode = code;
  return qv::ErrorCode != 0 ? kExitFailed : kExitOk;
}

}  // namespace

int CmdAppend(const std::vector<std::string>& args) {
  ChangeArgs a;
  std::string problem = ParseArgs(args, false, true, &a);
  if (!problem.empty()) return UsageError(problem);
  if (!OpenForChange(a.table)) return kExitFailed;
  std::vector<Change> changes;
  problem = Prepare(a.assignments, &changes);
  if (!problem.empty()) return UsageError(problem);
  if (!WaitFor([] { return qv::ALock(); }, a.wait_ms, "the append lock")) return kExitFailed;
  WaitForMemoLock(a.wait_ms);
  qv::ClearRecord();
  if (ApplyChanges(changes)) qv::APPEND();
  // The header counts the new record before the lock goes, so that no reader
  // sees a record the count leaves out while nobody appends.
  if (qv::ErrorCode == 0) qv::CommitDbf(qv::CurrentWorkArea()->table);
  const int32_t made = qv::RecNo();
  const int rc = Finish();
  if (rc != kExitOk) return rc;
  std::printf("appended record %d\n", made);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : OutputFailed();
}

int CmdReplace(const std::vector<std::string>& args) {
  ChangeArgs a;
  std::string problem = ParseArgs(args, true, true, &a);
  if (!problem.empty()) return UsageError(problem);
  if (!OpenForChange(a.table)) return kExitFailed;
  std::vector<Change> changes;
  problem = Prepare(a.assignments, &changes);
  if (!problem.empty()) return UsageError(problem);
  if (const int rc = LockRecord(a); rc != 0) return rc;
  WaitForMemoLock(a.wait_ms);
  if (ApplyChanges(changes)) qv::REPLACE();
  return Finish();
}

namespace {

int Mark(const std::vector<std::string>& args, bool deleted) {
  ChangeArgs a;
  std::string problem = ParseArgs(args, true, false, &a);
  if (!problem.empty()) return UsageError(problem);
  if (!OpenForChange(a.table)) return kExitFailed;
  if (const int rc = LockRecord(a); rc != 0) return rc;
  deleted ? qv::DeleteRec() : qv::RecallRec();
  return Finish();
}

}  // namespace

int CmdDelete(const std::vector<std::string>& args) {
  return Mark(args, true);
}

int CmdRecall(const std::vector<std::string>& args) {
  return Mark(args, false);
}

}  // namespace qvdbf
