// The semaphore file beside a shared table's index: one 4-byte record
// (users, readers, update counter) and a byte-range lock on its bytes 1 to 4.
// Readers count themselves in while they walk the nodes, a writer takes the
// lock for its whole write phase once no reader is left, and the counter
// tells the other programs that the nodes changed under them.
//
// Among our own programs a writer is not starved by a stream of readers: a
// writer that waits takes a lock on a byte beyond the record (the
// waiting-writer byte; the file's contents stay as every program reads
// them), and a reader about to count itself in holds back while that byte is
// locked elsewhere, until the waiting writer has had its phase (the update
// counter moved) or the semaphore timeout has passed. Readers then go in
// again, so neither side waits for ever on the other.
#include <string>

#include "engine/index/index.h"
#include "engine/index/index_internal.h"
#include "engine/platform/clock.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/table/locks.h"
#include "engine/table/locks_internal.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

constexpr uint32_t kLockOffset = 1;
constexpr uint32_t kLockLength = 4;
constexpr uint32_t kWaitingWriterByte = 8;
constexpr int kLockAttempts = 1001;
constexpr int kTableLockAttempts = 1000;

// Indexed by the sa action values, so the order here must follow theirs.
const char* const kActionNames[] = {"LOGIN",   "LOGOUT",        "INCREAD",
                                    "DECREAD", "LOCKSEMAPHORE", "UNLOCKSEMAPHORE"};

// The codes with which creating the semaphore file fails because the file is
// there and another program has it open: the path and access codes of the
// file layer, its sharing violation, and the critical-error forms of a
// write-protected medium and of a sharing or lock conflict.
bool CreateFoundFileInUse(uint16_t rc) {
  switch (rc) {
    case platform::kPathNotFound:
    case platform::kAccessDenied:
    case platform::kSharingViolation:
    case kErrCriticalReadOnly:
    case kErrCriticalSharing:
    case kErrCriticalLock:
      return true;
    default:
      return false;
  }
}

// The wait between two failed attempts of a lock. The attempt counts are
// those of the protocol: short pauses first, since a write phase is mostly
// over within milliseconds, then 10 ms, so that the 1001 attempts span about
// the ten seconds the failure message speaks of.
void Pause(int attempt = 1000) {
  // A full run of LockSemaphoreBytes pauses 1000 times: 100 x 1 ms plus 900 x 10 ms, nominally 9.1
  // seconds. The default argument selects the 10 ms pause.
  platform::SleepMs(attempt < 100 ? 1 : 10);
}

bool LockSemaphoreBytes(SemaphoreState& s, int action) {
  uint16_t rc = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    rc = LockBytes(false, s.file, kLockOffset, kLockLength);
    if (rc == 0) {
      s.locked = true;
      return true;
    }
    if (attempt + 1 < kLockAttempts) Pause(attempt);
  }
  ReportAlways(kErrSemaphore, "10 second timeout: Cannot lock index semaphore file: " + s.name +
                                  " " + kActionNames[action] +
                                  "\r\nPossible cause: Network lock limit exceeded\r\n" +
                                  " Lock result code: " + std::to_string(rc));
  return false;
}

void UnlockSemaphoreBytes(SemaphoreState& s, int action) {
  if (!s.locked) return;
  s.locked = false;
  const uint16_t rc = LockBytes(true, s.file, kLockOffset, kLockLength);
  if (rc != 0) {
    ReportAlways(rc, "Cannot unlock index semaphore file: " + s.name + " " + kActionNames[action] +
                         " Reason code: " + std::to_string(Locks().LastLockError));
  }
}

uint16_t ReadRecord0(SemaphoreState& s, bool aware_of_locks) {
  // The caller passes false while it holds the byte lock itself. Only the first, lockless look of
  // LOCKSEMAPHORE passes NetworkLocking.
  return aware_of_locks ? s.file.ReadAtUnlocked(0, s.record.data(), 4)
                        : s.file.ReadAt(0, s.record.data(), 4);
}

uint16_t WriteRecord0(SemaphoreState& s) {
  // Writes all four bytes, so the record must have been read under the same lock before; otherwise
  // the counts and the counter of other programs would be overwritten with old values.
  return s.file.WriteAt(0, s.record.data(), 4);
}

// A writer announces that it waits; only one announcement is held at a
// time, so a writer that finds one taken tries again while it waits.
void AnnounceWriter(SemaphoreState& s) {
  if (s.announced || !Areas().NetworkLocking) return;
  s.announced = LockBytes(false, s.file, kWaitingWriterByte, 1) == 0;
}

void WithdrawWriter(SemaphoreState& s) {
  if (!s.announced) return;
  s.announced = false;
  // LockBytes reports nothing; only LastLockError would tell of a failure,
  // and the byte goes with the file's close in any case.
  const uint16_t last = Locks().LastLockError;
  LockBytes(true, s.file, kWaitingWriterByte, 1);
  Locks().LastLockError = last;
}

