// A byte stream, the form in which blob and memo values travel between a
// dataset and its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

enum class SeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };
enum class BlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes actually read or written.
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::soCurrent); }
  int64_t Size();
  // Everything from the start, and the whole stream replaced by a text.
  std::string ReadAll();
  void WriteAll(const std::string& bytes);
};

}  // namespace qv
