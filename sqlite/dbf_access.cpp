/*
 * Turns the records of a table file into SQL values and SQL values back into records, through the
 * engine's work areas. A DbfTable opens one area of its own for writes, works out its columns and
 * usable tags from it, and lends areas to cursors for reading. A cursor calls Start once, then
 * Next until it answers false, and reads the current record with Get in between. Insert, Update
 * and Delete end any open read batch, take their lock, check every value, write, and unlock on the
 * way out. The engine keeps one current area, code page and error code for all of this, so each
 * path selects its area first and looks at the error code after engine calls.
 */
#include "sqlite/dbf_access.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "components/engine.h"
#include "engine/index/index.h"
#include "engine/memo/memo.h"
#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"
#include "engine/table/table.h"
#include "engine/table/workarea.h"

namespace qvsql {

namespace {

// Start cuts its seek keys to this length, and Visible's key buffer has exactly this size, so both
// must go on using the same limit.
constexpr int kMaxKeyLength = 100;  // the longest key an index file holds

[[noreturn]] void Fail(const std::string& message) {
  throw qv::EQuorvinError(message);
}

// Raises an error left in ErrorCode without a report of its own.
void Check() {
  if (qv::Errors().ErrorCode != 0) {
    const std::string text = qv::ErrorText(qv::Errors().ErrorCode) + "\r\n" + qv::TakeErrorMessage();
    // The code is cleared before the throw; otherwise the next Check after a caught error would
    // report the old failure again.
    qv::Errors().ErrorCode = 0;
    Fail(text);
  }
}

// Answers whichever area is current in the engine, so a caller selects its own area first and
// drops the reference once another is selected.
qv::WorkArea& Area() {
  qv::WorkArea* wa = qv::CurrentWorkArea();
  if (wa == nullptr) Fail("no table in the work area");
  return *wa;
}

// Text of the page as UTF-8 into *out (its room kept); a NUL byte shows as
// a blank, as the tool shows it.
void ToUtf8Into(int page, const char* bytes, size_t n, std::string* out) {
  out->clear();
  qv::platform::AppendPageUtf8(page, bytes, n, out);
  for (char& c : *out)
    if (c == '\0') c = ' ';
}

std::string ToUtf8(int page, const char* bytes, size_t n) {
  std::string out;
  ToUtf8Into(page, bytes, n, &out);
  return out;
}

// UTF-8 into the table's page; false when a character has no place in it.
bool FromUtf8(int page, const std::string& utf8, std::string* out) {
  // The room is set ahead of the conversion: 3 bytes of UTF-8 get 10 bytes, and the resize below
  // cuts them to what was written. When characters are lost, *out still holds the rest, so callers
  // must go by the result.
  out->assign(utf8.size() * 2 + 4, '\0');
  size_t chars = 0, lost = 0;
  const size_t n = qv::platform::Utf8ToPageBuff(page, utf8.data(), utf8.size(), out->data(),
                                                out->size(), &chars, &lost);
  out->resize(n);
  return lost == 0;
}

// The view points into the caller's bytes and lasts only as long as they stay in place; moving to
// another record changes what it shows.
std::string_view Trimmed(const char* p, size_t n) {
  std::string_view s(p, n);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Takes an optional sign, digits and at most one point, with at least one digit: "-.5" and "5."
// pass, while "", "-", "1e5" and a field filled with asterisks do not.
bool IsNumberText(std::string_view s) {
  size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

double NumberOf(std::string_view s) {
  double v = 0;
  // from_chars takes no leading plus sign. Text without a number leaves v at 0, so a blank field
  // counts as 0 where Visible compares it with the upper bound.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A date of SQL (YYYY-MM-DD or YYYYMMDD) as DTOS text; empty when it is none.
std::string DtosOf(const std::string& v) {
  // Does not check the length itself: the size tests below must stay in front of each call.
  auto digits = [&v](size_t from, size_t n) {
    return std::all_of(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string dtos;
  if (v.size() == 8 && digits(0, 8)) {
    dtos = v;
  } else if (v.size() == 10 && v[4] == '-' && v[7] == '-' && digits(0, 4) && digits(5, 2) &&
             digits(8, 2)) {
    dtos = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
  }
  // Eight digits need not be a date; one without a day number is answered as empty, as any other
  // text is.
  if (dtos.empty() || qv::DtosToDayNumber(dtos) == qv::kBlankDayNumber) return std::string();
  return dtos;
}

// The decimal text of an SQL number, every digit a double gives.
std::string NumberText(const Value& v) {
  if (v.type == Value::Integer) return std::to_string(v.integer);
  // Fixed notation keeps exponents out of the field: 1e21 becomes a 1 with 21 zeros. The largest
  // double has 309 digits before its point, so 400 characters are enough. Every type but Integer
  // is read from v.real, so this is meant for the two number types.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v.real, std::chars_format::fixed);
  if (ec != std::errc()) return std::string();
  return std::string(text, end);
}

bool IsNumberType(char type) {
  return type == 'N' || type == 'F';
}

// Whether the page's bytes above 0x7F stand for characters in the order of
// their code points.
bool PageSortsAsUnicode(int page) {
  // Index keys are ordered by the bytes of the page, SQL text by code points. Only where both
  // orders agree may UsableTextBound let a bound with bytes above 0x7F through to a tag.
  if (page == qv::platform::kUtf8CodePage) return true;
  if (qv::platform::IsMultiByteCodePage(page)) return false;
  uint32_t last = 0x7F;
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string u = qv::platform::PageToUtf8(page, std::string(1, static_cast<char>(b)));
    // The code point is put together from the UTF-8 bytes: C3 A9 gives 3 shifted by 6 plus 0x29,
    // which is 0xE9. A byte that converts to any length but two or three makes the page count as
    // unsorted.
    uint32_t cp = 0;
    const unsigned char c0 = static_cast<unsigned char>(u[0]);
    if (u.size() == 2) {
      cp = ((c0 & 0x1Fu) << 6) | (static_cast<unsigned char>(u[1]) & 0x3Fu);
    } else if (u.size() == 3) {
      cp = ((c0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(u[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(u[2]) & 0x3Fu);
    } else {
      return false;
    }
    if (cp == 0xFFFD) continue;  // a byte the page leaves undefined
    // The code points must rise strictly. In Windows-1252, for one, 0x80 is U+20AC and 0x82 is the
    // lower U+201A, so that page does not pass.
    if (cp <= last) return false;
    last = cp;
  }
  return true;
}

// Restores the open settings USE reads, whatever happens to the open.
struct OpenSettings {
  // USE takes these two from the engine's settings, not from its request, so the object must live
  // around the call. The destructor puts back fixed values and not the ones found here, so two of
  // these must not be nested.
  OpenSettings(int16_t mode, int page) {
    qv::Areas().OpenModeOverride = mode;
    qv::Dbf().OpenCodePage = page;
  }
  ~OpenSettings() {
    qv::Areas().OpenModeOverride = -1;
    qv::Dbf().OpenCodePage = 0;
  }
};

// Gives back every lock of the current area when a write ends, also when it
// ends in an error.
struct Unlocker {
  ~Unlocker() {
    // Unlock may change the error code, and the code of the write that is ending must outlive it.
    // Nothing may leave this destructor either: it also runs while an error is on its way up, when
    // a second exception would end the program.
    const uint16_t code = qv::Errors().ErrorCode;
    try {
      qv::Unlock();
    } catch (const qv::EQuorvinError&) {
    }
    // The callback set by LockOrWait measures from the start of one wait; left in place, it would
    // refuse a later lock at once because its time is long spent.
    qv::Locks().LockFailedProc = nullptr;
    qv::Errors().ErrorCode = code;
  }
};

}  // namespace

// ---------------------------------------------------------------------------

void StartEngine() {
  qv::EngineStart();
  // Each table is read in its own page: its text reaches the module as it
  // is stored and is converted to UTF-8 here.
  qv::Dbf().AnsiPageFollowsTable = true;
  ExpectErrorsRaised();
}

// Sets what the code here counts on: engine failures arrive as EQuorvinError, no hook takes them
// first, and no old code is left for the next Check to raise.
void ExpectErrorsRaised() {
  qv::ErrorState& e = qv::Errors();
  e.HandleErrorsAtOnce = true;
  e.RaiseOnError = true;
  e.UserErrorHook = nullptr;
  e.ErrorCode = 0;
}

// The engine's heading and message, parted by a line break, become one line: "a\r\nb" gives "a:
// b". The replacement holds no line break, so the loop ends.
std::string OneLine(const std::string& engine_text) {
  std::string s = engine_text;
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.replace(at, 2, ": ");
  return s;
}

// ---------------------------------------------------------------------------
// Tag conditions.

bool Tag::ImpliedBy(int term_column, TagCondition::Op op, double v) const {
  // Answers whether a query term (column, operator, value) guarantees the tag's FOR condition, so
  // that no record matching the term is left out of the tag. False means only that this is not
  // shown; a tag without a condition is implied by everything.
  const TagCondition& c = condition;
  if (c.column < 0) return true;
  if (term_column != c.column) return false;
  using Op = TagCondition::Op;
  switch (c.op) {
    case Op::Eq:
      return op == Op::Eq && v == c.value;
    // Against "not equal", just an equality term is considered; a range that happens to leave out
    // the value is answered with false.
    case Op::Ne:
      return op == Op::Eq && v != c.value;
    case Op::Gt:
      // With the condition X > 10, the terms X = 11, X > 10 and X >= 11 imply it, but X >= 10 does
      // not: the record with 10 itself matches the term and is not in the tag. Lt below mirrors
      // this.
      return (op == Op::Eq && v > c.value) || (op == Op::Gt && v >= c.value) ||
             (op == Op::Ge && v > c.value);
    case Op::Ge:
      return (op == Op::Eq || op == Op::Gt || op == Op::Ge) && v >= c.value;
    case Op::Lt:
      return (op == Op::Eq && v < c.value) || (op == Op::Lt && v <= c.value) ||
             (op == Op::Le && v < c.value);
    case Op::Le:
      return (op == Op::Eq || op == Op::Lt || op == Op::Le) && v <= c.value;
  }
  return false;
}

// Reads a FOR condition of the form the module decides implication for.
bool DbfTable::ParseCondition(const std::string& text, TagCondition* out) const {
  // Blanks and case go first, so "Amt > 0" is read as "AMT>0". Three forms are understood: a
  // logical field, its negation, and a number field compared with a number on its right. Anything
  // else answers false and leaves *out alone.
  std::string s;
  for (char ch : qv::AnsiUpper(text))
    if (ch != ' ') s += ch;
  auto column_of = [this](const std::string& name, bool logical) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      // Only true field columns count: the hidden text columns and the deletion mark are no names
      // of the expression language. A field of the right name but the wrong type ends the search
      // with -1.
      if (c.kind != ColumnKind::Field || qv::AnsiUpper(c.name) != name) continue;
      if (logical ? c.type == 'L' : IsNumberType(c.type)) return static_cast<int>(i);
      return -1;
    }
    return -1;
  };
  bool negated = false;
  std::string bare = s;
  if (bare.starts_with(".NOT.")) {
    negated = true;
    bare.erase(0, 5);
  } else if (bare.starts_with("!")) {
    negated = true;
    bare.erase(0, 1);
  }
  // A bare logical field is kept as "equal to 1" and a negated one as "equal to 0", matching the
  // integers that Get answers for L fields.
  if (const int c = column_of(bare, true); c >= 0) {
    *out = TagCondition{c, TagCondition::Eq, negated ? 0.0 : 1.0};
    return true;
  }
  // The two-character operators must stand before the one-character ones: with ">" tried first,
  // "QTY>=5" would leave "=5" as the number and be turned down.
  static const struct {
    const char* text;
    TagCondition::Op op;
  } kOps[] = {{">=", TagCondition::Ge}, {"<=", TagCondition::Le}, {"<>", TagCondition::Ne},
              {"!=", TagCondition::Ne}, {"#", TagCondition::Ne},  {"=", TagCondition::Eq},
              {">", TagCondition::Gt},  {"<", TagCondition::Lt}};
  for (const auto& o : kOps) {
    const size_t at = s.find(o.text);
    if (at == std::string::npos || at == 0) continue;
    const std::string number = s.substr(at + std::strlen(o.text));
    const int c = column_of(s.substr(0, at), false);
    // The first operator found decides: when its left side is no number field or its right side no
    // plain number, the others are not tried.
    if (c < 0 || !IsNumberText(number)) return false;
    *out = TagCondition{c, o.op, NumberOf(number)};
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The table.

DbfTable::DbfTable(const OpenOptions& options, ReadBatches* batches)
    : options_(options), batches_(options.exclusive ? nullptr : batches) {
  // OpenArea leaves the new area current, and the rest of the constructor reads its field list and
  // index through that. It opens for writing, so the production index is opened here too.
  main_.reset(OpenArea(true));
  qv::WorkArea& wa = Area();
  const qv::DbfFile& t = wa.table;
  code_page_ = t.code_page;
  page_order_unicode_ = PageSortsAsUnicode(code_page_);

  // The text columns are gathered apart and appended at the very end, so field n stays column n -
  // 1 however many of them there are.
  std::vector<Column> exact;
  bool field_named_deleted = false;
  for (int n = 1; n <= t.field_count; ++n) {
    const qv::DbfField& f = t.fields[static_cast<size_t>(n - 1)];
    Column c;
    c.name = ToUtf8(code_page_, f.name.data(), f.name.size());
    c.field = n;
    c.type = f.type;
    c.length = f.length;
    c.decimals = f.decimals;
    c.position = f.position;
    // The place in the record image, from which Get takes memo block numbers; position is the
    // place in the stored record. The two must not be mixed up.
    c.slot_offset = static_cast<uint32_t>(qv::SlotOffset(t, n));
    if (qv::AnsiUpper(f.name) == "DELETED") field_named_deleted = true;
    // A double holds 15 digits for sure; wider numbers, numbers with
    // decimals and currency amounts also come as their stored text.
    bool with_exact_text = false;
    switch (f.storage) {
      case qv::FieldStorage::Text:
        if (IsNumberType(f.type)) {
          // Eighteen digits always fit a 64-bit integer, nineteen may not. So N(18,0) becomes
          // INTEGER, while N(19,0) and N(9,2) become REAL with a hidden column beside them: AMOUNT
          // gets AMOUNT_text with its stored digits.
          const bool integral = f.decimals == 0 && f.length <= 18;
          c.sql_type = integral ? "INTEGER" : "REAL";
          with_exact_text = !integral;
        } else if (f.type == 'L') {
          c.sql_type = "INTEGER";
        } else if (qv::IsBinaryField(f) || qv::IsBinaryMemo(f) ||
                   (f.type != 'C' && f.type != 'D' && f.type != 'M')) {
          // Bytes that are no text of the code page, and field types not known here, are passed on
          // as they are instead of being converted.
          c.binary = true;
        }
        break;
      case qv::FieldStorage::Int32:
      case qv::FieldStorage::Int32Ordered:
        c.sql_type = "INTEGER";
        break;
      case qv::FieldStorage::Double:
      case qv::FieldStorage::DoubleOrdered:
        c.sql_type = "REAL";
        break;
      case qv::FieldStorage::Currency:
        c.sql_type = "REAL";
        with_exact_text = true;
        break;
      case qv::FieldStorage::DateTime:
      case qv::FieldStorage::Timestamp:
      case qv::FieldStorage::VarChar:
        break;
      case qv::FieldStorage::VarBinary:
        c.binary = true;
        break;
      case qv::FieldStorage::Block32:
        c.binary = qv::IsBinaryMemo(f);
        break;
    }
    if (c.binary) c.sql_type = "BLOB";
    // Only Visual FoxPro tables tell null from empty. No date and no memo
    // read as NULL, so NULL is their empty value; an autoincrement field
    // gets its value from the table.
    c.refuses_null = t.layout == qv::DbfLayout::VisualFoxPro && f.null_bit < 0 && f.type != 'D' &&
                     f.type != 'T' && f.type != 'M' && !f.autoincrement;
    if (with_exact_text) {
      Column x = c;
      x.name += "_text";
      x.kind = ColumnKind::ExactText;
      x.hidden = true;
      x.sql_type = "TEXT";
      x.refuses_null = false;
      exact.push_back(x);
    }
    columns_.push_back(c);
  }
  if (options_.show_deleted) {
    Column d;
    // A table may have a field of its own called DELETED; the mark then gives way and is named
    // deleted_.
    d.name = field_named_deleted ? "deleted_" : "deleted";
    d.kind = ColumnKind::Deleted;
    d.sql_type = "INTEGER";
    columns_.push_back(d);
  }
  columns_.insert(columns_.end(), exact.begin(), exact.end());

  // The tags that can answer a query: one field (or UPPER of a character
  // field) as the key, ascending, every record in them (no FOR condition,
  // not unique).
  if (main_->slot_->index_open) {
    std::vector<qv::TagDefinition> defs;
    std::string problem;
    // Definitions that cannot be read only leave the table without tags; its records are still
    // found in file order.
    if (qv::ReadTagDefinitions(qv::Mdx(), &defs, &problem)) {
      for (const qv::TagDefinition& d : defs) {
        if (d.descending || d.unique) continue;
        TagCondition condition;
        // A tag with a FOR condition is kept when ParseCondition understands the condition;
        // ImpliedBy then tells which query terms may use it. Any other condition leaves the tag
        // out, since it could lack matching records unnoticed.
        if (!qv::AllTrim(d.for_expr).empty() && !ParseCondition(d.for_expr, &condition)) continue;
        std::string key;
        for (char ch : qv::AnsiUpper(d.key_expr))
          if (ch != ' ') key += ch;
        bool upper = false;
        if (key.starts_with("UPPER(") && key.ends_with(")")) {
          upper = true;
          // "UPPER(NAME)" has 11 characters: from position 6, 11 - 7 = 4 are taken, which is NAME.
          // A longer expression such as UPPER(A)+UPPER(B) also gets here, but what remains of it
          // matches no field name.
          key = key.substr(6, key.size() - 7);
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
          const Column& c = columns_[i];
          if (c.kind != ColumnKind::Field || t.fields[static_cast<size_t>(c.field - 1)].name != key)
            continue;
          Tag tag;
          tag.name = d.name;
          tag.condition = condition;
          tag.column = static_cast<int>(i);
          tag.upper = upper;
          if (c.type == 'C' && !c.binary) {
            tag.type = 'C';
          } else if (IsNumberType(c.type) && !upper) {
            tag.type = 'N';
          } else if (c.type == 'D' && !upper) {
            tag.type = 'D';
          } else {
            // The field is found but its keys cannot serve a bound here, such as a logical field
            // or UPPER of a number: the search ends without adding a tag.
            break;
          }
          tags_.push_back(tag);
          break;
        }
      }
    }
  }
}

DbfTable::~DbfTable() {
  // Closing an area still reaches back into this table for its read batches, so the areas go
  // first, while the members they use are whole.
  idle_.clear();
  main_.reset();
}

DbfArea* DbfTable::OpenArea(bool for_writes) {
  // Area 0 asks for a free work area, as in xBase, so tables already open keep theirs. Its number
  // goes into the alias, which lets the same file be open several times under different names.
  qv::Select(0);
  const int slot = qv::Areas().CurrentArea;
  {
    // Cursors read; only the table's own area writes. A read-only table
    // lets every other program in, an exclusive one none.
    int16_t mode = -1;
    if (options_.readonly || !for_writes) mode = options_.exclusive ? 0x10 : 0x40;
    OpenSettings settings(mode, options_.code_page);
    qv::USE(qv::UseRequest{options_.path, options_.exclusive, "SQL" + std::to_string(slot)});
    Check();
  }
  // The slot is what an area and its views share: the work area's number, whether the index is
  // open, the order in force and the last user. Once the DbfArea holds it, an error further down
  // closes the work area as well.
  auto* where = new DbfArea::Slot;
  where->number = slot;
  std::unique_ptr<DbfArea> area(new DbfArea(this, where));
  if (qv::platform::AnsiCodePage() != Area().table.code_page)
    qv::platform::SetAnsiCodePage(Area().table.code_page);
  // Only the table's own area opens the index here; a cursor's area waits until SetOrder first
  // needs a tag.
  if (for_writes && qv::HasProductionIndex()) {
    // Writes keep every tag, so a table whose index cannot be opened is
    // not written; a read-only one is read without its tags.
    if (options_.readonly) {
      qv::QuietErrors quiet;
      try {
        where->index_open = qv::SetIndexTo("") && qv::Errors().ErrorCode == 0;
      } catch (const qv::EQuorvinError&) {
      }
      qv::Errors().ErrorCode = 0;
    } else {
      where->index_open = qv::SetIndexTo("");
      Check();
    }
    if (where->index_open) {
      // Order 0 is the order of the file, which the slot notes as -1. The two must agree, because
      // SetOrder skips the engine call when the slot already shows the wanted order.
      qv::Set_Order_To(0);
      where->order = -1;
    }
  }
  return area.release();
}

DbfArea* DbfTable::TakeArea() {
  // Counted before the open and taken back if that fails, so the count matches the areas that
  // callers must return through GiveBack.
  ++areas_out_;
  // An exclusive table has a single open work area. All its cursors get views of it, and Select
  // moves that area back and forth between their positions.
  if (options_.exclusive) {
    // A view of the one area.
    auto* view = new DbfArea(this, main_->slot_);
    view->view_ = true;
    return view;
  }
  // An idle area comes back as its last scan left it; Start sets the bounds, the order and the end
  // mark anew.
  if (!idle_.empty()) {
    DbfArea* a = idle_.back().release();
    idle_.pop_back();
    return a;
  }
  try {
    return OpenArea(false);
  } catch (...) {
    --areas_out_;
    throw;
  }
}

void DbfTable::GiveBack(DbfArea* area) {
  --areas_out_;
  // Deleting a view closes nothing, since the work area belongs to main_; the main area itself
  // stays with the table.
  if (area->view_ || area == main_.get()) {
    if (area != main_.get()) delete area;
    return;
  }
  // A few areas stay open for the next statements (an open costs more than
  // a lookup); the others close.
  if (idle_.size() < 4) {
    idle_.emplace_back(area);
  } else {
    delete area;
  }
}

void DbfTable::SelectMain() {
  // With no user noted, the next Select of any view restores that view's own order and record
  // instead of trusting where the write left the area.
  main_->Select();
  main_->slot_->user = nullptr;  // a write may leave the area anywhere
}

int32_t DbfTable::RecordCount() {
  SelectMain();
  qv::RefreshRecCount();
  return qv::RecCount();
}

// Tells whether a text may serve as a bound in a tag, that is, whether the key order and the SQL
// order agree around it.
bool DbfTable::UsableTextBound(const std::string& utf8) const {
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Keys are padded with blanks, SQL text is not. "AB" sorts before "AB" with a tab in SQL, but
    // its padded key sorts after it, as a blank is greater than a tab.
    if (b < 0x20) return false;
    if (b >= 0x80 && !page_order_unicode_) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writes.

void DbfTable::LockOrWait(bool (*take)(), const std::string& what) {
  // The engine's lock retries ask this whether to go on; it says yes until
  // the table's wait is spent.
  const uint32_t start = qv::platform::GetTickCount();
  const uint32_t wait_ms = options_.wait_ms;
  // The callback outlives this function, so it holds copies and no references; Unlocker removes
  // it. With a wait of 50 ms it sleeps 20, 20 and 10 ms and then gives up; with 0 it refuses after
  // the first try.
  qv::Locks().LockFailedProc = [start, wait_ms] {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t waited = qv::platform::GetTickCount() - start;
    if (waited >= wait_ms) return false;
    qv::platform::SleepMs(std::min<uint32_t>(20, wait_ms - waited));
    return true;
  };
  bool ok = false;
  {
    // A lock not obtained must come back as false instead of being raised, so that the message
    // below can name the file and the time waited.
    qv::QuietErrors quiet;
    ok = take();
    qv::Errors().ErrorCode = 0;
  }
  if (!ok) {
    Fail("Another program holds " + what + " of " + options_.path + "; waited " +
         std::to_string(wait_ms / 1000) + " seconds");
  }
}

void DbfTable::GoRecord(int64_t rowid) {
  if (rowid < 1 || rowid > qv::RecCount()) {
    // The known count may be old: another program may have appended the record, so the count is
    // read again before the number is refused. Afterwards the number is within an int32_t, as the
    // cast below needs.
    qv::RefreshRecCount();
    if (rowid < 1 || rowid > qv::RecCount())
      Fail("no record " + std::to_string(rowid) + " in " + options_.path);
  }
  qv::GO(static_cast<int32_t>(rowid));
  Check();
}

namespace {

// A value as an error message shows it.
std::string Shown(const Value& given) {
  switch (given.type) {
    case Value::Null:
      return "NULL";
    case Value::Integer:
    case Value::Real:
      return NumberText(given);
    case Value::Blob:
      return "a BLOB";
    default:
      return "'" + given.text + "'";
  }
}

// The shortest decimal text that reads back as the same double.
std::string ShortestText(double v) {
  // Unlike NumberText this form may carry an exponent, such as 1e+21, so it serves the double
  // fields and not the digit fields.
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

// A date and time in one of the forms SQLite's date functions write and
// read (YYYY-MM-DD, then HH:MM, :SS and .SSS after a blank or a T) as the
// field codec's text; false for any other text, and for a fraction finer
// than the milliseconds the fields keep. The codec checks the ranges.
bool SqlDateTime(std::string_view v, std::string* out) {
  // This helper checks the length itself, so it can be called on a text that ends early; single
  // characters are looked at only after a length test.
  auto digits = [&v](size_t from, size_t n) {
    if (from + n > v.size()) return false;
    for (size_t i = from; i < from + n; ++i)
      if (v[i] < '0' || v[i] > '9') return false;
    return true;
  };
  if (!digits(0, 4) || v.size() < 10 || v[4] != '-' || !digits(5, 2) || v[7] != '-' ||
      !digits(8, 2))
    return false;
  if (v.size() > 10) {
    if ((v[10] != ' ' && v[10] != 'T') || !digits(11, 2) || v.size() < 16 || v[13] != ':' ||
        !digits(14, 2))
      return false;
    // After the minutes there is either nothing or a full ":SS"; a text of 17 or 18 characters
    // fails here.
    if (v.size() > 16 && (v[16] != ':' || !digits(17, 2))) return false;
    if (v.size() > 19) {
      if (v[19] != '.' || !digits(20, v.size() - 20) || v.size() == 20) return false;
      // Digits past the milliseconds must be zeros: no value is cut.
      for (size_t i = 23; i < v.size(); ++i)
        if (v[i] != '0') return false;
      // The milliseconds end at position 22. "2024-05-01 10:20:30.1250" passes, as only a zero
      // follows them, and is cut to ".125"; ".1255" was refused by the loop above.
      v = v.substr(0, std::min<size_t>(v.size(), 23));
    }
  }
  out->assign(v);
  return true;
}

// The text the field codec takes for a value of a binary field (numbers,
// date-times, V and Q); a value of another kind fails naming the column.
// NULL is the field's empty value.
std::string BinaryFieldValueText(const Column& c, const qv::DbfField& f, const Value& given,
                                 int page) {
  // refuse throws and never returns, so what follows each call may count on the test having
  // passed. A break out of the switch leads to the general refusal at the end.
  auto refuse = [&](const std::string& why) { Fail("column " + c.name + ": " + why); };
  const bool number = qv::IsNumberField(f);
  switch (given.type) {
    case Value::Null:
      return std::string();
    case Value::Integer:
    case Value::Real: {
      if (f.storage == qv::FieldStorage::VarChar) return NumberText(given);
      if (f.type == 'T' || f.type == '@')
        refuse(Shown(given) + " is not a date and time (YYYY-MM-DD HH:MM:SS[.SSS])");
      if (!number) break;
      // Whole-number and currency fields get every decimal digit, and the codec decides whether
      // they fit.
      if (f.storage != qv::FieldStorage::Double && f.storage != qv::FieldStorage::DoubleOrdered)
        return NumberText(given);
      if (given.type == Value::Real) return ShortestText(given.real);
      // A whole number a double holds exactly.
      const double d = static_cast<double>(given.integer);
      // 9007199254740993 becomes 9007199254740992 as a double, so the way back shows the loss. The
      // largest integers round up to 2 to the power 63, which no int64_t holds; that is tested
      // first because the cast would be undefined.
      if (d >= 9223372036854775808.0 || static_cast<int64_t>(d) != given.integer)
        refuse(Shown(given) + " has more digits than a double of field " + f.name + " holds");
      return ShortestText(d);
    }
    case Value::Text: {
      if (f.storage == qv::FieldStorage::VarChar) {
        std::string bytes;
        if (!FromUtf8(page, given.text, &bytes))
          refuse(Shown(given) + " holds characters that code page " + std::to_string(page) +
                 " lacks");
        return bytes;
      }
      if (number) {
        const std::string text = qv::AllTrim(given.text);
        // An empty text means the empty value to the codec and is what NULL gives, so a blank
        // string must not pass as a number. For date-times below, a blank text is accepted and
        // does store the empty value.
        if (text.empty()) refuse(Shown(given) + " is not a number");
        return text;
      }
      if (f.type == 'T' || f.type == '@') {
        const std::string text = qv::AllTrim(given.text);
        std::string stamp;
        if (!text.empty() && !SqlDateTime(text, &stamp))
          refuse(Shown(given) + " is not a date and time (YYYY-MM-DD HH:MM:SS[.SSS])");
        return stamp;
      }
      if (f.storage != qv::FieldStorage::VarBinary) break;
      [[fallthrough]];
    }
    case Value::Blob: {
      if (f.storage != qv::FieldStorage::VarBinary) break;
      // Q takes hexadecimal digits from the codec.
      if (given.text.size() > f.length)
        refuse(Shown(given) + " is longer than the field (" + std::to_string(f.length) + " bytes)");
      // Each byte becomes two digits, so 'A' (0x41) gives "41". The length was compared before
      // this, in bytes of the field and not in digits.
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string hex;
      for (unsigned char b : given.text) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
      }
      return hex;
    }
  }
  Fail("column " + c.name + ": " + Shown(given) + " cannot be stored in field " + f.name +
       " of type " + std::string(1, f.letter));
}

}  // namespace

// Puts the values into the current record's bytes, each checked first
// against its field; a value that cannot be stored as given stops the write
// before anything is changed, with a message naming the column.
void DbfTable::PutValues(const std::vector<Value>& values, bool new_record) {
  qv::WorkArea& wa = Area();
  qv::DbfFile& t = wa.table;
  // The work is done on a copy. Every refusal below throws while t.record still holds the old
  // bytes, and the copy is put in place only at the end.
  std::vector<uint8_t> record = t.record;
  struct MemoWrite {
    const Column* column;
    std::string bytes;
  };
  std::vector<MemoWrite> memos;
  // The exact text of a number wins over its value.
  std::vector<const Value*> exact(columns_.size() + 1, nullptr);
  for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    const Column& c = columns_[i];
    // A NULL in the hidden text column does not count as given, so the number column beside it
    // decides.
    if (c.kind != ColumnKind::ExactText || values[i].unchanged || values[i].type == Value::Null)
      continue;
    for (size_t j = 0; j < columns_.size(); ++j)
      if (columns_[j].kind == ColumnKind::Field && columns_[j].field == c.field)
        exact[j] = &values[i];
  }
  for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    const Column& c = columns_[i];
    if (c.kind != ColumnKind::Field) continue;
    const Value* value = exact[i] != nullptr ? exact[i] : &values[i];
    // The mark is read from the chosen value: an update that sets only AMOUNT_text still changes
    // AMOUNT, though that column itself is unchanged.
    if (value->unchanged) continue;
    const qv::DbfField& f = t.fields[static_cast<size_t>(c.field - 1)];
    uint8_t* bytes = record.data() + f.position;
    auto refuse = [&](const std::string& why) { Fail("column " + c.name + ": " + why); };
    if (f.autoincrement) {
      // The table numbers its new records itself.
      if (value->type != Value::Null || !new_record)
        refuse("autoincrement field " + f.name + " takes its values from the table");
      continue;
    }
    if (value->type == Value::Null && f.null_bit >= 0) {
      // No value: the null flag, and the bytes empty as a gather leaves them.
      std::memset(bytes, f.storage == qv::FieldStorage::Text ? ' ' : '\0', f.length);
      qv::SetFieldNull(t.null_flags, f, record.data(), true);
      continue;
    }
    // On a new record NULL goes through and the field gets its empty value; only an update that
    // sets it to NULL is refused.
    if (value->type == Value::Null && c.refuses_null && !new_record)
      refuse("NULL cannot be stored: field " + f.name + " holds no null values");
    const Value& given = *value;
    // The null flags lie in the record too, and the field may have been null before; without this
    // the new value would still read as NULL.
    qv::SetFieldNull(t.null_flags, f, record.data(), false);
    if (f.storage != qv::FieldStorage::Text && f.type != 'M') {
      const std::string text = BinaryFieldValueText(c, f, given, code_page_);
      // The codec checks the value against the field and words the reason when it refuses. M
      // fields do not come this way, as their text belongs in the memo file.
      std::string why;
      if (!qv::PutBinaryFieldText(t.null_flags, f, text, record.data(), &why))
        refuse(Shown(given) + " is not " + why);
      continue;
    }
    if (given.type == Value::Blob && f.type != 'M' && !c.binary)
      refuse("a BLOB cannot be stored in field " + f.name);
    if (f.type == 'C') {
      std::string page_text;
      if (c.binary) {
        // A character field marked binary: bytes as given, no code page.
        if (given.type == Value::Integer || given.type == Value::Real)
          refuse(Shown(given) + " is not the bytes of a binary field (a BLOB)");
        page_text = given.text;
        if (page_text.size() > f.length)
          refuse(Shown(given) + " is longer than the field (" + std::to_string(f.length) +
                 " bytes)");
      } else if (given.type != Value::Null) {
        const std::string utf8 = given.type == Value::Text ? given.text : NumberText(given);
        if (!FromUtf8(code_page_, utf8, &page_text))
          refuse(Shown(given) + " holds characters that code page " + std::to_string(code_page_) +
                 " lacks");
        // The limit counts bytes of the table's page, after the conversion: a letter that takes
        // two bytes in UTF-8 may take just one here.
        if (page_text.size() > f.length)
          refuse(Shown(given) + " is longer than the field (" + std::to_string(f.length) + ")");
      }
      std::memset(bytes, ' ', f.length);
      std::memcpy(bytes, page_text.data(), page_text.size());
    } else if (IsNumberType(f.type)) {
      std::string text;
      if (given.type == Value::Text) {
        text = qv::AllTrim(given.text);
        if (!IsNumberText(text)) refuse(Shown(given) + " is not a number");
        if (text[0] == '+') text.erase(0, 1);
      } else if (given.type != Value::Null) {
        text = NumberText(given);
        if (text.empty()) refuse(Shown(given) + " is not a number a field can hold");
      }
      // NULL is stored as blanks, which Get reads back as NULL because they are no number.
      if (text.empty()) {
        std::memset(bytes, ' ', f.length);
      } else {
        // Nothing is rounded or cut on the way in: for N(9,2), 1.25 is stored and 1.255 is
        // refused, as is a number with too many digits before the point.
        const qv::NumberFit fit = qv::PutNumberText(f, text, bytes);
        if (fit == qv::NumberFit::TooWide)
          refuse(Shown(given) + " does not fit the field (" + std::to_string(f.length) + "," +
                 std::to_string(f.decimals) + ")");
        if (fit == qv::NumberFit::Rounded)
          refuse(Shown(given) + " has more decimals than the field (" + std::to_string(f.decimals) +
                 ")");
      }
    } else if (f.type == 'D') {
      std::string dtos;
      // A blank text is stored as a blank date, the same as NULL; "2024-05-01" goes in as
      // 20240501.
      if (given.type == Value::Text && !qv::AllTrim(given.text).empty()) {
        dtos = DtosOf(qv::AllTrim(given.text));
        if (dtos.empty()) refuse(Shown(given) + " is not a date (YYYY-MM-DD)");
      } else if (given.type == Value::Integer || given.type == Value::Real) {
        refuse(Shown(given) + " is not a date (YYYY-MM-DD)");
      }
      std::memset(bytes, ' ', f.length);
      std::memcpy(bytes, dtos.data(), std::min<size_t>(dtos.size(), f.length));
    } else if (f.type == 'L') {
      // The question mark stands for no value: NULL, an empty text and "?" itself leave it. Of the
      // numbers only the integers 0 and 1 are accepted.
      char mark = '?';
      if (given.type == Value::Integer && (given.integer == 0 || given.integer == 1)) {
        mark = given.integer != 0 ? 'T' : 'F';
      } else if (given.type == Value::Text) {
        const std::string v = qv::AnsiUpper(qv::AllTrim(given.text));
        if (v == "T" || v == "Y" || v == "1" || v == "TRUE" || v == "YES") {
          mark = 'T';
        } else if (v == "F" || v == "N" || v == "0" || v == "FALSE" || v == "NO") {
          mark = 'F';
        } else if (v != "?" && !v.empty()) {
          refuse(Shown(given) + " is not a logical value (0/1, T/F, Y/N, true/false)");
        }
      } else if (given.type != Value::Null) {
        refuse(Shown(given) + " is not a logical value (0/1, T/F, Y/N, true/false)");
      }
      std::memset(bytes, ' ', f.length);
      if (f.length > 0) bytes[0] = static_cast<uint8_t>(mark);
    } else if (f.type == 'M') {
      MemoWrite m{&c, std::string()};
      if (c.binary) {
        // Bytes as given: a BLOB's, or a text's own (UTF-8) bytes.
        if (given.type == Value::Integer || given.type == Value::Real)
          refuse(Shown(given) + " is not the bytes of a binary memo (a BLOB)");
        m.bytes = given.text;
      } else if (given.type == Value::Text) {
        if (!FromUtf8(code_page_, given.text, &m.bytes))
          refuse(Shown(given) + " holds characters that code page " + std::to_string(code_page_) +
                 " lacks");
      } else if (given.type == Value::Blob) {
        m.bytes = given.text;
      } else if (given.type != Value::Null) {
        m.bytes = NumberText(given);
      }
      if (f.length == 0) refuse("the field holds no memo block number");
      // Only noted for now: a later column may still be refused, and by then nothing must have
      // been added to the memo file.
      memos.push_back(std::move(m));
    } else if (!new_record || given.type != Value::Null) {
      // A new record may leave such a field NULL; its bytes then stay as ClearRecord made them.
      refuse("fields of type " + std::string(1, f.type) + " cannot be written here");
    }
  }
  // Every value fits: the memos go to the memo file, then the record.
  for (const MemoWrite& m : memos) {
    const qv::DbfField& f = t.fields[static_cast<size_t>(m.column->field - 1)];
    // Block 0 means no memo. An empty text adds nothing to the memo file and later reads as NULL.
    int32_t block = 0;
    if (!m.bytes.empty()) {
      try {
        // The text goes into a block of its own, and the record keeps pointing to its old memo
        // until t.record is set below. An error here therefore leaves the record as it was.
        block = m.column->binary ? qv::AddMemoBytes(m.bytes) : qv::AddMemoText(m.bytes);
        Check();
      } catch (const qv::EQuorvinError& e) {
        Fail("column " + m.column->name + ": " + OneLine(e.what()));
      }
    }
    if (f.storage == qv::FieldStorage::Block32) {
      qv::PutBinaryBlock(f, block, record.data());
      continue;
    }
    const std::string number = block == 0 ? std::string() : std::to_string(block);
    if (number.size() > f.length)
      Fail("column " + m.column->name + ": memo block " + number + " does not fit in field " +
           f.name);
    // The number stands at the right end of the field: block 42 in ten bytes is eight blanks and
    // "42". Block 0 leaves the field blank.
    std::memset(record.data() + f.position, ' ', f.length);
    std::memcpy(record.data() + f.position + f.length - number.size(), number.data(),
                number.size());
  }
  t.record = record;
  // The image must follow the record bytes, since memo block numbers are read from it.
  qv::ScatterRecord(t, wa.image);
}

int64_t DbfTable::Insert(const std::vector<Value>& values) {
  if (options_.readonly) Fail(options_.path + " is open for reading only (mode=readonly)");
  // Changes to the index have to wait while a read batch is open, so this program's own batch ends
  // before it writes.
  if (batches_ != nullptr) batches_->End();
  SelectMain();
  for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    if (columns_[i].kind == ColumnKind::Deleted && values[i].type != Value::Null &&
        !(values[i].type == Value::Integer && values[i].integer == 0))
      Fail("column " + columns_[i].name + ": a new record is not marked deleted");
  }
  // Made before the lock is asked for, so that a wait that fails also removes the callback
  // LockOrWait has set.
  Unlocker unlock;
  if (!options_.exclusive) LockOrWait([] { return qv::ALock(); }, "the append lock");
  // PutValues starts from the current record's bytes, so they are emptied first; otherwise columns
  // without a value would take over those of the record last read.
  qv::ClearRecord();
  Check();
  PutValues(values, true);
  qv::APPEND();
  Check();
  // The header counts the new record before the lock goes, so that no
  // reader sees a record the count leaves out.
  qv::CommitDbf(Area().table);
  Check();
  // The record number serves as the rowid. It is read before the lock goes, as the Unlocker runs
  // after the return value is made.
  return qv::RecNo();
}

void DbfTable::LockRecord(int64_t rowid) {
  if (options_.readonly) Fail(options_.path + " is open for reading only (mode=readonly)");
  if (batches_ != nullptr) batches_->End();
  SelectMain();
  // RLock locks the current record, so the move comes first. While waiting, another program may
  // have changed the record, which is why it is read once more under the lock.
  GoRecord(rowid);
  if (!options_.exclusive) {
    LockOrWait([] { return qv::RLock(); }, "record " + std::to_string(rowid) + " locked");
    qv::GO(static_cast<int32_t>(rowid));  // the record as stored now
    Check();
  }
}

void DbfTable::Update(int64_t rowid, const std::vector<Value>& values) {
  // The caller of LockRecord holds the Unlocker, so that the lock lasts until the write is done
  // and is given back on any error.
  Unlocker unlock;
  LockRecord(rowid);
  // -1 means the statement does not touch the deletion mark. A wrong mark is refused in this loop,
  // before any field is written.
  int mark = -1;
  bool fields_changed = false;
  for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    if (values[i].unchanged) continue;
    if (columns_[i].kind == ColumnKind::Deleted) {
      if (values[i].type != Value::Integer || (values[i].integer != 0 && values[i].integer != 1))
        Fail("column " + columns_[i].name + ": the deletion mark is 0 or 1");
      mark = static_cast<int>(values[i].integer);
    } else {
      fields_changed = true;
    }
  }
  if (fields_changed) {
    PutValues(values, false);
    qv::REPLACE();
    Check();
  }
  // The mark is written only when it differs: setting 1 on a record already marked deleted does
  // nothing.
  if (mark >= 0 && (mark != 0) != qv::Deleted()) {
    mark != 0 ? qv::DeleteRec() : qv::RecallRec();
    Check();
  }
}

void DbfTable::Delete(int64_t rowid) {
  Unlocker unlock;
  LockRecord(rowid);
  // Only the deletion mark is set. The record stays in the file under its number, and Update can
  // take the mark off again.
  qv::DeleteRec();
  Check();
}

// ---------------------------------------------------------------------------
// Read batches.

ReadBatches::~ReadBatches() {
  End();
}

void ReadBatches::End() {
  // At most one batch is open among the tables that share this object. KeepBatch enters it in
  // open_, and EndBatch takes it out.
  if (open_ != nullptr) open_->EndBatch();
}

// Meant for calls between moves: a batch whose time is up ends even when its cursor is not asked
// for another record. True means that one was ended.
bool ReadBatches::EndDue() {
  if (open_ == nullptr || !open_->BatchDue(qv::platform::CoarseTickCount())) return false;
  End();
  return true;
}

bool DbfArea::BatchDue(uint32_t now) const {
  // Either limit ends a batch, the number of moves or the time. The time difference is unsigned
  // and so stays right when the counter wraps.
  return batch_moves_ >= ReadBatches::kMoves || now - batch_since_ >= ReadBatches::kMs;
}

void DbfArea::KeepBatch() {
  ReadBatches* batches = table_->batches_;
  // Exclusive tables have no batches, because no other program can be waiting for them.
  if (batches == nullptr) return;
  // A batch that is due ends before the next one opens, and programs waiting to write get their
  // turn in between. The move being made then counts as the first of the new batch.
  if (batch_ && BatchDue(qv::platform::CoarseTickCount())) EndBatch();
  if (!batch_) {
    if (batches->open_ != nullptr) {
      batches->End();
      // Ending the other area's batch leaves that area selected, so this one is selected again
      // before its semaphore is taken.
      qv::Select(slot_->number);
    }
    qv::SetReadSemaphoreProc(true);
    Check();
    // Set only after the check, so a semaphore that could not be taken leaves nothing to end.
    batch_ = true;
    batch_moves_ = 0;
    batch_since_ = qv::platform::CoarseTickCount();
    batches->open_ = this;
  }
  ++batch_moves_;
}

void DbfArea::EndBatch() {
  if (!batch_) return;
  // Both marks go before the engine is called: if letting go fails, the batch does not stay
  // entered and is not ended twice. This area is left selected, which callers with another area
  // must allow for.
  batch_ = false;
  table_->batches_->open_ = nullptr;
  // A failure here is the semaphore file's; the next move meets it again.
  const uint16_t code = qv::Errors().ErrorCode;
  try {
    qv::Select(slot_->number);
    qv::SetReadSemaphoreProc(false);
  } catch (const qv::EQuorvinError&) {
  }
  qv::Errors().ErrorCode = code;
}

// ---------------------------------------------------------------------------
// Areas and scans.

DbfArea::~DbfArea() {
  if (view_) {
    // Without this, a later view created at the same address would be taken for this one, and
    // Select would not restore its position.
    if (slot_->user == this) slot_->user = nullptr;
    return;
  }
  EndBatch();
  try {
    qv::Select(slot_->number);
    qv::CloseArea();
  } catch (const qv::EQuorvinError&) {
  }
  qv::Errors().ErrorCode = 0;
  // Only the area that opened the work area frees the slot, so every view of it must be gone by
  // then.
  delete slot_;
}

void DbfArea::Select() {
  qv::Select(slot_->number);
  // Code page and hiding of deleted records are engine settings that another table's cursor may
  // have changed, so they are set at every selection and not just at the open.
  const int page = table_->code_page_;
  if (qv::platform::AnsiCodePage() != page) qv::platform::SetAnsiCodePage(page);
  qv::Navigation().HideDeleted = !table_->options_.show_deleted;
  if (slot_->user != this) {
    // Another view moved the area: back to this one's order and record. A
    // view at its end (a new one too) has neither to go back to: its next
    // scan sets both.
    slot_->user = this;
    if (!at_end_ && record_ > 0) {
      // A scan by record number runs in file order, whatever tag its bounds name.
      SetOrder(bounds_.rowid > 0 ? -1 : bounds_.tag);
      qv::GO(record_);
      Check();
    }
  }
  slot_->user = this;
}

void DbfArea::SetOrder(int tag) {
  if (tag < 0) {
    if (slot_->index_open && slot_->order != -1) qv::Set_Order_To(0);
    slot_->order = -1;
    return;
  }
  // A cursor's area opens the index here, at its first scan by a tag.
  if (!slot_->index_open) {
    slot_->index_open = qv::SetIndexTo("");
    Check();
  }
  if (slot_->order != tag) {
    const std::string& name = table_->tags_[static_cast<size_t>(tag)].name;
    if (!qv::SetOrderToTag(name)) Fail("tag " + name + " is not in the index");
    Check();
    // Noted only after the switch has worked, so a failed one is tried again the next time.
    slot_->order = tag;
  }
}

void DbfArea::Moved() {
  // Kept for Select, which returns to this record after another view has moved the shared area; 0
  // means there is nothing to return to.
  record_ = at_end_ ? 0 : qv::RecNo();
}

int32_t DbfArea::RecNo() const {
  // Asks the engine's current area, so it answers for this cursor only while its area is selected,
  // as Start and Next leave it.
  return qv::RecNo();
}

bool DbfArea::Start(const ScanBounds& bounds) {
  // Comes before the new bounds are stored, because it may first go back to the position of the
  // old scan, for which it needs the old ones.
  Select();
  bounds_ = bounds;
  at_end_ = false;
  if (!table_->options_.exclusive) {
    // A statement sees what was written before it, here and by others: no
    // records read ahead for an earlier one, and the records appended since
    // (a tag scan finds them through the index).
    Area().table.window.Drop();
    if (bounds.tag < 0) qv::RefreshRecCount();
  }
  if (bounds.rowid > 0) {
    // One record by its number; a record marked deleted only when shown.
    at_end_ = true;
    // Only a number past the known count costs a new look at the file; one that is still past it
    // matches nothing, which is no error.
    if (bounds.rowid > qv::RecCount()) qv::RefreshRecCount();
    if (bounds.rowid > qv::RecCount()) return false;
    qv::GO(static_cast<int32_t>(bounds.rowid));
    Check();
    at_end_ = qv::dEOF() || (qv::Navigation().HideDeleted && qv::Deleted());
    Moved();
    return !at_end_;
  }
  SetOrder(bounds.tag);
  // The batch must be open before the first move through the index, and the order set before that.
  if (bounds.tag >= 0) KeepBatch();
  if (bounds.tag < 0) {
    qv::GoTop();
    Check();
    at_end_ = qv::dEOF();
    Moved();
    return !at_end_;
  }
  const Tag& tag = table_->tags_[static_cast<size_t>(bounds.tag)];
  const Column& column = table_->columns_[static_cast<size_t>(tag.column)];
  const int page = table_->code_page_;
  // The first key to seek, and the last one to read, in the key's terms.
  std::string seek;
  upper_key_.clear();
  if (tag.type == 'C') {
    // Brings a bound into the form of the tag's keys: the table's page, upper case for an UPPER
    // tag, and no longer than a key. For a field of 120 bytes, a bound of 110 is cut to 100.
    auto key_of = [&](const std::string& utf8, std::string* out) {
      if (!FromUtf8(page, utf8, out)) return false;
      if (tag.upper) qv::platform::CharUpperBuff(out->data(), out->size());
      const size_t k = std::min<size_t>(column.length, kMaxKeyLength);
      if (out->size() > k) out->resize(k);
      return true;
    };
    if (bounds.has_prefix) {
      // A prefix with a character the page lacks can match no stored text, so the scan ends before
      // it starts.
      if (!key_of(bounds.prefix, &seek)) {
        at_end_ = true;
        return false;
      }
      // Not padded, unlike an upper bound: Visible compares only as many bytes as the prefix has.
      upper_key_ = seek;
    }
    if (bounds.has_lower && bounds.lower.type == Value::Text) {
      if (!key_of(bounds.lower.text, &seek)) {
        at_end_ = true;  // a character no field can hold
        return false;
      }
    }
    if (bounds.has_upper && bounds.upper.type == Value::Text && !bounds.has_prefix) {
      // An upper bound the page cannot express gets the highest byte in its place, so that the
      // scan does not stop too early.
      if (!key_of(bounds.upper.text, &upper_key_)) upper_key_.assign(1, '\xFF');
      const size_t k = std::min<size_t>(column.length, kMaxKeyLength);
      // Padded like the stored field: in a column of 10, "AB" gets 8 blanks. Visible compares k
      // bytes and needs that many here.
      upper_key_.append(k - std::min(k, upper_key_.size()), ' ');
    }
  } else if (tag.type == 'N') {
    if (bounds.has_lower) seek = NumberText(bounds.lower);
    if (bounds.has_upper)
      upper_number_ = bounds.upper.type == Value::Integer
                          ? static_cast<double>(bounds.upper.integer)
                          : bounds.upper.real;
  } else {
    // A lower bound that is no date gives an empty seek text, and the scan then begins at the
    // first key. For dates upper_number_ holds a day number, for numbers the value itself.
    if (bounds.has_lower) seek = DtosOf(bounds.lower.text);
    if (bounds.has_upper) upper_number_ = qv::DtosToDayNumber(DtosOf(bounds.upper.text));
  }
  // A scan backwards does not use the bounds: it begins at the last record, and Visible lets each
  // one through.
  if (bounds.backwards) {
    qv::GoBottom();
    Check();
    at_end_ = qv::dEOF() || qv::dBOF();
    Moved();
    return !at_end_;
  }
  if (seek.empty()) {
    qv::GoTop();
  } else {
    // Goes to the first key at or after the bound, so the bound itself need not be in the table.
    qv::SeekNearest(seek);
  }
  Check();
  at_end_ = qv::dEOF();
  return Settle();
}

bool DbfArea::Next() {
  if (at_end_) return false;
  Select();
  // A record number names one record at most, which Start has already answered.
  if (bounds_.rowid > 0) {
    at_end_ = true;
    return false;
  }
  if (bounds_.tag >= 0) KeepBatch();
  if (bounds_.backwards) {
    qv::SKIP(-1);
    Check();
    at_end_ = qv::dBOF();
    Moved();
    return !at_end_;
  }
  qv::SKIP(1);
  Check();
  at_end_ = qv::dEOF();
  return Settle();
}

bool DbfArea::Settle() {
  // Keys come in ascending order, so the first one past the upper bound or outside the prefix ends
  // the whole scan.
  if (!at_end_ && !Visible()) at_end_ = true;
  Moved();
  return !at_end_;
}

// Whether the current record's key is not yet past the scan's last key.
bool DbfArea::Visible() {
  if (bounds_.tag < 0 || bounds_.backwards) return true;
  const Tag& tag = table_->tags_[static_cast<size_t>(bounds_.tag)];
  if (!bounds_.has_upper && !bounds_.has_prefix) return true;
  const Column& column = table_->columns_[static_cast<size_t>(tag.column)];
  const qv::DbfFile& t = Area().table;
  // The key is taken from the record's own bytes and brought into the same form as the bound that
  // Start prepared.
  const char* stored = reinterpret_cast<const char*>(t.record.data() + column.position);
  if (tag.type == 'C') {
    const size_t k = std::min<size_t>(column.length, kMaxKeyLength);
    char key[kMaxKeyLength];
    std::memcpy(key, stored, k);
    if (tag.upper) qv::platform::CharUpperBuff(key, k);
    if (bounds_.has_prefix) {
      // With the prefix "AB" two bytes are compared, so "ABC" and "AB" stay in the scan and "AC"
      // ends it.
      return std::memcmp(key, upper_key_.data(), std::min(k, upper_key_.size())) == 0;
    }
    return std::memcmp(key, upper_key_.data(), k) <= 0;
  }
  if (tag.type == 'N') return NumberOf(Trimmed(stored, column.length)) <= upper_number_;
  return qv::DtosToDayNumber(std::string(stored, std::min<size_t>(8, column.length))) <=
         upper_number_;
}

void DbfArea::Get(const Column& c, Value* out) {
  const qv::WorkArea& wa = *qv::CurrentWorkArea();
  const qv::DbfFile& t = wa.table;
  Value& v = *out;
  // NULL is the answer unless a value is found, so the early returns below all mean NULL. The text
  // may still hold an older value, so callers go by the type.
  v.type = Value::Null;
  if (c.kind == ColumnKind::Deleted) {
    v.type = Value::Integer;
    v.integer = t.record[0] == '*' ? 1 : 0;
    return;
  }
  const char* stored = reinterpret_cast<const char*>(t.record.data() + c.position);
  const int page = table_->code_page_;
  const qv::DbfField& f = t.fields[static_cast<size_t>(c.field - 1)];
  if (f.null_bit >= 0 && qv::FieldIsNull(t.null_flags, f, t.record.data())) return;
  if (f.storage != qv::FieldStorage::Text && f.type != 'M') {
    GetBinary(c, f, &v);
    return;
  }
  // The digits go out as stored, without passing through a double; a blank field is NULL.
  if (c.kind == ColumnKind::ExactText) {
    std::string_view s = Trimmed(stored, c.length);
    if (!s.empty()) {
      v.type = Value::Text;
      v.text.assign(s);
    }
    return;
  }
  switch (c.type) {
    case 'C': {
      size_t n = c.length;
      if (c.binary) {
        // Bytes, its padding included: a blank may be one of them.
        v.type = Value::Blob;
        v.text.assign(stored, n);
        return;
      }
      while (n > 0 && (stored[n - 1] == ' ' || stored[n - 1] == '\0')) --n;
      v.type = Value::Text;
      // Plain ASCII is the same in UTF-8 and skips the conversion. A NUL inside the text does not
      // count as plain, as ToUtf8Into must turn it into a blank.
      bool plain = true;
      for (size_t i = 0; i < n && plain; ++i) plain = stored[i] > 0 && stored[i] < 0x7F;
      if (plain) {
        v.text.assign(stored, n);
      } else {
        ToUtf8Into(page, stored, n, &v.text);
      }
      return;
    }
    case 'N':
    case 'F': {
      std::string_view s = Trimmed(stored, c.length);
      if (!IsNumberText(s)) return;  // blank, or asterisks: no value
      // A field without decimals may still hold a stored point: "42" is answered as the integer
      // 42, "4.5" as a real.
      if (c.decimals == 0 && c.length <= 18 && s.find('.') == std::string_view::npos) {
        v.type = Value::Integer;
        if (s[0] == '+') s.remove_prefix(1);
        std::from_chars(s.data(), s.data() + s.size(), v.integer);
      } else {
        v.type = Value::Real;
        v.real = NumberOf(s);
      }
      return;
    }
    case 'L': {
      const char b = c.length > 0 ? stored[0] : ' ';
      // Any other byte, such as a blank or the question mark PutValues stores, stays NULL.
      if (qv::LogicalTextTrue(b)) {
        v.type = Value::Integer;
        v.integer = 1;
      } else if (b == 'F' || b == 'f' || b == 'N' || b == 'n') {
        v.type = Value::Integer;
        v.integer = 0;
      }
      return;
    }
    case 'D': {
      // The stored 20240501 goes out as 2024-05-01; a blank or impossible date is NULL.
      if (c.length >= 8 && qv::DtosToDayNumber(std::string(stored, 8)) != qv::kBlankDayNumber) {
        v.type = Value::Text;
        v.text.assign(stored, 4);
        v.text.append("-").append(stored + 4, 2).append("-").append(stored + 6, 2);
      }
      return;
    }
    case 'M': {
      int32_t block = 0;
      // Copied byte by byte because a slot in the image need not be aligned for an int32_t.
      std::memcpy(&block, wa.image + c.slot_offset, 4);
      if (block == 0) return;
      if (c.binary) {
        v.text = qv::MemoBytesOf(block);
        Check();
        // Set after the check, so a memo that cannot be read never passes for a value.
        v.type = Value::Blob;
        return;
      }
      const std::string text = qv::MemoTextOf(block);
      Check();
      v.type = Value::Text;
      ToUtf8Into(page, text.data(), text.size(), &v.text);
      return;
    }
    default:
      v.type = Value::Blob;
      v.text.assign(stored, c.length);
      return;
  }
}

// The value of a field that holds a binary value (not null).
void DbfArea::GetBinary(const Column& c, const qv::DbfField& f, Value* out) {
  const qv::DbfFile& t = Area().table;
  const uint8_t* record = t.record.data();
  Value& v = *out;
  v.type = Value::Null;
  if (c.kind == ColumnKind::ExactText) {
    // Of the fields handled here only currency has a hidden text column; it gives the amount
    // without the rounding of a double.
    v.text = qv::BinaryFieldText(t.null_flags, f, record);
    if (!v.text.empty()) v.type = Value::Text;
    return;
  }
  switch (f.storage) {
    case qv::FieldStorage::Int32:
    case qv::FieldStorage::Int32Ordered:
      if (qv::BinaryFieldEmpty(t.null_flags, f, record)) return;
      v.type = Value::Integer;
      // The codec answers a double, which holds every 32-bit integer exactly.
      v.integer = static_cast<int64_t>(qv::BinaryNumber(t.null_flags, f, record));
      return;
    case qv::FieldStorage::Double:
    case qv::FieldStorage::DoubleOrdered:
    case qv::FieldStorage::Currency:
      if (qv::BinaryFieldEmpty(t.null_flags, f, record)) return;
      v.type = Value::Real;
      v.real = qv::BinaryNumber(t.null_flags, f, record);
      return;
    case qv::FieldStorage::DateTime:
    case qv::FieldStorage::Timestamp:
      v.text = qv::BinaryFieldText(t.null_flags, f, record);
      if (!v.text.empty()) v.type = Value::Text;
      return;
    case qv::FieldStorage::VarChar: {
      std::string_view bytes = qv::VariableFieldBytes(t.null_flags, f, record);
      // Without its length bit the text fills the field, padded with blanks.
      if (f.length_bit < 0)
        while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0'))
          bytes.remove_suffix(1);
      v.type = Value::Text;
      ToUtf8Into(table_->code_page_, bytes.data(), bytes.size(), &v.text);
      return;
    }
    case qv::FieldStorage::VarBinary:
      v.type = Value::Blob;
      v.text.assign(qv::VariableFieldBytes(t.null_flags, f, record));
      return;
    case qv::FieldStorage::Block32:
    case qv::FieldStorage::Text:
      // Text fields and M fields are handled by Get and do not come here; a Block32 field of
      // another type is answered as NULL.
      return;
  }
}

namespace {

void AppendJsonString(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char ch : s) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (b < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out->append(esc);
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}

}  // namespace

// Gives the fields of the current record in table order, without the hidden text columns and the
// deletion mark. It reads through Get, so the area must still be selected and on a record.
std::string DbfArea::RecordJson() {
  std::string out = "{";
  bool first = true;
  for (const Column& c : table_->columns_) {
    if (c.kind != ColumnKind::Field) continue;
    if (!first) out += ",";
    first = false;
    AppendJsonString(c.name, &out);
    out += ":";
    Value v;
    Get(c, &v);
    switch (v.type) {
      case Value::Null:
        out += "null";
        break;
      case Value::Integer:
        out += std::to_string(v.integer);
        break;
      case Value::Real: {
        char text[32];
        auto [end, ec] = std::to_chars(text, text + sizeof text, v.real);
        // The shortest form of a double needs at most 24 characters, so 32 hold it; if the
        // conversion failed, nothing would be appended.
        out.append(text, ec == std::errc() ? end : text);
        break;
      }
      case Value::Text:
        AppendJsonString(v.text, &out);
        break;
      case Value::Blob: {
        // JSON has no type for bytes, so they are written as a string of lower-case digits: 0xAF
        // becomes "af".
        std::string hex;
        static const char* digits = "0123456789abcdef";
        for (char ch : v.text) {
          hex.push_back(digits[static_cast<unsigned char>(ch) >> 4]);
          hex.push_back(digits[static_cast<unsigned char>(ch) & 15]);
        }
        AppendJsonString(hex, &out);
        break;
      }
    }
  }
  out += "}";
  return out;
}

}  // namespace qvsql
