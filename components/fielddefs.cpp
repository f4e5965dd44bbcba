#include "components/fielddefs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components/warnings.h"
#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/fields.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Characters up to 32 removed at both ends.
std::string TrimPart(const std::string& s) {
  // The casts keep bytes above 127 from counting as negative, and so as blanks, where char is
  // signed. For a part of blanks only, b meets e and the result is empty.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string TypeText(char type) {
  return type == '\0' ? std::string() : std::string(1, type);
}

bool IsFieldTypeLetter(char c) {
  return c == 'C' || c == 'D' || c == 'F' || c == 'L' || c == 'M' || c == 'N';
}

// The types only a new Visual FoxPro table has; CreateDbf gives them their
// lengths.
bool IsVfpTypeLetter(char c) {
  return Dbf().NewTableLayout == DbfLayout::VisualFoxPro && c != 0 &&
         std::strchr("IBYTVQGW", c) != nullptr;
}

}  // namespace

FieldLineParts SplitFieldLine(const std::string& line) {
  FieldLineParts parts;
  std::string* slots[4] = {&parts.name, &parts.type, &parts.length, &parts.decimals};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    if (start > line.size()) break;
    // The fourth part is not searched for a comma and takes the rest of the line: "A,N,5,2,9"
    // gives the decimals "2,9".
    size_t comma = i < 3 ? line.find(',', start) : std::string::npos;
    size_t end = comma == std::string::npos ? line.size() : comma;
    *slots[i] = TrimPart(line.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string FieldDefinitionLine(const std::string& name, char type, unsigned length,
                                unsigned decimals) {
  return name + ", " + TypeText(type) + ", " + std::to_string(length) + ", " +
         std::to_string(decimals);
}

bool TQvFieldDefs::CorrectFieldDef(DbfField& def) const {
  return CorrectFieldDef(def, def.length, def.decimals);
}

bool TQvFieldDefs::CorrectFieldDef(DbfField& def, int old_len, int old_dec) const {
  const char old_type = def.type;
  char type = old_type;
  int len = old_len;
  int dec = old_dec;
  if (IsVfpTypeLetter(old_type)) {
    def.length = static_cast<uint16_t>(std::clamp(old_len, 0, 255));
    def.decimals = static_cast<uint8_t>(std::clamp(old_dec, 0, 18));
    return false;
  }

  if (!IsFieldTypeLetter(old_type)) type = 'C';
  // A length or decimal count beyond one byte is corrected like the too
  // large values of the rules below, never taken modulo 256.
  const bool beyond_byte = old_len > 255 || old_dec > 255;
  if (old_type == 'N' || (old_type == 'F' && beyond_byte)) {
    if (len > 20) len = 20;
    if (dec > 18) dec = 18;
    // Room for at least one digit before the point and the point itself.
    if (dec != 0 && len - dec < 2) dec = len - 2 < 0 ? 0 : len - 2;
  }
  if ((old_type == 'C' && old_len == 255) || (type == 'C' && old_len > 255)) {
    len = 254;
    dec = 0;
  }
  if (type != 'N' && type != 'F' && dec > 255) dec = 0;  // not kept for these types
  if (type == old_type && len == old_len && dec == old_dec) {
    def.length = static_cast<uint16_t>(len);
    def.decimals = static_cast<uint8_t>(dec);
    return false;
  }

  char text[512];
  std::snprintf(text, sizeof text,
                "Invalid field definition for %s: %s,%s,%d,%d. Will use corrected definition: "
                "%s,%s,%d,%d",
                ComponentName().c_str(), def.name.c_str(), TypeText(old_type).c_str(), old_len,
                old_dec, def.name.c_str(), TypeText(type).c_str(), len, dec);
  ShowWarning(text);
  def.type = type;
  def.length = static_cast<uint16_t>(len);
  def.decimals = static_cast<uint8_t>(dec);
  return true;
}

bool TQvFieldDefs::ParseFieldLine(const std::string& line, DbfField& def) const {
  FieldLineParts parts = SplitFieldLine(line);
  def.name = parts.name.substr(0, 10);
  def.type = parts.type.empty() ? '\0' : parts.type[0];
  // The numbers as given: a length above 255 is corrected below (with the
  // warning), not wrapped; a negative one counts as 0.
  int length = std::max<int>(0, StrToShortInt(parts.length));
  int decimals = std::max<int>(0, StrToShortInt(parts.decimals));
  def.length = static_cast<uint16_t>(length);
  // Only the stored copy is capped here; the local keeps the number as read, so that the
  // correction can tell it was too large.
  def.decimals = static_cast<uint8_t>(std::min(decimals, 255));
  if (def.type == 'X') return false;
  if (MemoAsNumber() && def.type == 'M') {
    // The locals must change too, since CorrectFieldDef writes them over def: "NOTE,M,4,0" ends as
    // N,10,0 without a warning.
    def.type = 'N';
    length = 10;
    decimals = 0;
  }
  CorrectFieldDef(def, length, decimals);
  return true;
}

bool TQvFieldDefs::CreateTableFromFields() {
  return CreateTableFromFields(&DbfFields);
}

bool TQvFieldDefs::CreateTableFromFields(const std::vector<std::string>* lines) {
  if (lines == nullptr) {
    ShowWarning("DbfFieldList is Nil trying to create a database");
    return false;
  }
  if (lines->empty()) {
    ShowWarning("FieldList.Count is <= 0 trying to create a database");
    return false;
  }
  std::vector<DbfField> defs;
  defs.reserve(lines->size());
  for (const std::string& line : *lines) {
    size_t commas = 0;
    for (char c : line) commas += c == ',';
    if (commas != 3) return false;
    DbfField def;
    def.type = '\0';
    if (ParseFieldLine(line, def)) defs.push_back(std::move(def));
  }
  // A table holds at most 255 fields; a longer list cannot be described by
  // the header's one-byte field count, so it is refused rather than cut.
  if (defs.size() > 255) return false;

  const bool saved = SetHandleErrorsAtOnce(false);
  DbfFile dbf;
  CreateDbf(dbf, DbfFileName, defs);
  SetHandleErrorsAtOnce(saved);
  return Errors().ErrorCode == 0;
}

void TQvFieldDefs::LoadDbfFields() {
  DbfFields.clear();
  const int count = FieldCount();
  for (int n = 1; n <= count; ++n) {
    std::string name = Field(n).substr(0, 10);
    // The lines carry names in lower case, though the table reports them in upper case.
    for (char& c : name) c = platform::CharLower(c);
    DbfField def;
    def.name = name;
    def.type = FieldType(n);
    def.length = FieldLen(n);
    def.decimals = FieldDec(n);
    CorrectFieldDef(def);
    DbfFields.push_back(FieldDefinitionLine(def.name, def.type, def.length, def.decimals));
  }
}

// ---------------------------------------------------------------------------

TFieldMapping MapDbfFieldType(char type, uint8_t length, uint8_t decimals, bool memo_as_number) {
  switch (type) {
    case 'C':
      return {TFieldType::ftString, length, static_cast<uint16_t>(length + 1)};
    case 'D':
      return {TFieldType::ftDate, 0, 8};
    case 'N':
    case 'F':
      if (decimals > 0) return {TFieldType::ftFloat, 0, 8};
      if (length >= 10) return {TFieldType::ftLargeint, 0, 8};
      return {TFieldType::ftInteger, 0, 4};
    case 'L':
      return {TFieldType::ftBoolean, 0, 2};
    case 'M':
      if (memo_as_number) return {TFieldType::ftInteger, 0, 4};
      return {TFieldType::ftMemo, 0, 4};
    case 'B':  // the doubles of Visual FoxPro and dBASE 7 (B, O, Y): the image's 8 bytes
      return {TFieldType::ftFloat, 0, 8};
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------

TDbfFieldProps::TDbfFieldProps(bool keeps_table_open) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) return;
  if (keeps_table_open) {
    image_ = area->image;
  } else {
    copy_.assign(area->image, area->image + area->image_size);
    image_ = copy_.data();
    copy_size_ = area->image_size;
  }
  const int count = FieldCount();
  for (int n = 1; n <= count; ++n) {
    uint8_t* slot = FieldAddress(n);
    uint16_t offset = slot ? static_cast<uint16_t>(slot - area->image) : 0;
    // A character field wider than its slot (another writer's, above 255)
    // is as long as the slot for the dataset, which works on the image.
    uint16_t length = FieldLen(n);
    char type = FieldType(n);
    uint16_t decimals = FieldDec(n);
    if (type == 'C' && length > kMaxTextSlot) length = kMaxTextSlot;
    // The binary fields of Visual FoxPro and dBASE 7 by the slots the image
    // gives them: a 32-bit integer (as N without decimals), a double (B), a
    // text (the date-times, V and Q) or a memo block number.
    const DbfField& f = area->table.fields[static_cast<size_t>(n - 1)];
    switch (f.storage) {
      case FieldStorage::Text:
        break;
      case FieldStorage::Int32:
      case FieldStorage::Int32Ordered:
        type = 'N', length = 4, decimals = 0;
        break;
      case FieldStorage::Double:
      case FieldStorage::DoubleOrdered:
      case FieldStorage::Currency:
        type = 'B', length = 8;
        if (f.storage == FieldStorage::Currency) decimals = 4;
        break;
      case FieldStorage::Block32:
        type = 'M';
        break;
      default:
        type = 'C', length = static_cast<uint16_t>(BinarySlotSize(f) - 1), decimals = 0;
        break;
    }
    AddItem(Field(n), type, offset, decimals, length);
  }
}

// Decimals come before length here, and both are uint16_t, so swapped arguments would still
// compile. Entries keep the order of the calls, which makes entry n field n of the table.
void TDbfFieldProps::AddItem(const std::string& name, char type, uint16_t offset, uint16_t decimals,
                             uint16_t length) {
  TDTField f;
  f.Name = name;
  f.TypeLetter = type;
  f.Offset = offset;
  f.Dec = decimals;
  f.Len = length;
  fields_.push_back(std::move(f));
}

// The pointer leads into fields_ and holds only until the next AddItem, which may move the
// entries.
const TDTField* TDbfFieldProps::Item(int i) const {
  if (i < 1 || i > Count()) return nullptr;
  return &fields_[i - 1];
}

std::string TDbfFieldProps::ItemName(int i) const {
  const TDTField* f = Item(i);
  return f ? f->Name : std::string();
}
char TDbfFieldProps::ItemType(int i) const {
  const TDTField* f = Item(i);
  return f ? f->TypeLetter : ' ';
}
uint16_t TDbfFieldProps::ItemLen(int i) const {
  const TDTField* f = Item(i);
  return f ? f->Len : 0;
}
uint16_t TDbfFieldProps::ItemDec(int i) const {
  const TDTField* f = Item(i);
  return f ? f->Dec : 0;
}
uint16_t TDbfFieldProps::ItemOffset(int i) const {
  const TDTField* f = Item(i);
  return f ? f->Offset : 0;
}

uint8_t* TDbfFieldProps::SlotAddress(int i) const {
  if (image_ == nullptr) return nullptr;
  if (i == 0) return image_;
  const TDTField* f = Item(i);
  return f ? image_ + f->Offset : nullptr;
}

// Names of different length never match, so a padded name is not found. Test the result for 0
// before passing it to SlotAddress, which answers 0 with the start of the image.
int TDbfFieldProps::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& have = fields_[i].Name;
    if (have.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < have.size() && same; ++k)
      same = platform::CharUpper(have[k]) == platform::CharUpper(name[k]);
    if (same) return i + 1;
  }
  return 0;
}

}  // namespace qv
