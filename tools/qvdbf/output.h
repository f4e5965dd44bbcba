// The output of the commands that print records (list, eval, export): one
// buffer per command, filled field by field and written to standard output
// in large blocks, and the texts of field values as those commands show
// them. Engine text (ANSI, the record buffer's code page) becomes the
// terminal's UTF-8 through a table of all 256 bytes; a NUL byte, which
// several DBF writers use to pad character fields, is shown as a blank, so
// any byte of a field can be printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/table/dbf.h"

namespace qvdbf {

class Output {
 public:
  explicit Output(std::FILE* out = stdout);
  // Into memory: everything written is appended to *block (a worker's part
  // of a parallel scan). The terminal's byte table is the one the last
  // Output to a file built, on the command's own thread.
  explicit Output(std::string* block);
  ~Output();  // writes what is left (errors there are lost: call Finish)
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Bytes as they are (ASCII: digits, separators, marks).
  void Bytes(const char* p, size_t n) {
    if (used_ + n > kSize) {
      Large(p, n);
      return;
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void Byte(char c) {
    if (used_ == kSize) Spill();
    buf_[used_++] = c;
  }
  void Bytes(std::string_view s) { Bytes(s.data(), s.size()); }
  // Engine text to the terminal's UTF-8, NUL bytes as blanks.
  void Text(const char* ansi, size_t n);
  void Text(std::string_view ansi) { Text(ansi.data(), ansi.size()); }
  // Text, with every `quote` character doubled (quoted CSV and delimited
  // fields).
  void QuotedText(const char* ansi, size_t n, char quote);
  // A whole number in decimal.
  void Integer(int64_t v);
  // A number with `decimals` digits after the point, rounded as printf's
  // "%.*f" does.
  void Fixed(double v, int decimals);
  // Ends a line; the buffer goes out when it is nearly full.
  void EndLine() { Byte('\n'); }

  // Writes everything out; false when the output could not be written
  // (a closed pipe, a full disk).
  bool Finish();
  // Called before every write to the output (which may block).
  void BeforeWrite(std::function<void()> f) { before_write_ = std::move(f); }

 private:
  static constexpr size_t kSize = 64 * 1024;
  void Spill();                         // writes the buffer out
  void Large(const char* p, size_t n);  // Bytes that do not fit

  std::FILE* out_ = nullptr;
  std::string* block_ = nullptr;
  std::function<void()> before_write_;
  bool failed_ = false;
  size_t used_ = 0;
  char buf_[kSize];
};

// What printing the current record of a scan did.
enum class Printed : uint8_t {
  kNothing,  // the record gives no output and does not count (export: deleted)
  kPrinted,  // printed, and it counts towards --limit
  kStop,     // the scan ends before this record (export: text it cannot carry)
};

// The text of field f of the current record as list and export show it, in
// engine text: C the stored text, N and F the stored digits without the
// blanks around them, L "T" or "F", D the date as the image shows it (the
// chosen date format), M empty (memo text is the caller's); the binary
// fields of Visual FoxPro and dBASE 7 their text form (fieldcodec.h). The
// view points into the record buffer or the image and lives until the next
// move.
std::string_view FieldShown(const qv::DbfFile& t, const qv::DbfField& f, const uint8_t* slot);

}  // namespace qvdbf
