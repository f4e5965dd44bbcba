// File access on POSIX descriptors. Sharing modes are kept as open-file-
// description locks on reserved bytes (see kShareLockBase), so they hold
// between processes and between two opens inside one process alike.
#include "engine/platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "engine/core/engine.h"
#include "engine/platform/paths.h"

namespace qv::platform {

namespace {

struct ErrnoCode {
  int err;
  uint16_t code;
};

const ErrnoCode kErrnoCodes[] = {
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EISDIR, kAccessDenied},
    {EEXIST, kAccessDenied},
    {ENOTEMPTY, kAccessDenied},
    {EROFS, kWriteProtected},  // disk write-protected
    {EBADF, kInvalidHandle},
    {ENOMEM, kNotEnoughMemory},
    {EINVAL, kInvalidParameter},
    {EXDEV, kCrossDevice},  // cannot rename across drives
    {ETXTBSY, kSharingViolation},
    {EBUSY, kSharingViolation},
    {EAGAIN, kLockViolation},
    {EDEADLK, kLockViolation},
    {ENOLCK, kLockViolation},
    {EIO, kReadError},
    {ENOSPC, kWriteError},
    {EDQUOT, kWriteError},
    {EFBIG, kWriteError},
    {ENXIO, kDriveNotReady},  // drive not ready
    {ENODEV, kDriveNotReady},
};

constexpr uint64_t kGuardByte = kShareLockBase;
constexpr uint64_t kHasReadByte = kShareLockBase + 1;
constexpr uint64_t kHasWriteByte = kShareLockBase + 2;
constexpr uint64_t kDeniesReadByte = kShareLockBase + 3;
constexpr uint64_t kDeniesWriteByte = kShareLockBase + 4;

// Byte ranges handed to the kernel must fit off_t.
constexpr uint64_t kMaxOffset = uint64_t{INT64_MAX};

bool RangeFits(uint64_t offset, uint64_t length) {
  return offset <= kMaxOffset && length <= kMaxOffset - offset;
}

// Whether a range touches the sharing bytes, which only the layer may lock:
// a caller's lock there (and its unlock) would change the file's sharing.
bool TouchesSharingBytes(uint64_t offset, uint64_t length) {
  return offset <= kDeniesWriteByte && offset + length > kGuardByte;
}

int SetLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// Whether another open description holds a lock (of any kind) on a byte of
// the range. Locks of our own description are not reported by the kernel.
bool OtherHoldsLock(int fd, uint64_t offset, uint64_t length) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The guard is held only for the few calls of a check-and-take, so waiting
// for it is short: a few quick tries first (the threads of a parallel scan
// open the table at once and meet here), then waits of a tenth of a
// millisecond; after about two seconds something is wrong and the open
// reports a sharing violation instead of hanging.
bool TakeGuard(int fd) {
  constexpr int kQuickTries = 64;
  for (int i = 0; i < kQuickTries + 20000; ++i) {
    if (SetLock(fd, F_WRLCK, kGuardByte, 1) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (i < kQuickTries) {
      sched_yield();
      continue;
    }
    struct timespec ts = {0, 100000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

// The armed fault and what it has counted.
struct FaultState {
  bool armed = false;
  FileFault fault{FileOp::kWrite, 0};
  int calls[5] = {};
  int hits = 0;
};
// The fault seam of the current engine.
FaultState& Faults() {
  return EngineState<FaultState, EnginePart::kFiles>();
}

// Whether this call of `op` on `path` is to fail; counts it.
bool FaultFires(FileOp op, const std::string& path, int fd = -1, uint64_t end = 0) {
  if (!Faults().armed) return false;
  const FileFault& f = Faults().fault;
  if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos) return false;
  if (op == FileOp::kWrite && f.growing_only) {
    struct stat st;
    if (fstat(fd, &st) == 0 && end <= static_cast<uint64_t>(st.st_size)) return false;
  }
  const int call = ++Faults().calls[static_cast<int>(op)];
  if (op != f.op) return false;
  if (call == f.nth || (f.sticky && call > f.nth)) {
    if (f.kills) ::kill(::getpid(), SIGKILL);
    ++Faults().hits;
    return true;
  }
  return false;
}

// The codes of failed calls, shared by the real failures and injected ones.
uint16_t WriteFailure(int err) {
  return err == EBADF ? kInvalidHandle : kWriteError;
}
uint16_t TruncateFailure(int err) {
  return err == EBADF ? kInvalidHandle
                      : (err == EACCES || err == EPERM ? kAccessDenied : kWriteError);
}
// Descriptors of special files cannot be synchronised; nothing is lost.
uint16_t FlushFailure(int err) {
  if (err == EINVAL || err == EROFS) return kOk;
  return err == EBADF ? kInvalidHandle : kWriteError;
}

bool ParentDirectoryMissing(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

// A file in memory and the byte locks its opens hold.
struct MemoryFile {
  struct Lock {
    uint64_t owner;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<uint8_t> bytes;
  std::vector<Lock> locks;

  bool LockedByOther(uint64_t owner, uint64_t offset, uint64_t length) const {
    for (const Lock& l : locks)
      if (l.owner != owner && offset < l.offset + l.length && l.offset < offset + length)
        return true;
    return false;
  }
  void DropLocks(uint64_t owner, uint64_t offset = 0, uint64_t length = 0, bool all = true) {
    std::erase_if(locks, [&](const Lock& l) {
      return l.owner == owner && (all || (l.offset == offset && l.length == length));
    });
  }
};

namespace {

// The in-memory files of the current engine, and the owner number of the
// next one opened (each open holds its own locks, as a descriptor does).
struct MemoryFileState {
  std::map<std::string, std::shared_ptr<MemoryFile>> files;
  uint64_t owner = 0;
};
MemoryFileState& MemoryFileSystem() {
  return EngineState<MemoryFileState, EnginePart::kMemoryFiles>();
}

std::map<std::string, std::shared_ptr<MemoryFile>>& MemoryFiles() {
  return MemoryFileSystem().files;
}

std::shared_ptr<MemoryFile> FindMemoryFile(const std::string& path) {
  auto it = MemoryFiles().find(path);
  return it == MemoryFiles().end() ? nullptr : it->second;
}

uint64_t NextMemoryOwner() {
  return ++MemoryFileSystem().owner;
}

}  // namespace

bool IsMemoryPath(const std::string& path) {
  return path.starts_with(kMemoryFolder);
}

void PutMemoryFile(const std::string& path, const uint8_t* bytes, size_t n) {
  auto file = std::make_shared<MemoryFile>();
  file->bytes.assign(bytes, bytes + n);
  MemoryFiles()[path] = std::move(file);
}

std::vector<uint8_t> MemoryFileBytes(const std::string& path) {
  std::shared_ptr<MemoryFile> file = FindMemoryFile(path);
  return file ? file->bytes : std::vector<uint8_t>();
}

void ClearMemoryFiles() {
  MemoryFiles().clear();
}

uint16_t ErrorCodeFromErrno(int err) {
  if (err == 0) return kOk;
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err) return e.code;
  if (err == EWOULDBLOCK) return kLockViolation;
  return kGeneralFailure;
}

File::~File() {
  Close();
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      writable_fd_(other.writable_fd_),
      linked_(other.linked_),
      path_(std::move(other.path_)),
      locks_(std::move(other.locks_)),
      changes_(other.changes_ + 1),
      memory_(std::move(other.memory_)),
      memory_owner_(other.memory_owner_) {
  other.locks_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    writable_fd_ = other.writable_fd_;
    linked_ = other.linked_;
    path_ = std::move(other.path_);
    locks_ = std::move(other.locks_);
    other.locks_.clear();
    changes_ = std::max(changes_, other.changes_) + 1;
    memory_ = std::move(other.memory_);
    memory_owner_ = other.memory_owner_;
  }
  return *this;
}

uint16_t File::OpenFd(const std::string& path, uint8_t mode, bool create, bool follow) {
  if (IsOpen()) Close();
  ++changes_;
  uint8_t access = mode & 0x0F;
  uint8_t share = mode & 0xF0;
  if (access > fmReadWrite || share > fmShareDenyNone) return kInvalidAccessCode;
  if (IsMemoryPath(path)) return OpenMemory(path, mode, create);

  // The descriptor is opened for reading and writing whenever the file
  // allows it, whatever the access asked for: write locks need a writable
  // descriptor, and the original lets a read-only open take byte locks.
  // The access of the mode is enforced by WriteAt/Truncate.
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0) | (follow ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0 && !follow && errno == ELOOP) return kAccessDenied;
  bool writable = fd >= 0;
  if (fd < 0 && !create && access == fmRead &&
      (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT && ParentDirectoryMissing(path)) return kPathNotFound;
    return ErrorCodeFromErrno(err);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  struct stat name_st;
  fd_ = fd;
  writable_fd_ = writable;
  linked_ = lstat(path.c_str(), &name_st) == 0 && S_ISLNK(name_st.st_mode);
  mode_ = mode;
  path_ = path;
  locks_.clear();
  uint16_t rc = TakeSharing(mode);
  if (rc != kOk) {
    ::close(fd_);
    fd_ = -1;
    path_.clear();
    return rc;
  }
  return kOk;
}

uint16_t File::OpenMemory(const std::string& path, uint8_t mode, bool create) {
  std::shared_ptr<MemoryFile> file = FindMemoryFile(path);
  if (!file) {
    if (!create) return kFileNotFound;
    file = std::make_shared<MemoryFile>();
    MemoryFiles()[path] = file;
  }
  memory_ = std::move(file);
  memory_owner_ = NextMemoryOwner();
  writable_fd_ = true;
  linked_ = false;
  mode_ = mode;
  path_ = path;
  locks_.clear();
  return kOk;
}

uint16_t File::TakeSharing(uint8_t mode) {
  uint8_t access = mode & 0x0F;
  uint8_t share = mode & 0xF0;
  bool wants_read = access == fmRead || access == fmReadWrite;
  bool wants_write = access == fmWrite || access == fmReadWrite;
  bool denies_read = share == fmShareExclusive || share == fmShareDenyRead;
  bool denies_write = share == fmShareExclusive || share == fmShareDenyWrite;

  // Check-and-take under the guard. Our own marks are taken before the
  // others are checked, so even an open that cannot take the guard (a
  // read-only descriptor) can never succeed beside a conflicting one: at
  // worst two simultaneous opens both fail.
  bool guarded = writable_fd_ && TakeGuard(fd_);
  if (writable_fd_ && !guarded) return kSharingViolation;

  uint16_t rc = kOk;
  auto mark = [&](bool on, uint64_t byte) {
    if (on && rc == kOk && SetLock(fd_, F_RDLCK, byte, 1) != 0) rc = kSharingViolation;
  };
  mark(wants_read, kHasReadByte);
  mark(wants_write, kHasWriteByte);
  mark(denies_read, kDeniesReadByte);
  mark(denies_write, kDeniesWriteByte);
  if (rc == kOk) {
    if ((wants_read && OtherHoldsLock(fd_, kDeniesReadByte, 1)) ||
        (wants_write && OtherHoldsLock(fd_, kDeniesWriteByte, 1)) ||
        (denies_read && OtherHoldsLock(fd_, kHasReadByte, 1)) ||
        (denies_write && OtherHoldsLock(fd_, kHasWriteByte, 1)))
      rc = kSharingViolation;
  }
  if (rc != kOk) SetLock(fd_, F_UNLCK, kHasReadByte, 4);
  if (guarded) SetLock(fd_, F_UNLCK, kGuardByte, 1);
  return rc;
}

uint16_t File::Open(const std::string& path, uint8_t mode) {
  return OpenFd(ResolveExistingName(path), mode, false);
}

uint16_t File::Create(const std::string& path, uint8_t mode) {
  return CreateFd(path, mode, true);
}

uint16_t File::CreateUnlinked(const std::string& path, uint8_t mode) {
  return CreateFd(path, mode, false);
}

uint16_t File::CreateFd(const std::string& path, uint8_t mode, bool follow) {
  // Creating always opens for writing; the sharing part is kept. The file is
  // emptied only once the sharing check has passed, so a create never
  // destroys a file another open denies writing to.
  uint8_t m = static_cast<uint8_t>((mode & 0xF0) | fmReadWrite);
  uint16_t rc = OpenFd(path, m, true, follow);
  if (rc != kOk) return rc;
  if (memory_) {
    memory_->bytes.clear();
    return kOk;
  }
  if (ftruncate(fd_, 0) != 0) {
    int err = errno;
    Close();
    return ErrorCodeFromErrno(err);
  }
  return kOk;
}

uint16_t File::Close() {
  if (memory_) {
    ++changes_;
    memory_->DropLocks(memory_owner_);
    memory_.reset();
    locks_.clear();
    path_.clear();
    return kOk;
  }
  if (fd_ < 0) return kInvalidHandle;
  ++changes_;
  int fd = std::exchange(fd_, -1);
  locks_.clear();
  path_.clear();
  if (::close(fd) != 0 && errno != EINTR) return ErrorCodeFromErrno(errno);
  return kOk;
}

uint16_t File::ReadAt(uint64_t pos, void* buf, size_t n, size_t* got) const {
  if (got) *got = 0;
  if (fd_ < 0 && !memory_) return kInvalidHandle;
  if ((mode_ & 0x0F) == fmWrite) return kAccessDenied;
  if (!RangeFits(pos, n)) return kReadError;
  if (FaultFires(FileOp::kRead, path_)) return kReadError;
  if (memory_) {
    const std::vector<uint8_t>& bytes = memory_->bytes;
    const size_t done = pos < bytes.size() ? std::min<size_t>(n, bytes.size() - pos) : 0;
    if (done > 0) std::memcpy(buf, bytes.data() + pos, done);
    if (got) *got = done;
    return done == n ? kOk : kReadError;
  }
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return errno == EBADF ? kInvalidHandle : kReadError;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (got) *got = done;
  return done == n ? kOk : kReadError;
}

uint16_t File::ReadAtUnlocked(uint64_t pos, void* buf, size_t n, size_t* got) const {
  if (got) *got = 0;
  if (!IsOpen()) return kInvalidHandle;
  if (n > 0 && RangeLockedByOther(pos, n)) return kLockViolation;
  return ReadAt(pos, buf, n, got);
}

uint16_t File::WriteAt(uint64_t pos, const void* buf, size_t n) {
  if (!IsOpen()) return kInvalidHandle;
  ++changes_;
  if ((mode_ & 0x0F) == fmRead || !writable_fd_) return kAccessDenied;
  if (!RangeFits(pos, n)) return kWriteError;
  if (memory_) {
    // A file in memory stays below 4 GB, as any file the engine writes.
    if (pos + n > UINT32_MAX) return kWriteError;
    std::vector<uint8_t>& bytes = memory_->bytes;
    if (bytes.size() < pos + n) bytes.resize(pos + n, 0);
    if (n > 0) std::memcpy(bytes.data() + pos, buf, n);
    return kOk;
  }
  size_t limit = n;
  const bool fault = FaultFires(FileOp::kWrite, path_, fd_, pos + n);
  // Only the nth call puts part of its buffer out; later ones of a sticky
  // fault write nothing, as on a full disk.
  if (fault) limit = Faults().hits == 1 ? std::min(n, Faults().fault.written) : 0;
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < limit) {
    ssize_t r = ::pwrite(fd_, p + done, limit - done, static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return WriteFailure(errno);
    }
    if (r == 0) return kWriteError;
    done += static_cast<size_t>(r);
  }
  if (fault) return WriteFailure(Faults().fault.error);
  return kOk;
}

uint16_t File::Size(uint64_t* size) const {
  *size = 0;
  if (memory_) {
    *size = memory_->bytes.size();
    return kOk;
  }
  if (fd_ < 0) return kInvalidHandle;
  struct stat st;
  if (fstat(fd_, &st) != 0) return ErrorCodeFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

uint16_t File::Truncate(uint64_t size) {
  if (!IsOpen()) return kInvalidHandle;
  ++changes_;
  if ((mode_ & 0x0F) == fmRead || !writable_fd_) return kAccessDenied;
  if (size > kMaxOffset) return kWriteError;
  if (memory_) {
    if (size > UINT32_MAX) return kWriteError;
    memory_->bytes.resize(size, 0);
    return kOk;
  }
  if (FaultFires(FileOp::kTruncate, path_)) return TruncateFailure(Faults().fault.error);
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return TruncateFailure(errno);
  return kOk;
}

uint16_t File::Flush() {
  if (memory_) return kOk;
  if (fd_ < 0) return kInvalidHandle;
  if (FaultFires(FileOp::kFlush, path_)) return FlushFailure(Faults().fault.error);
  if (fdatasync(fd_) != 0) return FlushFailure(errno);
  return kOk;
}

void File::StartWriteBack(uint64_t pos, uint64_t n) {
  if (memory_ || fd_ < 0 || n == 0) return;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  (void)sync_file_range(fd_, static_cast<off_t>(pos), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
  (void)pos;
#endif
}

uint16_t File::LockBytes(uint64_t offset, uint64_t length) {
  if (!IsOpen()) return kInvalidHandle;
  ++changes_;
  if (!RangeFits(offset, length) || TouchesSharingBytes(offset, length)) return kInvalidParameter;
  // An empty range is granted and remembered, but never given to the kernel,
  // where a length of 0 would mean "up to the end of all offsets".
  if (length == 0) {
    locks_.push_back({offset, 0});
    return kOk;
  }
  for (const Range& r : locks_)
    if (r.length > 0 && offset < r.offset + r.length && r.offset < offset + length)
      return kLockViolation;
  if (memory_) {
    if (memory_->LockedByOther(memory_owner_, offset, length)) return kLockViolation;
    memory_->locks.push_back({memory_owner_, offset, length});
    locks_.push_back({offset, length});
    return kOk;
  }
  // A descriptor that could only be opened for reading cannot hold a write
  // lock; its read lock still conflicts with every other open's lock.
  short type = writable_fd_ ? F_WRLCK : F_RDLCK;
  if (SetLock(fd_, type, offset, length) != 0) {
    int err = errno;
    if (err == EAGAIN || err == EACCES || err == EWOULDBLOCK) return kLockViolation;
    return ErrorCodeFromErrno(err);
  }
  // Two read locks do not exclude each other in the kernel; such a lock is
  // granted only when no other open holds any lock on the range. Two such
  // attempts at the same moment may both fail, never both succeed.
  if (type == F_RDLCK && OtherHoldsLock(fd_, offset, length)) {
    SetLock(fd_, F_UNLCK, offset, length);
    return kLockViolation;
  }
  locks_.push_back({offset, length});
  return kOk;
}

uint16_t File::UnlockBytes(uint64_t offset, uint64_t length) {
  if (!IsOpen()) return kInvalidHandle;
  for (size_t i = 0; i < locks_.size(); ++i) {
    if (locks_[i].offset == offset && locks_[i].length == length) {
      if (memory_) {
        memory_->DropLocks(memory_owner_, offset, length, false);
      } else if (length > 0 && SetLock(fd_, F_UNLCK, offset, length) != 0)
        return ErrorCodeFromErrno(errno);
      locks_.erase(locks_.begin() + static_cast<std::ptrdiff_t>(i));
      return kOk;
    }
  }
  return kNotLocked;
}

bool File::RangeLockedByOther(uint64_t offset, uint64_t length) const {
  if (!IsOpen() || length == 0 || !RangeFits(offset, length)) return false;
  if (memory_) return memory_->LockedByOther(memory_owner_, offset, length);
  return OtherHoldsLock(fd_, offset, length);
}

ReadStream::~ReadStream() {
  Close();
}

namespace {

// Whether a file is the null device (an empty source, as a table without
// data is made from).
bool IsNullDevice(const struct stat& st) {
  struct stat null_st;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
         st.st_rdev == null_st.st_rdev;
}

}  // namespace

uint16_t ReadStream::Open(const std::string& path) {
  Close();
  kind_ = Kind::None;
  int fd = -1;
  if (path == "-") {
    fd = STDIN_FILENO;
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT && ParentDirectoryMissing(path)) return kPathNotFound;
      return ErrorCodeFromErrno(err);
    }
  }
  const bool owned = fd != STDIN_FILENO;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    if (owned) ::close(fd);
    return ErrorCodeFromErrno(err);
  }
  if (!owned) {
    kind_ = Kind::Pipe;  // standard input is read as it comes, whatever it is
  } else if (S_ISREG(st.st_mode)) {
    kind_ = Kind::Regular;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || IsNullDevice(st)) {
    kind_ = Kind::Pipe;  // the null device: a source that ends at once
  } else {
    kind_ = S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Device;
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  owned_ = owned;
  path_ = path;
  return kOk;
}

void ReadStream::Close() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
  owned_ = false;
  path_.clear();
}

uint16_t ReadStream::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return kInvalidHandle;
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return kOk;
    }
    if (errno != EINTR) return errno == EBADF ? kInvalidHandle : kReadError;
  }
}

