// Untyped file access under the engine's file modes: an access part and a
// sharing part in one byte, as the table, memo and index files are opened.
// Every failure is returned as a DOS/Windows-style code (see ErrorCodeFromErrno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::platform {

// Result codes the file layer produces.
enum : uint16_t {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kSharingViolation = 32,
  kLockViolation = 33,
  kReadError = 100,   // short read or read failure
  kWriteError = 101,  // write failure or disk full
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

// The one mapping from errno values to the engine's codes.
uint16_t ErrorCodeFromErrno(int err);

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
  uint16_t Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint8_t Mode() const { return mode_; }
  const std::string& Path() const { return path_; }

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

  // Byte-range locks (exclusive, never blocking); a conflict with another open
  // fails at once with kLockViolation. Locks belong to this open.
  uint16_t LockBytes(uint64_t offset, uint64_t length);
  uint16_t UnlockBytes(uint64_t offset, uint64_t length);
  // Whether another open holds a lock overlapping the range.
  bool RangeLockedByOther(uint64_t offset, uint64_t length) const;

  int Descriptor() const { return fd_; }

 private:
  uint16_t TakeSharing(uint8_t mode);
  int fd_ = -1;
  uint8_t mode_ = 0;
  std::string path_;
};

// Whole-file helpers.
uint16_t DeleteFile(const std::string& path);
uint16_t RenameFile(const std::string& from, const std::string& to);

}  // namespace qv::platform
