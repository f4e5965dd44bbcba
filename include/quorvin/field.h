// The description of one field of a table, as tables are created from and
// as Table::Fields() answers. Threads: a plain value, usable on any thread.
#pragma once

#include <string>

namespace quorvin {

struct Field {
  std::string name;  // up to 10 characters, upper case in the table
  char type = 'C';   // C text, N and F numbers, D date, L logical, M memo
  int length = 0;    // bytes in the record (D 8, L 1, M 10)
  int decimals = 0;  // digits after the point of an N or F field
};

}  // namespace quorvin
