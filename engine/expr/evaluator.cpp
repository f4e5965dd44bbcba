/*
 * Runs the postfix code of a compiled expression on its working stack and text pool and gives back
 * the address of the result. EvaluateExpr resets both, then hands each cell up to opEnd to the
 * helper of its opcode family, which pops its operands, the rightmost first, and pushes a result.
 * Texts lie in the pool in the same order as their cells on the stack, so popping a text also
 * gives back its pool space, while its bytes stay readable until the next push. The stack routines
 * find their expression in CurrentExpr, which must therefore be set before any of them runs. Field
 * cells read the record of a work area and turn its text or binary form into a number, logical,
 * date, text or memo.
 */
#include "engine/expr/evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/expr/compiler.h"
#include "engine/expr/compiler_internal.h"
#include "engine/expr/lexer.h"
#include "engine/platform/codepage.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/real48.h"
#include "engine/table/hooks.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

constexpr size_t kMaxText = 255;  // character values hold at most this many
// The value of a string push that did not fit into the pool: an empty text
// outside the pool, so that the operations after it stay safe. The
// operations on a text may write its terminating zero again, so each thread
// has its own.
thread_local char LostString[1] = {0};
// Source of runs of blanks for SPACE and for empty character fields; callers hold the length to
// 255, so a copy stays inside the array.
const char kBlanks[kMaxText + 1] =
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "               ";

// Tells pool texts from LostString, so that popping or shortening the latter does not carry the
// pool position outside the pool.
bool InPool(const CompiledExpr* e, const char* p) {
  return p >= e->pool_base && p <= e->pool_base + e->pool_size;
}

// A number used as a count, position, width or code: truncated toward zero
// and held to the 32-bit range (NaN counts as 0).
int32_t Trunc32(double x) {
  // NaN has to go first: it fails both range tests below and would reach the cast, which is
  // undefined for values outside the 32-bit range. So 2.9 gives 2, -2.9 gives -2 and 1e12 gives
  // 2147483647.
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(x);
}

// The cell the next push fills: the bottom cell when the stack is empty,
// else the one after the cursor.
[[gnu::noinline, gnu::cold]] StackCell* WStackOverflow() {
  // The working stack is sized from the code, so this is never reached.
  ReportError(kErrNoMemory, " [PARSER/WStackCheck]");
  // A null cell makes the push helpers drop the value; the cursor has not moved.
  return nullptr;
}

// A cursor on the bottom cell can mean no value or one value, and WorkingEmpty tells the two
// apart. The cursor moves only after the bounds test, so a refused push leaves the stack as it
// was.
inline StackCell* WStackCheck(CompiledExpr* e) {
  if (Exprs().WorkingEmpty) {
    Exprs().WorkingEmpty = false;
    return e->working_cursor = e->working_head;
  }
  StackCell* c = e->working_cursor + 1;
  if (c >= e->working_head + e->working.size()) [[unlikely]]
    return WStackOverflow();
  return e->working_cursor = c;
}

// Serves N and D alike, since both keep their value in the number member; the type alone tells
// them apart later.
inline void PushNumber(CompiledExpr* e, int32_t type, double v) {
  if (StackCell* c = WStackCheck(e)) {
    c->type = type;
    c->value.number = v;
  }
}
inline void PushLogical(CompiledExpr* e, int32_t v) {
  if (StackCell* c = WStackCheck(e)) {
    c->type = vtLogical;
    c->value.integer = v;
  }
}

// There is no test for an empty stack: the code must push every operand before the operation that
// takes it. The returned cell is only given up, not cleared, so it can be read until the next push
// fills it.
inline StackCell* PopCell(CompiledExpr* e) {
  StackCell* c = e->working_cursor;
  if (c == e->working_head)
    Exprs().WorkingEmpty = true;
  else
    --e->working_cursor;
  return c;
}
// The member is read without a look at the cell's type; it is the opcode that has to fit the
// operands. The same holds for PopLogical and PopText.
inline double PopNumber(CompiledExpr* e) {
  return PopCell(e)->value.number;
}
inline int32_t PopLogical(CompiledExpr* e) {
  return PopCell(e)->value.integer;
}
// Moving the pool position back to the text frees it and whatever lay above it. The bytes stay in
// place, so a caller may pop several texts and work on them, but must be done with them, or have
// copied them, before it pushes.
inline char* PopText(CompiledExpr* e) {
  char* p = const_cast<char*>(PopCell(e)->value.text);
  if (InPool(e, p)) e->pool_pos = p;
  return p;
}
// For functions that change their text operand in place and leave its cell on the stack.
inline char* Top(CompiledExpr* e) {
  return const_cast<char*>(e->working_cursor->value.text);
}

// The top string was shortened in place to n characters.
inline void SetTopLength(CompiledExpr* e, char* s, size_t n) {
  // Keeps the rule that the free pool space starts right after the top text's zero. When "ABC  "
  // at the pool base is cut to 3 characters, the position goes from 6 to 4. A text outside the
  // pool leaves the position alone.
  s[n] = 0;
  if (InPool(e, s)) e->pool_pos = s + n + 1;
}

}  // namespace

// Gives mantissa / 10^fraction: 12345 with fraction 2 is 123.45. The fraction must lie in 0..22,
// the range of the table, and the mantissa must be one that a double holds exactly, or the single
// rounding of the division is lost.
double PlainDecimalValue(int64_t mantissa, int fraction, bool negative) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Both exact, so the quotient is correctly rounded.
  const double v = double(mantissa) / kPow10[fraction];
  return negative ? -v : v;
}

