// Field values as a user types them, checked against their fields and put
// into the current record: the one place where Append and Replace (and the
// qvdbf commands over them) turn text into stored bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/core.h"
#include "quorvin/table.h"

namespace quorvin::detail {

struct Change {
  const qv::DbfField* field = nullptr;
  std::string bytes;    // the field's new stored text, field.length bytes
  bool memo = false;    // bytes are the memo's text, written when applied
  bool null = false;    // no value (an empty value of a nullable field)
  bool binary = false;  // bytes are the value's text, which fieldcodec.h stores
};

// Checks every value against the fields of the table in the current area;
// throws InvalidArgument, naming the value and why, for one that cannot be
// stored as given. Nothing is changed.
std::vector<Change> PrepareChanges(const TableCore& table, const Values& values);

// Puts the new values into the current record, the memos written first;
// false when a memo could not be written (the record is then left as it
// was).
bool ApplyChanges(const std::vector<Change>& changes);

}  // namespace quorvin::detail
