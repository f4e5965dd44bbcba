/*
 * Takes and releases byte-range locks on the table file and keeps each work area's own account of
 * them in lock_state, lock_list and lock_count. ALock and RLock first check the account, then go
 * through LockWithRetry to LockBytes, and record the lock once the bytes are held. An area holds
 * one kind of lock at a time, so a caller must release one kind before taking another. Unlock and
 * UnlockRec run the same path backwards, and ReopenExclusive takes the held ranges again after the
 * file handle has changed.
 */
#include "engine/table/locks.h"
#include "engine/table/locks_internal.h"

#include <algorithm>
#include <string>

#include "engine/platform/clock.h"
#include "engine/platform/ui.h"
#include "engine/services/errors.h"
#include "engine/table/workarea.h"

namespace qv {

void ResetLockSettings() {
  // With this base and span the whole-file range runs from 0x40000001 to 0x7FFFFFFF. The base byte
  // itself stays outside it, so the table byte can be locked independently of a file lock.
  Locks().LockBase = 0x40000000;
  Locks().LockSpan = 0x3FFFFFFF;
  Locks().RLockLimit = 0;
  Locks().LockRetries = 0;
  Locks().LockWaitSecs = 0;
  Locks().LockFailedProc = nullptr;
  Locks().LastLockError = 0;
  Locks().ReopenedExclusive = false;
}

namespace {

// Offset of record n's range in the lock region; the arithmetic is 32-bit
// as every program sharing the table computes it.
uint32_t RecordLockOffset(const DbfFile& t, int32_t n) {
  // The header length is widened as an unsigned 16-bit value, so it can't turn negative. With the
  // default base, a header of 97 bytes and records of 50, record 3 starts at 0x40000000 + 97 + 100
  // = 0x400000C5. Lock and unlock must both use this formula, or the ranges won't match.
  return Locks().LockBase + static_cast<uint32_t>(static_cast<uint16_t>(t.header_length)) +
         static_cast<uint32_t>(n - 1) * t.record_length;
}

bool InList(const WorkArea& wa, int32_t n) {
  return std::find(wa.lock_list.begin(), wa.lock_list.end(), n) != wa.lock_list.end();
}

// Removes the entry at `it` and keeps count and state in step.
void DropEntry(WorkArea& wa, std::vector<int32_t>::iterator it) {
  // Erasing invalidates the iterator, so callers must read the record number from it before coming
  // here.
  wa.lock_list.erase(it);
  if (wa.lock_count > 0) --wa.lock_count;
  if (wa.lock_count == 0) wa.lock_state = lsNone;
}

// When this is false the area still keeps its account, but no system call is made for it.
bool PhysicalLocks(const WorkArea& wa) {
  return Areas().NetworkLocking && !wa.exclusive;
}

}  // namespace

uint16_t LockBytes(bool unlock, platform::File& file, uint32_t offset, uint32_t length) {
  // Without network locking every request counts as granted, so callers need no separate case.
  if (!Areas().NetworkLocking) return 0;
  const uint16_t code = unlock ? file.UnlockBytes(offset, length) : file.LockBytes(offset, length);
  // A success leaves the earlier code standing; LastLockError tells of the last failure, not of
  // the last call.
  if (code != 0) Locks().LastLockError = code;
  return code;
}

void WaitSeconds(uint32_t seconds) {
  const uint32_t start = platform::GetTickCount();
  const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
  for (;;) {
    platform::Ui().ProcessMessages();
    const uint32_t now = platform::GetTickCount();
    if (now < start) break;  // the tick count wrapped
    if (now - start >= limit) break;
    if (Errors().ErrorHalted) break;  // the program is ending
    platform::SleepMs(10);
  }
}

bool LockWithRetry(platform::File& file, uint32_t offset, uint32_t length) {
  int attempts = 0;
  for (;;) {
    if (LockBytes(false, file, offset, length) == 0) return true;
    // With LockRetries 2, the first and second failures are each followed by a wait; the third
    // brings attempts to 3 and asks LockFailedProc. If it answers true, the count returns to 0 and
    // the next attempt follows without a wait. With LockRetries 0 there is a single attempt and no
    // wait.
    if (attempts < Locks().LockRetries) WaitSeconds(Locks().LockWaitSecs);
    ++attempts;
    if (attempts > Locks().LockRetries && Locks().LockFailedProc && Locks().LockFailedProc())
      attempts = 0;
    if (attempts > Locks().LockRetries) return false;
  }
}

bool ALock() {
  if (RequireTable("ALock")) return false;
  WorkArea& wa = *CurrentWorkArea();
  if (wa.table.virtual_request.is_virtual) {
    ReportError(kErrLinkedList, " [ALock]");
    return false;
  }
  // Asking again for the append lock succeeds without a second system lock; held record or file
  // locks refuse it.
  if (wa.lock_state == lsAppend) return true;
  if (wa.lock_state != lsNone) return false;
  if (PhysicalLocks(wa) && !LockWithRetry(wa.table.file, Locks().LockBase + 1, 1)) return false;
  wa.lock_state = lsAppend;
  return true;
}

bool RLock() {
  if (RequireTable("RLock")) return false;
  WorkArea& wa = *CurrentWorkArea();
  if (wa.table.virtual_request.is_virtual) {
    ReportError(kErrLinkedList, " [RLock]");
    return false;
  }
  // The number is kept from before the retry waits, since the lock is taken on this record even if
  // the area moves meanwhile.
  const int32_t n = wa.table.current_record;
  if (Locks().RLockLimit != 0 && wa.lock_count == Locks().RLockLimit) {
    ReportError(kErrBeyondRange, "Quorvin record lock limit exceeded [RLock]");
    return false;
  }
  if (wa.lock_state == lsRecords && InList(wa, n)) return true;
  if (wa.lock_state == lsFile || wa.lock_state == lsAppend) return false;
  if (PhysicalLocks(wa) &&
      !LockWithRetry(wa.table.file, RecordLockOffset(wa.table, n), wa.table.record_length)) {
    return false;
  }
  // The retry waits may have let other code run: look at the area again.
  WorkArea* now = CurrentWorkArea();
  if (now == nullptr) return false;
  // New locks go in at the front, so the list runs from most recent to oldest; UnlockRec relies on
  // this for -1 and -2.
  now->lock_list.insert(now->lock_list.begin(), n);
  now->lock_state = lsRecords;
  ++now->lock_count;
  return true;
}

bool IsLocked(int32_t n) {
  if (RequireTable("IsLocked")) return false;
  WorkArea& wa = *CurrentWorkArea();
  if (wa.table.virtual_request.is_virtual) {
    ReportError(kErrLinkedList, "[IsLocked]");
    return false;
  }
  // A file lock covers every record, whatever number is asked for, and adds no entries to the
  // list.
  if (wa.lock_state == lsFile) return true;
  return InList(wa, n);
}

uint16_t UnlockRecordBytes(int32_t n) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return 0;
  // An exclusive area took no system lock, so there is none to release.
  if (!PhysicalLocks(*wa)) return 0;
  return LockBytes(true, wa->table.file, RecordLockOffset(wa->table, n), wa->table.record_length);
}

