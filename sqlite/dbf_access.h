// Everything the SQLite module asks of the engine, in one place: opening a
// table into work areas of the connection's engine, its columns and tags,
// reading the current record as SQL values, moving in natural or tag order
// from a seek, and the three writes. The module itself knows nothing of the
// engine; this unit knows nothing of SQLite.
//
// Every function works on the calling thread's current engine (the module
// opens an EngineScope first) and reports a failure by throwing
// EQuorvinError (the engine's errors are raised; see StartEngine).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
struct DbfField;
}

namespace qvsql {

// An SQL value as the module hands it over and gets it back.
struct Value {
  enum Type : uint8_t { Null, Integer, Real, Text, Blob } type = Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;        // UTF-8 for Text, the bytes for Blob
  bool unchanged = false;  // an UPDATE leaves the column as it is
};

// How a table is opened: the options of CREATE VIRTUAL TABLE.
struct OpenOptions {
  std::string path;
  int code_page = 0;  // 0: as the table says
  bool readonly = false;
  bool exclusive = false;
  bool show_deleted = false;
  uint32_t wait_ms = 10000;  // how long a write waits for another program's lock
};

// Where a column's value comes from.
enum class ColumnKind : uint8_t {
  Field,      // the field's value, typed
  ExactText,  // a number field's stored text (the hidden NAME_text column)
  Deleted,    // the deletion mark (deleted=show)
};

struct Column {
  std::string name;  // UTF-8
  ColumnKind kind = ColumnKind::Field;
  int field = 0;  // 1-based field number (0 for Deleted)
  char type = ' ';
  uint16_t length = 0;
  uint8_t decimals = 0;
  uint16_t position = 0;     // first byte in the record
  uint32_t slot_offset = 0;  // the field's slot in the record image
  bool hidden = false;
  // The SQL type of the declaration: INTEGER, REAL, TEXT, BLOB.
  const char* sql_type = "TEXT";
  // Bytes that are no text of the table's page (binary memos, Q, C marked
  // binary): read as a BLOB, written from a BLOB or from a TEXT's own bytes.
  bool binary = false;
  // A field of a table with null values that holds none and whose empty
  // value is a value (0, an empty text): an UPDATE cannot set it to NULL.
  // (An INSERT gives NULL for every column it does not name, so a new
  // record gets the field's empty value.)
  bool refuses_null = false;
};

// The FOR condition of a tag in the one form whose implication is decided
// here: a number field compared with a number (QTY > 100), or a logical
// field (ACTIVE, .NOT. ACTIVE) as `column = value`.
struct TagCondition {
  int column = -1;  // -1: the tag has no condition
  enum Op : uint8_t { Eq, Ne, Lt, Le, Gt, Ge } op = Eq;
  double value = 0;
};

// A tag that can serve queries: its key is one field, or UPPER of one
// character field, and it ascends, holds every key, and has no FOR
// condition or one the query may imply.
struct Tag {
  std::string name;
  int column = 0;  // index into the columns
  bool upper = false;
  char type = 'C';  // C, N (N and F fields) or D
  TagCondition condition;
  // Whether a query term `column op value` makes every row it lets through
  // meet the tag's condition (always, for a tag without one).
  bool ImpliedBy(int column, TagCondition::Op op, double value) const;
};

// Where a tag scan starts and ends, in the key's own terms. Bounds are SQL
// values; the scan returns at least every record that meets them (SQLite
// checks each row again).
struct ScanBounds {
  int tag = -1;            // index into the tags; -1: natural order
  int64_t rowid = 0;       // > 0: that record alone (when visible)
  bool backwards = false;  // from the last key (no bounds)
  bool has_lower = false, has_upper = false, has_prefix = false;
  Value lower, upper;  // an equality is both
  std::string prefix;  // UTF-8: keys that start with it
};

class DbfArea;
class DbfTable;

// The read bracket that an area of a connection holds from one call to the
// next. A run of lookups or a scan in a tag's order of a shared table counts
// itself in the semaphore file's readers once per batch instead of once per
// move: while it is counted no other program's writer can change the index,
// so the nodes it has read stay true and it need not look at the semaphore
// file again. One batch at most is open in a connection (an area that opens
// one ends another's first, so that the connection never waits, counted in
// one area, for a writer to go first in another). A batch ends after kMoves
// moves or when it is kMs milliseconds old (at the end of the call that finds
// it so, or from outside through EndDue and End, so that another program's
// writer waits for it no longer than for a few moves), before every write of
// the connection (a write phase waits until no reader is counted, its own
// areas too) and when its area closes. The next move then counts in again
// and, as every reader does, first sees what changed.
class ReadBatches {
 public:
  static constexpr int kMoves = 256;
  static constexpr uint32_t kMs = 5;

  ReadBatches() = default;
  ~ReadBatches();
  ReadBatches(const ReadBatches&) = delete;
  ReadBatches& operator=(const ReadBatches&) = delete;