// A reader about to count itself in lets a waiting writer go first: it
// holds back while another program holds the waiting-writer byte, until the
// update counter moves (a write phase ended), the byte is free or about five
// seconds have passed (a writer that waits longer waits for a reader count
// that does not go down, and holding the readers back would not help it).
void LetWaitingWriterGoFirst(SemaphoreState& s) {
  if (!Areas().NetworkLocking) return;
  constexpr int32_t kLongestHoldBack = 91;  // ticks
  const int32_t limit =
      IndexSettings().SemaphoreTimeout != 0 && IndexSettings().SemaphoreTimeout < kLongestHoldBack
          ? IndexSettings().SemaphoreTimeout
          : kLongestHoldBack;
  const int32_t t0 = TickClock();
  int32_t counter = -1;
  for (int round = 0; s.file.RangeLockedByOther(kWaitingWriterByte, 1); ++round) {
    std::array<uint8_t, 4> now{};
    if (s.file.ReadAtUnlocked(0, now.data(), now.size()) == 0) {
      const int32_t c = DecodeFixed16(now.data() + 2);
      if (counter >= 0 && c != counter) return;
      counter = c;
    }
    if (TickClock() - t0 > limit) return;
    Pause(round);
  }
}

// The table lock that serialises LOGIN and LOGOUT of all programs.
bool TakeTableLock(const std::string& name, int action) {
  for (int failures = 0;;) {
    {
      QuietErrors quiet;
      if (LockTableByte()) {
        Errors().ErrorCode = 0;
        return true;
      }
      Errors().ErrorCode = 0;
    }
    if (++failures > kTableLockAttempts) {
      ReportAlways(kErrSemaphore, "Cannot lock database for: " + name +
                                      " Action=" + kActionNames[action] + " [Database Semaphore]");
      return false;
    }
    Pause();
  }
}

void ReleaseTableLock() {
  QuietErrors quiet;
  UnlockTableByte();
  Errors().ErrorCode = 0;
}

void Login(IndexAreaState& st) {
  if (st.semaphore) return;
  st.semaphore = std::make_unique<SemaphoreState>();
  SemaphoreState& s = *st.semaphore;
  s.name = SemaphoreFileName();
  const char* act = kActionNames[saLogin];
  if (!TakeTableLock(s.name, saLogin)) {
    st.semaphore.reset();
    return;
  }
  auto fail = [&](uint16_t code, const std::string& message) {
    if (s.locked) UnlockSemaphoreBytes(s, saLogin);
    if (s.file.IsOpen()) s.file.Close();
    ReleaseTableLock();
    st.semaphore.reset();
    ReportAlways(code, message);
  };
  // The semaphore file is written only under its own name: a link there
  // (to anyone's file) is neither emptied nor written through.
  uint16_t rc = s.file.CreateUnlinked(s.name, platform::fmReadWrite | platform::fmShareExclusive);
  if (rc == 0) {
    s.record.fill(0);
    rc = WriteRecord0(s);
    if (rc != 0) {
      fail(rc, "Cannot write to: " + s.name + " Action=" + act + " [Database Semaphore]");
      return;
    }
    s.file.Close();
    rc = s.file.Open(s.name, platform::fmReadWrite | platform::fmShareDenyNone);
    if (rc != 0) {
      fail(rc, "Cannot open: " + s.name + " Action=" + act + " [Database Semaphore]");
      return;
    }
    if (!LockSemaphoreBytes(s, saLogin)) {
      fail(Errors().ErrorCode, Errors().ErrorMessage);
      return;
    }
    s.last_seen = 0;
  } else if (CreateFoundFileInUse(rc)) {
    const uint16_t created = rc;
    rc = s.file.Open(s.name, platform::fmReadWrite | platform::fmShareDenyNone);
    if (rc == platform::kFileNotFound && created == platform::kAccessDenied) {
      // Not there and not to be made: the folder takes no new files.
      fail(created, "Cannot create the semaphore file " + s.name +
                        " (the folder is read-only) Action=" + act + " [Database Semaphore]");
      return;
    }
    if (rc == 0 && s.file.Linked()) {
      fail(platform::kAccessDenied, s.name +
                                        " is a symbolic link; a semaphore file is written "
                                        "only under its own name " +
                                        act);
      return;
    }
    if (rc != 0) {
      fail(rc, "Cannot open: " + s.name + " " + act);
      return;
    }
    if (!LockSemaphoreBytes(s, saLogin)) {
      fail(Errors().ErrorCode, Errors().ErrorMessage);
      return;
    }
    rc = ReadRecord0(s, false);
    if (rc != 0) {
      fail(rc, "Cannot read: " + s.name + " " + act);
      return;
    }
  } else {
    fail(rc, "Cannot open/create: " + s.name + " " + act);
    return;
  }
  s.record[0] = static_cast<uint8_t>(s.record[0] + 1);
  s.login_number = s.record[0];
  rc = WriteRecord0(s);
  if (rc != 0) {
    fail(rc, "Cannot write to: " + s.name + " " + act);
    return;
  }
  UnlockSemaphoreBytes(s, saLogin);
  s.last_seen = s.Counter();
  ReleaseTableLock();
}

}  // namespace

