// Opening and closing index files and tags, anchors and the header, the tag
// list of a file, the engine's state and its start and end (the IndexHooks).
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/index/index.h"
#include "engine/index/index_internal.h"
#include "engine/platform/clock.h"
#include "engine/platform/files.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/text.h"
#include "engine/table/hooks.h"
#include "engine/table/locks.h"
#include "engine/table/locks_internal.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Empty when no table is open in the current area; the name helpers below then work from an empty
// name.
std::string TableFileName() {
  WorkArea* wa = CurrentWorkArea();
  return wa != nullptr ? wa->table.file_name : std::string();
}

// The table's name as it is on disk (the engine may hold it in capitals).
std::string TableNameOnDisk() {
  return platform::ResolveExistingName(TableFileName());
}

// The directory of the table (with its "/"), "" when it has none.
std::string TableDirectory() {
  std::string dir, name, ext;
  SplitName(TableNameOnDisk(), dir, name, ext);
  return dir;
}

// The extension in the case of the table's own extension.
std::string CompanionExt(const std::string& ext) {
  // One small letter in the table's extension is enough to choose small letters: beside
  // "people.dbf" the companion gets "mdx", beside "PEOPLE.DBF" it gets "MDX". With no small
  // letter, or no extension at all, the given text is returned unchanged.
  std::string dir, name, table_ext;
  SplitName(TableNameOnDisk(), dir, name, table_ext);
  for (char c : table_ext) {
    if (c >= 'a' && c <= 'z') return AnsiLower(ext);
  }
  return ext;
}

}  // namespace

// Turns what the user gave into a full file name. An empty name yields the table's own companion
// file. With the table in "/data/people.dbf", "names" becomes "/data/names.mdx", while "sub/names"
// only gains its extension.
std::string IndexFileNameFor(const std::string& given) {
  std::string name = AllTrim(given);
  if (name.empty()) return platform::CompanionName(TableNameOnDisk(), "MDX");
  std::string dir, base, ext;
  SplitName(name, dir, base, ext);
  if (ext.empty()) {
    name.push_back('.');
    name.append(CompanionExt("MDX"));
  }
  // A name with a "/" anywhere is taken as a complete path, so the table's directory is not put in
  // front of it.
  if (name.find('/') != std::string::npos) return name;
  std::string full = TableDirectory();
  full.append(name);
  return full;
}

std::string ProductionIndexName() {
  return IndexFileNameFor("");
}

// The tag owns both compiled expressions, so resetting its slot is all it takes to release them.
IndexTag::~IndexTag() {
  FreeExpr(key_expr);
  FreeExpr(for_expr);
}

// Areas count from 1. The state is created on first request, so nullptr means only that the number
// is out of range, never that the area is unused. The array keeps ownership: the pointer holds
// until StartIndexEngine resets the areas.
IndexAreaState* AreaState(int n) {
  if (n < 1 || n > kIndexAreas) return nullptr;
  auto& a = Indexes().areas[static_cast<size_t>(n)];
  if (!a) a = std::make_unique<IndexAreaState>();
  return a.get();
}

IndexAreaState* CurrentIndexState() {
  return AreaState(Areas().CurrentArea);
}

// An empty slot and a slot number out of range both give nullptr, so callers need one test for the
// two.
IndexTag* SlotTag(int slot) {
  // Slot 0 holds the tag being built.
  if (slot < 0 || slot > kMdxMaxTags) return nullptr;
  IndexAreaState* st = CurrentIndexState();
  return st != nullptr ? st->slots[static_cast<size_t>(slot)].get() : nullptr;
}

// Slot 1 stands for the whole file: OpenIndex fills the slots from 1 upwards and empties all of
// them if one tag fails.
bool IndexOpen() {
  return CurrentWorkArea() != nullptr && SlotTag(1) != nullptr;
}

// With HandleErrorsAtOnce off, the error is thrown here after it was recorded. With it on, the
// call can come back, so callers still have to clean up before it and return a failure after it.
void ReportAlways(uint16_t code, const std::string& message) {
  ReportError(code, message);
  if (!Errors().HandleErrorsAtOnce) throw EQuorvinError(LastErrorText());
}

// The tag's name is looked up in the header through the tag in the slot, so a message that needs
// this text must build it before the slot is emptied, as CloseTag does.
std::string IndexDescription(int slot) {
  IndexTag* tag = SlotTag(slot);
  IndexAreaState* st = CurrentIndexState();
  if (tag == nullptr || st == nullptr) return "";
  return st->file_name + " [tag: " + TagEntryName(st->header, tag->tag_number) + "]";
}

int TagCountOpen() {
  IndexAreaState* st = CurrentIndexState();
  return st != nullptr && IndexOpen() ? TagCount(st->header) : 0;
}

