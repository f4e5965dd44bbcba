// What the public handles of include/quorvin/ hold, and the one way every
// call of theirs enters the engine: made current on the calling thread for
// the call, with each engine error turned into a quorvin::Error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/engine.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "quorvin/engine.h"
#include "quorvin/error.h"

namespace quorvin::detail {

// One engine. An engine of its own is started when made and ended when the
// last handle goes; a borrowed one (a program's running engine) is neither.
struct EngineCore {
  EngineCore();                              // a new engine, started
  explicit EngineCore(qv::Engine& running);  // borrowed
  ~EngineCore();
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  std::unique_ptr<qv::Engine> owned;
  qv::Engine* engine = nullptr;
};

// One open table: its work area and what the handles read of it.
struct TableCore {
  std::shared_ptr<EngineCore> engine;
  int area = 0;  // 0 once closed
  Mode mode = Mode::Shared;
  std::string file_name;
  std::vector<Field> fields;
  std::vector<qv::DbfField> layout;  // positions of the fields in the record
  int code_page = 0;                 // the page the table's text is stored in
  qv::NullFlags null_flags;          // where a Visual FoxPro record keeps its null bits
  uint32_t lock_wait_ms = 10000;
  // A scan in a tag's order counts itself in as a reader of the index once
  // per batch of moves (see ReadBatch in table.cpp).
  bool batch_open = false;
  int batch_moves = 0;
  uint32_t batch_since = 0;

  // The field of that name (as the user wrote it, UTF-8); InvalidArgument
  // when the table has none.
  const qv::DbfField& FieldNamed(const std::string& name) const;
};

// The private parts of the handles, for the implementation only.
struct Access {
  static std::shared_ptr<EngineCore>& Core(Engine& e) { return e.core_; }
  static std::shared_ptr<TableCore>& Core(Table& t) { return t.core_; }
  static const std::shared_ptr<TableCore>& Core(const Table& t) { return t.core_; }
  static Table MakeTable(std::shared_ptr<TableCore> core) {
    Table t;
    t.core_ = std::move(core);
    return t;
  }
  // The current record of the current area as a Record of `table`.
  static Record Snapshot(const std::shared_ptr<TableCore>& table);
};

// The error the engine raised, as the library's exception.
Error EngineError(int code, const std::string& text);
[[noreturn]] void ThrowRaised(const qv::EQuorvinError& raised);
// Throws the error an engine command left in the error state without
// raising it (nothing when there is none).
void ThrowLeftError();
[[noreturn]] void ThrowInvalid(uint16_t code, const std::string& message);

// Runs `body` with the engine current on this thread, from a clear error
// state; an error it raises or leaves comes out as quorvin::Error.
template <typename Body>
auto InEngine(EngineCore& core, Body&& body) -> decltype(body()) {
  qv::EngineScope scope(*core.engine);
  qv::Errors().ErrorCode = 0;
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      ThrowLeftError();
    } else {
      auto result = body();
      ThrowLeftError();
      return result;
    }
  } catch (const qv::EQuorvinError& raised) {
    ThrowRaised(raised);
  }
}

// The table's work area made current; throws when the handle is empty or
// closed.
void SelectArea(const TableCore* table);

}  // namespace quorvin::detail
