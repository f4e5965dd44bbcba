#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the example of the
# API against it twice, as its users would: with pkg-config and a plain c++
# command, and as a small CMake project with find_package(quorvin). Each
# program then runs on a small indexed table and must print what its
# comments promise, and leave the table and its index in step.
#
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR QVDBF
set -euo pipefail
cmake_cmd=$1 build=$2 source=$3 qvdbf=$4
work=$(mktemp -d /tmp/qvinstall.XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

"$cmake_cmd" --install "$build" --prefix "$work/prefix" >"$work/install.log"
for f in include/quorvin/quorvin.h lib/libquorvin.a lib/pkgconfig/quorvin.pc \
  lib/cmake/quorvin/quorvinConfig.cmake; do
  [ -f "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Only the public headers are installed.
extra=$(cd "$work/prefix/include" && find . -name '*.h' ! -path './quorvin/*')
[ -z "$extra" ] || { echo "headers installed beside the API: $extra"; exit 1; }

# pkg-config and a plain compiler command.
export PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
c++ -o "$work/example-pc" "$source/examples/scan.cpp" $(pkg-config --static --cflags --libs quorvin)

# A CMake project of its own.
mkdir -p "$work/project"
cp "$source/examples/scan.cpp" "$work/project/"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(uses_quorvin CXX)
find_package(quorvin REQUIRED)
add_executable(example scan.cpp)
target_link_libraries(example PRIVATE quorvin::quorvin)
CMAKE
"$cmake_cmd" -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  >"$work/project.log" || { cat "$work/project.log"; exit 1; }
"$cmake_cmd" --build "$work/project/build" >>"$work/project.log" || { cat "$work/project.log"; exit 1; }

expected='3 records, 3 fields
first ADAMS
found record 1
added 4 amount 2.25'
for program in "$work/example-pc" "$work/project/build/example"; do
  rm -rf "$work/t" && mkdir "$work/t" && cd "$work/t"
  printf 'name,C,10,0\namount,N,10,2\nborn,D,8,0\n' >defs.txt
  printf 'SMITH;95000.50;20000101\nADAMS;12.5;19991231\nBAKER;3;20200202\n' >data.txt
  "$qvdbf" create-import defs.txt data.txt cust.dbf >/dev/null
  "$qvdbf" index cust.dbf NAME=NAME AMOUNT=AMOUNT >/dev/null
  out=$("$program" cust.dbf)
  if [ "$out" != "$expected" ]; then
    printf '%s printed:\n%s\ninstead of:\n%s\n' "$program" "$out" "$expected"
    exit 1
  fi
  # The record it added is there, marked deleted, with both tags in step.
  last=$("$qvdbf" list cust.dbf | tail -n 1)
  [ "$last" = "$(printf '4\t*\tZed\t2.25\t  /  /  ')" ] || { echo "last record: $last"; exit 1; }
  "$qvdbf" check cust.dbf >/dev/null || { "$qvdbf" check cust.dbf; exit 1; }
  # A table that is not there: the engine's error, exit status 1.
  set +e
  err=$("$program" nosuch.dbf 2>&1)
  status=$?
  set -e
  [ $status -eq 1 ] && [[ "$err" == "error 2: Error # 2 (File not found)"* ]] ||
    { echo "missing table: status $status, $err"; exit 1; }
done
echo "the example builds and runs both ways"
