// A circular doubly linked list of memory blocks, each with a small header
// (next, previous, total size). A list is reached through its current block;
// new blocks go in after it and become current. A list owns its blocks: it
// frees them when it ends, and it moves but is never copied. The expression
// engine keeps the string constants of its compiled expressions in such
// lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace qv {

struct BlockHeader {
  BlockHeader* next;
  BlockHeader* prev;
  uint16_t size;  // data size + header size
};

// Header bytes in front of every block's data (kept a multiple of 16 so that
// the data is suitably aligned for any type).
constexpr size_t kBlockHeaderSize = (sizeof(BlockHeader) + 15) / 16 * 16;

struct BlockList {
  BlockHeader* current = nullptr;  // nullptr: the list is empty

  BlockList() = default;
  ~BlockList();
  BlockList(BlockList&& other) noexcept : current(std::exchange(other.current, nullptr)) {}
  // Frees the blocks it holds, then takes over those of `other`.
  BlockList& operator=(BlockList&& other) noexcept;
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;
};

// Gets n zeroed data bytes in a new block inserted after the current one,
// which it becomes; nullptr when n plus the header exceeds 65,535 bytes or
// memory is exhausted.
void* BlockAllocate(BlockList& list, size_t n);
// Unlinks the current block and returns it (nullptr for an empty list); the
// previous block becomes current.
BlockHeader* BlockTake(BlockList& list);
// The block after `block`, nullptr once the walk is back at the current block.
BlockHeader* BlockNext(const BlockList& list, const BlockHeader* block);

inline void* BlockData(BlockHeader* block) {
  return reinterpret_cast<uint8_t*>(block) + kBlockHeaderSize;
}
inline BlockHeader* BlockOf(void* data) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(data) - kBlockHeaderSize);
}

// Releases a block that has been taken out of its list.
void BlockFree(BlockHeader* block);
// Takes and frees every block of the list.
void BlockFreeAll(BlockList& list);
// Finds the block holding `data`; nullptr when it is not in the list.
BlockHeader* BlockFind(const BlockList& list, const void* data);
// Takes the given block (which must be in the list) out of it.
void BlockUnlink(BlockList& list, BlockHeader* block);

}  // namespace qv
