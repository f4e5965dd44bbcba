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
#include "engine/table/fieldcodec.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/navigation.h"
#include "engine/table/peekpoke.h"
#include "engine/table/workarea.h"

namespace qv {

void ResetLocateState() {
  Locating().LocateValue.clear();
  Locating().LocateCaseSensitive = false;
  Locating().LocateExact = false;
  Locating().LocateContained = false;
  Locating().LocateTrimmed = false;
  Locating().LocateFieldNo = 0;
  Locating().LocateAlso.clear();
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
    // In a double-byte page the case of a byte depends on the byte before
    // it (the second byte of a pair is no letter): the text is upper-cased
    // whole.
    pairs_ = !Locating().LocateCaseSensitive &&
             platform::LeadBytesOf(platform::AnsiCodePage()) != nullptr;
    if (!Locating().LocateCaseSensitive && !pairs_) {
      for (char& c : map_) c = AnsiUpperChar(c);
    }
    plain_ = !t.oem_table && Locating().LocateCaseSensitive;
  }

  // Whether the stored text `raw` (n bytes) holds `want` (the value sought
  // in the form the search compares).
  bool operator()(const char* raw, size_t n, const std::string& want) {
    if (pairs_) {
      paired_.resize(n);
      for (size_t i = 0; i < n; ++i) paired_[i] = Map(raw[i]);
      platform::CharUpperBuff(paired_.data(), n);
      raw = paired_.data();
    }
    if (Locating().LocateContained) {
      scratch_.resize(n);
      for (size_t i = 0; i < n; ++i) scratch_[i] = Map(raw[i]);
      return scratch_.find(want) != std::string::npos;
    }
    // Trimmed: the stored text without its trailing blanks.
    if (Locating().LocateTrimmed) {
      while (n > 0 && raw[n - 1] == ' ') --n;
    }
    // Without exact, a prefix of the value's length; with it, the whole text.
    if (Locating().LocateExact ? n != want.size() : n < want.size()) return false;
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
  bool pairs_ = false;
  std::string scratch_;
  std::string paired_;  // the stored text upper-cased whole (pairs_)
};

// After a search that found nothing: the phantom record after the last one.
void EndSearch() {
  GoBottom();
  // GoBottom already stands at the phantom record when no record is
  // visible; SKIP past the end would be reported as an error there.
  if (Errors().ErrorCode == 0 && RecCount() > 0 && !dEOF()) SKIP(1);
  Locating().LocateFieldNo = 0;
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

// The value in the form of field n's stored text.
std::string StoredForm(uint8_t n, const LocateArg& value) {
  const uint8_t len = FieldLen(n);
  const uint8_t dec = FieldDec(n);
  switch (FieldType(n)) {
    case 'D':
      return DateTextToDtos(LocateArgText(value));
    case 'N':
    case 'F':
      return dec == 0 ? IntToText(LocateArgInt(value), len)
                      : FloatToText(len, dec, LocateArgReal(value));
    case 'L':
      return std::string(1, LocateArgBool(value) ? 'T' : 'F');
    default:  // C, M
      return LocateArgText(value);
  }
}

// The value as the comparison takes it: without trailing blanks unless the
// whole stored text counts, upper-cased unless case decides.
std::string Sought(std::string value) {
  if (!Locating().LocateExact || Locating().LocateTrimmed) value = TrimRight(value);
  if (!Locating().LocateCaseSensitive) value = AnsiUpper(value);
  return value;
}

// The field number of a field text as Locate takes it (trimmed, cut at its
// first blank) with the search's options; 0 when there is none (an empty
// text: no error) or no such field (reported).
uint8_t SearchFieldNo(const std::string& field, bool nocase, bool exact, bool contained,
                      bool trimmed) {
  std::string text = AllTrim(field);
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  if (text.empty()) return 0;
  if (nocase) text += " NOCASE";
  if (exact) text += " EXACT";
  if (contained) text += " CONTAINED";
  if (trimmed) text += " TRIMMED";
  return LocateField(text);
}

// Whether record r holds the values of the other fields of a search on
// several fields. `record` is the record's bytes in the read-ahead window,
// or null when the fields are read one by one.
bool OthersMatch(Matcher& matches, const DbfFile& t, const uint8_t* record, int32_t r) {
  for (const LocateCondition& c : Locating().LocateAlso) {
    const DbfField& f = t.fields[c.field - 1];
    std::string_view stored;
    std::string shown;
    if (record != nullptr && f.position + f.length <= t.record_length &&
        f.storage != FieldStorage::Text) {
      shown = BinaryFieldText(t.null_flags, f, record);  // a binary field: its text
      stored = shown;
    } else if (record != nullptr && f.position + f.length <= t.record_length) {
      stored = std::string_view(reinterpret_cast<const char*>(record + f.position), f.length);
    } else {
      stored = FieldTextView(c.field, r);
      if (Errors().ErrorCode != 0) return false;
    }
    bool hit = false;
    if (f.type == 'M') {
      hit = MemoContains(c.value, std::string(stored));
      if (Errors().ErrorCode != 0) return false;
    } else {
      hit = matches(stored.data(), stored.size(), c.value);
    }
    if (!hit) return false;
  }
  return true;
}

void SearchRange(int32_t first, int32_t last, uint8_t n, bool start);

// Steps 4 to 7 of a search on field n (already taken into the state), from
// record `first` to record `last` (0: the last one).
bool SearchField(uint8_t n, const LocateArg& value, int32_t first = 1, int32_t last = 0) {
  Locating().LocateValue = StoredForm(n, value);
  SearchRange(first, last, n, true);
  while (Errors().ErrorCode == 0 && Locating().LocateFieldNo != 0 && !dEOF() && !IsVisible())
    Continue();
  return Errors().ErrorCode == 0 && !dEOF();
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
      if (c == '.') c = Numbers().DecimalChar;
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
  Errors().ErrorCode = 0;
  if (RequireTable(kSetupTag)) return 0;
  std::string t = AnsiUpper(AllTrim(text));
  if (t.empty()) {
    ReportError(kErrInvalidParameter, "No field name specified [Locate/Count/Sum]");
    return 0;
  }
  Locating().LocateCaseSensitive = !RemoveOption(" NOCASE", t);
  Locating().LocateExact = RemoveOption(" EXACT", t);
  Locating().LocateContained = RemoveOption(" CONTAINED", t);
  Locating().LocateTrimmed = RemoveOption(" TRIMMED", t);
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
  if (Hooks().MemoHooks == nullptr) {
    ReportError(kErrInvalidParameter, "MEMO unit not linked in [Count/Sum/Continue]");
    return false;
  }
  int32_t block = TextToLong(reference);
  if (block <= 0) return false;
  std::unique_ptr<MemoText> text = Hooks().MemoHooks->AssignMemo(&block);
  if (!text) return false;
  const uint16_t code = text->Reset();
  if (code != 0) throw EQuorvinError(ErrorText(code) + "\r\n" + "File:  " + wa->table.file_name);
  std::string line;
  bool hit = false;
  while (!hit && text->ReadLine(&line)) {
    ToAnsi(wa->table, line.data(), line.size());
    if (!Locating().LocateCaseSensitive) line = AnsiUpper(line);
    hit = line.find(value) != std::string::npos;
  }
  return hit;
}

namespace {

// Searches records first to last (0: the last record) for LocateValue in
// field n; `start`: a new search, whose value and field are taken into the
// search state first.
void SearchRange(int32_t first, int32_t last_wanted, uint8_t n, bool start) {
  Errors().ErrorCode = 0;
  if (RequireTable(kSetupTag)) return;
  if (start) {
    Locating().LocateValue = Sought(Locating().LocateValue);
    Locating().LocateFieldNo = n;
  }
  const char type = FieldType(Locating().LocateFieldNo);
  if (type == ' ') {
    Locating().LocateFieldNo = 0;
    return;
  }
  const int32_t last = last_wanted > 0 ? std::min(last_wanted, RecCount()) : RecCount();
  WorkArea& wa = *CurrentWorkArea();
  DbfFile& t = wa.table;
  int32_t r = std::max(first, 1);
  Matcher matches(t);
  if (type == 'M' || t.virtual_request.is_virtual) {
    // Memo references one by one: each hit test reads the memo file.
    for (; r <= last; ++r) {
      const std::string stored(FieldTextView(Locating().LocateFieldNo, r));
      if (Errors().ErrorCode != 0) return;
      const bool found = MemoContains(Locating().LocateValue, stored) && Errors().ErrorCode == 0 &&
                         OthersMatch(matches, t, nullptr, r);
      if (Errors().ErrorCode != 0) return;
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
  const DbfField& f = t.fields[Locating().LocateFieldNo - 1];
  const size_t length = t.record_length;
  // A field reaching past the header's record length (a damaged or odd
  // header) is not in the window's records: it is read alone.
  const bool in_record = f.position + f.length <= length;
  while (r <= last) {
    const uint8_t* record = in_record ? t.window.Get(t, r, true, wa.exclusive) : nullptr;
    if (record == nullptr) {
      // Not readable as a window (a file that ends early, a field outside
      // the record): Peek reads the field alone and reports what went wrong.
      const std::string_view stored = FieldTextView(Locating().LocateFieldNo, r);
      if (Errors().ErrorCode != 0) return;
      if (matches(stored.data(), stored.size(), Locating().LocateValue) &&
          OthersMatch(matches, t, nullptr, r)) {
        GO(r);
        return;
      }
      ++r;
      continue;
    }
    const int32_t held = std::min(last, t.window.First() + t.window.Count() - 1);
    std::string shown;
    for (const uint8_t* p = record + f.position; r <= held; ++r, p += length) {
      const char* stored = reinterpret_cast<const char*>(p);
      size_t stored_length = f.length;
      if (f.storage != FieldStorage::Text) {
        // The binary fields of Visual FoxPro and dBASE 7 by their text.
        shown = BinaryFieldText(t.null_flags, f, p - f.position);
        stored = shown.data(), stored_length = shown.size();
      }
      if (matches(stored, stored_length, Locating().LocateValue) &&
          OthersMatch(matches, t, p - f.position, r)) {
        GO(r);
        return;
      }
      if (Errors().ErrorCode != 0) return;
    }
  }
  EndSearch();
}

}  // namespace

void LocateFrom(int32_t first, uint8_t n) {
  SearchRange(first, 0, n, first == 1);
}

void Continue() {
  Errors().ErrorCode = 0;
  if (Locating().LocateFieldNo == 0) {
    ReportError(kErrInvalidParameter,
                "Call to CONTINUE not preceeded by call to LOCATE. [Continue]");
    return;
  }
  if (RequireTable("Continue")) return;
  LocateFrom(RecNo() + 1, Locating().LocateFieldNo);
}

namespace {

// Locate over the records first to last (0: to the end).
bool LocateWithin(const std::string& field, const LocateArg& value, bool nocase, bool exact,
                  bool contained, bool trimmed, int32_t first, int32_t last) {
  Errors().ErrorCode = 0;
  Locating().LocateAlso.clear();
  Locating().LocateValue.clear();
  const uint8_t n = SearchFieldNo(field, nocase, exact, contained, trimmed);
  if (n == 0) return false;
  return SearchField(n, value, first, last);
}

}  // namespace

bool Locate(const std::string& field, const LocateArg& value, bool nocase, bool exact,
            bool contained, bool trimmed) {
  return LocateWithin(field, value, nocase, exact, contained, trimmed, 1, 0);
}

bool LocateFields(const std::string& fields, const std::vector<LocateArg>& values, bool nocase,
                  bool exact, bool contained, bool trimmed) {
  return LocateFieldsWithin(fields, values, nocase, exact, contained, trimmed, 1, 0);
}

bool LocateFieldsWithin(const std::string& fields, const std::vector<LocateArg>& values,
                        bool nocase, bool exact, bool contained, bool trimmed, int32_t first,
                        int32_t last) {
  static const LocateArg kNone;
  auto value = [&](size_t i) -> const LocateArg& { return i < values.size() ? values[i] : kNone; };
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t semi; (semi = fields.find(';', start)) != std::string::npos; start = semi + 1) {
    names.push_back(fields.substr(start, semi - start));
  }
  names.push_back(fields.substr(start));
  if (names.size() == 1)
    return LocateWithin(names[0], value(0), nocase, exact, contained, trimmed, first, last);
  // Every field must hold its value: the first field is searched, and a
  // record it finds counts when the others hold theirs too.
  Errors().ErrorCode = 0;
  std::vector<LocateCondition> also;
  for (size_t i = 1; i < names.size(); ++i) {
    const uint8_t n = SearchFieldNo(names[i], nocase, exact, contained, trimmed);
    if (n == 0) return false;
    also.push_back(LocateCondition{n, Sought(StoredForm(n, value(i)))});
  }
  Locating().LocateValue.clear();
  const uint8_t n = SearchFieldNo(names[0], nocase, exact, contained, trimmed);
  if (n == 0) return false;
  Locating().LocateAlso = std::move(also);
  return SearchField(n, value(0), first, last);
}

}  // namespace qv
