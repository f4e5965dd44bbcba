/*
 * Gives byte-wise access to one memo at a time in the current work area's memo file.
 * CreateBlobDescriptor comes first: it finds or allocates the block and fixes where the data
 * starts, and the later calls count the stream's offset from there. Transfers go straight to the
 * file or, when the table has hooks, through the 512-byte window. The state lives in the MemoFile,
 * so opening a second stream discards the first. A written memo is complete only after
 * DestroyBlobDescriptor has stored its length header.
 */
#include "engine/memo/memostream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/memo/memo.h"
#include "engine/memo/memo_internal.h"
#include "engine/platform/codepage.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

constexpr int32_t kPiece = 32767;
constexpr int32_t kWindow = 512;
// Stands for a window that holds nothing; it is low enough that position plus window size still
// fits an int32_t.
constexpr int32_t kNoWindow = 0x7FFFFFFF - kWindow;

void ResetStream(MemoFile& m, bool buffered) {
  StreamState& s = m.stream;
  // A write that is abandoned must not keep other programs out.
  if (s.mode == bsWrite && m.locked) UnlockMemoFile(m);
  s.active = 0;
  s.mode = bsNone;
  s.length = -1;
  s.start = 0;
  s.header_size = 0;
  s.offset = 0;
  s.block = 0;
  s.oem_state = 0;
  s.window_fill = 0;
  s.window_valid = 0;
  s.window_position = kNoWindow;
  s.written = 0;
  // An empty vector is what the read and write calls test to bypass the window, so freeing it also
  // selects direct transfers.
  if (buffered) {
    if (s.window.empty()) s.window.assign(kWindow, 0);
  } else {
    std::vector<uint8_t>().swap(s.window);
  }
}

// Resets the stream before reporting, so a write lock is released and the stream inactive by the
// time the error is raised. The block number is saved first because the reset zeroes it.
void StreamError(MemoFile& m, uint16_t code, const char* op) {
  const int32_t block = m.stream.block;
  WorkArea* area = CurrentWorkArea();
  const int32_t rec = area ? area->table.current_record : 0;
  ResetStream(m, false);
  ReportError(code, std::to_string(block) + " " + m.name + " Record # " + std::to_string(rec) +
                        " [" + op + "]");
}

bool HasZero(const uint8_t* p, size_t n) {
  return std::memchr(p, 0, n) != nullptr;
}

// Writes the window's filled bytes back at their place, through the
// before-write hook.
uint16_t FlushWindow(MemoFile& m) {
  StreamState& s = m.stream;
  if (s.mode != bsWrite || s.window_fill == 0) return 0;
  std::vector<uint8_t> out(s.window.begin(), s.window.begin() + s.window_fill);
  MemoBeforeWrite(m, out.data(), out.size());
  uint16_t rc =
      m.file.WriteAt(uint64_t(s.start) + uint64_t(s.window_position), out.data(), out.size());
  s.window_fill = 0;
  s.window_position = kNoWindow;
  return rc;
}

// Reads data bytes [pos, pos + n) through the window; answers the bytes had.
uint16_t ReadWindowed(MemoFile& m, int64_t pos, uint8_t* dst, int32_t n, int32_t* got) {
  StreamState& s = m.stream;
  *got = 0;
  const int64_t file_size = MemoFileSize(m);
  while (*got < n) {
    // Reloads when pos lies outside the valid bytes. Windows start at multiples of 512 counted
    // from the first data byte, not from the start of the file: pos 1300 loads the window at 1024.
    if (pos < s.window_position || pos >= int64_t(s.window_position) + s.window_valid) {
      s.window_position = int32_t(pos / kWindow * kWindow);
      int64_t want = std::min<int64_t>(kWindow, file_size - (s.start + s.window_position));
      // A known length cuts the last window short, so the hook gets no bytes from behind the memo:
      // with length 1300 the window at 1024 takes 276 bytes.
      if (s.length >= 0) want = std::min<int64_t>(want, s.length - s.window_position);
      s.window_valid = 0;
      if (want <= 0) break;
      size_t had = 0;
      uint16_t rc = m.file.ReadAt(uint64_t(s.start) + uint64_t(s.window_position), s.window.data(),
                                  size_t(want), &had);
      if (rc != 0 && had == 0) return rc;
      MemoAfterRead(m, s.window.data(), had);
      s.window_valid = uint16_t(had);
      // A short read that stops before pos must end the loop, or the copy size below would be zero
      // or negative.
      if (pos >= int64_t(s.window_position) + s.window_valid) break;
    }
    const int32_t in = int32_t(pos - s.window_position);
    const int32_t take = std::min<int32_t>(n - *got, s.window_valid - in);
    std::memcpy(dst + *got, s.window.data() + in, size_t(take));
    *got += take;
    pos += take;
  }
  return 0;
}