// Reads the number at the start of a text; one without digits counts as 0. Short plain decimals
// take the quick division in PlainDecimalValue, the rest go through from_chars. With exponent
// false, as for fields, an E simply ends the number.
double ReadNumber(const char* p, size_t n, bool exponent) {
  const DecimalText d = ReadDecimalText(p, n);
  if (d.digits == 0) return 0;
  size_t i = d.end;
  const bool negative = d.negative;
  const size_t start = d.start;
  bool has_exponent = exponent && i < n && (p[i] == 'E' || p[i] == 'e');
  if (!has_exponent && PlainDecimal(d)) return PlainDecimalValue(d.mantissa, d.fraction, negative);
  size_t end = i;
  if (has_exponent) {
    size_t j = i + 1;
    if (j < n && (p[j] == '-' || p[j] == '+')) ++j;
    size_t k = j;
    while (k < n && p[k] >= '0' && p[k] <= '9') ++k;
    // The E belongs to the number only when a digit follows it, so "5E" and "5E+" both read as 5,
    // while "12E+3" is taken whole, handed on as "12E3" and gives 12000.
    if (k > j) end = k;
  }
  std::string text(p + start, end - start);
  for (char& c : text)
    if (c == 'e') c = 'E';
  if (text.size() > 1 && text.find("E+") != std::string::npos) text.erase(text.find("E+") + 1, 1);
  double v = 0;
  // The 0 set before stands when from_chars stores no value.
  std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  return negative ? -v : v;
}

