#!/usr/bin/env bash
# SQL over a table of RECORDS records (63 bytes each, the table of
# bench_scan) in the sqlite3 shell, three ways in the same run: through the
# extension quorvin_sqlite (module dbf, the table with a production index of
# the tag NAME), through SpatiaLite's VirtualDbf over the same file (when
# libsqlite3-mod-spatialite is installed), and in SQLite's own table holding
# a copy of the rows (made through the extension, so the values are the same)
# with an index on NAME:
#   scan     SELECT count(*), sum(AMOUNT), sum(NAME LIKE '%99%') FROM t
#   lookups  LOOKUPS point lookups WHERE NAME = ? (a correlated subquery:
#            one seek each); VirtualDbf has no index and is left out
#   group    SELECT CITY, count(*), sum(AMOUNT), avg(QTY) FROM t GROUP BY CITY
# Each line: the best wall time of RUNS runs of each (the programs in turn,
# so that all meet the same load) and the ratios.
#   bench/bench_sqlite.sh [RECORDS] [RUNS] [LOOKUPS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-sqlite"
"$here/scripts/deps.sh" libbenchmark-dev >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench_scan qvdbf quorvin_sqlite >/dev/null
records="${1:-1000000}"
runs="${2:-3}"
lookups="${3:-100000}"
dir="$(mktemp -d /tmp/bench_sqlite_sh.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_scan" "$records" --write "$dir" >/dev/null
ext="$build/sqlite/quorvin_sqlite"
cd "$dir"
"$build/tools/qvdbf" index scan.dbf NAME=NAME >/dev/null
spatialite=""
for lib in mod_spatialite /usr/lib/x86_64-linux-gnu/mod_spatialite; do
  if sqlite3 :memory: ".load $lib" 2>/dev/null; then spatialite=$lib; break; fi
done
# SQLite's own copy, with an index on NAME.
sqlite3 native.sqlite ".load $ext" \
  "CREATE VIRTUAL TABLE d USING dbf('scan.dbf', 'mode=readonly');" \
  "CREATE TABLE t AS SELECT * FROM d;" "CREATE INDEX t_name ON t(NAME);" "ANALYZE;"
echo "$records records of 63 bytes, best of $runs runs (wall seconds, sqlite3 shell)"

# The statements of each peer that make the table t.
dbf_setup=(".load $ext" "CREATE VIRTUAL TABLE t USING dbf('scan.dbf');")
vdbf_setup=(".load $spatialite" "CREATE VIRTUAL TABLE t USING VirtualDbf('scan.dbf', 'CP1252');")

# Best wall time of `sqlite3 DB ARGS...` over the runs.
best=()
timed() {
  local db=$1
  shift
  local t
  t=$( { TIMEFORMAT='%R'; time sqlite3 "$db" "$@" >/dev/null; } 2>&1 )
  echo "$t"
}

compare() {  # name, sql
  local name=$1 sql=$2
  local q="" v="" n=""
  for ((i = 0; i < runs; i++)); do
    local a b c
    a=$(timed :memory: "${dbf_setup[@]}" "$sql")
    c=$(timed native.sqlite "$sql")
    if [[ -n "$spatialite" && "$name" != lookups ]]; then
      b=$(timed :memory: "${vdbf_setup[@]}" "$sql")
      if [[ -z "$v" ]] || awk -v x="$b" -v y="$v" 'BEGIN { exit !(x < y) }'; then v=$b; fi
    fi
    if [[ -z "$q" ]] || awk -v x="$a" -v y="$q" 'BEGIN { exit !(x < y) }'; then q=$a; fi
    if [[ -z "$n" ]] || awk -v x="$c" -v y="$n" 'BEGIN { exit !(x < y) }'; then n=$c; fi
  done
  awk -v n="$name" -v q="$q" -v v="$v" -v s="$n" 'BEGIN {
    line = sprintf("%-8s dbf %7.3f s   SQLite table %7.3f s (dbf / SQLite %5.2f)", n, q, s, q / s);
    if (v != "") line = line sprintf("   VirtualDbf %7.3f s (VirtualDbf / dbf %5.2f)", v, v / q);
    print line }'
}

compare scan "SELECT count(*), sum(AMOUNT), sum(NAME LIKE '%99%') FROM t;"
compare lookups "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k LIMIT $lookups)
  SELECT sum((SELECT AMOUNT FROM t WHERE NAME = 'Person number ' || ((i * 7919) % $records + 1)))
  FROM k;"
compare group "SELECT CITY, count(*), sum(AMOUNT), avg(QTY) FROM t GROUP BY CITY;"
# The plans the lookups take.
sqlite3 :memory: "${dbf_setup[@]}" "EXPLAIN QUERY PLAN SELECT AMOUNT FROM t WHERE NAME = 'x';" |
  sed 's/^/dbf plan: /'