bool UnlockRec(int32_t n) {
  Errors().ErrorCode = 0;
  if (RequireTable("UnlockRec")) return true;
  WorkArea& wa = *CurrentWorkArea();
  auto& list = wa.lock_list;
  if (n > 0) {
    auto it = std::find(list.begin(), list.end(), n);
    if (it == list.end()) {
      Errors().ErrorCode = kErrInvalidParameter;
      Errors().ErrorMessage = "Record not locked. [UnlockRec(" + std::to_string(n) + ")]";
      return false;
    }
    Errors().ErrorCode = UnlockRecordBytes(n);
    // The entry goes even when the system refused the unlock; the failure shows in ErrorCode and
    // the result.
    DropEntry(wa, it);
    return Errors().ErrorCode == 0;
  }
  if (n == -1 || n == -2) {
    if (list.empty()) return true;  // nothing held, nothing to release
    auto it = n == -2 ? list.begin() : list.end() - 1;
    Errors().ErrorCode = UnlockRecordBytes(*it);
    DropEntry(wa, it);
    return Errors().ErrorCode == 0;
  }
  if (n == -3) {
    // Each pass overwrites ErrorCode, so a failure is kept aside while the remaining records are
    // still released. The last failing code is the one reported.
    uint16_t remembered = 0;
    while (!list.empty()) {
      Errors().ErrorCode = UnlockRecordBytes(list.front());
      if (Errors().ErrorCode != 0) remembered = Errors().ErrorCode;
      DropEntry(wa, list.begin());
    }
    wa.lock_count = 0;
    wa.lock_state = lsNone;
    Errors().ErrorCode = remembered;
    return remembered == 0;
  }
  Errors().ErrorCode = kErrInvalidParameter;
  Errors().ErrorMessage = "[UnlockRec(" + std::to_string(n) + ")]";
  return false;
}

