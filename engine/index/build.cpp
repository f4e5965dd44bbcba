// Building index files: MakeIndex writes a fresh header and builds every tag
// by reading the table once per tag in blocks, sorting (key, record number)
// items in memory or, when they do not fit, in sorted runs spilled to a
// temporary file and merged, and writing the B-tree bottom-up in one pass at
// the end of the file. The memory a build uses is fixed, whatever the size of
// the table.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/index/index_internal.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/locale.h"
#include "engine/platform/system.h"
#include "engine/platform/threads.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"
#include "engine/services/parallel.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

std::string IndexFileNameFor(const std::string& given);
bool CreateMdxHeader(const std::string& name, uint8_t mode);
void CloseBuiltFile(IndexAreaState& st);

namespace {

// Fixed sizes of the build state.
constexpr size_t kRwBuffer = 65512;
constexpr size_t kPoolBytes = 32758;
constexpr size_t kOutputNodes = 63;
// The nodes written between two starts of their write-back.
constexpr uint64_t kWriteBackBytes = uint64_t{4} << 20;

// Reports a failure of the build with its I/O code (101 for a short write
// without one).
void BuildIoError(uint16_t rc) {
  ReportError(rc != 0 ? rc : uint16_t{platform::kWriteError}, " [MakeIndex]");
}

// The order of two items: by key in the tag's order, then by record number.
bool ItemLess(const KeyOrder& order, size_t k, const uint8_t* a, const uint8_t* b) {
  const int c = order.Compare(a, b);
  if (c != 0) return c < 0;
  return DecodeFixed32(a + k) < DecodeFixed32(b + k);
}

// The sort items of one tag build: k key bytes and a 32-bit record number
// each, carved out of fixed pools; sorted through pointers.
class Sorter {
 public:
  Sorter(const KeyOrder& order, int k)
      : order_(order), k_(static_cast<size_t>(k)), item_(static_cast<size_t>(k) + 4) {}
  ~Sorter() {
    if (temp_.IsOpen()) temp_.Close();
    if (!temp_name_.empty()) platform::DeleteFile(temp_name_);
  }

  size_t ItemSize() const { return item_; }
  bool Less(const uint8_t* a, const uint8_t* b) const { return ItemLess(order_, k_, a, b); }

  // Stores one item; spills a run when every slot is in use.
  bool Add(const uint8_t* key, uint32_t record) {
    if (used_ == slots_.size() && slots_.size() < Indexes().BuildMaxSlots) AddPool();
    if (used_ == slots_.size() && !Spill()) return false;
    uint8_t* p = slots_[used_++];
    std::memcpy(p, key, k_);
    EncodeFixed32(p + k_, record);
    return true;
  }

  // Prepares the output sequence; false (error reported) on failure.
  bool Finish() {
    if (spans_.empty()) {
      SortSlots();
      return true;
    }
    if (used_ > 0 && !Spill()) return false;
    if (!FlushWrite()) return false;
    // The slots are no longer needed; their pools become the run buffers.
    slots_.clear();
    slots_.shrink_to_fit();
    while (spans_.size() > MergeFan()) {
      if (!MergePass()) return false;
    }
    return SetUpMerge(0, spans_.size());
  }

  // The next item of the output sequence, nullptr at the end.
  const uint8_t* Next() {
    if (spans_.empty()) return next_ < used_ ? slots_[next_++] : nullptr;
    return NextMerged();
  }

 private:
  struct RunCursor {
    uint64_t offset = 0;  // next unread byte of the run
    uint64_t end = 0;     // end of the run in the temporary file
    uint8_t* buffer = nullptr;
    size_t capacity = 0;  // bytes
    size_t valid = 0;
    size_t position = 0;  // current item's offset in the buffer
  };

  void AddPool() {
    pools_.emplace_back(kPoolBytes);
    uint8_t* base = pools_.back().data();
    const size_t per_pool = kPoolBytes / item_;
    for (size_t i = 0; i < per_pool && slots_.size() < Indexes().BuildMaxSlots; ++i) {
      slots_.push_back(base + i * item_);
    }
  }

  void SortSlots() {
    std::sort(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(used_),
              [this](const uint8_t* a, const uint8_t* b) { return Less(a, b); });
  }

  bool Spill() {
    if (!temp_.IsOpen()) {
      temp_name_ = UniqueFilename();
      if (temp_name_.empty()) return false;
      const uint16_t rc =
          temp_.Open(temp_name_, platform::fmReadWrite | platform::fmShareExclusive);
      if (rc != 0) {
        BuildIoError(rc);
        return false;
      }
      write_buffer_.resize(kRwBuffer / 2 / item_ * item_);
    }
    SortSlots();
    const uint64_t begin = written_ + write_used_;
    for (size_t i = 0; i < used_; ++i) {
      if (!Put(slots_[i])) return false;
    }
    spans_.push_back({begin, written_ + write_used_});
    used_ = 0;
    return true;
  }

  // Appends one item to the temporary file being written.
  bool Put(const uint8_t* item) {
    if (write_used_ + item_ > write_buffer_.size() && !FlushWrite()) return false;
    std::memcpy(write_buffer_.data() + write_used_, item, item_);
    write_used_ += item_;
    return true;
  }

  // The most runs one merge reads at once, so that each run's buffer holds
  // at least BuildMinMergeItems items and the runs are read in blocks, not
  // item by item.
  size_t MergeFan() const {
    const size_t per_pool = kPoolBytes / item_;
    const size_t per_pool_runs =
        std::max<size_t>(per_pool / std::max<size_t>(Indexes().BuildMinMergeItems, 1), 1);
    return std::max<size_t>(pools_.size() * per_pool_runs, 2);
  }

  // Merges the runs in groups of MergeFan into a second temporary file,
  // which then holds fewer, longer runs. Memory stays the pools'.
  bool MergePass() {
    std::string next_name = UniqueFilename();
    if (next_name.empty()) return false;
    platform::File next;
    uint16_t rc = next.Open(next_name, platform::fmReadWrite | platform::fmShareExclusive);
    if (rc != 0) {
      platform::DeleteFile(next_name);
      BuildIoError(rc);
      return false;
    }
    std::swap(temp_, next);  // write into the new file, read from the old one
    std::swap(temp_name_, next_name);
    reading_ = &next;
    written_ = 0;
    std::vector<RunSpan> merged;
    bool ok = true;
    const size_t fan = MergeFan();
    for (size_t first = 0; ok && first < spans_.size(); first += fan) {
      const size_t count = std::min(fan, spans_.size() - first);
      ok = SetUpMerge(first, count);
      const uint64_t begin = written_ + write_used_;
      for (const uint8_t* item; ok && (item = NextMerged()) != nullptr;) ok = Put(item);
      ok = ok && !failed_;
      merged.push_back({begin, written_ + write_used_});
    }
    ok = ok && FlushWrite();
    reading_ = &temp_;
    next.Close();
    platform::DeleteFile(next_name);
    spans_ = std::move(merged);
    return ok;
  }

  bool FlushWrite() {
    if (write_used_ == 0) return true;
    const uint16_t rc = temp_.WriteAt(written_, write_buffer_.data(), write_used_);
    if (rc != 0) {
      BuildIoError(rc);
      return false;
    }
    written_ += write_used_;
    write_used_ = 0;
    return true;
  }

  // Cursors over `count` runs from span `first` on.
  bool SetUpMerge(size_t first, size_t count) {
    pending_ = false;
    const size_t pools = pools_.size();
    const size_t per_pool = kPoolBytes / item_;
    const size_t countper_pool = (count + pools - 1) / pools;
    const size_t b = per_pool / countper_pool;
    if (b == 0) {
      ReportError(kErrNoMemory, "after freeing all pools [MakeIndex]");
      return false;
    }
    cursors_.assign(count, RunCursor{});
    size_t pool = 0;
    size_t in_pool = 0;
    for (size_t i = 0; i < count; ++i) {
      if (in_pool + b > per_pool) {
        ++pool;
        in_pool = 0;
      }
      RunCursor& c = cursors_[i];
      c.buffer = pools_[pool].data() + in_pool * item_;
      c.capacity = b * item_;
      in_pool += b;
      c.offset = spans_[first + i].begin;
      c.end = spans_[first + i].end;
      c.valid = 0;
      c.position = 0;
    }
    order_of_cursors_.clear();
    for (size_t i = 0; i < count; ++i) {
      if (!Advance(cursors_[i], true)) {
        if (Errors().ErrorCode != 0) return false;
        continue;
      }
      Place(i);
    }
    return true;
  }

  // Moves a cursor to its next item, reading the run on when its buffer is
  // used up; false when the run has ended (or on a read error).
  bool Advance(RunCursor& c, bool first) {
    if (!first) c.position += item_;
    if (c.position < c.valid) return true;
    if (c.offset >= c.end) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(c.capacity, c.end - c.offset));
    size_t got = 0;
    const uint16_t rc = reading_->ReadAt(c.offset, c.buffer, n, &got);
    if (rc != 0 || got % item_ != 0 || got == 0) {
      BuildIoError(rc != 0 ? rc : uint16_t{platform::kReadError});
      return false;
    }
    c.offset += got;
    c.valid = got;
    c.position = 0;
    return true;
  }

  const uint8_t* Current(size_t i) const { return cursors_[i].buffer + cursors_[i].position; }

  // Inserts cursor i into the sorted cursor table by binary search.
  void Place(size_t i) {
    const uint8_t* item = Current(i);
    auto at = std::lower_bound(order_of_cursors_.begin(), order_of_cursors_.end(), i,
                               [&](size_t a, size_t) { return Less(Current(a), item); });
    order_of_cursors_.insert(at, i);
  }

