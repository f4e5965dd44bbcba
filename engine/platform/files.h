// Untyped file access under the engine's file modes: an access part and a
// sharing part in one byte, as the table, memo and index files are opened.
// Every failure is returned as a DOS/Windows-style code (see ErrorCodeFromErrno).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

// Result codes the file layer produces.
enum : uint16_t {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,  // out of memory
  kCrossDevice = 17,     // a rename to another file system
  kNoMoreFiles = 18,     // a directory search without result
  kWriteProtected = 19,  // a read-only file system
  kDriveNotReady = 21,   // no such device
  kGeneralFailure = 31,  // a failure without a closer meaning
  kSharingViolation = 32,
  kLockViolation = 33,
  kInvalidAccessCode = 12,  // a file mode the layer does not know
  kInvalidParameter = 87,   // an argument the system refuses
  kReadError = 100,         // short read or read failure
  kWriteError = 101,        // write failure or disk full
  kNotLocked = 158,         // unlocking a range this open does not hold
};

// File mode byte: low nibble is the access, high nibble the sharing.
enum : uint8_t {
  fmRead = 0x00,
  fmWrite = 0x01,
  fmReadWrite = 0x02,
  fmShareCompat = 0x00,
  fmShareExclusive = 0x10,  // deny all
  fmShareDenyWrite = 0x20,
  fmShareDenyRead = 0x30,
  fmShareDenyNone = 0x40,
};

// The one mapping from errno values to the engine's codes. Errors without a
// closer meaning give kGeneralFailure.
uint16_t ErrorCodeFromErrno(int err);

// Where the sharing-mode bytes live: far beyond any data and beyond the
// record-lock region (which ends below 2^31). Byte 0 is the guard, then
// "has read access", "has write access", "denies read", "denies write".
constexpr uint64_t kShareLockBase = uint64_t{1} << 62;

struct MemoryFile;

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file. The name is resolved case-insensitively when the
  // exact name does not exist (ResolveExistingName). Sharing is enforced
  // against every other open of the same file, in this process or another:
  // a conflict fails with kSharingViolation.
  uint16_t Open(const std::string& path, uint8_t mode);
  // Creates (or truncates) a file and opens it under the mode.
  uint16_t Create(const std::string& path, uint8_t mode);
  // As Create, but a name that is a symbolic link is refused with
  // kAccessDenied and what it points to is left alone: for the files that go
  // with a table, which are written only under their own names.
  uint16_t CreateUnlinked(const std::string& path, uint8_t mode);
  uint16_t Close();
  bool IsOpen() const { return fd_ >= 0 || memory_ != nullptr; }
  uint8_t Mode() const { return mode_; }
  const std::string& Path() const { return path_; }
  // Whether the name opened was a symbolic link (the open went on to the
  // file it points to). Companion files are written only under their own
  // names: their writers refuse a file opened through a link.
  bool Linked() const { return linked_; }

  // Reads exactly n bytes at pos; *got (when given) receives what was read.
  // Fewer bytes than asked gives kReadError.
  uint16_t ReadAt(uint64_t pos, void* buf, size_t n, size_t* got = nullptr) const;
  // Like ReadAt, but first fails with kLockViolation when another open holds
  // a lock on any byte of [pos, pos+n).
  uint16_t ReadAtUnlocked(uint64_t pos, void* buf, size_t n, size_t* got = nullptr) const;
  uint16_t WriteAt(uint64_t pos, const void* buf, size_t n);
  uint16_t Size(uint64_t* size) const;
  uint16_t Truncate(uint64_t size);
  uint16_t Flush();  // FlushFileBuffers
  // Starts writing the bytes of [pos, pos+n) written so far to the disk,
  // without waiting for them: a later Flush has less left to wait for. A
  // hint only (nothing where the system has no such call); failures are
  // the Flush's to report.
  void StartWriteBack(uint64_t pos, uint64_t n);

  // Byte-range locks (exclusive, never blocking); a conflict with another open
  // fails at once with kLockViolation. Locks belong to this open. As with the
  // original handles, a range overlapping one this open already holds fails
  // with kLockViolation too, and unlocking needs exactly a range that was
  // locked (otherwise kNotLocked). Closing the file drops its locks.
  uint16_t LockBytes(uint64_t offset, uint64_t length);
  uint16_t UnlockBytes(uint64_t offset, uint64_t length);
  // Whether another open holds a lock overlapping the range.
  bool RangeLockedByOther(uint64_t offset, uint64_t length) const;

  int Descriptor() const { return fd_; }

  // Counts what this open did that may make earlier reads of the file stale
  // for its owner: opens, closes, writes, truncations and locks taken. A
  // reader that keeps file bytes (the table's read-ahead window) compares it
  // with the value it saw when it read them.
  uint64_t Changes() const { return changes_; }

 private:
  struct Range {
    uint64_t offset;
    uint64_t length;
  };
  uint16_t OpenFd(const std::string& path, uint8_t mode, bool create, bool follow = true);
  uint16_t OpenMemory(const std::string& path, uint8_t mode, bool create);
  uint16_t CreateFd(const std::string& path, uint8_t mode, bool follow);
  uint16_t TakeSharing(uint8_t mode);
  int fd_ = -1;
  uint8_t mode_ = 0;
  bool writable_fd_ = false;  // descriptor opened O_RDWR (write locks possible)
  bool linked_ = false;       // the name opened is a symbolic link
  std::string path_;
  std::vector<Range> locks_;
  uint64_t changes_ = 0;
  std::shared_ptr<MemoryFile> memory_;  // a file in memory (see kMemoryFolder)
  uint64_t memory_owner_ = 0;           // this open, among the opens of memory_
};

