#!/usr/bin/env bash
# Builds the import benchmark in Release and runs it: this engine's
# create-import against sqlite3 .import and ogr2ogr (when installed).
#   bench/bench_import.sh [ROWS] [--profile|--indexed]
# --indexed: import into a table with three tags against sqlite3 .import into
# a table with three indexes.
# --profile records the engine's part with perf into bench_import.perf.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-import"
"$here/scripts/deps.sh" libbenchmark-dev sqlite3 >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench_import >/dev/null
rows="${1:-1000000}"
if [[ "${2:-}" == "--profile" ]]; then
  perf record -g -o bench_import.perf "$build/bench/bench_import" "$rows" --only-engine
  perf report -i bench_import.perf --no-children --stdio | head -60
elif [[ "${2:-}" == "--indexed" ]]; then
  "$build/bench/bench_import" "$rows" --indexed
else
  "$build/bench/bench_import" "$rows"
fi
