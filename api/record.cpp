// The values of a record read through the API, as the qvdbf tool shows them.
#include "quorvin/record.h"

#include <charconv>
#include <cstring>

#include "api/core.h"
#include "engine/memo/memo.h"
#include "engine/memo/memofile.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace quorvin {

namespace {

// Stored text of the table's page as UTF-8; a NUL byte, with which several
// writers pad text fields, is a blank. The page is the table's own, not the
// engine's working page, which follows whichever table was opened last.
std::string Utf8Of(const detail::TableCore& t, std::string text) {
  for (char& c : text)
    if (c == '\0') c = ' ';
  return qv::platform::PageToUtf8(t.code_page, text);
}

std::string_view Trimmed(std::string_view s, bool leading) {
  while (leading && !s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

void RequireType(const qv::DbfField& f, const char* types, const char* what) {
  if (std::strchr(types, f.type) == nullptr) {
    detail::ThrowInvalid(qv::kErrInvalidParameter, "field " + f.name + " is not " + what);
  }
}

// The memo's text with the terminal's line ends, CR LF and a lone CR as LF.
std::string MemoText(const detail::TableCore& t, int32_t ref) {
  if (ref == 0) return std::string();
  {
    detail::SelectArea(&t);
    std::string text = qv::MemoTextOf(ref);
    detail::ThrowLeftError();
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        lf += text[i];
      } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
        lf += '\n';
      }
    }
    return qv::platform::PageToUtf8(t.code_page, lf);
  }
}

// A binary memo's bytes whole.
std::string MemoBytes(const detail::TableCore& t, int32_t ref) {
  if (ref == 0) return std::string();
  detail::SelectArea(&t);
  std::string bytes = qv::MemoBytesOf(ref);
  detail::ThrowLeftError();
  return bytes;
}

}  // namespace

namespace detail {

// The field's stored bytes in a record read.
struct FieldBytes {
  const qv::DbfField* field;
  std::string_view stored;
};

}  // namespace detail

namespace {

// Runs `body` on the field's bytes with the table's engine current.
template <typename Body>
auto OnField(const std::shared_ptr<const detail::TableCore>& t, const std::string& bytes,
             const std::string& name, Body&& body) {
  if (!t) {
    detail::ThrowInvalid(qv::kErrNoDatabase, "the record was not read from a table");
  }
  return detail::InEngine(*t->engine, [&] {
    const qv::DbfField& f = t->FieldNamed(name);
    if (size_t(f.position) + f.length > bytes.size()) {
      detail::ThrowInvalid(qv::kErrInvalidParameter,
                           "field " + f.name + " lies outside the record");
    }
    return body(detail::FieldBytes{&f, std::string_view(bytes).substr(f.position, f.length)});
  });
}

}  // namespace

std::string Record::Text(const std::string& field) const {
  return OnField(table_, bytes_, field, [&](const detail::FieldBytes& v) {
    const qv::DbfField& f = *v.field;
    const auto* record = reinterpret_cast<const uint8_t*>(bytes_.data());
    if (qv::FieldIsNull(table_->null_flags, f, record)) return std::string();
    if (qv::IsBinaryMemo(f)) {
      const int32_t ref = f.storage == qv::FieldStorage::Block32
                              ? qv::BinaryBlock(f, record)
                              : qv::MemoReference(std::string(v.stored));
      return MemoBytes(*table_, ref);
    }
    if (f.type == 'M' && f.storage == qv::FieldStorage::Block32)
      return MemoText(*table_, qv::BinaryBlock(f, record));
    if (qv::IsBinaryField(f)) {
      const std::string text = qv::BinaryFieldText(table_->null_flags, f, record);
      return f.storage == qv::FieldStorage::VarChar ? Utf8Of(*table_, text) : text;
    }
    switch (f.type) {
      case 'N':
      case 'F':
        return std::string(Trimmed(v.stored, true));
      case 'L':
        return std::string(qv::LogicalTextTrue(v.stored.empty() ? ' ' : v.stored[0]) ? "T" : "F");
      case 'D': {
        // Other writers store an empty date as eight zeros: it shows as blank.
        if (v.stored == "00000000") return qv::BlankDatePicture(qv::Dates().DateFormatCode);
        uint8_t slot[64] = {};
        if (f.length + 3u > sizeof slot) return std::string(v.stored);
        qv::ScatterField(f, reinterpret_cast<const uint8_t*>(v.stored.data()), slot);
        return std::string(reinterpret_cast<const char*>(slot + 1), slot[0]);
      }
      case 'M':
        return MemoText(*table_, qv::MemoReference(std::string(v.stored)));
      default:
        return Utf8Of(*table_, std::string(Trimmed(v.stored, false)));
    }
  });
}

double Record::Number(const std::string& field) const {
  return OnField(table_, bytes_, field, [&](const detail::FieldBytes& v) {
    if (qv::IsNumberField(*v.field) && qv::IsBinaryField(*v.field)) {
      return qv::BinaryNumber(table_->null_flags, *v.field,
                              reinterpret_cast<const uint8_t*>(bytes_.data()));
    }
    RequireType(*v.field, "NF", "a number field");
    const std::string_view digits = Trimmed(v.stored, true);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0.0;
    return value;
  });
}

std::string Record::Date(const std::string& field) const {
  return OnField(table_, bytes_, field, [&](const detail::FieldBytes& v) {
    RequireType(*v.field, "D", "a date field");
    const std::string dtos(v.stored.substr(0, 8));
    if (dtos.size() != 8 || dtos.find_first_not_of("0123456789") != std::string::npos ||
        dtos == "00000000") {
      return std::string();
    }
    return dtos;
  });
}

bool Record::Logical(const std::string& field) const {
  return OnField(table_, bytes_, field, [&](const detail::FieldBytes& v) {
    RequireType(*v.field, "L", "a logical field");
    return !v.stored.empty() && qv::LogicalTextTrue(v.stored[0]);
  });
}

}  // namespace quorvin
