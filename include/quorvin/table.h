// An open table: a move-only handle that owns one work area of its engine
// from Engine::Open (or Create) until Close or its destruction. Reads and
// changes take the locks other programs expect, and every change keeps the
// tags of the production index up to date. Threads: a Table is used on the
// thread that uses its engine, never on two threads at once.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvin/field.h"
#include "quorvin/mode.h"
#include "quorvin/record.h"

namespace quorvin {

// New field values by field name, as a user types them: numbers with "." as
// decimal point, dates as YYYYMMDD, YYYY-MM-DD or in the date layout,
// logicals as T/F, Y/N, yes/no, true/false. A memo field takes its text.
using Values = std::vector<std::pair<std::string, std::string>>;

// The records of a table in one order, for a range-for loop. Deleted
// records are included (Record::Deleted tells them). The loop reads the
// table as it goes, so it sees what other programs append meanwhile. In a
// tag's order it reads the index a few hundred records (or a few
// milliseconds) at a time, and other programs' changes wait between those
// batches: a loop body that takes long holds them up as long, until the
// loop ends or another call on the table is made.
class Records {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = const Record*;
    using reference = const Record&;

    iterator() = default;
    ~iterator();
    iterator(const iterator&) = default;
    iterator(iterator&&) = default;
    iterator& operator=(const iterator&) = default;
    iterator& operator=(iterator&&) = default;
    const Record& operator*() const { return record_; }
    const Record* operator->() const { return &record_; }
    iterator& operator++();
    // Iterators are equal when both are at the end or on the same record.
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.end_ == b.end_ && (a.end_ || a.record_.RecNo() == b.record_.RecNo());
    }
    friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

   private:
    friend class Records;
    std::shared_ptr<detail::TableCore> table_;
    int order_ = 0;
    bool end_ = true;
    Record record_;
  };

  // Goes to the first record of the order.
  iterator begin() const;
  iterator end() const { return iterator(); }

 private:
  friend class Table;
  std::shared_ptr<detail::TableCore> table_;
  int order_ = 0;  // 0 the order of the file, else the tag's number
};

class Table {
 public:
  // An empty handle (as a moved-from one is): every call but IsOpen,
  // Close and assignment throws.
  Table() = default;
  ~Table();  // closes the table; an error of that close is lost (see Close)
  Table(Table&& other) noexcept = default;
  Table& operator=(Table&& other) noexcept;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  bool IsOpen() const noexcept;
  // Closes the table, writing its header; throws when that fails. Closing
  // a closed table does nothing.
  void Close();

  // The full name of the table file.
  const std::string& FileName() const;
  Mode OpenMode() const;
  // The records the table holds now (other programs' appends included).
  int64_t RecordCount() const;
  int FieldCount() const;
  const std::vector<Field>& Fields() const;
  // The names of the tags of the production index (none without one).
  std::vector<std::string> Tags() const;

  // Every record in the order of the file, or in the key order of a tag.
  Records Scan() const;
  Records Scan(const std::string& tag) const;
  // The first record whose key in the tag begins with `key` (a text key;
  // a number or a date key is given as its text), none when there is none.
  std::optional<int64_t> Find(const std::string& tag, const std::string& key) const;
  // Record `recno` (1 to RecordCount()).
  Record Read(int64_t recno) const;

  // Adds a record with the given values (the others blank) under the
  // append lock and answers its number.
  int64_t Append(const Values& values);
  // Gives record `recno` new values for the named fields under its record
  // lock; the other fields keep their stored bytes.
  void Replace(int64_t recno, const Values& values);
  // Marks record `recno` deleted, or takes the mark off, under its lock.
  void Delete(int64_t recno);
  void Recall(int64_t recno);
  // Every value is checked against its field before anything is written:
  // a value the field cannot hold as given throws InvalidArgument.

  // How long Append, Replace, Delete and Recall wait for a lock another
  // program holds before they fail with error 33 (initially 10 seconds).
  void SetLockWait(int milliseconds);

  // Adds the tag `tag` to the production index (made when the table has
  // none), or builds it anew from the key when the tag is there: the key
  // expression and an optional FOR condition in the dBASE expression
  // language. The table must be open exclusively.
  void CreateIndex(const std::string& tag, const std::string& key,
                   const std::string& for_condition = std::string());

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::TableCore> core_;
};

}  // namespace quorvin
