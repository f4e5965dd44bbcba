// One open table file: the DBF descriptor, its field table and record buffer,
// and the low-level operations on it (open, create, read, write, append,
// deletion flag, header rewrite, commit, close), together with the settings
// that govern them and the creation of empty memo files.
//
// The bytes of the file: a 32-byte header (8 bytes for dBASE II), field
// descriptors closed by 0x0D, fixed-length records, and 0x1A after the last
// record. All integers are little-endian. Every failure goes through
// ReportError and leaves its code in ErrorCode (0 on success).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/platform/files.h"
#include "engine/table/readahead.h"

namespace qv {

// ---------------------------------------------------------------------------
// Settings (one set for each engine; the application or the dataset layer
// sets them).

struct DbfFile;
enum class DbfLayout : uint8_t;
// Serves the requests of virtual tables; receives the descriptor that leads
// the work-area record. No handler is installed in this system.
using VirtualFileProc = void (*)(DbfFile& table);

struct DbfSettingState {
  uint8_t DefaultMemoType = 0x8B;     // version byte / memo type of new memo tables
  uint16_t MemoBlockSize = 512;       // block size written into new memo files
  uint8_t ExtraDbfVersion = 0;        // 0 (off): extra version byte, tables without memo
  uint8_t ExtraMemoDbfVersion = 0;    // 0 (off): extra version byte, tables with memo
  bool CommitEachWrite = false;       // commit/flush after every record write
  bool AutoFixRecCount = false;       // take the record count from the file size
  bool TableIsAnsi = false;           // off: tables hold OEM text (USE sets the OEM flag)
  int NewTableCodePage = 0;           // page new tables are written in (0: ANSI or OEM page)
  int OpenCodePage = 0;               // page USE takes in place of the header's language byte
  bool AnsiPageFollowsTable = false;  // off: USE makes the ANSI page the table's own page,
                                      // so that its text reaches the program unchanged
  uint8_t DbfEofMarker = 0x1A;        // byte written after the last record
  bool WriteStaleCdx = false;         // off: a table with a structural .cdx is not changed
  // Ordinary: the layout of new tables; with VisualFoxPro CreateDbf writes a
  // Visual FoxPro table (0x30, 0x32 with V or Q fields) with its memos in a
  // FoxPro memo file of 64-byte blocks, taking the types I, B, Y, T, V, Q, G
  // and W as well.
  DbfLayout NewTableLayout{};
  VirtualFileProc VirtualFileHandler = nullptr;
  // Not a setting: the program's own ANSI page while the own page of the
  // current area's table stands in for it (0: the ANSI page is the
  // program's); see FollowTablePage.
  int program_page = 0;
};
inline DbfSettingState& Dbf() {
  return EngineState<DbfSettingState, EnginePart::kDbf>();
}

// Puts every setting above, and the virtual-table handler, back to its
// initial value.
void ResetDbfSettings();

// ---------------------------------------------------------------------------
// Descriptor types.

// Where a table's code page came from.
enum class CodePageSource : uint8_t {
  User,        // the user's language (or TableIsAnsi): the header names none
  Header,      // the header's language byte
  CpgFile,     // the .cpg file beside the table (its language byte is 0)
  OpenOption,  // OpenCodePage
};

enum class DbfState : uint8_t {
  Closed = 0,    // no file
  Clean = 1,     // open, header matches the file
  Modified = 2,  // a record was rewritten: the header date must be renewed
  Grown = 3,     // records were appended: date, count and end marker must be written
};

// How the header of an open table is laid out; decides what WriteDbfHeader
// writes back (8 bytes for dBASE II, 32 otherwise).
enum class DbfLayout : uint8_t {
  Ordinary,
  DBase2,
  DBase7,
  VisualFoxPro,  // 0x30, 0x31, 0x32: the ordinary header, a 263-byte backlink after the fields
};

// How a field holds its value in the record. The dBASE types hold text (a
// memo field its block number as decimal text); Visual FoxPro and dBASE 7
// tables have types that hold binary numbers (fieldcodec.h reads and writes
// them).
enum class FieldStorage : uint8_t {
  Text,           // C, N, F, L, D; M (and B, G, P) as a decimal block number
  Int32,          // Visual FoxPro I: 4 bytes, little endian, signed
  Int32Ordered,   // dBASE 7 I and +: 4 bytes, big endian, sign bit flipped
  Double,         // Visual FoxPro B: 8-byte IEEE double, little endian
  DoubleOrdered,  // dBASE 7 O: 8-byte double, big endian, ordered by its bytes
  Currency,       // Visual FoxPro Y: 64-bit integer, little endian, 4 implied decimals
  DateTime,       // Visual FoxPro T: Julian day, then milliseconds of the day
  Timestamp,      // dBASE 7 @: ordered double of milliseconds since 1 January 4713 BC
  VarChar,        // Visual FoxPro V: text, its length in the last byte when shorter
  VarBinary,      // Visual FoxPro Q: bytes, their length as for V
  Block32,        // Visual FoxPro M, G, W: memo block number, 4 bytes, little endian
};

// Bits of a Visual FoxPro field descriptor's flag byte (offset 18).
enum : uint8_t {
  kFieldSystem = 0x01,    // a column the program keeps for itself (_NullFlags)
  kFieldNullable = 0x02,  // the field may hold no value (a bit in _NullFlags)
  kFieldBinary = 0x04,    // C or M holding bytes: no code-page translation
  kFieldAutoIncrement = 0x0C,
};

// Where a Visual FoxPro record keeps the bits of its null values and of the
// lengths of its V and Q fields (the hidden _NullFlags column); a length of
// 0: the table has none.
struct NullFlags {
  uint16_t position = 0;
  uint16_t length = 0;
};

// A field table entry, and also the element of the definition list that
// CreateDbf takes (it normalises the list in place).
struct DbfField {
  std::string name;     // upper case, at most 10 characters once normalised (dBASE 7: 31)
  char type = ' ';      // C, N, F, L, D or M; of Visual FoxPro and dBASE 7 tables also
                        // I, +, B (a double), O, Y, T, @, V and Q (M for G, W, B memos)
  uint16_t length = 0;  // bytes in the record (a wide C field of another writer: above 255)
  uint8_t decimals = 0;
  uint16_t position = 0;  // first byte in the record; the deletion flag is 0
  FieldStorage storage = FieldStorage::Text;
  char letter = ' ';           // the type letter as the descriptor has it (G, W, P, ...)
  uint8_t flags = 0;           // the Visual FoxPro flag byte (kField...)
  int16_t null_bit = -1;       // its bit in _NullFlags when nullable, else -1
  int16_t length_bit = -1;     // V and Q: the bit that says the length is in the last byte
  bool autoincrement = false;  // I of a 0x31 table with the flags, dBASE 7 +
  int32_t next_value = 0;      // autoincrement: the value the next new record gets
  uint8_t step = 1;            // autoincrement: what each new record adds
  uint16_t descriptor = 0;     // offset of its descriptor in the header (0: not read)
};

// Called on the bytes of a record after the deletion flag (in the file's code
// page) just before it is written, or just after it is read.
using DbfRecordHook = std::function<void(uint8_t* buffer, uint16_t length)>;

// Operation codes of the requests a virtual-table handler receives.
enum : uint8_t {
  vfClose = 1,
  vfRead = 3,
  vfOpen = 4,
  vfWrite = 8,
};

// The request a virtual-table handler serves instead of a file. Only the
// work-area layer fills it; the file layer reads is_virtual and writes
// operation and record_number.
struct DbfVirtualRequest {
  uint8_t order_kind = 0;  // 0 FIFO, 1 LIFO, 2 INSERTION, 3 ASCENDING, 4 DESCENDING
  int32_t record_number = 0;
  uint8_t operation = 0;
  uint8_t storage_kind = 0;  // 1 heap, 2 EMS, 3 extended/XMS, 5 biggest available
  bool is_virtual = false;
};

// The largest record count a header may give: one more (the record after the
// last) must still be a record number.
constexpr int32_t kMaxDbfRecords = INT32_MAX - 1;

// The descriptor of one open table; the leading part of a work area.
struct DbfFile {
  std::string file_name;             // full name as opened or created
  std::array<uint8_t, 32> header{};  // the file's first 32 bytes (dBASE II: 8 matter)
  bool has_memo = false;             // the table has a memo file
  int16_t header_length = 0;         // position of record 1
  uint16_t record_length = 0;        // bytes per record, deletion flag included
  uint8_t field_count = 0;           // entries in `fields`
  std::vector<DbfField> fields;      // in record order
  DbfState state = DbfState::Closed;
  std::string update_date;      // YYYYMMDD, set at open and at create
  std::vector<uint8_t> record;  // record buffer: record_length bytes, ANSI text
  int32_t record_count = 0;
  int32_t current_record = 0;  // 0 when the table is empty
  bool at_end = false;
  bool at_start = false;
  uint16_t open_mode = 0;  // file mode (access and sharing) of the open
  bool oem_table = false;  // records are translated: the file's page is not the ANSI page
  int code_page = 0;       // the page of the text in the file (0: the OEM page)
  bool code_page_from_header = false;  // code_page came from the language byte
  // The engine works in the table's page while its area is current (its
  // text reaches the program as stored): a table of a double-byte or UTF-8
  // page, which no translation carries, and every table while the ANSI page
  // follows the table.
  bool own_page = false;
  CodePageSource code_page_source = CodePageSource::User;
  DbfRecordHook before_write;          // may be empty
  DbfRecordHook after_read;            // may be empty
  platform::File file;
  DbfVirtualRequest virtual_request;
  DbfLayout layout = DbfLayout::Ordinary;  // the header layout read at open
  RecordWindow window;                     // read-ahead of natural-order reads
  // Visual FoxPro: the _NullFlags column, kept out of `fields`, and the
  // structural .cdx index that the flag byte of a Visual FoxPro or FoxPro
  // table announces, which the engine does not keep.
  NullFlags null_flags;
  bool structural_cdx = false;
  // The byte ranges of a record (position, length) that hold no text of the
  // table's page: binary fields and _NullFlags, which no translation touches.
  std::vector<std::pair<uint16_t, uint16_t>> untranslated;

