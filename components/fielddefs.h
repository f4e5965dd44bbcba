// Field definitions as text. A dataset describes its table's structure as a
// list of lines, one field per line:
//
//   name, type, length, decimals
//
// (exactly three commas; blanks and control characters around each part are
// ignored). A new table is created from such lines, and the lines are
// rewritten from the structure of an opened table. Definitions outside the
// rules are corrected, with a warning naming both the old and the new form.
//
// This unit also holds the dataset's own field table (TDbfFieldProps with
// its TDTField entries), which ties each field to its slot in the record
// image, and the mapping of table field types to dataset field types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/dataset/dbtypes.h"
#include "engine/table/dbf.h"

namespace qv {

// ---------------------------------------------------------------------------
// Definition lines.

class TQvFieldDefs {
 public:
  TQvFieldDefs() = default;
  virtual ~TQvFieldDefs() = default;

  std::string Name;                    // the component's name, shown in warnings
  std::vector<std::string> DbfFields;  // one definition line per entry
  std::string DbfFileName;             // the table file

  // The name warnings show (a dataset answers its component name).
  virtual std::string ComponentName() const { return Name; }

  // When true, memo fields are defined as N(10, 0) and shown as integers.
  virtual bool MemoAsNumber() const { return false; }

  // Checks a definition and corrects it in place (type, length and
  // decimals), warning when anything changes. Answers whether it changed.
  bool CorrectFieldDef(DbfField& definition) const;
  // The same for a definition whose length and decimals were read as the
  // numbers given (they may lie beyond one byte); the result always fits.
  bool CorrectFieldDef(DbfField& definition, int length, int decimals) const;

  // Reads one line into the definition (name, type, length, decimals) and
  // corrects it. False for a line of type "X", which defines no field.
  bool ParseFieldLine(const std::string& line, DbfField& definition) const;

  // Creates the table file DbfFileName from the lines of DbfFields. True
  // when the table was created; a refused definition leaves ErrorCode and
  // ErrorMessage as the creation left them.
  bool CreateTableFromFields();
  // The same from a given list; nullptr stands for a dataset without a list.
  bool CreateTableFromFields(const std::vector<std::string>* lines);

  // Replaces DbfFields by the structure of the table of the current work
  // area, one line "name, T, len, dec" per field.
  void LoadDbfFields();
};

// The four parts of a definition line, each trimmed of characters up to 32
// at both ends (the last part is everything after the third comma; parts a
// line does not have are empty).
struct FieldLineParts {
  std::string name, type, length, decimals;
};
FieldLineParts SplitFieldLine(const std::string& line);

// The line written for a field of an opened table.
std::string FieldDefinitionLine(const std::string& name, char type, unsigned length,
                                unsigned decimals);

// ---------------------------------------------------------------------------
// Dataset field types.

struct TFieldMapping {
  TFieldType type = TFieldType::ftUnknown;
  uint16_t size = 0;          // size given to the dataset's field definition
  uint16_t buffer_bytes = 0;  // bytes in the dataset's record buffer
};

// The dataset field a table field is shown as. With memo_as_number a memo
// field is shown as an integer. Whole numbers of ten digits or more (N or F
// without decimals, length 10 and up) are 64-bit integers, so that no value a
// field can hold is clamped on its way to the screen.
TFieldMapping MapDbfFieldType(char type, uint8_t length, uint8_t decimals,
                              bool memo_as_number = false);

// ---------------------------------------------------------------------------
// The dataset's field table.

struct TDTField {
  std::string Name;       // as the table reports it (upper case)
  char TypeLetter = ' ';  // C, N, F, L, D or M
  uint16_t Len = 0;       // as FieldLen reports it (dates 8 or 10)
  uint16_t Dec = 0;
  uint16_t Offset = 0;  // the field's slot in the record image, from the image start
};

class TDbfFieldProps {
 public:
  // Describes the table of the current work area. When the dataset keeps
  // its table open the entries point into the work area's own record image;
  // otherwise into a private copy of it.
  explicit TDbfFieldProps(bool keeps_table_open = true);
  ~TDbfFieldProps() = default;
  TDbfFieldProps(const TDbfFieldProps&) = delete;
  TDbfFieldProps& operator=(const TDbfFieldProps&) = delete;

  void AddItem(const std::string& name, char type, uint16_t offset, uint16_t decimals,
               uint16_t length);
  int Count() const { return static_cast<int>(fields_.size()); }
  // Entries count from 1; out-of-range indexes give neutral values.
  std::string ItemName(int i) const;
  char ItemType(int i) const;
  uint16_t ItemLen(int i) const;
  uint16_t ItemDec(int i) const;
  uint16_t ItemOffset(int i) const;
  // The image address of slot i; 0 gives the image start (the deleted flag).
  uint8_t* SlotAddress(int i) const;
  // 1-based index of the first entry whose name equals `name` ignoring case,
  // 0 when none does.
  int IndexOf(const std::string& name) const;

  uint8_t* Image() const { return image_; }
  uint16_t CopySize() const { return copy_size_; }

 private:
  const TDTField* Item(int i) const;

  uint8_t* image_ = nullptr;
  uint16_t copy_size_ = 0;
  std::vector<uint8_t> copy_;
  std::vector<TDTField> fields_;
};

}  // namespace qv
