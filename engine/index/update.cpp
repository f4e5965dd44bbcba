// Key maintenance: inserting the keys of an appended record into every tag
// (with node splits and new roots), moving the entries of a replaced record
// whose keys changed, and removing keys without merging nodes.
#include <cstring>
#include <string>

#include "engine/index/index_internal.h"
#include "engine/services/errors.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

using Key = std::array<uint8_t, kMdxMaxKeyLength + 1>;

// The block a node appended now gets: nodes go to the end of the file.
uint32_t NextFreeBlock(IndexAreaState& st) {
  uint64_t size = 0;
  st.file.Size(&size);
  size = (size + kMdxNodeSize - 1) / kMdxNodeSize * kMdxNodeSize;
  return static_cast<uint32_t>(size / kMdxBlockSize);
}

// The greatest key under a node: its rightmost leaf's last key.
bool RightmostKey(IndexTag& tag, int slot, uint32_t block, uint8_t* out) {
  IndexAreaState* st = CurrentIndexState();
  NodeImage node{};
  for (int depth = 0; depth < 64; ++depth) {
    if (block == 0 || st->file.ReadAt(static_cast<uint64_t>(block) * kMdxBlockSize, node.data(),
                                      kMdxNodeSize) != 0) {
      break;
    }
    NodeView n(node.data(), tag.e());
    if (!n.CountFits(tag.m())) break;
    if (n.IsLeaf()) {
      if (n.Count() == 0) break;
      std::memcpy(out, n.Key(n.Count() - 1), static_cast<size_t>(tag.k()));
      return true;
    }
    block = n.Trailing();
  }
  ReportError(kErrCorruptedIndex,
              "Invalid node pointer in index file: " + IndexDescription(slot) + " [AppendIndex]");
  return false;
}

