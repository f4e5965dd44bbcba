// The read-ahead window of an open table; readahead.h says when it may be
// used and why.
#include "engine/table/readahead.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/platform/clock.h"
#include "engine/platform/files.h"
#include "engine/table/dbf.h"

namespace qv {

namespace {

uint64_t DataStart(const DbfFile& t) {
  return static_cast<uint64_t>(static_cast<uint16_t>(t.header_length));
}

uint64_t RecordAt(const DbfFile& t, int32_t n) {
  return DataStart(t) + static_cast<uint64_t>(n - 1) * t.record_length;
}

// Whether no byte of the n is above 0x7F. Every window a scan reads passes
// through here once: 64 bytes a step where the processor has 16-byte
// vectors (every x86-64 one), else 32.
bool HasOnlyAscii(const uint8_t* p, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
#if defined(__SSE2__)
  __m128i high = _mm_setzero_si128();
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    high = _mm_or_si128(high, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
  }
  if (_mm_movemask_epi8(high) != 0) return false;
#endif
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    any |= w[0] | w[1] | w[2] | w[3];
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

}  // namespace

const uint8_t* RecordWindow::Find(const DbfFile& t, int32_t n, bool exclusive) const {
  if (count_ == 0 || n < first_ || n - first_ >= count_) return nullptr;
  if (stamp_ != t.file.Changes()) return nullptr;
  if (!exclusive && platform::CoarseTickCount() - read_at_ >= kWindowMaxAgeMs) return nullptr;
  return bytes_.data() + static_cast<size_t>(n - first_) * t.record_length;
}

const uint8_t* RecordWindow::Fill(const DbfFile& t, int32_t n, bool forward) {
  const uint16_t length = t.record_length;
  if (length == 0 || n < 1 || n > t.record_count || !t.file.IsOpen()) {
    Drop();
    return nullptr;
  }
  // A fill that continues the run just read, in its direction, reads twice
  // as much as the last one; anything else starts small again.
  const bool usable = count_ > 0 && stamp_ == t.file.Changes();
  const bool continues = usable && (forward ? n == first_ + count_ : n == first_ - 1);
  const bool in_run = forward && n >= run_first_ && n <= run_last_;
  next_bytes_ = in_run      ? kWindowMaxBytes
                : continues ? std::min(next_bytes_ * 2, kWindowMaxBytes)
                            : kWindowMinBytes;

  const int32_t want = static_cast<int32_t>(std::max<size_t>(1, next_bytes_ / length));
  int32_t first = n;
  int32_t last = n;
  if (forward) {
    last = static_cast<int32_t>(std::min<int64_t>(int64_t{n} + want - 1, t.record_count));
    if (in_run) last = std::min(last, run_last_);
  } else {
    first = static_cast<int32_t>(std::max<int64_t>(int64_t{n} - want + 1, 1));
  }
  const size_t records = static_cast<size_t>(last - first) + 1;
  if (bytes_.size() < records * length) bytes_.resize(records * length);
  size_t got = 0;
  const uint16_t rc = t.file.ReadAt(RecordAt(t, first), bytes_.data(), records * length, &got);
  // A file shorter than its count leaves a short window; only whole records count.
  count_ = static_cast<int32_t>((rc == platform::kOk ? records * length : got) / length);
  first_ = first;
  translated_ = false;
  stamp_ = t.file.Changes();
  read_at_ = platform::CoarseTickCount();
  if (rc != platform::kOk && rc != platform::kReadError) count_ = 0;
  if (n - first_ >= count_) {
    Drop();
    return nullptr;
  }
  return bytes_.data() + static_cast<size_t>(n - first_) * length;
}

void RecordWindow::Translate(const DbfFile& t, int32_t first, int32_t count) {
  const size_t from = static_cast<size_t>(first - first_) * t.record_length;
  const size_t n = static_cast<size_t>(count) * t.record_length;
  if (ready_.size() < from + n) ready_.resize(bytes_.size());
  std::memcpy(ready_.data() + from, bytes_.data() + from, n);
  TranslateRecord(TranslateDirection::AfterRead, ready_page_, DbfRecordHook(), n, t.record_length,
                  ready_.data() + from, &t.untranslated);
}

const uint8_t* RecordWindow::GetTranslated(const DbfFile& t, int32_t n, bool forward,
                                           bool exclusive) {
  if (t.after_read) return nullptr;
  const uint8_t* raw = Get(t, n, forward, exclusive);
  if (raw == nullptr) return nullptr;
  const int page = TextPage(t);
  if (!translated_ || ready_page_ != page) {
    ready_page_ = page;
    translated_ = true;
    // The supported pages share their ASCII half, so a window without other
    // bytes needs no translated copy (most do).
    ascii_only_ = HasOnlyAscii(bytes_.data(), static_cast<size_t>(count_) * t.record_length);
    if (!ascii_only_) Translate(t, first_, count_);
  }
  if (ascii_only_) return raw;
  return ready_.data() + (raw - bytes_.data());
}

uint64_t RecordWindow::BeforeWrite(const DbfFile& t) const {
  return t.file.Changes();
}

void RecordWindow::Written(const DbfFile& t, uint64_t changes_before, uint64_t pos,
                           const void* bytes, size_t n) {
  if (count_ == 0) return;
  if (stamp_ != changes_before || t.file.Changes() != changes_before + 1) {
    Drop();
    return;
  }
  const uint64_t begin = RecordAt(t, first_);
  const uint64_t end = begin + static_cast<uint64_t>(count_) * t.record_length;
  const uint64_t from = std::max(pos, begin);
  const uint64_t to = std::min(pos + n, end);
  if (from < to) {
    std::memcpy(bytes_.data() + (from - begin), static_cast<const uint8_t*>(bytes) + (from - pos),
                static_cast<size_t>(to - from));
    if (translated_ && ascii_only_ &&
        !HasOnlyAscii(bytes_.data() + (from - begin), static_cast<size_t>(to - from))) {
      // The window needs its translated copy from now on.
      ascii_only_ = false;
      Translate(t, first_, count_);
    } else if (translated_ && !ascii_only_) {
      // The records written, translated again from their new bytes.
      const int32_t a = first_ + static_cast<int32_t>((from - begin) / t.record_length);
      const int32_t b = first_ + static_cast<int32_t>((to - 1 - begin) / t.record_length);
      Translate(t, a, b - a + 1);
    }
  }
  stamp_ = t.file.Changes();
}

void RecordWindow::Drop() {
  count_ = 0;
  translated_ = false;
  first_ = 0;
  next_bytes_ = kWindowMinBytes;
}

}  // namespace qv
