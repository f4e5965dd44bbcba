// Internals of the index engine shared by its units: the open tag
// (IndexTag), the per-area state, the engine-wide positioning state, and the
// node, path and key primitives every operation is built from. Not for use
// outside engine/index/ (and its tests).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/engine.h"
#include "engine/index/index.h"
#include "engine/index/mdx_format.h"
#include "engine/platform/files.h"

namespace qv {

struct CompiledExpr;
struct DbfFile;

// One level of a descent path: the node's block and a copy of the node.
struct PathLevel {
  PathLevel(uint32_t b, const NodeImage& n) : block(b), node(n) {}
  uint32_t block = 0;
  NodeImage node;
};

// An open tag.
struct IndexTag {
  uint8_t tag_number = 0;  // own slot and tag-table entry
  AnchorImage anchor{};    // the anchor node (983 bytes meaningful)
  // The anchor's bytes as the file holds them, last read or written; a
  // write that would put the same bytes there again is left out.
  AnchorImage anchor_on_disk{};
  bool anchor_on_disk_known = false;
  KeyOrder order;  // the tag order, descending reversed
  TagGeometry geometry;
  bool anchor_changed = false;
  bool char_key = false;
  bool at_start = false;
  bool at_end = false;
  bool descending = false;
  bool unique = false;
  std::array<uint8_t, kMdxMaxKeyLength + 1> current_key{};
  NodeImage node{};          // the tag's node buffer (the current node)
  uint32_t node_block = 0;   // 0 before the first read
  int32_t position = 0;      // current entry in the node
  bool on_sentinel = false;  // the current entry is the area's sentinel
  // The next forward step returns the current entry itself (set when a
  // walk resumes after another program's change).
  bool resume_here = false;
  // The descent path (root first). `path_valid` plays the owner mark: when
  // it is off the path belongs to no position and a step must re-seek.
  std::vector<PathLevel> path;
  bool path_valid = false;
  // The leaves a walk in one direction has stepped onto since the path was
  // last set from the root: a damaged tree whose pointers lead back to one
  // of them would otherwise be walked without end.
  std::unordered_set<uint32_t> walked;
  bool walk_forward = true;
  CompiledExpr* key_expr = nullptr;
  CompiledExpr* for_expr = nullptr;
  // Between IndexBeforeReplace and IndexAfterReplace: whether the record's
  // old image met the FOR condition, i.e. whether the tag holds its old key.
  bool held_before = true;
  // A walk through the whole tag from its first (or last) key, counting the
  // entries it meets; any other move, and every change of the index, ends it.
  struct Walk {
    bool active = false;
    bool forward = true;
    int32_t entries = 0;
  } walk;
  uint8_t key_decimals = 0;  // decimals of a numeric key's result
  // A numeric key that is one N or F field: the field (its number from 0),
  // whose stored digits make the key, every one of them; -1 otherwise.
  int key_field = -1;
  uint16_t key_width = 0;    // width of the key expression's result

  IndexTag() = default;
  ~IndexTag();
  IndexTag(const IndexTag&) = delete;
  IndexTag& operator=(const IndexTag&) = delete;

  int k() const { return geometry.key_length; }
  int e() const { return geometry.entry_length; }
  int m() const { return geometry.max_keys; }
  NodeView Node() { return NodeView(node.data(), geometry.entry_length); }
  uint32_t Root() const { return DecodeFixed32(anchor.data() + kAncRoot); }
  bool HasFor() const { return anchor[kAncHasFor] == 1; }
  bool HasKeys() const { return anchor[kAncHasKeys] != 0; }
  // A tag with a FOR condition that no record satisfies holds no key.
  bool EmptyForTag() const { return HasFor() && !HasKeys(); }
};

// The semaphore file state of one area (LOGIN to LOGOUT).
struct SemaphoreState {
  platform::File file;
  std::string name;
  std::array<uint8_t, 4> record{};  // users, readers, update counter
  uint8_t login_number = 0;
  uint16_t last_seen = 0;
  bool locked = false;
  bool is_reader = false;
  bool announced = false;  // holds the waiting-writer byte (see semaphore.cpp)
  int32_t read_nesting = 0;
  int32_t lock_nesting = 0;

