// Scatter and gather between the record text and the typed record image.
#include "engine/table/recimage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/real48.h"
#include "engine/table/fieldcodec.h"

namespace qv {

namespace {

enum class SlotKind { Text, Date, Real, Integer, Memo, Logical };

SlotKind KindOf(const DbfField& f) {
  switch (f.type) {
    case 'D':
      return SlotKind::Date;
    case 'N':
    case 'F':
      return f.decimals > 0 ? SlotKind::Real : SlotKind::Integer;
    case 'M':
      return SlotKind::Memo;
    case 'L':
      return SlotKind::Logical;
    default:
      return SlotKind::Text;
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

bool AllAsterisks(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; });
}

// The decimal number the whole of `s` spells ("." as the decimal point, an
// optional sign, an optional exponent as other writers put into F fields);
// anything else reads as 0.
double ParseNumber(std::string_view s) {
  s = Trim(s);
  if (s.empty() || AllAsterisks(s)) return 0.0;
  // The common case, plain decimal digits with at most 15 of them: the digits
  // as a whole number divided by a power of ten. Both are exact doubles, so
  // the one rounding of the division gives the double nearest the text, as
  // from_chars would, at a fraction of its cost.
  {
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    const bool minus = s[0] == '-';
    if (minus || s[0] == '+') i = 1;
    uint64_t digits = 0;
    int count = 0;
    int decimals = -1;  // -1: no point seen
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c >= '0' && c <= '9') {
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
        ++count;
        if (decimals >= 0) ++decimals;
      } else if (c == '.' && decimals < 0) {
        decimals = 0;
      } else {
        break;
      }
    }
    if (i == s.size() && count > 0 && count <= 15) {
      const double v = static_cast<double>(digits) / kTens[decimals > 0 ? decimals : 0];
      return minus ? -v : v;
    }
  }
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0.0;
  double value = 0.0;
  auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return 0.0;
  return negative ? -value : value;
}

// Whole numbers held in 32 bits: a number with a fraction is rounded, one
// beyond the range is held at the nearest end of it.
int32_t ParseInteger(std::string_view s) {
  double v = ParseNumber(s);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::lround(v));
}

// Writes the `n` characters of `text` right-aligned into the field, or
// asterisks when they do not fit (without asterisks, the first characters).
void PutRightAligned(const char* text, size_t n, uint8_t* out, size_t width, bool asterisks) {
  if (n > width) {
    if (asterisks) {
      std::memset(out, '*', width);
    } else {
      std::memcpy(out, text, width);
    }
    return;
  }
  size_t pad = width - n;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, n);
}

// Whether a number field's text spells a decimal number (a sign, digits,
// at most one point); blank fields and asterisks do not.
bool IsDecimalText(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const size_t point = text.find('.');
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
         (point == std::string_view::npos || text.find('.', point + 1) == std::string_view::npos) &&
         text.find_first_of("0123456789") != std::string_view::npos;
}

// What a gather leaves alone when the slot is unchanged: a decimal number,
// or the asterisks of one too wide; a blank field is written as the value.
bool HoldsNumber(const uint8_t* bytes, size_t length) {
  std::string_view text = Trim(std::string_view(reinterpret_cast<const char*>(bytes), length));
  return IsDecimalText(text) || AllAsterisks(text);
}

// Whether an unchanged number keeps its stored text: a number always; a
// blank field (no value) only in a record rewritten in place.
bool KeepsNumberText(const uint8_t* bytes, size_t length, GatherUnchanged unchanged) {
  if (HoldsNumber(bytes, length)) return true;
  return unchanged == GatherUnchanged::KeepText &&
         Trim(std::string_view(reinterpret_cast<const char*>(bytes), length)).empty();
}

// Room for any 6-byte real in fixed notation: a sign, 39 integer digits, the
// point and up to 255 decimals.
constexpr size_t kFixedRoom = 320;

// The digits of q into `out`, at least `min_digits` of them (zeros in front).
size_t UnsignedDigits(uint64_t q, size_t min_digits, char* out) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, q);
  (void)ec;
  size_t n = static_cast<size_t>(end - digits);
  size_t zeros = min_digits > n ? min_digits - n : 0;
  std::memset(out, '0', zeros);
  std::memcpy(out + zeros, digits, n);
  return zeros + n;
}

