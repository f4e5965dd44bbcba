// Delimited-text import: each line of a text file becomes one new record of
// the table in the current work area. Columns are ended by a separator and
// may be enclosed in quote characters, inside which separators are text.
// Every record is filled through the record image and added by APPEND, so
// locks, indexes and code-page translation apply as for any other append.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/platform/files.h"

namespace qv {

// ---------------------------------------------------------------------------
// Settings (one set for each engine, in ImportState at the end of this file):
// ImportSeparator (',') ends a column; ImportQuote ('"') encloses text, '\0'
// switches quoting off; ImportBufferSize (2048) is how many characters of one
// line are kept, never below 2048.

constexpr uint16_t kMinImportBufferSize = 2048;
constexpr size_t kMaxColumnText = 255;
// The text file is private to the import, so it is read ahead in blocks of
// this size rather than character by character.
constexpr size_t kImportReadBlock = 1 << 20;

// The form of the data file. Off (the default): the delimited lines above.
// On: CSV as RFC 4180 writes it (engine/table/csv.h), ImportSeparator between
// fields and the double quote around them, line breaks allowed inside
// quotes; ImportQuote and ImportBufferSize do not apply. (ImportCsv)
// On: the first line (record) of the file names the columns and is not
// imported. When every name is that of a field (not a memo field), compared
// without regard to case and blanks, each column goes to the field of its
// name; otherwise the columns go to the fields by position, as without a
// header. Off by default. (ImportHeader)
// On: AppendDelimited reads the file and checks every value as an import
// would, telling the observer and the counts, but appends nothing; the
// table may be open for reading only. Off by default. (ImportCheckOnly)
// How the last import with ImportHeader matched its columns, and the names
// of its header that are no field's name (empty when all matched).
enum class ImportColumns : uint8_t { ByPosition, ByName };
ImportColumns LastImportColumns();
const std::vector<std::string>& LastImportUnmatchedNames();

// Sets the three settings; a buffer size below 2048 (0 included) becomes 2048.
void SetDelimitedFormat(char separator, char quote, uint16_t buffer_size);
// Puts the settings back to their initial values (the text encoding and the
// observer below included).
void ResetImportSettings();

// ---------------------------------------------------------------------------
// The text encoding of the data file.
//
// Auto (the default): UTF-8 when the file is valid UTF-8 and holds at least
// one multi-byte sequence, otherwise the ANSI page (Windows-1252, or 1251 for
// Russian users). The text is turned into the ANSI page column by column as
// the lines are read; characters the ANSI page lacks become "?".
// Page: the code page in ImportTextPage (any page the platform supports).
// ImportTextEncoding is Auto initially, ImportTextPage 0.
enum class ImportEncoding : uint8_t { Auto, Ansi, Utf8, Cp1252, Cp437, Cp850, Cp866, Cp1251, Page };
// "utf-8" (or "utf8"), "cp1252", "cp437", "cp850", "cp866", "cp1251", "ansi",
// "auto", in any case; false for other names.
bool ParseImportEncoding(std::string_view name, ImportEncoding* out);
// The name of an encoding as ParseImportEncoding takes it.
const char* ImportEncodingName(ImportEncoding encoding);
// What Auto decides for an open file: Utf8 or Ansi. Reads the file in
// blocks (never the whole file at once) and stops at the first byte that is
// not UTF-8.
ImportEncoding DetectImportEncoding(const platform::File& file);
// The encoding the last AppendDelimited read its file in (Auto resolved).
ImportEncoding LastImportEncoding();

// ---------------------------------------------------------------------------
// What the import did to values it could not store as they were given.
//
// Every value that does not reach the table as it stands in the data file is
// counted by kind (LastImportCounts) and, when an observer is installed
// (SetImportObserver), handed to it once, in file order, as it happens.
// Values stored as given cost only the checks that tell.
enum class ImportChange : uint8_t {
  NotANumber,     // a number column whose text is no number: its leading number (or 0) is stored
  NumberRounded,  // more decimals than the field has: rounded (ties to even), or cut at the
                  // point in a field without decimals
  TooWide,        // a number wider than its field: stored as asterisks
  NotADate,       // a date column that is no real date (20230230, 2023013, abc): stored blank
  CharsMissing,   // characters the table's code page (or the engine's ANSI page) lacks:
                  // stored as "?" or as the plain letter
  TextCut,        // text longer than its field (or than 255 characters): cut
  LineTooLong,    // a line longer than the line buffer: the rest of it dropped (field 0)
  ExtraColumns,   // columns beyond the table's fields: ignored (field 0)
};
constexpr size_t kImportChangeKinds = 8;
// A short description of the kind, e.g. "not a number", "text cut".
const char* ImportChangeText(ImportChange kind);

// One changed value. The texts are views that stay valid only during the
// observer's call.
struct ImportChangeEvent {
  int64_t line = 0;             // line of the data file, from 1; every line counts, empty ones too
  int field = 0;                // field number, from 1; 0 for LineTooLong and ExtraColumns
  std::string_view field_name;  // empty for LineTooLong and ExtraColumns
  std::string_view given;       // UTF-8: the column as the data file has it, its first 255
                                // characters (line events: empty)
  std::string_view stored;      // UTF-8: the field as stored, blanks around it removed
  ImportChange kind = ImportChange::NotANumber;
  uint64_t dropped = 0;  // LineTooLong: characters dropped; ExtraColumns: columns ignored
};

// Receives the changes of an import. Called on the import's thread while
// AppendDelimited runs; it must not call the engine.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  // Answer false to stop the import: the record of this line is not
  // stored, and the lines after it are not read. Records stored before stay.
  virtual bool OnChange(const ImportChangeEvent& change) = 0;
};

