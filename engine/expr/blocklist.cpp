/*
 * Keeps zeroed memory blocks in a ring that is reached through the list's current block.
 * BlockAllocate links blocks in; destruction, move assignment and BlockUnlink all take them out
 * through BlockTake. Taking passes the current place back to the block before, so blocks allocated
 * in a row leave in reverse order.
 */
#include "engine/expr/blocklist.h"

#include <cstdlib>
#include <cstring>

namespace qv {

BlockList::~BlockList() {
  BlockFreeAll(*this);
}

BlockList& BlockList::operator=(BlockList&& other) noexcept {
  if (this != &other) {
    BlockFreeAll(*this);
    current = std::exchange(other.current, nullptr);
  }
  return *this;
}

void* BlockAllocate(BlockList& list, size_t n) {
  // The 16-bit size field counts the header too: with a 32-byte header the largest n is 65503.
  if (n > 65535 - kBlockHeaderSize) return nullptr;
  auto* block = static_cast<BlockHeader*>(std::malloc(kBlockHeaderSize + n));
  if (!block) return nullptr;
  block->size = static_cast<uint16_t>(kBlockHeaderSize + n);
  std::memset(BlockData(block), 0, n);
  if (!list.current) {
    block->next = block->prev = block;
  } else {
    block->prev = list.current;
    block->next = list.current->next;
    list.current->next->prev = block;
    list.current->next = block;
  }
  list.current = block;
  return BlockData(block);
}

BlockHeader* BlockTake(BlockList& list) {
  BlockHeader* block = list.current;
  if (!block) return nullptr;
  if (block->next == block) {
    list.current = nullptr;
  } else {
    block->prev->next = block->next;
    block->next->prev = block->prev;
    list.current = block->prev;
  }
  block->next = block->prev = block;
  return block;
}

BlockHeader* BlockNext(const BlockList& list, const BlockHeader* block) {
  // The ring has no end of its own, so a walk must start at list.current to meet each block once.
  if (!block || block->next == list.current) return nullptr;
  return block->next;
}

void BlockFree(BlockHeader* block) {
  std::free(block);
}

void BlockFreeAll(BlockList& list) {
  while (BlockHeader* block = BlockTake(list)) BlockFree(block);
}

BlockHeader* BlockFind(const BlockList& list, const void* data) {
  for (BlockHeader* b = list.current; b; b = BlockNext(list, b))
    if (BlockData(b) == data) return b;
  return nullptr;
}

void BlockUnlink(BlockList& list, BlockHeader* block) {
  // Whichever block was current before, the one ahead of `block` is current afterwards.
  list.current = block;
  BlockTake(list);
}

}  // namespace qv
