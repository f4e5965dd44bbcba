/*
 * Turns field values between the native bytes of a dataset's record and numbers, dates, flags and
 * text. Reads pass through GetData, which answers false when there is no value; writes pass
 * through SetData, which checks the dataset's state first and takes a null pointer as a clear. The
 * typed classes put rounding, range checks and parsing in front of these two, while blob fields go
 * round them and use a stream. Accessors such as AsFloat raise an error unless a type overrides
 * them. The free functions at the end hold the number and date patterns and read typed dates.
 */
#include "components/dataset/field.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "components/dataset/dataset.h"
#include "components/dataset/text_internal.h"
#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"

namespace qv {

using dataset_internal::Fill;
using dataset_internal::Upper;

namespace {

// Drops every byte up to and including the blank from both ends, so tabs and line ends go too. The
// cast to unsigned keeps bytes above 127, such as accented letters, from counting as negative and
// being trimmed.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A whole number spelled by the whole text (blanks around allowed).
bool ParseInt64(const std::string& text, int64_t& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  // strtoll stops at the first character it can't use, so "12a" leaves end short of the text and
  // is refused; a number beyond 64 bits sets errno. On failure value is left untouched.
  if (errno != 0 || end != t.c_str() + t.size()) return false;
  value = v;
  return true;
}

// A decimal number with the regional decimal separator (or ".").
bool ParseDouble(const std::string& text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  // The text is rewritten with "." for strtod: with "," as thousand separator, "1,234.5" becomes
  // "1234.5". A "." is kept as the decimal point even where it is the regional thousand separator.
  const char sep = platform::DecimalSeparator();
  const char thousands = platform::ThousandSeparator();
  std::string plain;
  for (char c : t) {
    if (c == sep)
      plain += '.';
    else if (c == thousands && thousands != '.' && sep != thousands)
      continue;
    else
      plain += c;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(plain.c_str(), &end);
  // strtod also reads words such as "inf" and "nan", which isfinite refuses. ERANGE covers numbers
  // too large for a double.
  if (errno == ERANGE || end != plain.c_str() + plain.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The plain text of a float: up to `precision` significant digits, the
// regional decimal separator, an exponent only when the number needs one.
std::string GeneralFloat(double v, int precision) {
  if (precision < 1) precision = 1;
  // 17 significant digits are enough to tell any two doubles apart; more would add nothing.
  // Callers wanting clean text pass 15, which shows 0.1 as "0.1", where 17 would show
  // 0.10000000000000001.
  if (precision > 17) precision = 17;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, v);
  std::string s = buf;
  const char sep = platform::DecimalSeparator();
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

constexpr double kMsPerDay = 86400000.0;

// A small stack buffer big enough for the native form of any field but long
// strings.
class NativeBuffer {
 public:
  // Sizes up to 272 bytes stay in small_; a larger one allocates big_, and data() picks whichever
  // is in use. Both start zeroed. The pointer from data() is good only while this object lives.
  explicit NativeBuffer(int size)
      : big_(size > static_cast<int>(sizeof small_) ? static_cast<size_t>(size) : 0) {
    std::memset(small_, 0, sizeof small_);
  }
  void* data() { return big_.empty() ? static_cast<void*>(small_) : big_.data(); }

 private:
  alignas(8) uint8_t small_[272];
  std::vector<uint8_t> big_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Field definitions.

FieldDef& FieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  FieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.Required = required;
  // Field numbers start at 1 and follow the order of definition, so the count is read before the
  // push.
  d.FieldNo = Count() + 1;
  defs_.push_back(d);
  return defs_.back();
}

// Both names go through Upper before they are compared. With duplicate names the first definition
// wins; the answer is null when none matches.
const FieldDef* FieldDefs::Find(const std::string& name) const {
  const std::string want = Upper(name);
  for (const FieldDef& d : defs_)
    if (Upper(d.Name) == want) return &d;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TField.

TField::TField(TFieldType type, int size) : type_(type), size_(size) {}

// While an OnValidate handler runs on a value being stored, that value is served instead of the
// record's. A field without a dataset, or with a closed one, reads as having no value rather than
// raising, which is why the typed getters can fall back to 0 or an empty text.
bool TField::GetData(void* buffer) const {
  if (validating_ != nullptr) {
    if (buffer != nullptr) std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
    return true;
  }
  if (dataset_ == nullptr || !dataset_->Active()) return false;
  return dataset_->GetFieldData(const_cast<TField&>(*this), buffer);
}

// The one gate for writes of non-blob fields. A data field needs Edit, Insert or SetKey and must
// not be ReadOnly. A calculated field may also be written in CalcFields, and its ReadOnly flag is
// not looked at, since the program itself fills it. A null buffer passes the same checks and
// clears the value.
void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) RaiseDatabaseError(kDataSetClosed, name_);
  DataSet& ds = *dataset_;
  ds.CheckActive();
  const DataSetState s = ds.State();
  const bool editing =
      s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsSetKey;
  if (Calculated()) {
    if (s != DataSetState::dsCalcFields && !editing) RaiseDatabaseError(kNotEditing, ds.Name);
  } else {
    if (!editing) RaiseDatabaseError(kNotEditing, ds.Name);
    if (ReadOnly) RaiseDatabaseError(Fill(kFieldReadOnly, name_), ds.Name);
  }
  ds.SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // The guard resets validating_ even when the handler throws to refuse the value. Without it
  // later reads would copy from a caller's buffer that no longer exists.
  struct Guard {
    const void*& slot;
    ~Guard() { slot = nullptr; }
  } guard{validating_};
  // Inside the handler the field reads as the value being stored.
  validating_ = buffer;
  if (buffer == nullptr) {
    // A value being cleared: the handler sees no value.
    validating_ = nullptr;
  }
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// Null is known only from GetData's answer; the bytes fetched into the buffer are thrown away.
bool TField::IsNull() const {
  NativeBuffer buf(DataSize() + 8);
  return !GetData(buf.data());
}

void TField::Clear() {
  SetData(nullptr);
}

// Ends in RaiseDatabaseError, which does not return, so the accessors below that only call this
// need no return statement.
void TField::ConversionError(const std::string& type_name) const {
  RaiseDatabaseError(
      "Invalid type conversion: field '" + name_ + "' cannot be read or written as " + type_name,
      dataset_ ? dataset_->Name : "");
}

void TField::InvalidValue(const std::string& text) const {
  RaiseDatabaseError(Fill(kInvalidValue, text, name_), dataset_ ? dataset_->Name : "");
}

// This default and the default GetText call each other, so a field class must override at least
// one of the two or reading its text would recurse without end.
std::string TField::AsString() const {
  std::string t;
  GetText(t, false);
  return t;
}
void TField::SetAsString(const std::string&) {
  ConversionError("String");
}
// The field's own text is in the dataset's text page; a field without a dataset falls back to the
// system's ANSI page. SetAsUtf8 makes the same choice, so both directions agree.
std::string TField::AsUtf8() const {
  const std::string text = AsString();
  return dataset_ != nullptr ? dataset_->TextToUtf8(text) : platform::AnsiToUtf8(text);
}
void TField::SetAsUtf8(const std::string& value) {
  SetAsString(dataset_ != nullptr ? dataset_->TextFromUtf8(value) : platform::Utf8ToAnsi(value));
}
int32_t TField::AsInteger() const {
  ConversionError("Integer");
}
void TField::SetAsInteger(int32_t) {
  ConversionError("Integer");
}
// The 64-bit pair defaults to the 32-bit one, so a type that implements only AsInteger and
// SetAsInteger still serves both. The setter checks the range before the cast, which would
// otherwise cut off the high bits silently.
int64_t TField::AsLargeInt() const {
  return AsInteger();
}
void TField::SetAsLargeInt(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) InvalidValue(std::to_string(value));
  SetAsInteger(static_cast<int32_t>(value));
}
double TField::AsFloat() const {
  ConversionError("Float");
}
void TField::SetAsFloat(double) {
  ConversionError("Float");
}
bool TField::AsBoolean() const {
  ConversionError("Boolean");
}
void TField::SetAsBoolean(bool) {
  ConversionError("Boolean");
}
TDateTime TField::AsDateTime() const {
  ConversionError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  ConversionError("DateTime");
}

void TField::GetText(std::string& text, bool) const {
  text = AsString();
}

// OnGetText replaces GetText altogether. The handler starts from an empty text, so one that
// assigns nothing shows an empty field. Text() differs only in passing false, which asks for the
// form used for editing.
std::string TField::DisplayText() const {
  std::string t;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), t, true);
  else
    GetText(t, true);
  return t;
}

std::string TField::Text() const {
  std::string t;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), t, false);
  else
    GetText(t, false);
  return t;
}

