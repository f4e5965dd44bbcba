// Field definitions (what a dataset's records hold) and field objects (how
// one value of the active record is read and written). A field object keeps
// no value of its own: it asks its dataset for the bytes of the active record
// buffer in the field's native form and converts them:
//
//   string     zero-terminated text, Size characters at most
//   integer    int32_t            largeint  int64_t
//   float      double             boolean   uint16_t (0 false, 1 true)
//   date       int32_t day number (TimeStamp::date)
//   time       int32_t milliseconds of the day
//   date-time  double, milliseconds since 1 January 0001 (TimeStamp)
//   memo/blob  no native form: read and written through the dataset's blob stream
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/dataset/dbtypes.h"

namespace qv {

// ---------------------------------------------------------------------------
// Field definitions.

struct FieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;  // characters of a string field; 0 for the other types
  bool Required = false;
  int FieldNo = 0;  // 1-based position among the data fields
};

class FieldDefs {
 public:
  void Clear() { defs_.clear(); }
  FieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(defs_.size()); }
  const FieldDef& operator[](int i) const { return defs_.at(static_cast<size_t>(i)); }
  FieldDef& operator[](int i) { return defs_.at(static_cast<size_t>(i)); }
  // Case-insensitive; nullptr when no definition has the name.
  const FieldDef* Find(const std::string& name) const;

 private:
  std::vector<FieldDef> defs_;
};

// ---------------------------------------------------------------------------
// Field objects.

class TField {
 public:
  TField(TFieldType type, int size);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // Identity and appearance.
  const std::string& FieldName() const { return name_; }
  void SetFieldName(const std::string& name) { name_ = name; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  FieldKind Kind() const { return kind_; }
  void SetKind(FieldKind kind) { kind_ = kind; }
  bool Calculated() const { return kind_ == FieldKind::fkCalculated; }
  int FieldNo() const { return field_no_; }  // 1-based among data fields, 0 for calculated
  DataSet* GetDataSet() const { return dataset_; }
  // Bytes of the native form (string fields: Size + 1).
  virtual int DataSize() const = 0;
  // Position of a calculated field's entry inside the calculated area.
  int Offset() const { return offset_; }

  std::string DisplayLabel() const { return label_.empty() ? name_ : label_; }
  void SetDisplayLabel(const std::string& label) { label_ = label; }
  int DisplayWidth() const { return display_width_ > 0 ? display_width_ : DefaultWidth(); }
  void SetDisplayWidth(int w) { display_width_ = w; }
  bool Visible = true;
  bool ReadOnly = false;
  bool Required = false;
  // An input mask "mask;save-literals;blank" (for example "99/99/9999;1; ")
  // that editors apply; empty when none.
  std::string EditMask;

  // Values. Reading a field without a value gives the type's neutral value
  // (empty text, 0, false, 0 as date). Writing needs the dataset in edit or
  // insert state (or the field calculated while its values are computed).
  bool IsNull() const;
  void Clear();
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  TDateTime AsDate() const { return AsDateTime(); }
  void SetAsDate(TDateTime value) { SetAsDateTime(value); }
  // AsString as UTF-8, and SetAsString from UTF-8: the text goes straight
  // between UTF-8 and the dataset's page (DataSet::TextToUtf8,
  // TextFromUtf8); a character the page lacks is refused.
  std::string AsUtf8() const;
  void SetAsUtf8(const std::string& value);

  // The text shown (display) and the text an editor starts from (edit), both
  // through OnGetText when assigned. SetText goes through OnSetText, else
  // SetAsString.
  std::string DisplayText() const;
  std::string Text() const;
  void SetText(const std::string& text);

  // The native bytes of the active record; false when the field has no value.
  // `buffer` may be nullptr to ask only whether there is a value.
  bool GetData(void* buffer) const;
  // Writes native bytes (nullptr clears the value).
  void SetData(const void* buffer);
  // Called by the dataset before a value is stored: runs OnValidate, which
  // may raise to refuse the value.
  void Validate(const void* buffer);
  // Called by the dataset after a value changed: runs OnChange.
  void Change();

  FieldNotifyEvent OnValidate;
  FieldNotifyEvent OnChange;
  FieldGetTextEvent OnGetText;
  FieldSetTextEvent OnSetText;

 protected:
  // Formats the value; display true for showing, false for editing.
  virtual void GetText(std::string& text, bool display) const;
  virtual int DefaultWidth() const { return 10; }
  [[noreturn]] void ConversionError(const std::string& type_name) const;
  [[noreturn]] void InvalidValue(const std::string& text) const;
  // The value of the field being validated (valid inside OnValidate).
  const void* validating_ = nullptr;

 private:
  friend class DataSet;
  std::string name_;
  std::string label_;
  TFieldType type_;
  int size_ = 0;
  FieldKind kind_ = FieldKind::fkData;
  int field_no_ = 0;
  int offset_ = 0;
  int display_width_ = 0;
  DataSet* dataset_ = nullptr;
  bool default_ = false;  // created by the dataset from its field definitions
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20) : TField(TFieldType::ftString, size) {}
  int DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "T" : "F"); }

 protected:
  int DefaultWidth() const override { return Size(); }
};