  const uint8_t* NextMerged() {
    if (pending_) {
      // The head's item was handed out last time: move it on.
      pending_ = false;
      const size_t head = order_of_cursors_.front();
      order_of_cursors_.erase(order_of_cursors_.begin());
      if (Advance(cursors_[head], false)) {
        Place(head);
      } else if (Errors().ErrorCode != 0) {
        failed_ = true;
        return nullptr;
      }
    }
    if (order_of_cursors_.empty()) return nullptr;
    // Hand out a copy: the cursor's buffer is refilled on its next advance.
    std::memcpy(out_.data(), Current(order_of_cursors_.front()), item_);
    pending_ = true;
    return out_.data();
  }

 public:
  bool Failed() const { return failed_; }

 private:
  KeyOrder order_;
  size_t k_;
  size_t item_;
  std::vector<std::vector<uint8_t>> pools_;
  std::vector<uint8_t*> slots_;
  size_t used_ = 0;
  size_t next_ = 0;
  platform::File temp_;
  std::string temp_name_;
  std::vector<uint8_t> write_buffer_;
  size_t write_used_ = 0;
  uint64_t written_ = 0;
  // The sorted runs in the temporary file, in the order written.
  struct RunSpan {
    uint64_t begin;
    uint64_t end;
  };
  std::vector<RunSpan> spans_;
  platform::File* reading_ = &temp_;  // the file the runs are read from
  std::vector<RunCursor> cursors_;
  std::vector<size_t> order_of_cursors_;
  bool pending_ = false;
  bool failed_ = false;
  std::array<uint8_t, kMdxMaxKeyLength + 4> out_{};
};

// The progress calls of one build: exactly `count` in all.
struct Progress {
  int remaining = 0;
  int32_t interval = 2;
  void Call() {
    if (Indexes().BuildProgressHook != nullptr && remaining > 0) {
      --remaining;
      Indexes().BuildProgressHook();
    }
  }
};

// The bottom-up writer: one node per level being filled, finished nodes
// collected and written at the end of the file in the order they are
// numbered.
class TreeWriter {
 public:
  TreeWriter(platform::File& file, uint64_t file_length, const TagGeometry& g)
      : file_(file), g_(g), counter_(static_cast<int64_t>(file_length / kMdxNodeSize) - 1) {
    first_node_ = counter_ + 1;
    start_node_ = first_node_;
    levels_.emplace_back();
    levels_[0].fill(0);
  }

  // The shape of the tree only: the leaves are not written but placed
  // (PlaceLeaf), their nodes' numbers (from the first node written, 0)
  // into `leaves`; the branch nodes, with their numbers, into `branches`.
  // The caller writes them all.
  void PlaceOnly(std::vector<uint32_t>* leaves,
                 std::vector<std::pair<uint32_t, NodeImage>>* branches) {
    leaves_ = leaves;
    branches_ = branches;
  }

  // The next leaf of the shape, which ends in `last_key`: the leaf before
  // it is closed as AddItem closes a full leaf.
  bool PlaceLeaf(const uint8_t* last_key) {
    if (leaf_count_ > 0 && !CloseLeaf()) return false;
    // The last key stands for the leaf's entries: CloseLeaf takes it from there.
    uint8_t* leaf = levels_[0].data();
    EncodeFixed16(leaf, 1);
    std::memcpy(leaf + 8 + 4, last_key, static_cast<size_t>(g_.key_length));
    leaf_count_ = 1;
    return true;
  }

  // The number of the first node written.
  int64_t FirstNode() const { return start_node_; }

  bool AddItem(const uint8_t* key, uint32_t record) {
    if (leaf_count_ >= g_.max_keys) {
      if (!CloseLeaf()) return false;
      leaf_count_ = 0;
    }
    // The leaf is zero beyond its entries: the padding of the new entry and
    // the trailing pointer after it are zero already.
    uint8_t* leaf = levels_[0].data();
    uint8_t* entry = leaf + 8 + static_cast<size_t>(leaf_count_) * g_.entry_length;
    EncodeFixed32(entry, record);
    std::memcpy(entry + 4, key, static_cast<size_t>(g_.key_length));
    EncodeFixed16(leaf, static_cast<uint16_t>(++leaf_count_));
    return true;
  }

  // Writes the last nodes; answers the root block (0 on failure).
  uint32_t Finish() {
    if (!Output(levels_[0])) return 0;
    for (size_t i = 1; i < levels_.size(); ++i) {
      NodeView n(levels_[i].data(), g_.entry_length);
      if (n.Count() == 0) continue;
      n.SetTrailing(LastBlock());
      if (!Output(levels_[i])) return 0;
    }
    if (!FlushOutput()) return 0;
    const uint64_t end = static_cast<uint64_t>(first_node_) * kMdxNodeSize;
    if (unsent_ != 0 && end > unsent_) file_.StartWriteBack(unsent_, end - unsent_);
    return LastBlock();
  }

 private:
  uint32_t LastBlock() const { return static_cast<uint32_t>(2 * counter_); }

  bool CloseLeaf() {
    NodeView leaf(levels_[0].data(), g_.entry_length);
    std::array<uint8_t, kMdxMaxKeyLength> last{};
    std::memcpy(last.data(), leaf.Key(leaf.Count() - 1), static_cast<size_t>(g_.key_length));
    for (size_t i = 0;; ++i) {
      if (!Output(levels_[i])) return false;
      if (i > 0) levels_[i].fill(0);
      const uint32_t block = LastBlock();
      if (i + 1 == levels_.size()) {
        levels_.emplace_back();
        levels_.back().fill(0);
      }
      NodeView up(levels_[i + 1].data(), g_.entry_length);
      if (up.Count() < g_.max_keys) {
        up.Append(block, last.data(), g_.key_length);
        up.SetTrailing(0);
        break;
      }
      up.SetTrailing(block);
    }
    if (leaves_ == nullptr) levels_[0].fill(0);  // a placed leaf is written elsewhere
    return true;
  }

  bool Output(const NodeImage& node) {
    if (leaves_ != nullptr) {
      const auto place = static_cast<uint32_t>(++counter_ - start_node_);
      if (&node == &levels_[0]) {
        leaves_->push_back(place);
      } else {
        branches_->emplace_back(place, node);
      }
      return true;
    }
    if (buffered_ == kOutputNodes && !FlushOutput()) return false;
    std::memcpy(buffer_.data() + buffered_ * kMdxNodeSize, node.data(), kMdxNodeSize);
    ++buffered_;
    ++counter_;
    return true;
  }

  bool FlushOutput() {
    if (buffered_ == 0) return true;
    const uint64_t at = static_cast<uint64_t>(first_node_) * kMdxNodeSize;
    const uint16_t rc = file_.WriteAt(at, buffer_.data(), buffered_ * kMdxNodeSize);
    if (rc != 0) {
      BuildIoError(rc);
      return false;
    }
    first_node_ += static_cast<int64_t>(buffered_);
    buffered_ = 0;
    // The nodes go to the disk while the build goes on, so that the flush
    // of the finished file has little left to wait for.
    const uint64_t end = static_cast<uint64_t>(first_node_) * kMdxNodeSize;
    if (unsent_ == 0) unsent_ = at;
    if (end - unsent_ >= kWriteBackBytes) {
      file_.StartWriteBack(unsent_, end - unsent_);
      unsent_ = end;
    }
    return true;
  }

  platform::File& file_;
  TagGeometry g_;
  int64_t counter_;
  int64_t first_node_;
  std::vector<NodeImage> levels_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kOutputNodes * kMdxNodeSize);
  size_t buffered_ = 0;
  int leaf_count_ = 0;   // entries in the leaf being filled
  int64_t start_node_ = 0;
  std::vector<uint32_t>* leaves_ = nullptr;  // when the shape is placed only
  std::vector<std::pair<uint32_t, NodeImage>>* branches_ = nullptr;
  uint64_t unsent_ = 0;  // the first byte written and not yet sent to the disk
};

}  // namespace

namespace {

// Records first to last of `source`'s file, each in turn in the record
// buffer of `t` (whose fields are the same) as a read brings it in, read in
// blocks; see ForEachStoredRecord. Positioned reads only: threads may read
// one file at once.
bool ForEachStoredRecordOf(const DbfFile& source, DbfFile& t, int32_t first, int32_t last,
                           const char* routine, const std::function<bool(int32_t)>& visit) {
  const int32_t remembered = t.current_record;
  const std::vector<uint8_t> saved_record = t.record;
  struct RestoreRecord {
    DbfFile& t;
    const std::vector<uint8_t>& saved;
    int32_t current;
    ~RestoreRecord() {
      t.record = saved;
      t.current_record = current;
    }
  } restore{t, saved_record, remembered};

  const uint16_t reclen = t.record_length;
  if (reclen == 0) return last < std::max(first, 1);
  const size_t block_bytes = std::max<size_t>(kRwBuffer / 2 / reclen, 1) * reclen;
  std::vector<uint8_t> block(block_bytes);
  size_t in_block = 0;
  size_t block_valid = 0;
  const uint64_t header = static_cast<uint16_t>(source.header_length);
  uint64_t read_at = header + static_cast<uint64_t>(std::max(first, 1) - 1) * reclen;
  const uint64_t table_end = header + static_cast<uint64_t>(std::max(last, 0)) * reclen;
  if (t.record.size() < reclen) t.record.resize(reclen, ' ');
  for (int32_t r = std::max(first, 1); r <= last; ++r) {
    if (in_block >= block_valid) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block_bytes, table_end - read_at));
      const uint16_t rc = source.file.ReadAt(read_at, block.data(), n);
      if (rc != 0) {
        ReportError(rc, "Error reading " + source.file_name + " [" + routine + "]");
        return false;
      }
      TranslateRecord(TranslateDirection::AfterRead, TextPage(source), source.after_read, n, reclen,
                      block.data(), &source.untranslated);
      read_at += n;
      block_valid = n;
      in_block = 0;
    }
    std::memcpy(t.record.data(), block.data() + in_block, reclen);
    in_block += reclen;
    t.current_record = r;
    if (!visit(r)) return false;
  }
  return true;
}

}  // namespace