// The observer of the following imports; nullptr (the default) for none.
// The caller keeps it alive while it is installed.
void SetImportObserver(ImportObserver* observer);
ImportObserver* CurrentImportObserver();

// The tally of one import, kept whether or not an observer is installed.
struct ImportCounts {
  int64_t lines = 0;                                  // lines read, empty ones included
  int64_t records = 0;                                // records stored (checked: would be)
  int64_t skipped = 0;                                // lines that made no record: empty ones,
                                                      // refused appends
  int64_t changed_records = 0;                        // records with at least one changed value
  std::array<int64_t, kImportChangeKinds> changes{};  // by ImportChange
  bool stopped = false;                               // the observer stopped the import
  int64_t Changes(ImportChange kind) const { return changes[static_cast<size_t>(kind)]; }
  int64_t TotalChanges() const;
};
// The counts of the last AppendDelimited (cleared when it starts).
const ImportCounts& LastImportCounts();

// Appends one record per non-empty line of the file (".TXT" is added to a
// name without extension) to the table of the current work area and answers
// how many were appended. 0 when the file cannot be opened. A failing APPEND
// reports through the error service and the import goes on with the next
// line. A read error of the text file throws ImportReadError.
int32_t AppendDelimited(const std::string& file_name);

// How an import into a shared table takes its turn at the end of the file.
// Begin comes before each block of records is appended and takes the append
// lock (false ends the import; the reason has been reported); End follows
// each block, once its records and the header's count are written, and
// releases the lock. Other programs thus append between two blocks.
class ImportTurn {
 public:
  virtual ~ImportTurn() = default;
  virtual bool Begin() = 0;
  virtual void End() = 0;
};

// The same from a source the caller has opened (a file, a pipe, standard
// input), read to its end. With a turn, every block is appended under it,
// and the first failing append ends the import.
int32_t AppendDelimited(platform::ReadStream& source, ImportTurn* turn = nullptr);

// A read error of the text file, carrying the system's code.
class ImportReadError : public std::runtime_error {
 public:
  ImportReadError(uint16_t code, const std::string& text) : std::runtime_error(text), code(code) {}
  uint16_t code;
};

// ---------------------------------------------------------------------------
// The two readers, usable on their own.

// The bytes of a data file or stream in blocks, which both import readers
// take their text from: a file is read by its size, a stream (a pipe,
// standard input) to its end. A UTF-8 byte-order mark at the very start is
// no part of the text.
class ImportBlocks {
 public:
  ImportBlocks(const ImportBlocks&) = delete;
  ImportBlocks& operator=(const ImportBlocks&) = delete;

  // The unread bytes of the current block (the first one is read now when
  // nothing was read yet): a look at the text before it is taken.
  std::string_view Peek();
  // A file's offset of the next byte to be taken.
  uint64_t Offset() const { return pos_ - (end_ - at_); }
  // The text ended at an end-of-file mark (0x1A) where a record would start.
  bool EndedByMark() const { return marked_; }

 protected:
  ImportBlocks(const platform::File& file, size_t block_size);
  ImportBlocks(platform::ReadStream& stream, size_t block_size);
  // The bytes [begin, end) of a file, from where a record starts to where
  // the next one does (or the file ends, when `last`).
  ImportBlocks(const platform::File& file, uint64_t begin, uint64_t end, bool last,
               size_t block_size);
  ~ImportBlocks() = default;

