// The Quorvin xBase engine's C++ interface: tables of DBF files with their
// memo files and multi-tag indexes, shared with other programs through the
// locks they expect. Threads: each engine is used by one thread at a time;
// see engine.h.
//
//   quorvin::Engine engine;
//   quorvin::Table t = engine.Open("customer.dbf");
//   for (const quorvin::Record& r : t.Scan("NAME")) ... r.Text("NAME") ...
#pragma once

#include "quorvin/engine.h"
#include "quorvin/error.h"
#include "quorvin/field.h"
#include "quorvin/mode.h"
#include "quorvin/record.h"
#include "quorvin/table.h"