// Collects consecutive bytes and writes them out when the window is full or pos no longer follows
// on, which is how a seek takes effect. After 600 bytes from position 0, 512 are in the file and
// 88 wait in the window at 512; a write at 600 is added to them, one at 100 flushes them first.
uint16_t WriteWindowed(MemoFile& m, int64_t pos, const uint8_t* src, int32_t n) {
  StreamState& s = m.stream;
  while (n > 0) {
    if (s.window_fill == kWindow || pos != int64_t(s.window_position) + s.window_fill) {
      if (uint16_t rc = FlushWindow(m)) return rc;
      s.window_position = int32_t(pos / kWindow * kWindow);
      // A write that starts inside a piece keeps the bytes before it.
      const int32_t keep = int32_t(pos - s.window_position);
      std::fill(s.window.begin(), s.window.end(), 0);
      if (keep > 0) {
        size_t had = 0;
        // These bytes pass the after-read hook because the next flush sends them through the
        // before-write hook again. What the read cannot supply stays zero from the fill above.
        m.file.ReadAt(uint64_t(s.start) + uint64_t(s.window_position), s.window.data(),
                      size_t(keep), &had);
        MemoAfterRead(m, s.window.data(), had);
      }
      s.window_fill = uint16_t(keep);
    }
    const int32_t take = std::min<int32_t>(n, kWindow - s.window_fill);
    std::memcpy(s.window.data() + s.window_fill, src, size_t(take));
    s.window_fill = uint16_t(s.window_fill + take);
    src += take;
    n -= take;
    pos += take;
    if (s.window_fill == kWindow) {
      if (uint16_t rc = FlushWindow(m)) return rc;
      s.window_position = int32_t(pos);
    }
  }
  return 0;
}

}  // namespace

void CreateMemoDescriptor(bool buffered) {
  if (MemoFile* m = CurrentMemoFile()) ResetStream(*m, buffered);
}

int32_t CreateBlobDescriptor(bool detect_oem, int32_t n, uint8_t mode) {
  MemoFile* mp = RequireMemoFile("CreateBlobDescriptor");
  if (mp == nullptr) return 0;
  MemoFile& m = *mp;
  StreamState& s = m.stream;
  ResetStream(m, MemoHasHooks(m));
  if (detect_oem) s.oem_state = -1;
  s.block = MemoBlockOf(n);
  s.mode = mode;
  const int64_t bs = m.block_size;
  if (mode == bsRead) {
    // The stream opens although the answer is 0, the same value a failure gives; reads and seeks
    // on it answer 0.
    if (s.block == 0) {
      // No memo: an empty stream.
      s.length = 0;
      s.active = 1;
      return 0;
    }
    const int64_t p = int64_t(s.block) * bs;
    const int64_t size = MemoFileSize(m);
    if (p >= size - 1) {
      StreamError(m, kErrInvalidMemoAddress, "CreateBlobDescriptor");
      return 0;
    }
    uint8_t head[8] = {};
    size_t got = 0;
    uint16_t rc = m.file.ReadAt(uint64_t(p), head, 8, &got);
    // Only FoxPro insists on this read, as its memos are always headed. In the other formats a
    // short text at the end of the file may offer fewer than 8 bytes; it is then treated as
    // unheaded.
    if (IsFoxProMemo(m.memo_type) && rc != 0) {
      StreamError(m, rc, "CreateBlobDescriptor");
      return 0;
    }
    MemoForm form;
    if (got == 8) form = DecideMemoForm(m.memo_type, head);
    if (form.headed) {
      s.length = int32_t(std::min<int64_t>(form.length, 0x7FFFFFFF));
      s.header_size = 8;
      s.start = int32_t(p + 8);
    } else {
      s.header_size = 0;
      s.start = int32_t(p);
    }
  } else if (mode == bsWrite) {
    const int64_t e = LockMemoPadAndSeekEOF(m, "CreateBlobDescriptor");
    if (e == 0) {
      ResetStream(m, false);
      return 0;
    }
    const int32_t old = s.block;
    if (IsDBase4Memo(m.memo_type)) {
      const int64_t needed = 0x7FFFFFFF;  // size unknown: the memo goes to the end
      // A replaced dBASE IV memo gives its blocks back before new ones are requested, but only if
      // it lies inside the file and has a length header to release by. The other formats skip this
      // and take the block at the end of the file.
      if (old != 0 && int64_t(old) * bs < MemoFileSize(m)) {
        uint8_t head[8] = {};
        if (m.file.ReadAt(uint64_t(old) * bs, head, 8) == 0 &&
            DecideMemoForm(m.memo_type, head).headed && ReadGroupHeader(m, old) < needed) {
          ReleaseMemoBlocks(m, old, DecodeFixed32(head + 4));
        }
      }
      s.block = AllocateMemoBlocks(m, needed, old, " [CreateBlobDescriptor]");
      if (s.block == 0) {
        ResetStream(m, false);
        return 0;
      }
    } else {
      s.block = int32_t(e / bs);
    }
    s.header_size = 8;
    // The 8 bytes before the data are left for the length header, which has to wait until the
    // length is known: block 5 of 512 bytes has its data from 2568.
    s.start = int32_t(int64_t(s.block) * bs + 8);
  } else {
    ResetStream(m, false);
    return 0;
  }
  s.active = 1;
  return IsDBase3Memo(m.memo_type) ? -s.block : s.block;
}

