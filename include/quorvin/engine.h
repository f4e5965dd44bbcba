// The library's entry: an Engine holds everything the database engine keeps
// between calls (its open tables, settings and error state) and opens and
// creates tables. Threads: an Engine, with its tables and records, is used
// by one thread at a time; different engines may be used on different
// threads at once, as they share nothing that changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorvin/field.h"
#include "quorvin/mode.h"
#include "quorvin/table.h"

namespace quorvin {

namespace detail {
struct EngineCore;
}  // namespace detail

class Engine {
 public:
  // Starts an engine of its own. Errors of the engine are raised as Error.
  Engine();
  // Ends the engine once its last table is closed: tables and records may
  // outlive the Engine object, and keep it until they go.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens the table file (".dbf" is added to a name without extension) and,
  // unless read-only, the production index beside it, in the order of the
  // file. A read-only table opens its index when a tag is first used.
  Table Open(const std::string& file, Mode mode = Mode::Shared);
  // Makes a new empty table (and its memo file when a field is M) from the
  // field definitions and opens it. An existing file is never replaced:
  // that is an InvalidArgument.
  Table Create(const std::string& file, const std::vector<Field>& fields,
               Mode mode = Mode::Exclusive);

  // The threads that the long passes of every engine of the process (an
  // index build) may use: 0, the initial value, means every core; 1 keeps
  // each pass on the thread that calls it. Any thread may set it.
  static void SetThreads(int threads);
  static int Threads();

 protected:
  // An engine over one that already runs (see api/borrowed.h).
  explicit Engine(std::shared_ptr<detail::EngineCore> core) : core_(std::move(core)) {}

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::EngineCore> core_;
};

}  // namespace quorvin
