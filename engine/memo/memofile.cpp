#include "engine/memo/memofile.h"

#include <algorithm>
#include <cstring>

#include "engine/memo/memo_internal.h"
#include "engine/platform/clock.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/table/locks.h"
#include "engine/table/locks_internal.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

constexpr uint32_t kLockOffset = 10;
// Ten pauses of 2 ms lie between eleven tries, so a writer waits about 20 ms plus the time of the
// lock calls before it gives up.
constexpr int kLockAttempts = 11;
// The largest block number that fits an int32_t reference; a request for this many blocks stands
// for a memo of unknown size.
constexpr int64_t kMaxBlocks = 0x7FFFFFFF;

// Reports a failure of a write or read in progress: the lock byte goes first.
void Fail(MemoFile& m, uint16_t code, const std::string& message) {
  UnlockMemoFile(m);
  ReportError(code, message);
}

bool Shared(const MemoFile& m) {
  if (!Areas().NetworkLocking) return false;
  return m.area == nullptr || !m.area->exclusive;
}

// Reads the [next, count] pair at the start of block b (little-endian).
bool ReadPair(MemoFile& m, int64_t b, uint32_t* next, uint32_t* count) {
  uint8_t buf[8] = {};
  if (m.file.ReadAt(static_cast<uint64_t>(b) * m.block_size, buf, 8) != platform::kOk) return false;
  *next = DecodeFixed32(buf);
  *count = DecodeFixed32(buf + 4);
  return true;
}

bool WritePair(MemoFile& m, int64_t b, uint32_t next, uint32_t count) {
  uint8_t buf[8];
  EncodeFixed32(buf, next);
  EncodeFixed32(buf + 4, count);
  return m.file.WriteAt(static_cast<uint64_t>(b) * m.block_size, buf, 8) == platform::kOk;
}

// Changes only the link and leaves the group's block count as it is. On block 0 the same four
// bytes are the header's next-free pointer, so the head of the chain can be relinked like any
// other group.
bool WriteNext(MemoFile& m, int64_t b, uint32_t next) {
  uint8_t buf[4];
  EncodeFixed32(buf, next);
  return m.file.WriteAt(static_cast<uint64_t>(b) * m.block_size, buf, 4) == platform::kOk;
}

// Pieces are counted from the start of the buffer: 1100 bytes reach the hook as 512, 512 and 76.
// Callers that split a memo must therefore split it at multiples of 512, or the hook would see
// other pieces on reading than on writing.
void RunHook(const DbfRecordHook& hook, uint8_t* data, size_t n) {
  if (!hook) return;
  for (size_t pos = 0; pos < n; pos += 512) {
    hook(data + pos, static_cast<uint16_t>(std::min<size_t>(512, n - pos)));
  }
}

}  // namespace

bool IsMemoType(uint8_t t) {
  return t == mtDBase3 || t == mtDBase4 || t == mtDBase4Sql || t == mtFoxPro;
}

uint16_t ReadMemoBlockSize(MemoFile& m) {
  if (IsDBase3Memo(m.memo_type)) return 512;
  uint8_t h[24] = {};
  if (IsFoxProMemo(m.memo_type)) {
    m.file.ReadAt(0, h, 8);
    uint16_t bs = DecodeFixed16BE(h + 6);
    return bs == 0 ? 64 : bs;
  }
  m.file.ReadAt(0, h, 24);
  uint16_t bs = DecodeFixed16(h + 20);
  return bs == 0 ? 512 : bs;
}

uint16_t SourceMemoBlockSize(MemoFile& m) {
  if (IsDBase3Memo(m.memo_type)) return 512;
  uint8_t h[24] = {};
  if (IsFoxProMemo(m.memo_type)) {
    if (m.file.ReadAt(0, h, 8) != platform::kOk) return 64;
    uint16_t bs = DecodeFixed16BE(h + 6);
    return bs == 0 ? 64 : bs;
  }
  if (m.file.ReadAt(0, h, 24) != platform::kOk) return 512;
  // Without these two bytes the size at offset 20 is not believed: a header that says 1024 there
  // is still read in blocks of 512.
  if (h[18] != 0x02 || h[19] != 0x01) return 512;
  uint16_t bs = DecodeFixed16(h + 20);
  return bs == 0 ? 512 : bs;
}

int64_t MemoFileSize(const MemoFile& m) {
  uint64_t size = 0;
  if (m.file.Size(&size) != platform::kOk) return 0;
  return static_cast<int64_t>(size);
}

int64_t MemoBlockCount(const MemoFile& m) {
  int64_t size = MemoFileSize(m);
  // 1025 bytes in blocks of 512 give 3. Even an empty file counts as one block, so the next-free
  // pointer derived from this can't be 0 and point at the header.
  int64_t n = size / m.block_size + (size % m.block_size ? 1 : 0);
  return std::max<int64_t>(n, 1);
}

