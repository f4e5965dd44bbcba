// Key maintenance against SQLite: 100,000 appends to a table with three open
// tags (C(20), N(10,2), D), then 100,000 replaces that move every key, each
// APPEND and REPLACE standing alone; SQLite inserts and updates the same rows
// in a table with three indexes, once in one transaction and once with a
// transaction per change (WAL, synchronous NORMAL, so that a commit does not
// wait for the disk, as an APPEND does not). QV_BENCH_RECORDS changes the
// count. Prints each figure, SQLite's and the ratios, and the memory the
// updates added.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/index_rows.h"
#include "bench/sqlite_lib.h"
#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/services/errors.h"
#include "engine/table/recimage.h"
#include "engine/table/table.h"

namespace {

using bench::RssKb;
// Rows come from the record number alone, so SetRow and the SQLite loops write the same values for
// the same number.
const auto Name = bench::RowName;
const auto Amount = bench::RowAmount;
const auto Born = bench::RowBorn;

int Records() {
  return bench::RecordsFromEnv(100000);
}

// Puts row i into the current work area, first as raw record bytes and then through ScatterRecord
// with the area's image. The caller must have the table selected and follow with APPEND or
// REPLACE.
void SetRow(int i) {
  qv::WorkArea* wa = qv::CurrentWorkArea();
  char rec[64];
  // Deletion flag, name, amount and date make 1 + 20 + 10 + 8 = 39 bytes, which rec holds with
  // room for the terminator.
  std::snprintf(rec, sizeof rec, " %-20s%10.2f%s", Name(i).c_str(), Amount(i), Born(i).c_str());
  std::memcpy(wa->table.record.data(), rec, wa->table.record_length);
  qv::ScatterRecord(wa->table, wa->image);
}

// Results of one run: milliseconds for each whole loop, not per change, and growth in KB.
struct Ours {
  double append_ms = 0, replace_ms = 0;
  long rss_added = 0;
};

// Creates an empty table with three tags, then times n appends and n replaces on it. The shared
// run has a file name of its own, so it does not meet the rows of the exclusive one.
Ours RunOurs(const std::string& dir, bool shared) {
  Ours o;
  const std::string table = dir + (shared ? "/shared.dbf" : "/upd.dbf");
  std::vector<qv::DbfField> defs(3);
  defs[0].name = "NAME", defs[0].type = 'C', defs[0].length = 20;
  defs[1].name = "AMOUNT", defs[1].type = 'N', defs[1].length = 10, defs[1].decimals = 2;
  defs[2].name = "BORN", defs[2].type = 'D', defs[2].length = 8;
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, table, defs);
  qv::USE(table + " exclusive");
  std::vector<qv::TagDefinition> tags(3);
  tags[0].name = "NAME", tags[0].key_expr = "NAME";
  tags[1].name = "AMOUNT", tags[1].key_expr = "AMOUNT";
  tags[2].name = "BORN", tags[2].key_expr = "BORN";
  // The table is still empty, so all the keys get into the tags through the timed appends.
  qv::MakeIndex(tags, "");
  // The tags were made under exclusive use; opening the table again without that word gives the
  // shared mode the locks below are for.
  if (shared) qv::USE(table);
  qv::SetIndexTo("");
  const int n = Records();
  // Read after the setup, so only the two loops count. The figure is the end size less this one,
  // not a peak.
  const long rss = RssKb();
  auto a = std::chrono::steady_clock::now();
  for (int i = 1; i <= n; ++i) {
    // The lock is taken and released for each record inside the timed loop, so the shared figures
    // include its cost.
    if (shared) qv::ALock();
    SetRow(i);
    qv::APPEND();
    if (shared) qv::Unlock();
  }
  o.append_ms = bench::MsSince(a);
  qv::Set_Order_To(0);
  a = std::chrono::steady_clock::now();
  for (int i = 1; i <= n; ++i) {
    // GO has to come first, because RLock, SetRow and REPLACE take no record number and work on
    // the current record.
    qv::GO(i);
    if (shared) qv::RLock();
    // With n = 100,000, record 1 takes row 100,001 and the last takes row 200,000, all outside the
    // range the appends used.
    SetRow(n + i);  // every key moves
    qv::REPLACE();
    if (shared) qv::Unlock();
  }
  o.replace_ms = bench::MsSince(a);
  o.rss_added = RssKb() - rss;
  // Looked at once, after both loops, so that the check adds nothing to the times.
  if (qv::Errors().ErrorCode != 0) std::printf("error: %s\n", qv::Errors().ErrorMessage.c_str());
  qv::CloseArea();
  return o;
}

