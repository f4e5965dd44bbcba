// The record buffer of TQvDataSet (layout in qvdataset.h): how the field
// definitions are built from the table's fields, how a record travels
// between the work area's record image and a buffer, and how fields read
// and write their values in a buffer. Also the date field class.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "components/qvdataset.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/platform/ui.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/numbers.h"
#include "engine/services/real48.h"
#include "engine/services/text.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/fields.h"
#include "engine/table/locate.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

constexpr double kMsPerDay = 86400000.0;

// The whole number a stored N field spells, when it spells one exactly
// (blanks around, an optional sign, digits only).
bool StoredWholeNumber(const uint8_t* text, size_t n, int64_t& value) {
  size_t b = 0, e = n;
  while (b < e && (text[b] == ' ' || text[b] == 0)) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == 0)) --e;
  // A blank field counts as the whole number 0, not as a failure.
  if (b == e) {
    value = 0;
    return true;
  }
  bool negative = false;
  if (text[b] == '-' || text[b] == '+') {
    negative = text[b] == '-';
    ++b;
  }
  // Up to 19 digits, as far as a 64-bit number reaches (fields of 19 and 20
  // digits hold most of their values so).
  if (b == e || e - b > 19) return false;
  uint64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');  // 19 digits never wrap 64 bits
  }
  // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the sign are not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > limit) return false;
  // The negation is done unsigned, because the lowest 64-bit value has no positive counterpart to
  // negate.
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// A value in fixed notation with `decimals` decimals and "." as the point.
std::string PointText(double value, int decimals) {
  // FloatToText writes the engine's decimal character; the point is needed for strtod and for the
  // comparison with snprintf text in BufferToImage.
  std::string text = FloatToText(0, decimals, value);
  for (char& c : text)
    if (c == Numbers().DecimalChar) c = '.';
  return text;
}

// The stored bytes of table field `entry` (1-based) in the record buffer,
// nullptr when the table is not at hand or the record is too short.
const uint8_t* StoredBytes(const DbfFile* table, int entry, const DbfField** field) {
  if (table == nullptr || entry < 1 || entry > static_cast<int>(table->fields.size()))
    return nullptr;
  const DbfField& f = table->fields[static_cast<size_t>(entry - 1)];
  if (static_cast<size_t>(f.position) + f.length > table->record.size()) return nullptr;
  *field = &f;
  return table->record.data() + f.position;
}

}  // namespace

// Answers a table only for a field list with CopySize 0 and a work area in use; otherwise callers
// do without the stored record text.
const DbfFile* TQvDataSet::TableOfImage() const {
  if (field_props_ == nullptr || field_props_->CopySize() != 0 || work_area_ == 0) return nullptr;
  const WorkArea* wa = Areas().WorkAreas[work_area_].get();
  return wa != nullptr ? &wa->table : nullptr;
}

// Answers the digits of an N or F field as the table stores them, asked for by record number and
// not taken from the buffer. The result is empty for other types, without an active buffer, or
// when the buffer's record number is outside 1 to RecCount.
std::string TQvDataSet::StoredText(const TField& field) {
  const BufferField* bf = FindBufferField(field);
  if (bf == nullptr || (bf->type != 'N' && bf->type != 'F') || ActiveBuffer() == nullptr) return {};
  // The binary numbers have no stored digits: the value is all there is.
  const DbfFile* table = TableOfImage();
  if (table != nullptr && static_cast<size_t>(bf->entry) <= table->fields.size() &&
      table->fields[static_cast<size_t>(bf->entry - 1)].storage != FieldStorage::Text)
    return {};
  const int32_t r = BufferRecNo(ActiveBuffer(), record_info_offset_);
  if (r < 1) return {};
  // RecCount and FieldText work on the current area, so this dataset's area has to be selected
  // first.
  SelectArea("StoredText");
  if (r > RecCount()) return {};
  return FieldText(static_cast<uint8_t>(bf->entry), r);
}

// ---------------------------------------------------------------------------
// Field definitions.

FieldClass TQvDataSet::GetFieldClass(TFieldType type) {
  // Date fields get the class at the end of this file, whose text goes through the engine's date
  // check.
  if (type == TFieldType::ftDate) return &NewField<TQvDateField>;
  return DataSet::GetFieldClass(type);
}