// Leading NULs are skipped like spaces, so a field of binary zeros also means no memo.
int32_t MemoReference(const std::string& field_text) {
  size_t i = 0;
  while (i < field_text.size() && (field_text[i] == ' ' || field_text[i] == '\0')) ++i;
  if (i == field_text.size()) return 0;
  return TextToLong(field_text.substr(i));
}

std::string MemoReferenceText(int32_t block) {
  return IntToText(block, 10);
}

MemoForm DecideMemoForm(uint8_t memo_type, const uint8_t head[8]) {
  MemoForm f;
  if (IsFoxProMemo(memo_type)) {
    f.headed = true;
    f.length = DecodeFixed32BE(head + 4);
  } else if (head[0] == 0xFF && head[1] == 0xFF && head[2] == 8 && head[3] == 0) {
    f.headed = true;
    // The stored total includes the eight header bytes: FF FF 08 00 14 00 00 00 says 20, which
    // leaves 12 data bytes. A total below 8 becomes an empty memo instead of a negative length.
    f.length = std::max<int64_t>(int64_t(DecodeFixed32(head + 4)) - 8, 0);
  }
  return f;
}

// ---------------------------------------------------------------------------

bool LockMemoFile(MemoFile& m) {
  if (!Shared(m)) {
    m.locked = true;
    return true;
  }
  // Another program holds the byte only for the few writes of one memo, so
  // a few quick attempts come first; then the lock waits as the record and
  // append locks do (LockRetries, LockWaitSecs, LockFailedProc).
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(2);
    if (LockBytes(false, m.file, kLockOffset, 1) == 0) {
      m.locked = true;
      return true;
    }
  }
  m.locked = LockWithRetry(m.file, kLockOffset, 1);
  return m.locked;
}

bool UnlockMemoFile(MemoFile& m) {
  if (!m.locked) return true;
  // Cleared before the unlock is tried, so a second call finds nothing to do and answers true.
  // Error paths can thus call this without knowing whether the lock is still held.
  m.locked = false;
  if (!Shared(m)) return true;
  return LockBytes(true, m.file, kLockOffset, 1) == 0;
}

namespace {

// Why the file cannot take a write as a memo file of its layout, or empty:
// it is reached through a link it was not named by, or its header is not a
// memo header (a text file under a memo file's name would lose its first
// bytes to the next-free-block number).
std::string WriteRefusal(MemoFile& m) {
  if (m.file.Linked())
    return " is a symbolic link; memo files are written only under their own name";
  // The header before the size: another program's write lengthens the file
  // before it raises the header's number, never after.
  uint8_t h[24] = {};
  const bool read = m.file.ReadAt(0, h, sizeof h) == platform::kOk;
  const int64_t size = MemoFileSize(m);
  const int64_t header = IsDBase4Memo(m.memo_type) ? 24 : 512;
  if (size == 0) return std::string();  // an empty file has nothing to lose
  if (!read || size < header) return " is not a memo file (shorter than a memo header)";
  const uint32_t next = IsFoxProMemo(m.memo_type) ? DecodeFixed32BE(h) : DecodeFixed32(h);
  const uint16_t bs = m.block_size == 0 ? 512 : m.block_size;
  const int64_t blocks = size / bs + (size % bs ? 1 : 0);
  // The next free block lies inside the file or just past its end; a
  // program that pads its files may leave it lower, never higher.
  if (int64_t{next} > blocks + 1)
    return " is not a memo file (its header's next free block " + std::to_string(next) +
           " lies beyond its " + std::to_string(blocks) + " blocks)";
  return std::string();
}

}  // namespace

int64_t LockMemoPadAndSeekEOF(MemoFile& m, const std::string& tag) {
  if (!m.header_checked) {
    const std::string why = WriteRefusal(m);
    if (!why.empty()) {
      ReportError(m.file.Linked() ? uint16_t{platform::kAccessDenied} : uint16_t{kErrMemoWrite},
                  m.name + why + "; nothing was written [" + tag + "]");
      return 0;
    }
    m.header_checked = true;
  }
  if (!LockMemoFile(m)) {
    ReportError(kErrMemoLock, m.name + " [" + tag + "]");
    return 0;
  }
  int64_t size = MemoFileSize(m);
  if (IsDBase3Memo(m.memo_type) && size == 513) return 513;
  // The header block is never handed out, whatever the file says its size is.
  int64_t header_end = IsDBase4Memo(m.memo_type) ? m.block_size : 512;
  header_end = (header_end + m.block_size - 1) / m.block_size * m.block_size;
  int64_t end = std::max(size, header_end);
  end = (end + m.block_size - 1) / m.block_size * m.block_size;
  if (end > size) {
    std::vector<uint8_t> zeros(static_cast<size_t>(end - size), 0);
    uint16_t rc = m.file.WriteAt(static_cast<uint64_t>(size), zeros.data(), zeros.size());
    if (rc != platform::kOk) {
      Fail(m, rc, m.name + " [LockMemoPadAndSeekEOF]");
      return 0;
    }
  }
  return end;
}

