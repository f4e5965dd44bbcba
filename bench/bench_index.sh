#!/usr/bin/env bash
# The index build through the tools, as a user runs them: `qvdbf index`
# building a C(20), an N(10,2) and a D tag over ROWS records (default
# 1,000,000) against the sqlite3 program creating the same three indexes on
# the same rows. Prints both times and the ratio.
#   bench/bench_index.sh [ROWS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-index"
"$here/scripts/deps.sh" sqlite3 >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target qvdbf >/dev/null
rows="${1:-1000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'name,C,20,0\namount,N,10,2\nborn,D,8,0\n' > defs.txt
awk -v n="$rows" 'BEGIN { for (i = 1; i <= n; i++) {
  printf "N%08d;%.2f;%04d%02d%02d\n", (i * 2654435761) % 900000007, ((i * 7919) % 1000003) / 100.0 - 2000,
         1940 + (i * 13) % 80, 1 + (i * 7) % 12, 1 + (i * 11) % 28 } }' > data.txt
"$build/tools/qvdbf" create-import defs.txt data.txt t.dbf >/dev/null 2>&1
sqlite3 t.sqlite 'CREATE TABLE t(name TEXT, amount REAL, born TEXT)'
sqlite3 t.sqlite ".mode list" ".separator ;" ".import data.txt t"
now() { date +%s.%N; }
a=$(now)
"$build/tools/qvdbf" index t.dbf NAME=NAME AMOUNT=AMOUNT BORN=BORN
b=$(now)
sqlite3 t.sqlite 'CREATE INDEX t_name ON t(name); CREATE INDEX t_amount ON t(amount); CREATE INDEX t_born ON t(born);'
c=$(now)
awk -v a="$a" -v b="$b" -v c="$c" -v n="$rows" 'BEGIN {
  q = b - a; s = c - b;
  printf "%d records: qvdbf index (3 tags) %.2f s; sqlite3 CREATE INDEX x3 %.2f s; ratio %.2f\n", n, q, s, q / s }'
