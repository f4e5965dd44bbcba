#include "engine/table/locate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/services/text.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/navigation.h"
#include "engine/table/peekpoke.h"
#include "engine/table/workarea.h"

namespace qv {

std::string LocateValue;
bool LocateCaseSensitive = false;
bool LocateExact = false;
bool LocateContained = false;
uint8_t LocateFieldNo = 0;

void ResetLocateState() {
  LocateValue.clear();
  LocateCaseSensitive = false;
  LocateExact = false;
  LocateContained = false;
  LocateFieldNo = 0;
}

namespace {

constexpr const char* kSetupTag = "Locate/Count/Sum";

// The ANSI form of stored text: tables that hold OEM text are compared in
// the engine's code page, as the value sought is given.
void ToAnsi(const DbfFile& t, char* text, size_t n) {
  TableToAnsi(t, text, n);
}

// Compares stored field texts with the search state. Each stored byte goes
// through one table that turns it into the engine's code page and, for a
// search without regard to case, into upper case.
class Matcher {
 public:
  explicit Matcher(const DbfFile& t) {
    for (int b = 0; b < 256; ++b) map_[b] = static_cast<char>(b);
    TableToAnsi(t, map_, sizeof map_);  // the table's own code page
    if (!LocateCaseSensitive) {
      for (char& c : map_) c = AnsiUpperChar(c);
    }
    plain_ = !t.oem_table && LocateCaseSensitive;
  }

  // Whether the stored text `raw` (n bytes) matches.
  bool operator()(const char* raw, size_t n) {
    const std::string& want = LocateValue;
    if (LocateContained) {
      scratch_.resize(n);
      for (size_t i = 0; i < n; ++i) scratch_[i] = Map(raw[i]);
      return scratch_.find(want) != std::string::npos;
    }
    // Without exact, a prefix of the value's length; with it, the whole text.
    if (LocateExact ? n != want.size() : n < want.size()) return false;
    const size_t len = want.size();
    if (plain_) return std::memcmp(raw, want.data(), len) == 0;
    for (size_t i = 0; i < len; ++i) {
      if (Map(raw[i]) != want[i]) return false;
    }
    return true;
  }

 private:
  char Map(char c) const { return map_[static_cast<uint8_t>(c)]; }

  char map_[256];
  bool plain_ = true;
  std::string scratch_;
};

// After a search that found nothing: the phantom record after the last one.
void EndSearch() {
  GoBottom();
  // GoBottom already stands at the phantom record when no record is
  // visible; SKIP past the end would be reported as an error there.
  if (ErrorCode == 0 && RecCount() > 0 && !dEOF()) SKIP(1);
  LocateFieldNo = 0;
}

// "T"/"TRUE"/"Y"/"YES"/".T." and non-zero numbers are true.
bool TextIsTrue(const std::string& text) {
  const std::string t = AnsiUpper(AllTrim(text));
  if (t == "T" || t == "TRUE" || t == "Y" || t == "YES" || t == ".T." || t == ".Y.") return true;
  if (t.empty()) return false;
  std::string number = t;
  CleanNumber(number);
  return number.find_first_of("123456789") != std::string::npos;
}

// Steps 4 to 7 of a search on field n (already taken into the state).
bool SearchField(uint8_t n, const LocateArg& value) {
  const uint8_t len = FieldLen(n);
  const uint8_t dec = FieldDec(n);
  switch (FieldType(n)) {
    case 'D':
      LocateValue = DateTextToDtos(LocateArgText(value));
      break;
    case 'N':
    case 'F':
      LocateValue = dec == 0 ? IntToText(LocateArgInt(value), len)
                             : FloatToText(len, dec, LocateArgReal(value));
      break;
    case 'L':
      LocateValue.assign(1, LocateArgBool(value) ? 'T' : 'F');
      break;
    default:  // C, M
      LocateValue = LocateArgText(value);
      break;
  }
  LocateFrom(1, n);
  while (ErrorCode == 0 && LocateFieldNo != 0 && !dEOF() && !IsVisible()) Continue();
  return ErrorCode == 0 && !dEOF();
}

}  // namespace

std::string LocateArgText(const LocateArg& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    // Fifteen significant digits, the local decimal character.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    std::string text = buf;
    for (char& c : text) {
      if (c == '.') c = DecimalChar;
    }
    return text;
  }
  return std::string();
}

double LocateArgReal(const LocateArg& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  if (const auto* s = std::get_if<std::string>(&value)) return TextToReal(*s);
  return 0.0;
}

int64_t LocateArgInt(const LocateArg& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  const double d = LocateArgReal(value);
  if (!std::isfinite(d)) return 0;
  // Halves to even, as the whole-number conversion of a real rounds.
  return static_cast<int64_t>(std::clamp(std::nearbyint(d), -9.2e18, 9.2e18));
}

bool LocateArgBool(const LocateArg& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* i = std::get_if<int64_t>(&value)) return *i != 0;
  if (const auto* d = std::get_if<double>(&value)) return *d != 0.0;
  if (const auto* s = std::get_if<std::string>(&value)) return TextIsTrue(*s);
  return false;
}

