// The fields that hold their values as binary bytes, as Visual FoxPro and
// dBASE 7 store them (FieldStorage other than Text), and the null values of
// Visual FoxPro: reading a field's value from the record, as a number or as
// the text every reader of the engine shows, and writing a value given as
// text. The decimal-text fields of dBASE stay with recimage.h.
//
// The text forms:
//   I, +          the whole number ("-7")
//   B             the double with the field's decimals, or, without decimals,
//   O             in the fewest digits that read back to the same double
//   Y             the amount with its four decimals ("12.3456")
//   T, @          "YYYY-MM-DD HH:MM:SS", ".mmm" after it when there are
//                 milliseconds; no date: empty
//   V             the text, as long as it is
//   Q             the bytes in hexadecimal, two capital digits each
//   M (4 bytes)   the block number, empty for no memo
// A null value reads as 0 and as an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/table/dbf.h"

namespace qv {

// Whether the field's bytes are no text of the table's code page: every
// binary storage, and C and M fields that Visual FoxPro marks binary.
bool IsBinaryField(const DbfField& f);
// Whether a memo field holds bytes rather than text: dBASE's binary and OLE
// memos (B, G), pictures (P), Visual FoxPro's general and blob fields (G, W)
// and its memos marked binary. Their memos are read and written whole (no
// code page, no end at a 0x1A byte).
bool IsBinaryMemo(const DbfField& f);
// Whether the field's value is a number (N, F, I, +, B, O, Y).
bool IsNumberField(const DbfField& f);

// The widest text form of the field (the text is padded with blanks to it
// where a fixed width is wanted): V its length, Q twice it, T and @ 23, ...
// For a Text field its length.
size_t FieldTextWidth(const DbfField& f);

// Whether the field holds no value in the record (its null bit is set).
bool FieldIsNull(const NullFlags& t, const DbfField& f, const uint8_t* record);

// Whether a binary field holds no value: it is null, or dBASE 7's number or
// timestamp has all its bytes zero, or a date-time has no date.
bool BinaryFieldEmpty(const NullFlags& t, const DbfField& f, const uint8_t* record);
// The bytes a V or Q field holds (as long as its length says).
std::string_view VariableFieldBytes(const NullFlags& t, const DbfField& f, const uint8_t* record);

// The number a binary number field holds (0 when null).
double BinaryNumber(const NullFlags& t, const DbfField& f, const uint8_t* record);
// The memo block number a Block32 field holds (0: no memo).
int32_t BinaryBlock(const DbfField& f, const uint8_t* record);
// The text form of a binary field's value (above); empty when null.
std::string BinaryFieldText(const NullFlags& t, const DbfField& f, const uint8_t* record);

// Writes the value spelled by `text` into a binary field of the record (and
// its bits in _NullFlags). An empty text (blanks only, for all but V and Q)
// is null in a nullable field, else 0, no date, or an empty text. Numbers
// are decimal text with "." as the point; an integer must be whole and fit
// 32 bits, a currency amount fit its 64 bits with at most four decimals; a
// date-time is "YYYY-MM-DD[ HH:MM[:SS[.mmm]]]" (or "T" between) or
// YYYYMMDD[HHMMSS]; Q takes hexadecimal digits. Returns false with `why`
// (what the value is not) and the record unchanged when the text cannot be
// stored as given.
bool PutBinaryFieldText(const NullFlags& t, const DbfField& f, std::string_view text,
                        uint8_t* record, std::string* why);
// Writes a memo block number into a Block32 field (0: no memo).
void PutBinaryBlock(const DbfField& f, int32_t block, uint8_t* record);
// Sets or clears the null bit of a nullable field.
void SetFieldNull(const NullFlags& t, const DbfField& f, uint8_t* record, bool null);

// A new record: blanks, and in the binary fields and _NullFlags their empty
// values (0, no date, empty texts), no field null.
void BlankRecord(const DbfFile& t, uint8_t* record);

// The record-image slot of a binary field (recimage.h): I and + a 32-bit
// integer, B, O and Y a double (8 bytes, little endian), T, @, V and Q a text
// slot of FieldTextWidth characters (Q its bytes, not hexadecimal), M its
// block number. Scatter fills the slot from the record; gather writes it
// back, keeping the stored bytes (and null bit) while the slot holds what
// they scatter to, and clearing the null bit when it changes the value.
size_t BinarySlotSize(const DbfField& f);
void ScatterBinaryField(const NullFlags& t, const DbfField& f, const uint8_t* record,
                        uint8_t* slot);
void GatherBinaryField(const NullFlags& t, const DbfField& f, const uint8_t* slot, uint8_t* record);

// Julian day and milliseconds of the day of a date-time, and back; a day of
// 0 is no date.
struct DayAndTime {
  int32_t day = 0;
  int32_t ms = 0;
};
std::string DateTimeText(DayAndTime v);
bool ParseDateTime(std::string_view text, DayAndTime* v);

}  // namespace qv
