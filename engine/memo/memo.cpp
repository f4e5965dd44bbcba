/*
 * Stores, reads, copies and packs the memos of the current work area's table, in dBASE III, dBASE
 * IV and FoxPro layouts. A memo is known by the block it starts at: the writing calls return that
 * number for the table's memo field, with 0 for no memo and, in a dBASE III file, a negative
 * number for one with a length header. Each work area owns its open memo file, while the memo pad,
 * a list of text lines, is shared by GetMemo, which fills it, and CloseMemo, which stores it.
 * Adding or copying a memo locks the file, finds the block, writes the bytes and then updates the
 * file header. The table engine gets here through the hook object that StartMemoStore installs, so
 * that call must come first.
 */
#include "engine/memo/memo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/memo/memo_internal.h"
#include "engine/memo/memostream.h"
#include "engine/memo/memotext.h"
#include "engine/platform/paths.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/table/dbf.h"
#include "engine/table/hooks.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/peekpoke.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// A dBASE III memo's text ends as dBASE III ends it: with two 0x1A (readers
// that take the first as the end see no difference; those that take the
// pair read no padding into the text).
constexpr char kDBase3MemoEnd[] = "\x1A\x1A";

}  // namespace

// The count bounds the loop, so it may be zeroed only after the strings have been cleared.
void MemoPadState::Clear() {
  for (int i = 0; i < count; ++i) lines[i].clear();
  marks.fill(0);
  count = 0;
  pending.clear();
}

namespace {

std::string RecordText() {
  WorkArea* area = CurrentWorkArea();
  return std::to_string(area ? area->table.current_record : 0);
}

// The file is opened shared when the table itself is shared on a network or was reopened after
// exclusive use. An override other than -1 replaces the whole mode, sharing bits included, so it
// has to be applied last.
uint8_t MemoOpenMode(const WorkArea* area) {
  uint8_t mode = platform::fmReadWrite;
  if ((Areas().NetworkLocking && area != nullptr && !area->exclusive) ||
      Locks().ReopenedExclusive) {
    mode = platform::fmReadWrite | platform::fmShareDenyNone;
  }
  if (Areas().OpenModeOverride != -1) mode = static_cast<uint8_t>(Areas().OpenModeOverride);
  return mode;
}

// Appends a stored line to the pad; false when the pad is full.
bool StoreLine(const std::string& line, uint8_t mark) {
  if (MemoPad().count >= MemoPadState::kMaxLines) return false;
  MemoPad().lines[MemoPad().count] = line;
  MemoPad().marks[MemoPad().count] = mark;
  ++MemoPad().count;
  return true;
}

// Cuts a memo's text into pad lines: CR ends a hard line, 0x8D a soft one
// (a line feed right after either is part of the line end); a line that
// reaches 254 characters is wrapped at its last blank, or cut after 253
// characters when it has none. Lines past the pad's end are dropped.
void CutIntoPad(const std::string& text) {
  // Bytes gather in line until a line end or the length limit stores them, so what is left after a
  // wrap starts the next pad line.
  std::string line;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 13 || c == 141) {
      StoreLine(line, c);
      line.clear();
      if (i + 1 < n && text[i + 1] == '\n') ++i;
      continue;
    }
    line.push_back(static_cast<char>(c));
    // With 254 characters gathered and the last blank at index 200, the stored line keeps 201
    // characters, blank included, and the other 53 open the next line.
    if (line.size() < 254) continue;
    std::string rest;
    size_t blank = line.rfind(' ');
    if (blank == std::string::npos) {
      rest = line.substr(253);
      line.resize(253);
    } else {
      rest = line.substr(blank + 1);
      line.resize(blank + 1);
      // Blanks that follow the break stay at the end of the wrapped line.
      if (rest.empty()) {
        // The rest is empty only when the 254th character is itself the blank. The limit of 255
        // then lets one more blank join this line; further blanks start the next one.
        while (i + 1 < n && text[i + 1] == ' ' && line.size() < 255) {
          line.push_back(' ');
          ++i;
        }
      }
    }
    // Mark 0 says that the line was broken here and not in the text, where the mark would be the
    // CR or 0x8D found.
    StoreLine(line, 0);
    line = rest;
  }
  // A text that ends in a line end has nothing left here and so gets no extra empty line.
  if (!line.empty()) StoreLine(line, 0);
}