uint8_t LocateField(const std::string& text) {
  ErrorCode = 0;
  if (RequireTable(kSetupTag)) return 0;
  std::string t = AnsiUpper(AllTrim(text));
  if (t.empty()) {
    ReportError(kErrInvalidParameter, "No field name specified [Locate/Count/Sum]");
    return 0;
  }
  LocateCaseSensitive = !RemoveOption(" NOCASE", t);
  LocateExact = RemoveOption(" EXACT", t);
  LocateContained = RemoveOption(" CONTAINED", t);
  const uint8_t n = FieldNo(t);
  if (n == 0) {
    ReportError(kErrInvalidParameter, "Unrecognized field name [Locate/Count/Sum(" + t + ")]");
    return 0;
  }
  return n;
}

std::string FieldText(uint8_t n, int32_t r) {
  return std::string(FieldTextView(n, r));
}

std::string_view FieldTextView(uint8_t n, int32_t r) {
  return PeekView(n, r);
}

bool MemoContains(const std::string& value, const std::string& reference) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr || wa->table.virtual_request.is_virtual) return false;
  if (MemoHooks.AssignMemo == nullptr) {
    ReportError(kErrInvalidParameter, "MEMO unit not linked in [Count/Sum/Continue]");
    return false;
  }
  int32_t block = TextToLong(reference);
  if (block <= 0) return false;
  std::unique_ptr<MemoText> text = MemoHooks.AssignMemo(&block);
  if (!text) return false;
  const uint16_t code = text->Reset();
  if (code != 0) throw EQuorvinError(ErrorText(code) + "\r\n" + "File:  " + wa->table.file_name);
  std::string line;
  bool hit = false;
  while (!hit && text->ReadLine(&line)) {
    ToAnsi(wa->table, line.data(), line.size());
    if (!LocateCaseSensitive) line = AnsiUpper(line);
    hit = line.find(value) != std::string::npos;
  }
  return hit;
}

void LocateFrom(int32_t first, uint8_t n) {
  ErrorCode = 0;
  if (RequireTable(kSetupTag)) return;
  if (first == 1) {
    if (!LocateExact) LocateValue = TrimRight(LocateValue);
    if (!LocateCaseSensitive) LocateValue = AnsiUpper(LocateValue);
    LocateFieldNo = n;
  }
  const char type = FieldType(LocateFieldNo);
  if (type == ' ') {
    LocateFieldNo = 0;
    return;
  }
  const int32_t last = RecCount();
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  int32_t r = std::max(first, 1);
  if (type == 'M' || t.virtual_request.is_virtual) {
    // Memo references one by one: each hit test reads the memo file.
    for (; r <= last; ++r) {
      const std::string stored(FieldTextView(LocateFieldNo, r));
      if (ErrorCode != 0) return;
      const bool found = MemoContains(LocateValue, stored);
      if (ErrorCode != 0) return;
      if (found) {
        GO(r);
        return;
      }
    }
    EndSearch();
    return;
  }
  // The stored texts come from the table's read-ahead window, as Peek reads
  // them: one read of the file brings the records of a window, whose field
  // bytes are compared in place.
  Matcher matches(t);
  const DbfField& f = t.fields[LocateFieldNo - 1];
  const size_t length = t.record_length;
  while (r <= last) {
    const uint8_t* record = t.window.Get(t, r, true, wa.exclusive);
    if (record == nullptr) {
      // Not readable as a window (a file that ends early): Peek reads the
      // field alone and reports what went wrong.
      const std::string_view stored = FieldTextView(LocateFieldNo, r);
      if (ErrorCode != 0) return;
      if (matches(stored.data(), stored.size())) {
        GO(r);
        return;
      }
      ++r;
      continue;
    }
    const int32_t held = std::min(last, t.window.First() + t.window.Count() - 1);
    for (const uint8_t* p = record + f.position; r <= held; ++r, p += length) {
      if (matches(reinterpret_cast<const char*>(p), f.length)) {
        GO(r);
        return;
      }
    }
  }
  EndSearch();
}

void Continue() {
  ErrorCode = 0;
  if (LocateFieldNo == 0) {
    ReportError(kErrInvalidParameter,
                "Call to CONTINUE not preceeded by call to LOCATE. [Continue]");
    return;
  }
  if (RequireTable("Continue")) return;
  LocateFrom(RecNo() + 1, LocateFieldNo);
}

bool Locate(const std::string& field, const LocateArg& value, bool nocase, bool exact,
            bool contained) {
  ErrorCode = 0;
  std::string text = AllTrim(field);
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  if (text.empty()) return false;
  if (nocase) text += " NOCASE";
  if (exact) text += " EXACT";
  if (contained) text += " CONTAINED";
  LocateValue.clear();
  const uint8_t n = LocateField(text);
  if (n == 0) return false;
  return SearchField(n, value);
}

bool LocateFields(const std::string& fields, const std::vector<LocateArg>& values, bool nocase,
                  bool exact, bool contained) {
  static const LocateArg kNone;
  auto value = [&](size_t i) -> const LocateArg& { return i < values.size() ? values[i] : kNone; };
  size_t start = 0;
  size_t i = 0;
  for (size_t semi; (semi = fields.find(';', start)) != std::string::npos; start = semi + 1, ++i) {
    if (Locate(fields.substr(start, semi - start), value(i), nocase, exact, contained)) return true;
  }
  return Locate(fields.substr(start), value(i), nocase, exact, contained);
}

}  // namespace qv
