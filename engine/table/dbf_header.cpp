// Parsing of the three header layouts (dBASE II, the ordinary one, dBASE 7)
// from bytes already read.
#include "engine/table/dbf_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/platform/codepage.h"
#include "engine/platform/paths.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/dbf_layout.h"

namespace qv {

namespace L = dbf_layout;

namespace {

constexpr size_t kDbase2HeaderLength = 521;
constexpr size_t kDbase2SlotArea = 512;
constexpr size_t kDbase7SkipBlock = 36;

// The layout of an accepted version byte under the current settings.
DbfLayout LayoutOf(uint8_t version) {
  if (Dbf().ExtraDbfVersion != 0 || Dbf().ExtraMemoDbfVersion != 0) return DbfLayout::Ordinary;
  if (version == 0x02) return DbfLayout::DBase2;
  if (version == 0x04 || version == 0x8C) return DbfLayout::DBase7;
  if (version >= 0x30 && version <= 0x32) return DbfLayout::VisualFoxPro;
  return DbfLayout::Ordinary;
}

// The storage of a type letter in a layout, and the length it must have
// (0: any). False for a letter the layout does not have.
bool StorageOf(DbfLayout layout, char letter, uint8_t length, FieldStorage* storage, char* type,
               uint8_t* need) {
  *storage = FieldStorage::Text;
  *type = letter;
  *need = 0;
  if (std::strchr("CDFLMN", letter) != nullptr && letter != 0) return true;
  if (layout == DbfLayout::VisualFoxPro) {
    switch (letter) {
      case 'I':
        *storage = FieldStorage::Int32, *need = 4;
        return true;
      case 'B':
        *storage = FieldStorage::Double, *need = 8;
        return true;
      case 'Y':
        *storage = FieldStorage::Currency, *need = 8;
        return true;
      case 'T':
        *storage = FieldStorage::DateTime, *need = 8;
        return true;
      case 'V':
        *storage = FieldStorage::VarChar;
        return true;
      case 'Q':
        *storage = FieldStorage::VarBinary;
        return true;
      case 'G':
      case 'W':
      case 'P':
        *type = 'M';
        return true;
      default:
        return false;
    }
  }
  if (std::strchr("BGPbgp", letter) != nullptr) {
    *type = 'M';
    return true;
  }
  if (layout == DbfLayout::DBase7) {
    switch (letter) {
      case 'I':
      case '+':
        *storage = FieldStorage::Int32Ordered, *need = 4;
        return true;
      case 'O':
        *storage = FieldStorage::DoubleOrdered, *need = 8;
        return true;
      case '@':
        *storage = FieldStorage::Timestamp, *need = 8;
        return true;
      default:
        return false;
    }
  }
  (void)length;
  return false;
}

bool HasMemoByVersion(uint8_t version) {
  if (Dbf().ExtraMemoDbfVersion != 0) return version == Dbf().ExtraMemoDbfVersion;
  return (version & 0x80) != 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// The header length a prolog states (signed, as stored).
int StatedHeaderLength(const uint8_t* prolog) {
  return static_cast<int16_t>(DecodeFixed16(prolog + L::kHeaderLength));
}

// Fills `error` and returns false, for the failures' one line each.
bool Fail(DbfHeaderError* error, uint16_t code, std::string message, std::string detail = {}) {
  error->code = code;
  error->message = std::move(message);
  error->detail = std::move(detail);
  return false;
}

bool NotADatabase(DbfHeaderError* error, const std::string& name, const char* opener,
                  const char* why, const char* tail) {
  return Fail(error, kErrNotDbase, name + " is not a dBASE database." + opener + why + tail);
}

bool ReadFailure(DbfHeaderError* error, const std::string& name, uint16_t code,
                 std::string detail = {}) {
  *error = DbfHeaderReadError(name, code, std::move(detail));
  return false;
}

// Builds one field entry from a descriptor's name area, type, length and
// decimals. Returns the message for a type the engine does not handle
// (code 211), or an empty text. dBASE 7 names count up to 31 characters.
std::string BuildField(DbfLayout layout, const std::string& file_name, const uint8_t* name_area,
                       size_t name_area_size, uint8_t type, uint8_t length, uint8_t decimals,
                       uint16_t position, DbfField* out) {
  const size_t longest = layout == DbfLayout::DBase7 ? name_area_size - 1 : 10;
  std::string name;
  for (size_t i = 0; i < name_area_size && name.size() < longest; ++i) {
    if (i > 0 && name_area[i] == 0) break;
    name.push_back(platform::CharUpper(static_cast<char>(name_area[i])));
  }
  const char letter = static_cast<char>(type);
  out->name = name;
  out->letter = letter;
  out->length = length;
  out->decimals = decimals;
  out->position = position;
  uint8_t need = 0;
  // The hidden column of Visual FoxPro's null and length bits.
  if (layout == DbfLayout::VisualFoxPro && letter == '0') {
    out->type = '0';
    return {};
  }
  if (letter == 0 || !StorageOf(layout, letter, length, &out->storage, &out->type, &need)) {
    return "Field: " + name + " [" + std::string(1, letter) + "] in " + file_name +
           " is not a valid field type";
  }
  // Memo fields of Visual FoxPro hold a 4-byte block number (FoxPro 2
  // tables converted by it may still have the 10-byte text).
  if (layout == DbfLayout::VisualFoxPro && out->type == 'M' && length == 4) {
    out->storage = FieldStorage::Block32;
  }
  if (need != 0 && length != need) {
    return "Field: " + name + " [" + std::string(1, letter) + "] in " + file_name + " has " +
           std::to_string(length) + " bytes, not " + std::to_string(need);
  }
  if ((out->storage == FieldStorage::VarChar || out->storage == FieldStorage::VarBinary) &&
      length == 0) {
    return "Field: " + name + " [" + std::string(1, letter) + "] in " + file_name + " has no bytes";
  }
  return {};
}

// Character fields longer than 255 bytes, as other writers store them: the
// length is the low byte plus 256 times the decimal byte. Taken so only when
// some C field has a non-zero decimal byte and the lengths read that way add
// up to the record length of the header; the positions follow the lengths.
void ReadWideCharacterFields(uint16_t record_length, std::vector<DbfField>& entries) {
  bool wide = false;
  size_t total = 1;
  for (const DbfField& f : entries) {
    if (f.type == 'C' && f.decimals != 0) {
      wide = true;
      total += f.length + 256u * f.decimals;
    } else {
      total += f.length;
    }
  }
  if (!wide || total != record_length) return;
  uint16_t position = 1;
  for (DbfField& f : entries) {
    if (f.type == 'C' && f.decimals != 0) {
      f.length = static_cast<uint16_t>(f.length + 256u * f.decimals);
      f.decimals = 0;
    }
    f.position = position;
    position = static_cast<uint16_t>(position + f.length);
  }
}

// dBASE II: 8 bytes of header, 32 slots of 16 bytes, the terminator at 520.
bool ParseDbase2(const uint8_t* bytes, size_t n, uint64_t file_size, const std::string& name,
                 DbfHeader* h, DbfHeaderError* error) {
  const uint8_t* prolog = bytes;
  h->record_count = DecodeFixed16(prolog + L::kD2RecordCount);
  h->update_date = Digits(1900 + prolog[L::kD2UpdateYear], 4) +
                   Digits(prolog[L::kD2UpdateMonth], 2) + Digits(prolog[L::kD2UpdateDay], 2);
  h->record_length = DecodeFixed16(prolog + L::kD2RecordLength);
  h->header_length = kDbase2HeaderLength;
  h->has_memo = false;
  if (file_size < kDbase2HeaderLength) {
    return NotADatabase(error, name, "(", "Header is less than 521 bytes", ") [Use/OpenDBF]");
  }
  if (n < L::kD2HeaderSize + kDbase2SlotArea) return ReadFailure(error, name, platform::kReadError);
  const uint8_t* slots = bytes + L::kD2HeaderSize;
  // The list must end within the 32 slots before any slot is taken as a field.
  int count = -1;
  for (int i = 0; i < 32 && count < 0; ++i)
    if (slots[L::kD2SlotSize * i] == L::kTerminator) count = i;
  if (count < 0) {
    return NotADatabase(error, BaseName(name), "(", "Number of fields is out of range",
                        ") [Use/OpenDbf]");
  }
  uint16_t position = 1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* s = slots + L::kD2SlotSize * i;
    DbfField f;
    std::string bad = BuildField(DbfLayout::DBase2, name, s, 11, s[L::kD2FieldType],
                                 s[L::kD2FieldLength], s[L::kD2FieldDecimals], position, &f);
    if (!bad.empty()) return ReadFailure(error, name, kErrInvalidFieldType, std::move(bad));
    position = static_cast<uint16_t>(position + f.length);
    h->fields.push_back(std::move(f));
  }
  return true;
}

// Visual FoxPro: the _NullFlags column leaves the field list (its place is
// kept), each nullable field and each V and Q field gets its bit in it (in
// field order, from the lowest bit of the first byte; a V or Q field's
// length bit before its null bit), and an autoincrement I field of a 0x31
// table its next value and step.
void TakeNullFlags(DbfHeader* h, const uint8_t* descriptors) {
  int bit = 0;
  std::vector<DbfField> kept;
  for (size_t i = 0; i < h->fields.size(); ++i) {
    DbfField& f = h->fields[i];
    if (f.type == '0') {
      if (h->null_flags.length == 0) h->null_flags = NullFlags{f.position, f.length};
      continue;
    }
    if (f.storage == FieldStorage::VarChar || f.storage == FieldStorage::VarBinary)
      f.length_bit = static_cast<int16_t>(bit++);
    if ((f.flags & kFieldNullable) != 0) f.null_bit = static_cast<int16_t>(bit++);
    if (f.storage == FieldStorage::Int32 &&
        (f.flags & kFieldAutoIncrement) == kFieldAutoIncrement) {
      const uint8_t* d = descriptors + L::kDescriptorSize * i;
      f.autoincrement = true;
      f.next_value = static_cast<int32_t>(DecodeFixed32(d + L::kFieldNextValue));
      f.step = d[L::kFieldStep];
    }
    kept.push_back(std::move(f));
  }
  // Some writers give every field the bit of its number instead; their
  // column is then wider than the bits in field order need.
  if (bit > 0 && h->null_flags.length > (bit + 7) / 8 && kept.size() <= 8u * h->null_flags.length) {
    for (size_t i = 0; i < kept.size(); ++i) {
      kept[i].length_bit = -1;
      if (kept[i].null_bit >= 0) kept[i].null_bit = static_cast<int16_t>(i);
    }
  }
  // A column that reaches past the record holds no bits; bits that lie
  // beyond the column are taken as not set.
  if (static_cast<size_t>(h->null_flags.position) + h->null_flags.length > h->record_length)
    h->null_flags = NullFlags();
  for (DbfField& f : kept) {
    if (f.length_bit >= 8 * h->null_flags.length) f.length_bit = -1;
    if (f.null_bit >= 8 * h->null_flags.length) f.null_bit = -1;
  }
  h->fields = std::move(kept);
  h->has_memo = h->has_memo || std::any_of(h->fields.begin(), h->fields.end(),
                                           [](const DbfField& f) { return f.type == 'M'; });
  // The structural .cdx index (bit 0) is Visual FoxPro's own, never an MDX.
  h->structural_cdx = (h->prolog[L::kProductionIndex] & 0x01) != 0;
}

// The ordinary layout (32-byte slots after the prolog) and dBASE 7 (a block
// of 36 bytes, then 48-byte slots).
bool ParseOrdinary(const uint8_t* bytes, size_t n, const std::string& name, DbfHeader* h,
                   DbfHeaderError* error) {
  const uint8_t* prolog = bytes;
  const bool d7 = h->layout == DbfLayout::DBase7;
  const size_t slot_size = d7 ? L::kD7DescriptorSize : L::kDescriptorSize;
  h->has_memo = h->layout == DbfLayout::VisualFoxPro ? (prolog[L::kProductionIndex] & 0x02) != 0
                                                     : HasMemoByVersion(prolog[L::kVersion]);
  const int header_length = StatedHeaderLength(prolog);
  const int slot_count =
      header_length < 32 ? 0 : (header_length - 32) / static_cast<int>(slot_size);
  if (slot_count < 1 || slot_count > 255) {
    return NotADatabase(error, BaseName(name), " (", "Number of fields is out of range",
                        ") [Use/OpenDbf]");
  }
  h->update_date = Digits(1900 + prolog[L::kUpdateYear], 4) + Digits(prolog[L::kUpdateMonth], 2) +
                   Digits(prolog[L::kUpdateDay], 2);
  // A negative count (a damaged header) is an empty table that can grow.
  h->record_count = std::clamp<int32_t>(
      static_cast<int32_t>(DecodeFixed32(prolog + L::kRecordCount)), 0, kMaxDbfRecords);
  h->header_length = static_cast<int16_t>(header_length);
  h->record_length = DecodeFixed16(prolog + L::kRecordLength);

  size_t pos = L::kHeaderSize;
  if (d7) {
    if (n < pos + kDbase7SkipBlock) return ReadFailure(error, name, platform::kReadError);
    pos += kDbase7SkipBlock;
  }
  // The descriptor area as stated by the header length. A dBASE 7 header
  // length need not be a whole number of slots past its skipped block, so
  // the area is padded with zeros up to the counted slots: a slot cut short
  // reads as a field of type NUL and is rejected, never read past.
  const size_t area_length =
      header_length > static_cast<int>(pos) ? static_cast<size_t>(header_length) - pos : 0;
  if (n < pos + area_length) return ReadFailure(error, name, platform::kReadError);
  std::vector<uint8_t> area(std::max(area_length, slot_count * slot_size), 0);
  std::memcpy(area.data(), bytes + pos, area_length);
  uint16_t position = 1;
  for (int i = 0; i < slot_count; ++i) {
    const uint8_t* s = area.data() + slot_size * i;
    if (s[0] == L::kTerminator) {
      if (i == 0) return ReadFailure(error, name, kErrCorruptedIndex);
      break;
    }
    DbfField f;
    std::string bad = d7 ? BuildField(h->layout, name, s, L::kD7FieldNameSize, s[L::kD7FieldType],
                                      s[L::kD7FieldLength], s[L::kD7FieldDecimals], position, &f)
                         : BuildField(h->layout, name, s, 11, s[L::kFieldType], s[L::kFieldLength],
                                      s[L::kFieldDecimals], position, &f);
    if (!bad.empty()) return ReadFailure(error, name, kErrInvalidFieldType, std::move(bad));
    if (d7 && f.letter == '+') {
      f.autoincrement = true;
      f.next_value = static_cast<int32_t>(DecodeFixed32(s + L::kD7FieldNextValue));
    }
    if (h->layout == DbfLayout::VisualFoxPro) f.flags = s[L::kFieldFlags];
    f.descriptor = static_cast<uint16_t>(pos + slot_size * i);
    position = static_cast<uint16_t>(position + f.length);
    h->fields.push_back(std::move(f));
  }
  if (h->layout == DbfLayout::VisualFoxPro) {
    TakeNullFlags(h, area.data());
  } else {
    ReadWideCharacterFields(h->record_length, h->fields);
  }
  return true;
}

}  // namespace

DbfHeaderError DbfHeaderReadError(const std::string& name, uint16_t code, std::string detail) {
  DbfHeaderError error;
  error.code = code;
  error.detail = std::move(detail);
  error.message = "Error reading " + name + " [Use/OpenDbf]";
  return error;
}

size_t DbfHeaderBytes(const uint8_t* prolog, size_t n) {
  if (n < L::kHeaderSize || !IsDbfVersion(prolog[L::kVersion])) return L::kHeaderSize;
  if (LayoutOf(prolog[L::kVersion]) == DbfLayout::DBase2) return kDbase2HeaderLength;
  return std::max<size_t>(L::kHeaderSize, std::max(StatedHeaderLength(prolog), 0));
}

bool ParseDbfHeader(const uint8_t* bytes, size_t n, uint64_t file_size, const std::string& name,
                    DbfHeader* header, DbfHeaderError* error) {
  *header = DbfHeader();
  *error = DbfHeaderError();
  if (n < L::kHeaderSize) {
    return NotADatabase(error, name, " (", "Prolog is less than 32 bytes", ") [USE/OpenDBF]");
  }
  std::memcpy(header->prolog.data(), bytes, L::kHeaderSize);
  const uint8_t version = bytes[L::kVersion];
  if (!IsDbfVersion(version)) {
    return NotADatabase(error, name, "(", "Invalid version byte", ")+ [USE/OpenDBF]");
  }
  header->layout = LayoutOf(version);
  const bool ok = header->layout == DbfLayout::DBase2
                      ? ParseDbase2(bytes, n, file_size, name, header, error)
                      : ParseOrdinary(bytes, n, name, header, error);
  if (!ok) return false;
  // Every record holds at least its deletion flag; a length of 0 would put
  // all records at one place and make the count meaningless.
  if (header->record_length < 1) {
    return NotADatabase(error, BaseName(name), " (", "Record length is out of range",
                        ") [Use/OpenDbf]");
  }
  return true;
}

}  // namespace qv