// Writes data at a position through the table's before-write hook.
uint16_t WriteThroughHook(MemoFile& m, int64_t pos, std::string data) {
  // The data comes in by value because the hook is given a writable pointer: a change it makes
  // reaches the file but not the caller's string. Empty data counts as written.
  if (data.empty()) return platform::kOk;
  MemoBeforeWrite(m, reinterpret_cast<uint8_t*>(data.data()), data.size());
  return m.file.WriteAt(static_cast<uint64_t>(pos), data.data(), data.size());
}

// Reads memo n of `src` in the form the copy rules decide and writes it at
// block `target` of `dst`. Answers the target reference (negative for a
// length-headed memo in a dBASE III file), 0 on failure. Does not touch the
// header or the lock of `dst`.
int32_t CopyMemoData(MemoFile& src, int32_t n, MemoFile& dst, int32_t target) {
  // The source is read with the block size its own layout asks for. The old value goes back before
  // the result is looked at, so a failed read leaves the source unchanged too.
  const uint16_t saved_bs = src.block_size;
  src.block_size = SourceMemoBlockSize(src);
  MemoData data;
  uint16_t code = 0;
  bool ok = ReadMemoData(src, n, true, &data, &code);
  src.block_size = saved_bs;
  if (!ok) return 0;
  // Without a length header the read may bring in padding, so the text ends at its first zero
  // byte. A headed memo may hold zeros and keeps them.
  if (!data.headed) {
    size_t zero = data.bytes.find('\0');
    if (zero != std::string::npos) data.bytes.resize(zero);
  }
  // Widened before multiplying: block 5000000 of 512 bytes lies at 2560000000, beyond 32 bits.
  const int64_t pos = int64_t(target) * dst.block_size;
  if (IsDBase3Memo(dst.memo_type) && !data.headed) {
    data.bytes.append(kDBase3MemoEnd);
    if (WriteThroughHook(dst, pos, std::move(data.bytes)) != platform::kOk) return 0;
    return target;
  }
  // The length is taken now because the next call moves the bytes away.
  const uint32_t len = static_cast<uint32_t>(data.bytes.size());
  if (WriteThroughHook(dst, pos + 8, std::move(data.bytes)) != platform::kOk) return 0;
  // The header goes in after the data, so a failure leaves no header
  // claiming bytes that were never written.
  {
    QuietErrors quiet;
    if (!WriteGroupHeader(dst, pos, len)) return 0;
  }
  // The sign is the only trace in the table that this dBASE III memo has a header, so callers must
  // store the number with its sign.
  return IsDBase3Memo(dst.memo_type) ? -target : target;
}

std::unique_ptr<MemoFile> OpenMemoAt(const std::string& name, uint8_t mode, uint16_t* rc) {
  auto m = std::make_unique<MemoFile>();
  m->name = name;
  // These are only starting values from the settings; OpenMemofile replaces both once the file is
  // open.
  m->memo_type = Dbf().DefaultMemoType;
  m->block_size = Dbf().MemoBlockSize;
  *rc = m->file.Open(name, mode);
  if (*rc != platform::kOk) return nullptr;
  return m;
}

std::string MemoNameFor(const WorkArea* area, const std::string& table_name, uint8_t type) {
  const std::string ext = MemoExtension(type);
  // The companion of the table file as it exists on disk, whose name may
  // differ in case from the one the command gave.
  if (area != nullptr && !area->table.file.Path().empty()) {
    return platform::CompanionName(area->table.file.Path(), ext);
  }
  if (area != nullptr && !area->table.file_name.empty()) {
    return platform::CompanionName(area->table.file_name, ext);
  }
  return table_name + "." + ext;
}

}  // namespace

// ---------------------------------------------------------------------------