// Lays out the record buffer and the field definitions in one pass, so both always agree. Offsets
// run on from 1: a first field of 11 bytes and a second of 8 get offsets 1 and 12, and
// record_size_ becomes 20.
void TQvDataSet::InternalInitFieldDefs() {
  if (!field_props_) RaiseDatabaseError(DataSet::Name + ".DbfFields undefined. Set Active to TRUE");
  FieldDefs& defs = GetFieldDefs();
  defs.Clear();
  field_offsets_.clear();
  buffer_fields_.clear();
  // Entries are 1-based, hence the extra element; -1 marks an entry that has no place in the
  // buffer.
  field_by_entry_.assign(static_cast<size_t>(field_props_->Count()) + 1, -1);
  uint32_t position = 1;  // after the deleted flag
  const bool memo_as_number = MemoAsNumber();
  for (int i = 1; i <= field_props_->Count(); ++i) {
    const char type = field_props_->ItemType(i);
    const uint8_t length = static_cast<uint8_t>(field_props_->ItemLen(i));
    const uint8_t decimals = static_cast<uint8_t>(field_props_->ItemDec(i));
    const TFieldMapping m = MapDbfFieldType(type, length, decimals, memo_as_number);
    const std::string name = field_props_->ItemName(i);
    // A nameless entry gets neither buffer space nor a definition, but the entries after it keep
    // their numbers.
    if (name.empty()) continue;
    BufferField bf;
    bf.entry = i;
    bf.offset = static_cast<uint16_t>(position);
    bf.bytes = m.buffer_bytes;
    bf.type = type;
    bf.length = length;
    bf.decimals = decimals;
    bf.kind = m.type;
    field_offsets_.push_back(bf.offset);
    field_by_entry_[static_cast<size_t>(i)] = static_cast<int>(buffer_fields_.size());
    buffer_fields_.push_back(bf);
    position += m.buffer_bytes;
    FieldDef& d = defs.Add(name, m.type, m.size, false);
    // The entry number is the link back: FindBufferField uses it to reach the offset, and the
    // image slots are addressed by it too.
    d.FieldNo = i;
  }
  record_size_ = static_cast<uint16_t>(position);
}

// Answers nullptr for a field number outside the table's entries or for a skipped entry. The
// pointer goes into buffer_fields_ and is valid only until the definitions are built again.
const TQvDataSet::BufferField* TQvDataSet::FindBufferField(const TField& field) const {
  const int entry = field.FieldNo();
  if (entry < 1 || static_cast<size_t>(entry) >= field_by_entry_.size()) return nullptr;
  const int i = field_by_entry_[static_cast<size_t>(entry)];
  return i < 0 ? nullptr : &buffer_fields_[static_cast<size_t>(i)];
}

void TQvDataSet::SetupFieldDisplay() {
  const std::string year = Dates().CenturyOn ? "9999" : "99";
  const std::string system_format = platform::ShortDateFormat();
  const bool year_first =
      !system_format.empty() && (system_format[0] == 'Y' || system_format[0] == 'y');
  // With the century on this gives "9999/99/99;1; " for a system format that starts with the year,
  // else "99/99/9999;1; ". A mask the field already has is kept.
  const std::string mask = year_first ? year + "/99/99;1; " : "99/99/" + year + ";1; ";
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (f.DataType() == TFieldType::ftDate && f.EditMask.empty()) f.EditMask = mask;
    if (f.DataType() == TFieldType::ftFloat && !f.Calculated()) {
      auto* ff = dynamic_cast<TFloatField*>(&f);
      if (ff == nullptr) continue;
      const int entry = field_props_ ? field_props_->IndexOf(f.FieldName()) : 0;
      // The declared field length serves as precision; a field not found in the table's list falls
      // back to its display width.
      ff->Precision = entry != 0 ? field_props_->ItemLen(entry) : f.DisplayWidth();
    }
  }
}

// ---------------------------------------------------------------------------
// Image and buffer.