// Integers and floats share their display and edit formats: patterns of
// "0" (digit), "#" (digit when significant), "," (thousands) and "." (decimal
// point), for example "#,##0.00". Empty: the plain number.
class TNumericField : public TField {
 public:
  using TField::TField;
  std::string DisplayFormat;
  std::string EditFormat;
};

class TIntegerField : public TNumericField {
 public:
  TIntegerField() : TNumericField(TFieldType::ftInteger, 0) {}
  int DataSize() const override { return 4; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;

 protected:
  void GetText(std::string& text, bool display) const override;
  int DefaultWidth() const override { return 11; }
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField() : TNumericField(TFieldType::ftLargeint, 0) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;

 protected:
  void GetText(std::string& text, bool display) const override;
  int DefaultWidth() const override { return 20; }
};

class TFloatField : public TNumericField {
 public:
  TFloatField() : TNumericField(TFieldType::ftFloat, 0) {}
  int DataSize() const override { return 8; }
  // Significant digits of the plain (unformatted) text.
  int Precision = 15;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;

 protected:
  void GetText(std::string& text, bool display) const override;
  int DefaultWidth() const override { return Precision + 2; }
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(TFieldType::ftBoolean, 0) {}
  int DataSize() const override { return 2; }
  // "true text;false text".
  std::string DisplayValues = "True;False";
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;

 protected:
  int DefaultWidth() const override { return 5; }
};

// Dates, times and both. The text follows DisplayFormat when set (letters
// d, dd, m, mm, yy, yyyy, h, hh, nn, ss and literal characters), otherwise
// the system's short date format.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = TFieldType::ftDateTime) : TField(type, 0) {}
  int DataSize() const override;
  std::string DisplayFormat;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;

 protected:
  void GetText(std::string& text, bool display) const override;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(TFieldType::ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(TFieldType::ftTime) {}
};

// Large values kept outside the record (memo text, binary data). The value
// travels through the dataset's blob stream; without one the field reads as
// empty and refuses writes.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = TFieldType::ftBlob) : TField(type, 0) {}
  int DataSize() const override { return 0; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;

 protected:
  // "(MEMO)" / "(BLOB)" for display, in lower case when empty; the text
  // itself for editing.
  void GetText(std::string& text, bool display) const override;
};

class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(TFieldType::ftMemo) {}
};

// The class of field a definition of the type becomes.
using FieldClass = std::unique_ptr<TField> (*)();
template <class F>
std::unique_ptr<TField> NewField() {
  return std::make_unique<F>();
}
FieldClass DefaultFieldClass(TFieldType type);

// Plain conversions the field classes use (also useful to editors).
// Formats a number by a pattern of "0", "#", "," and "." (see TNumericField).
std::string FormatNumber(const std::string& pattern, double value);
// A date-time as text in the given format, or the short date format when empty.
std::string FormatDateTimeText(const std::string& format, TDateTime value);
// Reads a date in the system's short date format (two-digit years within the
// current century window); false when the text is not a date.
bool TextToDateTime(const std::string& text, TDateTime& value);

}  // namespace qv
