#!/usr/bin/env bash
# Takes the README's pictures of the two programs under Xvfb and keeps them
# in doc/: doc/qvsample.png (the sample window after its task ran) and
# doc/qvbrowse.png (the browser on the sample's table in the order of a
# tag, one record marked deleted, its Search menu open over the grid).
# Usage: scripts/screenshots.sh   (builds in Release first; with
# QV_BUILD_DIR set, takes the programs built there instead)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh" xvfb xdotool imagemagick locales-all >&2
if [ -z "${QV_BUILD_DIR:-}" ]; then
  cmake -S "$here" -B "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
  cmake --build "$here/build-release" -j "$(nproc)" --target qvbrowse qvdbf >&2
  cmake --build "$here/build-release" -j "$(nproc)" --target qvsample >&2 2>/dev/null || true
fi
bin="${QV_BUILD_DIR:-$here/build-release}"
qvsample="$bin/app/qvsample"
qvbrowse="$bin/app/qvbrowse/qvbrowse"
qvdbf="$bin/tools/qvdbf"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
unset WAYLAND_DISPLAY

window_of() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1)
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  sleep 0.5
  echo "$id"
}
# The window's picture (with the dialogs over it) under a title bar drawn
# here, as Xvfb has no window manager to draw one.
shoot() {
  local id=$1 title=$2 out=$3
  eval "$(xdotool getwindowgeometry --shell "$id")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/shot.png"
  convert "$work/shot.png" -background '#d8d8d8' -gravity north -splice 0x26 \
    -font DejaVu-Sans -pointsize 13 -fill '#202020' -annotate +0+5 "$title" \
    -bordercolor '#8a8a8a' -border 1 "$out"
  echo "wrote $out"
}

mkdir "$work/run"
cp "$here/app/sample/datadef.txt" "$here/app/sample/textfile.txt" "$work/run/"
if [ -x "$qvsample" ]; then
  (cd "$work/run" && exec "$qvsample") &
  pids+=($!)
  id=$(window_of "File creation / ASCII delimited import sample")
  xdotool key space
  sleep 2
  shoot "$id" "File creation / ASCII delimited import sample" "$here/doc/qvsample.png"
  xdotool key space
  sleep 0.5
else
  echo "qvsample is not built: no picture of it; the table made by qvdbf" >&2
  (cd "$work/run" && "$qvdbf" create-import datadef.txt textfile.txt newone.dbf >/dev/null)
fi

(cd "$work/run" && "$qvdbf" index newone.dbf 'NAME=UPPER(NAME)' 'CITY=UPPER(CITY)' >/dev/null)
(cd "$work/run" && exec "$qvbrowse" newone.dbf --order NAME) &
pids+=($!)
id=$(window_of "newone.dbf - qvbrowse")
xdotool key Down Down Delete Down
sleep 0.3
# The Search menu, opened by its letter, shows the searches and their keys.
xdotool key alt+s
sleep 0.8
shoot "$id" "newone.dbf - qvbrowse" "$here/doc/qvbrowse.png"
xdotool key Escape Escape ctrl+q
sleep 0.5
