// Moving and searching in key order: node access and the descent path, the
// lower-bound search inside a node, SeekKey, the first/last/next/prior moves
// of the controlling tag, Find, and the selection of the controlling tag.
#include <cstring>
#include <string>
#include <utility>

#include "engine/expr/evaluator.h"
#include "engine/index/index.h"
#include "engine/index/index_internal.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// A deeper descent than this can only come from a cycle of node pointers.
constexpr size_t kMaxDepth = 64;

// Needs a current work area, because the pointer is followed without a test. TableFileName is the
// variant for messages that may be built when there is none.
DbfFile& Table() {
  return CurrentWorkArea()->table;
}

std::string TableFileName() {
  WorkArea* wa = CurrentWorkArea();
  return wa != nullptr ? wa->table.file_name : std::string();
}

void ReportCorrupt(int slot, const std::string& routine) {
  ReportError(kErrCorruptedIndex, "Invalid node pointer in index file: " + IndexDescription(slot) +
                                      " [" + routine + "]");
}

// Loads a child during a descent: refuses block 0, odd blocks and paths
// deeper than any real tree.
bool DescendTo(IndexTag& tag, int slot, uint32_t block, const char* routine) {
  bool on_path = false;
  for (const PathLevel& level : tag.path) on_path = on_path || level.block == block;
  if (block == 0 || (block & 1) != 0 || tag.path.size() >= kMaxDepth || on_path) {
    ReportCorrupt(slot, routine);
    return false;
  }
  if (!GetNode(block, slot)) return false;
  AddPath(block, slot);
  return true;
}

// Leftmost (first) or rightmost (last) descent from the current node.
bool DescendEdge(IndexTag& tag, int slot, bool leftmost, const char* routine) {
  // Goes down one level per turn until a leaf is loaded. A depth limit is not needed here, since
  // DescendTo refuses a path that has grown too long.
  for (;;) {
    NodeView n = tag.Node();
    if (n.IsLeaf()) {
      // On an empty leaf the rightmost descent leaves position -1, so callers test Count() before
      // they use the entry.
      tag.position = leftmost ? 0 : n.Count() - 1;
      return true;
    }
    // A branch with n entries has n + 1 children, the last being the trailing one. A branch
    // without entries has the trailing child alone, so even the leftmost descent takes it then.
    const uint32_t child = leftmost && n.Count() > 0 ? n.Pointer(0) : n.Trailing();
    if (!DescendTo(tag, slot, child, routine)) return false;
  }
}

// Loads the root and puts it on a fresh path.
bool LoadRoot(IndexTag& tag, int slot, const char* routine) {
  // Emptying the path before the read matters: SeekAndRead prefers a node copy on a valid path,
  // and with no levels left the root comes from the cache or the file.
  ResetPath(slot);
  const uint32_t root = tag.Root();
  if (root == 0 || (root & 1) != 0) {
    ReportCorrupt(slot, routine);
    return false;
  }
  if (!GetNode(root, slot)) return false;
  AddPath(root, slot);
  return true;
}

// The index of `child` among the children of the current node (the count
// for the trailing child), -1 when it is not one of them.
int ChildIndex(IndexTag& tag, uint32_t child) {
  NodeView n = tag.Node();
  for (int i = 0; i < n.Count(); ++i) {
    if (n.Pointer(i) == child) return i;
  }
  return n.Trailing() == child ? n.Count() : -1;
}

// Notes the leaf a walk has just reached from leaf `from`; meeting one a
// second time in a walk in one direction means the pointers form a cycle
// (reported).
bool FirstVisit(IndexTag& tag, int slot, bool forward, uint32_t from, const char* routine) {
  if (tag.walk_forward != forward) {
    tag.walked.clear();
    tag.walk_forward = forward;
  }
  tag.walked.insert(from);
  const uint32_t leaf = tag.path.back().block;
  if (tag.walked.insert(leaf).second) return true;
  ReportError(kErrCorruptedIndex, "Node " + std::to_string(leaf) +
                                      " met twice in one walk of index file: " +
                                      IndexDescription(slot) + " [" + routine + "]");
  return false;
}

