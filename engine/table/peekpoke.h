// Raw access to the stored bytes of one field of one record, by field and
// record number, straight in the table file: no record buffer, image,
// code-page translation or index is involved, and the area does not move.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The field's stored bytes (field 0: the deletion flag); empty out of range.
std::string Peek(int n, int32_t r);
// Writes the first min(value length, field length) bytes of the value.
void Poke(const std::string& value, int n, int32_t r);

}  // namespace qv