// The lower bound of a key among a node's entries, by the tag order.
int LowerBound(const IndexTag& tag, NodeView& n, const uint8_t* key) {
  int lo = 0, hi = n.Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (tag.order.Compare(n.Key(mid), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int ChildIndexIn(NodeView& n, uint32_t child) {
  for (int i = 0; i < n.Count(); ++i) {
    if (n.Pointer(i) == child) return i;
  }
  return n.Trailing() == child ? n.Count() : -1;
}

// In a branch node: child c became c (greatest key L) and c' (greatest key
// R): c's entry takes L, and (c', R) follows it; a trailing c becomes a keyed
// entry and c' the trailing child. False when c is not a child of the node.
bool InsertSplitChild(const IndexTag& tag, NodeView& n, uint32_t c, const uint8_t* l, uint32_t c2,
                      const uint8_t* r) {
  const int i = ChildIndexIn(n, c);
  if (i < 0) return false;
  const int k = tag.k();
  if (i < n.Count()) {
    std::memcpy(n.Key(i), l, static_cast<size_t>(k));
    n.InsertAt(i + 1, c2, r, k);
  } else {
    n.InsertAt(i, c, l, k);  // the trailing pointer moves on behind it
    n.SetTrailing(c2);
  }
  return true;
}

// Moves the upper half of a full node into a new node appended to the file.
uint32_t SplitNode(IndexTag& tag, NodeImage& node, NodeImage& upper) {
  IndexAreaState* st = CurrentIndexState();
  NodeView n(node.data(), tag.e());
  const bool leaf = n.IsLeaf();
  const int count = n.Count();
  const int moved = count / 2;
  const int kept = count - moved;
  upper.fill(0);
  NodeView u(upper.data(), tag.e());
  std::memcpy(u.Entry(0), n.Entry(kept), static_cast<size_t>(moved) * tag.e() + 4);
  u.SetCount(moved);
  n.SetCount(kept);
  n.SetTrailing(0);
  if (!leaf) {
    // The last keyed entry's child becomes the trailing child; its key goes.
    const uint32_t last = n.Pointer(kept - 1);
    n.SetCount(kept - 1);
    n.SetTrailing(last);
  }
  node[2] = 1;  // changed
  const uint32_t block = NextFreeBlock(*st);
  EncodeFixed32(st->header.data() + kHdrBlockHint, block + 1);
  st->header_changed = true;
  return block;
}

bool Write(int slot, uint32_t block, NodeImage& node) {
  return SeekAndWrite(slot, block, node.data());
}

}  // namespace

int32_t AppendIndex(const uint8_t* key, int slot) {
  IndexTag* tag = SlotTag(slot);
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (tag == nullptr || wa == nullptr) return 0;
  if (tag->for_expr != nullptr) {
    if (!ForHolds(*tag)) return 0;
    if (tag->anchor[kAncHasKeys] == 0) {
      tag->anchor[kAncHasKeys] = 1;
      tag->anchor_changed = true;
    }
  }
  const int32_t record = wa->table.current_record;
  const int k = tag->k();
  const int saved_slot = Indexes().CurrentSlot;
  struct RestoreSlot {
    int slot;
    ~RestoreSlot() { Indexes().CurrentSlot = slot; }
  } restore{saved_slot};
  Indexes().CurrentSlot = slot;
  Key seek{};
  std::memcpy(seek.data(), key, static_cast<size_t>(k));
  SeekKey(seek.data(), true);
  if (Errors().ErrorCode != 0) return 0;
  if (Indexes().IndexFound && tag->unique) {
    RawGoRelated(record);
    return 0;
  }
  // The leaf at the top of the path, and the insertion point in it.
  uint32_t block = tag->node_block;
  NodeImage node = tag->node;
  int position = tag->position;
  if (tag->path.empty() || tag->path.back().block != block) {
    ReportError(kErrCorruptedIndex,
                "Invalid node pointer in index file: " + IndexDescription(slot) + " [AppendIndex]");
    return 0;
  }
  Key l{}, r{};
  uint32_t c = 0, c2 = 0;
  bool leaf_level = true;
  for (;;) {
    NodeView n(node.data(), tag->e());
    if (n.Count() < tag->m()) {
      if (leaf_level) {
        if (position < 0 || position > n.Count()) position = LowerBound(*tag, n, key);
        n.InsertAt(position, static_cast<uint32_t>(record), key, k);
      } else if (!InsertSplitChild(*tag, n, c, l.data(), c2, r.data())) {
        ReportError(kErrCorruptedIndex, "Invalid node pointer in index file: " +
                                            IndexDescription(slot) + " [AppendIndex]");
        return 0;
      }
      if (!Write(slot, block, node)) return 0;
      break;
    }
    NodeImage upper{};
    const uint32_t new_block = SplitNode(*tag, node, upper);
    NodeView lower_half(node.data(), tag->e());
    NodeView upper_half(upper.data(), tag->e());
    if (leaf_level) {
      const bool into_upper = tag->order.Compare(key, lower_half.Key(lower_half.Count() - 1)) > 0;
      NodeView& half = into_upper ? upper_half : lower_half;
      half.InsertAt(LowerBound(*tag, half, key), static_cast<uint32_t>(record), key, k);
    } else {
      const bool in_lower = ChildIndexIn(lower_half, c) >= 0;
      NodeView& half = in_lower ? lower_half : upper_half;
      if (!InsertSplitChild(*tag, half, c, l.data(), c2, r.data())) {
        ReportError(kErrCorruptedIndex, "Invalid node pointer in index file: " +
                                            IndexDescription(slot) + " [AppendIndex]");
        return 0;
      }
    }
    // The new node first, so that it exists before anything points to it.
    if (!Write(slot, new_block, upper) || !Write(slot, block, node)) return 0;
    if (leaf_level) {
      std::memcpy(l.data(), lower_half.Key(lower_half.Count() - 1), static_cast<size_t>(k));
      std::memcpy(r.data(), upper_half.Key(upper_half.Count() - 1), static_cast<size_t>(k));
    } else if (!RightmostKey(*tag, slot, block, l.data()) ||
               !RightmostKey(*tag, slot, new_block, r.data())) {
      return 0;
    }
    c = block;
    c2 = new_block;
    leaf_level = false;
    const uint32_t parent = PopPath(slot);
    if (parent == 0) {
      // The root split: a new root over the two halves.
      NodeImage root{};
      NodeView nr(root.data(), tag->e());
      nr.Append(c, l.data(), k);
      nr.SetTrailing(c2);
      const uint32_t root_block = NextFreeBlock(*st);
      if (!Write(slot, root_block, root)) return 0;
      EncodeFixed32(tag->anchor.data() + kAncRoot, root_block);
      EncodeFixed32(st->header.data() + kHdrBlockHint, root_block + 1);
      st->header_changed = true;
      break;
    }
    if (!GetNode(parent, slot)) return 0;
    block = parent;
    node = tag->node;
  }
  tag->anchor_changed = true;
  WriteAnchor(slot);
  tag->path_valid = false;
  if (slot == 1) {
    // On the new entry: the first of its equal keys, then on to its record.
    SeekKey(seek.data());
    while (Errors().ErrorCode == 0 && !tag->at_end && CurrentEntryRecord(*tag) != record) {
      if (!StepEntryForward(*tag, slot)) break;
    }
  }
  return 0;
}

int32_t DeleteKey(const uint8_t* key, int slot, int32_t record) {
  IndexTag* tag = SlotTag(slot);
  if (tag == nullptr) return 0;
  const int saved_slot = Indexes().CurrentSlot;
  struct RestoreSlot {
    int slot;
    ~RestoreSlot() { Indexes().CurrentSlot = slot; }
  } restore{saved_slot};
  Indexes().CurrentSlot = slot;
  const int k = tag->k();
  Key seek{};
  std::memcpy(seek.data(), key, static_cast<size_t>(k));
  SeekKey(seek.data());
  if (Errors().ErrorCode != 0) return 0;
  // A unique tag may lack the key: its one entry can have gone with another
  // record of the same key. Only a tag that must hold it fails.
  if (!Indexes().IndexFound) return tag->HasFor() || tag->unique ? 0 : -1;
  while (CurrentEntryRecord(*tag) != record &&
         tag->order.Compare(CurrentEntryKey(*tag), key) == 0) {
    if (!StepEntryForward(*tag, slot)) break;
  }
  if (CurrentEntryRecord(*tag) != record || tag->order.Compare(CurrentEntryKey(*tag), key) != 0) {
    return tag->unique ? 0 : -1;
  }
  tag->path_valid = false;
  const uint32_t root = tag->Root();
  uint32_t c = tag->node_block;
  NodeImage node = tag->node;
  NodeView n(node.data(), tag->e());
  Key carried{};
  bool update_mode = true;
  if (n.Count() > 1) {
    const bool was_last = tag->position == n.Count() - 1;
    n.RemoveAt(tag->position);
    if (!Write(slot, c, node)) return 0;
    if (!was_last || c == root) {
      if (tag->anchor_changed) WriteAnchor(slot);
      return 0;
    }
    std::memcpy(carried.data(), n.Key(n.Count() - 1), static_cast<size_t>(k));
  } else {
    std::memcpy(carried.data(), n.Key(0), static_cast<size_t>(k));
    node.fill(0);
    if (!Write(slot, c, node)) return 0;
    if (c == root) {
      tag->anchor[kAncHasKeys] = 0;
      tag->anchor_changed = true;
      WriteAnchor(slot);
      return 0;
    }
    update_mode = false;
  }
  for (int guard = 0; guard < 64; ++guard) {
    const uint32_t p = PopPath(slot);
    if (p == 0 || !GetNode(p, slot)) break;
    NodeImage parent = tag->node;
    NodeView pv(parent.data(), tag->e());
    const int i = ChildIndexIn(pv, c);
    if (i < 0) {
      ReportError(kErrCorruptedIndex,
                  "Invalid node pointer in index file: " + IndexDescription(slot) + " [DeleteKey]");
      return 0;
    }
    if (update_mode) {
      if (i < pv.Count()) {
        std::memcpy(pv.Key(i), carried.data(), static_cast<size_t>(k));
        Write(slot, p, parent);
        break;
      }
      if (p == root) break;
      c = p;
      continue;
    }
    // Removal: C is empty and leaves P.
    const bool keyed = i < pv.Count();
    if (keyed) {
      pv.RemoveAt(i);
    } else {
      const uint32_t last = pv.Pointer(pv.Count() - 1);
      pv.SetCount(pv.Count() - 1);
      pv.SetTrailing(last);
    }
    if (pv.Count() == 0) {
      // A single child D is left: P is bypassed.
      const uint32_t d = pv.Trailing();
      if (p == root) {
        EncodeFixed32(tag->anchor.data() + kAncRoot, d);
        tag->anchor_changed = true;
        Write(slot, p, parent);
        break;
      }
      Key m{};
      if (!RightmostKey(*tag, slot, d, m.data())) return 0;
      Write(slot, p, parent);
      const uint32_t g = PopPath(slot);
      if (g == 0 || !GetNode(g, slot)) break;
      NodeImage grand = tag->node;
      NodeView gv(grand.data(), tag->e());
      const int j = ChildIndexIn(gv, p);
      if (j < 0) break;
      gv.SetPointer(j, d);
      if (j < gv.Count()) std::memcpy(gv.Key(j), m.data(), static_cast<size_t>(k));
      Write(slot, g, grand);
      if (j == gv.Count() && g != tag->Root()) {
        update_mode = true;
        carried = m;
        c = g;
        continue;
      }
      break;
    }
    Write(slot, p, parent);
    if (keyed || p == root) break;
    update_mode = true;
    c = p;
  }
  if (tag->anchor_changed) WriteAnchor(slot);
  return 0;
}

void CompareKeys() {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr) return;
  const int32_t record = wa->table.current_record;
  Key key{};
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = st->slots[static_cast<size_t>(slot)].get();
    if (tag == nullptr) continue;
    RecordKeyInto(slot, key.data());
    if (CurrentEntryRecord(*tag) != record && !tag->unique) {
      ReportError(kErrInternal, "Record number " + std::to_string(record) + " not found in index." +
                                    " " + IndexDescription(slot) + " [CompareKeys]");
      return;
    }
    Key old{};
    std::memcpy(old.data(), CurrentEntryKey(*tag), static_cast<size_t>(tag->k()));
    // A record that enters or leaves the FOR condition gains or loses its
    // entry even when its key stays; one that was outside has none to remove.
    const bool held = tag->held_before;
    tag->held_before = true;
    const bool holds = ForHolds(*tag);
    if (!held && !holds) continue;
    if (held && holds && std::memcmp(key.data(), old.data(), static_cast<size_t>(tag->k())) == 0) {
      continue;
    }
    Indexes().CurrentSlot = slot;
    if (held && DeleteKey(old.data(), slot, record) == -1) {
      ReportError(kErrInvalidFunction,
                  "Record " + std::to_string(record) + " has no entry for its old key in " +
                      IndexDescription(slot) + ": the index does not match the table" +
                      " [CompareKeys]");
    }
    if (Errors().ErrorCode == 0 && holds) AppendIndex(key.data(), slot);
    if (Errors().ErrorCode != 0) {
      Indexes().CurrentSlot = 1;
      return;
    }
    std::memcpy(tag->current_key.data(), key.data(), static_cast<size_t>(tag->k()));
    if (tag->char_key) tag->current_key[static_cast<size_t>(tag->k())] = 0;
    Indexes().CurrentSlot = 1;
  }
}

