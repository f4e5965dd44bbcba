// The three interfaces through which the table engine reaches the optional
// subsystems: the index engine (IndexHooks), the expression engine
// (ExprHooks) and the memo store (MemoHooks). Each subsystem installs its
// own when it starts in an engine; the table engine builds and runs without
// any of them and tests for presence before every call.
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
struct DbfFile;

// ---------------------------------------------------------------------------
// Index engine. The table engine calls it only while IndexInUse() answers
// true for the current area (Found, SetFound and the description and key
// texts may be used whenever the engine is present). Every call works on the
// current work area.

class IndexLayer {
 public:
  virtual ~IndexLayer() = default;
  // Whether the area has a tag in slot 1.
  virtual bool IndexInUse() = 0;
  // Whether a tag controls the order (not natural order).
  virtual bool IndexInKeyOrder() = 0;
  // Puts the controlling tag on the current record.
  virtual void IndexSync() = 0;
  // The next, prior, first and last record in key order; first and last
  // answer the record count + 1 when there is no key.
  virtual int32_t IndexNextRec() = 0;
  virtual int32_t IndexPriorRec() = 0;
  virtual int32_t IndexFirstRec() = 0;
  virtual int32_t IndexLastRec() = 0;
  // The end-of-file and beginning-of-file states of the controlling tag.
  virtual bool IndexAtEnd() = 0;
  virtual bool IndexAtStart() = 0;
  // Set the controlling tag's at-start and at-end flags.
  virtual void IndexSetAtStart() = 0;
  virtual void IndexSetAtEnd() = 0;
  // Adds the new record's keys to every tag.
  virtual void IndexAppendKeys() = 0;
  // Remembers the current record's key.
  virtual void IndexStoreKeys() = 0;
  // Around a replace: remember the stored keys of all tags, then move the
  // entries whose keys changed.
  virtual void IndexBeforeReplace() = 0;
  virtual void IndexAfterReplace() = 0;
  // The engine's found flag (saved and restored around a relation procedure).
  virtual bool Found() = 0;
  virtual void SetFound(bool found) = 0;
  // Rebuilds the open index.
  virtual void Reindex() = 0;
  // Closes the area's index files.
  virtual void IndexCloseArea() = 0;
  // Opens the production index.
  virtual bool OpenDefaultIndex() = 0;
  // The file name + " [tag: " + name + "]" of a slot's tag.
  virtual std::string IndexDescription(int slot) = 0;
  // The current record's key of a slot as text.
  virtual std::string KeyText(int slot) = 0;
  // The key of slot 1, or in natural order "Rec:" + the record number.
  virtual std::string CurrentKeyText() = 0;
  // Whether the slot's tag is not descending.
  virtual bool Ascending(int slot) = 0;
  // Always false.
  virtual bool SoundexKey(int slot) = 0;
  // The index read bracket and write bracket (on, then off).
  virtual void SetReadSemaphoreProc(bool on) = 0;
  virtual void SetLockSemaphoreProc(bool on) = 0;
  // Records appended in bulk, inside one write bracket. Begin before the
  // first (false: the keys cannot be collected); Add for each record, in the
  // record buffer as the current record; End once the records up to `last`
  // are in the file: their keys go into every tag (false when they could
  // not, reported; every tag is then as before).
  virtual bool BulkKeysBegin() = 0;
  virtual bool BulkKeysAdd() = 0;
  virtual bool BulkKeysEnd(int32_t last) = 0;
};

// Removes the index engine from the current engine.
void ClearIndexHooks();

// ---------------------------------------------------------------------------
// Expression engine.

// A test of a condition on a record's bytes (record_length bytes as they
// come into the record buffer, the deletion flag first): MayHold is false
// only when the condition is false for the record.
class RecordTest {
 public:
  virtual ~RecordTest() = default;
  virtual bool MayHold(const uint8_t* record) const = 0;
};

class ExprLayer {
 public:
  virtual ~ExprLayer() = default;
  // Compiles a text; nullptr when it does not compile (already reported).
  virtual CompiledExpr* Compile(const std::string& text) = 0;
  // Releases a compiled expression and sets the handle to nullptr; a null or
  // unknown handle is ignored.
  virtual void Free(CompiledExpr*& handle) = 0;
  // Evaluates an expression (a filter, a condition, a tag's key) for the
  // current records; answers the result location (nullptr for a null
  // handle). A logical result is non-zero in its first byte when true; C
  // results are zero-terminated text; N and D are doubles.
  virtual const uint8_t* Evaluate(CompiledExpr* handle) = 0;
  // A short string (length byte, then the characters) as a counted string.
  virtual std::string ShortToString(const uint8_t* short_string) = 0;
  // The quick test of a logical expression (a filter) on the bytes of a
  // record of table `t`, the table of the area the expression reads: a scan
  // may pass over the records it turns away without reading them into the
  // record buffer. nullptr when the expression has none. Owned by the
  // expression; valid while it lives.
  virtual const RecordTest* QuickTest(CompiledExpr* /*handle*/, const DbfFile& /*t*/) {
    return nullptr;
  }
};

// Removes the expression engine from the current engine.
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

class MemoLayer {
 public:
  virtual ~MemoLayer() = default;
  // Text device: binds a text file to the memo whose block number is in
  // *block, in the work area current now. nullptr (with the error
  // reported) when the area has no memo file. *block must outlive the result.
  virtual std::unique_ptr<MemoText> AssignMemo(int32_t* block) = 0;
  // Rewrites the current area's memo file with only the memos in use.
  virtual void PackMemofile() = 0;
  // Opens the memo file of the current area; the argument is the table's
  // file name without its extension. Leaves its result in ErrorCode.
  virtual void OpenMemofile(const std::string& table_name) = 0;
  virtual void CloseMemofile() = 0;
  // Copies memo `block` of the source area's memo file to the end of the
  // current one (or into place); answers the new block number, 0 for none.
  virtual int32_t CopyMemoAppend(uint8_t source_area, int32_t block) = 0;
  virtual int32_t CopyMemoInPlace(uint8_t source_area, int32_t block) = 0;
  // Makes an empty memo file for the table (file name without extension).
  virtual void CreateMemofile(const std::string& table_name) = 0;
  // Stores a text as a new memo of the current area; answers its block.
  virtual int32_t AddMemo(const std::string& text) = 0;
};

// The subsystems started in an engine: each installs its own when it starts
// there; none (nullptr) means that subsystem is not present.
struct HookState {
  std::unique_ptr<IndexLayer> IndexHooks;
  std::unique_ptr<ExprLayer> ExprHooks;
  std::unique_ptr<MemoLayer> MemoHooks;
};
inline HookState& Hooks() {
  return EngineState<HookState, EnginePart::kHooks>();
}

// Removes the memo store from the current engine.
void ClearMemoHooks();

}  // namespace qv