bool ForEachStoredRecord(DbfFile& t, int32_t count, const char* routine,
                         const std::function<bool(int32_t)>& visit) {
  return ForEachStoredRecordOf(t, t, 1, count, routine, visit);
}

namespace {

// The tag being built, as RecordKeyInto evaluates it: slot 0 of the area.
struct BuildSlot {
  IndexAreaState* st;
  explicit BuildSlot(IndexAreaState* s, std::unique_ptr<IndexTag> tag) : st(s) {
    st->slots[0] = std::move(tag);
  }
  ~BuildSlot() { st->slots[0].reset(); }
};

// ---------------------------------------------------------------------------
// Keys on several threads. The records are cut into one range per worker;
// each worker, in an engine of its own, evaluates the key (and the FOR
// condition) of every record of its range, read from the table's file, into
// a sorter of its own and sorts them; the sorted ranges are then merged into
// the one order of (key, record number) that a single sorter gives, so that
// the tree written is the same, byte for byte.

// Tables with fewer records are built on one thread: starting the workers
// would cost more than it saves.
constexpr int32_t kParallelBuildRecords = 50000;

// Whether the expression text names a memo field of the table: a worker's
// copy of the table has no memo file, so such a key is built on one thread.
bool NamesMemoField(const DbfFile& t, const std::string& text) {
  const std::string upper = AnsiUpper(text);
  for (const DbfField& f : t.fields) {
    if (f.type != 'M') continue;
    for (size_t at = upper.find(f.name); at != std::string::npos; at = upper.find(f.name, at + 1)) {
      auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
      const size_t end = at + f.name.size();
      if ((at == 0 || !word(upper[at - 1])) && (end >= upper.size() || !word(upper[end])))
        return true;
    }
  }
  return false;
}

// The workers a build of the tag over the current table would use; 1 when
// it is built on one thread.
size_t KeyWorkers(const DbfFile& t, const std::string& key_text, const std::string& for_text) {
  // Never more workers than the cores the process may run on: on two cores,
  // fifteen workers would only take turns.
  const int threads = std::min(ThreadCount(), platform::UsableCores());
  if (threads <= 1 || t.record_count < kParallelBuildRecords) return 1;
  // Progress calls and read hooks are the caller's, made on its own thread.
  if (Indexes().BuildProgressHook != nullptr || t.after_read || t.virtual_request.is_virtual)
    return 1;
  if (NamesMemoField(t, key_text) || NamesMemoField(t, for_text)) return 1;
  return std::min<size_t>(static_cast<size_t>(threads),
                          static_cast<size_t>(t.record_count / (kParallelBuildRecords / 4)));
}

// A worker's engine started as the table, expression and index engines
// start, then given the builder's settings; errors are reported quietly
// (the worker's failure only sends the build back to one thread).
void StartKeyWorker(const EngineSettings& s) {
  StartTableEngine();
  StartExprEngine();
  StartIndexEngine();
  SetHandleErrorsAtOnce(false);
  SetRaiseOnError(false);
  ApplyEngineSettings(s);
}

// The shape AddIndexTag gives a tag, and the texts its keys come from: what
// a worker needs to make the keys that tag will hold.
struct TagModel {
  std::string key_text;
  std::string for_text;
  char result_type = 0;
  KeyOrder order;
  TagGeometry geometry;
  bool char_key = false;
  bool descending = false;
  bool unique = false;
  uint8_t key_decimals = 0;
  int key_field = -1;
  uint16_t key_width = 0;

  static TagModel Of(const IndexTag& tag, const std::string& key_text,
                     const std::string& for_text) {
    TagModel m;
    m.key_text = key_text;
    m.for_text = for_text;
    m.result_type = tag.key_expr != nullptr ? tag.key_expr->result_type : 0;
    m.order = tag.order;
    m.geometry = tag.geometry;
    m.char_key = tag.char_key;
    m.descending = tag.descending;
    m.unique = tag.unique;
    m.key_decimals = tag.key_decimals;
    m.key_field = tag.key_field;
    m.key_width = tag.key_width;
    return m;
  }

  // Gives `tag` this shape (not the compiled expressions).
  void ShapeInto(IndexTag& tag) const {
    tag.order = order;
    tag.geometry = geometry;
    tag.char_key = char_key;
    tag.descending = descending;
    tag.unique = unique;
    tag.key_decimals = key_decimals;
    tag.key_field = key_field;
    tag.key_width = key_width;
  }

  // Whether `tag` would make the same keys as a tag of this model.
  bool Fits(const IndexTag& tag, const std::string& key, const std::string& cond) const {
    const TagModel o = Of(tag, key, cond);
    return o.key_text == key_text && o.for_text == for_text && o.result_type == result_type &&
           o.order.type == order.type && o.order.descending == order.descending &&
           o.order.length == order.length && o.geometry.key_length == geometry.key_length &&
           o.geometry.entry_length == geometry.entry_length &&
           o.geometry.max_keys == geometry.max_keys && o.char_key == char_key &&
           o.unique == unique && o.key_decimals == key_decimals && o.key_field == key_field &&
           o.key_width == key_width;
  }

  size_t ItemSize() const { return static_cast<size_t>(geometry.key_length) + 4; }
};

// (key, record number) items of k + 4 bytes, one after another.
struct ItemArray {
  std::unique_ptr<uint8_t[]> bytes;
  size_t count = 0;
  const uint8_t* At(size_t i, size_t item) const { return bytes.get() + i * item; }
};

// One tag's keys over the whole table, in order, as BuildTag takes them.
struct SortedKeys {
  TagModel model;
  ItemArray items;
  bool has_keys = false;
  size_t next = 0;
  const uint8_t* Next() {
    return next < items.count ? items.At(next++, model.ItemSize()) : nullptr;
  }
};

// Runs work(i) for i from 0 to n - 1 at once: work(0) on this thread, the
// others on threads of their own, all joined before it returns. A work that
// raises, or one whose thread could not be started, is left undone: each
// work notes its own success.
void OnThreads(size_t n, const std::function<void(size_t)>& work) {
  auto run = [&](size_t i) {
    try {
      work(i);
    } catch (...) {
      // Undone: the work's success is not noted.
    }
  };
  std::vector<platform::TeamThread> team;
  try {
    for (size_t i = 1; i < n; ++i)
      team.emplace_back([&run, i] { run(i); }, static_cast<int>(i - 1));
  } catch (...) {
    // No more threads to be had.
  }
  run(0);
  for (platform::TeamThread& w : team) w.join();
}

// One worker's range and what it made of it.
struct KeyRange {
  int32_t first = 0;
  int32_t last = 0;
  std::unique_ptr<Sorter> sorter;
  bool has_keys = false;
  bool done = false;  // every key evaluated and sorted
};

// In the worker's own engine (made and ended here): the table's descriptor
// without its file, the tag's key and FOR expressions compiled anew, the
// tag's geometry as the build measured it; the keys of the range into the
// range's sorter, sorted. Any failure leaves `done` off (the build then runs
// on one thread, where the failure is reported as usual).
void EvaluateKeyRange(const EngineSettings& settings, const DbfFile& table,
                      const std::string& alias, const IndexTag& model, const std::string& key_text,
                      const std::string& for_text, KeyRange& range) {
  Engine engine;
  EngineScope scope(engine);
  StartKeyWorker(settings);
  UseDescriptorOf(table, alias);
  if (Errors().ErrorCode != 0) return;
  auto owned = std::make_unique<IndexTag>();
  IndexTag& tag = *owned;
  TagModel::Of(model, key_text, for_text).ShapeInto(tag);
  tag.key_expr = AssignExpr(key_text);
  if (tag.key_expr == nullptr || tag.key_expr->result_type != model.key_expr->result_type) return;
  if (!for_text.empty()) {
    tag.for_expr = AssignExpr(for_text);
    if (tag.for_expr == nullptr) return;
  }
  CompiledExpr* for_expr = tag.for_expr;
  IndexAreaState* st = CurrentIndexState();
  BuildSlot slot(st, std::move(owned));
  DbfFile& t = CurrentWorkArea()->table;
  range.sorter = std::make_unique<Sorter>(tag.order, tag.k());
  uint8_t key[kMdxMaxKeyLength + 1];
  const bool read =
      ForEachStoredRecordOf(table, t, range.first, range.last, "MakeIndex", [&](int32_t r) {
        if (for_expr != nullptr) {
          const void* holds = EvaluateExpr(for_expr);
          if (holds != nullptr && static_cast<const uint8_t*>(holds)[0] == 0) return true;
          range.has_keys = true;
        }
        TagKeyInto(tag, key);
        return Errors().ErrorCode == 0 && range.sorter->Add(key, static_cast<uint32_t>(r));
      });
  range.done = read && Errors().ErrorCode == 0 && range.sorter->Finish() && Errors().ErrorCode == 0;
  CloseAll();
}

// Evaluates and sorts the keys of the tag over the current table on
// several workers (KeyWorkers), one range of records each. False when the
// build is for one thread, or when a worker could not do its range (the
// caller then builds on its own thread).
bool BuildKeysInParallel(const DbfFile& t, const std::string& alias, const IndexTag& tag,
                         const std::string& key_text, const std::string& for_text,
                         std::vector<KeyRange>* ranges) {
  const size_t workers = KeyWorkers(t, key_text, for_text);
  if (workers <= 1) return false;
  const EngineSettings settings = CaptureEngineSettings();
  ranges->resize(workers);
  const int32_t per = t.record_count / static_cast<int32_t>(workers);
  for (size_t i = 0; i < workers; ++i) {
    (*ranges)[i].first = 1 + static_cast<int32_t>(i) * per;
    (*ranges)[i].last = i + 1 == workers ? t.record_count : static_cast<int32_t>(i + 1) * per;
  }
  OnThreads(workers, [&](size_t i) {
    EvaluateKeyRange(settings, t, alias, tag, key_text, for_text, (*ranges)[i]);
  });
  const bool all =
      std::all_of(ranges->begin(), ranges->end(), [](const KeyRange& r) { return r.done; });
  if (!all) ranges->clear();
  return all;
}

// The sorted items of every range as one sorted sequence.
class MergedRanges {
 public:
  explicit MergedRanges(std::vector<KeyRange>& ranges)
      : ranges_(ranges), order_(ranges.front().sorter.get()) {
    for (size_t i = 0; i < ranges_.size(); ++i) {
      if (const uint8_t* item = ranges_[i].sorter->Next()) heads_.push_back({item, i});
    }
    std::make_heap(heads_.begin(), heads_.end(), After{order_});
  }

