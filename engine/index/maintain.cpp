// The keys of the current record and the positioning of tags on it:
// RecordKey, StoreKeys, SyncIndex and SoftSyncIndex, with the key-length and
// not-in-index messages.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/expr/evaluator.h"
#include "engine/index/index_internal.h"
#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

DbfFile& Table() {
  return CurrentWorkArea()->table;
}

// Steps the tag in the current slot forward while its entry holds `key`
// but not record r; true when it ends on record r's entry.
bool StepToRecord(IndexTag& tag, const uint8_t* key, int32_t r) {
  while (CurrentEntryRecord(tag) != r) {
    const int32_t before = CurrentEntryRecord(tag);
    _FindNextRec();
    if (Errors().ErrorCode != 0) return false;
    if (tag.at_end || tag.order.Compare(CurrentEntryKey(tag), key) != 0) return false;
    if (CurrentEntryRecord(tag) == before && tag.at_end) return false;
  }
  return true;
}

// Room for the text of a number field: 20 digits, sign, point, decimals
// added and the end.
constexpr size_t kNumericTextRoom = 48;

// The text of a number field as the key's decimal text, when the field holds
// a decimal number of at most 20 digits as programs write them (blanks
// around it, a sign, digits, at most one point) with no more decimals than
// the key: without the blanks and with exactly `decimals` digits after the
// point, as the evaluated value would be written. False for anything else
// (blank, asterisks, an exponent, more decimals), for which the evaluated
// value stands.
bool DecimalFieldText(const uint8_t* bytes, size_t n, int decimals, char text[kNumericTextRoom]) {
  size_t i = 0;
  while (i < n && bytes[i] == ' ') ++i;
  while (n > i && bytes[n - 1] == ' ') --n;
  if (i == n || n - i > 22 || decimals < 0 || decimals > 20) return false;
  size_t out = 0;
  int digits = 0, after = -1;  // after: digits after the point, -1 before it
  if (bytes[i] == '-' || bytes[i] == '+') text[out++] = static_cast<char>(bytes[i++]);
  for (; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (after >= 0) ++after;
    } else if (c == '.' && after < 0) {
      after = 0;
    } else {
      return false;
    }
    text[out++] = static_cast<char>(c);
  }
  if (digits == 0 || digits > 20 || after > decimals) return false;
  if (after < 0 && decimals > 0) {
    text[out++] = '.';
    after = 0;
  }
  for (; after >= 0 && after < decimals; ++after) text[out++] = '0';
  text[out] = 0;
  return true;
}

}  // namespace

int NumericKeyField(const CompiledExpr& key_expr) {
  if (key_expr.result_type != 'N' && key_expr.result_type != 'F') return -1;
  std::string name = AllTrim(key_expr.source_text);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const WorkArea* area = CurrentWorkArea();
  if (area == nullptr) return -1;
  for (size_t i = 0; i < area->table.fields.size(); ++i) {
    const DbfField& f = area->table.fields[i];
    if ((f.type == 'N' || f.type == 'F') && f.name == name) return static_cast<int>(i);
  }
  return -1;
}

int RecordKeyInto(int slot, uint8_t* out) {
  IndexTag* tag = SlotTag(slot);
  return tag != nullptr ? TagKeyInto(*tag, out) : 0;
}

int TagKeyInto(const IndexTag& key_tag, uint8_t* out) {
  const IndexTag* tag = &key_tag;
  const int k = tag->k();
  if (tag->order.type == 'C') {
    const char* text = static_cast<const char*>(EvaluateExpr(tag->key_expr));
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    // A key fills the tag's key length whatever the text's length: a shorter
    // text is padded with blanks, a longer one cut, so that a key expression
    // without a fixed length (a trimmed field, a day name) keeps its tag whole.
    const size_t n = std::min<size_t>(len, static_cast<size_t>(k));
    if (n > 0) std::memcpy(out, text, n);
    if (n < static_cast<size_t>(k)) std::memset(out + n, ' ', static_cast<size_t>(k) - n);
    out[k] = 0;
    if (n > 0) AnsiToTable(Table(), reinterpret_cast<char*>(out), n);  // the table's page
    return static_cast<int>(len);
  }
  if (tag->key_field >= 0 && static_cast<size_t>(tag->key_field) < Table().fields.size()) {
    // The stored digits themselves, when they spell a decimal number: a
    // double keeps only about 16 of a field's up to 20 (and the expression
    // need not be evaluated).
    const DbfField& f = Table().fields[static_cast<size_t>(tag->key_field)];
    char text[kNumericTextRoom];
    if (f.position + f.length <= Table().record.size() &&
        DecimalFieldText(Table().record.data() + f.position, f.length, tag->key_decimals, text)) {
      EncodeNumericKeyText(text, tag->key_decimals, out);
      return k;
    }
  }
  const void* result = EvaluateExpr(tag->key_expr);
  double value = 0;
  if (result != nullptr) std::memcpy(&value, result, sizeof value);
  if (tag->order.type == 'D') {
    std::memcpy(out, &value, kDateKeyLength);
  } else {
    EncodeNumericKey(value, tag->key_decimals, out);
  }
  return k;
}