// With OnSetText set nothing is stored here: the handler must write the field itself, for example
// through SetAsString. Calling SetText from it would come straight back to the handler.
void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else
    SetAsString(text);
}

// ---------------------------------------------------------------------------
// String fields.

std::string TStringField::AsString() const {
  NativeBuffer buf(Size() + 1);
  if (!GetData(buf.data())) return {};
  const char* p = static_cast<const char*>(buf.data());
  // strnlen stops at Size(), so a value that fills the field without a closing zero is still read
  // within bounds.
  return std::string(p, strnlen(p, static_cast<size_t>(Size())));
}

void TStringField::SetAsString(const std::string& value) {
  NativeBuffer buf(Size() + 1);
  // Cut to the field's size before a character that would not fit whole
  // (a double-byte or UTF-8 page).
  const int page = GetDataSet() != nullptr ? GetDataSet()->TextPage() : platform::AnsiCodePage();
  // FitText gives a byte count no larger than Size(), which leaves room for the closing zero. In a
  // UTF-8 page with Size 3, "naï" takes 4 bytes and is cut to "na" rather than after half of the
  // last letter. An empty text goes on to SetData as an empty string, not as a null as in the
  // numeric fields.
  const size_t n = platform::FitText(page, value.data(), value.size(), static_cast<size_t>(Size()));
  std::memcpy(buf.data(), value.data(), n);
  static_cast<char*>(buf.data())[n] = '\0';
  SetData(buf.data());
}