  // The next item, nullptr at the end (or after a read error of a run).
  const uint8_t* Next() {
    if (pending_) {
      // The item handed out last time is done with: its range moves on.
      pending_ = false;
      std::pop_heap(heads_.begin(), heads_.end(), After{order_});
      const size_t i = heads_.back().range;
      heads_.pop_back();
      if (const uint8_t* item = ranges_[i].sorter->Next()) {
        heads_.push_back({item, i});
        std::push_heap(heads_.begin(), heads_.end(), After{order_});
      }
    }
    if (heads_.empty()) return nullptr;
    pending_ = true;
    return heads_.front().item;
  }

  bool Failed() const {
    for (const KeyRange& r : ranges_)
      if (r.sorter->Failed()) return true;
    return false;
  }

 private:
  struct Head {
    const uint8_t* item;
    size_t range;
  };
  // Keeps the least item on top of the heap.
  struct After {
    const Sorter* order;
    bool operator()(const Head& a, const Head& b) const { return order->Less(b.item, a.item); }
  };

  std::vector<KeyRange>& ranges_;
  const Sorter* order_;
  std::vector<Head> heads_;
  bool pending_ = false;
};

// Steps of AddIndexTag up to the build: the definition checked, its key and
// FOR condition compiled into `tag`, the key type and length taken from the
// key's result for the current record. 0, or the code of a failure with its
// message (empty when the compiler reported the failure itself).
uint16_t ShapeTag(const TagDefinition& def, IndexTag& tag, std::string* message) {
  const std::string for_text = TrimRight(def.for_expr);
  if (!for_text.empty()) {
    const uint16_t c = ValidateExpr(for_text);
    if (c != 0) {
      *message = "Invalid FOR expression for " + def.name;
      return c;
    }
  }
  if (def.key_expr.size() > kMdxMaxExprText || for_text.size() > kMdxMaxExprText) {
    *message = "Expression length exceeds 100 bytes";
    return kErrExprTooLong;
  }
  // A failure to compile is the compiler's to report.
  auto compile_failed = [] {
    return Errors().ErrorCode != 0 ? Errors().ErrorCode : uint16_t{kErrInternal};
  };
  tag.key_expr = AssignExpr(def.key_expr);
  if (tag.key_expr == nullptr) return compile_failed();
  tag.descending = def.descending;
  tag.unique = def.unique;
  const char type = tag.key_expr->result_type;
  if (type != 'C' && type != 'D' && type != 'N' && type != 'F') {
    *message = "Wrong parser return type";
    return kErrInternal;
  }
  const char key_type = type == 'F' ? 'N' : type;
  tag.order.type = key_type;
  tag.order.descending = def.descending;
  tag.char_key = key_type == 'C';
  tag.key_decimals = tag.key_expr->result_decimals;
  tag.key_field = NumericKeyField(*tag.key_expr);
  tag.key_width = tag.key_expr->result_width;
  int k = key_type == 'N' ? kNumericKeyLength : kDateKeyLength;
  if (key_type == 'C') {
    // The length of the key of the current record, measured once.
    tag.geometry.key_length = kMdxMaxKeyLength;
    uint8_t key[kMdxMaxKeyLength + 1];
    k = TagKeyInto(tag, key);
  }
  if (k < 1 || k > kMdxMaxKeyLength) {
    *message = "Incorrect key length: Must be 1 to 100.";
    return kErrInvalidSize;
  }
  tag.geometry = GeometryOf(key_type, k);
  tag.order.length = k;
  if (!for_text.empty()) {
    tag.for_expr = AssignExpr(for_text);
    if (tag.for_expr == nullptr) return compile_failed();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Every tag of a build in one pass. Before the tags are built one after
// another, workers read the table once, each a range of its records, and
// make the keys of every tag into runs of their own, sorted in memory; the
// runs of each tag are then merged, on the workers too, each merging the
// keys between two splitters sampled from the runs into its own stretch of
// the tag's sorted sequence. Each tag is then built from its sequence as
// from a single sorter: the same (key, record number) order, the same tree.

}  // namespace

size_t DefaultBuildBatchBytes() {
  const uint64_t eighth = platform::PhysicalMemory() / 8;
  return static_cast<size_t>(std::clamp<uint64_t>(eighth, uint64_t{512} << 20, uint64_t{4} << 30));
}

namespace {

// Splitters sampled from each run of a tag.
constexpr size_t kSamplesPerRun = 64;

// A run's item in the run's order: its key's prefix (KeyPrefix, with the
// same skip in every run of the tag) and its place in the run.
struct Keyed {
  uint64_t prefix;
  uint32_t at;
};

// One tag's keys over one worker's range of records: the items in record
// order, and their order by key.
struct TagRun {
  ItemArray items;
  std::vector<Keyed> order;
  bool has_keys = false;
  size_t common = 0;  // leading bytes every character key of the run has alike
  int digits = 0;     // most digits of a numeric key of the run
};

// One worker's range of records and the runs it made of it, one per tag.
struct BatchRange {
  int32_t first = 0;
  int32_t last = 0;
  std::vector<TagRun> runs;
  bool done = false;
};

// 64 bits of a key that keep the tag's order: Prefix(a) < Prefix(b) when a
// comes before b; equal prefixes leave the order open. A character key
// gives its bytes from `skip` on (the bytes before it being the same in
// every key compared), a numeric key its sign, exponent and first twelve
// digits, a date its day number.
uint64_t KeyPrefix(const KeyOrder& order, const uint8_t* key, size_t skip) {
  uint64_t p = 0;
  if (order.type == 'C') {
    const size_t k = static_cast<size_t>(order.length);
    for (size_t i = 0; i < 8; ++i) p = p << 8 | (skip + i < k ? key[skip + i] : 0);
  } else if (order.type == 'D') {
    double day;
    std::memcpy(&day, key, sizeof day);
    if (day == 0) day = 0;  // -0 is 0
    std::memcpy(&p, &day, sizeof p);
    p = (p >> 63) != 0 ? ~p : p | uint64_t{1} << 63;
  } else {
    // Sign, then exponent (none for zero), then digits, as
    // CompareNumericKeys orders them; the digits after the last are zero.
    const int digits = (key[1] >> 2) & 0x1F;
    uint64_t magnitude = digits != 0 ? key[0] : 0;
    for (size_t i = 2; i < 8; ++i) magnitude = magnitude << 8 | key[i];
    p = (key[1] & 0x80) != 0 ? (uint64_t{1} << 63) - 1 - magnitude : uint64_t{1} << 63 | magnitude;
  }
  return order.descending ? ~p : p;
}

// The order of one tag's items over all runs: (key, record number). The
// prefixes decide first; the keys are compared only where they are equal
// and do not hold the whole key; among equal keys the record numbers
// decide, which are those of the runs (ranges of records one after
// another), then of the places in a run.
class RunOrder {
 public:
  RunOrder(const std::vector<BatchRange>& ranges, size_t tag, const TagModel& model, size_t skip)
      : ranges_(ranges), tag_(tag), model_(model), item_(model.ItemSize()) {
    const size_t k = item_ - 4;
    if (model.order.type == 'C') {
      whole_ = k <= skip + 8;
    } else if (model.order.type == 'D') {
      whole_ = true;
    } else {
      int digits = 0;
      for (const BatchRange& r : ranges) digits = std::max(digits, r.runs[tag].digits);
      whole_ = digits <= 12;
    }
  }

  bool Less(size_t ra, const Keyed& a, size_t rb, const Keyed& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (!whole_) {
      const int c = model_.order.Compare(Key(ra, a), Key(rb, b));
      if (c != 0) return c < 0;
    }
    return ra != rb ? ra < rb : a.at < b.at;
  }

  // Whether equal prefixes mean equal keys.
  bool Whole() const { return whole_; }
  const uint8_t* Key(size_t run, const Keyed& a) const {
    return ranges_[run].runs[tag_].items.At(a.at, item_);
  }

 private:
  const std::vector<BatchRange>& ranges_;
  size_t tag_;
  const TagModel& model_;
  size_t item_;
  bool whole_ = false;
};

// Puts run `r`'s items in order: by their prefixes in a stable radix sort
// (the items come in record order), then, where the prefixes do not hold
// the whole key, each stretch of equal prefixes by its keys.
void SortRun(const RunOrder& by, size_t r, TagRun& run, const KeyOrder& key_order, size_t skip) {
  const size_t n = run.items.count;
  const size_t item = static_cast<size_t>(key_order.length) + 4;
  std::vector<Keyed>& order = run.order;
  order.resize(n);
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (size_t i = 0; i < n; ++i) {
    const uint64_t p = KeyPrefix(key_order, run.items.At(i, item), skip);
    order[i] = {p, static_cast<uint32_t>(i)};
    for (size_t d = 0; d < 8; ++d) ++counts[d][(p >> (8 * d)) & 0xFF];
  }
  std::vector<Keyed> other(n);
  for (size_t d = 0; d < 8; ++d) {
    std::array<uint32_t, 256>& count = counts[d];
    // A byte that is the same in every prefix leaves the order as it is.
    if (n == 0 || count[(order[0].prefix >> (8 * d)) & 0xFF] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (const Keyed& x : order) other[count[(x.prefix >> (8 * d)) & 0xFF]++] = x;
    order.swap(other);
  }
  if (by.Whole()) return;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && order[j].prefix == order[i].prefix) ++j;
    if (j - i > 1) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(i),
                order.begin() + static_cast<std::ptrdiff_t>(j),
                [&](const Keyed& a, const Keyed& b) { return by.Less(r, a, r, b); });
    }
    i = j;
  }
}