// Asks for a loaded header rather than an open index, so names can also be had while
// CreateMdxHeader has loaded a file whose tags are in no slot. Tags count from 1.
std::string TagName(int n) {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !st->header_present || n < 1 || n > TagCount(st->header)) return "";
  return TagEntryName(st->header, n);
}

namespace {

// Letters, digits, "_" and "." continue a name (field names, .AND., .T.):
// a blank between two of them is what keeps the two names apart.
bool ContinuesName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '.';
}

}  // namespace

// Blanks and tabs outside quotes go, except one where the characters on both
// sides continue a name: dropping it would join ".NOT. ACTIVE" into the one
// name ".NOT.ACTIVE", which no longer compiles, and the tag would not open.
std::string NormaliseExpression(const std::string& text) {
  // Outside quotes letters become capitals, and either kind of quote comes out as a double one:
  // trim( name ) = 'x y' turns into TRIM(NAME)="x y".
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  bool blank = false;  // blanks were dropped since the last character kept
  for (char c : text) {
    if (quote != 0) {
      // Only the character that opened the text closes it; up to there blanks and small letters
      // are data and stay as they are.
      if (c == quote) {
        out += '"';
        quote = 0;
      } else {
        out += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank is written only when a later character calls for it, so a run of blanks shrinks to
    // one, and blanks at the start or end of the text vanish.
    if (blank && !out.empty() && ContinuesName(out.back()) && ContinuesName(c)) out += ' ';
    blank = false;
    if (c == '"' || c == '\'') {
      quote = c;
      out += '"';
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Anchors and the header.

void WriteAnchor(int slot) {
  // Writes the slot's anchor to its block in the file, whose place comes from the header: block
  // number times block size. Without a tag in the slot nothing happens.
  IndexTag* tag = SlotTag(slot);
  IndexAreaState* st = CurrentIndexState();
  if (tag == nullptr || st == nullptr) return;
  const uint64_t at =
      static_cast<uint64_t>(TagAnchorBlock(st->header, tag->tag_number)) * kMdxBlockSize;
  // Most insertions leave the anchor as it was (its root and flags change
  // only with a new root or an emptied tag): the file then already holds
  // these bytes, and writing them again would change nothing in it.
  const bool same =
      tag->anchor_on_disk_known &&
      std::memcmp(tag->anchor.data(), tag->anchor_on_disk.data(), kMdxAnchorUsed) == 0;
  if (!same) {
    // The copy is distrusted before the write: if the write fails, the bytes in the file are
    // uncertain, and the next call must write again instead of comparing with an outdated copy.
    tag->anchor_on_disk_known = false;
    const uint16_t rc = WriteIndexAt(*st, at, tag->anchor.data(), kMdxAnchorUsed);
    if (rc != 0) {
      ReportAlways(rc, "Error writing index file:  " + IndexDescription(slot) + " [WriteAnchor]");
      return;
    }
    tag->anchor_on_disk = tag->anchor;
    tag->anchor_on_disk_known = true;
  }
  // The flush runs even when the write was skipped. A failed write has left before this point, so
  // anchor_changed stays set and the anchor still counts as unwritten.
  if (IndexSettings().FlushAnchorWrites) FlushIndexFile();
  tag->anchor_changed = false;
}

// Does nothing unless the header was changed and the file is open. After a failed write
// header_changed stays set, so a later call tries again.
void WriteHeaderBack(IndexAreaState& st) {
  if (!st.header_changed || !st.file.IsOpen()) return;
  const uint16_t rc = WriteIndexAt(st, 0, st.header.data(), kMdxHeaderSize);
  if (rc != 0) {
    ReportError(rc, "Error writing index file: " + st.file_name + " [MakeIndex]");
    return;
  }
  st.header_changed = false;
}

void FlushIndexFile() {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !st->file.IsOpen()) return;
  const uint16_t rc = st->file.Flush();
  if (rc != 0) ReportError(rc, "Unable to flush file  [qvndx.FlushFile]");
}

// Refreshes the anchors of the open tags from the file; the compiled expressions are left alone.
// The first read error ends the loop, and the tag it struck keeps anchor_on_disk_known false, so
// WriteAnchor will not skip its next write.
void ReadAnchorNodes() {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    IndexTag* tag = st->slots[static_cast<size_t>(slot)].get();
    if (tag == nullptr) continue;
    const uint64_t at =
        static_cast<uint64_t>(TagAnchorBlock(st->header, tag->tag_number)) * kMdxBlockSize;
    tag->anchor_on_disk_known = false;
    const uint16_t rc = st->file.ReadAt(at, tag->anchor.data(), kMdxAnchorUsed);
    if (rc != 0) {
      ReportError(rc,
                  "Error reading index file:  " + IndexDescription(slot) + " [ReadAnchorNodes]");
      return;
    }
    tag->anchor_on_disk = tag->anchor;
    tag->anchor_on_disk_known = true;
    // The anchor just read may name another root, so a path remembered from the former one can no
    // longer be relied on.
    tag->path_valid = false;
  }
}

// Loads the header of the file being built (or listed), creating a new file
// with a fresh header when it does not exist.
bool CreateMdxHeader(const std::string& name, uint8_t mode) {
  // The mode counts only for a file that exists; a new one is opened for reading and writing,
  // exclusively. After a failure the file is closed and header_present is false, which makes
  // TagName give "" again.
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return false;
  st->header.fill(0);
  st->header_present = true;
  st->header_changed = false;
  st->file_name = name;
  // An existing file keeps its header, and with it the tags it already lists.
  if (platform::FileExists(name)) {
    uint16_t rc = st->file.Open(name, mode);
    if (rc == 0) rc = st->file.ReadAt(0, st->header.data(), kMdxHeaderSize);
    if (rc != 0) {
      st->file.Close();
      st->header_present = false;
      ReportError(rc, "Unable to open index: " + name + " [CreateMdxHeader]");
      return false;
    }
    return true;
  }
  std::string dir, base, ext;
  SplitName(TableNameOnDisk(), dir, base, ext);
  const platform::SystemTime today = platform::GetLocalTime();
  InitMdxHeader(st->header, base, today.year, today.month, today.day);
  uint16_t rc = st->file.CreateUnlinked(name, platform::fmReadWrite | platform::fmShareExclusive);
  if (rc == 0) rc = st->file.WriteAt(0, st->header.data(), kMdxHeaderSize);
  if (rc != 0) {
    st->file.Close();
    st->header_present = false;
    ReportError(rc, "Unable to create index: " + name + " [MakeIndex]");
    return false;
  }
  return true;
}

// Closes a file that was built or listed: the header is written back when it
// changed.
void CloseBuiltFile(IndexAreaState& st) {
  // The header must go out before the file is closed, since WriteHeaderBack skips a closed file.
  WriteHeaderBack(st);
  if (st.file.IsOpen()) st.file.Close();
  st.header_present = false;
}

// ---------------------------------------------------------------------------
// Opening.

bool OpenTagInSlot(int t, uint16_t* code) {
  // Opens tag t into the slot of the same number. The caller must have selected an area with a
  // table, opened the file and loaded its header. The tag is held locally until its anchor has
  // passed the checks, so an early failure leaves the slot untouched; the expressions go with the
  // tag.
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  auto tag = std::make_unique<IndexTag>();
  tag->tag_number = static_cast<uint8_t>(t);
  uint64_t file_size = 0;
  st->file.Size(&file_size);
  const uint64_t anchor_at = static_cast<uint64_t>(TagAnchorBlock(st->header, t)) * kMdxBlockSize;
  // The block number comes from the file and may be damaged: an anchor may neither overlap the
  // header nor reach past the end of the file.
  if (anchor_at < kMdxHeaderSize || anchor_at + kMdxAnchorUsed > file_size ||
      st->file.ReadAt(anchor_at, tag->anchor.data(), kMdxAnchorUsed) != 0) {
    *code = kErrCorruptedIndex;
    return false;
  }
  tag->anchor_on_disk = tag->anchor;
  tag->anchor_on_disk_known = true;
  uint8_t* a = tag->anchor.data();
  const std::string key_text = NormaliseExpression(AnchorText(a, kAncKeyExpr));
  const std::string for_text = NormaliseExpression(AnchorText(a, kAncForExpr));
  // Only the anchor in memory gets the normalised text. The copy of the disk bytes was taken
  // before, so a text that changed here counts as a difference when WriteAnchor compares the two.
  SetAnchorText(a, kAncKeyExpr, key_text);
  SetAnchorText(a, kAncForExpr, for_text);
  {
    // An expression that does not compile shows as a null pointer, tested below. The error code is
    // cleared so that the checks after the first move do not take it for an error of that move.
    QuietErrors quiet;
    if (!key_text.empty()) tag->key_expr = AssignExpr(key_text);
    if (tag->key_expr != nullptr && !for_text.empty()) tag->for_expr = AssignExpr(for_text);
    Errors().ErrorCode = 0;
  }
  if (tag->key_expr == nullptr || (!for_text.empty() && tag->for_expr == nullptr)) {
    *code = kErrCorruptedIndex;
    return false;
  }
  const char type = tag->key_expr->result_type;
  if (type != 'C' && type != 'D' && type != 'N' && type != 'F') {
    *code = kErrCorruptedIndex;
    return false;
  }
  // Both numeric result types share one key type, so the tests below need to know only C, D and N.
  const char key_type = type == 'F' ? 'N' : type;
  const int k = DecodeFixed16(a + kAncKeyLength);
  // Numeric and date keys have one fixed length each. For a character key the expected length is
  // the stored one, so only the range test can refuse it.
  const int expected = key_type == 'N' ? kNumericKeyLength : key_type == 'D' ? kDateKeyLength : k;
  tag->geometry = GeometryOf(key_type, k);
  // The root must be an even block number other than 0, and its whole node must fit in the file: a
  // root of 7 is refused as odd, whatever the size of the file.
  const uint32_t root = DecodeFixed32(a + kAncRoot);
  if (k < 1 || k > kMdxMaxKeyLength || k != expected ||
      DecodeFixed16(a + kAncEntryLength) != tag->geometry.entry_length || root == 0 ||
      (root & 1) != 0 || static_cast<uint64_t>(root) * kMdxBlockSize + kMdxNodeSize > file_size) {
    *code = kErrCorruptedIndex;
    return false;
  }
  a[kAncKeyType] = static_cast<uint8_t>(key_type);
  tag->descending = (a[kAncOptions] & kOptDescending) != 0;
  // Either mark in the anchor is enough to make the tag unique: the option bit or the separate
  // byte.
  tag->unique = (a[kAncOptions] & kOptUnique) != 0 || a[kAncUnique] == 1;
  tag->order.type = key_type;
  tag->order.descending = tag->descending;
  tag->order.length = k;
  tag->char_key = key_type == 'C';
  tag->key_decimals = tag->key_expr->result_decimals;
  tag->key_field = NumericKeyField(*tag->key_expr);
  tag->key_width = tag->key_expr->result_width;
  IndexTag* raw = tag.get();
  // The tag must be in its slot before the calls below, because ResetPath and RecordKeyInto are
  // given a slot number and not the tag. The raw pointer stays good, as the move hands over
  // ownership and leaves the object where it is.
  st->slots[static_cast<size_t>(t)] = std::move(tag);
  // From here on a failure has to empty the slot again, which also frees the tag's expressions.
  auto fail = [&](uint16_t c) {
    st->slots[static_cast<size_t>(t)].reset();
    *code = c;
    return false;
  };
  if (t == 1) ResetPath(1);
  DbfFile& table = wa->table;
  // An empty table has no record to take a key from: the tag stands at start and end at once, with
  // a key of blanks for characters and of zero bytes otherwise.
  if (table.record_count == 0) {
    raw->at_start = raw->at_end = true;
    std::memset(raw->current_key.data(), raw->char_key ? ' ' : 0, static_cast<size_t>(k));
    raw->current_key[static_cast<size_t>(k)] = 0;
    raw->node.fill(0);
    raw->node_block = 1;
    if (t == 1) AddPath(1, 1);
    return true;
  }
  // Only tag 1 moves the table. The later tags merely compute their key for the record it settled
  // on, so tag 1 has to be opened first.
  if (t == 1) {
    Indexes().CurrentSlot = 1;
    const int32_t r = FindFirstRec();
    if (Errors().ErrorCode != 0) return fail(kErrCorruptedIndex);
    if (r != 0) {
      RawGoRelated(r);
      while (Errors().ErrorCode == 0 && !IsVisible() && !raw->at_end) RawGoRelated(_FindNextRec());
    } else {
      GoPhantomPosition();
    }
    if (Errors().ErrorCode != 0) return fail(kErrCorruptedIndex);
  }
  uint8_t key[kMdxMaxKeyLength + 1];
  RecordKeyInto(t, key);
  std::memcpy(raw->current_key.data(), key, static_cast<size_t>(k));
  raw->current_key[static_cast<size_t>(k)] = 0;
  return true;
}

namespace {

bool OpenIndex(const std::string& name) {
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  st->header.fill(0);
  st->header_present = true;
  st->header_changed = false;
  uint8_t mode = platform::fmReadWrite;
  // The file is shared when network locking is on and the table is not held exclusively. An
  // override other than -1 replaces the mode chosen here altogether.
  if (Areas().NetworkLocking && !wa->exclusive)
    mode = platform::fmReadWrite | platform::fmShareDenyNone;
  if (Areas().OpenModeOverride != -1) mode = static_cast<uint8_t>(Areas().OpenModeOverride);
  const std::string mark = " [OpenIndex/Set_Index_To]";
  uint16_t rc = st->file.Open(name, mode);
  if (rc != 0) {
    st->header_present = false;
    ReportAlways(rc, "Unable to open index: " + name + mark);
    return false;
  }
  st->file_name = name;
  uint64_t size = 0;
  st->file.Size(&size);
  // Tested before the header is read, so a file that is too short is reported as corrupted and not
  // as a read error.
  if (size < kMdxMinFileSize) {
    st->header_present = false;
    st->file.Close();
    ReportAlways(kErrCorruptedIndex, "Unable to open index: " + name + mark);
    return false;
  }
  SetReadSemaphoreProc(true);
  rc = st->file.ReadAt(0, st->header.data(), kMdxHeaderSize);
  SetReadSemaphoreProc(false);
  // The upper limit keeps the tag numbers within the slots. At least one tag is required because
  // IndexOpen judges by slot 1.
  if (rc != 0 || TagCount(st->header) > kMdxMaxTags || TagCount(st->header) < 1) {
    st->header_present = false;
    st->file.Close();
    ReportAlways(kErrCorruptedIndex, "Unable to open index: " + name + mark);
    return false;
  }
  // The area's state outlives its files, so what the previous index left behind must go before tag
  // 1 is opened, which already searches the new file.
  st->sentinel_record = -1;
  st->sentinel_key.fill(0);
  st->natural_order = false;
  st->cache.Clear();
  Indexes().CurrentSlot = 1;
  for (int t = 1; t <= TagCount(st->header); ++t) {
    uint16_t code = 0;
    bool ok;
    {
      SetReadSemaphoreProc(true);
      // The destructor turns the read semaphore off on every way out of the block, also when
      // OpenTagInSlot throws, and before a failure is reported below.
      struct Leave {
        ~Leave() { SetReadSemaphoreProc(false); }
      } leave;
      ok = OpenTagInSlot(t, &code);
    }
    if (!ok) {
      // One bad tag refuses the whole file. The slots are emptied directly and not through
      // CloseTag, so no anchor is written into a file that was just found damaged.
      for (auto& s : st->slots) s.reset();
      st->header_present = false;
      st->file.Close();
      if (code == kErrInvalidSize) {
        ReportAlways(kErrInvalidSize, "Incorrect key length: Must be 1 to 100. " + name + mark);
      } else {
        ReportAlways(kErrCorruptedIndex,
                     "Invalid dBASE key expression or corrupted index file " + name + mark);
      }
      return false;
    }
  }
  Indexes().CurrentSlot = 1;
  return true;
}

}  // namespace

bool SetIndexTo(const std::string& given) {
  if (RequireTable("SetIndexTo")) return false;
  if (CurrentIndexState() == nullptr) {
    ReportError(kErrInternal, "Work area [" +
                                  std::to_string(static_cast<int>(Areas().CurrentArea)) +
                                  "] out of range. [SetIndexTo]");
    return false;
  }
  // The current index is closed before the new file is looked for, so a name that does not exist
  // leaves the area without an index.
  const std::string name = IndexFileNameFor(given);
  CloseIndex();
  // Closing the former index may have left an error code, which the test after the login would
  // otherwise mistake for a failed login.
  Errors().ErrorCode = 0;
  if (!platform::FileExists(name)) {
    ReportError(platform::kFileNotFound, "SetIndexTo(" + name + ")");
    return false;
  }
  // The login is made when no open mode is forced, or when the forced mode has a bit of
  // fmShareDenyNone set.
  if (Areas().OpenModeOverride == -1 ||
      (Areas().OpenModeOverride & platform::fmShareDenyNone) != 0) {
    HandleSemafore(saLogin);
    if (Errors().ErrorCode != 0) return false;
  }
  bool ok = false;
  try {
    ok = OpenIndex(platform::ResolveExistingName(name));
  } catch (...) {
    // CloseIndex clears the error code as it goes through the slots, so the code and message of
    // the failure are saved around it and put back before the exception goes on.
    QuietErrors quiet;
    const uint16_t code = Errors().ErrorCode;
    const std::string message = Errors().ErrorMessage;
    CloseIndex();
    Errors().ErrorCode = code;
    Errors().ErrorMessage = message;
    throw;
  }
  if (ok) return true;
  {
    // The same saving for a failure that came back as false instead of as an exception.
    QuietErrors quiet;
    const uint16_t code = Errors().ErrorCode;
    const std::string message = Errors().ErrorMessage;
    CloseIndex();
    Errors().ErrorCode = code;
    Errors().ErrorMessage = message;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Closing.

namespace {

void CloseTag(int slot) {
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  if (st == nullptr || slot < 1 || slot > kMdxMaxTags) return;
  IndexTag* tag = st->slots[static_cast<size_t>(slot)].get();
  if (tag == nullptr) return;
  if (tag->anchor_changed) {
    // With the table held exclusively, or with no work area, the anchor is written without a lock.
    // Otherwise byte 0 of the file is locked around the write; the first argument of LockBytes is
    // false to lock and true to unlock.
    if (wa == nullptr || wa->exclusive) {
      WriteAnchor(slot);
    } else {
      uint16_t rc = LockBytes(false, st->file, 0, 1);
      if (rc != 0) {
        ReportError(rc, "Could not lock index for writing anchor node " + IndexDescription(slot));
        return;
      }
      WriteAnchor(slot);
      rc = LockBytes(true, st->file, 0, 1);
      if (rc != 0) {
        ReportError(rc,
                    "Could not unlock index after writing anchor node " + IndexDescription(slot));
        return;
      }
    }
  }
  // Taken now because the slot is empty by the time the close error is reported.
  const std::string description = IndexDescription(slot);
  bool others = false;
  // All tags share one file, so only the last one closes it: with three tags open, slots 1 and 2
  // leave it open, and slot 3 closes it and logs out.
  for (int s = 1; s <= kMdxMaxTags; ++s) {
    if (s != slot && st->slots[static_cast<size_t>(s)]) others = true;
  }
  uint16_t close_rc = 0;
  const bool close_file = !others;
  if (close_file) close_rc = st->file.Close();
  // The slot is emptied and the logout made before a close error is reported, because reporting
  // may throw and would skip them.
  st->slots[static_cast<size_t>(slot)].reset();
  if (close_file) {
    HandleSemafore(saLogout);
    if (close_rc != 0) ReportError(close_rc, "Error closing index file:  " + description);
  }
}

}  // namespace

void CloseIndex() {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  st->natural_order = false;
  QuietErrors quiet;
  for (int slot = 1; slot <= kMdxMaxTags; ++slot) {
    Errors().ErrorCode = 0;
    try {
      CloseTag(slot);
    } catch (const EQuorvinError&) {
      // Recorded in the error state; the other tags still close.
    }
  }
  // CloseTag closes the file only when it finds a tag in its slot, so a file open without tags is
  // closed here. The loop includes slot 0: a tag being built keeps the file open.
  if (st->file.IsOpen() && !IndexOpen()) {
    bool any = false;
    for (auto& s : st->slots) any = any || static_cast<bool>(s);
    if (!any) st->file.Close();
  }
  st->header_present = false;
  st->read_level = 0;
  st->lock_level = 0;
  st->stale.clear();
  st->stale_reported = false;
  st->cache.Release();
  try {
    // Needed although CloseTag logs out with the last tag: when OpenIndex fails after the login,
    // the slots are empty and CloseTag never gets that far.
    HandleSemafore(saLogout);
  } catch (const EQuorvinError&) {
  }
}

std::string Mdx() {
  if (RequireTable("Mdx")) return "";
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !IndexOpen()) return "";
  return st->file_name.substr(0, 255);
}

bool ReadTagDefinitions(const std::string& file_name, std::vector<TagDefinition>* defs,
                        std::string* problem) {
  defs->clear();
  // Read through a file of its own, read-only and denying nothing, so that
  // the definitions can be had while an area has this or another index open.
  platform::File file;
  MdxHeaderImage header{};
  uint64_t size = 0;
  uint16_t rc = file.Open(file_name, platform::fmRead | platform::fmShareDenyNone);
  if (rc == 0) rc = file.Size(&size);
  if (rc != 0) {
    *problem = ErrorTableText(rc);
    return false;
  }
  // Unlike OpenIndex this accepts a header with no tags; the list is then empty and the result
  // true.
  if (size < kMdxMinFileSize || file.ReadAt(0, header.data(), kMdxHeaderSize) != 0 ||
      TagCount(header) > kMdxMaxTags) {
    *problem = "it is no index file (its header is damaged)";
    return false;
  }
  AnchorImage anchor{};
  for (int t = 1; t <= TagCount(header); ++t) {
    const uint64_t at = static_cast<uint64_t>(TagAnchorBlock(header, t)) * kMdxBlockSize;
    if (at < kMdxHeaderSize || at + kMdxAnchorUsed > size ||
        file.ReadAt(at, anchor.data(), kMdxAnchorUsed) != 0) {
      *problem = "the anchor of tag " + std::to_string(t) + " lies outside the file";
      return false;
    }
    TagDefinition d;
    d.name = AllTrim(TagEntryName(header, t));
    d.key_expr = AllTrim(AnchorText(anchor.data(), kAncKeyExpr));
    // A tag without a name or key is left out, so a position in defs need not match the tag number
    // in the file.
    if (d.name.empty() || d.key_expr.empty()) continue;
    if (anchor[kAncHasFor] == 1) d.for_expr = AllTrim(AnchorText(anchor.data(), kAncForExpr));
    d.descending = (anchor[kAncOptions] & kOptDescending) != 0;
    d.unique = (anchor[kAncOptions] & kOptUnique) != 0;
    defs->push_back(std::move(d));
  }
  return true;
}

void ReadTagList(std::vector<std::string>& list, const std::string& given) {
  list.clear();
  std::string name = TrimRight(given);
  // A blank name gives an empty list; passed on, it would have meant the table's own companion
  // index.
  if (name.empty()) return;
  name = IndexFileNameFor(name);
  if (!platform::FileExists(name)) return;
  std::vector<TagDefinition> defs;
  std::string problem;
  // The result is not looked at: the tags that could be read are listed, and a file that cannot be
  // read gives an empty list.
  ReadTagDefinitions(platform::ResolveExistingName(name), &defs, &problem);
  for (const TagDefinition& d : defs) {
    // Each tag takes two entries. An ascending, unique tag CITY on UPPER(CITY) gives
    // "CITY,F,T,UPPER(CITY)" and then its condition, which is empty when it has none. The key may
    // contain commas itself, so split at the first three only.
    list.push_back(d.name + (d.descending ? ",T," : ",F,") + (d.unique ? "T," : "F,") +
                   d.key_expr);
    list.push_back(d.for_expr);
  }
}

// ---------------------------------------------------------------------------
// Start and end.

namespace {

std::string KeyTextOf(int slot) {
  IndexTag* tag = SlotTag(slot);
  if (tag == nullptr) return "";
  uint8_t key[kMdxMaxKeyLength + 1] = {};
  // The text comes from evaluating the expression now, not from the key stored in the index. A
  // character result is text ending in a zero byte; any other result is read as a double.
  const void* result = EvaluateExpr(tag->key_expr);
  if (result == nullptr) return "";
  if (tag->order.type == 'C') return static_cast<const char*>(result);
  double value = 0;
  std::memcpy(&value, result, sizeof value);
  if (tag->order.type == 'D') return DayNumberToText(value);
  (void)key;
  char buf[64];
  // Set right in the key's width: 12.5 with width 8 and 2 decimals gives three blanks and "12.50".
  std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(tag->key_width),
                static_cast<int>(tag->key_decimals), value);
  return buf;
}

// A move of the index order. An error that damage in the index file raised
// (a node that cannot be one, a pointer that leads back) ends the move with
// that error: the record 0 it would otherwise give stands for no record and
// hides the cause.
template <typename F>
int32_t Guarded(F f) {
  try {
    return f();
  } catch (const EQuorvinError&) {
    // Other errors turn into record 0, but their code stays in the error state, where GuardedMove
    // looks before it starts a walk.
    if (Errors().ErrorCode == kErrCorruptedIndex) throw;
    return 0;
  }
}

// A move of a hook: guarded, and then a stale index it found is reported
// outside the guard, so that it stops the command that moved. A move to the
// first (walk 1) or last key (walk -1) starts a walk to be counted.
int32_t GuardedMove(int32_t (*move)(), const char* routine, int walk = 0) {
  const int32_t r = Guarded(move);
  if (walk != 0) {
    if (Errors().ErrorCode == 0) BeginWalk(walk > 0);
    if (Indexes().IndexFound) EntryBeyondTable(1, r);
  }
  ReportStaleIndex(routine);
  return r;
}

// How the table engine reaches the index engine.
class IndexEngineLayer final : public IndexLayer {
 public:
  bool IndexInUse() override { return IndexOpen(); }
  bool IndexInKeyOrder() override {
    IndexAreaState* st = CurrentIndexState();
    return st != nullptr && !st->natural_order && IndexOpen();
  }
  void IndexSync() override { SyncIndex(false); }
  int32_t IndexNextRec() override { return GuardedMove(_FindNextRec, "_FindNextRec"); }
  int32_t IndexPriorRec() override { return GuardedMove(_FindPriorRec, "_FindPriorRec"); }
  int32_t IndexFirstRec() override { return GuardedMove(FindFirstRec, "FindFirstRec", 1); }
  int32_t IndexLastRec() override { return GuardedMove(FindLastRec, "FindLastRec", -1); }
  bool IndexAtEnd() override {
    // In natural order no tag leads the moves, so the table's own flags answer.
    IndexTag* tag = ControllingTag();
    return tag != nullptr ? tag->at_end : CurrentWorkArea()->table.at_end;
  }
  bool IndexAtStart() override {
    IndexTag* tag = ControllingTag();
    return tag != nullptr ? tag->at_start : CurrentWorkArea()->table.at_start;
  }
  void IndexSetAtStart() override {
    if (IndexTag* tag = SlotTag(1)) tag->at_start = true;
  }
  void IndexSetAtEnd() override {
    if (IndexTag* tag = SlotTag(1)) tag->at_end = true;
  }
  // A change of the index by this program ends the walks being counted.
  void IndexAppendKeys() override {
    EndWalks();
    AppendNewKey();
  }
  void IndexStoreKeys() override {
    StoreKeys(false, 1);
    // After a failed store the record's key is not checked, so the first error is the one that
    // stays.
    if (Errors().ErrorCode != 0) return;
    CheckRecordKey();
    ReportStaleIndex("StoreKeys", true);
  }
  // The qv:: is essential here and in the methods like it: without it the name would mean this
  // method, which would call itself without end.
  void IndexBeforeReplace() override { qv::IndexBeforeReplace(); }
  void IndexAfterReplace() override {
    EndWalks();
    qv::IndexAfterReplace();
  }
  bool Found() override { return Indexes().IndexFound; }
  void SetFound(bool found) override { Indexes().IndexFound = found; }
  void Reindex() override { qv::Reindex(); }
  void IndexCloseArea() override { CloseIndex(); }
  bool OpenDefaultIndex() override { return SetIndexTo(""); }
  std::string IndexDescription(int slot) override { return qv::IndexDescription(slot); }
  std::string KeyText(int slot) override { return KeyTextOf(slot); }
  std::string CurrentKeyText() override {
    IndexAreaState* st = CurrentIndexState();
    if (st == nullptr || !IndexOpen()) return "";
    if (st->natural_order) {
      std::string n = std::to_string(CurrentWorkArea()->table.current_record);
      // Record numbers are padded on the left to ten places, so record 42 gives "Rec:", eight
      // blanks and "42".
      if (n.size() < 10) n.insert(0, 10 - n.size(), ' ');
      return "Rec:" + n;
    }
    return KeyTextOf(1);
  }
  bool Ascending(int slot) override {
    IndexTag* tag = SlotTag(slot);
    // An empty slot answers false as well, so false alone does not prove a descending tag.
    return tag != nullptr && !tag->descending;
  }
  bool SoundexKey(int) override { return false; }
  void SetReadSemaphoreProc(bool on) override { qv::SetReadSemaphoreProc(on); }
  void SetLockSemaphoreProc(bool on) override { qv::SetLockSemaphoreProc(on); }
  bool BulkKeysBegin() override { return qv::BulkKeysBegin(); }
  bool BulkKeysAdd() override { return qv::BulkKeysAdd(); }
  bool BulkKeysEnd(int32_t last) override { return qv::BulkKeysEnd(last); }

 private:
  // The tag that orders the moves; nullptr in natural order.
  static IndexTag* ControllingTag() {
    IndexAreaState* st = CurrentIndexState();
    return st == nullptr || st->natural_order ? nullptr : SlotTag(1);
  }
};

}  // namespace

// Restores the settings and the limits for building; the current slot, the found flag and the
// areas' states are not touched.
void ResetIndexSettings() {
  IndexSettings().SemaphoreDirectory.clear();
  IndexSettings().SemaphoreTimeout = 1820;
  IndexSettings().FlushAnchorWrites = false;
  IndexSettings().ExactFind = false;
  SetBuildProgress(nullptr, 0);
  Indexes().BuildMaxSlots = 8189;
  Indexes().BuildMinMergeItems = 64;
  Indexes().BuildBatchBytes = DefaultBuildBatchBytes();
}

void StartIndexEngine() {
  Indexes().CurrentSlot = 1;
  IndexSettings().ExactFind = false;
  Indexes().IndexFound = false;
  ResetIndexSettings();
  // This drops the states without CloseIndex, so changed anchors are not written. Indexes still
  // open have to be closed before a restart, and pointers from AreaState end here.
  for (auto& a : Indexes().areas) a.reset();
  Hooks().IndexHooks = std::make_unique<IndexEngineLayer>();
}

void EndIndexEngine() {
  // Without the hooks the engine was not started, and there is nothing to close.
  if (Hooks().IndexHooks == nullptr) return;
  const uint8_t before = Areas().CurrentArea;
  try {
    for (int n = 1; n <= kIndexAreas; ++n) {
      // CloseIndex works on the current area, so each area is selected in turn. The one selected
      // before is restored afterwards, also when an error cuts the loop short.
      Areas().CurrentArea = static_cast<uint8_t>(n);
      if (CurrentWorkArea() != nullptr) CloseIndex();
    }
    Areas().CurrentArea = before;
  } catch (const EQuorvinError&) {
    Areas().CurrentArea = before;
    ClearIndexHooks();
  }
}

}  // namespace qv