// The text must be a whole number that fits 32 bits. A null field reads as an empty text, which
// does not parse, so it raises here, where an integer field would answer 0.
int32_t TStringField::AsInteger() const {
  int64_t v = 0;
  const std::string s = AsString();
  if (!ParseInt64(s, v) || v < INT32_MIN || v > INT32_MAX) InvalidValue(s);
  return static_cast<int32_t>(v);
}

int64_t TStringField::AsLargeInt() const {
  int64_t v = 0;
  const std::string s = AsString();
  if (!ParseInt64(s, v)) InvalidValue(s);
  return v;
}

double TStringField::AsFloat() const {
  double v = 0;
  const std::string s = AsString();
  if (!ParseDouble(s, v)) InvalidValue(s);
  return v;
}

void TStringField::SetAsFloat(double value) {
  SetAsString(GeneralFloat(value, 15));
}

bool TStringField::AsBoolean() const {
  const std::string s = Upper(Trim(AsString()));
  return !s.empty() && (s[0] == 'T' || s[0] == 'Y');
}

// ---------------------------------------------------------------------------
// Integer fields.

int32_t TIntegerField::AsInteger() const {
  int32_t v = 0;
  return GetData(&v) ? v : 0;
}

void TIntegerField::SetAsInteger(int32_t value) {
  SetData(&value);
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) InvalidValue(std::to_string(value));
  SetAsInteger(static_cast<int32_t>(value));
}

void TIntegerField::SetAsFloat(double value) {
  const double r = std::round(value);
  // Rounding comes first and goes away from zero on a half: 2.5 gives 3 and -2.5 gives -3. The
  // test is written as a negation so that NaN, for which both comparisons are false, is refused
  // before the cast.
  if (!(r >= INT32_MIN && r <= INT32_MAX)) InvalidValue(GeneralFloat(value, 15));
  SetAsInteger(static_cast<int32_t>(r));
}