namespace {

// Renaming between files in memory; a rename between memory and a disk
// cannot be done (as between two drives).
uint16_t RenameMemoryFile(const std::string& from, const std::string& to, bool replace) {
  if (!IsMemoryPath(from) || !IsMemoryPath(to)) return kCrossDevice;
  auto& files = MemoryFiles();
  auto it = files.find(from);
  if (it == files.end()) return kFileNotFound;
  if (!replace && files.count(to) != 0) return kAccessDenied;
  std::shared_ptr<MemoryFile> file = std::move(it->second);
  files.erase(it);
  files[to] = std::move(file);
  return kOk;
}

}  // namespace

uint16_t RenameFileNoReplace(const std::string& from, const std::string& to) {
  if (IsMemoryPath(from) || IsMemoryPath(to)) return RenameMemoryFile(from, to, false);
  if (FaultFires(FileOp::kRename, from)) return ErrorCodeFromErrno(Faults().fault.error);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link fails when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) return ErrorCodeFromErrno(errno);
    ::unlink(from.c_str());
    return kOk;
  }
  if (err == ENOENT && ParentDirectoryMissing(from)) return kPathNotFound;
  return ErrorCodeFromErrno(err);
}

uint16_t LinkFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return ErrorCodeFromErrno(errno);
  return kOk;
}