// In the worker's own engine: the keys of every model over the range, each
// tag's into its run in record order. A failure leaves `done` off.
void EvaluateBatchRange(const EngineSettings& settings, const DbfFile& table,
                        const std::string& alias, const std::vector<TagModel>& models,
                        BatchRange& range) {
  Engine engine;
  EngineScope scope(engine);
  StartKeyWorker(settings);
  UseDescriptorOf(table, alias);
  if (Errors().ErrorCode != 0) return;
  struct Close {
    ~Close() { CloseAll(); }
  } close;
  std::vector<std::unique_ptr<IndexTag>> tags;
  for (const TagModel& m : models) {
    auto tag = std::make_unique<IndexTag>();
    m.ShapeInto(*tag);
    tag->key_expr = AssignExpr(m.key_text);
    if (tag->key_expr == nullptr || tag->key_expr->result_type != m.result_type) return;
    if (!m.for_text.empty()) {
      tag->for_expr = AssignExpr(m.for_text);
      if (tag->for_expr == nullptr) return;
    }
    tags.push_back(std::move(tag));
  }
  const size_t records = static_cast<size_t>(std::max(range.last - range.first + 1, 0));
  range.runs.resize(models.size());
  for (size_t i = 0; i < models.size(); ++i)
    range.runs[i].items.bytes = std::make_unique_for_overwrite<uint8_t[]>(
        std::max<size_t>(records, 1) * models[i].ItemSize());
  DbfFile& t = CurrentWorkArea()->table;
  const bool read =
      ForEachStoredRecordOf(table, t, range.first, range.last, "MakeIndex", [&](int32_t r) {
        for (size_t i = 0; i < tags.size(); ++i) {
          IndexTag& tag = *tags[i];
          TagRun& run = range.runs[i];
          if (tag.for_expr != nullptr) {
            const void* holds = EvaluateExpr(tag.for_expr);
            if (holds != nullptr && static_cast<const uint8_t*>(holds)[0] == 0) continue;
            run.has_keys = true;
          }
          const size_t item = models[i].ItemSize();
          uint8_t* p = run.items.bytes.get() + run.items.count * item;
          uint8_t key[kMdxMaxKeyLength + 1];
          TagKeyInto(tag, key);
          if (Errors().ErrorCode != 0) return false;
          std::memcpy(p, key, item - 4);
          EncodeFixed32(p + item - 4, static_cast<uint32_t>(r));
          ++run.items.count;
        }
        return true;
      });
  if (!read || Errors().ErrorCode != 0) return;
  // What the prefixes of each tag can leave out, and whether they hold
  // whole keys.
  for (size_t i = 0; i < models.size(); ++i) {
    TagRun& run = range.runs[i];
    const size_t item = models[i].ItemSize();
    const uint8_t* first = run.items.At(0, item);
    run.common = run.items.count > 0 ? item - 4 : 0;
    for (size_t j = 0; j < run.items.count; ++j) {
      const uint8_t* key = run.items.At(j, item);
      if (models[i].order.type == 'C') {
        run.common =
            static_cast<size_t>(std::mismatch(first, first + run.common, key).first - first);
      } else if (models[i].order.type == 'N') {
        run.digits = std::max(run.digits, (key[1] >> 2) & 0x1F);
      }
    }
  }
  range.done = true;
}

// The first place of run `r` whose item is not below (rb, bound).
size_t LowerBound(const RunOrder& by, size_t r, const TagRun& run, size_t rb, const Keyed& bound) {
  const auto at =
      std::lower_bound(run.order.begin(), run.order.end(), bound,
                       [&](const Keyed& a, const Keyed& b) { return by.Less(r, a, rb, b); });
  return static_cast<size_t>(at - run.order.begin());
}

// A place in the runs of a tag: a run and an item of its order.
struct RunPlace {
  size_t run;
  Keyed item;
};

// Merges the items of every run from `low` up to `high` (none: from the
// first, to the last) into their places in `out`, which holds the merged
// sequence of all runs.
void MergeStretch(const RunOrder& by, const std::vector<BatchRange>& ranges, size_t tag,
                  const std::optional<RunPlace>& low, const std::optional<RunPlace>& high,
                  size_t item, ItemArray& out) {
  struct Head {
    size_t run;
    const Keyed* at;
    const Keyed* end;
  };
  std::vector<Head> heads;
  size_t first = 0;
  for (size_t r = 0; r < ranges.size(); ++r) {
    const TagRun& run = ranges[r].runs[tag];
    const size_t from = low ? LowerBound(by, r, run, low->run, low->item) : 0;
    const size_t to = high ? LowerBound(by, r, run, high->run, high->item) : run.order.size();
    first += from;
    if (from < to) heads.push_back({r, run.order.data() + from, run.order.data() + to});
  }
  // A heap with the least item on top.
  auto after = [&](const Head& a, const Head& b) { return by.Less(b.run, *b.at, a.run, *a.at); };
  std::make_heap(heads.begin(), heads.end(), after);
  uint8_t* to = out.bytes.get() + first * item;
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), after);
    Head& h = heads.back();
    std::memcpy(to, by.Key(h.run, *h.at), item);
    to += item;
    if (++h.at == h.end) {
      heads.pop_back();
    } else {
      std::push_heap(heads.begin(), heads.end(), after);
    }
  }
}

// Memory given back on a thread of its own while the build goes on:
// unmapping hundreds of megabytes is work of its own. Each Free waits for
// the one before; the last is waited for when the object ends.
class Disposal {
 public:
  Disposal() = default;
  ~Disposal() { Wait(); }
  Disposal(const Disposal&) = delete;
  Disposal& operator=(const Disposal&) = delete;

  template <typename T>
  void Free(T&& what) {
    Wait();
    try {
      worker_ = std::thread([gone = std::move(what)]() mutable { T().swap(gone); });
    } catch (...) {
      // No thread to be had: freed here, as the object goes.
    }
  }

 private:
  void Wait() {
    if (worker_.joinable()) worker_.join();
  }
  std::thread worker_;
};

// The tags of one MakeIndex whose keys one pass made, by their place in the
// list of definitions.
class KeyBatch {
 public:
  // Makes the keys of every definition a pass over the current table can
  // take; those it cannot (and all of them when the pass fails) are left
  // to their own builds, which report any failure as usual.
  void Make(const std::vector<TagDefinition>& defs);

  // The keys made for definition `position`, when `tag` (built from the
  // texts given) makes the same keys; nullptr otherwise.
  std::unique_ptr<SortedKeys> Take(size_t position, const IndexTag& tag,
                                   const std::string& key_text, const std::string& for_text) {
    if (position >= made_.size() || made_[position] == nullptr) return nullptr;
    if (!made_[position]->model.Fits(tag, key_text, for_text)) return nullptr;
    return std::move(made_[position]);
  }

  // Frees the keys of a tag once it is built.
  void Free(std::unique_ptr<SortedKeys> keys) { disposal_.Free(std::move(keys)); }

 private:
  bool MakeAll(const EngineSettings& settings, const DbfFile& t, const std::string& alias,
               const std::vector<TagModel>& models, const std::vector<size_t>& positions,
               size_t workers);

  std::vector<std::unique_ptr<SortedKeys>> made_;
  Disposal disposal_;
};