namespace {

// Written as a negated range test so that NaN counts as blank too. The upper bound is one day past
// the last, which admits day numbers with a fraction on that last day.
bool IsBlankDate(double d) {
  return !(d >= kFirstDayNumber && d < kLastDayNumber + 1.0);
}

// ---------------------------------------------------------------------------
// Field values.

void PushMemo(CompiledExpr* e, int area, int32_t block) {
  // The text is gathered directly at the pool position, and the position and the cell are set only
  // once it is complete. Block 0 or a missing memo hook gives an empty text. What does not fit
  // into the rest of the pool is cut without an error; only a pool with no byte left reports one.
  char* dst = e->pool_pos;
  const size_t room = static_cast<size_t>(e->pool_base + e->pool_size - dst);
  if (room < 1) {
    ReportError(kErrExprPoolOverflow, "Working pool overflow [PARSER/Allocate]");
    if (StackCell* c = WStackCheck(e)) c->type = vtMemo, c->value.text = LostString;
    return;
  }
  size_t length = 0;
  if (block != 0 && Hooks().MemoHooks != nullptr) {
    // The memo is read with its own area as the current one. The old area has to come back
    // afterwards, because later cells such as RECNO and plain fields go by CurrentArea.
    const uint8_t saved = Areas().CurrentArea;
    Areas().CurrentArea = static_cast<uint8_t>(area);
    int32_t bound = block;
    std::unique_ptr<MemoText> text = Hooks().MemoHooks->AssignMemo(&bound);
    if (text && text->Reset() == 0) {
      std::string line;
      // One byte stays reserved for the terminating zero: with 256 bytes of room at most 255
      // characters are stored. Each line is held to 255 characters as well, and the lines are
      // joined with nothing added between them.
      while (length + 1 < room && text->ReadLine(&line)) {
        size_t n = std::min({line.size(), kMaxText, room - 1 - length});
        std::memcpy(dst + length, line.data(), n);
        length += n;
      }
    }
    Areas().CurrentArea = saved;
  }
  dst[length] = 0;
  e->pool_pos = dst + length + 1;
  if (StackCell* c = WStackCheck(e)) c->type = vtMemo, c->value.text = dst;
}

// kind: 0 C, 1 N, 2 L, 3 D, 4 M.
void PushField(CompiledExpr* e, int kind, int area, int32_t number) {
  // Each lookup that fails leaves a null pointer for the next, so a bad area, an area without a
  // table and a field number outside 1..count all end with p null and take the blank value below.
  WorkArea* wa = area >= 1 && area <= kWorkAreaSlots ? Areas().WorkAreas[area].get() : nullptr;
  const DbfFile* t = wa ? &wa->table : nullptr;
  const DbfField* f =
      t && number >= 1 && size_t(number) <= t->fields.size() ? &t->fields[number - 1] : nullptr;
  const bool is_virtual = t && t->virtual_request.is_virtual;
  const uint8_t* p = nullptr;
  if (f && t->record_count >= 1) {
    // Virtual tables keep their records as an image of slots, others as the plain record bytes. In
    // both cases the field must lie wholly inside the buffer before p is set.
    if (is_virtual) {
      if (wa->image && SlotOffset(*t, number) + SlotSize(*f) <= wa->image_size)
        p = wa->image + SlotOffset(*t, number);
    } else if (size_t(f->position) + f->length <= t->record.size()) {
      p = t->record.data() + f->position;
    }
  }
  // No table, no such field, or no records: the blank value of the type.
  if (!p) {
    // The blank value has the type the code expects, so the operations after it work unchanged. A
    // character field keeps its full width in blanks; without a known field the text is empty.
    switch (kind) {
      case 0:
        PushWString(kBlanks, f ? std::min<size_t>(FieldTextWidth(*f), 255) : 0);
        return;
      case 1:
        PushNumber(e, vtNumber, 0);
        return;
      case 2:
        PushLogical(e, 0);
        return;
      case 3:
        PushNumber(e, vtDate, kBlankDayNumber);
        return;
      default:
        PushMemo(e, area, 0);
        return;
    }
  }
  if (f->storage != FieldStorage::Text && !is_virtual) {
    // The binary fields of Visual FoxPro and dBASE 7: numbers as numbers,
    // the others as their text, padded to the width the compiler gave them.
    const uint8_t* record = t->record.data();
    switch (kind) {
      case 0: {
        std::string shown = BinaryFieldText(t->null_flags, *f, record);
        shown.resize(std::min<size_t>(FieldTextWidth(*f), 255), ' ');
        PushWString(shown.data(), shown.size());
        return;
      }
      case 1:
        PushNumber(e, vtNumber, BinaryNumber(t->null_flags, *f, record));
        return;
      default:
        PushMemo(e, area, BinaryBlock(*f, record));
        return;
    }
  }
  const char* text = reinterpret_cast<const char*>(p);
  switch (kind) {
    case 0: {
      // In a virtual slot the characters start after the first byte.
      const char* chars = is_virtual ? text + 1 : text;
      const size_t length = std::min<size_t>(f->length, 255);  // as the compiler sized it
      // Several DBF writers pad character fields with NUL bytes; in the
      // zero-terminated value they would cut the field short, so they read
      // as the blanks they stand for.
      if (std::memchr(chars, 0, length) != nullptr) {
        std::string blanked(chars, length);
        std::replace(blanked.begin(), blanked.end(), '\0', ' ');
        PushWString(blanked.data(), blanked.size());
        return;
      }
      PushWString(chars, length);
      return;
    }
    case 1:
      // A record holds the number as digits. A virtual slot holds it in binary, in one of two
      // forms chosen by whether the field has decimals.
      if (!is_virtual)
        PushNumber(e, vtNumber, ReadNumber(text, f->length, false));
      else if (f->decimals > 0)
        PushNumber(e, vtNumber, DecodeReal48(p));
      else
        PushNumber(e, vtNumber, DecodeFixedInt32(p));
      return;
    case 2: {
      const char c = text[0];
      // In a virtual slot any byte other than zero is true; in a record the letter decides.
      PushLogical(e, is_virtual ? c != 0 : LogicalTextTrue(c));
      return;
    }
    case 3: {
      std::string dtos;
      if (is_virtual) {
        // The first byte of the virtual slot is the length of the date text, held here to 10. A
        // record already has the date as up to eight characters, so both ways meet in the same
        // form before the conversion to a day number.
        dtos = DateTextToDtosVirtual(std::string(text + 1, std::min<size_t>(p[0], 10)));
      } else {
        dtos.assign(text, std::min<size_t>(f->length, 8));
      }
      PushNumber(e, vtDate, DtosToDayNumber(dtos));
      return;
    }
    default:
      // What the field itself stores is the memo's block number, as a 32-bit integer in a virtual
      // slot and as digits in a record.
      PushMemo(e, area,
               is_virtual ? DecodeFixedInt32(p) : int32_t(ReadNumber(text, f->length, false)));
      return;
  }
}

// ---------------------------------------------------------------------------
// Functions.

void Str(CompiledExpr* e, int argc) {
  // The optional arguments lie on top, so argc decides how many to pop before the number.
  // STR(3.14159, 6, 2) formats "3.14" and pads it on the left to "  3.14"; STR(12345, 3) does not
  // fit and gives "***".
  int32_t decimals = 0, width = 10;
  if (argc == 3) decimals = Trunc32(PopNumber(e));
  if (argc >= 2) width = Trunc32(PopNumber(e));
  const double n = PopNumber(e);
  width = std::clamp<int32_t>(width, 0, kMaxText);
  decimals = std::clamp<int32_t>(decimals, 0, kMaxText);
  char buffer[400];
  // An infinite or NaN value gets a length of 256, above the greatest width, and so ends as
  // asterisks. For long numbers snprintf returns the full length even when the buffer cut the
  // text; such a length also exceeds the width, so the cut text is never copied.
  int length = std::isfinite(n) ? std::snprintf(buffer, sizeof buffer, "%.*f", decimals, n)
                                : int(kMaxText) + 1;
  // Catches texts of only zeros and a point after the sign: -0.004 with 2 decimals is formatted as
  // "-0.00" and becomes "0.00". The move takes the terminating zero along.
  if (length > 0 && buffer[0] == '-' && std::isfinite(n) &&
      std::strspn(buffer + 1, "0.") == size_t(length - 1)) {
    std::memmove(buffer, buffer + 1, size_t(length));  // no sign on a rounded zero
    --length;
  }
  char scratch[kMaxText + 1];
  if (length > width) {
    std::memset(scratch, '*', size_t(width));
  } else {
    std::memset(scratch, ' ', size_t(width - length));
    std::memcpy(scratch + width - length, buffer, size_t(length));
  }
  PushWString(scratch, size_t(width));
}

double Round(double n, int32_t d) {
  const double whole = std::trunc(n);
  if (d <= 0) return whole;
  // Beyond 30 decimals nothing of a double's fraction is left to cut.
  d = std::min(d, 30);
  double fraction = n - whole;
  for (int32_t k = 0; k < d; ++k) fraction *= 10;
  fraction = std::trunc(fraction);
  for (int32_t k = 0; k < d; ++k) fraction *= 0.1;
  return whole + fraction;
}

// STUFF("ABCDE", 2, 3, "xy") erases "BCD", leaving "AE", and inserts at index 1 to give "AxyE".
// The work is done on a copy, since the source and the inserted text both still lie in the pool
// that the push writes to.
void Stuff(CompiledExpr* e) {
  const char* r = PopText(e);
  const int32_t n = Trunc32(PopNumber(e));
  const int32_t p = Trunc32(PopNumber(e));
  const char* c = PopText(e);
  std::string s(c);
  if (p >= 1 && size_t(p) <= s.size() && n > 0) s.erase(size_t(p) - 1, size_t(n));
  // Taken from the length after the erasure. A position below 1 inserts at the front with nothing
  // removed, and one past the end appends.
  const size_t at = size_t(std::clamp<int64_t>(p, 1, int64_t(s.size()) + 1)) - 1;
  s.insert(at, r);
  if (s.size() > kMaxText) s.resize(kMaxText);
  PushWString(s.data(), s.size());
}

// Works in place on the top text once the two numbers are popped: SUBSTR("ABCDEF", 3, 2) moves
// "CD" to the front and cuts there. A start below 1 counts as 1, without shortening the count.
void Substr(CompiledExpr* e) {
  const int32_t n = Trunc32(PopNumber(e));
  int32_t p = Trunc32(PopNumber(e));
  char* s = Top(e);
  const size_t length = std::strlen(s);
  if (p < 1) p = 1;
  // Also catches the empty text, as p is at least 1 here; the subtraction below therefore cannot
  // wrap around.
  if (size_t(p) > length || n < 0) {
    SetTopLength(e, s, 0);
    return;
  }
  const size_t count = std::min(size_t(n), length - size_t(p) + 1);
  std::memmove(s, s + p - 1, count);
  SetTopLength(e, s, count);
}

// Built in a scratch buffer because the unit itself lies where the result will go. The last copy
// is cut at 255 characters, and a count of 0 or less gives the empty text. The test of unit keeps
// an empty text from looping through a huge count in vain.
void Replicate(const char* c, int32_t times) {
  const size_t unit = std::strlen(c);
  char scratch[kMaxText + 1];
  size_t length = 0;
  for (int32_t k = 0; k < times && unit > 0 && length < kMaxText; ++k) {
    size_t n = std::min(unit, kMaxText - length);
    std::memcpy(scratch + length, c, n);
    length += n;
  }
  PushWString(scratch, length);
}

// Concatenation in place: the right operand directly follows the left one
// in the pool. With move_blanks the left operand's trailing blanks go to
// the end.
void Concat(CompiledExpr* e, bool move_blanks) {
  char* right = PopText(e);
  char* left = PopText(e);
  const size_t ln = std::strlen(left), rn = std::strlen(right);
  size_t blanks = 0;
  if (move_blanks)
    while (blanks < ln && left[ln - 1 - blanks] == ' ') ++blanks;
  // For "AB  " and "CD" with move_blanks, keep is 2 and total 6, so the result is "ABCD  ";
  // without it the result is "AB  CD". The right text takes its room before the blanks do, so a
  // cut at 255 characters costs the moved blanks first.
  const size_t keep = ln - blanks;
  size_t total = std::min(ln + rn, kMaxText);
  char scratch[kMaxText + 1];
  std::memcpy(scratch, left, keep);
  size_t r = std::min(rn, total - keep);
  std::memcpy(scratch + keep, right, r);
  std::memset(scratch + keep + r, ' ', total - keep - r);
  PushWString(scratch, total);
}

std::string DateText(double d) {
  return DayNumberToText(d);
}

void PushText(const std::string& s) {
  PushWString(s.data(), std::min(s.size(), kMaxText));
}

}  // namespace