uint8_t GetMemoType() {
  // The two special cases are tested before the plain version byte, as that test would not give
  // their layout. A byte that names no memo layout falls back to the default type.
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) return Dbf().DefaultMemoType;
  uint8_t v = area->table.header[0];
  // Perl XBase marks its dBASE IV memo tables with 0x84.
  if (v == 0x84) return mtDBase4;
  // Visual FoxPro tables keep their memos in the FoxPro layout.
  if (area->table.layout == DbfLayout::VisualFoxPro) return mtFoxPro;
  return IsMemoType(v) ? v : Dbf().DefaultMemoType;
}

MemoFile* CurrentMemoFile() {
  WorkArea* area = CurrentWorkArea();
  return area ? area->memo.get() : nullptr;
}

// For callers that cannot go on without a memo file: a null answer has already been reported, so
// they just return. The pointer stays owned by the work area and dies with CloseMemofile.
MemoFile* RequireMemoFile(const std::string& routine) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) {
    ReportError(kErrNoDatabase, " [" + routine + "]");
    return nullptr;
  }
  if (area->memo == nullptr) {
    ReportError(kErrNoMemoField, DbfName() + " No Memo Field [" + routine + "]");
    return nullptr;
  }
  return area->memo.get();
}

void OpenMemofile(const std::string& table_name) {
  Errors().ErrorCode = 0;
  WorkArea* area = CurrentWorkArea();
  const uint8_t type = GetMemoType();
  // Built before the area is checked, which works because MemoNameFor accepts a null area.
  const std::string name = MemoNameFor(area, table_name, type);
  if (area == nullptr) {
    ReportError(kErrNoDatabase, " [USE]");
    return;
  }
  if (area->memo != nullptr) {
    ReportError(kErrMemoAlreadyOpen, name + " [USE]");
    return;
  }
  uint16_t rc = 0;
  const uint8_t mode = MemoOpenMode(area);
  std::unique_ptr<MemoFile> m = OpenMemoAt(name, mode, &rc);
  if (m == nullptr) {
    if (rc == platform::kFileNotFound || rc == platform::kPathNotFound) {
      ReportError(rc, "Memo file not found: " + name + " [USE]");
    } else {
      // A memo file that is there but may not be opened as the table is (a
      // read-only memo file of a table opened to be changed) is told so.
      const bool denied = rc == platform::kAccessDenied || rc == platform::kWriteProtected;
      // The mask drops the sharing bits, so that a shared read-only mode still compares equal to
      // plain reading.
      const bool writing = (mode & 0x0F) != platform::fmRead;
      ReportError(rc, "Memo file cannot be opened" +
                          std::string(denied ? writing ? " for writing (it is read-only)"
                                                       : " (no permission to read it)"
                                             : "") +
                          ": " + name + " [USE]");
    }
    return;
  }
  m->area = area;
  m->memo_type = type;
  m->block_size = ReadMemoBlockSize(*m);
  // The work area owns the file from here on. The deleter travels with the pointer, and every
  // early return above leaves the area without a memo file.
  area->memo = AreaOwned<MemoFile>(m.release(), [](MemoFile* f) { delete f; });
}

void CloseMemofile() {
  Errors().ErrorCode = 0;
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr || area->memo == nullptr) return;
  // Taken out of the area first, so the area has no memo file even when closing fails. The name is
  // copied below because the error message needs it after the object is gone.
  AreaOwned<MemoFile> m = std::move(area->memo);
  area->memo.reset();
  const std::string name = m->name;
  UnlockMemoFile(*m);
  uint16_t rc = m->file.Close();
  m.reset();
  Errors().ErrorCode = rc;
  if (rc != platform::kOk) ReportError(rc, name + " [CloseMemofile]");
}

void CreateMemofile(const std::string& table_name) {
  Errors().ErrorCode = 0;
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) {
    ReportError(kErrNoDatabase, " [CreateMemofile]");
    return;
  }
  // OpenMemofile below refuses an area that still has a memo file, so an open one is closed first.
  CloseMemofile();
  if (Errors().ErrorCode != 0) return;
  // The new file takes the layout the table's version byte asks for, so that
  // reopening it below reads the layout that was written.
  const uint8_t type = GetMemoType();
  const std::string name = MemoNameFor(area, StripExt(table_name), type);
  MakeMemoFile(name, type, Dbf().MemoBlockSize, "CreateMemofile()");
  if (Errors().ErrorCode != 0) return;
  OpenMemofile(StripExt(table_name));
}