// Climbs from the leaf at the top of the path to the next (or previous)
// leaf that holds entries and positions on its first (last) entry. False
// when there is none; the path is then spent.
bool ClimbToLeaf(IndexTag& tag, int slot, bool forward, const char* routine) {
  if (tag.path.empty()) return false;
  uint32_t b = tag.path.back().block;
  const uint32_t from = b;
  for (size_t guard = 0; guard < kMaxDepth * 4; ++guard) {
    const uint32_t parent = PopPath(slot);
    if (parent == 0) return false;
    if (!GetNode(parent, slot)) return false;
    const int i = ChildIndex(tag, b);
    if (i < 0) {
      ReportCorrupt(slot, routine);
      return false;
    }
    NodeView n = tag.Node();
    const bool edge = forward ? i == n.Count() : i == 0;
    if (edge) {
      b = parent;
      continue;
    }
    const int j = forward ? i + 1 : i - 1;
    const uint32_t child = j < n.Count() ? n.Pointer(j) : n.Trailing();
    if (!DescendTo(tag, slot, child, routine)) return false;
    if (!DescendEdge(tag, slot, forward, routine)) return false;
    if (!FirstVisit(tag, slot, forward, from, routine)) return false;
    if (tag.Node().Count() > 0) return true;
    b = tag.path.back().block;  // an empty leaf: go on past it
  }
  ReportCorrupt(slot, routine);
  return false;
}

// One step to the next (previous) entry on a valid path; false at the end.
bool StepEntry(IndexTag& tag, int slot, bool forward, const char* routine) {
  // The sentinel stands for no entry of a leaf, so there is nothing to step from. Step handles
  // that position before it gets here.
  if (tag.on_sentinel) return false;
  // Moves inside the leaf change the position alone. The path is touched only when the leaf is
  // exhausted and ClimbToLeaf takes over.
  NodeView n = tag.Node();
  if (forward) {
    if (tag.position + 1 < n.Count()) {
      ++tag.position;
      return true;
    }
  } else if (tag.position > 0 && tag.position <= n.Count()) {
    --tag.position;
    return true;
  }
  return ClimbToLeaf(tag, slot, forward, routine);
}

// Puts a tag whose nodes another program changed back where its walk was:
// at the entry of record b under the key last seen, or, when that entry is
// gone (the record's key changed or the record left the tag), before the
// first entry at or above that key. The record's new key is not used: a
// walk goes on from where it was in key order, so it never sees a key
// below one it has already passed.
void ResumeAtKey(IndexTag& tag, int32_t b, bool forward) {
  std::array<uint8_t, kMdxMaxKeyLength + 1> key = tag.current_key;
  SeekKey(key.data());
  if (Errors().ErrorCode != 0 || tag.at_end) return;
  while (!tag.at_end && tag.order.Compare(CurrentEntryKey(tag), key.data()) == 0) {
    if (CurrentEntryRecord(tag) == b) return;
    if (!StepEntry(tag, Indexes().CurrentSlot, true, " [_FindNextRec]")) break;
  }
  if (Errors().ErrorCode != 0) return;
  // Not found: back to the lower bound, which the next forward step returns
  // (a backward step goes on before it).
  SeekKey(key.data());
  if (Errors().ErrorCode != 0 || tag.at_end) return;
  tag.resume_here = forward;
}

void ResyncAfterChange(bool forward) {
  if (!CheckIndexChanged()) return;
  EndWalks();
  DbfFile& t = Table();
  IndexAreaState* st = CurrentIndexState();
  IndexTag* tag = SlotTag(Indexes().CurrentSlot);
  const bool in_walk =
      !st->natural_order && tag != nullptr && !tag->on_sentinel && !tag->at_end && !tag->at_start;
  Dbf4RawGo(t.current_record);
  if (t.current_record > t.record_count) {
    GoPhantomPosition();
  } else if (in_walk) {
    ResumeAtKey(*tag, t.current_record, forward);
  } else if (!st->natural_order) {
    SoftSyncIndex();
  }
}

