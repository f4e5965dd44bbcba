// How a table is opened. Threads: a plain value, usable on any thread.
#pragma once

namespace quorvin {

enum class Mode {
  Shared,     // read and write; other programs may open the table too
  Exclusive,  // read and write; no other program may open the table meanwhile
  ReadOnly,   // read only; every other program may open and change the table
};

}  // namespace quorvin