void TQvDataSet::ImageToBuffer(RecordBuffer buffer) {
  if (buffer == nullptr || !field_props_) return;
  const uint8_t* image = field_props_->SlotAddress(0);
  if (image == nullptr) return;
  // Slot 0 is the deleted flag, kept in byte 0 of the buffer, which is why field offsets begin at
  // 1.
  buffer[0] = image[0];
  // The stored record text, for the digits a 32-bit image slot cannot hold.
  const WorkArea* wa = work_area_ != 0 ? Areas().WorkAreas[work_area_].get() : nullptr;
  const DbfFile* table = wa != nullptr && field_props_->CopySize() == 0 ? &wa->table : nullptr;
  for (const BufferField& bf : buffer_fields_) {
    const uint8_t* slot = field_props_->SlotAddress(bf.entry);
    uint8_t* dst = buffer + bf.offset;
    if (slot == nullptr) continue;
    switch (bf.type) {
      case 'C':
        std::memcpy(dst, slot, bf.bytes);
        // The length byte is held to the declared length, so a slot claiming 12 characters in a
        // field of 10 is read as 10.
        if (dst[0] > bf.length) dst[0] = bf.length;
        break;
      case 'D': {
        // The slot is a length byte followed by at most 10 characters. Blank or unreadable text
        // becomes 0, which GetFieldData reports as no value.
        const std::string text(reinterpret_cast<const char*>(slot + 1),
                               std::min<size_t>(slot[0], 10));
        EncodeDouble(dst, DateTextToDate(text, false));
        break;
      }
      case 'N':
      case 'F':
        if (bf.decimals > 0) {
          // The value rounded to the declared decimals, as the table shows it.
          // The 6-byte real keeps about 12 digits; while the slot still holds
          // what the stored text scatters to, the text gives them all.
          const DbfField* f = nullptr;
          const uint8_t* bytes = StoredBytes(table, bf.entry, &f);
          double value = 0;
          bool from_text = false;
          if (bytes != nullptr) {
            // Decides whether the slot still stands for the stored text: the text's value is put
            // through the same 6-byte format and compared. For 1234567890123.45 the slot alone
            // would lose the last digits, so on a match the text is used; a slot given another
            // value since then no longer matches and wins.
            const double exact = std::strtod(StoredNumberText(*f, bytes).c_str(), nullptr);
            uint8_t held[kReal48Size];
            EncodeReal48(exact, held);
            if (std::isfinite(exact) && DecodeReal48(held) == DecodeReal48(slot)) {
              char rounded[400];
              // Printing and reading back rounds the value to the declared decimals.
              std::snprintf(rounded, sizeof rounded, "%.*f", bf.decimals, exact);
              value = std::strtod(rounded, nullptr);
              from_text = true;
            }
          }
          if (!from_text)
            value = std::strtod(PointText(DecodeReal48(slot), bf.decimals).c_str(), nullptr);
          EncodeDouble(dst, value);
        } else if (bf.bytes == 8) {
          // The 32-bit slot may hold only a clamped value. A stored 5000000000 clamps to
          // 2147483647; if the slot holds just that, the buffer gets 5000000000. If the slot was
          // changed to 7, the two differ and 7 is taken.
          const int32_t clamped = DecodeFixedInt32(slot);
          int64_t exact = clamped;
          const DbfField* f = nullptr;
          const uint8_t* bytes = StoredBytes(table, bf.entry, &f);
          int64_t stored = 0;
          if (bytes != nullptr && StoredWholeNumber(bytes, f->length, stored)) {
            const int64_t held = stored > INT32_MAX   ? INT32_MAX
                                 : stored < INT32_MIN ? INT32_MIN
                                                      : stored;
            if (held == clamped) exact = stored;
          }
          EncodeFixed64(dst, static_cast<uint64_t>(exact));
        } else {
          std::memcpy(dst, slot, 4);
        }
        break;
      case 'L':
        // Any nonzero slot byte becomes 1, so the buffer holds only 0 or 1.
        dst[0] = slot[0] != 0 ? 1 : 0;
        break;
      case 'M':
        std::memcpy(dst, slot, 4);
        break;
      case 'B':
        std::memcpy(dst, slot, 8);
        break;
      default:
        break;
    }
  }
}