// Puts the path back on the tag's current key after another tag used the
// shared positioning (or the order was changed): seeks the key and steps to
// the entry of record b.
void ReestablishPath(IndexTag& tag, int slot, int32_t b, bool forward) {
  std::array<uint8_t, kMdxMaxKeyLength + 1> key = tag.current_key;
  const IndexTag::Walk walk = tag.walk;  // the same entry again: the walk goes on
  SeekKey(key.data());
  tag.walk = walk;
  if (tag.at_end) {
    FindLastRec();
    return;
  }
  const char* routine = forward ? " [_FindNextRec]" : " [_FindPriorRec]";
  while (CurrentEntryRecord(tag) != b) {
    if (!StepEntry(tag, slot, true, routine)) {
      ReportError(kErrInternal, routine);
      key = tag.current_key;
      SeekKey(key.data());
      return;
    }
  }
}

int32_t FirstOrLast(bool first) {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr) return 0;
  DbfFile& t = wa->table;
  if (st->natural_order) {
    Indexes().IndexFound = t.record_count > 0;
    return first ? 1 : std::max(t.record_count, 1);
  }
  Indexes().IndexFound = false;
  IndexTag* tag = SlotTag(Indexes().CurrentSlot);
  if (tag == nullptr) {
    ReportAlways(kErrIndexNotOpen,
                 "Index not open. (DBF=" + t.file_name + ") [_FindFirst/LastRec]");
    return 0;
  }
  CheckIndexChanged();
  const char* routine = first ? "FindFirstRec" : "FindLastRec";
  if (!LoadRoot(*tag, Indexes().CurrentSlot, routine)) return 0;
  tag->on_sentinel = false;
  if (tag->Node().Count() == 0) {
    tag->at_start = tag->at_end = true;
    tag->position = 0;
    return t.record_count + 1;
  }
  if (!DescendEdge(*tag, Indexes().CurrentSlot, first, routine)) return 0;
  if (tag->Node().Count() == 0) {
    // An empty leaf under a branch: walk to one that holds entries.
    if (!ClimbToLeaf(*tag, Indexes().CurrentSlot, first, routine)) {
      tag->at_start = tag->at_end = true;
      tag->position = 0;
      return t.record_count + 1;
    }
  }
  tag->at_start = tag->at_end = false;
  Indexes().IndexFound = true;
  CopyEntryKeyToCurrent(*tag);
  return CurrentEntryRecord(*tag);
}

int32_t Step(bool forward) {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr) return 0;
  DbfFile& t = wa->table;
  Indexes().IndexFound = false;
  ResyncAfterChange(forward);
  IndexTag* tag = SlotTag(Indexes().CurrentSlot);
  if (t.record_count == 0 || (!st->natural_order && tag != nullptr && tag->EmptyForTag())) {
    if (tag != nullptr) tag->at_start = tag->at_end = true;
    return t.record_count + 1;
  }
  if (st->natural_order) {
    if (forward) {
      if (tag != nullptr) tag->at_start = false;
      if (t.current_record < t.record_count) return t.current_record + 1;
      t.at_end = true;
      return t.current_record;
    }
    if (tag != nullptr) tag->at_end = false;
    if (t.current_record > 1) return t.current_record - 1;
    t.at_start = true;
    return t.current_record;
  }
  if (tag == nullptr) {
    ReportAlways(kErrIndexNotOpen, "Index not open. (DBF=" + t.file_name + ") [" +
                                       (forward ? "_FindNextRec" : "_FindPriorRec") + "]");
    return 0;
  }
  const char* routine = forward ? "_FindNextRec" : "_FindPriorRec";
  const bool resume_here = std::exchange(tag->resume_here, false);
  if (forward) {
    tag->at_start = false;
    if (resume_here && !tag->at_end) {
      // Back in the walk after another program's change: this entry has
      // not been returned yet.
      Indexes().IndexFound = true;
      CopyEntryKeyToCurrent(*tag);
      const int32_t r = CurrentEntryRecord(*tag);
      EntryBeyondTable(Indexes().CurrentSlot, r);
      return r;
    }
    if (tag->at_end) {
      const int32_t last = FindLastRec();
      tag->on_sentinel = true;
      st->sentinel_record = -1;
      tag->at_end = true;
      return last;
    }
  } else {
    tag->at_end = false;
    if (tag->on_sentinel) return FindLastRec();
    if (tag->at_start) return CurrentEntryRecord(*tag);
  }
  const int32_t b = CurrentEntryRecord(*tag);
  if (!tag->path_valid) ReestablishPath(*tag, Indexes().CurrentSlot, b, forward);
  if (!StepEntry(*tag, Indexes().CurrentSlot, forward, routine)) {
    if (Errors().ErrorCode != 0) return 0;
    if (forward) {
      if (b == 0 || b == FindLastRec()) tag->at_end = true;
    } else {
      if (b == FindFirstRec()) tag->at_start = true;
    }
    if (forward ? tag->at_end : tag->at_start) FinishWalk(*tag, Indexes().CurrentSlot, forward);
    return CurrentEntryRecord(*tag);
  }
  Indexes().IndexFound = forward ? !tag->at_end : !tag->at_start;
  CopyEntryKeyToCurrent(*tag);
  CountWalkStep(*tag, forward);
  const int32_t r = CurrentEntryRecord(*tag);
  EntryBeyondTable(Indexes().CurrentSlot, r);
  return r;
}

}  // namespace