// The exact value of the six bytes times 10^decimals, rounded to the nearest
// whole number with ties to even, when it can be had in 64-bit integers.
bool ScaledReal48(const uint8_t* in, int decimals, uint64_t* q) {
  if (decimals > 19) return false;
  if (in[0] == 0) {
    *q = 0;
    return true;
  }
  uint64_t mantissa = in[5] & 0x7F;
  for (int i = 4; i >= 1; --i) mantissa = (mantissa << 8) | in[i];
  mantissa |= uint64_t{1} << 39;  // the value is mantissa * 2^(in[0] - 129 - 39)
  const int exponent = in[0] - 129 - 39;
  uint64_t power = 1;
  for (int i = 0; i < decimals; ++i) power *= 10;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * power;  // < 2^104
  unsigned __int128 result;
  if (exponent >= 0) {
    if (exponent >= 24) return false;
    result = scaled << exponent;
  } else {
    const int shift = -exponent;
    if (shift >= 127) {
      result = 0;  // below half of one unit
    } else {
      result = scaled >> shift;
      const unsigned __int128 rest = scaled - (result << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      if (rest > half || (rest == half && (result & 1) != 0)) ++result;
    }
  }
  if (result > UINT64_MAX) return false;
  *q = static_cast<uint64_t>(result);
  return true;
}

// The value of a 6-byte real in fixed notation with exactly `decimals`
// decimals, rounded to nearest with ties to even, into `out` (kFixedRoom
// bytes); returns the length. A negative value that rounds to zero is written
// without its sign.
size_t FixedText(const uint8_t* real, int decimals, char* out) {
  uint64_t q = 0;
  if (ScaledReal48(real, decimals, &q)) {
    size_t n = 0;
    if (q != 0 && (real[5] & 0x80) != 0) out[n++] = '-';
    const size_t d = static_cast<size_t>(decimals);
    char digits[48];
    size_t k = UnsignedDigits(q, d + 1, digits);
    std::memcpy(out + n, digits, k - d);
    n += k - d;
    if (d > 0) {
      out[n++] = '.';
      std::memcpy(out + n, digits + k - d, d);
      n += d;
    }
    return n;
  }
  int written = std::snprintf(out, kFixedRoom, "%.*f", decimals, DecodeReal48(real));
  size_t n = written < 0 ? 0 : std::min<size_t>(static_cast<size_t>(written), kFixedRoom - 1);
  if (n > 0 && out[0] == '-' &&
      std::string_view(out, n).find_first_not_of("-0.") == std::string_view::npos) {
    std::memmove(out, out + 1, --n);
  }
  return n;
}

// The eight characters of a record date, padded with blanks when a foreign
// file declares the field shorter.
void RecordDate(const uint8_t* bytes, size_t length, char dtos[8]) {
  std::memset(dtos, ' ', 8);
  std::memcpy(dtos, bytes, std::min<size_t>(length, 8));
}

// The display text of eight record date characters in the current layout
// (8 characters, 10 with the century); returns the length.
size_t DisplayDate(const char* dtos, char* out) {
  const char* year = Dates().CenturyOn ? dtos : dtos + 2;
  const size_t ylen = Dates().CenturyOn ? 4 : 2;
  const char* month = dtos + 4;
  const char* day = dtos + 6;
  const char* first;
  const char* second;
  const char* third;
  size_t first_len = 2;
  size_t third_len = 2;
  char sep;
  switch (Dates().DateFormatCode) {
    case 0:
      first = month, second = day, third = year, third_len = ylen, sep = '/';
      break;
    case 1:
      first = year, first_len = ylen, second = month, third = day, sep = '.';
      break;
    case 2:
      first = day, second = month, third = year, third_len = ylen, sep = '/';
      break;
    case 3:
      first = day, second = month, third = year, third_len = ylen, sep = '-';
      break;
    default:
      first = day, second = month, third = year, third_len = ylen, sep = '.';
      break;
  }
  char* p = out;
  std::memcpy(p, first, first_len);
  p += first_len;
  *p++ = sep;
  std::memcpy(p, second, 2);
  p += 2;
  *p++ = sep;
  std::memcpy(p, third, third_len);
  p += third_len;
  return static_cast<size_t>(p - out);
}

bool IsBlankPicture(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() != 8 && s.size() != 10) return false;
  if (s.find_first_not_of(' ') == std::string_view::npos) return true;
  for (char sep : {'/', '-', '.'}) {
    if (s[2] != sep || s[5] != sep) continue;
    bool blank = true;
    for (size_t i = 0; i < s.size() && blank; ++i) blank = i == 2 || i == 5 || s[i] == ' ';
    if (blank) return true;
  }
  return false;
}