// A failure in a later piece answers 0 for the whole call and ends the stream, even if earlier
// pieces already reached the buffer.
int32_t ReadBlobStream(void* buffer, int32_t count) {
  MemoFile* mp = CurrentMemoFile();
  if (mp == nullptr) return 0;
  MemoFile& m = *mp;
  StreamState& s = m.stream;
  if (!s.active || s.mode != bsRead || count <= 0) return 0;
  const int64_t avail = MemoFileSize(m) - (int64_t(s.start) + s.offset);
  int64_t want = std::min<int64_t>(count, avail);
  if (s.length >= 0) want = std::min<int64_t>(want, int64_t(s.length) - s.offset);
  if (want <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < want) {
    const int32_t piece = int32_t(std::min<int64_t>(want - total, kPiece));
    uint8_t* p = out + total;
    int32_t got = 0;
    if (!s.window.empty()) {
      uint16_t rc = ReadWindowed(m, int64_t(s.offset) + total, p, piece, &got);
      if (rc != 0) {
        StreamError(m, rc, "ReadBlobStream");
        return 0;
      }
    } else {
      size_t had = 0;
      uint16_t rc = m.file.ReadAt(uint64_t(s.start) + uint64_t(s.offset) + uint64_t(total), p,
                                  size_t(piece), &had);
      if (rc != 0 && had == 0) {
        StreamError(m, rc, "ReadBlobStream");
        return 0;
      }
      got = int32_t(had);
    }
    bool ended = false;
    if (s.length == -1) {
      // A text memo ends at its 0x1A.
      if (auto* eof = static_cast<uint8_t*>(std::memchr(p, 0x1A, size_t(got)))) {
        got = int32_t(eof - p);
        ended = true;
      }
    }
    // The first bytes transferred decide for the whole stream: text is
    // converted, binary data (it holds a zero byte) is passed unchanged to
    // the end, whatever later pieces look like.
    if (s.oem_state == -1 && got > 0) s.oem_state = HasZero(p, size_t(got)) ? 0 : 1;
    if (s.oem_state == 1) {
      // Memo text is in the table's code page, like its records.
      if (const WorkArea* area = CurrentWorkArea())
        TableToAnsi(area->table, reinterpret_cast<char*>(p), size_t(got));
    }
    total += got;
    if (ended) {
      s.offset += total;
      // With the length now known, later reads stop here and a seek from the end needs no scan.
      s.length = s.offset;
      return total;
    }
    if (got < piece) break;
  }
  s.offset += total;
  return total;
}