// Moves the bare position for other index code. End flags, IndexFound and current_key stay as they
// were.
bool StepEntryForward(IndexTag& tag, int slot) {
  return StepEntry(tag, slot, true, "StepEntry");
}

// ---------------------------------------------------------------------------
// Nodes and the path.

bool CacheUsable(IndexAreaState& st) {
  if (!st.cache.Present()) return false;
  WorkArea* wa = CurrentWorkArea();
  if (wa != nullptr && wa->exclusive) return true;
  return st.read_level > 0 || st.lock_level > 0;
}

bool GetNode(int64_t block, int slot) {
  IndexTag* tag = SlotTag(slot);
  if (tag == nullptr) return false;
  if (block == -1) {
    tag->on_sentinel = true;
    return true;
  }
  if (block == 0) {
    ReportError(kErrInternal, "Invalid Node Number (0) in DBF Area " +
                                  std::to_string(static_cast<int>(Areas().CurrentArea)) +
                                  ", Order " + std::to_string(slot) + " " + IndexDescription(slot) +
                                  " [GetNode]");
    return false;
  }
  tag->position = 0;
  tag->on_sentinel = false;
  if (!SeekAndRead(slot, static_cast<uint32_t>(block), tag->node.data())) return false;
  tag->node_block = static_cast<uint32_t>(block);
  return true;
}

bool SeekAndRead(int slot, uint32_t block, uint8_t* buffer) {
  IndexTag* tag = SlotTag(slot);
  IndexAreaState* st = CurrentIndexState();
  if (tag == nullptr || st == nullptr) return false;
  // A node kept in memory was checked for the tag that read it; a damaged
  // pointer of another tag may lead to it, so its count is checked again
  // for this tag's geometry.
  bool held = false;
  if (tag->path_valid) {
    for (const PathLevel& level : tag->path) {
      if (!held && level.block == block) {
        std::memcpy(buffer, level.node.data(), kMdxNodeSize);
        held = true;
      }
    }
  }
  const bool cached = CacheUsable(*st);
  if (!held && cached) {
    if (const uint8_t* node = st->cache.Find(block)) {
      std::memcpy(buffer, node, kMdxNodeSize);
      held = true;
    }
  }
  const uint16_t rc =
      held ? 0
           : st->file.ReadAt(static_cast<uint64_t>(block) * kMdxBlockSize, buffer, kMdxNodeSize);
  NodeView n(buffer, tag->e());
  if (held && n.CountFits(tag->m())) return true;
  if (rc != 0 || !n.CountFits(tag->m())) {
    // Nothing of a node that cannot be one is used: it reads as empty.
    std::memset(buffer, 0, kMdxNodeSize);
    // A node that would lie past the end of the file is a damaged pointer,
    // not a failing disk.
    uint64_t size = 0;
    const bool beyond = rc == platform::kReadError && st->file.Size(&size) == 0 &&
                        static_cast<uint64_t>(block) * kMdxBlockSize + kMdxNodeSize > size;
    ReportError(rc != 0 && !beyond ? rc : uint16_t{kErrCorruptedIndex},
                "Error reading index file: " + IndexDescription(slot) + " [SeekAndRead]");
    return false;
  }
  buffer[2] = buffer[3] = 0;
  if (cached) st->cache.Put(block, buffer, n.IsLeaf());
  return true;
}