  bool Open() const { return open_ != nullptr; }
  // Ends the batch (the engine's current area may change).
  void End();
  // Ends the batch when it is spent; true when it ended one.
  bool EndDue();

 private:
  friend class DbfArea;
  DbfArea* open_ = nullptr;
};

// One work area of the engine with the table open in it.
class DbfArea {
 public:
  ~DbfArea();
  DbfArea(const DbfArea&) = delete;
  DbfArea& operator=(const DbfArea&) = delete;

  // Makes the area current, with the settings its table needs.
  void Select();

  // Starts a scan; false when it is empty from the start.
  bool Start(const ScanBounds& bounds);
  // The next record of the scan; false at its end.
  bool Next();
  bool AtEnd() const { return at_end_; }
  int32_t RecNo() const;
  // The value of a column of the current record, into *out (whose text
  // keeps its room from call to call).
  void Get(const Column& column, Value* out);
  // The current record as a JSON object of its fields.
  std::string RecordJson();

  int slot() const { return slot_->number; }

 private:
  friend class DbfTable;
  friend class ReadBatches;
  // A work area, shared by the cursors of an exclusive table (which has one
  // area only): the last one that moved in it is its user, and another
  // puts back its own order and record before it goes on.
  struct Slot {
    int number = 0;
    bool index_open = false;
    int order = -2;  // the tag the area moves in (-1 natural, -2 unknown)
    const DbfArea* user = nullptr;
  };
  DbfArea(DbfTable* table, Slot* slot) : table_(table), slot_(slot) {}
  void GetBinary(const Column& column, const qv::DbfField& field, Value* out);
  void SetOrder(int tag);
  bool Visible();  // the current record is not past the scan's last key
  bool Settle();
  void Moved();
  // Holds the area's read batch for the move about to be made (a new one
  // when there is none or it is spent); EndBatch gives it back.
  void KeepBatch();
  void EndBatch();
  bool BatchDue(uint32_t now) const;
  DbfTable* table_;
  Slot* slot_;
  bool view_ = false;   // another's area: not closed with this one
  int32_t record_ = 0;  // where this view stands
  ScanBounds bounds_;
  bool at_end_ = true;
  std::string upper_key_;  // the upper bound (or prefix) in the key's bytes
  double upper_number_ = 0;
  bool batch_ = false;  // counted as a reader (see ReadBatches)
  int batch_moves_ = 0;
  uint32_t batch_since_ = 0;
};

// A table of the connection: the area that writes and describes it, and the
// areas cursors read through.
class DbfTable {
 public:
  // Opens the table; throws EQuorvinError when it cannot be. The areas of
  // a shared table keep their read batches in `batches` (none: a bracket
  // per move).
  explicit DbfTable(const OpenOptions& options, ReadBatches* batches = nullptr);
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<Tag>& tags() const { return tags_; }
  const OpenOptions& options() const { return options_; }
  int32_t RecordCount();
  // Whether the table's characters sort in its code page as their Unicode
  // code points do (so that a character tag's order is SQL's order).
  bool PageOrderIsUnicode() const { return page_order_unicode_; }
  // Whether a text can be a bound of a character range: no character below
  // the blank, and only ASCII where the page's order is not Unicode's.
  bool UsableTextBound(const std::string& utf8) const;
  // Reads a tag's FOR condition in the one form ImpliedBy decides; false
  // for any other (such a tag is not used).
  bool ParseCondition(const std::string& text, TagCondition* out) const;

  // An area for a cursor: a free one of the table, or a new one. Exclusive
  // tables have one area only, shared by every cursor.
  DbfArea* TakeArea();
  void GiveBack(DbfArea* area);

  // The writes. `values` has one entry per column. Throws EQuorvinError
  // with a message naming the column when a value cannot be stored.
  int64_t Insert(const std::vector<Value>& values);
  void Update(int64_t rowid, const std::vector<Value>& values);
  void Delete(int64_t rowid);

  int code_page() const { return code_page_; }

 private:
  friend class DbfArea;
  DbfArea* OpenArea(bool for_writes);
  void SelectMain();
  void LockOrWait(bool (*take)(), const std::string& what);
  void PutValues(const std::vector<Value>& values, bool new_record);
  void GoRecord(int64_t rowid);
  // Goes to the record and takes its lock (waiting as the options say).
  void LockRecord(int64_t rowid);

  OpenOptions options_;
  ReadBatches* batches_ = nullptr;
  std::vector<Column> columns_;
  std::vector<Tag> tags_;
  int code_page_ = 0;
  bool page_order_unicode_ = false;
  std::unique_ptr<DbfArea> main_;
  std::vector<std::unique_ptr<DbfArea>> idle_;
  int areas_out_ = 0;
};

// Starts the engine that is current on this thread (once per connection):
// from then on its errors are raised as EQuorvinError, never a halt.
void StartEngine();
// Makes sure of that again before a call that may meet errors and clears
// the error state (an application may have changed the switches).
void ExpectErrorsRaised();

// The text of an engine error as one line.
std::string OneLine(const std::string& engine_text);

}  // namespace qvsql