// Room for the text of any date slot (a length byte counts up to 255).
constexpr size_t kDateRoom = 260;

// The record's eight characters for the display text of a date slot.
void DtosFromDisplay(const char* slot_text, size_t size, char result[8]) {
  const size_t expected = Dates().CenturyOn ? 10 : 8;
  char text[kDateRoom];
  std::memcpy(text, slot_text, size);
  if (size != 0 && size != expected) {
    std::string check(slot_text, size);
    if (!ValidateDateText(check)) check.clear();
    size = std::min(check.size(), kDateRoom - 12);
    std::memcpy(text, check.data(), size);
  }
  if (IsBlankPicture(std::string_view(text, size))) {
    std::memset(result, ' ', 8);
    return;
  }
  const size_t ylen = Dates().CenturyOn ? 4 : 2;
  if (size < 12) std::memset(text + size, ' ', 12 - size);
  auto at = [&](size_t from) { return text + from - 1; };  // positions count from 1
  const char* year;
  const char* month;
  const char* day;
  switch (Dates().DateFormatCode) {
    case 0:
      year = at(7), month = at(1), day = at(4);
      break;
    case 1:
      year = at(1), month = at(ylen + 2), day = at(ylen + 5);
      break;
    default:
      year = at(7), month = at(4), day = at(1);
      break;
  }
  // Year, month and day, behind the century of a two-digit year.
  char joined[16];
  size_t n = 0;
  if (ylen == 2) {
    int yy = 0;
    std::from_chars(year, year + 2, yy);
    char century[16];
    auto [end, ec] = std::to_chars(century, century + sizeof century, CenturyOf(yy));
    (void)ec;
    n = std::min<size_t>(static_cast<size_t>(end - century), 2);
    std::memcpy(joined, century, n);
  }
  std::memcpy(joined + n, year, ylen);
  n += ylen;
  std::memcpy(joined + n, month, 2);
  n += 2;
  std::memcpy(joined + n, day, 2);
  n += 2;
  if (n < 8) std::memset(joined + n, ' ', 8 - n);
  // Only a date of the calendar is stored: a text of the layout's length
  // that names none ("memo one", 02/30/98) would otherwise be sliced into
  // eight characters that every reader of the table refuses.
  bool digits = n == 8;
  for (size_t i = 0; i < 8 && digits; ++i) digits = joined[i] >= '0' && joined[i] <= '9';
  auto number = [&](size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) v = v * 10 + (joined[i] - '0');
    return v;
  };
  if (!digits || number(0, 4) < 1 || DayOfYear(number(0, 4), number(4, 2), number(6, 2)) <= 0) {
    std::memset(result, ' ', 8);
    return;
  }
  std::memcpy(result, joined, 8);
}

}  // namespace

size_t TextSlotChars(const DbfField& field) {
  return std::min<size_t>(field.length, kMaxTextSlot);
}

size_t SlotSize(const DbfField& field) {
  if (field.storage != FieldStorage::Text) return BinarySlotSize(field);
  switch (KindOf(field)) {
    case SlotKind::Text:
      return TextSlotChars(field) + 1;
    case SlotKind::Date:
      return static_cast<size_t>(field.length) + 3;
    case SlotKind::Real:
      return kReal48Size;
    case SlotKind::Integer:
    case SlotKind::Memo:
      return 4;
    case SlotKind::Logical:
      return 1;
  }
  return 0;
}

size_t RecordImageSize(const DbfFile& dbf) {
  return SlotOffset(dbf, dbf.field_count + 1) + dbf.null_flags.length;
}

bool ImageFieldNull(const DbfFile& dbf, const uint8_t* image, const DbfField& field) {
  return FieldIsNull(
      NullFlags{static_cast<uint16_t>(SlotOffset(dbf, dbf.field_count + 1)), dbf.null_flags.length},
      field, image);
}

