// Binary field values of Visual FoxPro and dBASE 7 tables, and null values.
#include "engine/table/fieldcodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/services/coding.h"
#include "engine/services/dates.h"

namespace qv {

namespace {

// 24 * 60 * 60 * 1000. A valid DayAndTime keeps `ms` from 0 to one less than this.
constexpr int32_t kMsPerDay = 86400000;
constexpr size_t kDateTimeWidth = 23;  // YYYY-MM-DD HH:MM:SS.mmm
// Flipping the top bit moves the negative integers below the others in unsigned byte order.
constexpr uint32_t kSign32 = 0x80000000u;
constexpr uint64_t kSign64 = 0x8000000000000000ull;

// The high half comes first, so that comparing the stored bytes one by one compares the numbers.
uint64_t DecodeFixed64BE(const uint8_t* p) {
  return (static_cast<uint64_t>(DecodeFixed32BE(p)) << 32) | DecodeFixed32BE(p + 4);
}

void EncodeFixed64BE(uint8_t* p, uint64_t v) {
  EncodeFixed32BE(p, static_cast<uint32_t>(v >> 32));
  EncodeFixed32BE(p + 4, static_cast<uint32_t>(v));
}

// Must be asked before the ordered decoders, because they would turn the zero bytes of a missing
// value into a number or a NaN.
bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// dBASE 7 keeps its numbers so that their bytes sort as the values do: a
// non-negative double has its sign bit set, a negative one all bits turned.
// All zero bytes are a field without a value.
double DecodeOrderedDouble(const uint8_t* p) {
  // The stored top bit tells which way the value was turned: set means non-negative, and only that
  // bit is flipped back; clear means negative, and all bits are. Eight zero bytes would come out
  // as all ones, a NaN, so callers test AllZero first.
  uint64_t raw = DecodeFixed64BE(p);
  raw = (raw & kSign64) != 0 ? raw ^ kSign64 : ~raw;
  double v;
  std::memcpy(&v, &raw, sizeof v);
  return v;
}

// The inverse of DecodeOrderedDouble. 1.0 is 3FF0000000000000 and is stored as BFF0000000000000;
// -1.0 is BFF0000000000000 and is stored as 400FFFFFFFFFFFFF, which sorts before it.
void EncodeOrderedDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  EncodeFixed64BE(p, (bits & kSign64) == 0 ? bits | kSign64 : ~bits);
}

// Four zero bytes would decode to INT32_MIN, so callers that care about a missing value test
// AllZero first.
int32_t DecodeOrderedInt(const uint8_t* p) {
  return static_cast<int32_t>(DecodeFixed32BE(p) ^ kSign32);
}

// -1 is stored as 7FFFFFFF, 0 as 80000000 and 1 as 80000001, so 0 stays distinct from the all-zero
// bytes of a missing value.
void EncodeOrderedInt(uint8_t* p, int32_t v) {
  EncodeFixed32BE(p, static_cast<uint32_t>(v) ^ kSign32);
}

// Reads one bit of the record's flag bytes, lowest bit first: bit 10 is mask 0x04 of the second
// byte. A negative number means the field has no such bit; that, and a number beyond the flag
// bytes, reads as not set.
bool Bit(const NullFlags& t, const uint8_t* record, int bit) {
  if (bit < 0 || t.length == 0 || bit >= 8 * t.length) return false;
  return (record[t.position + bit / 8] & (1u << (bit % 8))) != 0;
}

// Uses the same numbering and bounds as Bit. For a field without the bit this does nothing, so
// callers may call it without checking whether the field is nullable.
void SetBit(const NullFlags& t, uint8_t* record, int bit, bool on) {
  if (bit < 0 || t.length == 0 || bit >= 8 * t.length) return;
  uint8_t& b = record[t.position + bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

bool IsVariable(const DbfField& f) {
  return f.storage == FieldStorage::VarChar || f.storage == FieldStorage::VarBinary;
}

// The bytes a V or Q field holds: all of them, or, with its length bit set,
// as many as its last byte says.
std::string_view VariableBytes(const NullFlags& t, const DbfField& f, const uint8_t* record) {
  const uint8_t* p = record + f.position;
  size_t n = f.length;
  // With the bit set, the last byte is the count and not part of the value, so a count from a
  // damaged record is held to length - 1 and the view stays inside the field.
  if (Bit(t, record, f.length_bit)) n = std::min<size_t>(p[f.length - 1], f.length - 1u);
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Stores `bytes` (at most the field's length) into a V or Q field.
void PutVariableBytes(const NullFlags& t, const DbfField& f, std::string_view bytes,
                      uint8_t* record) {
  uint8_t* p = record + f.position;
  const size_t n = std::min<size_t>(bytes.size(), f.length);
  if (n > 0) std::memcpy(p, bytes.data(), n);
  // A value that fills the field leaves no byte for a count, so the cleared bit says that all
  // bytes belong to it. In a field of 10 bytes, "abcdefghij" takes this path.
  if (n == f.length) {
    SetBit(t, record, f.length_bit, false);
    return;
  }
  if (f.length_bit < 0) {
    // A table without the length bit: the rest is blank.
    std::memset(p + n, f.storage == FieldStorage::VarChar ? ' ' : 0, f.length - n);
    return;
  }
  // The unused bytes are zeroed before the count goes into the last of them; the other order would
  // wipe the count. "abc" in a field of 10 bytes becomes the three letters, six zeros and a 3,
  // with the length bit set.
  std::memset(p + n, 0, f.length - n);
  p[f.length - 1] = static_cast<uint8_t>(n);
  SetBit(t, record, f.length_bit, true);
}

// Brings both storages to a day and a time of day. DateTime holds them as two 32-bit integers; the
// other is a single ordered double of milliseconds counted from day 0. Missing, non-finite,
// negative or huge values leave day 0, which is no date.
DayAndTime ReadDayAndTime(const DbfField& f, const uint8_t* p) {
  DayAndTime v;
  if (f.storage == FieldStorage::DateTime) {
    v.day = DecodeFixedInt32(p);
    v.ms = DecodeFixedInt32(p + 4);
  } else if (!AllZero(p, 8)) {
    const double ms = DecodeOrderedDouble(p);
    // The upper limit keeps the cast below in range: 1e17 / 86400000 is about 1.16e9, which fits
    // 32 bits.
    if (std::isfinite(ms) && ms >= 0 && ms < 1e17) {
      // For example, 211813531200000 / 86400000 is 2451545.5, which gives day 2451545 and a rest
      // of 43200000 ms, noon.
      const double day = std::floor(ms / kMsPerDay);
      v.day = static_cast<int32_t>(day);
      v.ms = static_cast<int32_t>(std::llround(ms - day * kMsPerDay));
    }
  }
  // A time outside the day, as a damaged record may hold, is read as midnight, so DateTimeText can
  // split it without further checks.
  if (v.ms < 0 || v.ms >= kMsPerDay) v.ms = 0;
  return v;
}

// The inverse of ReadDayAndTime. No date is written as eight zero bytes in both storages, whatever
// time `v` carries, so that an empty value has a single form.
void WriteDayAndTime(const DbfField& f, DayAndTime v, uint8_t* p) {
  if (f.storage == FieldStorage::DateTime) {
    EncodeFixedInt32(p, v.day);
    EncodeFixedInt32(p + 4, v.day == 0 ? 0 : v.ms);
  } else if (v.day == 0) {
    std::memset(p, 0, 8);
  } else {
    EncodeOrderedDouble(p, static_cast<double>(v.day) * kMsPerDay + v.ms);
  }
}

// The shortest text that reads back as the same double, or with exactly
// `decimals` decimals.
std::string DoubleText(double v, int decimals) {
  if (!std::isfinite(v)) return std::string();
  char text[64];
  // A fixed form that does not fit the buffer, such as 1e100 with two decimals, falls through to
  // the shortest form below. With two decimals 2.5 gives "2.50"; with none it gives "2.5".
  std::to_chars_result r{};
  if (decimals > 0) {
    r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) return std::string(text, r.ptr);
  }
  r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// Works on whole ten-thousandths without going through a double, so that no digit is lost: -123456
// gives "-12.3456". The sign is put in front separately, since an amount like -5 has a whole part
// of 0 and must still read "-0.0005".
std::string CurrencyText(int64_t units) {
  const bool negative = units < 0;
  // Negated as an unsigned number, because -INT64_MIN does not fit a signed one.
  const uint64_t magnitude = negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(units)
                                      : static_cast<uint64_t>(units);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%04u", static_cast<unsigned>(magnitude % 10000));
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

// Strips NUL bytes as well as blanks, since both occur as padding.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A decimal number: an optional sign, digits, at most one point with digits
// around it. `whole` and `fraction` get the digits.
bool SplitDecimal(std::string_view s, bool* negative, std::string_view* whole,
                  std::string_view* fraction) {
  *negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    *negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const size_t point = s.find('.');
  *whole = s.substr(0, point);
  *fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  // An empty part passes, so "5." and ".5" are accepted, while the test below refuses "." and a
  // lone sign. A second point ends up in the fraction and fails here.
  auto digits = [](std::string_view d) {
    return d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return !(whole->empty() && fraction->empty()) && digits(*whole) && digits(*fraction);
}

// The integer `s` spells within [lo, hi] after scaling by 10^scale (the
// fraction may have at most `scale` digits, trailing zeros aside).
bool ParseScaled(std::string_view s, int scale, int64_t lo, int64_t hi, int64_t* out) {
  bool negative = false;
  std::string_view whole, fraction;
  if (!SplitDecimal(s, &negative, &whole, &fraction)) return false;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Checked after the trailing zeros are gone: with scale 0, "7.00" is the whole number 7 but
  // "7.5" is refused rather than rounded.
  if (fraction.size() > static_cast<size_t>(scale)) return false;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // No 64-bit number has more than 19 digits. The limit also keeps the 128-bit sum from
  // overflowing: 19 digits and a scale of 4 stay below 10^23.
  if (whole.size() > 19) return false;
  unsigned __int128 v = 0;
  for (char c : whole) v = v * 10 + static_cast<unsigned>(c - '0');
  // Appends exactly `scale` digits, with zeros once the fraction runs out: "12.5" with scale 4
  // goes 12, 125, 1250, 12500, 125000.
  for (int i = 0; i < scale; ++i) {
    const size_t k = static_cast<size_t>(i);
    v = v * 10 + (k < fraction.size() ? static_cast<unsigned>(fraction[k] - '0') : 0u);
  }
  // The sign is applied in 128 bits, so INT64_MIN, whose magnitude exceeds INT64_MAX, still passes
  // the range test.
  const __int128 signed_v = negative ? -static_cast<__int128>(v) : static_cast<__int128>(v);
  if (signed_v < lo || signed_v > hi) return false;
  *out = static_cast<int64_t>(signed_v);
  return true;
}

bool ParseDouble(std::string_view s, double* out) {
  bool negative = false;
  std::string_view whole, fraction;
  std::string_view body = s;
  // std::from_chars does not accept a leading plus sign.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // Digits with an optional exponent, as doubles are commonly written.
  const size_t e = body.find_first_of("eE");
  // Checks the part before the exponent by hand, because std::from_chars would also take "inf" and
  // "nan".
  if (!SplitDecimal(body.substr(0, e), &negative, &whole, &fraction)) return false;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), *out);
  // The whole text must be used up: for "1e" the conversion stops before the "e", and the text is
  // refused.
  return ec == std::errc() && end == body.data() + body.size() && std::isfinite(*out);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `n` digits and gives -1 when one is missing or is no digit. The caller's range
// checks then refuse the value, so it needs no separate error path.
int Number(std::string_view s, size_t from, size_t n) {
  int v = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

bool IsBinaryField(const DbfField& f) {
  if (f.storage != FieldStorage::Text) return true;
  // The flag alone is not enough: for Text storage it counts only on C and M fields.
  return (f.flags & kFieldBinary) != 0 && (f.type == 'C' || f.type == 'M');
}

bool IsBinaryMemo(const DbfField& f) {
  // A letter other than M or blank makes the memo binary by itself; a plain memo needs the flag.
  return f.type == 'M' && ((f.letter != 'M' && f.letter != ' ') || (f.flags & kFieldBinary) != 0);
}

bool IsNumberField(const DbfField& f) {
  switch (f.storage) {
    case FieldStorage::Text:
      return f.type == 'N' || f.type == 'F';
    case FieldStorage::Int32:
    case FieldStorage::Int32Ordered:
    case FieldStorage::Double:
    case FieldStorage::DoubleOrdered:
    case FieldStorage::Currency:
      return true;
    default:
      return false;
  }
}

// The widths are those of the longest values: "-2147483648" has 11 characters,
// "-922337203685477.5808" has 21, and a block number up to 2147483647 has 10. 24 holds a double in
// its shortest form, such as "-2.2250738585072014e-308".
size_t FieldTextWidth(const DbfField& f) {
  switch (f.storage) {
    case FieldStorage::Text:
    case FieldStorage::VarChar:
      return f.length;
    case FieldStorage::Int32:
    case FieldStorage::Int32Ordered:
      return 11;
    case FieldStorage::Double:
    case FieldStorage::DoubleOrdered:
      return 24;
    case FieldStorage::Currency:
      return 21;
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp:
      return kDateTimeWidth;
    case FieldStorage::VarBinary:
      return std::min<size_t>(2u * f.length, 254);
    case FieldStorage::Block32:
      return 10;
  }
  return f.length;
}

// A field without a null bit has a negative `null_bit`, which Bit reads as not set, so it is never
// null.
bool FieldIsNull(const NullFlags& t, const DbfField& f, const uint8_t* record) {
  return Bit(t, record, f.null_bit);
}

void SetFieldNull(const NullFlags& t, const DbfField& f, uint8_t* record, bool null) {
  SetBit(t, record, f.null_bit, null);
}

// Plain integers, plain doubles and currency have no stored form for "no value", so a 0 in them
// counts as a value. A V or Q field of length zero is not empty here either, unless it is null.
bool BinaryFieldEmpty(const NullFlags& t, const DbfField& f, const uint8_t* record) {
  if (FieldIsNull(t, f, record)) return true;
  const uint8_t* p = record + f.position;
  switch (f.storage) {
    case FieldStorage::Int32Ordered:
      return AllZero(p, 4);
    case FieldStorage::DoubleOrdered:
      return AllZero(p, 8);
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp: {
      int y = 0, m = 0, d = 0;
      const DayAndTime v = ReadDayAndTime(f, p);
      return v.day == 0 || !DayNumberToDate(v.day, y, m, d);
    }
    default:
      return false;
  }
}

// The view points into `record`, so it changes with the record and must not outlive it. The null
// bit is not looked at; a caller that cares asks FieldIsNull first.
std::string_view VariableFieldBytes(const NullFlags& t, const DbfField& f, const uint8_t* record) {
  return VariableBytes(t, f, record);
}

// Gives 0 for whatever has no number to show: a null, the zero bytes of a missing ordered value, a
// NaN or an infinity, and a storage that is no number. Callers that must tell these from a real 0
// use BinaryFieldEmpty or FieldIsNull.
double BinaryNumber(const NullFlags& t, const DbfField& f, const uint8_t* record) {
  if (FieldIsNull(t, f, record)) return 0;
  const uint8_t* p = record + f.position;
  switch (f.storage) {
    case FieldStorage::Int32:
      return DecodeFixedInt32(p);
    case FieldStorage::Int32Ordered:
      return AllZero(p, 4) ? 0 : DecodeOrderedInt(p);
    case FieldStorage::Double: {
      const double v = DecodeDouble(p);
      return std::isfinite(v) ? v : 0;
    }
    case FieldStorage::DoubleOrdered: {
      const double v = AllZero(p, 8) ? 0 : DecodeOrderedDouble(p);
      return std::isfinite(v) ? v : 0;
    }
    case FieldStorage::Currency:
      // Currency is stored as whole ten-thousandths: 123456 is 12.3456. Amounts beyond 2^53 units
      // lose their last digits in the double, which is why BinaryFieldText formats the integer
      // itself.
      return static_cast<double>(static_cast<int64_t>(DecodeFixed64(p))) / 10000.0;
    default:
      return 0;
  }
}

int32_t BinaryBlock(const DbfField& f, const uint8_t* record) {
  return f.storage == FieldStorage::Block32 ? DecodeFixedInt32(record + f.position) : 0;
}

void PutBinaryBlock(const DbfField& f, int32_t block, uint8_t* record) {
  if (f.storage == FieldStorage::Block32) EncodeFixedInt32(record + f.position, block);
}

std::string DateTimeText(DayAndTime v) {
  int y = 0, m = 0, d = 0;
  if (v.day == 0 || !DayNumberToDate(v.day, y, m, d)) return std::string();
  // 45296789 ms splits into 12 h, 34 min, 56 s and 789 ms.
  const int ms = v.ms % 1000, s = v.ms / 1000 % 60, mi = v.ms / 60000 % 60, h = v.ms / 3600000;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
  // Milliseconds are left out when they are 0, so the text has 19 or 23 characters for a
  // four-digit year.
  if (ms != 0) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03d", ms);
  return std::string(text, static_cast<size_t>(n));
}

// `*v` is set to no date before anything is read and gets its parts only at the end, so a failure
// leaves no date and never half a value. An empty text succeeds as no date.
bool ParseDateTime(std::string_view s, DayAndTime* v) {
  s = Trimmed(s);
  *v = DayAndTime();
  if (s.empty()) return true;
  int y, mo, d;
  size_t at;
  // `at` is where the date ends, and it later tells the two forms apart: 10 for the dashed one, 8
  // for the compact one.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    y = Number(s, 0, 4), mo = Number(s, 5, 2), d = Number(s, 8, 2), at = 10;
  } else {
    y = Number(s, 0, 4), mo = Number(s, 4, 2), d = Number(s, 6, 2), at = 8;
  }
  if (y < 1 || mo < 1 || d < 1) return false;
  const DayNumber day = DateToDayNumber(y, mo, d);
  if (day == kBlankDayNumber) return false;
  int h = 0, mi = 0, sec = 0, ms = 0;
  if (at < s.size()) {
    std::string_view rest = s.substr(at);
    // Digits straight after a compact date are a compact time; after a blank or a "T" the time
    // must have colons.
    const bool compact = at == 8 && rest.size() >= 4 && rest[0] >= '0' && rest[0] <= '9';
    if (compact) {
      // YYYYMMDDHHMM[SS]
      h = Number(rest, 0, 2), mi = Number(rest, 2, 2);
      // Only four or six digits make a compact time; any other length gives -1 and is refused
      // below.
      sec = rest.size() == 6 ? Number(rest, 4, 2) : rest.size() == 4 ? 0 : -1;
    } else {
      if (rest[0] != ' ' && rest[0] != 'T') return false;
      rest.remove_prefix(1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.size() < 5 || rest[2] != ':') return false;
      h = Number(rest, 0, 2), mi = Number(rest, 3, 2);
      if (rest.size() > 5) {
        if (rest[5] != ':' || rest.size() < 8) return false;
        sec = Number(rest, 6, 2);
        if (rest.size() > 8) {
          if (rest[8] != '.' || rest.size() < 10 || rest.size() > 12) return false;
          ms = Number(rest, 9, rest.size() - 9);
          // Scales one or two decimals up to milliseconds: ".5" becomes 500 and ".05" becomes 50.
          // The test of `ms` leaves the -1 of a failed Number alone.
          for (size_t i = rest.size() - 9; i < 3 && ms >= 0; ++i) ms *= 10;
        }
      }
    }
  }
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59 || ms < 0) return false;
  v->day = static_cast<int32_t>(day);
  v->ms = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
  return true;
}

std::string BinaryFieldText(const NullFlags& t, const DbfField& f, const uint8_t* record) {
  if (FieldIsNull(t, f, record)) return std::string();
  const uint8_t* p = record + f.position;
  switch (f.storage) {
    case FieldStorage::Int32:
    case FieldStorage::Int32Ordered:
      // BinaryNumber gives 0 for a missing value, so it has to be caught here to read as empty and
      // not as "0".
      if (f.storage == FieldStorage::Int32Ordered && AllZero(p, 4)) return std::string();
      return std::to_string(static_cast<int32_t>(BinaryNumber(t, f, record)));
    case FieldStorage::Double:
      return DoubleText(DecodeDouble(p), f.decimals);
    case FieldStorage::DoubleOrdered:
      return AllZero(p, 8) ? std::string() : DoubleText(DecodeOrderedDouble(p), f.decimals);
    case FieldStorage::Currency:
      return CurrencyText(static_cast<int64_t>(DecodeFixed64(p)));
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp:
      return DateTimeText(ReadDayAndTime(f, p));
    case FieldStorage::VarChar:
      return std::string(VariableBytes(t, f, record));
    case FieldStorage::VarBinary: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string hex;
      for (unsigned char c : VariableBytes(t, f, record)) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 15]);
      }
      return hex;
    }
    case FieldStorage::Block32: {
      const int32_t block = DecodeFixedInt32(p);
      return block == 0 ? std::string() : std::to_string(block);
    }
    case FieldStorage::Text:
      break;
  }
  return std::string(reinterpret_cast<const char*>(p), f.length);
}

bool PutBinaryFieldText(const NullFlags& t, const DbfField& f, std::string_view text,
                        uint8_t* record, std::string* why) {
  uint8_t* p = record + f.position;
  const bool variable = IsVariable(f);
  // Blanks belong to the value of a V field, so the text is trimmed only for the other storages; Q
  // trims its digits further down.
  const std::string_view value = variable ? text : Trimmed(text);
  // An empty V or Q text does not take this path: it is stored as a value of length zero with the
  // null bit cleared.
  if (value.empty() && !variable && f.null_bit >= 0) {
    std::memset(p, 0, f.length);
    SetBit(t, record, f.null_bit, true);
    return true;
  }
  // The fixed-size storages build their bytes here and copy them only after the text has been
  // accepted, so a refused text leaves the record untouched. An empty text in an ordered number
  // leaves the zeros, its form of no value.
  uint8_t bytes[8] = {};
  switch (f.storage) {
    case FieldStorage::Int32:
    case FieldStorage::Int32Ordered: {
      int64_t v = 0;
      // INT32_MIN is left out because its ordered form is four zero bytes, which would read back
      // as no value.
      if (!value.empty() && !ParseScaled(value, 0, INT32_MIN + 1, INT32_MAX, &v)) {
        *why = "a whole number of 32 bits";
        return false;
      }
      if (f.storage == FieldStorage::Int32) {
        EncodeFixedInt32(bytes, static_cast<int32_t>(v));
      } else if (!value.empty()) {
        EncodeOrderedInt(bytes, static_cast<int32_t>(v));
      }
      break;
    }
    case FieldStorage::Double:
    case FieldStorage::DoubleOrdered: {
      double v = 0;
      if (!value.empty() && !ParseDouble(value, &v)) {
        *why = "a number";
        return false;
      }
      if (f.storage == FieldStorage::Double) {
        EncodeDouble(bytes, v);
      } else if (!value.empty()) {
        EncodeOrderedDouble(bytes, v);
      }
      break;
    }
    // Parsed as a scaled integer and not as a double, so all 64 bits stay exact: "12.5" is stored
    // as 125000.
    case FieldStorage::Currency: {
      int64_t v = 0;
      if (!value.empty() && !ParseScaled(value, 4, INT64_MIN, INT64_MAX, &v)) {
        *why = "an amount with at most four decimals";
        return false;
      }
      EncodeFixed64(bytes, static_cast<uint64_t>(v));
      break;
    }
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp: {
      DayAndTime v;
      if (!ParseDateTime(value, &v)) {
        *why = "a date and time (YYYY-MM-DD HH:MM:SS)";
        return false;
      }
      WriteDayAndTime(f, v, bytes);
      break;
    }
    case FieldStorage::VarChar:
      if (text.size() > f.length) {
        *why = "at most " + std::to_string(f.length) + " characters";
        return false;
      }
      PutVariableBytes(t, f, text, record);
      SetBit(t, record, f.null_bit, false);
      return true;
    case FieldStorage::VarBinary: {
      std::string raw;
      const std::string_view hex = Trimmed(text);
      // Two digits make a byte, so an odd count is refused. The digits are collected in `raw`
      // first, and the record changes only when all of them are good.
      bool ok = hex.size() % 2 == 0 && hex.size() / 2 <= f.length;
      for (size_t i = 0; ok && i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        ok = hi >= 0 && lo >= 0;
        raw.push_back(static_cast<char>(hi * 16 + lo));
      }
      if (!ok) {
        *why = "hexadecimal digits for at most " + std::to_string(f.length) + " bytes";
        return false;
      }
      PutVariableBytes(t, f, raw, record);
      SetBit(t, record, f.null_bit, false);
      return true;
    }
    case FieldStorage::Block32: {
      int64_t v = 0;
      if (!value.empty() && !ParseScaled(value, 0, 0, INT32_MAX, &v)) {
        *why = "a memo block number";
        return false;
      }
      EncodeFixedInt32(bytes, static_cast<int32_t>(v));
      break;
    }
    case FieldStorage::Text:
      *why = "a binary field";
      return false;
  }
  std::memcpy(p, bytes, std::min<size_t>(f.length, sizeof bytes));
  SetBit(t, record, f.null_bit, false);
  return true;
}

// The order matters. The flag bytes are cleared after the blanks, because a blank (0x20) has a bit
// set and would mark something null or short. They are cleared before the fields are visited,
// because storing an empty V or Q value sets its length bit among them.
void BlankRecord(const DbfFile& t, uint8_t* record) {
  std::memset(record, ' ', t.record_length);
  const NullFlags& nulls = t.null_flags;
  if (nulls.length != 0 && static_cast<size_t>(nulls.position) + nulls.length <= t.record_length)
    std::memset(record + nulls.position, 0, nulls.length);
  for (const DbfField& f : t.fields) {
    if (f.storage == FieldStorage::Text) continue;
    // A field that would reach past the end of the record is left out, so nothing is written
    // beyond `record_length`.
    if (static_cast<size_t>(f.position) + f.length > t.record_length) continue;
    if (IsVariable(f)) {
      PutVariableBytes(nulls, f, std::string_view(), record);
    } else {
      std::memset(record + f.position, 0, f.length);
    }
  }
}

size_t BinarySlotSize(const DbfField& f) {
  switch (f.storage) {
    case FieldStorage::Int32:
    case FieldStorage::Int32Ordered:
    case FieldStorage::Block32:
      return 4;
    case FieldStorage::Double:
    case FieldStorage::DoubleOrdered:
    case FieldStorage::Currency:
      return 8;
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp:
      // Text slots start with one byte for the length, followed by the characters.
      return kDateTimeWidth + 1;
    case FieldStorage::VarChar:
    case FieldStorage::VarBinary:
      return static_cast<size_t>(f.length) + 1;
    case FieldStorage::Text:
      break;
  }
  return 0;
}

void ScatterBinaryField(const NullFlags& t, const DbfField& f, const uint8_t* record,
                        uint8_t* slot) {
  switch (f.storage) {
    case FieldStorage::Int32:
    case FieldStorage::Int32Ordered:
      // A double holds each 32-bit integer exactly, so the way through BinaryNumber loses nothing.
      EncodeFixedInt32(slot, static_cast<int32_t>(BinaryNumber(t, f, record)));
      break;
    case FieldStorage::Block32:
      EncodeFixedInt32(slot, BinaryBlock(f, record));
      break;
    case FieldStorage::Double:
    case FieldStorage::DoubleOrdered:
    case FieldStorage::Currency:
      EncodeDouble(slot, BinaryNumber(t, f, record));
      break;
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp:
    case FieldStorage::VarChar: {
      const std::string text = BinaryFieldText(t, f, record);
      const size_t n = std::min(text.size(), BinarySlotSize(f) - 1);
      slot[0] = static_cast<uint8_t>(n);
      if (n > 0) std::memcpy(slot + 1, text.data(), n);
      // The rest of the slot is zeroed because GatherBinaryField compares whole slots; stale bytes
      // there would look like a change.
      std::memset(slot + 1 + n, 0, BinarySlotSize(f) - 1 - n);
      break;
    }
    case FieldStorage::VarBinary: {
      // VariableBytes does not look at the null bit, so a null is turned into an empty slot here.
      const std::string_view bytes =
          FieldIsNull(t, f, record) ? std::string_view() : VariableBytes(t, f, record);
      slot[0] = static_cast<uint8_t>(bytes.size());
      if (!bytes.empty()) std::memcpy(slot + 1, bytes.data(), bytes.size());
      std::memset(slot + 1 + bytes.size(), 0, f.length - bytes.size());
      break;
    }
    case FieldStorage::Text:
      break;
  }
}

void GatherBinaryField(const NullFlags& t, const DbfField& f, const uint8_t* slot,
                       uint8_t* record) {
  const size_t size = BinarySlotSize(f);
  uint8_t stored[256];
  // Scatters the record again to see whether the slot was changed. Writing an unchanged slot back
  // could alter the stored bytes: a currency of 9007199254740993 units does not survive the slot's
  // double, and a missing ordered number would come back as a real 0.
  ScatterBinaryField(t, f, record, stored);
  if (std::memcmp(stored, slot, size) == 0 && !FieldIsNull(t, f, record))
    return;  // unchanged: the bytes stay
  uint8_t* p = record + f.position;
  switch (f.storage) {
    case FieldStorage::Int32:
    case FieldStorage::Block32:
      EncodeFixedInt32(p, DecodeFixedInt32(slot));
      break;
    case FieldStorage::Int32Ordered:
      EncodeOrderedInt(p, DecodeFixedInt32(slot));
      break;
    case FieldStorage::Double:
      EncodeDouble(p, DecodeDouble(slot));
      break;
    case FieldStorage::DoubleOrdered:
      EncodeOrderedDouble(p, DecodeDouble(slot));
      break;
    case FieldStorage::Currency: {
      // Rounds to whole ten-thousandths, since a product like this may land just beside the
      // integer.
      const double v = std::round(DecodeDouble(slot) * 10000.0);
      // Converting a double outside the range of int64_t is undefined, so large amounts are held
      // to its ends before the cast. The limits lie just inside the range of about 9.22e18.
      const int64_t units = !std::isfinite(v) ? 0
                            : v >= 9.2e18     ? INT64_MAX
                            : v <= -9.2e18    ? INT64_MIN
                                              : static_cast<int64_t>(v);
      EncodeFixed64(p, static_cast<uint64_t>(units));
      break;
    }
    case FieldStorage::DateTime:
    case FieldStorage::Timestamp: {
      DayAndTime v;
      // A caller's slot may say any length: its text is never longer than the slot.
      ParseDateTime(std::string_view(reinterpret_cast<const char*>(slot + 1),
                                     std::min<size_t>(slot[0], kDateTimeWidth)),
                    &v);
      WriteDayAndTime(f, v, p);
      break;
    }
    case FieldStorage::VarChar:
    case FieldStorage::VarBinary:
      PutVariableBytes(t, f,
                       std::string_view(reinterpret_cast<const char*>(slot + 1),
                                        std::min<size_t>(slot[0], f.length)),
                       record);
      break;
    case FieldStorage::Text:
      return;
  }
  SetBit(t, record, f.null_bit, false);
}

}  // namespace qv