bool MainHeaderWrite(MemoFile& m, uint32_t next_free) {
  uint8_t buf[4];
  if (IsFoxProMemo(m.memo_type)) {
    EncodeFixed32BE(buf, next_free);
  } else {
    EncodeFixed32(buf, next_free);
  }
  return m.file.WriteAt(0, buf, 4) == platform::kOk;
}

void UpdateMemoHeader(MemoFile& m) {
  if (!MainHeaderWrite(m, static_cast<uint32_t>(MemoBlockCount(m)))) {
    Fail(m, kErrDeviceWriteFault, m.name + " [UpdateMemoHeader()]");
    return;
  }
  if (!UnlockMemoFile(m)) ReportError(kErrMemoUnlock, m.name);
}

int64_t ReadGroupHeader(MemoFile& m, int32_t b) {
  uint8_t buf[8];
  if (m.file.ReadAt(static_cast<uint64_t>(b) * m.block_size, buf, 8) != platform::kOk) {
    Fail(m, kErrDeviceReadFault, m.name + " [ReadGroupHeader()]");
    return 0;
  }
  return DecodeFixed32(buf + 4) / m.block_size + 1;
}

bool WriteGroupHeader(MemoFile& m, int64_t p, uint32_t data_length) {
  if (p <= 0) return true;
  uint8_t buf[8];
  if (IsFoxProMemo(m.memo_type)) {
    EncodeFixed32BE(buf, 1);
    EncodeFixed32BE(buf + 4, data_length);
  } else {
    buf[0] = 0xFF;
    buf[1] = 0xFF;
    buf[2] = 8;
    buf[3] = 0;
    EncodeFixed32(buf + 4, data_length + 8);
  }
  if (m.file.WriteAt(static_cast<uint64_t>(p), buf, 8) != platform::kOk) {
    Fail(m, kErrDeviceWriteFault, m.name + " [WriteGroupHeader()]");
    return false;
  }
  return true;
}

void ReleaseMemoBlocks(MemoFile& m, int32_t a, int64_t length) {
  const std::string tag = " [EditMemo/CloseMemo]";
  if (!IsDBase4Memo(m.memo_type) || a <= 0 || length <= 0) return;
  // The blocks the bytes really cover; one more would belong to the memo
  // that follows.
  const int64_t k = (length + m.block_size - 1) / m.block_size;
  const int64_t e = MemoBlockCount(m);
  if (a >= e) return;
  uint8_t h[24];
  if (m.file.ReadAt(0, h, 24) != platform::kOk) {
    Fail(m, kErrDeviceReadFault, m.name + tag);
    return;
  }
  const int64_t f = DecodeFixed32(h);
  if (f == e) return;  // no free chain to join
  bool ok = true;
  if (f < a) {
    // The chain ascends; link the run in after the last group before it.
    int64_t cur = f;
    for (int steps = 0; steps <= 100; ++steps) {
      uint32_t next = 0, count = 0;
      if (!ReadPair(m, cur, &next, &count)) {
        Fail(m, kErrDeviceReadFault, m.name + tag);
        return;
      }
      if (a < int64_t(next)) {
        ok = WriteNext(m, cur, static_cast<uint32_t>(a)) &&
             WritePair(m, a, next, static_cast<uint32_t>(k));
        break;
      }
      if (int64_t(next) <= cur || int64_t(next) >= e) break;  // end of a usable chain
      cur = next;
    }
  } else {
    ok = MainHeaderWrite(m, static_cast<uint32_t>(a)) &&
         WritePair(m, a, static_cast<uint32_t>(f), static_cast<uint32_t>(k));
  }
  if (!ok) Fail(m, kErrDeviceWriteFault, m.name + tag);
}