// ---------------------------------------------------------------------------
// Stack routines.

char* Allocate(const void* source, size_t n) {
  // Adds no terminating zero, so a caller that copies a string has to count it in n. On failure
  // the pool position is unchanged.
  CompiledExpr* e = Exprs().CurrentExpr;
  if (!e || e->pool_pos + n > e->pool_base + e->pool_size) {
    ReportError(kErrExprPoolOverflow, "Working pool overflow [PARSER/Allocate]");
    return nullptr;
  }
  char* at = e->pool_pos;
  std::memmove(at, source, n);
  e->pool_pos += n;
  return at;
}

void PushWString(const char* text, size_t length) {
  CompiledExpr* e = Exprs().CurrentExpr;
  char* at = nullptr;
  if (e->pool_pos + length + 1 > e->pool_base + e->pool_size) {
    ReportError(kErrExprPoolOverflow, "Working pool overflow [PARSER/Allocate]");
  } else {
    at = e->pool_pos;
    // The source may be a text just popped, at or above the pool position, so the two ranges can
    // overlap and memcpy would not do.
    std::memmove(at, text, length);
    at[length] = 0;
    e->pool_pos += length + 1;
  }
  // A cell is pushed even when the text did not fit, so that the stack keeps the depth the
  // following operations count on.
  if (StackCell* c = WStackCheck(e)) {
    c->type = vtChar;
    c->value.text = at ? at : LostString;
  }
}

