// The production index built anew in one step (RebuildProductionIndex), and
// the verification of an open index against its table (CheckIndex).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/system.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/table/dbf.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// The work file a rebuild writes: a hidden name beside the index that only
// this process uses.
std::string WorkIndexName(const std::string& index) {
  const size_t slash = index.rfind(platform::kPathSeparator);
  const std::string dir = slash == std::string::npos ? "" : index.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? index : index.substr(slash + 1);
  return dir + "." + base + ".QVTMP-" + std::to_string(platform::ProcessId());
}

std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

bool RebuildProductionIndex(const std::vector<TagDefinition>& defs) {
  if (RequireTable("RebuildProductionIndex")) return false;
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return false;
  if (!wa->exclusive) {
    ReportError(kErrExclusiveRequired,
                wa->table.file_name + " must be open exclusively to rebuild its index" +
                    " [RebuildProductionIndex]");
    return false;
  }
  // The order the area had, to be taken again afterwards.
  const bool was_open = IndexOpen();
  std::string controlling;
  if (was_open && !st->natural_order) controlling = TagEntryName(st->header, SlotTag(1)->tag_number);
  const bool natural = !was_open || st->natural_order;
  // An index of the table's name in another case is the one replaced.
  const std::string index = platform::ResolveExistingName(ProductionIndexName());
  const std::string work = WorkIndexName(index);
  CloseIndex();
  Errors().ErrorCode = 0;
  platform::DeleteFile(work);  // left by a killed program of this number
  bool ok = false;
  try {
    ok = MakeIndex(defs, work);
  } catch (...) {
    platform::DeleteFile(work);
    throw;
  }
  if (ok) {
    // The new index reaches the disk before it takes the name.
    platform::File built;
    uint16_t rc = built.Open(work, platform::fmReadWrite | platform::fmShareExclusive);
    if (rc == 0) rc = built.Flush();
    built.Close();
    if (rc == 0) rc = platform::RenameFile(work, index);
    if (rc == 0) platform::SyncDirectory(DirectoryPart(index));
    if (rc != 0) {
      ReportError(rc, "Cannot give the rebuilt index the name " + index +
                          " [RebuildProductionIndex]");
      ok = false;
    }
  }
  if (!ok) {
    const uint16_t code = Errors().ErrorCode;
    const std::string message = Errors().ErrorMessage;
    platform::DeleteFile(work);
    Errors().ErrorCode = code;
    Errors().ErrorMessage = message;
    return false;
  }
  SetProductionIndex(true);
  WriteDbfHeader(wa->table);
  if (Errors().ErrorCode != 0) return false;
  if (was_open && SetIndexTo("")) {
    if (natural) {
      Set_Order_To(0);
    } else {
      SetOrderToTag(controlling);
    }
  }
  return Errors().ErrorCode == 0;
}

// ---------------------------------------------------------------------------
// Verification.

namespace {
constexpr size_t kMaxDepth = 64;
}  // namespace

namespace {

// The nodes of a walk read through a window of neighbouring nodes: a built
// tree lies in the file nearly in the order it is walked (each branch node
// just after its children), so that most nodes come from the window instead
// of a read of their own.
class NodeWindow {
 public:
  NodeWindow(platform::File& file, uint64_t size) : file_(file), size_(size) {}

  // The node at `at` (whole inside the file) into `node`; false when it
  // cannot be read.
  bool Read(uint64_t at, uint8_t* node) {
    if (at < start_ || at + kMdxNodeSize > start_ + valid_) {
      // The window around the node: the children of a branch node lie
      // before it, the next nodes of a leaf after it.
      const uint64_t behind = window_.size() / 2;
      const uint64_t start = at > behind ? at - behind : 0;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - start));
      if (file_.ReadAt(start, window_.data(), n) != 0) {
        valid_ = 0;
        return false;
      }
      start_ = start;
      valid_ = n;
    }
    std::memcpy(node, window_.data() + (at - start_), kMdxNodeSize);
    return true;
  }

 private:
  platform::File& file_;
  uint64_t size_;
  std::vector<uint8_t> window_ = std::vector<uint8_t>(512 * kMdxNodeSize);
  uint64_t start_ = 0;
  size_t valid_ = 0;
};