void KeyBatch::Make(const std::vector<TagDefinition>& defs) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  const DbfFile& t = wa->table;
  const size_t workers = KeyWorkers(t, std::string(), std::string());
  if (workers <= 1) return;
  // Each tag shaped as AddIndexTag will shape it, in an engine of its own
  // on this thread over the table's descriptor and current record, so that
  // nothing the checks and compilations do touches the building engine.
  const EngineSettings settings = CaptureEngineSettings();
  std::vector<TagModel> models;
  std::vector<size_t> positions;
  {
    const std::vector<uint8_t> record = t.record;
    const int32_t current = t.current_record;
    Engine scratch;
    EngineScope scope(scratch);
    StartKeyWorker(settings);
    UseDescriptorOf(t, wa->alias);
    if (Errors().ErrorCode == 0) {
      CurrentWorkArea()->table.record = record;
      CurrentWorkArea()->table.current_record = current;
      size_t bytes = 0;
      for (size_t i = 0; i < defs.size() && !defs[i].name.empty(); ++i) {
        const TagDefinition& def = defs[i];
        const std::string for_text = TrimRight(def.for_expr);
        if (NamesMemoField(t, def.key_expr) || NamesMemoField(t, for_text)) continue;
        IndexTag tag;
        std::string message;
        const bool shaped = ShapeTag(def, tag, &message) == 0 && Errors().ErrorCode == 0;
        Errors().ErrorCode = 0;
        if (!shaped) continue;
        const TagModel model = TagModel::Of(tag, def.key_expr, for_text);
        // The items in the runs, their order (16 bytes each) and the
        // merged items.
        const size_t need = static_cast<size_t>(t.record_count) * (2 * model.ItemSize() + 16);
        if (bytes + need > Indexes().BuildBatchBytes) continue;
        bytes += need;
        models.push_back(model);
        positions.push_back(i);
      }
      CloseAll();
    }
  }
  if (models.empty()) return;
  try {
    if (!MakeAll(settings, t, wa->alias, models, positions, workers)) made_.clear();
  } catch (const std::bad_alloc&) {
    made_.clear();
  }
}

bool KeyBatch::MakeAll(const EngineSettings& settings, const DbfFile& t, const std::string& alias,
                       const std::vector<TagModel>& models, const std::vector<size_t>& positions,
                       size_t workers) {
  std::vector<BatchRange> ranges(workers);
  const int32_t per = t.record_count / static_cast<int32_t>(workers);
  for (size_t i = 0; i < workers; ++i) {
    ranges[i].first = 1 + static_cast<int32_t>(i) * per;
    ranges[i].last = i + 1 == workers ? t.record_count : static_cast<int32_t>(i + 1) * per;
  }
  OnThreads(workers, [&](size_t i) { EvaluateBatchRange(settings, t, alias, models, ranges[i]); });
  if (!std::all_of(ranges.begin(), ranges.end(), [](const BatchRange& r) { return r.done; }))
    return false;

  // Each tag's order: the bytes all its character keys begin with are left
  // out of the prefixes.
  std::vector<size_t> skips(models.size(), 0);
  std::vector<std::unique_ptr<RunOrder>> orders(models.size());
  for (size_t m = 0; m < models.size(); ++m) {
    const size_t item = models[m].ItemSize();
    if (models[m].order.type == 'C') {
      const uint8_t* reference = nullptr;
      size_t skip = item - 4;
      for (const BatchRange& r : ranges) {
        const TagRun& run = r.runs[m];
        if (run.items.count == 0) continue;
        const uint8_t* first = run.items.At(0, item);
        if (reference == nullptr) reference = first;
        skip = std::min(skip, run.common);
        skip = std::min(
            skip, static_cast<size_t>(std::mismatch(reference, reference + skip, first).first -
                                      reference));
      }
      skips[m] = skip;
    }
    orders[m] = std::make_unique<RunOrder>(ranges, m, models[m], skips[m]);
  }
  // Every run sorted, the runs of all tags shared out among the workers.
  std::atomic<size_t> next_run{0};
  std::atomic<size_t> runs_sorted{0};
  const size_t all_runs = workers * models.size();
  OnThreads(workers, [&](size_t) {
    for (size_t w; (w = next_run.fetch_add(1)) < all_runs;) {
      const size_t m = w % models.size();
      const size_t r = w / models.size();
      SortRun(*orders[m], r, ranges[r].runs[m], models[m].order, skips[m]);
      runs_sorted.fetch_add(1);
    }
  });
  if (runs_sorted.load() != all_runs) return false;

  // Each tag's sequence cut into stretches between splitters: items sampled
  // evenly from every run, sorted, taken at even steps.
  const size_t stretches = workers;
  std::vector<std::unique_ptr<SortedKeys>> sorted(models.size());
  std::vector<std::vector<RunPlace>> splitters(models.size());
  for (size_t m = 0; m < models.size(); ++m) {
    const size_t item = models[m].ItemSize();
    auto keys = std::make_unique<SortedKeys>();
    keys->model = models[m];
    std::vector<RunPlace> samples;
    for (size_t r = 0; r < ranges.size(); ++r) {
      const TagRun& run = ranges[r].runs[m];
      keys->items.count += run.items.count;
      keys->has_keys = keys->has_keys || run.has_keys;
      const size_t n = run.order.size();
      for (size_t s = 1; s <= kSamplesPerRun && n > 0; ++s)
        samples.push_back({r, run.order[s * n / (kSamplesPerRun + 1)]});
    }
    keys->items.bytes =
        std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(keys->items.count, 1) * item);
    const RunOrder& by = *orders[m];
    std::sort(samples.begin(), samples.end(), [&](const RunPlace& a, const RunPlace& b) {
      return by.Less(a.run, a.item, b.run, b.item);
    });
    for (size_t s = 1; s < stretches && !samples.empty(); ++s)
      splitters[m].push_back(samples[s * samples.size() / stretches]);
    sorted[m] = std::move(keys);
  }
  // The stretches of every tag, claimed one after another by the workers
  // and by this thread.
  struct Stretch {
    size_t tag;
    size_t index;
  };
  std::vector<Stretch> work;
  for (size_t m = 0; m < models.size(); ++m) {
    for (size_t s = 0; s <= splitters[m].size(); ++s) work.push_back({m, s});
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> merged{0};
  OnThreads(workers, [&](size_t) {
    for (size_t w; (w = next.fetch_add(1)) < work.size();) {
      const Stretch& s = work[w];
      const std::vector<RunPlace>& cut = splitters[s.tag];
      std::optional<RunPlace> low;
      std::optional<RunPlace> high;
      if (s.index > 0) low = cut[s.index - 1];
      if (s.index < cut.size()) high = cut[s.index];
      MergeStretch(*orders[s.tag], ranges, s.tag, low, high, models[s.tag].ItemSize(),
                   sorted[s.tag]->items);
      merged.fetch_add(1);
    }
  });
  if (merged.load() != work.size()) return false;
  disposal_.Free(std::move(ranges));
  made_.resize(positions.back() + 1);
  for (size_t m = 0; m < models.size(); ++m) made_[positions[m]] = std::move(sorted[m]);
  return true;
}

// Nodes of a tree made for writing, one block of them at a time.
struct NodeBlock {
  std::vector<uint8_t> bytes;
  size_t used = 0;
  void Reuse() { used = 0; }
};

// Writes the tree of the sorted `items` (item bytes each) at the end of the
// file, node for node as TreeWriter writes it: the shape placed first, then
// the nodes made in blocks on `workers` threads (a leaf from its items, a
// branch node copied from the shape) and written here in order, in large
// writes. Answers the root block (0 on failure, reported).
uint32_t WriteTreeOnThreads(platform::File& file, const TagGeometry& g, const uint8_t* items,
                            size_t count, size_t item, int workers) {
  uint64_t file_length = 0;
  file.Size(&file_length);
  TreeWriter shape(file, file_length, g);
  std::vector<uint32_t> leaves;
  std::vector<std::pair<uint32_t, NodeImage>> branches;
  shape.PlaceOnly(&leaves, &branches);
  const size_t m = static_cast<size_t>(g.max_keys);
  for (size_t end = std::min(m, count); end > 0; end = std::min(end + m, count)) {
    if (!shape.PlaceLeaf(items + (end - 1) * item)) return 0;
    if (end == count) break;
  }
  const uint32_t root = shape.Finish();
  const size_t nodes = leaves.size() + branches.size();
  const size_t e = static_cast<size_t>(g.entry_length);
  const size_t k = static_cast<size_t>(g.key_length);
  // Node p of the tree, into `node`: leaf j holds items j * m to
  // (j + 1) * m - 1, or to the last.
  auto make_node = [&](size_t p, uint8_t* node, size_t* leaf, size_t* branch) {
    if (*branch < branches.size() && branches[*branch].first == p) {
      std::memcpy(node, branches[(*branch)++].second.data(), kMdxNodeSize);
      return;
    }
    const size_t j = (*leaf)++;
    std::memset(node, 0, kMdxNodeSize);
    const size_t first = j * m;
    const size_t n = std::min(m, count - std::min(count, first));
    EncodeFixed16(node, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* it = items + (first + i) * item;
      uint8_t* entry = node + 8 + i * e;
      std::memcpy(entry, it + k, 4);  // the record number, as the item holds it
      std::memcpy(entry + 4, it, k);
    }
  };
  constexpr size_t kBlockNodes = 512;
  const size_t pieces = (nodes + kBlockNodes - 1) / kBlockNodes;
  const uint64_t at = static_cast<uint64_t>(shape.FirstNode()) * kMdxNodeSize;
  bool ok = true;
  uint64_t unsent = at;
  RunOrdered<NodeBlock>(
      workers, pieces, static_cast<size_t>(workers) + 2,
      [&](int) {
        return [&](size_t piece, NodeBlock& block) {
          const size_t from = piece * kBlockNodes;
          const size_t to = std::min(nodes, from + kBlockNodes);
          block.bytes.resize(kBlockNodes * kMdxNodeSize);
          // The leaves and branch nodes before the block's first node.
          size_t leaf = static_cast<size_t>(std::lower_bound(leaves.begin(), leaves.end(), from) -
                                            leaves.begin());
          size_t branch = static_cast<size_t>(
              std::lower_bound(branches.begin(), branches.end(), from,
                               [](const auto& b, size_t p) { return b.first < p; }) -
              branches.begin());
          for (size_t p = from; p < to; ++p)
            make_node(p, block.bytes.data() + (p - from) * kMdxNodeSize, &leaf, &branch);
          block.used = (to - from) * kMdxNodeSize;
        };
      },
      [&](size_t piece, NodeBlock& block) {
        const uint64_t where = at + piece * kBlockNodes * kMdxNodeSize;
        const uint16_t rc = file.WriteAt(where, block.bytes.data(), block.used);
        if (rc != 0) {
          BuildIoError(rc);
          ok = false;
          return false;
        }
        // Sent on to the disk while the next blocks are written.
        const uint64_t end = where + block.used;
        if (end - unsent >= kWriteBackBytes || piece + 1 == pieces) {
          file.StartWriteBack(unsent, end - unsent);
          unsent = end;
        }
        return true;
      });
  return ok ? root : 0;
}

