/*
 * Turns field values given as UTF-8 text into stored bytes and puts them into the current record
 * in memory, in two steps. PrepareChanges encodes and checks the whole set first, throwing at the
 * first value that cannot be stored, so Append and Replace call it before they take a lock.
 * ApplyChanges then runs under the lock, adds memo texts and fills the record; it needs the
 * table's work area to be current. Its false return means an error is left in the engine's error
 * state, which the caller turns into an exception.
 */
#include "api/values.h"

#include <algorithm>
#include <cstring>

#include "engine/memo/memo.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace quorvin::detail {

namespace {

// The stored text of one value, or a message saying why it cannot be stored.
// Text is stored in the table's own page (`page`), whatever the engine's
// working page is at the time.
std::string Encode(const qv::DbfField& f, int page, const std::string& given, std::string* bytes) {
  size_t lost = 0;
  // A character takes at most two bytes in any page, and never more than in UTF-8.
  std::string value(given.size(), '\0');
  value.resize(qv::platform::Utf8ToPageBuff(page, given.data(), given.size(), value.data(),
                                            value.size(), nullptr, &lost));
  if (lost > 0) {
    return "'" + given + "' holds characters that code page " + std::to_string(page) + " of " +
           qv::DbfName() + " lacks";
  }
  if (f.autoincrement) return f.name + " is an autoincrement field: the table gives its values";
  // A memo goes on to the switch even when its storage is Block32, as its text needs its line ends
  // set first.
  if (f.storage != qv::FieldStorage::Text && f.type != 'M') {
    // Tried on a copy of the record: the value's text, stored when applied.
    const qv::DbfFile& t = qv::CurrentWorkArea()->table;
    // PutBinaryFieldText writes into the buffer it is given; the copy keeps the work area's record
    // as it was while later values can still be refused.
    std::vector<uint8_t> scratch = t.record;
    std::string why;
    if (!qv::PutBinaryFieldText(t.null_flags, f, value, scratch.data(), &why))
      return "'" + given + "' cannot be stored: " + f.name + " takes " + why;
    *bytes = value;
    return std::string();
  }
  // Blanks to the full field length: "abc" in a field of 5 is stored with two blanks after it, and
  // an empty date stays all blanks.
  bytes->assign(f.length, ' ');
  switch (f.type) {
    case 'C':
      // Counted in bytes of the table's page, not of UTF-8: an "é" is two bytes as given but one
      // in code page 1252.
      if (value.size() > f.length) {
        return "'" + given + "' is longer than " + f.name + " (" + std::to_string(f.length) + ")";
      }
      bytes->replace(0, value.size(), value);
      return std::string();
    case 'N':
    case 'F': {
      const std::string v = qv::AllTrim(value);
      size_t i = v.starts_with("-") ? 1 : 0;
      bool digits = false, point = false;
      for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') {
          digits = true;
        } else if (v[i] == '.' && !point) {
          point = true;
        } else {
          break;
        }
      }
      // "1e3" and "+5" stop the loop early, so i falls short of the size; "-" and "." run through
      // it but bring no digit.
      if (v.empty() || i != v.size() || !digits) return "'" + given + "' is not a number";
      const qv::NumberFit fit = qv::PutNumberText(f, v, reinterpret_cast<uint8_t*>(bytes->data()));
      if (fit == qv::NumberFit::TooWide) return "'" + given + "' does not fit " + f.name;
      if (fit == qv::NumberFit::Rounded) {
        return "'" + given + "' has more decimals than " + f.name + " (" +
               std::to_string(f.decimals) + ")";
      }
      return std::string();
    }
    case 'D': {
      const std::string v = qv::AllTrim(value);
      if (v.empty()) return std::string();  // a blank date
      std::string dtos = v;
      auto digits = [&v](size_t from, size_t n) {
        return std::all_of(v.begin() + static_cast<long>(from),
                           v.begin() + static_cast<long>(from + n), ::isdigit);
      };
      // The size is tested first in both forms, which keeps digits() from reading past the end of
      // v.
      const bool eight = v.size() == 8 && digits(0, 8);
      const bool iso = v.size() == 10 && v[4] == '-' && v[7] == '-' && digits(0, 4) &&
                       digits(5, 2) && digits(8, 2);
      if (iso) {
        // "2024-03-05" becomes "20240305".
        dtos = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
      } else if (!eight) {
        dtos = qv::DateTextToDtos(v);
      }
      // Eight digits are not enough by themselves: they must also give a day number other than the
      // blank one.
      if (dtos.size() != 8 || qv::DtosToDayNumber(dtos) == qv::kBlankDayNumber) {
        return "'" + given + "' is not a date (YYYYMMDD or the date format)";
      }
      *bytes = dtos;
      return std::string();
    }
    case 'L': {
      const std::string v = qv::AnsiUpper(qv::AllTrim(value));
      if (v == "T" || v == "Y" || v == ".T." || v == "YES" || v == "TRUE") {
        *bytes = "T";
      } else if (v == "F" || v == "N" || v == ".F." || v == "NO" || v == "FALSE") {
        *bytes = "F";
      } else if (v.empty() || v == "?") {
        *bytes = "?";
      } else {
        return "'" + given + "' is not a logical value (T/F, Y/N, yes/no, true/false)";
      }
      return std::string();
    }
    case 'M': {
      // Lines end as the memo store keeps them, CR LF.
      bytes->clear();
      for (size_t i = 0; i < value.size(); ++i) {
        // A CR goes in only before an LF that has none, so "a\nb" grows from 3 to 4 bytes while
        // text already in CR LF passes unchanged.
        if (value[i] == '\n' && (i == 0 || value[i - 1] != '\r')) bytes->push_back('\r');
        bytes->push_back(value[i]);
      }
      return std::string();
    }
    default:
      return "field " + f.name + " of type " + std::string(1, f.type) + " cannot be set here";
  }
}

