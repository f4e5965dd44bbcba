// The memo store's own steps, kept out of its public headers (memo.h,
// memofile.h): the lock byte, the header and group-header writes, the free
// chain, the translation hooks and the raw data reads. Only engine/memo uses
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/memo/memofile.h"

namespace qv {

// Lock byte and block bookkeeping. Failures are reported (after the lock has
// been released) and answered with false / 0.

// Locks byte 10 of the file when the table is shared; up to 11 attempts.
bool LockMemoFile(MemoFile& m);
// Releases the lock byte when we hold it; false when the unlock failed.
bool UnlockMemoFile(MemoFile& m);

// Takes the lock and makes the file end on a block boundary; answers the end
// position (513 for a new dBASE III file, whose first memo overwrites the
// 0x1A at 512), 0 on failure.
int64_t LockMemoPadAndSeekEOF(MemoFile& m, const std::string& tag);
// Writes the next free block into the header.
bool MainHeaderWrite(MemoFile& m, uint32_t next_free);
// Sets the next free block to the file's block count, then unlocks.
void UpdateMemoHeader(MemoFile& m);
// Writes the length header of a memo at byte position p (nothing when p <= 0).
bool WriteGroupHeader(MemoFile& m, int64_t p, uint32_t data_length);
// Returns the blocks of `length` bytes starting at block a to the free chain
// (dBASE IV layouts with a chain only). Its failures are reported as those of
// the memo write it serves, " [EditMemo/CloseMemo]", whoever called it.
void ReleaseMemoBlocks(MemoFile& m, int32_t a, int64_t length);
// Finds room for `needed` blocks: the old memo's place when it is big enough,
// a free run of the chain, or the end of the file. dBASE IV layouts only
// (others answer 0 and append).
int32_t AllocateMemoBlocks(MemoFile& m, int64_t needed, int32_t old_block, const std::string& tag);

// Runs a translation hook of the owning table over a buffer in pieces of 512
// bytes (nothing when the table has none).
void MemoBeforeWrite(const MemoFile& m, uint8_t* data, size_t n);
void MemoAfterRead(const MemoFile& m, uint8_t* data, size_t n);
bool MemoHasHooks(const MemoFile& m);

// Reads the data of memo |n| (the form decided by the layout, or for a
// dBASE III table by the sign when `by_sign` is set), through the after-read
// hook. Answers false with *code set on failure: 1003 beyond the end, 30
// unreadable, 1005 a length header that was expected but not found.
struct MemoData {
  std::string bytes;
  bool headed = false;
};
bool ReadMemoData(MemoFile& m, int32_t n, bool by_sign, MemoData* out, uint16_t* code);

// ---------------------------------------------------------------------------
// The same on the current area's memo file (0/false without one).

int64_t LockMemoPadAndSeekEOF(const std::string& tag);
bool MainHeaderWrite(uint32_t next_free);
void UpdateMemoHeader();
bool WriteGroupHeader(int64_t p, uint32_t data_length);
int32_t AllocateMemoBlocks(int64_t needed, int32_t old_block, const std::string& tag);
void ReleaseMemoBlocks(int32_t a, int64_t length);

}  // namespace qv