bool GetMemo(int32_t n) {
  MemoPad().Clear();
  // Reference 0 means the record has no memo: the pad is left empty, no memo file is needed and
  // the call succeeds.
  if (n == 0) return true;
  MemoFile* m = RequireMemoFile("GetMemo");
  if (m == nullptr) return false;
  MemoData data;
  uint16_t code = 0;
  if (!ReadMemoData(*m, n, false, &data, &code)) {
    if (code == kErrInvalidMemoAddress) {
      ReportError(kErrInvalidMemoAddress, m->name + " Record # " + RecordText() + " [GetMemo]");
    } else {
      ReportError(code, m->name + " [GetMemo]");
    }
    return false;
  }
  // The pad holds text only, so everything from the first 0x1A on is dropped, whatever the layout.
  size_t eof = data.bytes.find('\x1A');
  if (eof != std::string::npos) data.bytes.resize(eof);
  CutIntoPad(data.bytes);
  return true;
}

int32_t CloseMemo(int32_t old) {
  MemoFile* m = RequireMemoFile("CloseMemo");
  if (m == nullptr) return 0;
  int64_t size = 0;
  // Each pad line is stored with CR LF, hence the 2; the pending text gets no line end. Lines of
  // 10 and 5 characters in a dBASE III file give 12 + 7, plus 2 for the end marks, so 21 bytes.
  // This sum must match the text built further down.
  for (int i = 0; i < MemoPad().count; ++i) size += int64_t(MemoPad().lines[i].size()) + 2;
  size += int64_t(MemoPad().pending.size());
  if (IsDBase3Memo(m->memo_type)) size += 2;
  if (size > 0) {
    std::string dir, base, ext;
    SplitName(m->name, dir, base, ext);
    // The division rounds down, so equality is refused too: 3000 bytes give 2 and need at least 3
    // KB free.
    if (DiskFreeKB(dir) <= size / 1024) {
      ReportError(kErrMemoDiskFull, m->name);
      return 0;
    }
  }
  const int64_t p = LockMemoPadAndSeekEOF(*m, "EditMemo/CloseMemo");
  if (p == 0) return 0;
  const int64_t bs = m->block_size;
  const std::string tag = "[EditMemo/CloseMemo]";
  int32_t block = 0;
  bool headed = true;
  if (IsDBase4Memo(m->memo_type)) {
    // The 8 bytes are the memo's header. With 512-byte blocks, 1000 bytes of text give 1008 / 512
    // + 1 = 2 blocks.
    const int64_t needed = (size + 8) / bs + 1;
    if (old > 0) {
      uint8_t head[8] = {};
      // The old memo's blocks are given up only if it starts inside the file, really has a header
      // and is too small for the new text. In each case the old number also goes to
      // AllocateMemoBlocks.
      if (old * bs < MemoFileSize(*m) && m->file.ReadAt(uint64_t(old) * bs, head, 8) == 0 &&
          DecideMemoForm(m->memo_type, head).headed && ReadGroupHeader(*m, old) < needed) {
        ReleaseMemoBlocks(*m, old, DecodeFixed32(head + 4));
      }
    }
    block = AllocateMemoBlocks(*m, needed, old, tag);
    if (block == 0) {
      UnlockMemoFile(*m);
      return 0;
    }
  } else {
    // These layouts do not reuse blocks here: the new memo goes to the end of the file and the old
    // one stays until the file is packed.
    block = static_cast<int32_t>(p / bs);
    headed = IsFoxProMemo(m->memo_type);
  }
  // The length in a memo's header counts text only, without the two end marks of dBASE III.
  const uint32_t data_length = static_cast<uint32_t>(IsDBase3Memo(m->memo_type) ? size - 2 : size);
  if (headed && !WriteGroupHeader(*m, int64_t(block) * bs, data_length)) return 0;
  std::string text;
  text.reserve(size_t(size));
  for (int i = 0; i < MemoPad().count; ++i) {
    text += MemoPad().lines[i];
    text += "\r\n";
  }
  text += MemoPad().pending;
  if (IsDBase3Memo(m->memo_type)) text.append(kDBase3MemoEnd);
  uint16_t rc = WriteThroughHook(*m, int64_t(block) * bs + (headed ? 8 : 0), std::move(text));
  if (rc == platform::kOk) rc = m->file.Flush();
  if (rc != platform::kOk) {
    UnlockMemoFile(*m);
    ReportError(kErrDeviceWriteFault, m->name + "[EditMemo/CloseMemo]");
    return 0;
  }
  // Reached only after the text was written and flushed, so the file header is not moved on for a
  // memo that failed.
  UpdateMemoHeader(*m);
  return block;
}