// Load must have succeeded before Run, which calls SQLite through the functions it finds.
struct Sqlite : bench::SqliteLib {
  // Inserts, then updates every row; one transaction, or one per change.
  std::pair<double, double> Run(const std::string& file, bool one_transaction) {
    sqlite3* db = nullptr;
    open(file.c_str(), &db);
    exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    exec(db, "CREATE TABLE t(name TEXT, amount REAL, born TEXT)", nullptr, nullptr, nullptr);
    // Created before any row, so each insert has to keep three indexes up to date, as each APPEND
    // does.
    exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
    exec(db, "CREATE INDEX t_amount ON t(amount)", nullptr, nullptr, nullptr);
    exec(db, "CREATE INDEX t_born ON t(born)", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_stmt* upd;
    prepare(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
    prepare(db, "UPDATE t SET name=?, amount=?, born=? WHERE rowid=?", -1, &upd, nullptr);
    const int n = Records();
    auto a = std::chrono::steady_clock::now();
    // BEGIN and COMMIT lie inside the timed span, so the commit is paid for in the figure. Without
    // them each step commits on its own.
    if (one_transaction) exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 1; i <= n; ++i) {
      const std::string name = Name(i), born = Born(i);
      // The bound text must be copied, since these strings end with the pass while the statement
      // keeps its bindings.
      bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      bind_double(ins, 2, Amount(i));
      bind_text(ins, 3, born.c_str(), -1, SQLITE_TRANSIENT);
      step(ins);
      reset(ins);
    }
    if (one_transaction) exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double insert_ms = bench::MsSince(a);
    a = std::chrono::steady_clock::now();
    if (one_transaction) exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 1; i <= n; ++i) {
      const std::string name = Name(n + i), born = Born(n + i);
      bind_text(upd, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      bind_double(upd, 2, Amount(n + i));
      bind_text(upd, 3, born.c_str(), -1, SQLITE_TRANSIENT);
      // A new table numbers its rows from 1 in insert order, so rowid i is the row that insert i
      // made, matching GO(i) on our side.
      bind_int(upd, 4, i);
      step(upd);
      reset(upd);
    }
    if (one_transaction) exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double update_ms = bench::MsSince(a);
    // Both statements go before close, because SQLite does not fully close a connection that still
    // has statements.
    finalize(ins);
    finalize(upd);
    close(db);
    return {insert_ms, update_ms};
  }
};

}  // namespace

int main() {
  char tmpl[] = "/tmp/qvbench.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  qv::StartTableEngine();
  qv::StartExprEngine();
  qv::StartIndexEngine();
  qv::SetHandleErrorsAtOnce(false);
  const int n = Records();
  const Ours ex = RunOurs(dir, false);
  // Runs in the same process after the exclusive run and takes its own starting size. Memory the
  // first run freed may be used again here, which can make this growth look smaller.
  const Ours sh = RunOurs(dir, true);
  std::printf(
      "%d appends, three open tags: %.0f ms exclusive, %.0f ms shared (locks, "
      "semaphore)\n",
      n, ex.append_ms, sh.append_ms);
  std::printf("%d replaces moving every key: %.0f ms exclusive, %.0f ms shared\n", n, ex.replace_ms,
              sh.replace_ms);
  std::printf("memory added by the updates: %ld KB exclusive, %ld KB shared\n", ex.rss_added,
              sh.rss_added);
  Sqlite s;
  if (s.Load()) {
    // Each mode gets a database file of its own, so both start with no rows.
    const auto one = s.Run(dir + "/one.sqlite", true);
    const auto each = s.Run(dir + "/each.sqlite", false);
    std::printf("SQLite inserts: %.0f ms in one transaction, %.0f ms one per change\n", one.first,
                each.first);
    std::printf("SQLite updates: %.0f ms in one transaction, %.0f ms one per change\n", one.second,
                each.second);
    // Our time is divided by SQLite's: appends of 500 ms against 2000 ms per change and 250 ms in
    // one transaction print 0.25 and 2.00.
    std::printf(
        "ratios (exclusive / SQLite): appends %.2f of per-change, %.2f of one "
        "transaction; replaces %.2f of per-change, %.2f of one transaction\n",
        ex.append_ms / each.first, ex.append_ms / one.first, ex.replace_ms / each.second,
        ex.replace_ms / one.second);
    std::printf(
        "ratios (shared / SQLite): appends %.2f of per-change, %.2f of one transaction; "
        "replaces %.2f of per-change, %.2f of one transaction\n",
        sh.append_ms / each.first, sh.append_ms / one.first, sh.replace_ms / each.second,
        sh.replace_ms / one.second);
  } else {
    std::printf("SQLite not installed\n");
  }
  // The engines end before the directory holding their files is removed.
  qv::EndIndexEngine();
  qv::EndTableEngine();
  std::filesystem::remove_all(dir);
  return 0;
}
