#!/usr/bin/env bash
# The work that qvdbf spreads over threads, at 1, 2, 4 and all threads,
# beside DuckDB on as many threads (through its Node package, timed inside
# its process; bench/duckdb_peer.mjs) and the sqlite3 program (one thread):
#   import      create-import of a CSV file          CREATE TABLE AS read_csv / .import
#   list        list TABLE                           every row as text to /dev/null
#   list-for    list --for 'AMOUNT > 9990 .AND. ACTIVE'   ... WHERE amount > 9990 AND active
#   eval        eval 'UPPER(NAME)+DTOS(BORN)'        upper(name) || born
#   export      export --csv                         COPY t TO csv
#   locate      locate NAME 'Person number RECORDS'  ... WHERE name = ... LIMIT 1 (the last record)
#   index       index NAME AMOUNT BORN (3 tags)      CREATE INDEX x3
# and, when taskset is there, the scans, the import and the index build on two cores
# (taskset -c 0,1) with the default threads beside --threads 1 on the same two cores,
# over RECORDS records of 63 bytes (bench_scan's table), output to
# /dev/null. qvdbf's figure is the whole process (start, open, work, close),
# the best of RUNS runs; DuckDB's and SQLite's in the same run. Also the time
# of reading the table's bytes from the page cache (cat TABLE > /dev/null).
#   bench/bench_parallel.sh [RECORDS] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-parallel"
"$here/scripts/deps.sh" libbenchmark-dev sqlite3 nodejs >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench_scan qvdbf >/dev/null
# DuckDB's Node package, in the build folder.
if [[ ! -d "$build/duckdb/node_modules/@duckdb/node-api" ]]; then
  mkdir -p "$build/duckdb"
  (cd "$build/duckdb" && npm install --silent @duckdb/node-api >/dev/null 2>&1) ||
    echo "(@duckdb/node-api could not be installed: no DuckDB figures)" >&2
fi
cp "$here/bench/duckdb_peer.mjs" "$build/duckdb/"
records="${1:-1000000}"
runs="${2:-3}"
cores=$(nproc)
dir="$(mktemp -d /tmp/bench_parallel_sh.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_scan" "$records" --write "$dir" >/dev/null
qvdbf="$build/tools/qvdbf"
cd "$dir"
"$qvdbf" fields scan.dbf > defs.txt
"$qvdbf" export scan.dbf --csv --header --iso --threads 1 > data.csv