int32_t AddMemo(const std::string& text_in) {
  // Trailing blanks, line ends and other control characters are cut off. The comparison is
  // unsigned, as letters above 0x7F would otherwise count as negative and be cut too.
  std::string text = text_in;
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ') text.pop_back();
  return AddMemoText(text);
}

int32_t AddMemoText(const std::string& text) {
  // Text of nothing but blanks and control characters makes no memo, and the field gets 0. Other
  // text is stored whole, trailing blanks included.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; }))
    return 0;
  return AddMemoBytes(text);
}

// Stores the bytes as they are, always as a new memo at the end of the file. Empty input answers 0
// without an error, so only the error code tells it from a failure.
int32_t AddMemoBytes(const std::string& bytes) {
  if (bytes.empty()) return 0;
  MemoFile* m = RequireMemoFile("AddMemo");
  if (m == nullptr) return 0;
  if (IsDBase3Memo(m->memo_type)) {
    uint8_t head[8] = {};
    std::memcpy(head, bytes.data(), std::min<size_t>(bytes.size(), sizeof head));
    // Such a memo has no stored length, so a 0x1A inside would cut it short, and first bytes that
    // look like a length header would be read as one. Testing before the lock is taken means there
    // is nothing to undo.
    if (bytes.find('\x1A') != std::string::npos ||
        (bytes.size() >= 8 && DecideMemoForm(m->memo_type, head).headed)) {
      ReportError(kErrInvalidParameter,
                  m->name +
                      " is a dBASE III memo file, whose memos cannot hold these bytes "
                      "(a 0x1A ends a memo there) [AddMemo]");
      return 0;
    }
  }
  const int64_t p = LockMemoPadAndSeekEOF(*m, "AddMemo()");
  if (p == 0) return 0;
  const int64_t bs = m->block_size;
  const int32_t block = static_cast<int32_t>(p / bs);
  const int64_t pos = int64_t(block) * bs;
  uint16_t rc = platform::kOk;
  std::string data = bytes;
  if (IsDBase3Memo(m->memo_type)) {
    data.append(kDBase3MemoEnd);
    // Filled with zeros to whole 512-byte blocks, so that the next memo starts on a block
    // boundary: 600 bytes plus the 2 end marks grow from 602 to 1024.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    rc = WriteThroughHook(*m, pos, std::move(data));
  } else {
    if (!WriteGroupHeader(*m, pos, static_cast<uint32_t>(data.size()))) return 0;
    rc = WriteThroughHook(*m, pos + 8, std::move(data));
  }
  if (rc == platform::kOk) rc = m->file.Flush();
  if (rc != platform::kOk) {
    UnlockMemoFile(*m);
    ReportError(rc, m->name + " [AddMemo]");
    return 0;
  }
  UpdateMemoHeader(*m);
  return block;
}