// Sequential reading of a data source: a regular file, a pipe or FIFO, or
// standard input (the name "-"). Pipes and terminals have no size, so a
// source is always read to its end, never by its size. Directories and
// devices are refused: reading them would give nothing, or never end.
class ReadStream {
 public:
  enum class Kind : uint8_t { None, Regular, Pipe, Directory, Device };

  ReadStream() = default;
  ~ReadStream();
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;

  // Opens for reading (the exact name, or "-" for standard input). A
  // directory or a device other than standard input and the null device
  // fails with kAccessDenied; kind() then says which it was.
  uint16_t Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  Kind kind() const { return kind_; }
  const std::string& Path() const { return path_; }

  // Reads up to n bytes; *got is 0 at the end of the source.
  uint16_t Read(void* buf, size_t n, size_t* got);

 private:
  int fd_ = -1;
  bool owned_ = false;  // standard input is not closed
  Kind kind_ = Kind::None;
  std::string path_;
};

// ---------------------------------------------------------------------------
// Files in memory. Every path that starts with kMemoryFolder names a file
// this process keeps in memory instead of on a disk: File opens, creates,
// reads, writes, sizes, truncates and locks it (two opens of it exclude each
// other's locks, as on disk), and the name functions here and in paths.h
// find, delete and rename it. Sharing modes are not enforced. Fuzz targets
// put their inputs there, so that a run makes no system call for its files.
//
//   platform::PutMemoryFile("/qv-memory/t.dbf", bytes.data(), bytes.size());
//   ...USE("/qv-memory/t.dbf")...
//   platform::ClearMemoryFiles();
inline constexpr char kMemoryFolder[] = "/qv-memory/";
bool IsMemoryPath(const std::string& path);
// Creates or replaces a file in memory with the bytes.
void PutMemoryFile(const std::string& path, const uint8_t* bytes, size_t n);
// The bytes of a file in memory (empty when there is none).
std::vector<uint8_t> MemoryFileBytes(const std::string& path);
// Forgets every file in memory (opens keep theirs until they close).
void ClearMemoryFiles();

