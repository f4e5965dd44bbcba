// Engine memory blocks. A block has a 16-bit size, so none is larger than
// 65535 bytes; ownership is an ordinary unique pointer.
#pragma once

#include <cstdint>
#include <memory>

namespace qv {

using MemBlock = std::unique_ptr<uint8_t[]>;

// The reference receives a new zero-filled block of size bytes (any block it
// held is released first).
void GetMem(MemBlock& ref, uint16_t size);
// Releases the block; the reference is empty afterwards. Freeing an empty
// reference reports error 9.
void FreeMem(MemBlock& ref, uint16_t size);
// The engine has no real free-memory query: room is always there.
int32_t MemAvail();

}  // namespace qv