// Copies memo n of another work area into the current one and answers the reference to store,
// which can be negative. A reference of 0 is passed on as 0 before any file is needed.
int32_t CopyMemo(uint8_t source_area, int32_t n, bool in_place, bool flush) {
  if (n == 0) return 0;
  MemoFile* m = RequireMemoFile("CopyMemo");
  if (m == nullptr) return 0;
  // The area number is an index, so it is checked against both ends before the slot is looked up.
  WorkArea* src_area = source_area >= 1 && source_area <= kWorkAreaSlots
                           ? Areas().WorkAreas[source_area].get()
                           : nullptr;
  if (src_area == nullptr || src_area->memo == nullptr) {
    ReportError(kErrNoMemoField, m->name + " [AppendFrom/CopyTo]");
    return 0;
  }
  const int64_t p = LockMemoPadAndSeekEOF(*m, "CopyMemo()");
  if (p == 0) return 0;
  // In place, the memo keeps its block number, without the sign, and overwrites what stands there;
  // otherwise it goes to the end of the file.
  const int32_t target = in_place ? MemoBlockOf(n) : static_cast<int32_t>(p / m->block_size);
  const int32_t result = CopyMemoData(*src_area->memo.get(), n, *m, target);
  if (result == 0) {
    UnlockMemoFile(*m);
    ReportError(kErrMemoWrite, m->name + " [AppendFrom/CopyTo]");
    return 0;
  }
  UpdateMemoHeader(*m);
  if (flush) m->file.Flush();
  return result;
}