void SetImageFieldNull(const DbfFile& dbf, uint8_t* image, const DbfField& field, bool null) {
  SetFieldNull(
      NullFlags{static_cast<uint16_t>(SlotOffset(dbf, dbf.field_count + 1)), dbf.null_flags.length},
      field, image, null);
}

size_t SlotOffset(const DbfFile& dbf, int n) {
  if (n <= 0) return 0;
  size_t offset = 1;
  const int last = std::min<int>(n - 1, static_cast<int>(dbf.fields.size()));
  for (int i = 0; i < last; ++i) offset += SlotSize(dbf.fields[i]);
  return offset;
}

void ScatterField(const DbfField& field, const uint8_t* bytes, uint8_t* slot) {
  if (field.storage != FieldStorage::Text) {
    // Alone, without the record's _NullFlags: no null, V and Q at full length.
    ScatterBinaryField(NullFlags(), field, bytes - field.position, slot);
    return;
  }
  const size_t length = field.length;
  std::string_view text(reinterpret_cast<const char*>(bytes), length);
  switch (KindOf(field)) {
    case SlotKind::Text: {
      const size_t n = TextSlotChars(field);
      slot[0] = static_cast<uint8_t>(n);
      std::memcpy(slot + 1, bytes, n);
      break;
    }
    case SlotKind::Date: {
      char dtos[8];
      char display[10];
      RecordDate(bytes, length, dtos);
      size_t n = std::min(DisplayDate(dtos, display), SlotSize(field) - 1);
      slot[0] = static_cast<uint8_t>(n);
      std::memcpy(slot + 1, display, n);
      break;
    }
    case SlotKind::Real:
      EncodeReal48(ParseNumber(text), slot);
      break;
    case SlotKind::Integer:
    case SlotKind::Memo:
      EncodeFixedInt32(slot, ParseInteger(text));
      break;
    case SlotKind::Logical: {
      char c = length > 0 ? static_cast<char>(bytes[0]) : ' ';
      slot[0] = LogicalTextTrue(c) ? 1 : 0;
      break;
    }
  }
}

void GatherField(const DbfField& field, const uint8_t* slot, uint8_t* bytes,
                 GatherUnchanged unchanged) {
  if (field.storage != FieldStorage::Text) {
    GatherBinaryField(NullFlags(), field, slot, bytes - field.position);
    return;
  }
  const size_t length = field.length;
  switch (KindOf(field)) {
    case SlotKind::Text: {
      size_t n = std::min<size_t>(slot[0], length);
      // A field wider than its slot keeps the bytes the slot cannot show as
      // long as the slot still shows what the field holds.
      if (length > kMaxTextSlot && n == kMaxTextSlot && std::memcmp(bytes, slot + 1, n) == 0) break;
      std::memcpy(bytes, slot + 1, n);
      std::memset(bytes + n, ' ', length - n);
      break;
    }
    case SlotKind::Date: {
      size_t n = std::min<size_t>(slot[0], SlotSize(field) - 1);
      const char* text = reinterpret_cast<const char*>(slot + 1);
      char dtos[8];
      // Without the century the display text cannot tell 1899 from 1999. A
      // slot that still shows what the field holds keeps the stored date, so
      // storing a record never moves an untouched date into the window (nor
      // loses one in a field shorter than its display text).
      uint8_t stored[kDateRoom];
      ScatterField(field, bytes, stored);
      if (stored[0] == slot[0] && std::memcmp(stored + 1, slot + 1, stored[0]) == 0) break;
      DtosFromDisplay(text, n, dtos);
      size_t k = std::min<size_t>(8, length);
      std::memcpy(bytes, dtos, k);
      std::memset(bytes + k, ' ', length - k);
      break;
    }
    case SlotKind::Real: {
      // A value unchanged since the field was scattered keeps its stored
      // text, every digit of it, whatever the 6-byte real could hold.
      uint8_t stored[kReal48Size];
      ScatterField(field, bytes, stored);
      if (DecodeReal48(stored) == DecodeReal48(slot) && KeepsNumberText(bytes, length, unchanged))
        break;
      char text[kFixedRoom];
      PutRightAligned(text, FixedText(slot, field.decimals, text), bytes, length, true);
      break;
    }
    case SlotKind::Integer:
    case SlotKind::Memo: {
      // As for reals: an unchanged value keeps its stored text (numbers
      // beyond 32 bits among them).
      const bool memo = KindOf(field) == SlotKind::Memo;
      uint8_t stored[4];
      ScatterField(field, bytes, stored);
      const int32_t value = DecodeFixedInt32(slot);
      if (DecodeFixedInt32(stored) == value &&
          KeepsNumberText(bytes, length, memo ? GatherUnchanged::KeepText : unchanged))
        break;
      // No memo is a blank field, as other programs write it and expect
      // it: some of them take a 0 for block 0 and show its bytes.
      if (memo && value == 0) {
        std::memset(bytes, ' ', length);
        break;
      }
      char text[16];
      auto [end, ec] = std::to_chars(text, text + sizeof text, value);
      (void)ec;
      PutRightAligned(text, static_cast<size_t>(end - text), bytes, length, !memo);
      break;
    }
    case SlotKind::Logical:
      if (length == 0) break;
      // A record rewritten in place keeps the letter that still says what
      // the slot says (a "?" or blank of another program among them).
      if (unchanged == GatherUnchanged::KeepText &&
          LogicalTextTrue(static_cast<char>(bytes[0])) == (slot[0] != 0))
        break;
      bytes[0] = slot[0] != 0 ? 'T' : 'F';
      break;
  }
}

