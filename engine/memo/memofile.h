// The memo file of a table: its three layouts (0x1A-terminated text in
// 512-byte blocks, blocks with a length header and a chain of free runs,
// big-endian blocks of any size), the lock byte that serialises writers,
// and the block bookkeeping every write goes through.
//
// Block 0 holds the header; memo n starts at byte n x block size. The
// header's first four bytes are the next free block, which every write
// resets to the number of blocks the file occupies, so new memos go to the
// end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/files.h"

namespace qv {

struct WorkArea;

// Memo types (the table's version byte when it is one of them).
enum : uint8_t {
  mtDBase3 = 0x83,
  mtDBase4 = 0x8B,
  mtDBase4Sql = 0x8C,
  mtFoxPro = 0xF5,
};

bool IsMemoType(uint8_t t);
// The block a memo reference points at: its absolute value (a negative
// reference marks a length-headed memo in a dBASE III table).
inline int32_t MemoBlockOf(int32_t n) {
  return n >= 0 ? n : (n == INT32_MIN ? INT32_MAX : -n);
}
inline bool IsDBase3Memo(uint8_t t) {
  return t == mtDBase3;
}
inline bool IsDBase4Memo(uint8_t t) {
  return t == mtDBase4 || t == mtDBase4Sql;
}
inline bool IsFoxProMemo(uint8_t t) {
  return t == mtFoxPro;
}

// The binary stream over one memo of the file (memo streams).
struct StreamState {
  uint8_t active = 0;
  uint8_t mode = 0;             // 0 none, 1 read, 2 write
  int32_t length = -1;          // data bytes; -1 unknown (0x1A-terminated text)
  int32_t start = 0;            // file position of the first data byte
  int32_t header_size = 0;      // 0 or 8
  int32_t offset = 0;           // current position within the data
  int32_t block = 0;            // the memo's first block
  int32_t oem_state = 0;        // 0 no conversion, -1 decide on first transfer, 1 convert
  std::vector<uint8_t> window;  // 512 bytes when the table has translation hooks
  int32_t window_position = 0;  // data position of the window's first byte
  uint16_t window_fill = 0;     // bytes of the window waiting to be written
  uint16_t window_valid = 0;    // bytes of the window holding data (reading)
  int32_t written = 0;          // highest data position written (writing)
};

// The open memo file of a work area.
struct MemoFile {
  platform::File file;
  std::string name;  // full name of the memo file
  uint8_t memo_type = mtDBase4;
  uint16_t block_size = 512;
  bool locked = false;  // we hold the lock byte
  bool header_checked = false;  // the header was found a memo file's before a first write
  StreamState stream;
  // The work area the file belongs to: its exclusive flag, translation hooks
  // and current record. None for a memo file opened on its own.
  WorkArea* area = nullptr;
};

// ---------------------------------------------------------------------------
// Layout helpers.

// The block size an open memo file uses, read from its header: 512 for
// dBASE III, offset 20 (LE) for dBASE IV, offset 6 (BE) for FoxPro. A
// header that says 0 is taken as 512 (FoxPro: 64).
uint16_t ReadMemoBlockSize(MemoFile& m);
// The same for the source of a copy: a dBASE IV header without 0x02 0x01 at
// offset 18 counts as 512, an unreadable FoxPro header as 64.
uint16_t SourceMemoBlockSize(MemoFile& m);

// The size of the file in bytes (0 when it cannot be had).
int64_t MemoFileSize(const MemoFile& m);
// Blocks the file occupies: size / block size, rounded up, at least 1.
int64_t MemoBlockCount(const MemoFile& m);

// The block number held in a memo field's text; blank means 0.
int32_t MemoReference(const std::string& field_text);
// A block number as the field text: right-aligned in 10 characters.
std::string MemoReferenceText(int32_t block);

// What a memo's first eight bytes say about its form.
struct MemoForm {
  bool headed = false;  // a length header precedes the data
  int64_t length = -1;  // data bytes when headed
};
// FoxPro: always headed (big-endian data length at 4). Others: headed when
// the bytes begin with 0xFFFF and 8, length = total - 8; else text.
MemoForm DecideMemoForm(uint8_t memo_type, const uint8_t head[8]);

// ---------------------------------------------------------------------------
// Block bookkeeping (the lock byte, the header and the free chain, the
// translation hooks and the data reads are in memo_internal.h).

// The number of blocks the memo at block b occupies by its length header
// (length / block size + 1); 0 after a read failure.
int64_t ReadGroupHeader(MemoFile& m, int32_t b);

}  // namespace qv