# Wall seconds of one run of a command.
# Read from bash's own clock where it has one, so that starting `date`
# counts for nothing (it took a millisecond of the shortest commands).
wall() {
  local a b
  if [[ -n "${EPOCHREALTIME:-}" ]]; then
    a=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    b=$EPOCHREALTIME
  else
    a=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    b=$(date +%s.%N)
  fi
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b - a }'
}
# The best wall of RUNS runs of a command (a setup before each: $prepare).
best() {
  local b="" t
  for ((i = 0; i < runs; i++)); do
    [[ -n "${prepare:-}" ]] && eval "$prepare"
    t=$(wall "$@")
    if [[ -z "$b" ]] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

declare -A ours duck
thread_counts=(1 2 4 "$cores")
works=(import list list-for eval export locate index)
for t in "${thread_counts[@]}"; do
  prepare="rm -f imp.dbf imp.mdx"
  ours[import,$t]=$(best "$qvdbf" create-import defs.txt data.csv imp.dbf --csv --header --threads "$t")
  prepare=""
  ours[list,$t]=$(best "$qvdbf" list scan.dbf --threads "$t")
  ours[list-for,$t]=$(best "$qvdbf" list scan.dbf --for 'AMOUNT > 9990 .AND. ACTIVE' --threads "$t")
  ours[eval,$t]=$(best "$qvdbf" eval scan.dbf 'UPPER(NAME)+DTOS(BORN)' --threads "$t")
  ours[export,$t]=$(best "$qvdbf" export scan.dbf --csv --threads "$t")
  ours[locate,$t]=$(best "$qvdbf" locate scan.dbf NAME "Person number $records" --threads "$t")
  prepare="rm -f idx.mdx; cp scan.dbf idx.dbf"
  ours[index,$t]=$(best "$qvdbf" index idx.dbf NAME=NAME AMOUNT=AMOUNT BORN=BORN --threads "$t")
  prepare=""
  # DuckDB: the best of RUNS runs of each step.
  if [[ -d "$build/duckdb/node_modules/@duckdb/node-api" ]]; then
    for ((i = 0; i < runs; i++)); do
      while read -r name seconds; do
        key="$name,$t"
        if [[ -z "${duck[$key]:-}" ]] || awk -v s="$seconds" -v b="${duck[$key]}" 'BEGIN { exit !(s < b) }'; then
          duck[$key]=$seconds
        fi
      done < <(node "$build/duckdb/duckdb_peer.mjs" "$t" "$dir/data.csv" :memory: "Person number $records")
    done
  fi
done

# SQLite, one thread.
declare -A lite
if command -v sqlite3 >/dev/null; then
  prepare="rm -f imp.sqlite; sqlite3 imp.sqlite 'CREATE TABLE t(name TEXT, city TEXT, amount REAL, born TEXT, active TEXT, qty INTEGER)'"
  lite[import]=$(best sqlite3 imp.sqlite '.mode csv' '.import --skip 1 data.csv t')
  prepare=""
  lite[list]=$(best sqlite3 scan.sqlite 'select * from t')
  lite[list-for]=$(best sqlite3 scan.sqlite "select * from t where amount > 9990 and active = 'T'")
  lite[eval]=$(best sqlite3 scan.sqlite 'select upper(name) || born from t')
  lite[export]=$(best sqlite3 scan.sqlite '.mode csv' '.headers on' 'select * from t')
  lite[locate]=$(best sqlite3 scan.sqlite "select * from t where name = 'Person number $records' limit 1")
  prepare="cp scan.sqlite idx.sqlite"
  lite[index]=$(best sqlite3 idx.sqlite 'create index t_name on t(name); create index t_amount on t(amount); create index t_born on t(born)')
  prepare=""
fi
cat_time=$(best cat scan.dbf)

echo "$records records of 63 bytes, best of $runs runs, $cores cores; seconds (qvdbf / DuckDB = ratio)"
printf '%-9s' work
for t in "${thread_counts[@]}"; do printf '  %-29s' "$t threads"; done
printf '  %s\n' "sqlite3 (1 thread)"
for w in "${works[@]}"; do
  printf '%-9s' "$w"
  for t in "${thread_counts[@]}"; do
    q=${ours[$w,$t]}
    d=${duck[$w,$t]:-}
    if [[ -n "$d" ]]; then
      printf '  %-29s' "$(awk -v q="$q" -v d="$d" 'BEGIN { printf "%6.4f / %6.4f = %5.2f", q, d, q / d }')"
    else
      printf '  %-29s' "$q"
    fi
  done
  printf '  %s\n' "${lite[$w]:-}"
done
echo "cat TABLE > /dev/null: $cat_time s; list-for on all threads: $(awk -v q="${ours[list-for,$cores]}" -v c="$cat_time" 'BEGIN { printf "%.2f", q / c }') x that"

# Two cores: the default (every core the process may use) must not be
# slower than one thread.
if command -v taskset >/dev/null && ((cores > 2)); then
  echo "on 2 cores (taskset -c 0,1), default threads / --threads 1:"
  two() {
    local work=$1 d one
    shift
    d=$(best taskset -c 0,1 "$qvdbf" "$@")
    one=$(best taskset -c 0,1 "$qvdbf" "$@" --threads 1)
    printf '  %-9s %6.4f / %6.4f\n' "$work" "$d" "$one"
  }
  two list list scan.dbf
  two list-for list scan.dbf --for 'AMOUNT > 9990 .AND. ACTIVE'
  two eval eval scan.dbf 'UPPER(NAME)+DTOS(BORN)'
  two export export scan.dbf --csv
  two locate locate scan.dbf NAME "Person number $records"
  prepare="rm -f imp.dbf imp.mdx"
  two import create-import defs.txt data.csv imp.dbf --csv --header
  prepare="rm -f idx.mdx; cp scan.dbf idx.dbf"
  two index index idx.dbf NAME=NAME AMOUNT=AMOUNT BORN=BORN
  prepare=""
fi
