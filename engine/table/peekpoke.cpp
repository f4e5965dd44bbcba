#include "engine/table/peekpoke.h"

#include <algorithm>

#include "engine/services/errors.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

uint64_t RecordStart(const DbfFile& t, int32_t r) {
  return static_cast<uint64_t>(static_cast<uint16_t>(t.header_length)) +
         static_cast<uint64_t>(r - 1) * t.record_length;
}

// Byte position and length of field n (0: the deletion flag) of record r.
void FieldSpan(const DbfFile& t, int n, int32_t r, uint64_t* pos, size_t* len) {
  const uint64_t record_start = RecordStart(t, r);
  if (n == 0) {
    *pos = record_start;
    *len = 1;
  } else {
    const DbfField& f = t.fields[static_cast<size_t>(n - 1)];
    *pos = record_start + f.position;
    *len = f.length;
  }
}

bool InRange(const DbfFile& t, int n, int32_t r) {
  return r >= 1 && n >= 0 && n <= t.field_count && r <= t.record_count;
}

}  // namespace

std::string_view PeekView(int n, int32_t r) {
  if (RequireTable("Peek")) return std::string_view();
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  if (t.virtual_request.is_virtual) {
    ReportError(kErrLinkedList, "Operation cannot be used on virtual files. [Peek]");
    return std::string_view();
  }
  if (!InRange(t, n, r)) return std::string_view();
  uint64_t pos = 0;
  size_t len = 0;
  FieldSpan(t, n, r, &pos, &len);
  const uint64_t offset = pos - RecordStart(t, r);
  if (offset + len <= t.record_length) {
    if (const uint8_t* record = t.window.Get(t, r, true, wa.exclusive)) {
      return std::string_view(reinterpret_cast<const char*>(record + offset), len);
    }
  }
  // Not in the window (a field reaching past the record length, a file that
  // ends early): the field alone, straight from the file.
  Areas().peek_scratch.assign(len, '\0');
  size_t got = 0;
  const uint16_t code = t.file.ReadAt(pos, Areas().peek_scratch.data(), len, &got);
  if (code != 0) {
    // A failed raw read is the run time's I/O failure, not a reported error.
    throw EQuorvinError(ErrorText(code) + "\r\n" + "File:  " + t.file_name + " [Peek]");
  }
  return Areas().peek_scratch;
}

std::string Peek(int n, int32_t r) {
  return std::string(PeekView(n, r));
}

void Poke(const std::string& value, int n, int32_t r) {
  if (RequireTable("Poke")) return;
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  std::string suffix = "[Poke(" + value + "," + std::to_string(n) + "," + std::to_string(r) + ")]";
  if (suffix.size() > 100) suffix.resize(100);
  if (t.virtual_request.is_virtual) {
    ReportError(kErrLinkedList, "Operation cannot be used on virtual files." + suffix);
    return;
  }
  if (Areas().NetworkLocking && !wa.exclusive && wa.lock_state != lsFile &&
      std::find(wa.lock_list.begin(), wa.lock_list.end(), r) == wa.lock_list.end()) {
    ReportError(kErrRecordNotLocked, "Record not locked " + suffix);
    return;
  }
  if (!InRange(t, n, r)) return;
  uint64_t pos = 0;
  size_t len = 0;
  FieldSpan(t, n, r, &pos, &len);
  const size_t count = std::min(value.size(), len);
  const uint64_t before = t.window.BeforeWrite(t);
  const uint16_t code = count == 0 ? 0 : t.file.WriteAt(pos, value.data(), count);
  if (code == 0) {
    t.window.Written(t, before, pos, value.data(), count);  // stays exact
  } else {
    t.window.Drop();
  }
  Errors().ErrorCode = code;
  // Any failed write wrote fewer bytes than asked.
  if (code != 0) ReportError(platform::kWriteError, suffix);
}

}  // namespace qv