// Every leaf of the tag's tree, in key order, to `leaf`; false (and the
// fault) when the tree is not sound.
bool ForEachLeaf(IndexAreaState& st, const IndexTag& tag, std::string* fault,
                 const std::function<void(const NodeView&)>& leaf) {
  uint64_t size = 0;
  st.file.Size(&size);
  const int e = tag.e();
  struct Frame {
    NodeImage node;
    int next = 0;
  };
  std::vector<Frame> stack;
  std::vector<bool> seen(static_cast<size_t>(size / kMdxBlockSize) + 1);  // by block
  NodeWindow window(st.file, size);
  auto enter = [&](uint32_t block) {
    const uint64_t at = static_cast<uint64_t>(block) * kMdxBlockSize;
    if (block == 0 || (block & 1) != 0 || at < kMdxHeaderSize || at + kMdxNodeSize > size) {
      *fault = "the tree points at block " + std::to_string(block) + ", outside the file";
      return false;
    }
    if (seen[block]) {
      *fault = "the tree reaches the node at block " + std::to_string(block) + " twice";
      return false;
    }
    seen[block] = true;
    if (stack.size() >= kMaxDepth) {
      *fault = "the tree is deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    Frame f;
    if (!window.Read(at, f.node.data())) {
      *fault = "the node at block " + std::to_string(block) + " cannot be read";
      return false;
    }
    NodeView n(f.node.data(), e);
    if (!n.CountFits(tag.m())) {
      *fault = "the node at block " + std::to_string(block) + " claims " +
               std::to_string(n.Count()) + " entries, more than the " + std::to_string(tag.m()) +
               " it holds";
      return false;
    }
    if (n.IsLeaf()) {
      leaf(n);
      return true;
    }
    stack.push_back(f);
    return true;
  };
  if (!enter(tag.Root())) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    NodeView n(top.node.data(), e);
    if (top.next > n.Count()) {
      stack.pop_back();
      continue;
    }
    const uint32_t child = top.next < n.Count() ? n.Pointer(top.next) : n.Trailing();
    ++top.next;
    if (!enter(child)) return false;
  }
  return true;
}

}  // namespace

bool WalkLeaves(IndexAreaState& st, const IndexTag& tag, std::vector<uint8_t>* keys,
                std::vector<uint32_t>* records, std::string* fault) {
  const size_t k = static_cast<size_t>(tag.k());
  return ForEachLeaf(st, tag, fault, [&](const NodeView& n) {
    for (int i = 0; i < n.Count(); ++i) {
      keys->insert(keys->end(), n.Key(i), n.Key(i) + k);
      records->push_back(n.Pointer(i));
    }
  });
}

namespace {

constexpr size_t kFaultsShown = 10;

// The faults of one tag: the first few as lines, the others counted.
class TagFaults {
 public:
  explicit TagFaults(std::string tag) : tag_(std::move(tag)) {}
  void Add(const std::string& what) {
    if (lines_.size() < kFaultsShown) {
      lines_.push_back("tag " + tag_ + ": " + what);
    } else {
      ++more_;
    }
  }
  bool Any() const { return !lines_.empty(); }
  void MoveInto(std::vector<std::string>* out) {
    for (std::string& l : lines_) out->push_back(std::move(l));
    if (more_ > 0)
      out->push_back("tag " + tag_ + ": ... and " + std::to_string(more_) + " more faults");
  }

