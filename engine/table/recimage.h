// The record image: a packed block of typed values, one slot per field, that
// mirrors the current record. Applications may overlay it with a packed
// struct, so its layout is fixed byte for byte:
//
//   byte 0            deleted flag (0 live, anything else deleted)
//   then, per field, with no gaps:
//     C               length + 1: length byte, then up to `length` characters
//                     (a wider field of another writer: its first 255)
//     D               length + 3: length byte, then the date as display text
//     N/F, decimals   6: a 6-byte real
//     N/F, none       4: signed 32-bit integer, little-endian
//     M               4: signed 32-bit memo block number, little-endian
//     L               1: 0 false, non-zero true
//
// ScatterRecord fills the image from the record buffer of a DbfFile;
// GatherRecord writes it back. Neither reports errors. A gather writes only
// what changed since the scatter: a number or date slot that still holds the
// value its field's text scatters to leaves the text as stored (so digits the
// slot types cannot hold survive a REPLACE of another field), and a C field
// wider than its slot keeps its bytes beyond 255 while the slot is unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/table/dbf.h"

namespace qv {

// The most characters a C slot holds.
constexpr size_t kMaxTextSlot = 255;
// Characters of a C field that its slot holds: the length, at most 255.
size_t TextSlotChars(const DbfField& field);
// Bytes taken by the slot of one field.
size_t SlotSize(const DbfField& field);
// The image size for the table's fields: 1 plus the sum of the slot sizes,
// and, for a Visual FoxPro table with null values, a copy of the record's
// _NullFlags after the last slot, which says which fields hold no value.
size_t RecordImageSize(const DbfFile& dbf);
// Whether the image holds no value for the field (its bit in the copy of
// _NullFlags), and setting it. A gather writes a null field as null, with
// its bytes empty; whoever puts a value into a slot clears the bit.
bool ImageFieldNull(const DbfFile& dbf, const uint8_t* image, const DbfField& field);
void SetImageFieldNull(const DbfFile& dbf, uint8_t* image, const DbfField& field, bool null);
// Offset of slot n (fields counted from 1) from the image start; slot 0 is
// the deleted flag at offset 0. n beyond the field count gives the size.
size_t SlotOffset(const DbfFile& dbf, int n);

// Whether the first byte of a logical field's text means true: "T", "t",
// "Y" or "y"; anything else (a blank included) is false.
inline bool LogicalTextTrue(char c) {
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

// What a gather makes of a field whose slot still holds what the stored
// text scatters to while that text is no value of its own: a blank number,
// a logical that is neither "T" nor "F" (another program's blank or "?").
// A new record gets the value written out ("0", "F"); a record rewritten in
// place keeps the text, so that a REPLACE changes only the fields that were
// changed. A memo field holds its block number, or blanks for no memo.
enum class GatherUnchanged : uint8_t {
  WriteValue,  // APPEND, import: a new record
  KeepText,    // REPLACE: the record as stored
};

// One field: record bytes (field.length of them) to slot, and back.
void ScatterField(const DbfField& field, const uint8_t* field_bytes, uint8_t* slot);
void GatherField(const DbfField& field, const uint8_t* slot, uint8_t* field_bytes,
                 GatherUnchanged unchanged = GatherUnchanged::WriteValue);

// How a number given as decimal text went into its field.
enum class NumberFit : uint8_t {
  Exact,    // every digit of the value stands in the field
  Rounded,  // rounded to the decimals (or, without decimals, cut at the point)
  TooWide,  // the text does not fit: asterisks
};
// Writes the number spelled by `clean` (what CleanNumber leaves: an
// optional "-", digits, at most one ".") into the N or F field's bytes,
// right-aligned with exactly the field's decimals. The value is rounded in
// decimal arithmetic to the decimals with ties to even; a field without
// decimals takes the whole part (the digits after the point are cut, as
// TextToLong does). No sign on a value that comes out as zero. A text
// wider than the field fills it with asterisks. An empty text is 0.
NumberFit PutNumberText(const DbfField& field, std::string_view clean, uint8_t* bytes);

// The number an N or F field holds, as its stored text spells it (blanks
// removed), when that text is a decimal number; otherwise (blank, asterisks)
// the value the image reads, in the field's decimals.
std::string StoredNumberText(const DbfField& field, const uint8_t* bytes);

// Whole record: record buffer -> image, and image -> record buffer.
void ScatterRecord(const DbfFile& dbf, uint8_t* image);
void GatherRecord(DbfFile& dbf, const uint8_t* image,
                  GatherUnchanged unchanged = GatherUnchanged::WriteValue);

}  // namespace qv