// The counterpart of ImageToBuffer. The deleted flag is copied in each case; after it, 0 for which
// copies no field, -1 copies them all, and another number copies the field of that entry.
void TQvDataSet::BufferToImage(RecordBuffer buffer, int which) {
  if (buffer == nullptr || !field_props_) return;
  uint8_t* image = field_props_->SlotAddress(0);
  if (image == nullptr) return;
  image[0] = buffer[0];
  if (which == 0) return;
  for (const BufferField& bf : buffer_fields_) {
    if (which != -1 && which != bf.entry) continue;
    uint8_t* slot = field_props_->SlotAddress(bf.entry);
    const uint8_t* src = buffer + bf.offset;
    // A value put into a field that held none (Visual FoxPro's null) makes
    // it hold one: the image's null bit goes when the slot changes.
    const DbfFile* table = TableOfImage();
    const DbfField* field = table != nullptr && bf.entry >= 1 &&
                                    static_cast<size_t>(bf.entry) <= table->fields.size()
                                ? &table->fields[static_cast<size_t>(bf.entry - 1)]
                                : nullptr;
    // Kept only for a field that can be null, to see afterwards whether its slot really changed.
    std::vector<uint8_t> before;
    if (slot != nullptr && field != nullptr && field->null_bit >= 0)
      before.assign(slot, slot + SlotSize(*field));
    if (slot != nullptr) {
      switch (bf.type) {
        case 'C': {
          // A text shorter than the field is followed by zero bytes: "ABC" in a field of 10 gives
          // length 3, the three characters and 7 zeros, so nothing of a longer old value remains.
          const uint8_t n = std::min<uint8_t>(src[0], bf.length);
          slot[0] = n;
          std::memcpy(slot + 1, src + 1, n);
          if (n < bf.length) std::memset(slot + 1 + n, 0, bf.length - n);
          break;
        }
        case 'D': {
          const double v = DecodeDouble(src);
          std::string text;
          // A value of 0 is the empty date and leaves the text empty, so the blank picture is
          // stored instead.
          if (v != 0) {
            text = TrimRight(FormatDateTimeText(platform::ShortDateFormat(), v));
            if (text.size() > 10) text.resize(10);
          }
          if (text.empty()) text = BlankDatePicture(Dates().DateFormatCode);
          // The text was made in the system's short format but must pass the engine's own check.
          // If it does not, the user is told and the field becomes blank; no exception is raised.
          if (!ValidateDateText(text)) {
            platform::Ui().MessageBox("        Invalid date       ", "", platform::mbOk);
            text = BlankDatePicture(Dates().DateFormatCode);
          }
          if (text.size() > 10) text.resize(10);
          slot[0] = static_cast<uint8_t>(text.size());
          std::memcpy(slot + 1, text.data(), text.size());
          break;
        }
        case 'N':
        case 'F':
          if (bf.decimals > 0) {
            const double v = DecodeDouble(src);
            EncodeReal48(v, slot);
            if (std::isfinite(v) && field_props_->CopySize() == 0 && work_area_ != 0) {
              // A value with more digits than the 6-byte real keeps: they go
              // into the record text beside it, which the next APPEND or
              // REPLACE keeps (in the field's decimals).
              char text[400];
              std::snprintf(text, sizeof text, "%.*f", bf.decimals, v);
              // Compares what the slot gives back with the wanted decimals. If 1234567890123.45
              // does not survive the 6-byte real, its full text is put into the record, where
              // ImageToBuffer finds it again.
              if (PointText(DecodeReal48(slot), bf.decimals) != text) {
                SelectArea("BufferToImage");
                SetFieldText(bf.entry, text);
              }
            }
          } else if (bf.bytes == 8) {
            const int64_t v = static_cast<int64_t>(DecodeFixed64(src));
            // The slot takes the nearest 32-bit value: 5000000000 is held as 2147483647 while the
            // record text gets "5000000000". ImageToBuffer relies on exactly this clamping to
            // recognise the pair.
            EncodeFixedInt32(slot, static_cast<int32_t>(v > INT32_MAX   ? INT32_MAX
                                                        : v < INT32_MIN ? INT32_MIN
                                                                        : v));
            if ((v > INT32_MAX || v < INT32_MIN) && field_props_->CopySize() == 0 &&
                work_area_ != 0) {
              // The slot holds 32 bits: the digits go into the record text
              // beside it, which the next APPEND or REPLACE keeps.
              SelectArea("BufferToImage");
              SetFieldText(bf.entry, std::to_string(v));
            }
          } else {
            std::memcpy(slot, src, 4);
          }
          break;
        case 'L':
          slot[0] = src[0];
          break;
        case 'M':
          std::memcpy(slot, src, 4);
          break;
        case 'B':
          std::memcpy(slot, src, 8);
          break;
        default:
          break;
      }
    }
    // The copy is filled only when slot, table and field were all found, so they can be used here.
    // Writing the same bytes again leaves the null bit as it was.
    if (!before.empty() && std::memcmp(before.data(), slot, before.size()) != 0)
      SetImageFieldNull(*table, field_props_->SlotAddress(0), *field, false);
    if (which == bf.entry) break;
  }
}