bool ForHolds(IndexTag& tag) {
  if (tag.for_expr == nullptr) return true;
  const void* result = EvaluateExpr(tag.for_expr);
  // An expression that yields no result counts as fulfilled; otherwise the first byte of the
  // result decides.
  return result == nullptr || static_cast<const uint8_t*>(result)[0] != 0;
}

// Reads at most k bytes, so a key taken straight from a node needs no terminator.
std::string KeyAsText(const IndexTag& tag, const uint8_t* key) {
  size_t n = 0;
  while (n < static_cast<size_t>(tag.k()) && key[n] != 0) ++n;
  std::string s(reinterpret_cast<const char*>(key), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void StoreKeys(bool overwrite, int slots) {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr) return;
  DbfFile& t = wa->table;
  const bool no_record = t.record_count == 0 || t.current_record == 0;
  uint8_t key[kMdxMaxKeyLength + 1];
  for (int slot = 1; slot <= slots && slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = st->slots[static_cast<size_t>(slot)].get();
    if (tag == nullptr) continue;
    const size_t k = static_cast<size_t>(tag->k());
    if (no_record) {
      std::memset(tag->current_key.data(), tag->char_key ? ' ' : 0, k);
      tag->current_key[k] = 0;
    } else {
      RecordKeyInto(slot, key);
      std::memcpy(tag->current_key.data(), key, k);
      tag->current_key[k] = 0;
    }
    if (overwrite) {
      // A synthetic current entry: the record's key and number, in memory only.
      if (tag->on_sentinel) {
        tag->on_sentinel = false;
        tag->position = 0;
      }
      NodeView n = tag->Node();
      if (tag->position < 0 || tag->position >= tag->m()) tag->position = 0;
      std::memcpy(n.Key(tag->position), tag->current_key.data(), k);
      n.SetPointer(tag->position, no_record ? 0 : static_cast<uint32_t>(t.current_record));
    }
  }
}

void SyncIndex(bool all_tags) {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr) return;
  const bool natural = st->natural_order;
  const int slot_before = Indexes().CurrentSlot;
  struct Restore {
    IndexAreaState* st;
    bool natural;
    int slot;
    ~Restore() {
      st->natural_order = natural;
      Indexes().CurrentSlot = slot;
    }
  } restore{st, natural, slot_before};
  st->natural_order = false;
  CheckIndexChanged();
  DbfFile& t = wa->table;
  int32_t r = t.current_record;
  uint8_t key[kMdxMaxKeyLength + 1];
  const int last = all_tags ? kMdxMaxTags : 1;
  for (int slot = 1; slot <= last; ++slot) {
    IndexTag* tag = st->slots[static_cast<size_t>(slot)].get();
    if (tag == nullptr) continue;
    Indexes().CurrentSlot = slot;
    if (r < 1 || r > t.record_count || !ForHolds(*tag)) {
      if (slot == 1 && !natural) {
        GoPhantomPosition();
        r = t.current_record;
      } else {
        FindLastRec();
      }
      continue;
    }
    RecordKeyInto(slot, key);
    CheckIndexChanged();
    SeekKey(key);
    if (Errors().ErrorCode != 0) return;
    // A unique tag may lack the record's key (its entry went with another
    // record of that key): the tag stays at the key's place, unreported.
    if (!Indexes().IndexFound && tag->unique) continue;
    if (!Indexes().IndexFound) {
      ReportError(kErrBeyondRange, "Key: \"" + KeyAsText(*tag, key) +
                                       "\" not in index: " + IndexDescription(slot) +
                                       ". [SyncIndex-1] Record: " + std::to_string(r));
      return;
    }
    if (!tag->unique && !StepToRecord(*tag, key, r)) {
      if (Errors().ErrorCode != 0) return;
      ReportError(kErrBeyondRange, "Record with key: \"" + KeyAsText(*tag, key) +
                                       "\" not in index: " + IndexDescription(slot) +
                                       ". [SyncIndex-2]");
      return;
    }
  }
}

void SoftSyncIndex() {
  IndexTag* tag = SlotTag(1);
  WorkArea* wa = CurrentWorkArea();
  if (tag == nullptr || wa == nullptr) return;
  const int slot_before = Indexes().CurrentSlot;
  Indexes().CurrentSlot = 1;
  uint8_t key[kMdxMaxKeyLength + 1];
  RecordKeyInto(1, key);
  SeekKey(key);
  bool ok = Indexes().IndexFound;
  if (ok && !tag->unique) ok = StepToRecord(*tag, key, wa->table.current_record);
  if (!ok && Errors().ErrorCode == 0 && !tag->unique && ForHolds(*tag)) {
    ReportError(kErrBeyondRange, "Record with key: \"" + KeyAsText(*tag, key) +
                                     "\" not in index: " + IndexDescription(1) +
                                     ". [SoftSyncIndex]");
  }
  Indexes().CurrentSlot = slot_before;
}

}  // namespace qv