  uint8_t Users() const { return record[0]; }
  int8_t Readers() const { return static_cast<int8_t>(record[1]); }
  uint16_t Counter() const { return DecodeFixed16(record.data() + 2); }
};

constexpr int kIndexAreas = 34;

// Nodes read lately, by block. Valid while nobody else can have changed the
// file: the area has the table alone, or it is inside a read or write
// bracket since the update counter last moved (every change by another
// program moves it, and a reader re-checks it on entering its bracket).
struct NodeCache {
  static constexpr size_t kSlots = 2048;  // 2 MB: the upper levels of large tags
  // Which block each slot holds, and of which generation. The node images
  // lie apart and are not touched before a node is put there: an index
  // opened for a few reads does not pay for clearing the whole cache.
  struct Mark {
    uint32_t block = 0;
    uint32_t generation = 0;
    bool leaf = false;
  };
  std::vector<Mark> marks;
  std::unique_ptr<NodeImage[]> nodes;
  uint32_t generation = 1;  // slots of another generation are empty
  bool Present() const { return nodes != nullptr; }
  // Forgets every node at once, without touching the slots.
  void Clear() {
    if (!nodes) {
      marks.assign(kSlots, Mark{});
      nodes = std::make_unique_for_overwrite<NodeImage[]>(kSlots);
    }
    ++generation;
  }
  void Release() {
    marks.clear();
    marks.shrink_to_fit();
    nodes.reset();
  }
  // The node of a block when a slot holds it now, else null.
  const uint8_t* Find(uint32_t block) const {
    const size_t i = (block / 2) % kSlots;
    return marks[i].block == block && marks[i].generation == generation ? nodes[i].data() : nullptr;
  }
  // A leaf does not take the slot of another block's inner node: a run of
  // lookups meets a new leaf each time, and the inner nodes above the
  // leaves are what the next lookup reads again.
  void Put(uint32_t block, const uint8_t* node, bool leaf) {
    const size_t i = (block / 2) % kSlots;
    Mark& m = marks[i];
    if (leaf && m.block != block && m.generation == generation && !m.leaf) return;
    m = Mark{block, generation, leaf};
    std::memcpy(nodes[i].data(), node, kMdxNodeSize);
  }
};

constexpr int kSentinelBytes = 4 + kMdxMaxKeyLength;

// What the index engine keeps for one work area.
// What the update of an index in progress overwrote (IndexUpdate): the
// file's length and header before it, and the bytes each write replaced.
struct IndexUndoLog {
  struct Saved {
    uint64_t at;
    std::vector<uint8_t> bytes;
  };
  int depth = 0;         // updates begun and not ended; inner ones join the outer
  bool complete = true;  // every byte overwritten so far was kept
  uint64_t size = 0;
  MdxHeaderImage header{};
  bool header_changed = false;
  std::vector<Saved> saved;
};

struct IndexAreaState {
  platform::File file;      // the index file
  std::string file_name;    // as opened
  MdxHeaderImage header{};  // present while open or being built
  bool header_present = false;
  bool header_changed = false;
  std::array<std::unique_ptr<IndexTag>, kMdxMaxTags + 1> slots;  // 1..47
  bool natural_order = false;
  int32_t sentinel_record = -1;
  std::array<uint8_t, kMdxMaxKeyLength> sentinel_key{};
  int32_t read_level = 0;
  int32_t lock_level = 0;
  std::unique_ptr<SemaphoreState> semaphore;
  NodeCache cache;
  IndexUndoLog undo;
  // What a move found out of date in the index, reported when the move's
  // hook returns (see stale.cpp).
  std::string stale;
  bool stale_reported = false;
};

// Writes bytes of the index file; during an update the bytes they replace
// are kept first (IndexUpdate).
uint16_t WriteIndexAt(IndexAreaState& st, uint64_t at, const void* data, size_t n);

// One update of the current area's index (an append's keys, a replace's
// moves), from before its first write to its end. One that ends without
// Done() (a failure, an error raised through it) is taken back: every byte
// goes back and the file gets its old length, so that every tag is as it was
// before, and the error's message says so (or that the index must be
// rebuilt, when even that failed). An index file reached through a link is
// never written: the update is refused, reported, before its first write.
class IndexUpdate {
 public:
  explicit IndexUpdate(const char* routine);
  ~IndexUpdate();
  IndexUpdate(const IndexUpdate&) = delete;
  IndexUpdate& operator=(const IndexUpdate&) = delete;
  bool Refused() const { return refused_; }
  void Done() { done_ = true; }