int32_t AllocateMemoBlocks(MemoFile& m, int64_t needed, int32_t old_block, const std::string& tag) {
  if (!IsDBase4Memo(m.memo_type)) return 0;
  const int64_t e = MemoBlockCount(m);
  const int64_t bs = m.block_size;
  if (old_block > 0 && old_block < e) {
    uint8_t head[8];
    if (m.file.ReadAt(uint64_t(old_block) * bs, head, 8) != platform::kOk) {
      Fail(m, kErrDeviceReadFault, m.name + tag);
      return 0;
    }
    if (head[0] == 0xFF && head[1] == 0xFF) {
      int64_t len = DecodeFixed32(head + 4);
      // The old memo never owns blocks past the end of the file, whatever
      // its header claims; a bigger claim would hand out the memos behind it.
      const int64_t o = std::min((len - 8) / bs + 1, e - old_block);
      if (o >= needed) {
        if (o > needed) ReleaseMemoBlocks(m, int32_t(old_block + needed), (o - needed) * bs);
        return old_block;
      }
    }
  }
  // Walk the chain from the header, which counts as a group of no blocks.
  int64_t c = 0;
  int64_t last_group = 0;
  int steps = 0;
  for (;;) {
    uint32_t next = 0, count = 0;
    if (!ReadPair(m, c, &next, &count)) {
      Fail(m, kErrDeviceReadFault, m.name + tag);
      return 0;
    }
    if (c != 0 && (next & 0xFFFF) == 0xFFFF) break;  // a memo, not a free run
    last_group = c;
    // A run never reaches past the end of the file, whatever it claims.
    if (c != 0 && int64_t(count) > e - c) count = uint32_t(e - c);
    if (c != 0 && int64_t(count) >= needed) {
      if (int64_t(count) > needed) {
        ReleaseMemoBlocks(m, int32_t(c + needed), (int64_t(count) - needed) * bs);
      }
      return int32_t(c);
    }
    ++steps;
    if (steps > 100 || int64_t(next) >= e || int64_t(next) <= c) break;
    c = next;
  }
  // The pointer past the new memo; a memo of unknown size (a stream) has no
  // such place, and closing it renews the header anyway.
  if (needed >= kMaxBlocks) return int32_t(e);
  const int64_t end = std::min(e + needed, kMaxBlocks);
  if (!WriteNext(m, last_group, uint32_t(end)) ||
      (steps > 100 && !MainHeaderWrite(m, uint32_t(end)))) {
    Fail(m, kErrDeviceWriteFault, m.name + tag);
    return 0;
  }
  return int32_t(e);
}

bool MemoHasHooks(const MemoFile& m) {
  return m.area != nullptr && (m.area->table.before_write || m.area->table.after_read);
}

void MemoBeforeWrite(const MemoFile& m, uint8_t* data, size_t n) {
  if (m.area != nullptr) RunHook(m.area->table.before_write, data, n);
}

void MemoAfterRead(const MemoFile& m, uint8_t* data, size_t n) {
  if (m.area != nullptr) RunHook(m.area->table.after_read, data, n);
}

bool ReadMemoData(MemoFile& m, int32_t n, bool by_sign, MemoData* out, uint16_t* code) {
  out->bytes.clear();
  out->headed = false;
  const int64_t block = n < 0 ? -int64_t(n) : n;
  const int64_t pos = block * m.block_size;
  const int64_t size = MemoFileSize(m);
  if (pos >= size - 1) {
    *code = kErrInvalidMemoAddress;
    return false;
  }
  uint8_t head[8] = {};
  size_t got = 0;
  m.file.ReadAt(uint64_t(pos), head, 8, &got);
  if (got == 0) {
    *code = kErrDeviceReadFault;
    return false;
  }
  MemoForm form;
  if (by_sign && IsDBase3Memo(m.memo_type)) {
    if (n < 0) {
      form = DecideMemoForm(m.memo_type, head);
      if (!form.headed || got < 8) {
        *code = kErrMemoWrite;
        return false;
      }
    }
  } else if (got == 8) {
    form = DecideMemoForm(m.memo_type, head);
  }
  if (form.headed) {
    out->headed = true;
    int64_t len = std::min<int64_t>(form.length, size - (pos + 8));
    if (len < 0) len = 0;
    out->bytes.resize(size_t(len));
    if (len > 0 &&
        m.file.ReadAt(uint64_t(pos + 8), out->bytes.data(), size_t(len)) != platform::kOk) {
      *code = kErrDeviceReadFault;
      return false;
    }
    MemoAfterRead(m, reinterpret_cast<uint8_t*>(out->bytes.data()), out->bytes.size());
    return true;
  }
  // Text closed by 0x1A: read a double block at a time until the marker.
  int64_t at = pos;
  std::vector<uint8_t> buf(1024);
  while (at < size) {
    size_t want = size_t(std::min<int64_t>(1024, size - at));
    if (m.file.ReadAt(uint64_t(at), buf.data(), want) != platform::kOk) {
      *code = kErrDeviceReadFault;
      return false;
    }
    MemoAfterRead(m, buf.data(), want);
    auto end = std::find(buf.begin(), buf.begin() + want, uint8_t(0x1A));
    out->bytes.append(reinterpret_cast<const char*>(buf.data()), size_t(end - buf.begin()));
    if (end != buf.begin() + want) break;
    at += int64_t(want);
  }
  return true;
}

}  // namespace qv