// A type not listed, memo included, reports an error and pushes nothing.
void PushWD(int32_t type, CellValue value) {
  CompiledExpr* e = Exprs().CurrentExpr;
  switch (type) {
    case vtChar:
      PushWString(value.text, std::strlen(value.text));
      return;
    case vtNumber:
    case vtDate:
      PushNumber(e, type, value.number);
      return;
    case vtLogical:
      PushLogical(e, value.integer);
      return;
  }
  ReportError(kErrExprType,
              "Unknown data type (none of \"C\",\"N\",\"F\",\"L\",\"D\"or\"M\") [PARSER/PushWD]");
}

// The cell is popped before its type is looked at, so an unsuited type leaves the stack one value
// shorter too. The returned address points into a cell or text already given up; the caller has to
// use it before the next push.
void* PopWD() {
  CompiledExpr* e = Exprs().CurrentExpr;
  StackCell* c = PopCell(e);
  switch (c->type) {
    case vtChar: {
      char* p = const_cast<char*>(c->value.text);
      if (InPool(e, p)) e->pool_pos = p;
      return p;
    }
    case vtNumber:
    case vtDate:
    case vtLogical:
      return &c->value;
  }
  ReportError(kErrExprType,
              "Unknown data type (none of \"C\",\"N\",\"F\",\"L\",\"D\"or\"M\") [PARSER/PopWD]");
  return nullptr;
}

char* TopString() {
  return Top(Exprs().CurrentExpr);
}

// Gives the first character and up to three digits: "Robert" becomes R163. Only the first 100
// characters are looked at.
void SoundexCode(const char* text, char out[5]) {
  static const char kDigits[] = "01230120022455012623010202";
  // Copies the terminating zero as well. Short codes keep these zeros as their filling, and the
  // empty text stays "0000".
  std::memcpy(out, "0000", 5);
  const size_t n = strnlen(text, 100);
  if (n == 0) return;
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  auto is_letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The first character is kept even when it is not a letter; its digit then counts as 0, so the
  // next letter is not taken for a repetition.
  out[0] = fold(text[0]);
  char previous = is_letter(out[0]) ? kDigits[out[0] - 'A'] : '0';
  int filled = 1;
  for (size_t i = 1; i < n && filled < 4; ++i) {
    const char c = fold(text[i]);
    // Characters that are not letters leave the previous digit as it is, so equal digits on both
    // sides of a hyphen still count once.
    if (!is_letter(c)) continue;
    const char digit = kDigits[c - 'A'];
    // Neighbours with the same digit count once, but a letter with digit 0 between them parts
    // them: in "Tymczak" the z repeats the 2 of c and is dropped, while k after a adds another,
    // giving T522.
    if (digit != previous && digit != '0') out[filled++] = digit;
    previous = digit;
  }
}

// ---------------------------------------------------------------------------
// The evaluation loop.

