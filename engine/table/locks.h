// The lock protocol between programs sharing a table: byte-range locks in a
// lock region far beyond the file's data (the append byte, one range per
// record, the whole-file range, the table byte), and each work area's own
// account of what it holds.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/engine.h"
#include "engine/platform/files.h"

namespace qv {

// Settings and state of locking.
struct LockState {
  uint32_t LockBase = 0x40000000;  // start of the lock region
  uint32_t LockSpan = 0x3FFFFFFF;  // length of the whole-file range
  uint16_t RLockLimit = 0;         // most record locks per area (0: no limit)
  uint8_t LockRetries = 0;         // additional attempts after a failed lock
  uint8_t LockWaitSecs = 0;        // seconds before each additional attempt
  // Asked when all attempts failed; true starts the attempts over.
  std::function<bool()> LockFailedProc;
  uint16_t LastLockError = 0;  // system code of the last failed lock or unlock
  // Set by the last successful ReopenExclusive (read by the memo store).
  bool ReopenedExclusive = false;
};
inline LockState& Locks() {
  return EngineState<LockState, EnginePart::kLocks>();
}

bool ALock();
bool RLock();
bool IsLocked(int32_t n);
// n > 0: that record; -1 the oldest lock; -2 the most recent; -3 all.
bool UnlockRec(int32_t n);
void Unlock();
bool LockTableByte();
void UnlockTableByte();
// Reopens the current table file exclusive (true) or shared; 0 on success.
uint16_t ReopenExclusive(bool exclusive);

// Puts the lock settings back to their initial values.
void ResetLockSettings();

}  // namespace qv
