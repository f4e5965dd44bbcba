// The record image: a packed block of typed values, one slot per field, that
// mirrors the current record. Applications may overlay it with a packed
// struct, so its layout is fixed byte for byte:
//
//   byte 0            deleted flag (0 live, anything else deleted)
//   then, per field, with no gaps:
//     C               length + 1: length byte, then up to `length` characters
//     D               length + 3: length byte, then the date as display text
//     N/F, decimals   6: a 6-byte real
//     N/F, none       4: signed 32-bit integer, little-endian
//     M               4: signed 32-bit memo block number, little-endian
//     L               1: 0 false, non-zero true
//
// ScatterRecord fills the image from the record buffer of a DbfFile;
// GatherRecord writes it back. Neither reports errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/table/dbf.h"

namespace qv {

// Bytes taken by the slot of one field.
size_t SlotSize(const DbfField& field);
// The image size for the table's fields: 1 plus the sum of the slot sizes.
size_t RecordImageSize(const DbfFile& dbf);
// Offset of slot n (fields counted from 1) from the image start; slot 0 is
// the deleted flag at offset 0. n beyond the field count gives the size.
size_t SlotOffset(const DbfFile& dbf, int n);

// One field: record bytes (field.length of them) to slot, and back.
void ScatterField(const DbfField& field, const uint8_t* field_bytes, uint8_t* slot);
void GatherField(const DbfField& field, const uint8_t* slot, uint8_t* field_bytes);

// Whole record: record buffer -> image, and image -> record buffer.
void ScatterRecord(const DbfFile& dbf, uint8_t* image);
void GatherRecord(DbfFile& dbf, const uint8_t* image);

}  // namespace qv
