// The read-ahead window of an open table: the raw bytes (the file's code
// page, deletion flag included) of a run of consecutive records, read with
// one positioned read, from which natural-order moves (GoTop, SKIP forward
// and back, GoBottom) and Peek take their records instead of reading the
// file once per record.
//
// When the window may be used, and why that keeps every promise of fresh
// data (doc/dbf_format.md, section "Reading ahead", says the same for other
// readers):
//
// - Only natural-order steps and Peek read through the window. GO, SKIP(0),
//   Dbf4RawGo, the indexed moves and REPLACE's re-read of the stored record
//   read the file itself, and such a read also drops the window, so the next
//   step starts from the file again.
// - Anything this open does that may make earlier reads stale for it makes
//   the window unusable: every lock taken (record, append, whole file, the
//   table byte), every write, truncation, reopen or close of the file. The
//   file layer counts these (File::Changes); a window filled under another
//   count is never used. A lock therefore always leads to a fresh read.
// - Writes of this work area's own records (REPLACE, APPEND, DeleteRec,
//   RecallRec, Poke, header rewrites) are copied into the window as they go
//   to the file, so the window stays exact and needs no re-reading.
// - An exclusive table cannot change behind the work area's back, so its
//   window is used for as long as it covers the records asked for.
// - In a shared table, another program's changes to records the window
//   already holds may be seen one window late. Such a read takes no lock, and
//   another program's unlocked write is not ordered with it in any case:
//   reading the record a little earlier, when the window was filled, is a
//   result the one-read-per-record algorithm could have given as well. To
//   keep "a little" short for slow readers (a grid browsed by hand), a
//   shared table's window is used only for kWindowMaxAgeMs after it was read
//   (looked at once per move, and again after a filter or while procedure).
// - Records another program appended are found when a scan reaches the end
//   of the records it knows: the step beyond the known count refreshes the
//   count from the file size (never every step), and the window never holds
//   records beyond the known count.
//
// The window starts small after every jump or invalidation and doubles with
// each refill that continues a run in the same direction, up to
// kWindowMaxBytes: a scan soon reads large blocks, while a program that locks
// every record (and so drops the window at every step) reads one small block
// per record, close to the one record per read it would read without it. A
// reader that knows it is about to read a run of records forward (a worker
// of a parallel scan, with its range) says so: the window then reads the
// largest blocks from the run's first record on, and none beyond its last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

struct DbfFile;

// Largest window, and the first one after a jump or an invalidation (both
// rounded down to whole records, at least one record).
constexpr size_t kWindowMaxBytes = 128 * 1024;
constexpr size_t kWindowMinBytes = 4 * 1024;
// How long a shared table's window may be used after it was read.
constexpr uint32_t kWindowMaxAgeMs = 250;

class RecordWindow {
 public:
  // The raw bytes of record n when the window holds them and may still be
  // used (see above); nullptr otherwise. `exclusive`: the work area has the
  // table to itself.
  const uint8_t* Find(const DbfFile& t, int32_t n, bool exclusive) const;
  // Reads a window holding record n and the records after it (forward) or
  // before it (backward), never beyond t.record_count, and answers record
  // n's bytes; nullptr when the read failed or the file ends before record n
  // (the caller then reads the record alone and reports what went wrong).
  const uint8_t* Fill(const DbfFile& t, int32_t n, bool forward);
  // Find, then Fill when the window does not hold record n.
  const uint8_t* Get(const DbfFile& t, int32_t n, bool forward, bool exclusive) {
    const uint8_t* p = Find(t, n, exclusive);
    return p != nullptr ? p : Fill(t, n, forward);
  }
  // Get, but record n as it comes into the record buffer: translated from
  // the table's code page, the whole window at once on first use. nullptr
  // when the table has an after-read hook (which must see every read record
  // itself) or when Get gives nullptr.
  const uint8_t* GetTranslated(const DbfFile& t, int32_t n, bool forward, bool exclusive);
  // GetTranslated forward, and *held: the records from n on that the window
  // holds (n's included), whose bytes follow n's one record length apart,
  // ready as they come into the record buffer. For a reader that looks at
  // the bytes of many records without reading each into the buffer; they
  // stay valid until the next call on the window.
  const uint8_t* GetTranslatedRun(const DbfFile& t, int32_t n, bool exclusive, int32_t* held) {
    const uint8_t* p = GetTranslated(t, n, true, exclusive);
    *held = p != nullptr ? count_ - (n - first_) : 0;
    return p;
  }

  // The change count of the table file before this open writes to it; hand
  // it to Written after the write.
  uint64_t BeforeWrite(const DbfFile& t) const;
  // `n` bytes this open wrote at file position `pos`: copied into the window
  // when it was usable before the write and the write was the only change
  // since, so that it stays usable; otherwise the window is dropped.
  void Written(const DbfFile& t, uint64_t changes_before, uint64_t pos, const void* bytes,
               size_t n);

  // The records first to last are about to be read forward, one after the
  // other: a forward fill at a record of the run reads kWindowMaxBytes at
  // once and nothing beyond `last`. Until the next call (a later jump out of
  // the run fills as ever).
  void ExpectRun(int32_t first, int32_t last) {
    run_first_ = first;
    run_last_ = last;
  }

  // Forgets the records held; the next fill starts small.
  void Drop();

  // Records held (for tests and benchmarks).
  int32_t First() const { return first_; }
  int32_t Count() const { return count_; }

 private:
  // Translates the records [first, first + count) of bytes_ into ready_.
  void Translate(const DbfFile& t, int32_t first, int32_t count);

  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> ready_;  // bytes_ translated, when `translated_`
  bool translated_ = false;
  bool ascii_only_ = false;              // translated_, and bytes_ holds no byte above 0x7F:
                                         // the translation is bytes_ itself
  int ready_page_ = 0;                   // the page ready_ was translated from
  int32_t first_ = 0;                    // record number of the first record held
  int32_t count_ = 0;                    // records held; 0: none
  uint64_t stamp_ = 0;                   // the file's change count when the window was read
  uint32_t read_at_ = 0;                 // tick count when the window was read
  size_t next_bytes_ = kWindowMinBytes;  // size of the next fill
  int32_t run_first_ = 0;                // the run a reader announced (ExpectRun)
  int32_t run_last_ = -1;
};

}  // namespace qv