std::string TIntegerField::AsString() const {
  int32_t v = 0;
  return GetData(&v) ? std::to_string(v) : std::string();
}

// Blank text clears the field to null instead of storing 0; the 64-bit, float, boolean and date
// fields do the same.
void TIntegerField::SetAsString(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  if (!ParseInt64(value, v) || v < INT32_MIN || v > INT32_MAX) InvalidValue(value);
  SetAsInteger(static_cast<int32_t>(v));
}

void TIntegerField::GetText(std::string& text, bool display) const {
  int32_t v = 0;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  // The "||" binds before the "?": display text uses DisplayFormat, and edit text uses EditFormat
  // but falls back to DisplayFormat when EditFormat is empty. If the chosen format is empty too,
  // the plain number is shown.
  const std::string& format = display || EditFormat.empty() ? DisplayFormat : EditFormat;
  text = format.empty() ? std::to_string(v) : FormatNumber(format, v);
}

int64_t TLargeintField::AsLargeInt() const {
  int64_t v = 0;
  return GetData(&v) ? v : 0;
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  SetData(&value);
}

int32_t TLargeintField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) InvalidValue(std::to_string(v));
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsFloat(double value) {
  const double r = std::round(value);
  // The bounds are -2^63 and 2^63. The upper one is excluded because the largest int64_t, 2^63 -
  // 1, has no exact double: 2^63 itself is the first value too big to cast.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    InvalidValue(GeneralFloat(value, 15));
  SetAsLargeInt(static_cast<int64_t>(r));
}

std::string TLargeintField::AsString() const {
  int64_t v = 0;
  return GetData(&v) ? std::to_string(v) : std::string();
}

void TLargeintField::SetAsString(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  if (!ParseInt64(value, v)) InvalidValue(value);
  SetAsLargeInt(v);
}

void TLargeintField::GetText(std::string& text, bool display) const {
  int64_t v = 0;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  const std::string& format = display || EditFormat.empty() ? DisplayFormat : EditFormat;
  // Beyond 2^53 a double loses digits: those are shown plainly.
  if (format.empty() || v > (int64_t{1} << 53) || v < -(int64_t{1} << 53))
    text = std::to_string(v);
  else
    text = FormatNumber(format, static_cast<double>(v));
}

// ---------------------------------------------------------------------------
// Float fields.

double TFloatField::AsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double value) {
  // Infinities and NaN are stopped here, so they are not stored through this setter, whichever
  // conversion led to it.
  if (!std::isfinite(value)) InvalidValue(GeneralFloat(value, 15));
  SetData(&value);
}

int32_t TFloatField::AsInteger() const {
  const double r = std::round(AsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX)) InvalidValue(GeneralFloat(r, 15));
  return static_cast<int32_t>(r);
}

int64_t TFloatField::AsLargeInt() const {
  const double r = std::round(AsFloat());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    InvalidValue(GeneralFloat(r, 15));
  return static_cast<int64_t>(r);
}

std::string TFloatField::AsString() const {
  double v = 0;
  return GetData(&v) ? GeneralFloat(v, 15) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!ParseDouble(value, v)) InvalidValue(value);
  SetAsFloat(v);
}

void TFloatField::GetText(std::string& text, bool display) const {
  double v = 0;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  const std::string& format = display || EditFormat.empty() ? DisplayFormat : EditFormat;
  // Precision counts only when no format applies; AsString uses 15 digits whatever Precision says.
  text = format.empty() ? GeneralFloat(v, Precision) : FormatNumber(format, v);
}

// ---------------------------------------------------------------------------
// Boolean fields.

namespace {
// "Yes;No" gives "Yes" and "No". Without a semicolon the whole text is the yes word and the no
// word is empty, so false then reads as an empty text, just like null.
void SplitDisplayValues(const std::string& values, std::string& yes, std::string& no) {
  const size_t semi = values.find(';');
  yes = values.substr(0, semi);
  no = semi == std::string::npos ? std::string() : values.substr(semi + 1);
}
}  // namespace

