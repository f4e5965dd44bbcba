// qvdbf memo TABLE RECNO FIELD [--raw]: prints the whole text of one memo,
// the one that field FIELD (a name or a number) of record RECNO refers to.
// Nothing is printed for a record without a memo.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/memo/memo.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/table.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

bool ParseWhole(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

int CmdMemo(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  bool raw = false;
  for (const std::string& a : args) {
    if (a == "--raw") {
      raw = true;
    } else if (a.starts_with("--")) {
      return UsageError("unknown option: " + a);
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() < 3) return UsageError("needs TABLE, RECNO and FIELD");
  if (plain.size() > 3) return UsageError("too many arguments: '" + plain[3] + "'");
  long record = 0;
  if (!ParseWhole(plain[1], &record) || record < 1) {
    return UsageError("RECNO must be a record number, not '" + plain[1] + "'");
  }
  if (!OpenTableForReading(plain[0])) return 1;
  if (record > qv::RecCount()) {
    return UsageError("record " + plain[1] + " is beyond the last record (" +
                      std::to_string(qv::RecCount()) + ")");
  }
  long field = 0;
  if (!ParseWhole(plain[2], &field)) field = qv::FieldNo(qv::AnsiUpper(FromTerminal(plain[2])));
  if (field < 1 || field > qv::FieldCount()) return UsageError("no field " + plain[2]);
  if (qv::FieldType(int(field)) != 'M') {
    return UsageError("field " + qv::Field(int(field)) + " is not a memo field");
  }
  if (qv::CurrentMemoFile() == nullptr) return UsageError("the table has no memo file open");
  const std::string stored = qv::Peek(int(field), int32_t(record));
  const qv::DbfField& f = qv::CurrentWorkArea()->table.fields[static_cast<size_t>(field - 1)];
  // Visual FoxPro's memo fields hold the block number in four bytes.
  const int32_t ref = f.storage == qv::FieldStorage::Block32 && stored.size() == 4
                          ? qv::DecodeFixedInt32(reinterpret_cast<const uint8_t*>(stored.data()))
                          : qv::MemoReference(stored);
  if (ref == 0) return 0;
  if (qv::IsBinaryMemo(f)) {
    // A picture, an OLE object, a blob: its bytes whole, with or without --raw.
    const std::string bytes = qv::MemoBytesOf(ref);
    if (qv::Errors().ErrorCode != 0) return 0;  // main prints the engine's error
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  std::string text = qv::MemoTextOf(ref);
  if (qv::Errors().ErrorCode != 0) return 0;  // main prints the engine's error
  // Memo text is stored in the table's code page, like its records.
  if (!raw) qv::TableToAnsi(qv::CurrentWorkArea()->table, text.data(), text.size());
  std::string out = raw ? text : ToTerminal(text);
  // The terminal's line ends: CR LF and a lone CR become LF.
  if (!raw) {
    std::string lf;
    lf.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\r') {
        if (i + 1 < out.size() && out[i + 1] == '\n') continue;
        lf += '\n';
      } else {
        lf += out[i];
      }
    }
    out.swap(lf);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!raw && !out.empty() && out.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

}  // namespace qvdbf