  // Reads the next block into block_[at_, end_); false at the end of the
  // text. Throws ImportReadError on a read error.
  bool Fill();
  // The end of the text (of the file, not only of a part of it).
  bool AtEnd() const { return stream_ != nullptr ? done_ : pos_ >= size_ && !more_follows_; }
  // Nothing more is read: the text ends here, at an end-of-file mark.
  void Stop();

  std::string block_;
  size_t at_ = 0, end_ = 0;  // unread part of the block

 private:
  const platform::File* file_ = nullptr;
  platform::ReadStream* stream_ = nullptr;
  std::string name_;      // for messages
  bool done_ = false;     // the stream has ended
  bool started_ = false;  // the first block has been read
  bool marked_ = false;   // Stop was called
  bool more_follows_ = false;  // a part of the file, and text follows it
  uint64_t size_ = 0;
  uint64_t pos_ = 0;  // file position of the block's end
};

// Splits an open text file into lines. Line ends: LF; CR (the character
// after it is dropped); 0x1A, which ends the whole import when it starts a
// line; the end of the file. At most `buffer_size` characters of a line are
// kept, the rest is read and dropped. The file is read in large blocks; no
// allocation happens per line. A UTF-8 byte-order mark at the very start is
// not part of the first line.
class DelimitedLineReader : public ImportBlocks {
 public:
  // `block_size` is the read-ahead (the default suits every real use).
  DelimitedLineReader(const platform::File& file, uint16_t buffer_size,
                      size_t block_size = kImportReadBlock);
  // A stream is read until it ends, whatever its size.
  DelimitedLineReader(platform::ReadStream& stream, uint16_t buffer_size,
                      size_t block_size = kImportReadBlock);
  // The lines of the bytes [begin, end) of a file (see ImportBlocks), begun
  // where a line begins; their numbers count from 1 there.
  DelimitedLineReader(const platform::File& file, uint64_t begin, uint64_t end, bool last,
                      uint16_t buffer_size, size_t block_size = kImportReadBlock);
  DelimitedLineReader(const DelimitedLineReader&) = delete;
  DelimitedLineReader& operator=(const DelimitedLineReader&) = delete;

  // Reads the next line; false at the end of the import. The line stays
  // valid until the next call. Throws ImportReadError on a read error.
  bool NextLine();
  const char* Line() const { return line_; }
  size_t Length() const { return length_; }
  // Characters the line had in the file, those beyond the buffer included.
  size_t FullLength() const { return full_length_; }
  // Number of the current line, from 1 (every line counts, empty ones too).
  int64_t LineNumber() const { return line_number_; }
  // A line longer than the buffer is cut after its last whole character of
  // page `cp` (double-byte or UTF-8) instead of after the buffer's last byte.
  void KeepWholeCharacters(int cp) { page_ = cp; }

 private:
  std::string buffer_;  // holds a line that spans two blocks
  size_t limit_;
  int page_ = 0;
  const char* line_ = nullptr;
  size_t length_ = 0;
  size_t full_length_ = 0;
  int64_t line_number_ = 0;
};

// Takes the column that starts at *pos (0-based) of line[0, n), writes at
// most `room` (255) of its characters to text and answers how many. *pos
// moves past the separator that ended the column, or to n + 1 when the
// column ran to the end of the line. `quote` '\0': no quoting. *total, when
// given, receives the characters the column had, those beyond `room` too.
// `lead`, when given, marks the bytes of a double-byte page that start a
// pair: a pair is text whatever its second byte is, and kept whole or not.
size_t TakeColumn(const char* line, size_t n, size_t* pos, char separator, char quote, char* text,
                  size_t room = kMaxColumnText, size_t* total = nullptr,
                  const bool* lead = nullptr);

// ---------------------------------------------------------------------------
// The import's settings and what the last import did, one for each engine.

struct ImportState {
  char ImportSeparator = ',';
  char ImportQuote = '"';
  uint16_t ImportBufferSize = kMinImportBufferSize;
  bool ImportCsv = false;
  bool ImportHeader = false;
  bool ImportCheckOnly = false;
  ImportEncoding ImportTextEncoding = ImportEncoding::Auto;
  int ImportTextPage = 0;
  // How many bytes of a data file each thread of an import takes at a time
  // (about); 0 for the engine's own choice. Small values make small files
  // take several threads.
  uint64_t ImportChunkBytes = 0;

  ImportObserver* observer = nullptr;  // told of every changed value, or none
  ImportCounts counts;                 // of the last import
  ImportEncoding last_encoding = ImportEncoding::Ansi;
  ImportColumns columns = ImportColumns::ByPosition;
  std::vector<std::string> unmatched;  // header names that are no field's name
};
inline ImportState& Importing() {
  return EngineState<ImportState, EnginePart::kImport>();
}

}  // namespace qv