bool SeekAndWrite(int slot, uint32_t block, uint8_t* node) {
  IndexTag* tag = SlotTag(slot);
  IndexAreaState* st = CurrentIndexState();
  if (tag == nullptr || st == nullptr) return false;
  node[2] = node[3] = 0;
  if (st->cache.Present()) st->cache.Put(block, node, NodeView(node, tag->e()).IsLeaf());
  for (PathLevel& level : tag->path) {
    if (level.block == block) std::memcpy(level.node.data(), node, kMdxNodeSize);
  }
  const uint16_t rc =
      WriteIndexAt(*st, static_cast<uint64_t>(block) * kMdxBlockSize, node, kMdxNodeSize);
  if (rc != 0) {
    ReportError(rc, "Error writing index file: " + IndexDescription(slot) + " [SeekAndWrite]");
    return false;
  }
  return true;
}

void AddPath(uint32_t block, int slot) {
  IndexTag* tag = SlotTag(slot);
  if (tag == nullptr) return;
  tag->path.emplace_back(block, tag->node);
}

uint32_t PopPath(int slot) {
  IndexTag* tag = SlotTag(slot);
  // The root stays on the path, and 0 says that there is no parent. The parent's node is not
  // loaded; ClimbToLeaf does that with GetNode.
  if (tag == nullptr || tag->path.size() <= 1) return 0;
  tag->path.pop_back();
  return tag->path.back().block;
}

void ResetPath(int slot) {
  IndexTag* tag = SlotTag(slot);
  if (tag == nullptr) return;
  tag->path.clear();
  tag->walked.clear();
  tag->path_valid = true;
}