void TQvDataSet::ClearCalcFields(RecordBuffer buffer) {
  // A cleared marker byte means that a value is present, so a calculated field its handler does
  // not set reads as zero bytes, not as null.
  if (buffer != nullptr && CalcFieldsSize() > 0)
    std::memset(buffer + calc_offset_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---------------------------------------------------------------------------
// Field values.

bool TQvDataSet::GetFieldData(TField& field, void* destination) {
  // While calculated fields are being worked out, values are read from the calculation buffer,
  // which may belong to another record than the active one.
  RecordBuffer buffer = State() == DataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return false;
  if (field.Calculated()) {
    // A calculated field has a marker byte before its data, and a marker of 1 means null.
    const uint8_t* entry = buffer + calc_offset_ + field.Offset();
    const bool has_value = entry[0] != 1;
    if (has_value && destination != nullptr)
      std::memcpy(destination, entry + 1, static_cast<size_t>(field.DataSize()));
    return has_value;
  }
  const BufferField* bf = FindBufferField(field);
  if (bf == nullptr) return false;
  if (destination == nullptr) return true;
  // Cleared first, so that a buffer field shorter than the destination leaves no undefined bytes
  // behind.
  std::memset(destination, 0, static_cast<size_t>(field.DataSize()));
  const uint8_t* src = buffer + bf->offset;
  switch (field.DataType()) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      if (bf->bytes != 8) return false;
      const double v = DecodeDouble(src);
      // 0 stands for the blank date, reported as no value.
      if (v == 0) return false;
      // A date is handed over as a 32-bit day number, a time as 32-bit milliseconds, and a date
      // with time as a double of milliseconds: day 2 and 500 ms give 172800500.
      const TimeStamp t = DateTimeToTimeStamp(v);
      if (field.DataType() == TFieldType::ftDate) {
        std::memcpy(destination, &t.date, 4);
      } else if (field.DataType() == TFieldType::ftTime) {
        std::memcpy(destination, &t.time, 4);
      } else {
        const double ms = static_cast<double>(t.date) * kMsPerDay + t.time;
        std::memcpy(destination, &ms, 8);
      }
      return true;
    }
    case TFieldType::ftString: {
      // Byte 0 is the length, so the text starts at src[1] and cannot exceed bytes - 1. Trailing
      // blanks are dropped next: "AB" and two blanks, length 4, comes out as 2 characters. The end
      // mark is written behind the text, so the destination needs Size() + 1 bytes.
      size_t n = std::min<size_t>(src[0], bf->bytes > 0 ? bf->bytes - 1u : 0u);
      while (n > 0 && src[n] == ' ') --n;
      n = std::min(n, static_cast<size_t>(field.Size()));
      std::memcpy(destination, src + 1, n);
      static_cast<char*>(destination)[n] = '\0';
      return true;
    }
    default:
      std::memcpy(destination, src,
                  std::min<size_t>(static_cast<size_t>(field.DataSize()), bf->bytes));
      return true;
  }
}