// Renames `from` (exact name) to `to` only when no file `to` exists; the
// check and the rename are one step. kAccessDenied when `to` exists.
uint16_t RenameFileNoReplace(const std::string& from, const std::string& to);
// A second name for an existing file (a hard link); fails where the file
// system has none.
uint16_t LinkFile(const std::string& from, const std::string& to);
// A new directory only this user may enter, and the removal of an empty one.
uint16_t MakeDirectory(const std::string& path);
uint16_t RemoveDirectory(const std::string& path);
// Removes a work folder a program of this user made, with the files in it:
// only a real folder (never a symbolic link to one) that this user owns,
// and in it only the names themselves (a link inside is removed, never what
// it points to; a subfolder is left, and the folder with it). kAccessDenied
// for a name that is no such folder, and nothing is touched then.
uint16_t RemoveOwnFolder(const std::string& path);
// Makes a rename or a new file in `dir` survive a crash of the system
// (fsync of the directory).
uint16_t SyncDirectory(const std::string& dir);

// Whole-file helpers. DeleteFile and RenameFile take the exact names given,
// never a name resolved without regard to case.
uint16_t DeleteFile(const std::string& path);
uint16_t RenameFile(const std::string& from, const std::string& to);
// Whether a file (not a directory) of that name exists, resolving the name
// like Open does.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// ---------------------------------------------------------------------------
// Fault injection, for tests of what the engine does when the disk fails.
//
// While a fault is armed, the layer counts the calls of its operation (on
// every File of the process, or only on files whose path contains
// `path_part`) and makes the `nth` of them fail as the system call would have
// failed with `error`: the code returned is the one the real failure gives
// (ENOSPC, EIO, EDQUOT from a write give kWriteError; EACCES from a rename
// gives kAccessDenied, and so on). A write may first put `written` bytes of
// its buffer into the file, as a disk that fills up in the middle of a
// write does. With `sticky` every later call of the operation fails too (the
// disk stays full), and with Growing() only writes past the end of the file
// count. Nothing else about the file changes.
//
//   platform::FaultScope fault(platform::FileFault(platform::FileOp::kWrite, 3));
//   ...the third write from now fails with kWriteError (ENOSPC)...
//   EXPECT_EQ(fault.Hits(), 1);
//   FileFault(FileOp::kWrite, 1, EIO).Written(100).OnPath(".dbt").Sticky()
//
// A read that fails gives kReadError. With Kills() the nth call does not
// fail: the process is killed (SIGKILL) just before it, leaving the files as
// a kill -9 at that moment does; a test arms it in a child process only.
// One fault at a time per process; a forked child inherits it.
enum class FileOp : uint8_t { kWrite, kFlush, kTruncate, kRename, kRead };

struct FileFault {
  // nth 1 is the next call of the operation; nth 0 fails nothing and only
  // counts the calls (see FileOpCalls).
  explicit FileFault(FileOp op_in, int nth_in = 1, int error_in = ENOSPC)
      : op(op_in), nth(nth_in), error(error_in) {}
  FileFault& Written(size_t bytes) { return written = bytes, *this; }
  FileFault& OnPath(std::string part) { return path_part = std::move(part), *this; }
  FileFault& Sticky() { return sticky = true, *this; }
  // kWrite only: count only writes that make the file longer. A full disk
  // still lets a program rewrite the bytes it has (a header, a record).
  FileFault& Growing() { return growing_only = true, *this; }
  FileFault& Kills() { return kills = true, *this; }

  FileOp op;
  int nth;
  int error;                  // errno of the failure
  size_t written = 0;         // kWrite only: bytes of the failing call that still land
  std::string path_part;      // empty: calls on every file count
  bool sticky = false;        // fail every call from the nth on
  bool growing_only = false;  // kWrite only: see Growing()
  bool kills = false;         // the nth call kills the process instead (see Kills())
};

// Arms the fault (replacing one armed before) and restarts the counts.
void InjectFileFault(const FileFault& fault);
// Disarms it; the layer behaves normally again.
void ClearFileFault();
// How many calls the armed fault has failed so far.
int FileFaultHits();
// How many calls of the operation were counted since the fault was armed
// (a test arms a fault that never fires, runs the work once, and learns
// from this which call to fail).
int FileOpCalls(FileOp op);

// Arms a fault for the life of the object.
class FaultScope {
 public:
  explicit FaultScope(const FileFault& fault) { InjectFileFault(fault); }
  ~FaultScope() { ClearFileFault(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
  int Hits() const { return FileFaultHits(); }
};

}  // namespace qv::platform