 private:
  std::string tag_;
  std::vector<std::string> lines_;
  size_t more_ = 0;
};

std::string RecordText(int32_t r) {
  return "record " + std::to_string(r);
}

// The key of a tag as the message shows it: character keys as text.
std::string Shown(const IndexTag& tag, const uint8_t* key) {
  if (!tag.char_key) return "";
  return " '" + KeyAsText(tag, key) + "'";
}

void CheckTag(IndexAreaState& st, int slot, IndexTag& tag, DbfFile& t,
              std::vector<std::string>* out) {
  TagFaults faults(TagEntryName(st.header, tag.tag_number));
  const size_t k = static_cast<size_t>(tag.k());
  const int32_t count = t.record_count;
  // What a rebuild would put in: each record's key and whether it meets the
  // FOR condition.
  std::vector<uint8_t> expected(static_cast<size_t>(std::max(count, 0)) * k);
  std::vector<uint8_t> meets(static_cast<size_t>(std::max(count, 0)) + 1, 0);
  size_t meeting = 0;
  uint8_t key[kMdxMaxKeyLength + 1];
  const bool read = ForEachStoredRecord(t, count, "check", [&](int32_t r) {
    RecordKeyInto(slot, key);  // padded or cut to the tag's key length, as stored
    if (Errors().ErrorCode != 0) return false;
    std::memcpy(expected.data() + static_cast<size_t>(r - 1) * k, key, k);
    if (ForHolds(tag)) {
      meets[static_cast<size_t>(r)] = 1;
      ++meeting;
    }
    return Errors().ErrorCode == 0;
  });
  if (!read) {
    faults.Add("the table cannot be read: " + Errors().ErrorMessage);
    faults.MoveInto(out);
    return;
  }
  std::vector<uint8_t> keys;
  std::vector<uint32_t> records;
  std::string fault;
  if (!WalkLeaves(st, tag, &keys, &records, &fault)) {
    faults.Add(fault);
    faults.MoveInto(out);
    return;
  }
  if (tag.EmptyForTag()) {
    // Readers take such a tag as empty, whatever its tree holds.
    if (meeting > 0)
      faults.Add("it is marked as holding no key, yet " + std::to_string(meeting) +
                 " records meet its FOR condition");
    faults.MoveInto(out);
    return;
  }
  std::vector<int64_t> entry_of(meets.size(), -1);
  for (size_t i = 0; i < records.size(); ++i) {
    const uint8_t* walked = keys.data() + i * k;
    if (i > 0) {
      const int c = tag.order.Compare(walked - k, walked);
      if (c > 0 || (c == 0 && tag.unique)) {
        faults.Add(std::string(c > 0 ? "keys out of order" : "a key twice in a unique tag") +
                   " at " + RecordText(static_cast<int32_t>(records[i])) + Shown(tag, walked));
      }
    }
    const uint32_t r = records[i];
    if (r < 1 || r > static_cast<uint32_t>(std::max(count, 0))) {
      faults.Add("an entry points at " + RecordText(static_cast<int32_t>(r)) +
                 ", beyond the table's " + std::to_string(count) + " records");
      continue;
    }
    if (entry_of[r] >= 0) {
      faults.Add(RecordText(static_cast<int32_t>(r)) + " is in it twice");
      continue;
    }
    entry_of[r] = static_cast<int64_t>(i);
    const uint8_t* own = expected.data() + static_cast<size_t>(r - 1) * k;
    if (meets[r] == 0) {
      faults.Add(RecordText(static_cast<int32_t>(r)) +
                 " is in it, yet does not meet its FOR condition");
    } else if (std::memcmp(own, walked, k) != 0) {
      faults.Add(RecordText(static_cast<int32_t>(r)) + " has the key" + Shown(tag, walked) +
                 " in it, but its record gives" + (tag.char_key ? Shown(tag, own) : " another"));
    }
  }
  for (int32_t r = 1; r <= count; ++r) {
    if (meets[static_cast<size_t>(r)] == 0 || entry_of[static_cast<size_t>(r)] >= 0) continue;
    const uint8_t* own = expected.data() + static_cast<size_t>(r - 1) * k;
    if (tag.unique) {
      // A unique tag holds one record of each key: another of this key will do.
      auto less = [&](size_t a, const uint8_t* b) {
        return tag.order.Compare(keys.data() + a * k, b) < 0;
      };
      size_t lo = 0, hi = records.size();
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (less(mid, own)) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (lo < records.size() && tag.order.Compare(keys.data() + lo * k, own) == 0) continue;
      faults.Add("the key" + Shown(tag, own) + " of " + RecordText(r) + " is missing");
      continue;
    }
    faults.Add(RecordText(r) + " is missing");
  }
  faults.MoveInto(out);
}

}  // namespace

int64_t TagKeyCount(int n) {
  IndexAreaState* st = CurrentIndexState();
  if (CurrentWorkArea() == nullptr || st == nullptr || !IndexOpen()) return -1;
  SetReadSemaphoreProc(true);
  struct Leave {
    ~Leave() { SetReadSemaphoreProc(false); }
  } leave;
  CheckIndexChanged();
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    const IndexTag* tag = SlotTag(slot);
    if (tag == nullptr || tag->tag_number != n) continue;
    // Readers take a tag marked as holding no key as empty.
    if (tag->EmptyForTag()) return 0;
    int64_t entries = 0;
    std::string fault;
    if (!ForEachLeaf(*st, *tag, &fault, [&](const NodeView& n) { entries += n.Count(); }))
      return -1;
    return entries;
  }
  return -1;
}

std::vector<std::string> CheckIndex() {
  std::vector<std::string> out;
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  if (wa == nullptr || st == nullptr || !IndexOpen()) return out;
  // Nobody changes the index meanwhile.
  SetReadSemaphoreProc(true);
  struct Leave {
    ~Leave() { SetReadSemaphoreProc(false); }
  } leave;
  CheckIndexChanged();
  const int slot_before = Indexes().CurrentSlot;
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = SlotTag(slot);
    if (tag == nullptr) continue;
    CheckTag(*st, slot, *tag, wa->table, &out);
    if (Errors().ErrorCode != 0) break;
  }
  Indexes().CurrentSlot = slot_before;
  return out;
}

}  // namespace qv