namespace {

// A constant of the code.
void PushConstant(CompiledExpr* e, const StackCell& cell) {
  // Strings are copied into the pool, so functions that change their operand in place do not touch
  // the constant, which the next evaluation needs again.
  switch (cell.type) {
    case vtChar:
      PushWString(cell.value.text, std::strlen(cell.value.text));
      break;
    case vtLogical:
      PushLogical(e, cell.value.integer);
      break;
    default:
      PushNumber(e, cell.type, cell.value.number);
      break;
  }
}

// The value of a field of the current area or of an aliased one.
void PushFieldValue(CompiledExpr* e, const StackCell& cell) {
  // The field number, and for an aliased field the area after it, were pushed as integer constants
  // by the cells before this one. The five field opcodes of each group follow one another in the
  // order C, N, L, D, M, so the distance from the first is the kind PushField expects; L_FIELD
  // gives 2.
  switch (cell.opcode) {
    case C_FIELD:
    case N_FIELD:
    case L_FIELD:
    case D_FIELD:
    case M_FIELD: {
      const int32_t field = PopLogical(e);
      PushField(e, cell.opcode - C_FIELD, Areas().CurrentArea, field);
      break;
    }
    case C_ALIAS_FIELD:
    case N_ALIAS_FIELD:
    case L_ALIAS_FIELD:
    case D_ALIAS_FIELD:
    case M_ALIAS_FIELD: {
      const int32_t area = PopLogical(e);
      const int32_t field = PopLogical(e);
      PushField(e, cell.opcode - C_ALIAS_FIELD, area, field);
      break;
    }
    default:
      break;
  }
}

// Arithmetic on numbers and dates, and the two concatenations.
void Arithmetic(CompiledExpr* e, const StackCell& cell) {
  switch (cell.opcode) {
    case opAddNN:
    case opAddND:
    case opAddDN: {
      // Declarators are initialized from left to right, so b takes the right operand from the top
      // of the stack and a the left one. Joining the two pops in a single expression would leave
      // their order open.
      const double b = PopNumber(e), a = PopNumber(e);
      PushNumber(e, cell.opcode == opAddNN ? vtNumber : vtDate, a + b);
      break;
    }
    case opSubNN:
    case opSubDN:
    case opSubDD: {
      const double b = PopNumber(e), a = PopNumber(e);
      // A date less a number of days is a date; the difference of two dates is a number of days.
      PushNumber(e, cell.opcode == opSubDN ? vtDate : vtNumber, a - b);
      break;
    }
    case opConcat:
      Concat(e, false);
      break;
    case opConcatTrim:
      Concat(e, true);
      break;
    case opMul: {
      const double b = PopNumber(e), a = PopNumber(e);
      PushNumber(e, vtNumber, a * b);
      break;
    }
    case opDiv: {
      const double b = PopNumber(e), a = PopNumber(e);
      double q;
      if (b == 0) {
        ReportError(kErrExprEvaluation, "Error during evaluation: Divide by 0 [Evaluate/Engine]");
        // When ReportError returns, this huge quotient stands for the result, so the cells after
        // it still find their operand.
        q = 1e250;
      } else {
        q = a / b;
      }
      PushNumber(e, vtNumber, q);
      break;
    }
    case opPower: {
      const double b = PopNumber(e), a = PopNumber(e);
      // e^(b ln a); a left operand of 0 or less has no logarithm, so the
      // power is taken directly (-2^2 is 4), and what has no real value
      // (a fractional power of a negative number) is 0.
      double v = a > 0 ? std::exp(b * std::log(a)) : std::pow(a, b);
      if (std::isnan(v)) v = 0;
      PushNumber(e, vtNumber, v);
      break;
    }
    case opNegate:
      PushNumber(e, vtNumber, -PopNumber(e));
      break;
    default:
      break;
  }
}

// Comparisons of numbers and dates.
void CompareNumbers(CompiledExpr* e, const StackCell& cell) {
  // Dates compare as their day numbers, so a blank date, stored as 1e100, is later than every real
  // one.
  const double b = PopNumber(e), a = PopNumber(e);
  bool r;
  switch (cell.opcode) {
    case opEqN:
    case opEqD:
      r = a == b;
      break;
    case opGtN:
    case opGtD:
      r = a > b;
      break;
    case opLtN:
    case opLtD:
      r = a < b;
      break;
    case opNeN:
    case opNeD:
      r = a != b;
      break;
    case opLeN:
    case opLeD:
      r = a <= b;
      break;
    default:
      r = a >= b;
      break;
  }
  PushLogical(e, r);
}

// Comparisons of texts: = compares as far as the right text goes, == whole
// texts, $ looks for the left text in the right one.
void CompareTexts(CompiledExpr* e, const StackCell& cell) {
  const char* b = PopText(e);
  const char* a = PopText(e);
  bool r;
  switch (cell.opcode) {
    case opEqC:
      // "ABC" = "AB" is true and "AB" = "ABC" is false. An empty right text equals nothing, not
      // even another empty one, though strncmp over 0 characters would call them equal.
      r = b[0] != 0 && std::strncmp(a, b, std::strlen(b)) == 0;
      break;
    case opExactEq:
      r = std::strcmp(a, b) == 0;
      break;
    case opContained:
      // An empty left text is not contained in anything, although strstr would find it everywhere.
      r = a[0] != 0 && std::strstr(b, a) != nullptr;
      break;
    case opGtC:
      r = std::strcmp(a, b) > 0;
      break;
    case opLtC:
      r = std::strcmp(a, b) < 0;
      break;
    case opNeC:
      // Compares whole texts and so is not the opposite of =: for "ABC" and "AB" both hold.
      r = std::strcmp(a, b) != 0;
      break;
    case opLeC:
      r = std::strcmp(a, b) <= 0;
      break;
    default:
      r = std::strcmp(a, b) >= 0;
      break;
  }
  PushLogical(e, r);
}

// Comparisons and connectives of logical values.
void CombineLogicals(CompiledExpr* e, const StackCell& cell) {
  switch (cell.opcode) {
    case opEqL:
    case opNeL:
    case opOr:
    case opAnd: {
      // Both sides were evaluated before this cell, so .OR. and .AND. do not skip the right one:
      // an error in it is reported even when the left side decides.
      const int32_t b = PopLogical(e), a = PopLogical(e);
      bool r;
      switch (cell.opcode) {
        case opEqL:
          r = a == b;
          break;
        case opNeL:
          r = a != b;
          break;
        case opOr:
          r = a != 0 || b != 0;
          break;
        default:
          r = a != 0 && b != 0;
          break;
      }
      PushLogical(e, r);
      break;
    }
    case opNot:
      PushLogical(e, PopLogical(e) == 0);
      break;
    default:
      break;
  }
}

// Functions with a number as result.
void NumericFunction(CompiledExpr* e, const StackCell& cell) {
  switch (cell.opcode) {
    case tkABS:
      PushNumber(e, vtNumber, std::fabs(PopNumber(e)));
      break;
    case tkINT:
      // Goes through a 32-bit integer, so the fraction is dropped toward zero and larger values
      // stop at the ends of that range.
      PushNumber(e, vtNumber, Trunc32(PopNumber(e)));
      break;
    case tkASC:
      // The unsigned cast gives characters above 127 their codes 128 to 255 and not negative
      // numbers; the empty text gives 0.
      PushNumber(e, vtNumber, static_cast<unsigned char>(PopText(e)[0]));
      break;
    case tkLEN:
      PushNumber(e, vtNumber, double(std::strlen(PopText(e))));
      break;
    case tkVAL: {
      // Trailing blanks and control characters are left out before the text is read, and an
      // exponent is accepted here, unlike in fields.
      const char* s = PopText(e);
      size_t n = std::strlen(s);
      while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
      PushNumber(e, vtNumber, ReadNumber(s, n, true));
      break;
    }
    case tkAT: {
      // The text searched in is on top, the one searched for below it. Positions count from 1, so
      // "BC" in "ABCD" gives 2; 0 means not found, and an empty search text is never found.
      const char* t = PopText(e);
      const char* s = PopText(e);
      const char* at = s[0] ? std::strstr(t, s) : nullptr;
      PushNumber(e, vtNumber, at ? double(at - t + 1) : 0);
      break;
    }
    case tkROUND: {
      const int32_t d = Trunc32(PopNumber(e));
      PushNumber(e, vtNumber, Round(PopNumber(e), d));
      break;
    }
    case tkMOD: {
      // Both operands are cut to integers first, and the result takes the sign of the left one:
      // MOD(-7, 3) is -1.
      const int32_t b = Trunc32(PopNumber(e)), a = Trunc32(PopNumber(e));
      // MOD by 0 gives a; -1 is handled apart so that no overflow occurs.
      int32_t r = b == 0 ? a : b == -1 ? 0 : a % b;
      PushNumber(e, vtNumber, r);
      break;
    }
    case tkMIN:
    case tkMAX: {
      // Read before the pops, because MIN and MAX serve numbers and dates alike and the result has
      // to keep the operands' type.
      const int32_t type = e->working_cursor->type;
      const double b = PopNumber(e), a = PopNumber(e);
      const double r = cell.opcode == tkMAX ? (a > b ? a : b) : (a < b ? a : b);
      PushNumber(e, type, r);
      break;
    }
    default:
      break;
  }
}

// Functions on dates, and the dates of texts and of today.
void DateFunction(CompiledExpr* e, const StackCell& cell) {
  switch (cell.opcode) {
    case tkYEAR:
    case tkMONTH:
    case tkDAY:
    case tkDOW: {
      const double d = PopNumber(e);
      int r = 0;
      // A blank date has no parts, so all four functions give 0 for it.
      if (!IsBlankDate(d)) {
        const std::string text = DateText(d);
        switch (cell.opcode) {
          case tkYEAR:
            r = YearOf(text);
            break;
          case tkMONTH:
            r = MonthOf(text);
            break;
          case tkDAY:
            r = DayOf(text);
            break;
          default:
            r = WeekdayOf(text);
            break;
        }
      }
      PushNumber(e, vtNumber, r);
      break;
    }
    case tkCTOD: {
      const char* s = PopText(e);
      // Only the first 10 characters count as the date.
      PushNumber(e, vtDate, TextToDayNumber(std::string(s, strnlen(s, 10))));
      break;
    }
    case tkDATE: {
      const Today today = GetToday();
      PushNumber(e, vtDate, DateToDayNumber(today.year, today.month, today.day));
      break;
    }
    case tkCDOW:
    case tkCMONTH:
    case tkDTOC:
    case tkDTOS: {
      const double d = PopNumber(e);
      switch (cell.opcode) {
        case tkCDOW:
          PushText(DayName(DateText(d)));
          break;
        case tkCMONTH:
          PushText(MonthName(DateText(d)));
          break;
        case tkDTOC:
          PushText(DateText(d));
          break;
        default: {
          char dtos[8];
          DayNumberToDtos(d, dtos);
          // The eight characters have no terminating zero, which is why the length is passed
          // along.
          PushWString(dtos, 8);
          break;
        }
      }
      break;
    }
    default:
      break;
  }
}

// Functions on the current area.
void TableFunction(CompiledExpr* e, const StackCell& cell) {
  switch (cell.opcode) {
    case tkRECNO: {
      WorkArea* wa = CurrentWorkArea();
      PushNumber(e, vtNumber, wa ? wa->table.current_record : 0);
      break;
    }
    case tkDELETED: {
      WorkArea* wa = CurrentWorkArea();
      // The first byte of a DBF record is its deletion mark, an asterisk when deleted. Without a
      // table or a loaded record the answer is false.
      PushLogical(e, wa && !wa->table.record.empty() && wa->table.record[0] == '*');
      break;
    }
    default:
      break;
  }
}

// Functions with a text as result.
void TextFunction(CompiledExpr* e, const StackCell& cell) {
  switch (cell.opcode) {
    case tkCHR: {
      // The code wraps at 256, so CHR(321) is "A". CHR(0) gives the empty text, since a zero byte
      // would end a zero-terminated value anyway.
      const char c = static_cast<char>(Trunc32(PopNumber(e)) & 0xFF);
      PushWString(&c, c ? 1 : 0);
      break;
    }
    case tkSPACE: {
      const int32_t n = std::clamp<int32_t>(Trunc32(PopNumber(e)), 0, kMaxText);
      PushWString(kBlanks, size_t(n));
      break;
    }
    case tkLOWER:
    case tkUPPER: {
      // Changed in place over the length it has, so neither the cell nor the pool position needs
      // an update.
      char* s = Top(e);
      if (cell.opcode == tkUPPER) {
        platform::CharUpperBuff(s, std::strlen(s));
      } else {
        platform::CharLowerBuff(s, std::strlen(s));
      }
      break;
    }
    case tkLTRIM: {
      char* s = Top(e);
      const size_t n = std::strlen(s), skip = std::strspn(s, " ");
      // The move leaves the terminating zero behind; SetTopLength writes it at the new end.
      std::memmove(s, s + skip, n - skip);
      SetTopLength(e, s, n - skip);
      break;
    }
    case tkRTRIM:
    case tkTRIM: {
      char* s = Top(e);
      size_t n = std::strlen(s);
      while (n > 0 && s[n - 1] == ' ') --n;
      SetTopLength(e, s, n);
      break;
    }
    case tkSOUNDEX: {
      char code[5];
      SoundexCode(PopText(e), code);
      PushWString(code, 4);
      break;
    }
    case tkLEFT:
    case tkRIGHT: {
      // A negative count gives the empty text.
      const int32_t k = std::max<int32_t>(Trunc32(PopNumber(e)), 0);
      char* s = Top(e);
      const size_t n = std::strlen(s);
      // A count that reaches the length leaves the text whole. For RIGHT("ABCDE", 2) the tail "DE"
      // moves to the front before the cut.
      if (size_t(k) < n) {
        if (cell.opcode == tkRIGHT) std::memmove(s, s + n - size_t(k), size_t(k));
        SetTopLength(e, s, size_t(k));
      }
      break;
    }
    case tkREPLICATE: {
      const int32_t n = Trunc32(PopNumber(e));
      Replicate(PopText(e), n);
      break;
    }
    case tkSUBSTR:
      Substr(e);
      break;
    case tkSTUFF:
      Stuff(e);
      break;
    case tkIIF: {
      // Both alternatives have been evaluated and lie in the pool, the second on top. After the
      // pops the position is back at the first, so the chosen text is moved down over it, or onto
      // itself.
      char* b = PopText(e);
      char* a = PopText(e);
      const char* chosen = PopLogical(e) ? a : b;
      PushWString(chosen, std::strlen(chosen));
      break;
    }
    case tkSTR:
      // STR takes one to three arguments, so it needs the operand count that the compiler stored
      // in the cell.
      Str(e, cell.argc);
      break;
    default:
      break;
  }
}

}  // namespace

