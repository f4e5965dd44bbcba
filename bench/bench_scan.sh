#!/usr/bin/env bash
# Builds qvdbf and the scan benchmark in Release, writes a table of RECORDS
# records (63 bytes each) and the same rows into an SQLite database, and
# times the three reading commands against sqlite3 doing the same work, with
# the output sent to /dev/null, on a shared and on an exclusive open:
#   list TABLE                                 select * from t
#   list TABLE --for 'AMOUNT > 9990 .AND. ACTIVE'   ... where amount > 9990 and active = 'T'
#   eval TABLE 'UPPER(NAME)+DTOS(BORN)'        select upper(name) || born from t
# Each line: wall, user and kernel seconds (the best of RUNS runs) and the
# ratio of wall times.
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

# Runs qvdbf ARGS and sqlite3 SQL in turn RUNS times (so that both meet the
# same load) and prints the best of each and the ratio of the best walls.
compare() {  # name, open, sql, qvdbf arguments...
  local name=$1 open=$2 sql=$3
  shift 3
  local q="" s=""
  for ((i = 0; i < runs; i++)); do
    local a b
    a=$(timed "$qvdbf" "$@")
    b=$(timed sqlite3 scan.sqlite "$sql")
    if [[ -z "$q" || ${a%% *} < ${q%% *} ]]; then q=$a; fi
    if [[ -z "$s" || ${b%% *} < ${s%% *} ]]; then s=$b; fi
  done
  awk -v n="$name" -v o="$open" -v q="$q" -v s="$s" 'BEGIN {
    split(q, a, " "); split(s, b, " ");
    printf "%-10s %-9s qvdbf %6.3f s (user %6.3f, sys %6.3f)   sqlite3 %6.3f s (user %6.3f, sys %6.3f)   ratio %.2f\n",
           n, o, a[1], a[2], a[3], b[1], b[2], b[3], a[1] / b[1] }'
}

for open in shared exclusive; do
  flag=()
  [[ $open == exclusive ]] && flag=(--exclusive)
  compare list "$open" 'select * from t' list scan.dbf "${flag[@]}"
  compare "list --for" "$open" "select * from t where amount > 9990 and active = 'T'" \
    list scan.dbf --for 'AMOUNT > 9990 .AND. ACTIVE' "${flag[@]}"
  compare eval "$open" 'select upper(name) || born from t' \
    eval scan.dbf 'UPPER(NAME)+DTOS(BORN)' "${flag[@]}"
done