// Works in three stages: copy the memos still referenced to a temporary file, put that file in the
// memo file's place, then write the new references into the table. Until the swap a failure only
// has to delete the temporary file.
void PackMemofile() {
  Errors().ErrorCode = 0;
  MemoFile* m = RequireMemoFile("PackMemofile");
  if (m == nullptr) return;
  WorkArea* area = CurrentWorkArea();
  CreateMemoDescriptor(false);
  std::string dir, base, ext;
  SplitName(m->name, dir, base, ext);
  const int64_t size = MemoFileSize(*m);
  if (DiskFreeKB(dir) < size / 1024) {
    ReportError(kErrPackDiskSpace, m->name + " [PackMemofile]");
    return;
  }
  // Rewriting the references follows the record-lock rule, so a shared
  // table must be covered before anything is changed.
  const bool needs_locks = Areas().NetworkLocking && !area->exclusive && area->lock_state != lsFile;

  const std::string temp_name = ForceExt(m->name, "$$$");
  // The same type and block size as the original, because the packed file is later reopened
  // through the same MemoFile object.
  MakeMemoFile(temp_name, m->memo_type, m->block_size, "PackMemofile");
  if (Errors().ErrorCode != 0) return;
  MemoFile temp;
  temp.name = temp_name;
  temp.memo_type = m->memo_type;
  temp.block_size = m->block_size;
  temp.area = area;
  uint16_t rc = temp.file.Open(temp_name, platform::fmReadWrite | platform::fmShareExclusive);
  if (rc != platform::kOk) {
    ReportError(rc, "Memo file not found: " + temp_name + " [PackMemofile]");
    return;
  }
  // Fits only while the temporary file is open; after its Close below, the error paths delete it
  // directly.
  auto abandon = [&]() {
    temp.file.Close();
    platform::DeleteFile(temp_name);
  };

  // Copy every referenced memo first and collect the new references; the
  // table and the memo file stay as they were until all copies succeeded.
  struct NewRef {
    int32_t record;
    int field;
    int32_t block;
  };
  std::vector<NewRef> refs;
  const int32_t records = area->table.record_count;
  for (int32_t r = 1; r <= records; ++r) {
    for (int f = 1; f <= area->table.field_count; ++f) {
      if (area->table.fields[f - 1].type != 'M') continue;
      const int32_t n = MemoReference(Peek(f, r));
      if (n == 0) continue;
      // The sign only marks a headed memo, so the block is its absolute value. Widening before the
      // minus keeps the lowest 32-bit number from overflowing.
      const int64_t block = n < 0 ? -int64_t(n) : n;
      // A reference must start inside the file: with 512-byte blocks and 10240 bytes, block 19 at
      // 9728 passes and block 20 at 10240 stops the pack.
      if (block * m->block_size >= size - 1) {
        abandon();
        ReportError(kErrInvalidMemoAddress, m->name + " Memo block # " + std::to_string(block) +
                                                " Record # " + std::to_string(r) + " [PackMemo]");
        return;
      }
      // Only records with a memo get here, so records without one need no lock. The check comes
      // now because a missing lock found after the swap would be too late.
      if (needs_locks &&
          std::find(area->lock_list.begin(), area->lock_list.end(), r) == area->lock_list.end()) {
        abandon();
        ReportError(kErrRecordNotLocked, "Record not locked [PackMemofile]");
        return;
      }
      // The end of the temporary file is looked up again for every memo, since the copy before has
      // moved it.
      const int64_t end = LockMemoPadAndSeekEOF(temp, "PackMemofile");
      int32_t nb = end == 0 ? 0 : CopyMemoData(*m, n, temp, int32_t(end / temp.block_size));
      UnlockMemoFile(temp);
      if (nb == 0) {
        abandon();
        ReportError(kErrMemoWrite, m->name + " Memo block # " + std::to_string(block) +
                                       " Record # " + std::to_string(r) + " [PackMemo]");
        return;
      }
      refs.push_back({r, f, nb});
    }
  }
  // CopyMemoData leaves the file header alone, so the count of blocks is written once, when all
  // copies are in.
  if (!MainHeaderWrite(temp, static_cast<uint32_t>(MemoBlockCount(temp)))) {
    abandon();
    ReportError(kErrDeviceWriteFault, m->name + " [PackMemo]");
    return;
  }
  temp.file.Flush();
  // A failed close can mean lost data, so its result decides whether the original may be replaced.
  rc = temp.file.Close();
  if (rc != platform::kOk) {
    platform::DeleteFile(temp_name);
    ReportError(rc, m->name + " [PackMemo]");
    return;
  }

  // Swap the files: the packed one takes the memo file's name in one step.
  const std::string name = m->name;
  const std::string real_name = m->file.Path().empty() ? name : m->file.Path();
  const uint8_t mode = MemoOpenMode(area);
  UnlockMemoFile(*m);
  m->file.Close();
  rc = platform::RenameFile(temp_name, real_name);
  if (rc != platform::kOk) {
    platform::DeleteFile(temp_name);
    // The old file is still there and the table still refers to it, so it is simply opened again.
    // Only if that fails too does the area lose its memo file.
    uint16_t reopen = m->file.Open(real_name, mode);
    if (reopen != platform::kOk) {
      area->memo.reset();  // frees m
    }
    ReportError(rc, "Memo file not found: " + name + " [PackMemofile]");
    return;
  }
  // The references are changed only now, when the file they point into bears the memo file's name.
  for (const NewRef& ref : refs) {
    Poke(MemoReferenceText(ref.block), ref.field, ref.record);
    if (Errors().ErrorCode != 0) break;
  }
  // Kept aside because reopening the file and reading the record can change the error code. It is
  // put back at the end unless a newer error stands there.
  const uint16_t poke_error = Errors().ErrorCode;
  rc = m->file.Open(real_name, mode);
  if (rc != platform::kOk) {
    area->memo.reset();  // frees m
    ReportError(rc, "Memo file not found: " + name + " [PackMemofile]");
    return;
  }
  // The lock went with the old file handle, so the flag must not claim one for the new handle.
  m->locked = false;
  m->block_size = ReadMemoBlockSize(*m);
  // The current record's buffer and image show the new references too.
  const int32_t cur = area->table.current_record;
  // Skipped when no record is current, as in an empty table or past the last record.
  if (cur >= 1 && cur <= area->table.record_count && !area->table.at_end) ReadRecord(cur);
  if (Errors().ErrorCode == 0) Errors().ErrorCode = poke_error;
}

// ---------------------------------------------------------------------------