bool TBooleanField::AsBoolean() const {
  uint16_t v = 0;
  // The native form is 16 bits wide: any value but 0 reads as true, and SetAsBoolean writes 1 or
  // 0. Null reads as false.
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  const uint16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  uint16_t v = 0;
  if (!GetData(&v)) return {};
  std::string yes, no;
  SplitDisplayValues(DisplayValues, yes, no);
  return v != 0 ? yes : no;
}

void TBooleanField::SetAsString(const std::string& value) {
  const std::string t = Upper(Trim(value));
  if (t.empty()) {
    Clear();
    return;
  }
  std::string yes, no;
  SplitDisplayValues(DisplayValues, yes, no);
  // The typed text may be any beginning of a word: with "Yes;No", "ye" stores true. An empty word
  // matches nothing. The yes word is tried first, so with "On;Off" a lone "o" gives true.
  auto starts = [&](const std::string& word) {
    return !word.empty() && Upper(word).compare(0, t.size(), t) == 0;
  };
  if (starts(yes) || t == "T" || t == "Y") {
    SetAsBoolean(true);
  } else if (starts(no) || t == "F" || t == "N") {
    SetAsBoolean(false);
  } else {
    InvalidValue(value);
  }
}

// ---------------------------------------------------------------------------
// Date and time fields.

int TDateTimeField::DataSize() const {
  // A date alone is a 32-bit day number and a time alone 32-bit milliseconds; both together are
  // one double counting milliseconds. The variables handed to GetData and SetData below must match
  // these widths.
  return DataType() == TFieldType::ftDateTime ? 8 : 4;
}

TDateTime TDateTimeField::AsDateTime() const {
  switch (DataType()) {
    case TFieldType::ftDate: {
      int32_t day = 0;
      return GetData(&day) ? TimeStampToDateTime({0, day}) : 0.0;
    }
    case TFieldType::ftTime: {
      int32_t ms = 0;
      return GetData(&ms) ? ms / kMsPerDay : 0.0;
    }
    default: {
      double ms = 0;
      if (!GetData(&ms)) return 0.0;
      // Splits the count into whole days and the milliseconds left over. 693595 * 86400000 +
      // 43200000 gives day 693595 and 43200000 ms, which is noon on 31 December 1899, or 1.5 as a
      // TDateTime.
      const double days = std::floor(ms / kMsPerDay);
      TimeStamp t;
      t.date = static_cast<int32_t>(days);
      t.time = static_cast<int32_t>(ms - days * kMsPerDay);
      return TimeStampToDateTime(t);
    }
  }
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  const TimeStamp t = DateTimeToTimeStamp(value);
  switch (DataType()) {
    case TFieldType::ftDate:
      SetData(&t.date);
      break;
    case TFieldType::ftTime:
      SetData(&t.time);
      break;
    default: {
      // Whole milliseconds of present-day dates are around 6e13, far below 2^53, so the double
      // holds them exactly and AsDateTime gets the same day and time back.
      const double ms = static_cast<double>(t.date) * kMsPerDay + t.time;
      SetData(&ms);
      break;
    }
  }
}

std::string TDateTimeField::AsString() const {
  std::string t;
  GetText(t, false);
  return t;
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  TDateTime v = 0;
  if (DataType() == TFieldType::ftTime) {
    int hh = 0, nn = 0, ss = 0;
    char extra = 0;
    // Hours and minutes are required, seconds optional: "12:30" fills two values and becomes 45000
    // / 86400 of a day. The final %c catches a character after the seconds, so "12:30:15x" fills
    // four and is refused.
    const int got = std::sscanf(Trim(value).c_str(), "%d:%d:%d%c", &hh, &nn, &ss, &extra);
    if (got < 2 || got > 3 || hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59)
      RaiseDatabaseError("'" + value + "' is not a valid time",
                         GetDataSet() ? GetDataSet()->Name : "");
    SetAsDateTime((hh * 3600 + nn * 60 + ss) / 86400.0);
    return;
  }
  if (!TextToDateTime(value, v))
    RaiseDatabaseError("'" + value + "' is not a valid date",
                       GetDataSet() ? GetDataSet()->Name : "");
  SetAsDateTime(v);
}

