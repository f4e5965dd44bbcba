// Reading CSV files (RFC 4180): records of fields separated by a separator
// character (a comma unless the caller says otherwise), a field optionally
// in double quotes, inside which separators, line breaks and doubled double
// quotes (standing for one) are text. Records end with CR LF, LF or a lone
// CR outside quotes. A UTF-8 byte-order mark at the start of the file is
// skipped; a 0x1A (end-of-file mark) at the start of the last line ends the
// file. The reader is lenient where the RFC is silent: text after a closing
// quote is kept, a quote inside an unquoted field is text, and a quoted
// field still open at the end of the file ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/files.h"
#include "engine/table/import.h"

namespace qv {

class CsvReader : public ImportBlocks {
 public:
  // At most this many bytes of one field are kept; the rest is read and
  // counted (FieldLength) but dropped, so a quote that is never closed
  // cannot make the reader hold the whole file.
  static constexpr size_t kFieldRoom = 64 * 1024;

  // Reads `file` from its start, `block_size` bytes at a time.
  CsvReader(const platform::File& file, char separator, size_t block_size = 1 << 20);
  // Reads a stream (a pipe, standard input) to its end.
  CsvReader(platform::ReadStream& stream, char separator, size_t block_size = 1 << 20);
  // Reads the bytes [begin, end) of `file`, begun where a record begins (see
  // ImportBlocks); line numbers count from 1 there.
  CsvReader(const platform::File& file, uint64_t begin, uint64_t end, bool last, char separator,
            size_t block_size = 1 << 20);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Marks the bytes of a double-byte page that start a pair: outside quotes
  // such a byte and the next are text, whatever the next one is.
  void TakePairsWhole(const bool* lead) { lead_ = lead; }

  // Reads the next record; false at the end of the file. Throws
  // ImportReadError (engine/table/import.h) on a read error.
  bool Next();

  size_t Count() const { return ends_.size(); }
  // Field i (from 0) of the record, its kept bytes; valid until Next.
  std::string_view Field(size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_.data() + start, ends_[i] - start);
  }
  // The bytes field i had in the file, those beyond kFieldRoom included.
  uint64_t FieldLength(size_t i) const { return lengths_[i]; }
  // A record made of one empty field: an empty line.
  bool Empty() const { return ends_.size() == 1 && lengths_[0] == 0 && !quoted_; }
  // The line of the file on which the record starts, from 1.
  int64_t LineNumber() const { return line_number_; }
  // Lines read so far (those inside quoted fields included).
  int64_t LinesRead() const { return lines_read_; }

 private:
  int NextByte();  // the next byte (not taken), or -1 at the end of the file
  void EndField();

  char separator_;
  int64_t next_line_ = 1;  // line of the next byte
  int64_t line_number_ = 0;
  int64_t lines_read_ = 0;
  std::string text_;          // the kept bytes of the record's fields, one after another
  std::vector<size_t> ends_;  // end of each field in text_
  std::vector<uint64_t> lengths_;
  uint64_t field_length_ = 0;  // of the field being read
  size_t field_start_ = 0;
  bool quoted_ = false;  // the record's only field was quoted
  const bool* lead_ = nullptr;
};

}  // namespace qv
