// The SQLite module `dbf`: DBF tables as virtual tables, read and written
// through the engine, their tags answering WHERE and ORDER BY.
//
//   CREATE VIRTUAL TABLE t USING dbf('path/t.dbf' [, 'codepage=1252']
//                                  [, 'mode=readonly|exclusive'] [, 'deleted=show']
//                                  [, 'wait=SECONDS']);
//   SELECT recno, deleted, record FROM dbf('path/t.dbf' [, 'deleted=show']);
//
// Each connection that loads the extension gets an engine of its own; every
// call from SQLite makes it current for the call's length and turns the
// engine's errors into SQLite errors. Each cursor reads through a work area
// of its own (the engine has 33 per connection), so that two scans of one
// table (a self-join) go on side by side.
//
// The areas of a shared table hold their read batches (ReadBatches) from one
// call to the next; a thread of the connection, the watchdog, ends those
// that fall due while SQLite makes no call (the program may keep a statement
// open as long as it likes), so that no other program's writer waits for
// them longer than for a few moves. The connection's mutex keeps the
// watchdog and SQLite's calls apart: one of them uses the engine at a time.
#include <sqlite3ext.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "sqlite/dbf_access.h"

SQLITE_EXTENSION_INIT1

namespace qvsql {

namespace {

struct Connection {
  qv::Engine engine;
  // The area the engine has current with its table's settings, as the last
  // cursor call left it; any other call forgets it.
  const DbfArea* selected = nullptr;
  ReadBatches batches;
  std::mutex mutex;  // held by every call into the engine
  std::atomic<uint32_t> calls{0};
  bool watched = false;  // (under `mutex`) the watchdog looks after the batch

  // The watchdog's side, under watch_mutex (taken after `mutex`, never
  // before it).
  std::mutex watch_mutex;
  std::condition_variable wake;
  bool watching = false;  // a batch may be open (else it waits without a limit)
  bool stopping = false;
  std::thread watchdog;

