// SQLite for the benchmarks that run it as the peer, reached through dlopen
// so that they build and run without it: the functions they call, bound
// once by Load (false when the library is not installed).
#pragma once

#include <dlfcn.h>
#include <sqlite3.h>

#include <type_traits>

namespace bench {

struct SqliteLib {
  void* lib = nullptr;
  decltype(&sqlite3_open) open = nullptr;
  decltype(&sqlite3_close) close = nullptr;
  decltype(&sqlite3_exec) exec = nullptr;
  decltype(&sqlite3_prepare_v2) prepare = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  decltype(&sqlite3_reset) reset = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_bind_text) bind_text = nullptr;
  decltype(&sqlite3_bind_double) bind_double = nullptr;
  decltype(&sqlite3_bind_int) bind_int = nullptr;
  decltype(&sqlite3_column_text) column_text = nullptr;
  decltype(&sqlite3_column_int) column_int = nullptr;
  decltype(&sqlite3_column_double) column_double = nullptr;
  decltype(&sqlite3_column_count) column_count = nullptr;

  bool Load() {
    if (lib) return true;
    lib = dlopen("libsqlite3.so.0", RTLD_NOW);
    if (!lib) return false;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(lib, name));
    };
    sym(open, "sqlite3_open");
    sym(close, "sqlite3_close");
    sym(exec, "sqlite3_exec");
    sym(prepare, "sqlite3_prepare_v2");
    sym(step, "sqlite3_step");
    sym(reset, "sqlite3_reset");
    sym(finalize, "sqlite3_finalize");
    sym(bind_text, "sqlite3_bind_text");
    sym(bind_double, "sqlite3_bind_double");
    sym(bind_int, "sqlite3_bind_int");
    sym(column_text, "sqlite3_column_text");
    sym(column_int, "sqlite3_column_int");
    sym(column_double, "sqlite3_column_double");
    sym(column_count, "sqlite3_column_count");
    return true;
  }
};

}  // namespace bench
