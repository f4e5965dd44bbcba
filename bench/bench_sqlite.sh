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
# Each line: the wall and processor time (user + system) of the best of RUNS
# runs of each (the programs in turn, so that all meet the same load) and
# the ratios of processor times; the lookups also on an exclusive open (no
# semaphore file: no system calls for the readers' count).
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
  "CREATE TABLE t AS SELECT * FROM d;" "DROP TABLE d;" "CREATE INDEX t_name ON t(NAME);" \
  "ANALYZE;"
echo "$records records of 63 bytes, best of $runs runs, $lookups lookups (sqlite3 shell)"

# The statements of each peer that make the table t.
dbf_setup=(".load $ext" "CREATE VIRTUAL TABLE t USING dbf('scan.dbf');")
vdbf_setup=(".load $spatialite" "CREATE VIRTUAL TABLE t USING VirtualDbf('scan.dbf', 'CP1252');")

# One run of `sqlite3 DB ARGS...`: "wall cpu" seconds (cpu: user + system;
# on a busy machine the steadier figure).
timed() {
  local db=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$dir/time" sqlite3 "$db" "$@" >/dev/null
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$dir/time"
}

# The better of two "wall cpu" figures, by cpu.
better() {
  if [[ -z "$1" ]] || awk -v x="$2" -v y="$1" 'BEGIN { split(x, a, " "); split(y, b, " ");
                                                     exit !(a[2] < b[2]) }'; then
    echo "$2"
  else
    echo "$1"
  fi
}

compare() {  # name, sql
  local name=$1 sql=$2
  local q="" v="" n=""
  for ((i = 0; i < runs; i++)); do
    q=$(better "$q" "$(timed :memory: "${dbf_setup[@]}" "$sql")")
    n=$(better "$n" "$(timed native.sqlite "$sql")")
    if [[ -n "$spatialite" && "$name" != lookups* ]]; then
      v=$(better "$v" "$(timed :memory: "${vdbf_setup[@]}" "$sql")")
    fi
  done
  awk -v n="$name" -v q="$q" -v v="$v" -v s="$n" 'BEGIN {
    split(q, a, " "); split(s, b, " ");
    line = sprintf("%-17s dbf %6.2f s (cpu %6.2f)   SQLite table %6.2f s (cpu %6.2f)   " \
                   "dbf/SQLite cpu %5.2f", n, a[1], a[2], b[1], b[2], a[2] / b[2]);
    if (v != "") {
      split(v, c, " ");
      line = line sprintf("   VirtualDbf %6.2f s (cpu %6.2f)   VirtualDbf/dbf cpu %5.2f",
                          c[1], c[2], c[2] / a[2]);
    }
    print line }'
}

compare scan "SELECT count(*), sum(AMOUNT), sum(NAME LIKE '%99%') FROM t;"
lookups="WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k LIMIT $lookups)
  SELECT sum((SELECT AMOUNT FROM t WHERE NAME = 'Person number ' || ((i * 7919) % $records + 1)))
  FROM k;"
compare lookups "$lookups"
dbf_setup=(".load $ext" "CREATE VIRTUAL TABLE t USING dbf('scan.dbf', 'mode=exclusive');")
compare "lookups exclusive" "$lookups"
dbf_setup=(".load $ext" "CREATE VIRTUAL TABLE t USING dbf('scan.dbf');")
compare group "SELECT CITY, count(*), sum(AMOUNT), avg(QTY) FROM t GROUP BY CITY;"
# The plans the lookups take.
sqlite3 :memory: "${dbf_setup[@]}" "EXPLAIN QUERY PLAN SELECT AMOUNT FROM t WHERE NAME = 'x';" |
  sed 's/^/dbf plan: /'