  // At the end of a call, under `mutex` with the engine current: the batch
  // ends when it is spent, and the watchdog learns whether one is open.
  void AfterCall();
  // Ends the batch and the watchdog (the connection ends, or the program).
  void Stop(bool program_ends);
  // Has the watchdog look after an open batch.
  void Watch();
};

// The watchdog: ends the batch once a while has passed without a call (a
// connection that makes calls ends its batches itself, see AfterCall).
void WatchBatches(Connection* c) {
  std::unique_lock<std::mutex> watch(c->watch_mutex);
  uint32_t seen = c->calls.load(std::memory_order_relaxed);
  while (!c->stopping) {
    if (!c->watching) {
      c->wake.wait(watch);
      seen = c->calls.load(std::memory_order_relaxed);
      continue;
    }
    c->wake.wait_for(watch, std::chrono::milliseconds(ReadBatches::kMs));
    const uint32_t now = c->calls.load(std::memory_order_relaxed);
    if (c->stopping || now != seen) {
      seen = now;
      continue;
    }
    watch.unlock();
    {
      std::lock_guard<std::mutex> lock(c->mutex);
      qv::EngineScope scope(c->engine);
      try {
        c->batches.End();
      } catch (const std::exception&) {
      }
      c->selected = nullptr;
      c->watched = false;
      watch.lock();
      c->watching = false;
    }
  }
}

void Connection::Watch() {
  std::lock_guard<std::mutex> watch(watch_mutex);
  if (stopping) return;
  if (!watchdog.joinable()) {
    try {
      watchdog = std::thread(WatchBatches, this);
    } catch (const std::system_error&) {
      return;  // without a watchdog no batch outlives its call
    }
  }
  watching = watched = true;
  wake.notify_one();
}

void Connection::AfterCall() {
  calls.fetch_add(1, std::memory_order_relaxed);
  if (batches.EndDue()) selected = nullptr;
  if (batches.Open() && !watched) Watch();
  if (batches.Open() && !watched) {
    batches.End();
    selected = nullptr;
  }
}

void Connection::Stop(bool program_ends) {
  bool ended = true;
  {
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (program_ends) {
      // A call still running on another thread as the program ends is
      // given a second to finish; the engine is not touched under it.
      for (int i = 0; i < 100 && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      lock.lock();
    }
    if (lock.owns_lock()) {
      qv::EngineScope scope(engine);
      try {
        batches.End();
      } catch (const std::exception&) {
      }
      selected = nullptr;
      watched = false;
    } else {
      ended = false;
    }
    std::lock_guard<std::mutex> watch(watch_mutex);
    stopping = true;
    watching = false;
  }
  wake.notify_all();
  if (!watchdog.joinable() || watchdog.get_id() == std::this_thread::get_id()) return;
  // The watchdog may wait for the call that runs on: the program does not
  // wait for it in turn.
  if (!ended) {
    watchdog.detach();
    return;
  }
  try {
    watchdog.join();
  } catch (const std::system_error&) {
    watchdog.detach();
  }
}

// The connections of the process. One that the program has not closed when
// it ends has its batches ended then, so that its readers do not stay
// counted in the semaphore files, where every other program's writer would
// wait for them. The list itself stays to the very end: a connection may
// still be closed from an exit handler that runs after this one.
struct LiveConnections {
  std::mutex mutex;
  std::vector<Connection*> list;
};

LiveConnections& Live() {
  static LiveConnections* live = new LiveConnections;
  return *live;
}

struct EndAtExit {
  ~EndAtExit() {
    std::lock_guard<std::mutex> lock(Live().mutex);
    for (Connection* c : Live().list) c->Stop(true);
  }
};

// The plan of a scan as xBestIndex hands it to xFilter: idxNum's low byte
// holds these flags, the rest the tag's number + 1 (0: natural order); the
// arguments come in the order of the flags.
enum : int {
  kEq = 1,          // one value: the key equals it
  kLower = 2,       // the key is at least (or above) it
  kUpper = 4,       // the key is at most (or below) it
  kLike = 8,        // LIKE pattern: keys that start with its literal start
  kGlob = 16,       // GLOB pattern: the same, case kept
  kBackwards = 32,  // the whole tag from its last key
  kRowid = 64,      // one record by its number
};

struct DbfVtab : sqlite3_vtab {
  Connection* connection = nullptr;
  sqlite3* db = nullptr;
  std::unique_ptr<DbfTable> table;  // none for the quick look, dbf('...')
  // The records the current statement has written so far, for the message
  // of a write that fails half-way.
  int64_t written = 0;
  std::vector<int64_t> written_records;
  // SQLite tells a virtual table where a transaction begins, not where each
  // of its statements does. A write belongs to a new statement when the
  // connection's count of rows changed by completed statements has moved
  // since the last write (a statement that wrote here and completed moved
  // it), or when the last write failed (which ended its statement).
  sqlite3_int64 completed_changes = -1;
  bool statement_failed = false;
};

struct DbfCursor : sqlite3_vtab_cursor {
  DbfArea* area = nullptr;
  DbfTable* table = nullptr;
  std::unique_ptr<DbfTable> look;  // the quick look's own table
  bool eof = true;
  Value value;  // the last column's value (its text's room is kept)
};

DbfVtab* VtabOf(sqlite3_vtab* v) {
  return static_cast<DbfVtab*>(v);
}

DbfCursor* CursorOf(sqlite3_vtab_cursor* c) {
  return static_cast<DbfCursor*>(c);
}

void SetError(sqlite3_vtab* vtab, const std::string& text) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", text.c_str());
}

// Runs one call into the engine of the connection: the engine current, its
// errors raised, and any error given to SQLite as the vtab's message.
template <typename F>
int Call(Connection* connection, sqlite3_vtab* vtab, char** message, F&& body,
         bool cursor_step = false) {
  std::lock_guard<std::mutex> lock(connection->mutex);
  qv::EngineScope scope(connection->engine);
  struct After {
    Connection* c;
    ~After() { c->AfterCall(); }
  } after{connection};
  try {
    if (!cursor_step) {
      connection->selected = nullptr;
      ExpectErrorsRaised();
    }
    return body();
  } catch (const qv::EQuorvinError& e) {
    const std::string text = OneLine(e.what());
    if (vtab != nullptr) SetError(vtab, text);
    if (message != nullptr) *message = sqlite3_mprintf("%s", text.c_str());
    return text.find("Another program holds") != std::string::npos ? SQLITE_BUSY : SQLITE_ERROR;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    if (vtab != nullptr) SetError(vtab, e.what());
    if (message != nullptr) *message = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
}

std::string Unquoted(const char* arg) {
  std::string s = arg;
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    const char q = s.front();
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      out.push_back(s[i]);
      if (s[i] == q && s[i + 1] == q) ++i;
    }
    return out;
  }
  return s;
}

// Applies one 'name=value' option; an empty answer means it was taken.
std::string TakeOption(const std::string& option, OpenOptions* o) {
  const size_t eq = option.find('=');
  if (eq == std::string::npos) return "an option is name=value, not '" + option + "'";
  std::string name = option.substr(0, eq), value = option.substr(eq + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  if (name == "codepage") {
    o->code_page = qv::platform::CodePageOfName(value);
    if (o->code_page == 0 || value == "OEM" || value == "ANSI" || value == "oem" || value == "ansi")
      return "codepage takes a code page (437, 850, 1252, utf-8, ...), not '" + value + "'";
  } else if (name == "mode") {
    if (value == "readonly") {
      o->readonly = true;
    } else if (value == "exclusive") {
      o->exclusive = true;
    } else if (value != "shared") {
      return "mode is readonly, exclusive or shared, not '" + value + "'";
    }
  } else if (name == "deleted") {
    if (value == "show") {
      o->show_deleted = true;
    } else if (value != "hide") {
      return "deleted is show or hide, not '" + value + "'";
    }
  } else if (name == "wait") {
    char* end = nullptr;
    const long s = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || s < 0 || s > 86400)
      return "wait takes a number of seconds (0 to 86400), not '" + value + "'";
    o->wait_ms = static_cast<uint32_t>(s) * 1000u;
  } else {
    return "unknown option '" + name + "' (codepage, mode, deleted, wait)";
  }
  return std::string();
}

std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// The quick look's columns.
enum LookColumn { kLookRecno, kLookDeleted, kLookRecord, kLookPath, kLookOptions };

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
            char** message) {
  Connection* connection = static_cast<Connection*>(aux);
  std::unique_ptr<DbfVtab> vtab(new DbfVtab);
  vtab->connection = connection;
  vtab->db = db;
  if (argc <= 3) {
    // dbf('path' [, 'options']) as a table-valued function.
    const int rc = sqlite3_declare_vtab(
        db,
        "CREATE TABLE x(recno INTEGER, deleted INTEGER, record TEXT, path HIDDEN, "
        "options HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    *out = vtab.release();
    return SQLITE_OK;
  }
  OpenOptions options;
  options.path = Unquoted(argv[3]);
  for (int i = 4; i < argc; ++i) {
    const std::string problem = TakeOption(Unquoted(argv[i]), &options);
    if (!problem.empty()) {
      *message = sqlite3_mprintf("dbf: %s", problem.c_str());
      return SQLITE_ERROR;
    }
  }
  if (options.path.empty()) {
    *message = sqlite3_mprintf("dbf: no table file given");
    return SQLITE_ERROR;
  }
  if (options.readonly && options.exclusive) {
    *message = sqlite3_mprintf("dbf: one mode only");
    return SQLITE_ERROR;
  }
  return Call(connection, nullptr, message, [&] {
    vtab->table = std::make_unique<DbfTable>(options, &connection->batches);
    std::string sql = "CREATE TABLE x(";
    bool first = true;
    for (const Column& c : vtab->table->columns()) {
      if (!first) sql += ", ";
      first = false;
      sql += QuotedName(c.name) + " " + c.sql_type + (c.hidden ? " HIDDEN" : "");
    }
    sql += ")";
    const int rc = sqlite3_declare_vtab(db, sql.c_str());
    if (rc != SQLITE_OK) {
      *message = sqlite3_mprintf("dbf: cannot declare the table: %s", sqlite3_errmsg(db));
      return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    *out = vtab.release();
    return SQLITE_OK;
  });
}

int Disconnect(sqlite3_vtab* v) {
  DbfVtab* vtab = VtabOf(v);
  Call(vtab->connection, nullptr, nullptr, [&] {
    vtab->table.reset();
    return SQLITE_OK;
  });
  sqlite3_free(vtab->zErrMsg);
  delete vtab;
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// Planning.

int LookBestIndex(sqlite3_index_info* info) {
  int path = -1, options = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (c.iColumn == kLookPath) {
      if (!c.usable) return SQLITE_CONSTRAINT;
      path = i;
    } else if (c.iColumn == kLookOptions) {
      if (!c.usable) return SQLITE_CONSTRAINT;
      options = i;
    }
  }
  if (path < 0) return SQLITE_CONSTRAINT;
  info->aConstraintUsage[path].argvIndex = 1;
  info->aConstraintUsage[path].omit = 1;
  if (options >= 0) {
    info->aConstraintUsage[options].argvIndex = 2;
    info->aConstraintUsage[options].omit = 1;
  }
  info->idxNum = options >= 0 ? 1 : 0;
  info->estimatedCost = 1e6;
  return SQLITE_OK;
}

// The literal start of a LIKE or GLOB pattern (before its first wildcard).
std::string PatternPrefix(const char* pattern, bool glob) {
  std::string out;
  if (pattern == nullptr) return out;
  for (const char* p = pattern; *p; ++p) {
    if (glob ? (*p == '*' || *p == '?' || *p == '[') : (*p == '%' || *p == '_')) break;
    out.push_back(*p);
  }
  return out;
}

// Whether the query's terms make every row meet the tag's FOR condition,
// so that the tag, which holds only those records, may answer it.
bool ConditionImplied(const Tag& tag, sqlite3_index_info* info) {
  if (tag.condition.column < 0) return true;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.iColumn != tag.condition.column) continue;
    TagCondition::Op op;
    switch (c.op) {
      case SQLITE_INDEX_CONSTRAINT_EQ:
        op = TagCondition::Eq;
        break;
      case SQLITE_INDEX_CONSTRAINT_GT:
        op = TagCondition::Gt;
        break;
      case SQLITE_INDEX_CONSTRAINT_GE:
        op = TagCondition::Ge;
        break;
      case SQLITE_INDEX_CONSTRAINT_LT:
        op = TagCondition::Lt;
        break;
      case SQLITE_INDEX_CONSTRAINT_LE:
        op = TagCondition::Le;
        break;
      default:
        continue;
    }
    sqlite3_value* rhs = nullptr;
    if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK || rhs == nullptr) continue;
    const int type = sqlite3_value_numeric_type(rhs);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) continue;
    if (tag.ImpliedBy(c.iColumn, op, sqlite3_value_double(rhs))) return true;
  }
  return false;
}