int32_t WriteBlobStream(const void* buffer, int32_t count) {
  MemoFile* mp = CurrentMemoFile();
  if (mp == nullptr) return 0;
  MemoFile& m = *mp;
  StreamState& s = m.stream;
  if (!s.active || s.mode != bsWrite || count <= 0) return 0;
  if (s.length > 0) count = std::min(count, s.length - s.offset);
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t total = 0;
  std::vector<uint8_t> piece_buf;
  while (total < count) {
    const int32_t piece = std::min(count - total, kPiece);
    // Conversion works in place, so it is done on a copy and the caller's buffer stays unchanged.
    piece_buf.assign(in + total, in + total + piece);
    if (s.oem_state == -1) s.oem_state = HasZero(piece_buf.data(), piece_buf.size()) ? 0 : 1;
    if (s.oem_state == 1) {
      char* c = reinterpret_cast<char*>(piece_buf.data());
      if (const WorkArea* area = CurrentWorkArea()) AnsiToTable(area->table, c, piece_buf.size());
    }
    const int64_t pos = int64_t(s.offset) + total;
    uint16_t rc = 0;
    if (!s.window.empty()) {
      rc = WriteWindowed(m, pos, piece_buf.data(), piece);
    } else {
      rc = m.file.WriteAt(uint64_t(s.start) + uint64_t(pos), piece_buf.data(), piece_buf.size());
    }
    if (rc != 0) {
      StreamError(m, rc, "WriteBlobStream");
      return 0;
    }
    total += piece;
  }
  s.offset += total;
  // Writing 1000 bytes, seeking to 0 and writing 10 leaves offset 10 but written 1000, which is
  // the length to record.
  s.written = std::max(s.written, s.offset);
  return total;
}

// Holds the offset between 0 and 0x7FFFFFFF, not within the memo's length. Bytes waiting in the
// window can stay there, because the next write notices the jump and flushes them.
int32_t SeekBlobStream(int32_t a, int origin) {
  MemoFile* mp = CurrentMemoFile();
  if (mp == nullptr) return 0;
  StreamState& s = mp->stream;
  if (!s.active || s.mode == bsNone || s.block == 0) return 0;
  int64_t r = s.offset;
  switch (origin) {
    case 0:
      r = a;
      break;
    case 1:
      r = int64_t(a) + s.offset;
      break;
    case 2:
      if (s.length < 0 && s.mode == bsRead) {
        // Read to the text's 0x1A to learn its length, then come back.
        const int32_t offset = s.offset;
        // The scan goes through ReadBlobStream, which may settle the conversion on the way;
        // restoring the state leaves that decision to the first real transfer.
        const int32_t oem = s.oem_state;
        std::vector<uint8_t> scratch(4096);
        while (s.active && s.length < 0) {
          // Nothing read means an error, which made the stream inactive, a 0x1A found at once,
          // which set the length, or the end of the file without one, where the offset is the
          // length.
          if (ReadBlobStream(scratch.data(), int32_t(scratch.size())) == 0) {
            if (s.active && s.length < 0) s.length = s.offset;
          }
        }
        if (!s.active) return 0;
        s.offset = offset;
        s.oem_state = oem;
      }
      // With length 100, a = -10 gives 90. A stream being written has no length yet and stays at
      // its offset.
      r = s.length >= 0 ? int64_t(a) + s.length : s.offset;
      break;
    default:
      break;
  }
  if (r < 0) r = 0;
  if (r > 0x7FFFFFFF) r = 0x7FFFFFFF;
  s.offset = int32_t(r);
  return s.offset;
}

void DestroyBlobDescriptor() {
  MemoFile* mp = CurrentMemoFile();
  if (mp == nullptr) return;
  MemoFile& m = *mp;
  StreamState& s = m.stream;
  if (s.active && s.mode == bsWrite) {
    // The order matters: data first, then the length header, then the file header, whose block
    // count depends on the size the file has reached.
    uint16_t rc = FlushWindow(m);
    if (rc != 0) {
      StreamError(m, rc, "WriteBlobStream");
      return;
    }
    // The header records every byte written, even after a seek backwards;
    // an empty stream still leaves a valid (empty) memo behind its block.
    const int32_t length = std::max(s.written, s.offset);
    if (WriteGroupHeader(m, int64_t(s.block) * m.block_size, uint32_t(length))) {
      UpdateMemoHeader(m);
      m.file.Flush();
    }
  }
  // If the length header could not be written, this reset is what releases the lock.
  ResetStream(m, false);
}

}  // namespace qv