int SearchNode(IndexTag& tag, const uint8_t* key, int* code) {
  // Finds the first entry not less than the key. The code is -1 for a key before entry 0 or an
  // empty node, 0 for a key equal to entry 0, -2 for a key after the last entry, and otherwise the
  // index returned.
  NodeView n = tag.Node();
  const int count = n.Count();
  if (count == 0) {
    *code = -1;
    return 0;
  }
  const int c0 = tag.order.Compare(key, n.Key(0));
  if (c0 <= 0) {
    *code = c0 == 0 ? 0 : -1;
    return 0;
  }
  if (tag.order.Compare(key, n.Key(count - 1)) > 0) {
    *code = -2;
    return count;
  }
  // Both ends are settled, so an answer exists between 1 and count - 1. For ascending keys 10, 20,
  // 30, 40 and key 25, mid 2 (30) sets hi to 2, mid 1 (20) sets lo to 2, and the result is 2.
  int lo = 1;  // key > entry 0, key <= entry count-1
  int hi = count - 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (tag.order.Compare(n.Key(mid), key) >= 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *code = lo;
  return lo;
}

int32_t CurrentEntryRecord(const IndexTag& tag) {
  if (tag.on_sentinel) {
    const IndexAreaState* st = CurrentIndexState();
    return st != nullptr ? st->sentinel_record : -1;
  }
  NodeView n(const_cast<uint8_t*>(tag.node.data()), tag.geometry.entry_length);
  // The position after the last entry is allowed as well and reads the pointer slot there.
  // Anything outside that range gives 0.
  if (tag.position < 0 || tag.position > n.Count()) return 0;
  return static_cast<int32_t>(n.Pointer(tag.position));
}

const uint8_t* CurrentEntryKey(const IndexTag& tag) {
  // The pointer returned leads into the sentinel key or the tag's node buffer, so its content
  // changes with the next node loaded. Copy the key if it has to last.
  if (tag.on_sentinel) {
    const IndexAreaState* st = CurrentIndexState();
    return st->sentinel_key.data();
  }
  NodeView n(const_cast<uint8_t*>(tag.node.data()), tag.geometry.entry_length);
  int p = tag.position;
  if (p < 0) p = 0;
  return n.Key(p);
}

void CopyEntryKeyToCurrent(IndexTag& tag) {
  const size_t k = static_cast<size_t>(tag.k());
  std::memcpy(tag.current_key.data(), CurrentEntryKey(tag), k);
  // Character keys get a closing zero byte at index k, so the buffer must have room for k + 1
  // bytes.
  if (tag.char_key) tag.current_key[k] = 0;
}

// ---------------------------------------------------------------------------
// Positioning.

void SeekKey(const uint8_t* key, bool insertion) {
  Errors().ErrorCode = 0;
  IndexTag* tag = SlotTag(Indexes().CurrentSlot);
  WorkArea* wa = CurrentWorkArea();
  if (tag == nullptr || wa == nullptr) return;
  Indexes().IndexFound = false;
  tag->walk.active = false;
  if (wa->table.record_count == 0 || tag->EmptyForTag()) {
    FindFirstRec();
    Indexes().IndexFound = false;
    return;
  }
  tag->at_start = tag->at_end = false;
  if (!LoadRoot(*tag, Indexes().CurrentSlot, "SeekKey")) return;
  int code = 0;
  int at = 0;
  for (;;) {
    NodeView n = tag->Node();
    at = SearchNode(*tag, key, &code);
    if (n.IsLeaf()) break;
    const uint32_t child = code == -2 ? n.Trailing() : n.Pointer(at);
    if (!DescendTo(*tag, Indexes().CurrentSlot, child, "SeekKey")) return;
  }
  tag->on_sentinel = false;
  tag->position = at;
  if (code == -1) {
    tag->position = 0;
    return;
  }
  if (code == -2) {
    NodeView n = tag->Node();
    if (insertion) {
      tag->position = n.Count();
      return;
    }
    tag->position = n.Count() - 1;
    if (!StepEntry(*tag, Indexes().CurrentSlot, true, "SeekKey")) {
      if (Errors().ErrorCode != 0) return;
      // Past the last key: the slot after the last entry of the last leaf.
      FindLastRec();
      tag->position = tag->Node().Count();
      tag->at_end = true;
      Indexes().IndexFound = false;
      return;
    }
  }
  if (tag->order.type == 'N') {
    Indexes().IndexFound = CompareNumericKeys(CurrentEntryKey(*tag), key) == 0;
    if (Indexes().IndexFound)
      std::memcpy(const_cast<uint8_t*>(key), CurrentEntryKey(*tag), kNumericKeyLength);
  } else {
    Indexes().IndexFound =
        std::memcmp(CurrentEntryKey(*tag), key, static_cast<size_t>(tag->k())) == 0;
  }
}

void GoPhantomPosition() {
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  if (st == nullptr || wa == nullptr) return;
  // Goes first because it clears the end flag and the sentinel, which are set below. The table is
  // then put on record_count + 1.
  FindLastRec();
  RawGoRelated(wa->table.record_count + 1);
  IndexTag* tag = SlotTag(1);
  if (tag == nullptr) return;
  tag->at_end = true;
  // On the sentinel, CurrentEntryRecord returns this -1 and CurrentEntryKey the zeroed key.
  st->sentinel_record = -1;
  st->sentinel_key.fill(0);
  tag->on_sentinel = true;
}

int32_t FindFirstRec() {
  return FirstOrLast(true);
}

int32_t FindLastRec() {
  return FirstOrLast(false);
}

int32_t _FindNextRec() {
  return Step(true);
}

int32_t _FindPriorRec() {
  return Step(false);
}

namespace {

// Find, and the soft seek that stays on the first key at or after the one
// sought (`nearest`), where a date key is given as its DTOS text.
void FindKey(const std::string& given, bool nearest) {
  const std::string text = given.substr(0, kMdxMaxKeyLength);
  Indexes().IndexFound = false;
  if (RequireTable("Find")) return;
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !IndexOpen()) {
    ReportAlways(kErrIndexNotOpen, "Index not open. (DBF=" + TableFileName() + ") [Find]");
    return;
  }
  if (st->natural_order) {
    ReportError(kErrInternal, "Cannot use Find() with index order 0 (natural order) [Find]");
    return;
  }
  if (text.empty()) return;
  Errors().ErrorCode = 0;
  Indexes().CurrentSlot = 1;
  IndexTag* tag = SlotTag(1);
  DbfFile& t = Table();
  if (tag->node_block == 0 || t.record_count == 0 || tag->EmptyForTag()) {
    SetReadSemaphoreProc(true);
    CheckIndexChanged();
    FindFirstRec();
    SetReadSemaphoreProc(false);
    if (tag->at_end) return;
  }

  std::array<uint8_t, kMdxMaxKeyLength + 1> key{};
  const int k = tag->k();
  int compare_length = k;
  if (tag->order.type == 'N') {
    EncodeNumericKeyText(text.c_str(), 0, key.data());
  } else if (tag->order.type == 'D') {
    const DayNumber day = nearest ? DtosToDayNumber(text) : TextToDayNumber(AllTrim(text));
    std::memcpy(key.data(), &day, 8);
  } else {
    std::string s = text;
    if (IndexSettings().ExactFind && s.size() < static_cast<size_t>(k))
      s.append(static_cast<size_t>(k) - s.size(), ' ');
    if (s.size() > static_cast<size_t>(k)) s.resize(static_cast<size_t>(k));
    AnsiToTable(t, s.data(), s.size());  // keys are in the table's code page
    std::memcpy(key.data(), s.data(), s.size());
    const int L = static_cast<int>(s.size());
    if (tag->descending) {
      for (int i = L; i < k; ++i) key[static_cast<size_t>(i)] = 0xFE;
    }
    if (!IndexSettings().ExactFind && L < k) compare_length = L;
  }

  SetReadSemaphoreProc(true);
  struct Leave {
    ~Leave() { SetReadSemaphoreProc(false); }
  } leave;
  CheckIndexChanged();
  SeekKey(key.data());
  if (Errors().ErrorCode != 0) return;
  if (tag->at_end && !tag->on_sentinel && tag->position > 0) --tag->position;
  // The key found may be of a record another program has appended since the
  // area last read the record count.
  EntryBeyondTable(1, CurrentEntryRecord(*tag));
  Dbf4RawGo(CurrentEntryRecord(*tag));
  while (Errors().ErrorCode == 0 && !IsVisible() && !tag->at_end) {
    const int32_t r = _FindNextRec();
    Dbf4RawGo(r);
  }
  CopyEntryKeyToCurrent(*tag);
  // The record was read a moment ago; only the relation still has to run.
  if (t.current_record == CurrentEntryRecord(*tag)) {
    CallRelation();
  } else {
    RawGoRelated(CurrentEntryRecord(*tag));
  }
  Indexes().IndexFound = !tag->at_end && std::memcmp(key.data(), CurrentEntryKey(*tag),
                                                     static_cast<size_t>(compare_length)) == 0;
  if (Indexes().IndexFound || (nearest && !tag->at_end)) {
    StoreKeys(false, 1);
    CheckRecordKey();
    ReportStaleIndex("Find", true);
  } else {
    GoPhantomPosition();
    Indexes().IndexFound = false;
  }
}

}  // namespace