struct Candidate {
  double cost = 0;
  double rows = 0;
  int idx_num = 0;
  int args[4] = {-1, -1, -1, -1};  // constraints for kEq, kLower, kUpper, kLike|kGlob
  bool order = false;
  std::string description;
};

int BestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  DbfVtab* vtab = VtabOf(v);
  if (!vtab->table) return LookBestIndex(info);
  return Call(vtab->connection, v, nullptr, [&] {
    DbfTable& table = *vtab->table;
    const double n = std::max<double>(1, table.RecordCount());
    const double seek = std::log2(n + 1) + 1;
    Candidate best;
    best.cost = n;  // the whole table in its natural order
    best.rows = n;
    best.description = "natural order";

    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
        Candidate r;
        r.cost = 1;
        r.rows = 1;
        r.idx_num = kRowid;
        r.args[0] = i;
        r.description = "record number";
        best = r;
      }
    }
    const bool single_order = info->nOrderBy == 1;
    for (size_t t = 0; t < table.tags().size() && best.idx_num != kRowid; ++t) {
      const Tag& tag = table.tags()[t];
      if (!ConditionImplied(tag, info)) continue;
      Candidate r;
      for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn != tag.column) continue;
        const char* collation = sqlite3_vtab_collation(info, i);
        const bool binary = collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0 ||
                            sqlite3_stricmp(collation, "RTRIM") == 0;
        const bool nocase = collation != nullptr && sqlite3_stricmp(collation, "NOCASE") == 0;
        switch (c.op) {
          case SQLITE_INDEX_CONSTRAINT_EQ:
          case SQLITE_INDEX_CONSTRAINT_IS:
            // An UPPER tag finds every spelling; a plain one the exact one.
            if (tag.type == 'C' && !tag.upper && !binary) break;
            if (tag.type == 'C' && tag.upper && !binary && !nocase) break;
            if (r.args[0] < 0) r.args[0] = i;
            break;
          case SQLITE_INDEX_CONSTRAINT_GT:
          case SQLITE_INDEX_CONSTRAINT_GE:
          case SQLITE_INDEX_CONSTRAINT_LT:
          case SQLITE_INDEX_CONSTRAINT_LE: {
            if (tag.type == 'C' && (tag.upper || !binary)) break;
            const bool lower =
                c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE;
            int& slot = r.args[lower ? 1 : 2];
            if (slot < 0) slot = i;
            break;
          }
          case SQLITE_INDEX_CONSTRAINT_LIKE:
          case SQLITE_INDEX_CONSTRAINT_GLOB: {
            const bool glob = c.op == SQLITE_INDEX_CONSTRAINT_GLOB;
            // LIKE ignores case: an UPPER tag; GLOB keeps it: a plain one.
            if (tag.type != 'C' || tag.upper == glob || r.args[3] >= 0) break;
            sqlite3_value* rhs = nullptr;
            if (sqlite3_vtab_rhs_value(info, i, &rhs) == SQLITE_OK && rhs != nullptr &&
                PatternPrefix(reinterpret_cast<const char*>(sqlite3_value_text(rhs)), glob).empty())
              break;
            r.args[3] = i;
            r.idx_num |= glob ? kGlob : kLike;
            break;
          }
          default:
            break;
        }
      }
      // Columns that may be NULL are read in SQL's order only where a bound
      // leaves their NULLs out; text only where the page sorts as Unicode.
      const bool bounded = r.args[0] >= 0 || r.args[1] >= 0 || r.args[2] >= 0;
      const bool orderable = tag.type == 'C' ? !tag.upper && table.PageOrderIsUnicode() : bounded;
      bool in_list = false;
      if (r.args[0] >= 0) in_list = sqlite3_vtab_in(info, r.args[0], -1) != 0;
      const bool order_here =
          single_order && info->aOrderBy[0].iColumn == tag.column && orderable && !in_list;
      if (r.args[0] >= 0) {
        r.idx_num |= kEq;
        r.args[1] = r.args[2] = -1;
        r.rows = std::min(n, 10.0);
        r.cost = seek + r.rows;
      } else if (r.args[1] >= 0 || r.args[2] >= 0 || r.args[3] >= 0) {
        if (r.args[1] >= 0) r.idx_num |= kLower;
        if (r.args[2] >= 0) r.idx_num |= kUpper;
        const int bounds = (r.args[1] >= 0) + (r.args[2] >= 0) + (r.args[3] >= 0) * 2;
        r.rows = std::max(1.0, n / (bounds >= 2 ? 16 : 4));
        r.cost = seek + r.rows * 1.5;
      } else if (order_here) {
        // The whole tag, for its order.
        r.rows = n;
        r.cost = seek + n * 1.5;
        if (info->aOrderBy[0].desc) {
          if (tag.type != 'C') continue;
          r.idx_num |= kBackwards;
        }
      } else {
        continue;
      }
      if (order_here && info->aOrderBy[0].desc && !(r.idx_num & kBackwards)) {
        // Descending with bounds: SQLite sorts what the bounds give.
      } else if (order_here) {
        r.order = true;
      }
      r.idx_num |= static_cast<int>(t + 1) << 8;
      r.description = "tag " + tag.name;
      // The order saves SQLite a sort of the rows.
      const double sort = r.order ? 0 : r.rows * std::log2(r.rows + 1) * 0.1;
      const double best_sort =
          best.order || info->nOrderBy == 0 ? 0 : best.rows * std::log2(best.rows + 1) * 0.1;
      if (r.cost + sort < best.cost + best_sort) best = r;
    }

    int arg = 1;
    std::string ops;
    const char* names[4] = {"=", ">", "<", "LIKE"};
    for (int k = 0; k < 4; ++k) {
      if (best.args[k] < 0) continue;
      info->aConstraintUsage[best.args[k]].argvIndex = arg++;
      info->aConstraintUsage[best.args[k]].omit = best.idx_num == kRowid ? 1 : 0;
      if (!ops.empty()) ops += " ";
      ops += k == 3 && (best.idx_num & kGlob) ? "GLOB" : names[k];
    }
    if (best.idx_num & kBackwards) ops += ops.empty() ? "descending" : " descending";
    if (best.order) ops += ops.empty() ? "ORDER BY" : " ORDER BY";
    std::string text = best.description + (ops.empty() ? "" : " (" + ops + ")");
    info->idxNum = best.idx_num;
    info->idxStr = sqlite3_mprintf("%s", text.c_str());
    info->needToFreeIdxStr = 1;
    info->orderByConsumed = best.order ? 1 : 0;
    info->estimatedCost = best.cost;
    info->estimatedRows = static_cast<sqlite3_int64>(best.rows);
    if (best.idx_num == kRowid) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    return SQLITE_OK;
  });
}