void AppendNewKey() {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr) return;
  IndexUpdate update("AppendNewKey");
  if (update.Refused()) return;
  const bool natural = st->natural_order;
  st->natural_order = false;
  CheckIndexChanged();
  Key key{};
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = st->slots[static_cast<size_t>(slot)].get();
    if (tag == nullptr) continue;
    RecordKeyInto(slot, key.data());
    AppendIndex(key.data(), slot);
    if (Errors().ErrorCode != 0) break;
  }
  st->natural_order = natural;
  WriteHeaderBack(*st);
  if (Errors().ErrorCode != 0) return;
  SyncIndex(false);
  StoreKeys(false, 1);
  if (Errors().ErrorCode == 0) update.Done();
}

void IndexBeforeReplace() {
  SyncIndex(false);
  StoreKeys(true, kMdxMaxTags);
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  for (auto& tag : st->slots) {
    if (tag != nullptr) tag->held_before = ForHolds(*tag);
  }
}

void IndexAfterReplace() {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  IndexUpdate update("IndexAfterReplace");
  if (update.Refused()) return;
  const bool natural = st->natural_order;
  st->natural_order = false;
  CompareKeys();
  st->natural_order = natural;
  const uint16_t code = Errors().ErrorCode;
  WriteHeaderBack(*st);
  if (code != 0) {
    Errors().ErrorCode = code;
    return;
  }
  IndexTag* tag = SlotTag(1);
  if (tag != nullptr && tag->HasFor()) SyncIndex(false);
  StoreKeys(false, 1);
  if (Errors().ErrorCode == 0) update.Done();
}

}  // namespace qv