// Takes a value from a field object to the buffer and on to the record image. A null source clears
// the field.
void TQvDataSet::SetFieldData(TField& field, const void* source) {
  const bool calc_state = State() == DataSetState::dsCalcFields;
  RecordBuffer buffer = calc_state ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) RaiseDatabaseError(kNotEditing, DataSet::Name);
  if (field.Calculated()) {
    uint8_t* entry = buffer + calc_offset_ + field.Offset();
    entry[0] = source == nullptr ? 1 : 0;
    if (source != nullptr) std::memcpy(entry + 1, source, static_cast<size_t>(field.DataSize()));
    // A value set during calculation is announced to nobody, since it is itself the result of a
    // change or a read.
    if (!calc_state) FieldChanged(field);
    return;
  }
  // Only calculated fields may be set during calculation.
  if (calc_state) RaiseDatabaseError(kNotEditing, DataSet::Name);
  const BufferField* bf = FindBufferField(field);
  if (bf == nullptr) return;
  // Comes before the first write, so a validation that raises leaves buffer and image with the old
  // value.
  field.Validate(source);
  uint8_t* dst = buffer + bf->offset;
  if (source != nullptr) {
    switch (field.DataType()) {
      case TFieldType::ftString: {
        const char* text = static_cast<const char*>(source);
        // The length must fit one byte, hence 255, and FitText then limits it to the room behind
        // the length byte.
        size_t n = strnlen(text, 255);
        n = platform::FitText(TextPage(), text, n,
                              static_cast<size_t>(bf->bytes > 0 ? bf->bytes - 1 : 0));
        std::memset(dst, 0, bf->bytes);
        dst[0] = static_cast<uint8_t>(n);
        std::memcpy(dst + 1, text, n);
        break;
      }
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime: {
        double v = 0;
        if (field.DataType() == TFieldType::ftDate) {
          int32_t day = 0;
          std::memcpy(&day, source, 4);
          v = TimeStampToDateTime({0, day});
        } else if (field.DataType() == TFieldType::ftTime) {
          int32_t ms = 0;
          std::memcpy(&ms, source, 4);
          // Time stamps are given as time, then day; a time alone takes kDateDelta as its day.
          v = TimeStampToDateTime({ms, kDateDelta});
        } else {
          double ms = 0;
          std::memcpy(&ms, source, 8);
          // Keeps the casts to 32 bits within range: 1e15 ms is about 11.6 million days. 172800500
          // splits into day 2 and 500 ms. A value outside the range leaves 0, the blank date.
          if (std::isfinite(ms) && ms >= 0 && ms < 1e15) {
            const double days = std::floor(ms / kMsPerDay);
            v = TimeStampToDateTime(
                {static_cast<int32_t>(ms - days * kMsPerDay), static_cast<int32_t>(days)});
          }
        }
        if (bf->bytes == 8) EncodeDouble(dst, v);
        break;
      }
      default:
        std::memcpy(dst, source,
                    std::min<size_t>(static_cast<size_t>(field.DataSize()), bf->bytes));
        break;
    }
  } else {
    // Zero bytes read back as an empty text, the number 0 or a blank date.
    std::memset(dst, 0, bf->bytes);
  }
  // Only this field's slot is written, so other slots keep digits that the buffer could not give
  // back. The image is up to date before FieldChanged tells others.
  BufferToImage(buffer, bf->entry);
  FieldChanged(field);
}

// ---------------------------------------------------------------------------
// Dates.

TDateTime DateTextToDate(const std::string& text_in, bool fallback) {
  // Turns date text in the engine's format into a date value; blank text gives 0. Text that fails
  // the engine's check also gives 0, unless fallback is set: then the general date reader tries it
  // and a failure raises DatabaseError.
  std::string text = TrimLeft(text_in);
  if (text.size() > 10) text.resize(10);
  if (ValidateDateText(text)) {
    if (text == BlankDatePicture(Dates().DateFormatCode)) return 0;
    // Eight characters mean a two-digit year, first under format code 1 and last otherwise. If
    // CenturyOf answers a year beginning with 20 for 24, "24/03/15" becomes "2024/03/15" and
    // "03/15/24" becomes "03/15/2024".
    if (text.size() == 8) {
      // A two-digit year takes the century of the engine's window.
      if (Dates().DateFormatCode == 1) {
        const int yy = std::atoi(text.substr(0, 2).c_str());
        text = std::to_string(CenturyOf(yy)).substr(0, 2) + text;
      } else {
        const int yy = std::atoi(text.substr(6, 2).c_str());
        text = text.substr(0, 6) + std::to_string(CenturyOf(yy)).substr(0, 2) + text.substr(6);
      }
    }
    TDateTime v = 0;
    if (TextToDateTime(text, v)) return v;
    return 0;
  }
  // Works on the text as it was passed in, not on the copy cut to 10 characters.
  if (fallback && !text_in.empty()) {
    TDateTime v = 0;
    if (!TextToDateTime(text_in, v)) throw DatabaseError("'" + text_in + "' is not a valid date");
    return v;
  }
  return 0;
}

void TQvDateField::GetText(std::string& text, bool display) const {
  TDateField::GetText(text, display);
  // Text after the tenth character is dropped only if the first ten form a valid date; otherwise
  // the inherited text stands.
  std::string check = text.substr(0, 10);
  if (!check.empty() && ValidateDateText(check)) text = check;
}

void TQvDateField::SetAsString(const std::string& value) {
  std::string v = TrimRight(value);
  if (v.size() > 10) v.resize(10);
  // Both sides are trimmed on the right, so an edit line left at its blank picture counts as empty
  // and clears the field. Other text must be a date, because the fallback raises on what it cannot
  // read.
  const std::string blank = TrimRight(BlankDatePicture(Dates().DateFormatCode));
  if (v != blank && !v.empty()) {
    SetAsDateTime(DateTextToDate(v, true));
  } else {
    TDateField::SetAsString("");
  }
}

}  // namespace qv