// ---------------------------------------------------------------------------
// Cursors.

int Open(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  DbfVtab* vtab = VtabOf(v);
  std::unique_ptr<DbfCursor> cursor(new DbfCursor);
  if (!vtab->table) {
    *out = cursor.release();
    return SQLITE_OK;
  }
  // The area comes with the first xFilter: SQLite opens a subquery's cursor
  // anew for each run before it closes the last one, which then hands its
  // area, and its read batch, on to the next.
  cursor->table = vtab->table.get();
  *out = cursor.release();
  return SQLITE_OK;
}

void ReleaseArea(DbfCursor* cursor) {
  if (cursor->area != nullptr) cursor->table->GiveBack(cursor->area);
  cursor->area = nullptr;
}

int Close(sqlite3_vtab_cursor* c) {
  DbfCursor* cursor = CursorOf(c);
  DbfVtab* vtab = VtabOf(c->pVtab);
  Call(vtab->connection, nullptr, nullptr, [&] {
    ReleaseArea(cursor);
    cursor->look.reset();
    return SQLITE_OK;
  });
  delete cursor;
  return SQLITE_OK;
}

Value ValueOf(sqlite3_value* v) {
  Value out;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out.type = Value::Integer;
      out.integer = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      out.type = Value::Real;
      out.real = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT:
      out.type = Value::Text;
      out.text.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                      static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    case SQLITE_BLOB:
      out.type = Value::Blob;
      if (const void* p = sqlite3_value_blob(v))
        out.text.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    default:
      break;
  }
  return out;
}