int64_t LockMemoPadAndSeekEOF(const std::string& tag) {
  MemoFile* m = CurrentMemoFile();
  return m ? LockMemoPadAndSeekEOF(*m, tag) : 0;
}
bool MainHeaderWrite(uint32_t next_free) {
  MemoFile* m = CurrentMemoFile();
  if (m == nullptr) return false;
  // Unlike the other short forms, this one also releases the lock and reports the error when the
  // write fails.
  if (!MainHeaderWrite(*m, next_free)) {
    UnlockMemoFile(*m);
    ReportError(kErrDeviceWriteFault, m->name + " [MainHeaderWrite()]");
    return false;
  }
  return true;
}
void UpdateMemoHeader() {
  if (MemoFile* m = CurrentMemoFile()) UpdateMemoHeader(*m);
}
int64_t ReadGroupHeader(int32_t b) {
  MemoFile* m = CurrentMemoFile();
  return m ? ReadGroupHeader(*m, b) : 0;
}
bool WriteGroupHeader(int64_t p, uint32_t data_length) {
  MemoFile* m = CurrentMemoFile();
  return m ? WriteGroupHeader(*m, p, data_length) : false;
}
int32_t AllocateMemoBlocks(int64_t needed, int32_t old_block, const std::string& tag) {
  MemoFile* m = CurrentMemoFile();
  return m ? AllocateMemoBlocks(*m, needed, old_block, tag) : 0;
}
void ReleaseMemoBlocks(int32_t a, int64_t length) {
  if (MemoFile* m = CurrentMemoFile()) ReleaseMemoBlocks(*m, a, length);
}

namespace {

// Memo n of the current area as stored; false after reporting why it
// cannot be read.
bool ReadMemoOf(int32_t n, MemoData* data) {
  MemoFile* m = RequireMemoFile("MemoText");
  if (m == nullptr) return false;
  uint16_t code = 0;
  // The caller has cleared nothing and need report nothing: each failure is reported here, with
  // the same wording as in GetMemo.
  if (ReadMemoData(*m, n, false, data, &code)) return true;
  if (code == kErrInvalidMemoAddress) {
    ReportError(kErrInvalidMemoAddress, m->name + " Record # " + RecordText() + " [GetMemo]");
  } else {
    ReportError(code, m->name + " [GetMemo]");
  }
  return false;
}

}  // namespace

// Text for reading: a headed memo is cut at its first 0x1A, one without a header is returned as
// ReadMemoData delivers it. No memo and a failed read both give an empty string; the error code
// tells them apart.
std::string MemoTextOf(int32_t n) {
  MemoData data;
  if (n == 0 || !ReadMemoOf(n, &data)) return std::string();
  if (!data.headed) return data.bytes;
  size_t eof = data.bytes.find('\x1A');
  if (eof != std::string::npos) data.bytes.resize(eof);
  return data.bytes;
}

// The counterpart for binary content: a 0x1A inside a headed memo is data here and stays.
std::string MemoBytesOf(int32_t n) {
  MemoData data;
  if (n == 0 || !ReadMemoOf(n, &data)) return std::string();
  return data.bytes;
}

namespace {

// How the table engine reaches the memo store.
class MemoStoreLayer final : public MemoLayer {
 public:
  // The qv:: is needed: inside the class the bare name would find the member itself and not the
  // function of the namespace.
  std::unique_ptr<MemoText> AssignMemo(int32_t* block) override { return qv::AssignMemo(block); }
  void PackMemofile() override { qv::PackMemofile(); }
  void OpenMemofile(const std::string& table_name) override { qv::OpenMemofile(table_name); }
  void CloseMemofile() override { qv::CloseMemofile(); }
  int32_t CopyMemoAppend(uint8_t area, int32_t block) override {
    // The last argument chooses between a new block at the end of the file and the block the memo
    // already has.
    return CopyMemo(area, block, false);
  }
  int32_t CopyMemoInPlace(uint8_t area, int32_t block) override {
    return CopyMemo(area, block, true);
  }
  void CreateMemofile(const std::string& table_name) override { qv::CreateMemofile(table_name); }
  int32_t AddMemo(const std::string& text) override { return qv::AddMemo(text); }
};

}  // namespace

void ResetMemoSettings() {
  MemoPad().Clear();
}

void StartMemoStore() {
  ResetMemoSettings();
  // Assigning the pointer frees a layer installed earlier, so a repeated call just starts afresh
  // with an empty pad.
  Hooks().MemoHooks = std::make_unique<MemoStoreLayer>();
}

}  // namespace qv
