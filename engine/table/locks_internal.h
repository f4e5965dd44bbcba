// The steps of the lock protocol, for the engine's own subsystems (the memo
// store's lock byte, the index engine's semaphore): a byte-range lock under
// the NetworkLocking setting, the retry loop with its waits, and the release
// of one record's bytes.
#pragma once

#include <cstdint>

#include "engine/platform/files.h"
#include "engine/table/locks.h"

namespace qv {

// Locks (or unlocks) the range when NetworkLocking is on; 0 or the system
// code, which is also kept in LastLockError.
uint16_t LockBytes(bool unlock, platform::File& file, uint32_t offset, uint32_t length);
// One attempt, then LockRetries more after LockWaitSecs each, asking
// LockFailedProc when they are used up; true once the range is locked.
bool LockWithRetry(platform::File& file, uint32_t offset, uint32_t length);
// Waits the seconds on the platform's clock, letting the UI run.
void WaitSeconds(uint32_t seconds);
// Releases the bytes of record n of the current area; 0 or the system code.
uint16_t UnlockRecordBytes(int32_t n);

}  // namespace qv