// A bound as the tag's key type takes it; false when it cannot serve as a
// bound of that tag (the scan is then wider, never narrower).
bool KeyValue(const DbfTable& table, const Tag& tag, sqlite3_value* given, bool equality,
              Value* out) {
  if (tag.type == 'N') {
    const int type = sqlite3_value_numeric_type(given);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
    *out = ValueOf(given);
    return out->type != Value::Real || std::isfinite(out->real);
  }
  if (sqlite3_value_type(given) == SQLITE_NULL || sqlite3_value_type(given) == SQLITE_BLOB)
    return false;
  out->type = Value::Text;
  out->text = reinterpret_cast<const char*>(sqlite3_value_text(given));
  if (tag.type == 'D') {
    const std::string& t = out->text;
    return t.size() == 10 && t[4] == '-' && t[7] == '-';
  }
  return equality || table.UsableTextBound(out->text);
}

int Filter(sqlite3_vtab_cursor* c, int idx_num, const char* /*idx_str*/, int argc,
           sqlite3_value** argv) {
  DbfCursor* cursor = CursorOf(c);
  DbfVtab* vtab = VtabOf(c->pVtab);
  return Call(vtab->connection, c->pVtab, nullptr, [&] {
    cursor->eof = true;
    if (!vtab->table) {
      // The quick look opens its table for this scan.
      ReleaseArea(cursor);
      cursor->look.reset();
      OpenOptions options;
      if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT)
        throw qv::EQuorvinError("dbf(): the first argument is the table file");
      options.path = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      options.readonly = true;
      if (argc >= 2 && sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
        std::string all = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        size_t from = 0;
        while (from <= all.size()) {
          size_t to = all.find(',', from);
          if (to == std::string::npos) to = all.size();
          const std::string one = all.substr(from, to - from);
          if (!one.empty()) {
            const std::string problem = TakeOption(one, &options);
            if (!problem.empty()) throw qv::EQuorvinError("dbf(): " + problem);
          }
          from = to + 1;
        }
        options.readonly = !options.exclusive;
      }
      cursor->look = std::make_unique<DbfTable>(options);
      cursor->table = cursor->look.get();
      cursor->area = cursor->table->TakeArea();
      cursor->eof = !cursor->area->Start(ScanBounds{});
      return SQLITE_OK;
    }
    if (cursor->area == nullptr) cursor->area = cursor->table->TakeArea();
    ScanBounds bounds;
    int arg = 0;
    if (idx_num == kRowid) {
      const Value id = ValueOf(argv[0]);
      if (id.type != Value::Integer || id.integer < 1) return SQLITE_OK;
      bounds.rowid = id.integer;
      cursor->eof = !cursor->area->Start(bounds);
      return SQLITE_OK;
    }
    const int tag_number = (idx_num >> 8) - 1;
    bounds.tag = tag_number;
    if (tag_number >= 0) {
      const Tag& tag = vtab->table->tags()[static_cast<size_t>(tag_number)];
      Value value;
      if ((idx_num & kEq) && arg < argc) {
        if (KeyValue(*vtab->table, tag, argv[arg], true, &value)) {
          if (tag.type == 'C') {
            bounds.has_prefix = true;  // an equal key starts with the value
            bounds.prefix = value.text;
          } else {
            bounds.has_lower = bounds.has_upper = true;
            bounds.lower = bounds.upper = value;
          }
        } else if (sqlite3_value_type(argv[arg]) == SQLITE_NULL) {
          return SQLITE_OK;  // nothing equals NULL
        }
        ++arg;
      }
      if ((idx_num & kLower) && arg < argc) {
        if (KeyValue(*vtab->table, tag, argv[arg], false, &value)) {
          bounds.has_lower = true;
          bounds.lower = value;
        }
        ++arg;
      }
      if ((idx_num & kUpper) && arg < argc) {
        if (KeyValue(*vtab->table, tag, argv[arg], false, &value)) {
          bounds.has_upper = true;
          bounds.upper = value;
        }
        ++arg;
      }
      if ((idx_num & (kLike | kGlob)) && arg < argc) {
        const std::string prefix = PatternPrefix(
            reinterpret_cast<const char*>(sqlite3_value_text(argv[arg])), idx_num & kGlob);
        if (!prefix.empty() && !bounds.has_prefix) {
          bounds.has_prefix = true;
          bounds.prefix = prefix;
        }
        ++arg;
      }
      if (bounds.has_prefix) {
        // A prefix bounds the scan by itself.
        bounds.has_lower = bounds.has_upper = false;
      }
      bounds.backwards = (idx_num & kBackwards) != 0;
    }
    cursor->eof = !cursor->area->Start(bounds);
    return SQLITE_OK;
  });
}