uint16_t MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return ErrorCodeFromErrno(errno);
  return kOk;
}

uint16_t RemoveDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return ErrorCodeFromErrno(errno);
  return kOk;
}

uint16_t RemoveOwnFolder(const std::string& path) {
  // Everything goes through the descriptor of the folder that was checked:
  // a name swapped for a link meanwhile is never followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return err == ELOOP || err == ENOTDIR ? uint16_t{kAccessDenied} : ErrorCodeFromErrno(err);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    ::close(fd);
    return kAccessDenied;
  }
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return ErrorCodeFromErrno(errno);
  }
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry;
    if (fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(entry.st_mode)) unlinkat(fd, name.c_str(), 0);
  }
  closedir(d);  // closes fd
  return RemoveDirectory(path);
}

uint16_t SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorCodeFromErrno(errno);
  int rc = fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) return kWriteError;
  return kOk;
}

uint16_t DeleteFile(const std::string& path) {
  // The exact name: a file of another case is another file here.
  const std::string& name = path;
  if (IsMemoryPath(name)) return MemoryFiles().erase(name) != 0 ? kOk : kFileNotFound;
  if (::unlink(name.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT && ParentDirectoryMissing(name)) return kPathNotFound;
    return ErrorCodeFromErrno(err);
  }
  return kOk;
}

uint16_t RenameFile(const std::string& from, const std::string& to) {
  const std::string& src = from;
  if (IsMemoryPath(src) || IsMemoryPath(to)) return RenameMemoryFile(src, to, true);
  if (FaultFires(FileOp::kRename, src)) return ErrorCodeFromErrno(Faults().fault.error);
  if (::rename(src.c_str(), to.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT && ParentDirectoryMissing(src)) return kPathNotFound;
    return ErrorCodeFromErrno(err);
  }
  return kOk;
}

bool FileExists(const std::string& path) {
  if (IsMemoryPath(path)) return FindMemoryFile(path) != nullptr;
  struct stat st;
  std::string name = ResolveExistingName(path);
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  if (IsMemoryPath(path)) return false;
  struct stat st;
  std::string name = ResolveExistingName(path);
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void InjectFileFault(const FileFault& fault) {
  Faults() = FaultState();
  Faults().armed = true;
  Faults().fault = fault;
}

void ClearFileFault() {
  Faults() = FaultState();
}

int FileFaultHits() {
  return Faults().hits;
}

int FileOpCalls(FileOp op) {
  return Faults().calls[static_cast<int>(op)];
}

}  // namespace qv::platform