void TDateTimeField::GetText(std::string& text, bool display) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  const TDateTime v = AsDateTime();
  // Edit text ignores DisplayFormat and uses the standard forms below. For a date field the format
  // stays empty, and FormatDateTimeText then takes the short date format.
  std::string format = display ? DisplayFormat : std::string();
  if (format.empty()) {
    if (DataType() == TFieldType::ftTime)
      format = "hh:nn:ss";
    else if (DataType() == TFieldType::ftDateTime)
      format = platform::ShortDateFormat() + " hh:nn:ss";
  }
  text = FormatDateTimeText(format, v);
}

// ---------------------------------------------------------------------------
// Blob fields.

std::string TBlobField::AsString() const {
  DataSet* ds = GetDataSet();
  if (ds == nullptr || !ds->Active()) return {};
  std::unique_ptr<Stream> s =
      ds->CreateBlobStream(const_cast<TBlobField&>(*this), BlobStreamMode::bmRead);
  return s ? s->ReadAll() : std::string();
}

void TBlobField::SetAsString(const std::string& value) {
  DataSet* ds = GetDataSet();
  if (ds == nullptr) RaiseDatabaseError(kDataSetClosed, FieldName());
  ds->CheckActive();
  // SetData is not used here, so its checks are repeated, and more strictly: SetKey is not
  // accepted. They must come before the write stream is opened. A dataset that hands back no
  // stream is reported as a read-only field.
  const DataSetState st = ds->State();
  if (st != DataSetState::dsEdit && st != DataSetState::dsInsert)
    RaiseDatabaseError(kNotEditing, ds->Name);
  if (ReadOnly) RaiseDatabaseError(Fill(kFieldReadOnly, FieldName()), ds->Name);
  std::unique_ptr<Stream> s = ds->CreateBlobStream(*this, BlobStreamMode::bmWrite);
  if (!s) RaiseDatabaseError(Fill(kFieldReadOnly, FieldName()), ds->Name);
  s->WriteAll(value);
}

void TBlobField::GetText(std::string& text, bool display) const {
  if (!display) {
    text = AsString();
    return;
  }
  // Grids and labels get a marker instead of the content: lower case for an empty value, capitals
  // for a filled one. Telling them apart reads the whole value through AsString.
  const bool memo = DataType() == TFieldType::ftMemo;
  const bool empty = AsString().empty();
  text = memo ? (empty ? "(memo)" : "(MEMO)") : (empty ? "(blob)" : "(BLOB)");
}

