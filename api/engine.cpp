// The engine handle: starting and ending an engine of its own, opening and
// creating tables in its work areas.
#include "quorvin/engine.h"

#include "api/borrowed.h"
#include "api/core.h"
#include "components/engine.h"
#include "engine/index/index.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "engine/services/text.h"
#include "engine/table/fields.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace quorvin {

namespace detail {

EngineCore::EngineCore() : owned(std::make_unique<qv::Engine>()), engine(owned.get()) {
  qv::EngineScope scope(*engine);
  qv::EngineStart();
  // A library raises what goes wrong to its caller: no box, no halt.
  qv::SetHandleErrorsAtOnce(true);
  qv::SetRaiseOnError(true);
  // Each table is worked on in its own page (SelectArea makes it the
  // engine's working page), so that every character it holds reaches the
  // caller, and comes back, straight from and to UTF-8.
  qv::Dbf().AnsiPageFollowsTable = true;
}

EngineCore::EngineCore(qv::Engine& running) : engine(&running) {}

EngineCore::~EngineCore() {
  if (!owned) return;
  {
    qv::EngineScope scope(*engine);
    try {
      qv::EngineShutdown();
    } catch (const qv::EQuorvinError&) {
      // Every table was closed by its handle; nothing is left to lose.
    }
  }
  owned.reset();
}

const qv::DbfField& TableCore::FieldNamed(const std::string& name) const {
  const std::string wanted = qv::AnsiUpper(qv::platform::Utf8ToAnsi(name));
  for (const qv::DbfField& f : layout)
    if (f.name == wanted) return f;
  ThrowInvalid(qv::kErrInvalidParameter, "no field " + name + " in " + file_name);
}

void SelectArea(const TableCore* table) {
  if (table == nullptr || table->area == 0) {
    ThrowInvalid(qv::kErrNoDatabase, "the table is not open");
  }
  qv::Select(table->area);
  if (qv::platform::AnsiCodePage() != table->code_page)
    qv::platform::SetAnsiCodePage(table->code_page);
}

namespace {

// Reads what the handles keep of the table just opened in the current area.
void Describe(TableCore& t) {
  const qv::DbfFile& dbf = qv::CurrentWorkArea()->table;
  t.area = qv::Areas().CurrentArea;
  t.file_name = dbf.file_name;
  t.layout = dbf.fields;
  t.code_page = dbf.code_page;
  t.null_flags = dbf.null_flags;
  for (const qv::DbfField& f : dbf.fields) {
    t.fields.push_back(
        Field{qv::platform::AnsiToUtf8(f.name), f.type, int(f.length), int(f.decimals)});
  }
}

// Opens the table into the lowest free work area.
std::shared_ptr<TableCore> OpenArea(const std::shared_ptr<EngineCore>& engine,
                                    const std::string& file, Mode mode) {
  auto t = std::make_shared<TableCore>();
  t->engine = engine;
  t->mode = mode;
  qv::Select(0);
  // Read-only access that lets every other program in (deny none).
  const int16_t saved_mode = qv::Areas().OpenModeOverride;
  qv::Areas().OpenModeOverride = mode == Mode::ReadOnly ? 0x40 : -1;
  try {
    qv::USE(qv::UseRequest{file, mode == Mode::Exclusive, ""});
  } catch (...) {
    qv::Areas().OpenModeOverride = saved_mode;
    throw;
  }
  qv::Areas().OpenModeOverride = saved_mode;
  if (qv::Errors().ErrorCode != 0 || qv::CurrentWorkArea() == nullptr) ThrowLeftError();
  try {
    // A read-only table may lie where no semaphore file can be made: its
    // index is opened only when a tag is asked for.
    if (mode != Mode::ReadOnly && qv::HasProductionIndex()) {
      qv::SetIndexTo("");
      if (qv::Errors().ErrorCode == 0 && qv::IndexOpen()) qv::Set_Order_To(0);
      ThrowLeftError();
    }
    Describe(*t);
  } catch (...) {
    qv::QuietErrors quiet;
    try {
      qv::CloseArea();
    } catch (const qv::EQuorvinError&) {
    }
    qv::Errors().ErrorCode = 0;
    throw;
  }
  return t;
}

}  // namespace

}  // namespace detail

Engine::Engine() : core_(std::make_shared<detail::EngineCore>()) {}

void Engine::SetThreads(int threads) {
  qv::SetThreadCount(threads);
}

int Engine::Threads() {
  return qv::ThreadCountSetting();
}

Engine::~Engine() = default;

Table Engine::Open(const std::string& file, Mode mode) {
  return detail::InEngine(
      *core_, [&] { return detail::Access::MakeTable(detail::OpenArea(core_, file, mode)); });
}

Table Engine::Create(const std::string& file, const std::vector<Field>& fields, Mode mode) {
  return detail::InEngine(*core_, [&] {
    const std::string name = qv::UseFileName(file);
    if (qv::platform::FileExists(name)) {
      detail::ThrowInvalid(qv::kErrInvalidParameter, name + " exists already");
    }
    std::vector<qv::DbfField> defs;
    for (const Field& f : fields) {
      qv::DbfField d;
      d.name = qv::platform::Utf8ToAnsi(f.name);
      d.type = f.type;
      d.length = static_cast<uint16_t>(f.length);
      d.decimals = static_cast<uint8_t>(f.decimals);
      defs.push_back(d);
    }
    qv::DbfFile dbf;
    qv::CreateDbf(dbf, name, defs);
    detail::ThrowLeftError();
    return detail::Access::MakeTable(detail::OpenArea(core_, name, mode));
  });
}

BorrowedEngine::BorrowedEngine()
    : Engine(std::make_shared<detail::EngineCore>(qv::CurrentEngine())) {}

}  // namespace quorvin