  DbfFile() = default;
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;
  DbfFile(DbfFile&&) = default;
  DbfFile& operator=(DbfFile&&) = default;

  // Back to the all-zero descriptor (closes the file without writing).
  void Reset();
};

// ---------------------------------------------------------------------------
// Operations.

// Whether the byte is an accepted version byte.
bool IsDbfVersion(uint8_t version);

// The language byte (header offset 29) of a code page, and back: the bytes
// of dBASE, FoxPro and the GIS writers for the DOS, Windows, Mac and East
// Asian pages (0x01 OEM 437, 0x02 OEM 850, 0x03 Windows-1252, 0x26 OEM 866,
// 0x64 OEM 852, 0x7B Shift-JIS, 0xC8 Windows-1250, 0xC9 Windows-1251, ...).
// LanguageByteOf gives the byte new tables get, 0 for a page without one
// (UTF-8, ISO 8859, ...); a byte of 0 or an unknown value gives 0.
uint8_t LanguageByteOf(int code_page);
int CodePageOfLanguageByte(uint8_t language_byte);
// The page a new table is written in: NewTableCodePage, else the ANSI page
// when TableIsAnsi is set, else the OEM page.
int NewTablePage();
// The page named by the .cpg file beside a table ("UTF-8", "CP1252", "1252",
// "ANSI 1251", "ISO-8859-1", "OEM", ...); 0 when there is none or it names
// no supported page.
int CpgFilePage(const std::string& table_file_name);
// Writes the .cpg file beside a new table whose page has no language byte
// (nothing for a page that has one). False when it could not be written.
bool WriteCpgFile(const std::string& table_file_name, int code_page);
// Decides the code page of an opened table: OpenCodePage, else the page its
// language byte names, else (byte 0) the page of its .cpg file, else the
// ANSI page (TableIsAnsi) or the OEM page. Sets code_page, code_page_source,
// code_page_from_header and oem_table; with AnsiPageFollowsTable on, first
// makes the table's page the process's ANSI page.
void ChooseTablePage(DbfFile& dbf);
// The ANSI page is the engine's working page (case mapping, letters, where
// a text may be cut). While the current area's table works in its own page
// (own_page) that page stands in for the program's: Select, USE and
// CloseArea call FollowTablePage with the table of the area that becomes
// current (nullptr for none), which makes its own page the ANSI page, or
// gives the program its page back. Nothing changes while
// AnsiPageFollowsTable is on: the program then follows every table itself.
void FollowTablePage(const DbfFile* dbf);
// The page the program works in: the ANSI page, or the one a table's own
// page stands in for now.
int ProgramAnsiPage();
// The Windows page of a page's script (1251 for the Cyrillic pages, 1250
// for the Central European ones, 1253 Greek, ...; 1252 for the others): the
// page that text files of the table's users are taken to be in.
int AnsiPageOf(int code_page);
// The page of a text file that says nothing of its own for this table: the
// ANSI page, or, while the ANSI page follows the table, AnsiPageOf its page.
int PlainTextPage(const DbfFile& dbf);
// The page records are translated from and to; 0 when they are not.
int TextPage(const DbfFile& dbf);
// Text of the table's page to the ANSI page, and back, in place.
void TableToAnsi(const DbfFile& dbf, char* text, size_t n);
void AnsiToTable(const DbfFile& dbf, char* text, size_t n);

// A table whose structural .cdx index (Visual FoxPro, FoxPro) the engine
// does not keep is not changed, since the index would no longer match it,
// unless WriteStaleCdx is on: true (error reported, naming `routine`) when
// the change is refused.
bool RefuseStaleCdx(const DbfFile& dbf, const std::string& routine);

// Gives the autoincrement fields of the record buffer (Visual FoxPro I of a
// 0x31 table, dBASE 7 +) their next values, read from the descriptors in
// the file (another program may have appended since the open), and writes
// the values after them back. Call it under the append lock. False (error
// reported) when the descriptors could not be read or written.
bool TakeAutoIncrements(DbfFile& dbf);

// Opens the table named by dbf.file_name (the rest of the descriptor zero)
// under the file mode and fills the descriptor. The record buffer is
// allocated but not filled; current record is 1 (0 for an empty table).
void OpenDbf(DbfFile& dbf, uint8_t mode = platform::fmReadWrite);

// Creates the table file (and its empty memo file when an M field exists)
// from the definitions, which are normalised in place. Leaves dbf closed.
void CreateDbf(DbfFile& dbf, const std::string& file_name, std::vector<DbfField>& defs);

// The version byte of a new table with memo fields under the memo type
// (DefaultMemoType): 0x83, 0x8B and 0xF5 as they are, 0x30 gives 0xF5 (its
// FoxPro memo layout), 0x8C and every other value 0x8B (the dBASE IV memo
// layout in the ordinary header), so that every table made opens again.
uint8_t MemoTableVersion(uint8_t memo_type);

// The extension ("DBT" or "FPT") of the memo file of a memo type.
std::string MemoExtension(uint8_t memo_type);

// Creates an empty memo file of the memo type (0x83 dBASE III, 0xF5 FoxPro,
// anything else dBASE IV). `caller_tag` names the caller in messages.
void MakeMemoFile(const std::string& name, uint8_t memo_type, uint16_t block_size,
                  const std::string& caller_tag);

// Reads record n from the file into the record buffer and makes it current.
// The read-ahead window is dropped: a step after it starts from the file.
void GetDbfRecord(DbfFile& dbf, int32_t n);
// GetDbfRecord for a step in natural order (forward: towards higher
// numbers): takes the record from the read-ahead window, reading the next
// window when it does not hold it (readahead.h says when the window may be
// used). `exclusive`: the work area has the table to itself. The same
// effects and errors as GetDbfRecord.
void GetDbfRecordAhead(DbfFile& dbf, int32_t n, bool forward, bool exclusive);
// Writes the record buffer as record n, or appends it when n is beyond the count.
void PutDbfRecord(DbfFile& dbf, int32_t n);
void AppendDbfRecord(DbfFile& dbf);
// Writes only the deletion flag (first byte of the record buffer) of record n.
void PutDeleteFlag(DbfFile& dbf, int32_t n);
// What one record write is about to replace, kept so that the write can be
// taken back when the update it belongs to fails: the file's bytes at the
// record's place (for an append, what lies past the last record, such as the
// end-of-file marker), its length, the header bytes a commit may rewrite,
// and the descriptor's counts and state.
struct RecordUndo {
  bool saved = false;  // false: there is nothing to take back with
  uint64_t position = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> head;  // the header's first bytes, when an append commits
  uint64_t size = 0;
  int32_t record_count = 0;
  int32_t current_record = 0;
  DbfState state = DbfState::Closed;
  bool at_end = false;
  bool at_start = false;
};
// Keeps what a write of `length` bytes at the start of record n replaces (n
// beyond the count: what an append replaces).
void SaveRecordUndo(DbfFile& dbf, int32_t n, size_t length, RecordUndo* undo);
// Puts it back: the bytes, the file's length and the descriptor's counts and
// state. False when the file could not be given back all of it.
bool UndoRecordWrite(DbfFile& dbf, const RecordUndo& undo);
// Stamps today's date and the record count into the header copy and writes it.
void WriteDbfHeader(DbfFile& dbf);
// Makes the records appended so far count after a crash: writes the end-of-
// file marker after the last record (when `marker`) and the record count into
// the header; the date is left for the close. A failure is reported like a
// record write. The state stays as it was, so the close still writes both.
void SyncDbfCount(DbfFile& dbf, bool marker);
// The complete records the open file holds by its size (what AutoFixRecCount
// takes as the count); -1 when the size cannot be had.
int64_t RecordsInFile(const DbfFile& dbf);
// Writes header and end-of-file marker as the state requires, then flushes.
void CommitDbf(DbfFile& dbf);
// Rewrites what changed, closes the file and frees the buffers.
void CloseDbf(DbfFile& dbf);
// Makes the operating system write its buffers for the file.
void FlushFile(platform::File& file);

enum class TranslateDirection : uint8_t { BeforeWrite, AfterRead };
// Code-page translation and hook call over buffer_length / record_length
// records, each on the bytes after its deletion flag. `text_page` is the
// page of the file's text (TextPage), 0 for no translation.
// `untranslated`: the ranges of each record that keep their bytes
// (DbfFile::untranslated), or nullptr.
void TranslateRecord(TranslateDirection direction, int text_page, const DbfRecordHook& hook,
                     size_t buffer_length, uint16_t record_length, uint8_t* buffer,
                     const std::vector<std::pair<uint16_t, uint16_t>>* untranslated = nullptr);
// The untranslated ranges of the table's fields (binary fields, _NullFlags).
void FindUntranslated(DbfFile& dbf);
// The page is no longer a flag: TextPage(dbf) gives it.
void TranslateRecord(TranslateDirection, bool, const DbfRecordHook&, size_t, uint16_t,
                     uint8_t*) = delete;

}  // namespace qv