bool MemoFieldTooShort(const qv::DbfFile& t, const qv::DbfField& f, const std::string& block) {
  qv::ReportError(qv::kErrInvalidMemoAddress, "memo block " + block + " does not fit in field " +
                                                  f.name + " (" + std::to_string(f.length) +
                                                  ") of " + t.file_name);
  return false;
}

}  // namespace

// Each Change points at a field inside table.layout, so the list must not outlive the table or a
// change of its layout.
std::vector<Change> PrepareChanges(const TableCore& table, const Values& values) {
  std::vector<Change> out;
  for (const auto& [name, given] : values) {
    Change c;
    c.field = &table.FieldNamed(name);
    c.memo = c.field->type == 'M';
    c.binary = c.field->storage != qv::FieldStorage::Text && !c.memo;
    const std::string problem = Encode(*c.field, table.code_page, given, &c.bytes);
    if (!problem.empty()) ThrowInvalid(qv::kErrInvalidParameter, problem);
    // An empty value of a nullable field other than a text is no value.
    c.null = c.field->null_bit >= 0 && !c.binary && !c.memo && c.field->type != 'C' &&
             qv::AllTrim(given).empty();
    out.push_back(c);
  }
  return out;
}

// Works on a copy of the record that replaces the real one only at the end: when a memo fails
// halfway, the fields set before it do not show in the record.
bool ApplyChanges(const std::vector<Change>& changes) {
  qv::DbfFile& t = qv::CurrentWorkArea()->table;
  std::vector<uint8_t> record = t.record;
  for (const Change& c : changes) {
    std::string bytes = c.bytes;
    if (c.binary) {
      std::string why;  // checked by Encode
      qv::PutBinaryFieldText(t.null_flags, *c.field, bytes, record.data(), &why);
      continue;
    }
    if (c.memo && c.field->storage == qv::FieldStorage::Block32) {
      // Visual FoxPro's memo fields: the block number in four bytes.
      const int32_t block = bytes.empty() ? 0 : qv::AddMemoText(bytes);
      if (qv::Errors().ErrorCode != 0) return false;
      qv::PutBinaryBlock(*c.field, block, record.data());
      qv::SetFieldNull(t.null_flags, *c.field, record.data(), false);
      continue;
    }
    if (c.memo) {
      // A memo field too short for any block number (a damaged descriptor)
      // gets no memo written.
      if (c.field->length == 0) return MemoFieldTooShort(t, *c.field, "1");
      const int32_t block = qv::AddMemoText(bytes);  // the text whole, trailing blanks too
      if (qv::Errors().ErrorCode != 0) return false;
      const std::string number = block == 0 ? std::string() : std::to_string(block);
      if (number.size() > c.field->length) return MemoFieldTooShort(t, *c.field, number);
      // The block number stands right-aligned as text: block 123 in a field of 10 is seven blanks
      // and "123", and block 0 leaves the field blank.
      bytes.assign(c.field->length - number.size(), ' ');
      bytes += number;
    }
    std::memcpy(record.data() + c.field->position, bytes.data(), c.field->length);
    // Also clears the null bit when c.null is false, so a field that was null shows its new value.
    qv::SetFieldNull(t.null_flags, *c.field, record.data(), c.null);
  }
  t.record = record;
  // The work area keeps the record's values in its image too; scattering the new record brings the
  // two into step.
  qv::ScatterRecord(t, qv::CurrentWorkArea()->image);
  return true;
}

}  // namespace quorvin::detail