void Find(const std::string& given) {
  FindKey(given, false);
}

void SeekNearest(const std::string& text) {
  FindKey(text, true);
}

bool Found() {
  return Indexes().IndexFound;
}

bool SetExactFind(bool on) {
  const bool previous = IndexSettings().ExactFind;
  IndexSettings().ExactFind = on;
  return previous;
}

// ---------------------------------------------------------------------------
// The controlling tag.

void SelectTag(int n) {
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  st->natural_order = false;
  if (wa->table.record_count > 0) RawGoRelated(wa->table.current_record);
  IndexTag* p = st->slots[1].get();
  if (p == nullptr) return;
  if (p->tag_number == n) return;
  const int tp = p->tag_number;
  const int q_slot = n == 1 ? tp : n;
  if (!st->slots[static_cast<size_t>(q_slot)]) {
    ReportAlways(kErrIndexNotOpen, "Index not open.. (DBF=" + wa->table.file_name +
                                       ") [Set_Order_To(" + std::to_string(n) + ")]");
    return;
  }
  const bool p_at_end = p->at_end;
  std::unique_ptr<IndexTag> P = std::move(st->slots[1]);
  std::unique_ptr<IndexTag> Q = std::move(st->slots[static_cast<size_t>(q_slot)]);
  Q->path.swap(P->path);
  Q->path_valid = false;
  P->path_valid = false;
  if (tp == 1) {
    st->slots[static_cast<size_t>(n)] = std::move(P);
  } else {
    std::unique_ptr<IndexTag> X = std::move(st->slots[static_cast<size_t>(tp)]);
    st->slots[static_cast<size_t>(tp)] = std::move(P);
    if (X) st->slots[static_cast<size_t>(n)] = std::move(X);
  }
  st->slots[1] = std::move(Q);
  Indexes().CurrentSlot = 1;
  if (wa->table.record_count == 0) {
    StoreKeys(false, 1);
  } else if (p_at_end) {
    GoPhantomPosition();
    StoreKeys(false, 1);
  }
}