NumberFit PutNumberText(const DbfField& field, std::string_view clean, uint8_t* bytes) {
  const size_t width = field.length;
  const size_t decimals = field.decimals;
  bool negative = false;
  if (!clean.empty() && clean.front() == '-') {
    negative = true;
    clean.remove_prefix(1);
  }
  size_t point = clean.find('.');
  std::string_view whole = clean.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : clean.substr(point + 1);
  if (size_t second = fraction.find('.'); second != std::string_view::npos)
    fraction = fraction.substr(0, second);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (whole.empty()) whole = "0";
  // Wider than the field before any decimal: asterisks (this also bounds
  // the digits below by the field width).
  if (whole.size() + (negative ? 1 : 0) > width) {
    std::memset(bytes, '*', width);
    return NumberFit::TooWide;
  }
  // The digits of the result, without the point: whole part, then the kept
  // decimals padded with zeros; one place in front for a carry.
  char digit_room[2 * 256 + 2];
  char* digits = digit_room + 1;
  size_t whole_digits = whole.size();
  size_t count = whole.size();
  std::memcpy(digits, whole.data(), count);
  const size_t kept = std::min(fraction.size(), decimals);
  if (kept > 0) std::memcpy(digits + count, fraction.data(), kept);
  count += kept;
  std::memset(digits + count, '0', decimals - kept);
  count += decimals - kept;
  std::string_view rest = fraction.substr(kept);
  NumberFit fit = NumberFit::Exact;
  if (rest.find_first_not_of('0') != std::string_view::npos) {
    fit = NumberFit::Rounded;
    if (decimals > 0) {
      // Half to even: up beyond the half, and at the half when the last kept
      // digit is odd.
      const bool beyond = rest.substr(1).find_first_not_of('0') != std::string_view::npos;
      const bool odd = ((digits[count - 1] - '0') & 1) != 0;
      if (rest[0] > '5' || (rest[0] == '5' && (beyond || odd))) {
        size_t i = count;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) {
          *--digits = '1';  // the carry: a 1 in front
          ++count;
          ++whole_digits;
        } else {
          ++digits[i - 1];
        }
      }
    }
  }
  bool zero = true;
  for (size_t i = 0; i < count && zero; ++i) zero = digits[i] == '0';
  char text[2 * 256 + 4];
  size_t n = 0;
  if (negative && !zero) text[n++] = '-';
  std::memcpy(text + n, digits, whole_digits);
  n += whole_digits;
  if (decimals > 0) {
    text[n++] = '.';
    std::memcpy(text + n, digits + whole_digits, decimals);
    n += decimals;
  }
  if (n > width) {
    std::memset(bytes, '*', width);
    return NumberFit::TooWide;
  }
  PutRightAligned(text, n, bytes, width, true);
  return fit;
}