// Sorts and writes one tag's nodes; answers the root block or -1.
int64_t BuildTag(IndexTag& tag, CompiledExpr* for_expr, const std::string& key_text,
                 const std::string& for_text, SortedKeys* made, bool* has_keys) {
  *has_keys = false;
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  DbfFile& t = wa->table;
  const int k = tag.k();
  const int m = tag.m();
  const int32_t count = t.record_count;

  // Disk space: the spilled items and every level of nodes.
  int64_t needed = static_cast<int64_t>(count) * (k + 4);
  int levels = 2;
  for (int32_t n = count; n > 0; n /= m) ++levels;
  {
    int64_t n = count;
    for (int i = 0; i < levels; ++i) {
      n /= m;
      needed += (n + 1) * 1024;
    }
  }
  std::string dir, base, ext;
  SplitName(st->file_name, dir, base, ext);
  const int32_t free_kb = DiskFreeKB(dir);
  if (needed / 1024 > free_kb) {
    ReportError(kErrNoDiskSpace, "Available disk space: " + std::to_string(free_kb) + " KBytes;" +
                                     "needed: " + std::to_string(needed / 1024) +
                                     " KBytes [MakeIndex]");
    return -1;
  }

  Progress progress;
  if (Indexes().BuildProgressHook != nullptr && Indexes().BuildProgressCount > 0) {
    progress.remaining = Indexes().BuildProgressCount;
    progress.interval = std::max<int32_t>((count / Indexes().BuildProgressCount) * 2, 2);
  }

  // The sorted items: made for every tag in one pass, from the workers'
  // ranges, merged, or from one sorter.
  std::vector<KeyRange> ranges;
  std::optional<MergedRanges> merged;
  Sorter sorter(tag.order, k);
  if (made != nullptr) {
    *has_keys = made->has_keys;
  } else if (BuildKeysInParallel(t, wa->alias, tag, key_text, for_text, &ranges)) {
    for (const KeyRange& r : ranges) *has_keys = *has_keys || r.has_keys;
    merged.emplace(ranges);
  } else {
    uint8_t key[kMdxMaxKeyLength + 1];
    const bool read = ForEachStoredRecord(t, count, "MakeIndex", [&](int32_t r) {
      if (Indexes().BuildProgressHook != nullptr && r % progress.interval == 0) progress.Call();
      if (for_expr != nullptr) {
        const void* holds = EvaluateExpr(for_expr);
        if (holds != nullptr && static_cast<const uint8_t*>(holds)[0] == 0) return true;
        *has_keys = true;
      }
      TagKeyInto(tag, key);
      return sorter.Add(key, static_cast<uint32_t>(r));
    });
    if (!read) return -1;
    if (!sorter.Finish()) return -1;
  }
  if (made != nullptr) {
    // A unique tag keeps the first item of each key.
    ItemArray& items = made->items;
    const size_t item = made->model.ItemSize();
    if (tag.unique && items.count > 0) {
      size_t kept = 1;
      for (size_t i = 1; i < items.count; ++i) {
        const uint8_t* at = items.At(i, item);
        if (tag.order.Compare(at, items.At(kept - 1, item)) == 0) continue;
        if (kept != i) std::memcpy(items.bytes.get() + kept * item, at, item);
        ++kept;
      }
      items.count = kept;
    }
    const int workers = std::min(ThreadCount(), platform::UsableCores());
    const uint32_t root =
        WriteTreeOnThreads(st->file, tag.geometry, items.bytes.get(), items.count, item, workers);
    if (root == 0 || Errors().ErrorCode != 0) return -1;
    return root;
  }
  auto next = [&]() { return merged ? merged->Next() : sorter.Next(); };

  uint64_t file_length = 0;
  st->file.Size(&file_length);
  TreeWriter writer(st->file, file_length, tag.geometry);
  std::array<uint8_t, kMdxMaxKeyLength> previous{};
  bool first = true;
  int64_t e = 0;
  for (const uint8_t* item; (item = next()) != nullptr;) {
    ++e;
    if (tag.unique) {
      if (!first && tag.order.Compare(item, previous.data()) == 0) continue;
      std::memcpy(previous.data(), item, static_cast<size_t>(k));
      first = false;
    }
    if (Indexes().BuildProgressHook != nullptr && e % progress.interval == 0) progress.Call();
    if (!writer.AddItem(item, DecodeFixed32(item + k))) return -1;
  }
  if (merged ? merged->Failed() : sorter.Failed()) return -1;
  while (progress.remaining > 0) progress.Call();
  const uint32_t root = writer.Finish();
  if (root == 0 || Errors().ErrorCode != 0) return -1;
  return root;
}

void RegisterTag(IndexTag& tag, const TagDefinition& def, uint32_t root, bool has_keys) {
  IndexAreaState* st = CurrentIndexState();
  AnchorImage a{};
  EncodeFixed32(a.data() + kAncRoot, root);
  a[kAncKeyType] = static_cast<uint8_t>(tag.order.type);
  EncodeFixed16(a.data() + kAncKeyLength, static_cast<uint16_t>(tag.k()));
  EncodeFixed16(a.data() + kAncMaxKeys, static_cast<uint16_t>(tag.m()));
  EncodeFixed16(a.data() + kAncSecondaryType, tag.order.type == 'C' ? 0 : 1);
  EncodeFixed16(a.data() + kAncEntryLength, static_cast<uint16_t>(tag.e()));
  a[kAncUnique] = def.unique ? 1 : 0;
  SetAnchorText(a.data(), kAncKeyExpr, def.key_expr);
  if (!TrimRight(def.for_expr).empty()) {
    a[kAncHasFor] = 1;
    SetAnchorText(a.data(), kAncForExpr, def.for_expr);
    a[kAncHasKeys] = has_keys ? 1 : 0;
  }
  a[kAncOptions] = static_cast<uint8_t>(kOptAlways | (def.descending ? kOptDescending : 0) |
                                        (def.unique ? kOptUnique : 0));
  uint64_t length = 0;
  st->file.Size(&length);
  const uint32_t b = static_cast<uint32_t>(length / kMdxBlockSize);
  EnterTag(st->header, def.name, b, tag.order.type);
  st->header_changed = true;
  const uint16_t rc = st->file.WriteAt(length, a.data(), kMdxNodeSize);
  if (rc != 0) BuildIoError(rc);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records appended in bulk: their keys collected as they are made, then put
// into every tag at once.

namespace {

struct BulkKeys {
  bool active = false;
  int32_t first = 0;  // the first record of the bulk
  int32_t added = 0;
  std::array<std::unique_ptr<Sorter>, kMdxMaxTags + 1> sorters;
  std::array<bool, kMdxMaxTags + 1> any{};
  void Clear() {
    active = false;
    first = added = 0;
    for (auto& s : sorters) s.reset();
    any.fill(false);
  }
};
// The bulk append of the current engine.
BulkKeys& Bulk() {
  return EngineState<BulkKeys, EnginePart::kIndexBulk>();
}

// A tag's old entries and the new items, merged in tag order, written as a
// new tree at the end of the file; the anchor then points at it. A unique
// tag keeps the entry it had for a key, and the first new one of a key it
// lacked.
bool MergeIntoTag(IndexAreaState& st, int slot, IndexTag& tag, Sorter& items, int32_t last) {
  std::vector<uint8_t> keys;
  std::vector<uint32_t> records;
  std::string fault;
  if (!tag.EmptyForTag() && !WalkLeaves(st, tag, &keys, &records, &fault)) {
    ReportError(kErrCorruptedIndex, "Index damaged: " + IndexDescription(slot) + ": " + fault +
                                        " (`qvdbf reindex` rebuilds it) [AppendDelimited]");
    return false;
  }
  const size_t k = static_cast<size_t>(tag.k());
  uint64_t length = 0;
  st.file.Size(&length);
  TreeWriter writer(st.file, length, tag.geometry);
  std::array<uint8_t, kMdxMaxKeyLength> previous{};
  bool have_previous = false;
  auto put = [&](const uint8_t* key, uint32_t record) {
    if (tag.unique) {
      if (have_previous && tag.order.Compare(key, previous.data()) == 0) return true;
      std::memcpy(previous.data(), key, k);
      have_previous = true;
    }
    return writer.AddItem(key, record);
  };
  size_t i = 0;
  const uint8_t* item = items.Next();
  while (item != nullptr && DecodeFixed32(item + k) > static_cast<uint32_t>(last))
    item = items.Next();
  while (i < records.size() || item != nullptr) {
    const bool old_first = item == nullptr || (i < records.size() &&
                                               tag.order.Compare(keys.data() + i * k, item) <= 0);
    bool ok;
    if (old_first) {
      ok = put(keys.data() + i * k, records[i]);
      ++i;
    } else {
      ok = put(item, DecodeFixed32(item + k));
      do {
        item = items.Next();
      } while (item != nullptr && DecodeFixed32(item + k) > static_cast<uint32_t>(last));
    }
    if (!ok) return false;
  }
  if (items.Failed()) return false;
  const uint32_t root = writer.Finish();
  if (root == 0 || Errors().ErrorCode != 0) return false;
  EncodeFixed32(tag.anchor.data() + kAncRoot, root);
  if (tag.HasFor() && (!records.empty() || Bulk().any[static_cast<size_t>(slot)]))
    tag.anchor[kAncHasKeys] = 1;
  tag.anchor_changed = true;
  WriteAnchor(slot);
  return Errors().ErrorCode == 0;
}

}  // namespace

bool BulkKeysBegin() {
  Bulk().Clear();
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  if (st == nullptr || wa == nullptr || !IndexOpen()) return false;
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = SlotTag(slot);
    if (tag != nullptr)
      Bulk().sorters[static_cast<size_t>(slot)] = std::make_unique<Sorter>(tag->order, tag->k());
  }
  Bulk().active = true;
  Bulk().first = wa->table.current_record;
  return true;
}

