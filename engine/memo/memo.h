// The memo store: opens and closes the memo file of a table together with
// the table, reads a memo into the line pad, writes, copies and packs memos.
// The table engine reaches it through MemoHooks, which StartMemoStore installs.
// Every operation works on the current work area.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/engine.h"
#include "engine/memo/memofile.h"

namespace qv {

// The line buffer one memo is read into or written from.
struct MemoPadState {
  static constexpr int kMaxLines = 1024;
  static constexpr int kMaxLineLength = 255;
  std::array<std::string, kMaxLines> lines;
  std::array<uint8_t, kMaxLines> marks{};  // 0 none, 13 hard return, 141 soft return
  int count = 0;                           // lines in use
  std::string pending;                     // partial line while writing

  void Clear();
};
// The line pad of the current engine.
inline MemoPadState& MemoPad() {
  return EngineState<MemoPadState, EnginePart::kMemo>();
}

// Puts the memo store's state back to its start: an empty line pad. (The
// memo type and block size of new memo files are table settings.)
void ResetMemoSettings();
// Resets the memo store and installs its MemoHooks.
void StartMemoStore();

// The current table's memo type: its version byte when that is a memo type,
// else DefaultMemoType (also when no table is in use).
uint8_t GetMemoType();
// The memo file of the current area, nullptr when it has none.
MemoFile* CurrentMemoFile();

// `table_name` is the table's file name without its extension.
void OpenMemofile(const std::string& table_name);
void CloseMemofile();
void CreateMemofile(const std::string& table_name);

// Reads memo n into MemoPad; true on success (n = 0: an empty pad).
bool GetMemo(int32_t n);
// Writes MemoPad as a memo, in place of `old` when that fits (dBASE IV);
// answers its block, 0 on failure.
int32_t CloseMemo(int32_t old);
// Writes a text, without the blanks and control characters at its end, as a
// new memo; 0 when nothing is left of it or on failure.
int32_t AddMemo(const std::string& text);
// As AddMemo, but the text is kept whole, its trailing blanks and line ends
// included (the tool's memo values); a text of blanks only makes no memo.
int32_t AddMemoText(const std::string& text);
// Writes bytes whole as a new memo, whatever they are (a binary memo: a
// picture, an object, a blob); none make no memo (0). A dBASE III memo
// file ends a memo at its first 0x1A and takes one that starts as a length
// header for one, so bytes that would not read back whole there are refused
// (error 220, 0).
int32_t AddMemoBytes(const std::string& bytes);
// Copies memo n of the source area's memo file into the current one; the
// new block (negative for a length-headed memo in a dBASE III file), 0 for
// none. The memo file is flushed after the copy unless `flush` is off (a
// new file filled by many copies and flushed once at its end).
int32_t CopyMemo(uint8_t source_area, int32_t n, bool in_place, bool flush = true);
// Rewrites the memo file with only the memos the records refer to.
void PackMemofile();

// ReadGroupHeader on the current area's memo file (0 without one); the other
// steps of the block bookkeeping are in memo_internal.h.
int64_t ReadGroupHeader(int32_t b);

// The whole text of memo n of the current area (lines joined with CR LF as
// stored), for tools; empty when there is none.
std::string MemoTextOf(int32_t n);
// The bytes of memo n of the current area whole (a binary memo: a headed
// memo as long as its header says, 0x1A bytes included); empty when there
// is none.
std::string MemoBytesOf(int32_t n);

// Checks that the current area has a memo file; reports 215 or 1019 with
// the routine's name otherwise.
MemoFile* RequireMemoFile(const std::string& routine);

}  // namespace qv
