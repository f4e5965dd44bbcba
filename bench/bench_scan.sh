#!/usr/bin/env bash
# Builds qvdbf and the scan benchmark in Release, writes a table of RECORDS
# records (63 bytes each) and the same rows into an SQLite database, and
# times the three reading commands against sqlite3 doing the same work, with
# the output sent to /dev/null, on a shared and on an exclusive open:
#   list TABLE                                 select * from t
#   list TABLE --for 'AMOUNT > 9990 .AND. ACTIVE'   ... where amount > 9990 and active = 'T'
#   eval TABLE 'UPPER(NAME)+DTOS(BORN)'        select upper(name) || born from t
# Then the same table with a production index (tag NAME) against SQLite with
# an index on name, shared: a scan in natural order (which must cost what it
# costs without the index) and one in the tag's order:
#   list TABLE                                 select * from t
#   list TABLE --order NAME                    select * from t order by name
# Each line: wall, user and kernel seconds (the best of RUNS runs) and the
# ratio of wall times; the natural-order scan also against the table without
# an index.
#   bench/bench_scan.sh [RECORDS] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-scan"
"$here/scripts/deps.sh" libbenchmark-dev sqlite3 >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench_scan qvdbf >/dev/null
records="${1:-1000000}"
runs="${2:-3}"
dir="$(mktemp -d /tmp/bench_scan_sh.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_scan" "$records" --write "$dir"
qvdbf="$build/tools/qvdbf"
cd "$dir"
echo "$records records of 63 bytes, best of $runs runs, output to /dev/null"

# One run of a command: "wall user sys" in seconds.
timed() {
  local line
  line=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
  echo "$line"
}

# Runs qvdbf ARGS and sqlite3 SQL on the database DB in turn RUNS times (so
# that both meet the same load) and prints the best of each and the ratio of
# the best walls.
compare() {  # name, open, database, sql, qvdbf arguments...
  local name=$1 open=$2 db=$3 sql=$4
  shift 4
  local q="" s=""
  for ((i = 0; i < runs; i++)); do
    local a b
    a=$(timed "$qvdbf" "$@")
    b=$(timed sqlite3 "$db" "$sql")
    if [[ -z "$q" || ${a%% *} < ${q%% *} ]]; then q=$a; fi
    if [[ -z "$s" || ${b%% *} < ${s%% *} ]]; then s=$b; fi
  done
  awk -v n="$name" -v o="$open" -v q="$q" -v s="$s" 'BEGIN {
    split(q, a, " "); split(s, b, " ");
    printf "%-18s %-9s qvdbf %6.3f s (user %6.3f, sys %6.3f)   sqlite3 %6.3f s (user %6.3f, sys %6.3f)   ratio %.2f\n",
           n, o, a[1], a[2], a[3], b[1], b[2], b[3], a[1] / b[1] }'
}

for open in shared exclusive; do
  flag=()
  [[ $open == exclusive ]] && flag=(--exclusive)
  compare list "$open" scan.sqlite 'select * from t' list scan.dbf "${flag[@]}"
  compare "list --for" "$open" scan.sqlite "select * from t where amount > 9990 and active = 'T'" \
    list scan.dbf --for 'AMOUNT > 9990 .AND. ACTIVE' "${flag[@]}"
  compare eval "$open" scan.sqlite 'select upper(name) || born from t' \
    eval scan.dbf 'UPPER(NAME)+DTOS(BORN)' "${flag[@]}"
done

# The indexed table: the same records, a production index with the tag NAME,
# and an SQLite copy with an index on name.
cp scan.dbf idx.dbf
"$qvdbf" index idx.dbf NAME=NAME >/dev/null
cp scan.sqlite idx.sqlite
sqlite3 idx.sqlite 'create index t_name on t(name)'
compare list indexed idx.sqlite 'select * from t' list idx.dbf
compare "list --order NAME" indexed idx.sqlite 'select * from t order by name' \
  list idx.dbf --order NAME
# Natural order with and without the index, in turn.
best_with="" best_without=""
for ((i = 0; i < runs; i++)); do
  a=$(timed "$qvdbf" list idx.dbf)
  b=$(timed "$qvdbf" list scan.dbf)
  if [[ -z "$best_with" || ${a%% *} < ${best_with%% *} ]]; then best_with=$a; fi
  if [[ -z "$best_without" || ${b%% *} < ${best_without%% *} ]]; then best_without=$b; fi
done
awk -v q="$best_with" -v s="$best_without" 'BEGIN {
  split(q, a, " "); split(s, b, " ");
  printf "list, indexed against not indexed (shared): %6.3f s / %6.3f s   ratio %.2f\n",
         a[1], b[1], a[1] / b[1] }'
