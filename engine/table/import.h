// Delimited-text import: each line of a text file becomes one new record of
// the table in the current work area. Columns are ended by a separator and
// may be enclosed in quote characters, inside which separators are text.
// Every record is filled through the record image and added by APPEND, so
// locks, indexes and code-page translation apply as for any other append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/platform/files.h"

namespace qv {

// ---------------------------------------------------------------------------
// Settings (process-wide).

extern char ImportSeparator;       // ',': ends a column
extern char ImportQuote;           // '"': encloses text; '\0' switches quoting off
extern uint16_t ImportBufferSize;  // 2048: characters kept of one line; never below 2048

constexpr uint16_t kMinImportBufferSize = 2048;
constexpr size_t kMaxColumnText = 255;
// The text file is private to the import, so it is read ahead in blocks of
// this size rather than character by character.
constexpr size_t kImportReadBlock = 1 << 20;

// Sets the three settings; a buffer size below 2048 (0 included) becomes 2048.
void SetDelimitedFormat(char separator, char quote, uint16_t buffer_size);
// Puts the settings back to their initial values.
void ResetImportSettings();

// Appends one record per non-empty line of the file (".TXT" is added to a
// name without extension) to the table of the current work area and answers
// how many were appended. 0 when the file cannot be opened. A failing APPEND
// reports through the error service and the import goes on with the next
// line. A read error of the text file throws ImportReadError.
int32_t AppendDelimited(const std::string& file_name);

// A read error of the text file, carrying the system's code.
class ImportReadError : public std::runtime_error {
 public:
  ImportReadError(uint16_t code, const std::string& text) : std::runtime_error(text), code(code) {}
  uint16_t code;
};

// ---------------------------------------------------------------------------
// The two readers, usable on their own.

// Splits an open text file into lines. Line ends: LF; CR (the character
// after it is dropped); 0x1A, which ends the whole import when it starts a
// line; the end of the file. At most `buffer_size` characters of a line are
// kept, the rest is read and dropped. The file is read in large blocks; no
// allocation happens per line.
class DelimitedLineReader {
 public:
  // `block_size` is the read-ahead (the default suits every real use).
  DelimitedLineReader(const platform::File& file, uint16_t buffer_size,
                      size_t block_size = kImportReadBlock);
  DelimitedLineReader(const DelimitedLineReader&) = delete;
  DelimitedLineReader& operator=(const DelimitedLineReader&) = delete;

  // Reads the next line; false at the end of the import. The line stays
  // valid until the next call. Throws ImportReadError on a read error.
  bool NextLine();
  const char* Line() const { return line_; }
  size_t Length() const { return length_; }

 private:
  bool Fill();  // next block; false at the end of the file

  const platform::File& file_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;  // file position of the block's end
  std::string block_;
  size_t at_ = 0, end_ = 0;  // unread part of the block
  std::string buffer_;       // holds a line that spans two blocks
  size_t limit_;
  const char* line_ = nullptr;
  size_t length_ = 0;
};

// Takes the column that starts at *pos (0-based) of line[0, n), writes at
// most 255 of its characters to text and answers how many. *pos moves past
// the separator that ended the column, or to n + 1 when the column ran to
// the end of the line. `quote` '\0': no quoting.
size_t TakeColumn(const char* line, size_t n, size_t* pos, char separator, char quote, char* text);

}  // namespace qv
