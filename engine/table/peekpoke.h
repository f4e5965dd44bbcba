// Raw access to the stored bytes of one field of one record, by field and
// record number, straight in the table file: no record buffer, image,
// code-page translation or index is involved, and the area does not move.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The field's stored bytes (field 0: the deletion flag); empty out of range.
// Read through the table's read-ahead window, so that Peek in a loop over
// consecutive records reads the file a block at a time (readahead.h).
std::string Peek(int n, int32_t r);
// Peek without a copy: the bytes as a view into the read-ahead window, valid
// until the next command on the current table. For scans that look at one
// field of many records (Locate).
std::string_view PeekView(int n, int32_t r);
// Writes the first min(value length, field length) bytes of the value.
void Poke(const std::string& value, int n, int32_t r);

}  // namespace qv