void Unlock() {
  Errors().ErrorCode = 0;
  if (RequireTable("Unlock")) return;
  WorkArea& wa = *CurrentWorkArea();
  if (wa.table.virtual_request.is_virtual || wa.lock_state == lsNone) return;
  if (wa.lock_state == lsRecords) {
    // This also empties the list and leaves its result in ErrorCode.
    UnlockRec(-3);
  } else if (PhysicalLocks(wa)) {
    if (wa.lock_state == lsFile)
      Errors().ErrorCode = LockBytes(true, wa.table.file, Locks().LockBase + 1, Locks().LockSpan);
    if (wa.lock_state == lsAppend)
      Errors().ErrorCode = LockBytes(true, wa.table.file, Locks().LockBase + 1, 1);
  }
  // The state is cleared even if the system call failed, and also for an area that never took a
  // system lock.
  wa.lock_state = lsNone;
}

bool LockTableByte() {
  // With network locking off this succeeds even when no table is open.
  if (!Areas().NetworkLocking) return true;
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return false;
  return LockWithRetry(wa->table.file, Locks().LockBase, 1);
}

void UnlockTableByte() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  Errors().ErrorCode = LockBytes(true, wa->table.file, Locks().LockBase, 1);
  if (Errors().ErrorCode != 0) {
    ReportError(Errors().ErrorCode, "Error attempting to UNLOCK file " + wa->table.file_name +
                                        " in Workarea " +
                                        std::to_string(static_cast<int>(Areas().CurrentArea)));
  }
}

uint16_t ReopenExclusive(bool exclusive) {
  if (RequireTable("ReopenExclusive")) return kErrNoDatabase;
  WorkArea& wa = *CurrentWorkArea();
  // Only exclusive use that came from an earlier call here may be changed again.
  if (wa.exclusive && !Locks().ReopenedExclusive)
    return platform::kAccessDenied;  // opened exclusive by USE
  const uint8_t mode = exclusive ? 0x12 : Areas().DefaultOpenMode;
  DbfFile& t = wa.table;
  // Saved before closing, because a failed open has to fall back to it.
  const uint8_t old_mode = static_cast<uint8_t>(t.open_mode);
  t.file.Close();
  uint16_t code = t.file.Open(t.file_name, mode);
  if (code != 0) {
    // Never leave the table without its file: go back to the old mode.
    t.file.Open(t.file_name, old_mode);
  } else {
    t.open_mode = mode;
  }
  // Closing dropped the system locks; take again what the area holds.
  const bool physical = Areas().NetworkLocking && !(code == 0 ? exclusive : wa.exclusive);
  if (physical) {
    // Ranges are the same as when first locked, so a later Unlock matches them. After a failed
    // open, the old exclusive setting decides whether this is needed.
    if (wa.lock_state == lsAppend) LockBytes(false, t.file, Locks().LockBase + 1, 1);
    if (wa.lock_state == lsFile) LockBytes(false, t.file, Locks().LockBase + 1, Locks().LockSpan);
    if (wa.lock_state == lsRecords) {
      for (int32_t n : wa.lock_list)
        LockBytes(false, t.file, RecordLockOffset(t, n), t.record_length);
    }
  }
  // On failure both exclusive flags keep their former values, matching the file reopened in its
  // old mode.
  if (code != 0) return code;
  Locks().ReopenedExclusive = exclusive;
  wa.exclusive = exclusive;
  return 0;
}

}  // namespace qv