bool BulkKeysAdd() {
  WorkArea* wa = CurrentWorkArea();
  if (!Bulk().active || wa == nullptr) return false;
  if (Bulk().added == 0) Bulk().first = wa->table.current_record;
  ++Bulk().added;
  // The record counts as one of the table's while its keys are evaluated
  // (fields of a table without records read as blanks).
  DbfFile& t = wa->table;
  struct CountIt {
    DbfFile& t;
    int32_t count;
    ~CountIt() { t.record_count = count; }
  } count_it{t, t.record_count};
  t.record_count = std::max(t.record_count, t.current_record);
  uint8_t key[kMdxMaxKeyLength + 1];
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = SlotTag(slot);
    if (tag == nullptr) continue;
    if (!ForHolds(*tag)) continue;
    RecordKeyInto(slot, key);  // padded or cut to the tag's key length
    Bulk().any[static_cast<size_t>(slot)] = true;
    if (!Bulk().sorters[static_cast<size_t>(slot)]->Add(
            key, static_cast<uint32_t>(wa->table.current_record)))
      return false;
  }
  return true;
}

bool BulkKeysEnd(int32_t last) {
  WorkArea* wa = CurrentWorkArea();
  IndexAreaState* st = CurrentIndexState();
  struct Clear {
    ~Clear() { Bulk().Clear(); }
  } clear;
  if (!Bulk().active || wa == nullptr || st == nullptr) return false;
  if (Bulk().added == 0 || last < Bulk().first) return true;
  IndexUpdate update("AppendDelimited");
  if (update.Refused()) return false;
  const bool natural = st->natural_order;
  st->natural_order = false;
  CheckIndexChanged();
  const int32_t added = last - Bulk().first + 1;
  const int32_t before = Bulk().first - 1;
  bool ok = true;
  // A few keys into a large tag go in one by one; many are merged with the
  // tag's entries into a new tree.
  if (static_cast<int64_t>(added) * 32 < before) {
    uint8_t key[kMdxMaxKeyLength + 1];
    for (int32_t r = Bulk().first; ok && r <= last; ++r) {
      RawGoRelated(r);
      for (int slot = 1; ok && slot <= kMdxMaxTags; ++slot) {
        IndexTag* tag = SlotTag(slot);
        if (tag == nullptr) continue;
        RecordKeyInto(slot, key);
        AppendIndex(key, slot);
        ok = Errors().ErrorCode == 0;
      }
    }
  } else {
    for (int slot = 1; ok && slot <= kMdxMaxTags; ++slot) {
      IndexTag* tag = SlotTag(slot);
      if (tag == nullptr) continue;
      Sorter& items = *Bulk().sorters[static_cast<size_t>(slot)];
      ok = items.Finish() && MergeIntoTag(*st, slot, *tag, items, last);
    }
    // The tags' positions and the nodes read before are of the old trees.
    st->cache.Clear();
    for (auto& tag : st->slots) {
      if (tag == nullptr) continue;
      tag->path_valid = false;
      tag->node_block = 0;
    }
  }
  st->natural_order = natural;
  if (ok) WriteHeaderBack(*st);
  if (!ok || Errors().ErrorCode != 0) return false;
  RawGoRelated(last);
  SyncIndex(false);
  StoreKeys(false, 1);
  if (Errors().ErrorCode != 0) return false;
  update.Done();
  return true;
}

namespace {

// AddIndexTag, taking the tag's keys from `batch` when it made them.
bool AddIndexTagFrom(const TagDefinition& def, KeyBatch* batch, size_t position) {
  Errors().ErrorCode = 0;
  IndexAreaState* st = CurrentIndexState();
  auto owned = std::make_unique<IndexTag>();
  IndexTag& tag = *owned;
  BuildSlot slot(st, std::move(owned));
  std::string message;
  const uint16_t code = ShapeTag(def, tag, &message);
  if (code != 0) {
    if (!message.empty()) ReportError(code, message + " [AddIndexTag()]");
    return false;
  }
  const std::string for_text = TrimRight(def.for_expr);
  bool has_keys = false;
  std::unique_ptr<SortedKeys> made =
      batch != nullptr ? batch->Take(position, tag, def.key_expr, for_text) : nullptr;
  const int64_t root = BuildTag(tag, tag.for_expr, def.key_expr, for_text, made.get(), &has_keys);
  if (made != nullptr) batch->Free(std::move(made));
  if (root <= 0) return false;
  RegisterTag(tag, def, static_cast<uint32_t>(root), has_keys);
  if (Errors().ErrorCode != 0) return false;
  EncodeFixed32(st->header.data() + kHdrBlockHint, static_cast<uint32_t>(root + 2));
  st->header_changed = true;
  return true;
}

}  // namespace

bool AddIndexTag(const TagDefinition& def) {
  return AddIndexTagFrom(def, nullptr, 0);
}

bool MakeIndex(const std::vector<TagDefinition>& defs, const std::string& given) {
  if (RequireTable("MakeIndex")) return false;
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) {
    ReportError(kErrInternal, "Work area [" +
                                  std::to_string(static_cast<int>(Areas().CurrentArea)) +
                                  "] out of range. [MakeIndex]");
    return false;
  }
  WorkArea* wa = CurrentWorkArea();
  const std::string name = IndexFileNameFor(given);
  CloseIndex();
  Errors().ErrorCode = 0;
  RefreshRecCount();
  bool reopen_shared = false;
  if (!wa->exclusive) {
    uint16_t code = 0;
    if (platform::FileExists(name)) {
      // Another program that has the file open keeps it: deleting it under
      // that program would leave it working on a file nobody else sees.
      platform::File probe;
      code = probe.Open(name, platform::fmReadWrite | platform::fmShareExclusive);
      if (code == 0) {
        probe.Close();
        code = platform::DeleteFile(name);
      }
    }
    Errors().ErrorCode = 0;
    if (code == platform::kAccessDenied || code == platform::kSharingViolation) {
      if (ReopenExclusive(true) != 0) {
        ReportError(kErrExclusiveRequired, wa->table.file_name + " MakeIndex(" + name + ")");
        return false;
      }
      reopen_shared = true;
    }
  }
  if (platform::FileExists(name)) platform::DeleteFile(name);
  if (!CreateMdxHeader(name, platform::fmReadWrite | platform::fmShareExclusive)) return false;
  bool all = true;
  try {
    KeyBatch batch;
    batch.Make(defs);
    for (size_t i = 0; i < defs.size() && !defs[i].name.empty(); ++i) {
      if (!AddIndexTagFrom(defs[i], &batch, i)) all = false;
    }
  } catch (...) {
    // A raised report still leaves the built tags in a closed file.
    {
      QuietErrors quiet;
      CloseBuiltFile(*st);
    }
    if (reopen_shared) ReopenExclusive(false);
    throw;
  }
  {
    const uint16_t code = Errors().ErrorCode;
    const std::string message = Errors().ErrorMessage;
    CloseBuiltFile(*st);
    if (code != 0) {
      Errors().ErrorCode = code;
      Errors().ErrorMessage = message;
    }
  }
  if (reopen_shared) {
    const uint16_t rc = ReopenExclusive(false);
    if (rc != 0 && Errors().ErrorCode == 0) {
      ReportError(rc, "Cannot_Reopen_Database_Sharable MakeIndex(" + name + ")");
      return false;
    }
  }
  return all;
}

void SetBuildProgress(void (*hook)(), int count) {
  Indexes().BuildProgressHook = hook;
  Indexes().BuildProgressCount = hook != nullptr ? count : 0;
}

void Reindex() {
  if (RequireTable("Reindex")) return;
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !IndexOpen()) {
    ReportAlways(kErrIndexNotOpen,
                 "Index not open. (DBF=" + CurrentWorkArea()->table.file_name + ") [Reindex]");
    return;
  }
  const std::string name = st->file_name;
  if (name.empty()) return;
  const std::string controlling =
      st->natural_order ? "" : TagEntryName(st->header, SlotTag(1)->tag_number);
  SelectTag(1);
  std::vector<TagDefinition> defs;
  for (int t = 1; t <= TagCount(st->header); ++t) {
    IndexTag* tag = SlotTag(t);
    if (tag == nullptr) break;
    TagDefinition d;
    d.name = TagEntryName(st->header, t);
    d.key_expr = AnchorText(tag->anchor.data(), kAncKeyExpr);
    if (tag->HasFor()) d.for_expr = AnchorText(tag->anchor.data(), kAncForExpr);
    d.descending = (tag->anchor[kAncOptions] & kOptDescending) != 0;
    d.unique = (tag->anchor[kAncOptions] & kOptUnique) != 0;
    defs.push_back(d);
  }
  if (MakeIndex(defs, name)) SetIndexTo(name);
  SetOrderToTag(controlling);
}

}  // namespace qv
