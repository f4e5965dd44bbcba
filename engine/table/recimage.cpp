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

#include "engine/services/dates.h"
#include "engine/services/real48.h"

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

void Put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t Get32(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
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

// Writes `text` right-aligned into the field, or asterisks when it does not fit.
void PutRightAligned(const std::string& text, uint8_t* out, size_t width, bool asterisks) {
  if (text.size() > width) {
    if (asterisks) {
      std::memset(out, '*', width);
    } else {
      std::memcpy(out, text.data(), width);
    }
    return;
  }
  size_t pad = width - text.size();
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text.data(), text.size());
}

std::string FixedText(double x, int decimals) {
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, x);
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, x);
  // A negative value that rounds to zero is written without its sign.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

// The eight characters of a record date, padded with blanks when a foreign
// file declares the field shorter.
std::string RecordDate(const uint8_t* bytes, size_t length) {
  std::string d(8, ' ');
  std::memcpy(d.data(), bytes, std::min<size_t>(length, 8));
  return d;
}

std::string DisplayDate(const std::string& dtos) {
  std::string year = CenturyOn ? dtos.substr(0, 4) : dtos.substr(2, 2);
  std::string month = dtos.substr(4, 2);
  std::string day = dtos.substr(6, 2);
  switch (DateFormatCode) {
    case 0:
      return month + "/" + day + "/" + year;
    case 1:
      return year + "." + month + "." + day;
    case 2:
      return day + "/" + month + "/" + year;
    case 3:
      return day + "-" + month + "-" + year;
    default:
      return day + "." + month + "." + year;
  }
}

bool IsBlankPicture(const std::string& s) {
  if (s.empty() || s == std::string(8, ' ') || s == std::string(10, ' ')) return true;
  for (char sep : {'/', '-', '.'}) {
    std::string p = std::string("  ") + sep + "  " + sep;
    if (s == p + "  " || s == p + "    ") return true;
  }
  return false;
}

// The record's eight characters for the display text of a date slot.
std::string DtosFromDisplay(std::string text) {
  const size_t expected = CenturyOn ? 10 : 8;
  if (!text.empty() && text.size() != expected) {
    if (!ValidateDateText(text)) text.clear();
  }
  if (IsBlankPicture(text)) return std::string(8, ' ');
  const size_t ylen = CenturyOn ? 4 : 2;
  std::string padded = text;
  padded.resize(std::max<size_t>(padded.size(), 12), ' ');
  auto cut = [&](size_t from, size_t n) { return padded.substr(from - 1, n); };
  std::string year, month, day;
  switch (DateFormatCode) {
    case 0:
      year = cut(7, ylen), month = cut(1, 2), day = cut(4, 2);
      break;
    case 1:
      year = cut(1, ylen), month = cut(ylen + 2, 2), day = cut(ylen + 5, 2);
      break;
    default:
      year = cut(7, ylen), month = cut(4, 2), day = cut(1, 2);
      break;
  }
  std::string result = year + month + day;
  if (ylen == 2) {
    int yy = 0;
    std::from_chars(year.data(), year.data() + year.size(), yy);
    result = std::to_string(CenturyOf(yy)).substr(0, 2) + result;
  }
  result.resize(8, ' ');
  return result;
}

}  // namespace

size_t SlotSize(const DbfField& field) {
  switch (KindOf(field)) {
    case SlotKind::Text:
      return static_cast<size_t>(field.length) + 1;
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
  return SlotOffset(dbf, dbf.field_count + 1);
}

size_t SlotOffset(const DbfFile& dbf, int n) {
  if (n <= 0) return 0;
  size_t offset = 1;
  const int last = std::min<int>(n - 1, static_cast<int>(dbf.fields.size()));
  for (int i = 0; i < last; ++i) offset += SlotSize(dbf.fields[i]);
  return offset;
}

void ScatterField(const DbfField& field, const uint8_t* bytes, uint8_t* slot) {
  const size_t length = field.length;
  std::string_view text(reinterpret_cast<const char*>(bytes), length);
  switch (KindOf(field)) {
    case SlotKind::Text:
      slot[0] = field.length;
      std::memcpy(slot + 1, bytes, length);
      break;
    case SlotKind::Date: {
      std::string display = DisplayDate(RecordDate(bytes, length));
      size_t n = std::min(display.size(), SlotSize(field) - 1);
      slot[0] = static_cast<uint8_t>(n);
      std::memcpy(slot + 1, display.data(), n);
      break;
    }
    case SlotKind::Real:
      EncodeReal48(ParseNumber(text), slot);
      break;
    case SlotKind::Integer:
    case SlotKind::Memo:
      Put32(slot, ParseInteger(text));
      break;
    case SlotKind::Logical: {
      char c = length > 0 ? static_cast<char>(bytes[0]) : ' ';
      slot[0] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
      break;
    }
  }
}

void GatherField(const DbfField& field, const uint8_t* slot, uint8_t* bytes) {
  const size_t length = field.length;
  switch (KindOf(field)) {
    case SlotKind::Text: {
      size_t n = std::min<size_t>(slot[0], length);
      std::memcpy(bytes, slot + 1, n);
      std::memset(bytes + n, ' ', length - n);
      break;
    }
    case SlotKind::Date: {
      size_t n = std::min<size_t>(slot[0], SlotSize(field) - 1);
      std::string text(reinterpret_cast<const char*>(slot + 1), n);
      // Without the century the display text cannot tell 1899 from 1999. A
      // slot that still shows what the field holds keeps the stored date, so
      // storing a record never moves an untouched date into the window.
      if (!CenturyOn && text == DisplayDate(RecordDate(bytes, length))) break;
      std::string dtos = DtosFromDisplay(text);
      size_t k = std::min<size_t>(dtos.size(), length);
      std::memcpy(bytes, dtos.data(), k);
      std::memset(bytes + k, ' ', length - k);
      break;
    }
    case SlotKind::Real:
      PutRightAligned(FixedText(DecodeReal48(slot), field.decimals), bytes, length, true);
      break;
    case SlotKind::Integer:
      PutRightAligned(std::to_string(Get32(slot)), bytes, length, true);
      break;
    case SlotKind::Memo:
      PutRightAligned(std::to_string(Get32(slot)), bytes, length, false);
      break;
    case SlotKind::Logical:
      if (length > 0) bytes[0] = slot[0] != 0 ? 'T' : 'F';
      break;
  }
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

void ScatterRecord(const DbfFile& dbf, uint8_t* image) {
  if (image == nullptr || dbf.virtual_request.is_virtual) return;
  const std::vector<uint8_t>* rec = &dbf.record;
  std::vector<uint8_t> padded;
  if (rec->size() < RecordNeeded(dbf)) {
    padded = *rec;
    padded.resize(RecordNeeded(dbf), ' ');
    rec = &padded;
  }
  image[0] = (*rec)[0] == '*' ? 1 : 0;
  uint8_t* slot = image + 1;
  for (const DbfField& f : dbf.fields) {
    ScatterField(f, rec->data() + f.position, slot);
    slot += SlotSize(f);
  }
}

void GatherRecord(DbfFile& dbf, const uint8_t* image) {
  if (image == nullptr || dbf.virtual_request.is_virtual) return;
  if (dbf.record.size() < RecordNeeded(dbf)) dbf.record.resize(RecordNeeded(dbf), ' ');
  dbf.record[0] = image[0] != 0 ? '*' : ' ';
  const uint8_t* slot = image + 1;
  for (const DbfField& f : dbf.fields) {
    GatherField(f, slot, dbf.record.data() + f.position);
    slot += SlotSize(f);
  }
}

}  // namespace qv
