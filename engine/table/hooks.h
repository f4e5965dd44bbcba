// The three tables of procedures through which the table engine reaches the
// optional subsystems: the index engine (IndexHooks), the expression engine
// (ExprHooks, KeyExprHook) and the memo store (MemoHooks). Each subsystem fills
// its table when it starts; the table engine builds and runs without any of
// them and tests for presence (or an empty slot) before every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine.h"

namespace qv {

// Defined by the expression engine: a compiled expression.
struct CompiledExpr;
// Defined by the memo store: the open memo file of a work area.
struct MemoFile;

// ---------------------------------------------------------------------------
// Index engine. The table engine calls these only while IndexEnginePresent is
// set and IndexInUse() answers true for the current area (Found and the
// description/key-text slots may be read whenever the engine is present).

struct IndexHookTable {
  bool (*IndexInUse)() = nullptr;          // 0: the area has a tag in slot 1
  void (*IndexSync)() = nullptr;           // 1: re-position the controlling tag on the record
  int32_t (*IndexNextRec)() = nullptr;     // 2: next record in key order
  int32_t (*IndexPriorRec)() = nullptr;    // 3: prior record in key order
  int32_t (*IndexFirstRec)() = nullptr;    // 4: first record (record count + 1: no key)
  int32_t (*IndexLastRec)() = nullptr;     // 5: last record (record count + 1: no key)
  bool (*IndexAtEnd)() = nullptr;          // 6: end-of-file state of the tag
  bool (*IndexAtStart)() = nullptr;        // 7: beginning-of-file state of the tag
  void (*IndexAppendKeys)() = nullptr;     // 8: add the new record's keys to every tag
  void (*IndexStoreKeys)() = nullptr;      // 9: remember the current record's key
  void (*IndexBeforeReplace)() = nullptr;  // 10: remember the stored keys of all tags
  void (*IndexAfterReplace)() = nullptr;   // 11: move the entries whose keys changed
  void (*IndexSetAtStart)() = nullptr;     // 12: set the controlling tag's at-start flag
  void (*IndexSetAtEnd)() = nullptr;       // 13: set the controlling tag's at-end flag
  bool* Found = nullptr;                   // 14: the engine's found flag
  void (*Reindex)() = nullptr;             // 15: rebuild the open index
  void (*IndexCloseArea)() = nullptr;      // 16: close the area's index files
  bool (*OpenDefaultIndex)() = nullptr;    // 17: open the production index
  std::string (*IndexDescription)(int slot) = nullptr;  // 18: file name + " [tag: " + name + "]"
  std::string (*KeyText)(int slot) = nullptr;           // 19: current record's key of a slot
  std::string (*CurrentKeyText)() = nullptr;            // 20: key of slot 1, or "Rec:" + number
  bool (*Ascending)(int slot) = nullptr;                // 21: the slot's tag is not descending
  bool (*SoundexKey)(int slot) = nullptr;               // 22: always false
  void (*SetReadSemaphoreProc)(bool on) = nullptr;      // 23: index read bracket
  void (*SetLockSemaphoreProc)(bool on) = nullptr;      // 24: index write bracket
  bool (*IndexInKeyOrder)() = nullptr;  // 25: a tag controls the order (not natural order)
  // 26 to 28: records appended in bulk, inside one write bracket. Begin
  // before the first (false: the keys cannot be collected); Add for each
  // record, in the record buffer as the current record; End once the
  // records up to `last` are in the file: their keys go into every tag
  // (false when they could not, reported; every tag is then as before).
  bool (*BulkKeysBegin)() = nullptr;
  bool (*BulkKeysAdd)() = nullptr;
  bool (*BulkKeysEnd)(int32_t last) = nullptr;
};

// (HookState::IndexHooks; IndexEnginePresent is set by the index engine once
// it has filled them.)

// Empties IndexHooks and clears IndexEnginePresent.
void ClearIndexHooks();

// ---------------------------------------------------------------------------
// Expression engine.

struct ExprHookTable {
  // Compiles a text; nullptr when it does not compile (already reported).
  CompiledExpr* (*Compile)(const std::string& text) = nullptr;
  // Releases a compiled expression and sets the handle to nullptr; a null or
  // unknown handle is ignored.
  void (*Free)(CompiledExpr*& handle) = nullptr;
  // Evaluates for the current records; answers the result location
  // (nullptr for a null handle). A logical result is non-zero in its first
  // byte when true; C results are zero-terminated text; N and D are doubles.
  const uint8_t* (*Evaluate)(CompiledExpr*& handle) = nullptr;
  // A short string (length byte, then the characters) as a counted string.
  std::string (*ShortToString)(const uint8_t* short_string) = nullptr;
};

// (HookState::ExprHooks; ExprEnginePresent is set by the expression engine
// once it has filled them and KeyExprHook. KeyExprHook evaluates
// CurrentKeyExpr and answers its result location; the index engine sets
// CurrentKeyExpr to a tag's key expression before it builds keys.)

// Empties ExprHooks and KeyExprHook, clears CurrentKeyExpr and ExprEnginePresent.
void ClearExprHooks();

// ---------------------------------------------------------------------------
// Memo store.

// A text file bound to one memo by the memo store's text device. Reading
// delivers the memo's lines in order (a hard-return line followed by
// carriage return and line feed, a soft-wrapped line without a line end);
// writing collects lines that Close stores as a memo. The I/O results are
// the run time's codes (0 on success, 101 when the memo cannot hold more).
class MemoText {
 public:
  virtual ~MemoText() = default;
  virtual uint16_t Reset() = 0;    // open for reading: loads the memo
  virtual uint16_t Rewrite() = 0;  // open for writing: the memo starts empty, block := 0
  virtual uint16_t Append() = 0;   // open for writing after the memo's last line
  // Reads up to n characters; *got receives how many (0 at end of file).
  virtual uint16_t Read(char* buffer, size_t n, size_t* got) = 0;
  // Reads one line without its line end (soft-wrapped lines joined); false at end.
  virtual bool ReadLine(std::string* line) = 0;
  virtual bool Eof() = 0;
  virtual uint16_t Write(const std::string& text) = 0;
  // After writing: stores the memo and its block number into the bound
  // variable (0 when nothing could be written). Releases the memo's lines.
  virtual uint16_t Close() = 0;
};

struct MemoHookTable {
  // Text device: binds a text file to the memo whose block number is in
  // *block, in the work area current now. nullptr (with the error
  // reported) when the area has no memo file. *block must outlive the result.
  std::unique_ptr<MemoText> (*AssignMemo)(int32_t* block) = nullptr;
  void (*PackMemofile)() = nullptr;
  // Opens the memo file of the current area; the argument is the table's
  // file name without its extension. Leaves its result in ErrorCode.
  void (*OpenMemofile)(const std::string& table_name) = nullptr;
  void (*CloseMemofile)() = nullptr;
  // Copies memo `block` of the source area's memo file to the end of the
  // current one (or into place); answers the new block number, 0 for none.
  int32_t (*CopyMemoAppend)(uint8_t source_area, int32_t block) = nullptr;
  int32_t (*CopyMemoInPlace)(uint8_t source_area, int32_t block) = nullptr;
  void (*CreateMemofile)(const std::string& table_name) = nullptr;
  int32_t (*AddMemo)(const std::string& text) = nullptr;
};

// The hook tables of an engine: each subsystem fills its own when it starts
// in that engine.
struct HookState {
  IndexHookTable IndexHooks;
  bool IndexEnginePresent = false;
  ExprHookTable ExprHooks;
  bool ExprEnginePresent = false;
  const uint8_t* (*KeyExprHook)() = nullptr;
  CompiledExpr* CurrentKeyExpr = nullptr;
  MemoHookTable MemoHooks;
};
inline HookState& Hooks() {
  return EngineState<HookState, EnginePart::kHooks>();
}

// Empties MemoHooks.
void ClearMemoHooks();

}  // namespace qv