// Maps a type to the function that makes its field object. ftUnknown has none and gives null, so
// the caller must test the answer before calling it.
FieldClass DefaultFieldClass(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
      return &NewField<TStringField>;
    case TFieldType::ftInteger:
      return &NewField<TIntegerField>;
    case TFieldType::ftLargeint:
      return &NewField<TLargeintField>;
    case TFieldType::ftFloat:
      return &NewField<TFloatField>;
    case TFieldType::ftBoolean:
      return &NewField<TBooleanField>;
    case TFieldType::ftDate:
      return &NewField<TDateField>;
    case TFieldType::ftTime:
      return &NewField<TTimeField>;
    case TFieldType::ftDateTime:
      return &NewField<TDateTimeField>;
    case TFieldType::ftMemo:
      return &NewField<TMemoField>;
    case TFieldType::ftBlob:
      return &NewField<TBlobField>;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Conversions.

std::string FormatNumber(const std::string& pattern_in, double value) {
  // Only the first section (before ";") is used.
  const std::string pattern = pattern_in.substr(0, pattern_in.find(';'));
  // The pattern is cut at its first and last digit place: "$#,##0.00" has prefix "$", core
  // "#,##0.00" and no suffix. With "," and "." as separators 1234.5 becomes "$1,234.50". A pattern
  // without any "0" or "#" is returned as it is, without the number.
  const size_t first = pattern.find_first_of("0#");
  if (first == std::string::npos) return pattern;
  const size_t last = pattern.find_last_of("0#");
  const std::string prefix = pattern.substr(0, first);
  const std::string suffix = pattern.substr(last + 1);
  const std::string core = pattern.substr(first, last - first + 1);
  const size_t point = core.find('.');
  const std::string int_part = core.substr(0, point);
  const std::string frac_part = point == std::string::npos ? std::string() : core.substr(point + 1);
  const bool thousands = int_part.find(',') != std::string::npos;
  int min_int = 0;
  for (char c : int_part) min_int += c == '0';
  int min_frac = 0, max_frac = 0;
  for (char c : frac_part) {
    // A "0" makes its own place and all places before it compulsory, while "#" only allows one
    // more. ".0#" means at least 1 and at most 2 decimals: 1.5 stays "1.5" and 1.256 becomes
    // "1.26".
    if (c == '0')
      min_frac = ++max_frac;
    else if (c == '#')
      ++max_frac;
  }
  // The largest double has 309 digits before the point, which leaves room for 89 decimals;
  // snprintf cuts off anything longer. The sign is dropped here and put back at the end, so that
  // it stands before the prefix.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", max_frac, std::fabs(value));
  std::string digits = buf;
  std::string ip = digits.substr(0, digits.find('.'));
  std::string fp =
      digits.find('.') == std::string::npos ? std::string() : digits.substr(digits.find('.') + 1);
  while (static_cast<int>(fp.size()) > min_frac && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Tested on the rounded digits, so that -0.001 with "0.00" shows as "0.00" and not "-0.00".
  const bool zero = ip.find_first_not_of('0') == std::string::npos &&
                    fp.find_first_not_of('0') == std::string::npos;
  // Without a "0" before the point the lone zero is dropped: 0.5 with "#.##" gives ".5". For 0
  // nothing at all would remain, which is why an empty result becomes "0" further down.
  if (ip == "0" && min_int == 0) ip.clear();
  while (static_cast<int>(ip.size()) < min_int) ip.insert(ip.begin(), '0');
  if (thousands && ip.size() > 3) {
    std::string grouped;
    const size_t lead = ip.size() % 3;
    for (size_t i = 0; i < ip.size(); ++i) {
      // lead is the length of the short first group: 1234567 has lead 1 and gives 1,234,567. The
      // test i >= lead is needed because i - lead is unsigned and wraps below lead: for 12345, at
      // i = 1, the wrapped value is a multiple of 3 and would add a separator after the 1.
      if (i != 0 && (i - lead) % 3 == 0 && i >= lead) grouped += platform::ThousandSeparator();
      grouped += ip[i];
    }
    ip = grouped;
  }
  std::string out = ip;
  if (!fp.empty()) out += platform::DecimalSeparator() + fp;
  if (out.empty()) out = "0";
  return (value < 0 && !zero ? "-" : "") + prefix + out + suffix;
}

std::string FormatDateTimeText(const std::string& format_in, TDateTime value) {
  const std::string format = format_in.empty() ? platform::ShortDateFormat() : format_in;
  int y = 0, mo = 0, d = 0;
  DecodeDate(value, y, mo, d);
  const TimeStamp ts = DateTimeToTimeStamp(value);
  const int ms = ts.time;
  const int hh = ms / 3600000, nn = ms / 60000 % 60, ss = ms / 1000 % 60;
  auto two = [](int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  std::string out;
  // Lets a lower-case "m" after the hour mean minutes, as in "hh:mm". Colons, blanks and "m"
  // itself keep the flag, other characters outside quotes clear it, so in "hh:mm dd/mm" the last
  // "mm" is the month. A capital "M" is the month everywhere.
  bool after_hour = false;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (c == '\'' || c == '"') {
      // Quoted text is copied literally, without its quotes; a missing closing quote takes the
      // rest of the format. The jump past it also leaves after_hour as it was.
      const size_t end = format.find(c, i + 1);
      out += format.substr(i + 1, (end == std::string::npos ? format.size() : end) - i - 1);
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    switch (lc) {
      case 'd':
        out += run >= 2 ? two(d) : std::to_string(d);
        break;
      case 'm':
        if (after_hour && c == 'm') {
          out += run >= 2 ? two(nn) : std::to_string(nn);
        } else {
          out += run >= 2 ? two(mo) : std::to_string(mo);
        }
        break;
      case 'y':
        // One or two letters give the last two digits, 2024 as "24"; three or more give the whole
        // year.
        out += run >= 3 ? std::to_string(y) : two(y % 100);
        break;
      case 'h':
        out += run >= 2 ? two(hh) : std::to_string(hh);
        after_hour = true;
        break;
      case 'n':
        out += run >= 2 ? two(nn) : std::to_string(nn);
        break;
      case 's':
        out += run >= 2 ? two(ss) : std::to_string(ss);
        break;
      case '/':
        for (size_t k = 0; k < run; ++k) out += platform::DateSeparator();
        break;
      default:
        out.append(run, c);
        break;
    }
    if (lc != 'h' && lc != ':' && lc != ' ' && lc != 'm') after_hour = false;
    i += run;
  }
  return out;
}

bool TextToDateTime(const std::string& text, TDateTime& value) {
  // The order of day, month and year in the short date format.
  const std::string fmt = platform::ShortDateFormat();
  // Each letter is noted at its first appearance, so "dd/MM/yyyy" gives "dmy" and "yyyy-MM-dd"
  // gives "ymd". A format that lacks one of the three falls back to "mdy".
  std::string order;
  for (char c : fmt) {
    const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((lc == 'd' || lc == 'm' || lc == 'y') && order.find(lc) == std::string::npos) order += lc;
  }
  if (order.size() != 3) order = "mdy";
  const std::string t = Trim(text);
  std::vector<std::string> parts;
  std::string cur;
  size_t i = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      cur += c;
    } else {
      // Any single non-digit separates two parts, but a leading one or two in a row leave cur
      // empty and fail. The loop stops at the separator after the third part, so i marks where a
      // time may begin: "1/2/2024 10:30" leaves "10:30" as rest.
      if (cur.empty()) return false;
      parts.push_back(cur);
      cur.clear();
      if (parts.size() == 3) break;
      if (c == ' ') {
        // A time may follow the date only after three parts.
        return false;
      }
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  std::string rest = i < t.size() ? Trim(t.substr(i)) : std::string();
  if (parts.size() < 2 || parts.size() > 3) return false;
  const platform::SystemTime now = platform::GetLocalTime();
  int d = 0, m = 0, y = now.year;
  int k = 0;
  bool year_given = false;
  size_t year_digits = 0;
  for (char which : order) {
    // With two parts the year is left out and stays the current one: "5/3" in the order "dmy" is 5
    // March of this year.
    if (which == 'y' && parts.size() == 2) continue;
    if (k >= static_cast<int>(parts.size())) return false;
    // At most four digits per part keeps atoi far from overflow.
    if (parts[static_cast<size_t>(k)].size() > 4) return false;
    const int v = std::atoi(parts[static_cast<size_t>(k)].c_str());
    if (which == 'd') d = v;
    if (which == 'm') m = v;
    if (which == 'y') {
      y = v;
      year_given = true;
      year_digits = parts[static_cast<size_t>(k)].size();
    }
    ++k;
  }
  if (year_given && year_digits <= 2) {
    // Two-digit years fall within 50 years around this year.
    const int century = now.year / 100 * 100;
    y += century;
    if (y > now.year + 50) y -= 100;
    if (y <= now.year - 50) y += 100;
  }
  TDateTime date = 0;
  if (!EncodeDate(y, m, d, date)) return false;
  double time = 0;
  if (!rest.empty()) {
    int hh = 0, nn = 0, ss = 0;
    char extra = 0;
    const int got = std::sscanf(rest.c_str(), "%d:%d:%d%c", &hh, &nn, &ss, &extra);
    if (got < 2 || got > 3 || hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59)
      return false;
    time = (hh * 3600 + nn * 60 + ss) / 86400.0;
  }
  // Before 30 December 1899 the day count is negative, and the fraction still gives the time of
  // day by its size: 29 December 1899 at 06:00 is -1.25, not -0.75. value is written only here, so
  // a failed parse leaves the caller's variable alone.
  value = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace qv