void LogoutArea(IndexAreaState& st) {
  if (!st.semaphore) return;
  SemaphoreState& s = *st.semaphore;
  if (!TakeTableLock(s.name, saLogout)) return;
  if (!LockSemaphoreBytes(s, saLogout)) {
    ReleaseTableLock();
    return;
  }
  if (ReadRecord0(s, false) == 0) {
    if (s.is_reader && s.record[1] > 0) s.record[1] = static_cast<uint8_t>(s.record[1] - 1);
    s.record[0] = static_cast<uint8_t>(s.record[0] - 1);
    WriteRecord0(s);
  }
  {
    QuietErrors quiet;
    UnlockSemaphoreBytes(s, saLogout);
    Errors().ErrorCode = 0;
  }
  s.file.Close();
  if (s.record[0] == 0) platform::DeleteFile(s.name);
  st.semaphore.reset();
  ReleaseTableLock();
}

void EraseUnusedSemaphoreFile() {
  if (CurrentWorkArea() == nullptr) return;
  const std::string name = SemaphoreFileName();
  if (!platform::FileExists(name)) return;
  // A LOGIN closes the file it has just made before it opens it again for
  // sharing: between the two nobody has it open, and without the table lock
  // it could be erased there (the LOGIN then finds no file to open).
  if (!TakeTableLock(name, saLogin)) return;
  bool unused = false;
  {
    platform::File probe;
    const uint16_t rc = probe.Open(name, platform::fmReadWrite | platform::fmShareExclusive);
    unused = rc != platform::kSharingViolation;
  }
  if (unused) platform::DeleteFile(name);
  ReleaseTableLock();
}

std::string SemaphoreFileName() {
  const std::string table = platform::ResolveExistingName(DbfName());
  if (IndexSettings().SemaphoreDirectory.empty()) return platform::CompanionName(table, "@S@");
  std::string dir, name, ext;
  SplitName(table, dir, name, ext);
  std::string base = IndexSettings().SemaphoreDirectory;
  if (!base.empty() && base.back() != '/') base += '/';
  return platform::CompanionName(base + name + ext, "@S@");
}