 private:
  void TakeBack();
  IndexAreaState* st_;
  bool refused_ = false;
  bool done_ = false;
};

// ---------------------------------------------------------------------------
// The index engine's state in an engine.

// The memory for the keys of one pass of a build on several threads: an
// eighth of the machine's, at least 512 MB and at most 4 GB.
size_t DefaultBuildBatchBytes();

struct IndexState {
  int CurrentSlot = 1;      // the slot the next seek or step works on
  bool IndexFound = false;  // Found
  // Most sort items a build holds in memory before it spills a run (8189);
  // tests lower it to make small builds take the external path.
  size_t BuildMaxSlots = 8189;
  // Fewest items a run's buffer holds in a merge (64): more runs than that
  // allows are merged in a first pass into fewer, longer ones.
  size_t BuildMinMergeItems = 64;
  // Most bytes of keys a build on several threads makes in one pass for all
  // its tags (DefaultBuildBatchBytes); tags beyond it are built one at a
  // time. Tests set 0 to build every tag on its own.
  size_t BuildBatchBytes = DefaultBuildBatchBytes();
  // Called every BuildProgressCount keys of a build, or none.
  void (*BuildProgressHook)() = nullptr;
  int BuildProgressCount = 0;
  // The index state of each area, made on demand.
  std::array<std::unique_ptr<IndexAreaState>, kIndexAreas + 1> areas;
};
inline IndexState& Indexes() {
  return EngineState<IndexState, EnginePart::kIndex>();
}

// The state of area n (1..34), created on demand; nullptr outside.
IndexAreaState* AreaState(int n);
// The state of the current area; nullptr when outside 1..34.
IndexAreaState* CurrentIndexState();
// The tag in a slot of the current area, nullptr when none.
IndexTag* SlotTag(int slot);

// "Report and always stop": reports, and raises when errors are not handled
// at once, so that the failure cannot be ignored.
void ReportAlways(uint16_t code, const std::string& message);

// ---------------------------------------------------------------------------
// Keys.

// Evaluates the key of the current record for a slot's tag into `out`
// (k bytes; a character key padded with blanks or cut to k and
// zero-terminated); answers the length of the evaluated text for character
// keys, k for the others.
int RecordKeyInto(int slot, uint8_t* out);
// The same for a tag of no slot (one being built).
int TagKeyInto(const IndexTag& tag, uint8_t* out);
// The field a numeric key expression consists of (IndexTag::key_field) in
// the current work area's table, -1 when it is more than one field.
int NumericKeyField(const CompiledExpr& key_expr);
// Whether the tag's FOR condition holds for the current record (true without one).
bool ForHolds(IndexTag& tag);
// A key as text: up to the first zero byte, trailing blanks removed.
std::string KeyAsText(const IndexTag& tag, const uint8_t* key);

// Stale-index checks (stale.cpp): signs, met while moving in a tag's order,
// that another program changed the table without keeping its index.
// An entry of the tag in `slot` names record r: true (and noted) when the
// table does not reach that far.
bool EntryBeyondTable(int slot, int32_t r);
// A walk from the first (last) key of the controlling tag begins.
void BeginWalk(bool forward);
// The tag stepped to another entry, or reached its end.
void CountWalkStep(IndexTag& tag, bool forward);
void FinishWalk(IndexTag& tag, int slot, bool forward);
// The index changed under the area: no walk counts any more.
void EndWalks();
// After the current record was read at the controlling tag's entry: notes
// when the record's key is no longer the entry's.
void CheckRecordKey();
// Reports what was noted (error 222, naming the remedy); `move_ends` at the
// end of a move (see stale.cpp).
void ReportStaleIndex(const char* routine, bool move_ends = false);

// ---------------------------------------------------------------------------
// Nodes and the path.

// Whether the area's node cache may serve reads now.
bool CacheUsable(IndexAreaState& st);
bool GetNode(int64_t block, int slot);
bool SeekAndRead(int slot, uint32_t block, uint8_t* buffer);
bool SeekAndWrite(int slot, uint32_t block, uint8_t* node);
void AddPath(uint32_t block, int slot);
uint32_t PopPath(int slot);
void ResetPath(int slot);
// Lower-bound search in the tag's current node; sets *code (0.., -1, -2)
// and answers the entry index.
int SearchNode(IndexTag& tag, const uint8_t* key, int* code);
// The record number (or child block) of the tag's current entry.
int32_t CurrentEntryRecord(const IndexTag& tag);
const uint8_t* CurrentEntryKey(const IndexTag& tag);
void CopyEntryKeyToCurrent(IndexTag& tag);

// One step to the next entry of the tag on its path; false at the end.
bool StepEntryForward(IndexTag& tag, int slot);

// ---------------------------------------------------------------------------
// Positioning (navigation.cpp, maintain.cpp).

// Puts the current slot's tag on the first entry whose key is not below
// `key` and sets Found. A seek for an insertion (`insertion`) past the last
// key stops after the last entry of the last leaf instead of moving on.
void SeekKey(const uint8_t* key, bool insertion = false);
void GoPhantomPosition();
void SelectTag(int n);

// Reads records 1 to `count` of the table in large blocks, in the table's
// read-side translation, and calls visit(r) with record r in the record
// buffer and as the current record number (the table itself does not move;
// buffer and number are put back afterwards). False when visit answered
// false or a read failed (reported with the routine's name).
bool ForEachStoredRecord(DbfFile& t, int32_t count, const char* routine,
                         const std::function<bool(int32_t)>& visit);

// The entries of a tag's leaves in tree order, read from the file without
// trusting it: every pointer within the file, no node reached twice, no
// count beyond the node's room, the depth bounded. False with the fault
// (naming the block) when the tree is not sound.
bool WalkLeaves(IndexAreaState& st, const IndexTag& tag, std::vector<uint8_t>* keys,
                std::vector<uint32_t>* records, std::string* fault);

// Keys of records appended in bulk (build.cpp; the IndexHooks of that name).
bool BulkKeysBegin();
bool BulkKeysAdd();
bool BulkKeysEnd(int32_t last);

// Key maintenance (update.cpp).
int32_t AppendIndex(const uint8_t* key, int slot);
// Removes the entry of `key` and `record` from the tag in `slot`; answers
// -1 when a tag that must hold it does not.
int32_t DeleteKey(const uint8_t* key, int slot, int32_t record);
void CompareKeys();
void AppendNewKey();
void IndexBeforeReplace();
void IndexAfterReplace();

// Anchors and the header (open.cpp).
void WriteAnchor(int slot);
void WriteHeaderBack(IndexAreaState& st);
bool OpenTagInSlot(int t, uint16_t* code);
std::string NormaliseExpression(const std::string& text);

// The semaphore (semaphore.cpp).
void LogoutArea(IndexAreaState& st);

}  // namespace qv