std::string StoredNumberText(const DbfField& field, const uint8_t* bytes) {
  std::string_view text =
      Trim(std::string_view(reinterpret_cast<const char*>(bytes), field.length));
  // A decimal number as other programs write it: a sign, digits, a point.
  if (IsDecimalText(text)) return std::string(text.front() == '+' ? text.substr(1) : text);
  char out[kFixedRoom];
  uint8_t real[kReal48Size];
  EncodeReal48(0.0, real);
  return std::string(out, FixedText(real, field.decimals, out));
}

namespace {

// Covers every field of the table; only foreign files whose record length
// falls short of their fields need the extra blanks.
size_t RecordNeeded(const DbfFile& dbf) {
  size_t need = std::max<size_t>(dbf.record_length, 1);
  for (const DbfField& f : dbf.fields) need = std::max<size_t>(need, f.position + f.length);
  return need;
}

}  // namespace

namespace {

// The record's _NullFlags into the image after its last slot.
void ScatterNulls(const DbfFile& dbf, const uint8_t* record, uint8_t* tail) {
  if (dbf.null_flags.length != 0)
    std::memcpy(tail, record + dbf.null_flags.position, dbf.null_flags.length);
}

// One field of the record into its slot; binary fields with the record's
// null and length bits.
void ScatterOne(const DbfFile& dbf, const DbfField& f, const uint8_t* record, uint8_t* slot) {
  if (f.storage != FieldStorage::Text) {
    ScatterBinaryField(dbf.null_flags, f, record, slot);
  } else {
    ScatterField(f, record + f.position, slot);
  }
}

}  // namespace

void ScatterRecord(const DbfFile& dbf, uint8_t* image) {
  if (image == nullptr || dbf.virtual_request.is_virtual) return;
  const std::vector<uint8_t>* rec = &dbf.record;
  std::vector<uint8_t> padded;
  // Each field is checked against the buffer as it is scattered (one walk
  // over the fields, not two); a record that falls short of its fields, as
  // only foreign files give, is scattered again from a padded copy.
  if (!rec->empty()) {
    image[0] = (*rec)[0] == '*' ? 1 : 0;
    uint8_t* slot = image + 1;
    const size_t size = rec->size();
    bool whole = true;
    for (const DbfField& f : dbf.fields) {
      if (size_t(f.position) + f.length > size) {
        whole = false;
        break;
      }
      ScatterOne(dbf, f, rec->data(), slot);
      slot += SlotSize(f);
    }
    if (whole) {
      ScatterNulls(dbf, rec->data(), slot);
      return;
    }
  }
  padded = *rec;
  padded.resize(RecordNeeded(dbf), ' ');
  rec = &padded;
  image[0] = (*rec)[0] == '*' ? 1 : 0;
  uint8_t* slot = image + 1;
  for (const DbfField& f : dbf.fields) {
    ScatterOne(dbf, f, rec->data(), slot);
    slot += SlotSize(f);
  }
  ScatterNulls(dbf, rec->data(), slot);
}

void GatherRecord(DbfFile& dbf, const uint8_t* image, GatherUnchanged unchanged) {
  if (image == nullptr || dbf.virtual_request.is_virtual) return;
  if (dbf.record.size() < RecordNeeded(dbf)) dbf.record.resize(RecordNeeded(dbf), ' ');
  dbf.record[0] = image[0] != 0 ? '*' : ' ';
  const uint8_t* slot = image + 1;
  uint8_t* record = dbf.record.data();
  for (const DbfField& f : dbf.fields) {
    if (f.null_bit >= 0 && ImageFieldNull(dbf, image, f)) {
      // No value: the field's bytes empty (a text keeps its blanks).
      if (f.storage != FieldStorage::Text) std::memset(record + f.position, 0, f.length);
      SetFieldNull(dbf.null_flags, f, record, true);
    } else if (f.storage != FieldStorage::Text) {
      GatherBinaryField(dbf.null_flags, f, slot, record);
    } else {
      GatherField(f, slot, record + f.position, unchanged);
      SetFieldNull(dbf.null_flags, f, record, false);
    }
    slot += SlotSize(f);
  }
}

}  // namespace qv
