// Memos as byte streams: one stream per memo file, opened on a memo for
// reading or on a new memo for writing. Text of OEM tables is converted to
// and from the ANSI code page on the way (binary content, recognised by its
// zero bytes, is passed unchanged); tables with translation hooks get them
// applied through a 512-byte window. All operations work on the memo file
// of the current work area.
#pragma once

#include <cstdint>

namespace qv {

enum : uint8_t {
  bsNone = 0,
  bsRead = 1,
  bsWrite = 2,
};

// Resets the stream of the current memo file; `buffered` gives it the
// 512-byte window, otherwise the window is freed.
void CreateMemoDescriptor(bool buffered);
// Opens memo n for reading, or a new memo (replacing n) for writing. With
// `detect_oem` set, the first piece transferred decides whether text is
// converted. Answers the memo's block, negated in a dBASE III file; 0 on
// failure.
int32_t CreateBlobDescriptor(bool detect_oem, int32_t n, uint8_t mode);
int32_t ReadBlobStream(void* buffer, int32_t count);
int32_t WriteBlobStream(const void* buffer, int32_t count);
// origin 0 from the start, 1 from the current offset, 2 from the end.
int32_t SeekBlobStream(int32_t offset, int origin);
// Ends the stream; a written memo gets its length header and the file's
// header is renewed (which releases the memo file's lock).
void DestroyBlobDescriptor();

}  // namespace qv