int Next(sqlite3_vtab_cursor* c) {
  DbfCursor* cursor = CursorOf(c);
  DbfVtab* vtab = VtabOf(c->pVtab);
  return Call(
      vtab->connection, c->pVtab, nullptr,
      [&] {
        cursor->eof = !cursor->area->Next();
        vtab->connection->selected = cursor->area;
        return SQLITE_OK;
      },
      true);
}

int Eof(sqlite3_vtab_cursor* c) {
  return CursorOf(c)->eof ? 1 : 0;
}

void Result(sqlite3_context* ctx, const Value& v) {
  switch (v.type) {
    case Value::Null:
      sqlite3_result_null(ctx);
      break;
    case Value::Integer:
      sqlite3_result_int64(ctx, v.integer);
      break;
    case Value::Real:
      sqlite3_result_double(ctx, v.real);
      break;
    case Value::Text:
      sqlite3_result_text(ctx, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
      break;
    case Value::Blob:
      sqlite3_result_blob(ctx, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
      break;
  }
}

int CursorColumn(DbfVtab* vtab, DbfCursor* cursor, sqlite3_context* ctx, int i);

int ColumnValue(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
  DbfCursor* cursor = CursorOf(c);
  DbfVtab* vtab = VtabOf(c->pVtab);
  // An UPDATE asks for the columns it does not change only to hand them
  // back: they stay as stored.
  if (vtab->table && sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  return Call(
      vtab->connection, c->pVtab, nullptr,
      [&] {
        if (vtab->connection->selected != cursor->area) {
          cursor->area->Select();
          vtab->connection->selected = cursor->area;
        }
        return CursorColumn(vtab, cursor, ctx, i);
      },
      true);
}

int CursorColumn(DbfVtab* vtab, DbfCursor* cursor, sqlite3_context* ctx, int i) {
  {
    if (!vtab->table) {
      switch (i) {
        case kLookRecno:
          sqlite3_result_int64(ctx, cursor->area->RecNo());
          break;
        case kLookDeleted: {
          Column d;
          d.kind = ColumnKind::Deleted;
          cursor->area->Get(d, &cursor->value);
          Result(ctx, cursor->value);
          break;
        }
        case kLookRecord: {
          const std::string json = cursor->area->RecordJson();
          sqlite3_result_text(ctx, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
          break;
        }
        default:
          sqlite3_result_null(ctx);
      }
      return SQLITE_OK;
    }
    cursor->area->Get(vtab->table->columns()[static_cast<size_t>(i)], &cursor->value);
    Result(ctx, cursor->value);
    return SQLITE_OK;
  }
}

int Rowid(sqlite3_vtab_cursor* c, sqlite3_int64* rowid) {
  DbfCursor* cursor = CursorOf(c);
  DbfVtab* vtab = VtabOf(c->pVtab);
  return Call(
      vtab->connection, c->pVtab, nullptr,
      [&] {
        if (vtab->connection->selected != cursor->area) {
          cursor->area->Select();
          vtab->connection->selected = cursor->area;
        }
        *rowid = cursor->area->RecNo();
        return SQLITE_OK;
      },
      true);
}

// ---------------------------------------------------------------------------
// Writes.

std::string WrittenSoFar(const DbfVtab& vtab) {
  if (vtab.written == 0) return std::string();
  std::string list;
  for (size_t i = 0; i < vtab.written_records.size(); ++i)
    list += (i ? ", " : "") + std::to_string(vtab.written_records[i]);
  if (vtab.written > static_cast<int64_t>(vtab.written_records.size())) list += ", ...";
  return " (" + std::to_string(vtab.written) + " row" + (vtab.written == 1 ? "" : "s") +
         " of this statement already written, records " + list +
         "; a DBF table cannot take them back)";
}

int Update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  DbfVtab* vtab = VtabOf(v);
  if (!vtab->table) {
    SetError(v, "dbf(): the quick look is read-only");
    return SQLITE_READONLY;
  }
  const sqlite3_int64 completed = sqlite3_total_changes64(vtab->db);
  if (completed != vtab->completed_changes || vtab->statement_failed) {
    vtab->written = 0;
    vtab->written_records.clear();
    vtab->statement_failed = false;
  }
  vtab->completed_changes = completed;
  const int rc = Call(vtab->connection, v, nullptr, [&] {
    DbfTable& table = *vtab->table;
    int64_t record = 0;
    if (argc == 1) {
      record = sqlite3_value_int64(argv[0]);
      table.Delete(record);
    } else {
      std::vector<Value> values;
      for (int i = 2; i < argc; ++i) {
        Value value = ValueOf(argv[i]);
        value.unchanged = sqlite3_value_nochange(argv[i]) != 0;
        values.push_back(std::move(value));
      }
      if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
          throw qv::EQuorvinError("a new record's number is the next one; rowid cannot be given");
        record = table.Insert(values);
        *rowid = record;
      } else {
        record = sqlite3_value_int64(argv[0]);
        if (sqlite3_value_int64(argv[1]) != record)
          throw qv::EQuorvinError("a record keeps its number; rowid cannot be changed");
        table.Update(record, values);
      }
    }
    ++vtab->written;
    if (vtab->written_records.size() < 10) vtab->written_records.push_back(record);
    return SQLITE_OK;
  });
  if (rc != SQLITE_OK) {
    vtab->statement_failed = true;
    if (vtab->written > 0) {
      const std::string text = std::string(v->zErrMsg ? v->zErrMsg : "") + WrittenSoFar(*vtab);
      SetError(v, text);
    }
  }
  return rc;
}

int Begin(sqlite3_vtab* v) {
  DbfVtab* vtab = VtabOf(v);
  vtab->written = 0;
  vtab->written_records.clear();
  vtab->statement_failed = false;
  return SQLITE_OK;
}

int Savepoint(sqlite3_vtab* v, int) {
  return Begin(v);
}

int Nothing(sqlite3_vtab*) {
  return SQLITE_OK;
}

int NothingAt(sqlite3_vtab*, int) {
  return SQLITE_OK;
}

sqlite3_module module = {
    /* iVersion */ 2,
    /* xCreate */ Connect,
    /* xConnect */ Connect,
    /* xBestIndex */ BestIndex,
    /* xDisconnect */ Disconnect,
    /* xDestroy */ Disconnect,
    /* xOpen */ Open,
    /* xClose */ Close,
    /* xFilter */ Filter,
    /* xNext */ Next,
    /* xEof */ Eof,
    /* xColumn */ ColumnValue,
    /* xRowid */ Rowid,
    /* xUpdate */ Update,
    /* xBegin */ Begin,
    /* xSync */ Nothing,
    /* xCommit */ Nothing,
    /* xRollback */ Nothing,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ Savepoint,
    /* xRelease */ NothingAt,
    /* xRollbackTo */ NothingAt,
    /* xShadowName */ nullptr,
};

void DestroyConnection(void* p) {
  auto* connection = static_cast<Connection*>(p);
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    std::erase(Live().list, connection);
  }
  connection->Stop(false);
  delete connection;
}

}  // namespace

}  // namespace qvsql

extern "C" __attribute__((visibility("default"))) int sqlite3_quorvinsqlite_init(
    sqlite3* db, char** message, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  auto* connection = new qvsql::Connection;
  std::string problem;
  {
    qv::EngineScope scope(connection->engine);
    try {
      qvsql::StartEngine();
    } catch (const qv::EQuorvinError& e) {
      problem = qvsql::OneLine(e.what());
    }
  }
  if (!problem.empty()) {
    *message = sqlite3_mprintf("dbf: %s", problem.c_str());
    delete connection;
    return SQLITE_ERROR;
  }
  {
    // Made after the engine's first start, so that it ends before what the
    // engine made there.
    static qvsql::EndAtExit end_at_exit;
    std::lock_guard<std::mutex> lock(qvsql::Live().mutex);
    qvsql::Live().list.push_back(connection);
  }
  return sqlite3_create_module_v2(db, "dbf", &qvsql::module, connection, qvsql::DestroyConnection);
}
