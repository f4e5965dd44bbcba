// One record of a table as it was read: its number, its deletion mark and
// the values of its fields by name. Text is UTF-8; values are shown as the
// qvdbf tool shows them. Threads: a Record belongs to its table's engine and
// is used on the thread that uses that engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvin {

namespace detail {
struct TableCore;
struct Access;
}  // namespace detail

class Record {
 public:
  Record() = default;

  // The record number, counted from 1 in the order of the file.
  int64_t RecNo() const noexcept { return recno_; }
  // Whether the record is marked deleted.
  bool Deleted() const noexcept { return deleted_; }

  // The value as text (UTF-8): C the stored text without the blanks that
  // pad it, N and F the stored digits without blanks, D the date in the
  // engine's date layout, L "T" or "F", M the whole memo text (lines end in
  // "\n"); a binary memo (B, G, P, W, or one marked binary) its bytes whole;
  // the binary fields of Visual FoxPro and dBASE 7 tables as qvdbf lists
  // them (T and @ as YYYY-MM-DD HH:MM:SS); a null field "".
  std::string Text(const std::string& field) const;
  // The value of a number field (N, F, I, +, B, O, Y; 0 for a blank or
  // unreadable one).
  double Number(const std::string& field) const;
  // The date of a D field as YYYYMMDD; "" for a blank date.
  std::string Date(const std::string& field) const;
  // The value of an L field: true for T, t, Y and y.
  bool Logical(const std::string& field) const;

  // Each accessor throws InvalidArgument for a field the table does not
  // have, and for one of the wrong type (Text takes every type).

 private:
  friend struct detail::Access;
  std::shared_ptr<const detail::TableCore> table_;
  int64_t recno_ = 0;
  bool deleted_ = false;
  std::string bytes_;  // the record as read, deletion flag first, in engine text
};

}  // namespace quorvin