void Set_Order_To(int n) {
  try {
    if (RequireTable("Set_Order_To")) return;
    IndexAreaState* st = CurrentIndexState();
    if (st == nullptr || !IndexOpen()) {
      ReportAlways(kErrIndexNotOpen, "Index not open. (DBF=" + TableFileName() +
                                         ") [Set_Order_To(" + std::to_string(n) + ")]");
      return;
    }
    Errors().ErrorCode = 0;
    if (n < 0 || n > TagCount(st->header)) {
      ReportAlways(kErrInvalidParameter,
                   "Invalid Index Order Specified: SET_ORDER_TO. [Set_Order_To(" +
                       std::to_string(n) + ")] (DBF=" + TableFileName() + ")");
      return;
    }
    if (n == 0) {
      st->natural_order = true;
      return;
    }
    const bool found = Indexes().IndexFound;
    SetReadSemaphoreProc(true);
    struct Leave {
      ~Leave() { SetReadSemaphoreProc(false); }
    } leave;
    SelectTag(n);
    SyncIndex(true);
    StoreKeys(false, 1);
    Indexes().IndexFound = found;
  } catch (const EQuorvinError&) {
    // The error stays in ErrorCode.
  }
}

bool SetOrderToTag(const std::string& given) {
  std::string name = AllTrim(given).substr(0, 10);
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !IndexOpen()) {
    ReportError(kErrIndexNotOpen,
                "Index not open. (DBF=" + TableFileName() + ") [SetOrderToTag(" + name + ")]");
    return false;
  }
  if (name.empty()) {
    Set_Order_To(0);
    return true;
  }
  const std::string upper = AnsiUpper(name);
  for (int i = 1; i <= TagCount(st->header); ++i) {
    if (TagEntryName(st->header, i) == upper) {
      Set_Order_To(i);
      return true;
    }
  }
  ReportAlways(kErrInvalidParameter,
               "Invalid Index Order Specified: SET_ORDER_TO. [SetOrderToTag(" + name +
                   ")] (DBF=" + TableFileName() + ")");
  return false;
}

// Gives 0 for no table, no index or natural order. The number comes from the tag, because slot 1
// may hold a tag of any number.
int CurrentOrder() {
  if (RequireTable("CurrentOrder")) return 0;
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || st->natural_order || !IndexOpen()) return 0;
  return st->slots[1]->tag_number;
}

}  // namespace qv