// The code must end with an opEnd cell, the loop's only stop. A single value is left at the bottom
// of the stack, with its text at the pool base, so the address in result was fixed beforehand and
// is the same after each run. The caller has to use or copy the value before this expression is
// evaluated again. A null expression gives nullptr.
void* EvaluateExpr(CompiledExpr* e) {
  if (!e) return nullptr;
  Exprs().CurrentExpr = e;
  // Starting the pool and stack afresh drops the previous result and whatever a run that broke off
  // has left behind.
  e->pool_pos = e->pool_base;
  e->static_cursor = e->static_head;
  e->working_cursor = e->working_head;
  Exprs().WorkingEmpty = true;

  // Each opcode goes to the helper of its family; an opcode without a
  // meaning does nothing.
  // clang-format off
  for (StackCell* cell = e->static_head; cell->opcode != opEnd; e->static_cursor = ++cell) {
    // Constants are the commonest cells (field numbers among them).
    if (cell->opcode == opPush) {
      // Taken ahead of the switch for speed; continue still runs the loop's step, so static_cursor
      // advances with the cell.
      PushConstant(e, *cell);
      continue;
    }
    switch (cell->opcode) {
      case opPush:
        PushConstant(e, *cell); break;
      case C_FIELD: case N_FIELD: case L_FIELD: case D_FIELD: case M_FIELD:
      case C_ALIAS_FIELD: case N_ALIAS_FIELD: case L_ALIAS_FIELD: case D_ALIAS_FIELD:
      case M_ALIAS_FIELD:
        PushFieldValue(e, *cell); break;
      case opAddNN: case opAddND: case opAddDN: case opSubNN: case opSubDN: case opSubDD:
      case opConcat: case opConcatTrim: case opMul: case opDiv: case opPower: case opNegate:
        Arithmetic(e, *cell); break;
      case opEqN: case opEqD: case opGtN: case opGtD: case opLtN: case opLtD:
      case opNeN: case opNeD: case opLeN: case opLeD: case opGeN: case opGeD:
        CompareNumbers(e, *cell); break;
      case opEqC: case opExactEq: case opContained: case opGtC: case opLtC: case opNeC:
      case opLeC: case opGeC:
        CompareTexts(e, *cell); break;
      case opEqL: case opNeL: case opOr: case opAnd: case opNot:
        CombineLogicals(e, *cell); break;
      case tkABS: case tkINT: case tkASC: case tkLEN: case tkVAL: case tkAT: case tkROUND:
      case tkMOD: case tkMIN: case tkMAX:
        NumericFunction(e, *cell); break;
      case tkYEAR: case tkMONTH: case tkDAY: case tkDOW: case tkCTOD: case tkDATE:
      case tkCDOW: case tkCMONTH: case tkDTOC: case tkDTOS:
        DateFunction(e, *cell); break;
      case tkRECNO: case tkDELETED:
        TableFunction(e, *cell); break;
      case tkCHR: case tkSPACE: case tkLOWER: case tkUPPER: case tkLTRIM: case tkRTRIM:
      case tkTRIM: case tkSOUNDEX: case tkLEFT: case tkRIGHT: case tkREPLICATE: case tkSUBSTR:
      case tkSTUFF: case tkIIF: case tkSTR:
        TextFunction(e, *cell); break;
      default:
        break;
    }
  }
  // clang-format on
  return e->result;
}

}  // namespace qv