void HandleSemafore(int action) {
  if (Areas().CurrentArea > kIndexAreas) {
    ReportAlways(kErrInternal, "Work area [" +
                                   std::to_string(static_cast<int>(Areas().CurrentArea)) +
                                   "] out of range. [HandleSemafore]");
    return;
  }
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr || wa->exclusive) return;
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  if (action == saLogin) {
    Login(*st);
    return;
  }
  if (!st->semaphore) return;
  SemaphoreState& s = *st->semaphore;
  const char* act = kActionNames[action];
  switch (action) {
    case saLogout:
      LogoutArea(*st);
      return;
    case saIncRead:
    case saDecRead: {
      const bool inc = action == saIncRead;
      if (inc) {
        if (++s.read_nesting != 1) return;
      } else {
        if (--s.read_nesting < 0) {
          ReportAlways(kErrInternal,
                       "Unbalanced IncRead/DecRead for semaphore file: " + s.name + " " + act);
          return;
        }
        if (s.read_nesting > 0) return;
      }
      if (s.locked) return;  // the writer reads inside its own phase
      if (inc == s.is_reader) return;
      if (inc) LetWaitingWriterGoFirst(s);
      if (!LockSemaphoreBytes(s, action)) return;
      s.is_reader = inc;
      uint16_t rc = ReadRecord0(s, false);
      if (rc != 0) {
        UnlockSemaphoreBytes(s, action);
        ReportAlways(rc, "Cannot read: " + s.name + " " + act);
        return;
      }
      int8_t readers = s.Readers();
      if (inc && readers < 127) ++readers;
      if (!inc && readers > 0) --readers;
      s.record[1] = static_cast<uint8_t>(readers);
      rc = WriteRecord0(s);
      if (rc != 0) {
        UnlockSemaphoreBytes(s, action);
        ReportAlways(rc, "Cannot write to: " + s.name + " " + act);
        return;
      }
      UnlockSemaphoreBytes(s, action);
      return;
    }
    case saLockSemaphore: {
      if (++s.lock_nesting != 1 || s.locked) return;
      const int32_t t0 = TickClock();
      auto timed_out = [&](int32_t since) {
        return IndexSettings().SemaphoreTimeout != 0 &&
               TickClock() - since > IndexSettings().SemaphoreTimeout;
      };
      auto report_timeout = [&] {
        ReportAlways(kErrSemaphore,
                     std::to_string(IndexSettings().SemaphoreTimeout / 18) +
                         " second timeout, cannot read: " + s.name + "\r\n" +
                         "Possible cause: Other user's program has terminated abnormally." +
                         "\r\n" + "Cure: Log all users of this application off the network," +
                         "\r\n" + "then delete " + s.name);
      };
      // Every way out withdraws the announcement: the phase has begun (the
      // lock keeps readers out from here on) or the wait has failed.
      struct Withdraw {
        SemaphoreState& s;
        ~Withdraw() { WithdrawWriter(s); }
      } withdraw{s};
      for (;;) {
        AnnounceWriter(s);
        const int32_t t1 = TickClock();
        while (ReadRecord0(s, Areas().NetworkLocking) != 0) {
          if (timed_out(t1)) {
            report_timeout();
            return;
          }
          AnnounceWriter(s);
          Pause(0);
        }
        if (!LockSemaphoreBytes(s, action)) return;
        uint16_t rc = ReadRecord0(s, false);
        if (rc != 0) {
          UnlockSemaphoreBytes(s, action);
          ReportAlways(rc, "Cannot read: " + s.name + " " + act);
          return;
        }
        if (s.Readers() != 0) {
          UnlockSemaphoreBytes(s, action);
          if (!timed_out(t0)) {
            Pause(0);
            continue;
          }
        }
        if (timed_out(t0)) {
          UnlockSemaphoreBytes(s, action);
          report_timeout();
          return;
        }
        s.record[1] = 1;
        rc = WriteRecord0(s);
        if (rc != 0) {
          UnlockSemaphoreBytes(s, action);
          ReportAlways(rc, "Cannot write to: " + s.name + " " + act);
        }
        return;  // the lock is kept for the whole write phase
      }
    }
    case saUnlockSemaphore: {
      if (--s.lock_nesting < 0) {
        UnlockSemaphoreBytes(s, action);
        ReportAlways(kErrInternal,
                     "Unbalanced Lock/Unlock for semaphore file: " + s.name + " " + act);
        return;
      }
      if (s.lock_nesting > 0 || !s.locked) return;
      uint16_t rc = ReadRecord0(s, false);
      if (rc != 0) {
        UnlockSemaphoreBytes(s, action);
        ReportAlways(rc, "Cannot read: " + s.name + " " + act);
        return;
      }
      EncodeFixed16(s.record.data() + 2, static_cast<uint16_t>(s.Counter() + 1));
      s.record[1] = 0;
      rc = WriteRecord0(s);
      if (rc != 0) {
        UnlockSemaphoreBytes(s, action);
        ReportAlways(rc, "Cannot write to: " + s.name + " " + act);
        return;
      }
      UnlockSemaphoreBytes(s, action);
      s.last_seen = s.Counter();
      return;
    }
    default:
      return;
  }
}

namespace {

// One nesting level of a bracket: the first opening takes `take`, the last
// closing `give`; more closings than openings are reported under `where`.
void NestBracket(int32_t IndexAreaState::*level, bool on, int take, int give, const char* where) {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  int32_t& depth = st->*level;
  if (on) {
    // The action runs before the depth rises and, on closing, after it falls: on, on, off, off
    // gives one take and one give. The depth counts even if the action failed, so callers must
    // still close each opening.
    if (depth == 0) HandleSemafore(take);
    ++depth;
    return;
  }
  --depth;
  if (depth < 0) {
    ReportError(kErrInternal, std::string("Non-symmetrical Lock-Unlock [") + where + "]");
    return;
  }
  if (depth == 0) HandleSemafore(give);
}

}  // namespace

void SetReadSemaphoreProc(bool on) {
  NestBracket(&IndexAreaState::read_level, on, saIncRead, saDecRead, "SetReadSemaphoreProc");
}

void SetLockSemaphoreProc(bool on) {
  NestBracket(&IndexAreaState::lock_level, on, saLockSemaphore, saUnlockSemaphore,
              "SetLockSemaphoreProc");
}

bool CheckIndexChanged() {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || !st->semaphore) return false;
  SemaphoreState& s = *st->semaphore;
  // Compares values in memory and does not read the file, so the answer is only as recent as the
  // last action that read the record. Call it inside a read or lock bracket.
  if (s.last_seen == s.Counter()) return false;
  // The cached nodes go before the anchors are read again, and last_seen is updated last, so a
  // second call without a new change returns false.
  st->cache.Clear();
  ReadAnchorNodes();
  s.last_seen = s.Counter();
  return true;
}

}  // namespace qv
