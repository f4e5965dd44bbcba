#!/usr/bin/env bash
# Both programs under a real X server (Xvfb), used with the keyboard as a
# person would, through xdotool:
#   qvsample  in a folder with the sample files: space on the focused button
#             makes newone.dbf (one record per data line), a second space
#             closes the window and ends the program;
#             Without datadef.txt the press shows the error box; Enter
#             closes it and the keyboard is the window's again (a space
#             ends the program);
#   qvbrowse  on that table: a name typed into the first cell and Enter,
#             Ctrl+F for a value of the column, the found record changed and
#             marked deleted, Ctrl+Q; the file then read by python3-dbfread.
#             Then in the order of a NAME tag: a new name that moves the
#             first record to the end, Delete (the grid went with the
#             record), an edit of a record another program holds locked,
#             cancelled at the lock question that comes as the edit begins,
#             and an edit typed after it (the keyboard is the grid's again)
#             during which qvdbf's replace of that record is refused, then
#             goes through after the post: both changes stand.
#             Then Ctrl+End to the end of the tag order, a lower-case key
#             search in the UPPER(NAME) tag and F3 to the next match, a
#             number too wide refused with its editor left open, a click
#             on a column's header that switches to its tag, and Ctrl+End
#             in the tag order of 3000 records.
# Usage: x11_programs_test.sh QVSAMPLE QVBROWSE QVDBF SAMPLE_DIR
# (QVSAMPLE "none" while that program is not built: qvdbf then makes the
# table). Exit status 77 (skipped) when Xvfb or xdotool is missing.
set -euo pipefail
qvsample=$1
qvbrowse=$2
qvdbf=$3
samples=$4
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# The window of a title (waits for it), focused for the keyboard.
window_of() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1) ||
    fail "no window '$1'"
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  sleep 0.3
  echo "$id"
}
keys() {
  for k in "$@"; do
    xdotool key --clearmodifiers "$k"
    sleep 0.15
  done
}
type_text() {
  xdotool type --delay 30 "$1"
  sleep 0.2
}
# Waits until the program ends by itself; fails after 15 s.
wait_exit() {
  for _ in $(seq 150); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" || fail "$1 ended with status $?"
      app_pid=""
      return
    fi
    sleep 0.1
  done
  fail "$1 did not end"
}
dbf() {
  /usr/bin/python3 -c "import dbfread, sys
t = dbfread.DBF(sys.argv[1], encoding='cp437', load=True)
$1" "$work/run/newone.dbf"
}

# --- qvsample -------------------------------------------------------------
mkdir "$work/run"
cp "$samples/datadef.txt" "$samples/textfile.txt" "$work/run/"
lines=$(grep -c '[^[:space:]]' "$work/run/textfile.txt")
if [ "$qvsample" != none ]; then
  (cd "$work/run" && exec "$qvsample") &
  app_pid=$!
  window_of "File creation / ASCII delimited import sample" >/dev/null
  keys space
  records=0
  for _ in $(seq 100); do
    if [ -f "$work/run/newone.dbf" ]; then
      records=$(dbf 'print(len(t.records))' 2>/dev/null || echo 0)
      [ "$records" = "$lines" ] && break
    fi
    sleep 0.1
  done
  [ -f "$work/run/newone.dbf" ] || fail "qvsample made no newone.dbf"
  [ "$records" = "$lines" ] || fail "newone.dbf holds $records records, not $lines"
  sleep 0.5
  kill -0 "$app_pid" 2>/dev/null || fail "qvsample ended after the first press"
  keys space
  wait_exit qvsample
  echo "qvsample: newone.dbf with $records records, window closed by the second press"
  # No datadef.txt: the error box, Enter, and the keyboard back at the button.
  mkdir "$work/empty"
  (cd "$work/empty" && exec "$qvsample") &
  app_pid=$!
  window_of "File creation / ASCII delimited import sample" >/dev/null
  keys space
  timeout 20 xdotool search --sync --onlyvisible --name '^qvsample$' >/dev/null ||
    fail "qvsample showed no box for the missing datadef.txt"
  sleep 0.3
  keys Return
  sleep 0.3
  keys space
  wait_exit "qvsample after its error box"
  echo "qvsample: the missing datadef.txt shown, the window closed by the keyboard after the box"
else
  (cd "$work/run" && "$qvdbf" create-import datadef.txt textfile.txt newone.dbf >/dev/null)
  echo "qvsample: not built, the table made by qvdbf"
fi

# --- qvbrowse -------------------------------------------------------------
(cd "$work/run" && exec "$qvbrowse" newone.dbf) &
app_pid=$!
window_of "newone.dbf - qvbrowse" >/dev/null
# The first cell is current: typing starts the edit, Enter posts it.
type_text "Zed"
keys Return
# Ctrl+F: a value of the NAME column, by its beginning.
keys ctrl+f
type_text "Smi"
keys Return
sleep 0.3
# The record found gets a new name and the deleted mark.
type_text "Smythe"
keys Return Delete
keys ctrl+q
wait_exit qvbrowse
got=$(dbf 'print("|".join(r["NAME"] for r in t.records)); print("|".join(r["NAME"] for r in t.deleted))')
first=$(echo "$got" | head -n1 | cut -d'|' -f1)
deleted=$(echo "$got" | sed -n 2p)
[ "$first" = "Zed" ] || fail "the first record's name is '$first', not 'Zed' ($got)"
[ "$deleted" = "Smythe" ] || fail "the deleted records are '$deleted', not 'Smythe' ($got)"
echo "qvbrowse: edit, find, edit and delete by keyboard are in the table"

# --- qvbrowse in a tag order, one record locked by another program ----------
(cd "$work/run" && "$qvdbf" index newone.dbf 'NAME=UPPER(NAME)' >/dev/null)
# NAME order now: Anna Köhler (5), José García (4), Renée Dubois (2),
# Smythe (3, deleted), Zed (1). Another program locks record 2.
/usr/bin/python3 -c "import fcntl, struct, sys, time
f = open(sys.argv[1], 'r+b')
hlen, rlen = struct.unpack('<HH', f.read(12)[8:12])
fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, rlen, 0x40000000 + hlen + rlen, 0)
open(sys.argv[2], 'w').write('locked')
time.sleep(60)" "$work/run/newone.dbf" "$work/locked" &
lock_pid=$!
for _ in $(seq 100); do
  [ -s "$work/locked" ] && break
  sleep 0.05
done
[ -s "$work/locked" ] || fail "the second program took no record lock"
(cd "$work/run" && exec "$qvbrowse" newone.dbf --order NAME) &
app_pid=$!
id=$(window_of "newone.dbf - qvbrowse")
# Anna becomes the last name; the grid goes with her, and Delete marks her.
type_text "Zz Top"
keys Return
sleep 0.3
keys Delete
# Renée's record is locked: the question comes as the edit begins, before
# anything is typed, and Escape gives up.
keys ctrl+Home Down F2
timeout 20 xdotool search --sync --onlyvisible --name '^Lock failed \[Edit\]$' >/dev/null ||
  fail "no lock question for the locked record"
sleep 0.3
keys Escape
sleep 0.5
# The keyboard is the grid's again: José's name changes. While its editor
# is open the record is the browser's: qvdbf's replace of it is refused,
# and goes through once the browser posted.
keys Up
type_text "Jo"
(cd "$work/run" && "$qvdbf" replace newone.dbf 4 CITY=ByCLI --wait 0 >/dev/null 2>"$work/replace.err") &&
  fail "qvdbf replaced record 4 while the browser edited it"
grep -q locked "$work/replace.err" || fail "qvdbf's refusal does not say locked: $(cat "$work/replace.err")"
keys Return
sleep 0.3
(cd "$work/run" && "$qvdbf" replace newone.dbf 4 CITY=ByCLI --wait 0 >/dev/null) ||
  fail "qvdbf could not replace record 4 after the browser posted"
keys ctrl+q
wait_exit "qvbrowse in the NAME order"
kill "$lock_pid" 2>/dev/null || true
wait "$lock_pid" 2>/dev/null || true
got=$(dbf 'print("|".join(sorted(r["NAME"] for r in t.records))); print("|".join(sorted(r["NAME"] for r in t.deleted)))')
live=$(echo "$got" | head -n1)
deleted=$(echo "$got" | sed -n 2p)
[ "$deleted" = "Smythe|Zz Top" ] || fail "the deleted records are '$deleted', not 'Smythe|Zz Top'"
[ "$live" = "Jo|Renée Dubois|Zed" ] || fail "the live records are '$live', not 'Jo|Renée Dubois|Zed'"
jose=$(dbf 'print("|".join(r["NAME"] + "|" + r["CITY"] for r in t.records if r["NAME"] == "Jo"))')
[ "$jose" = "Jo|ByCLI" ] || fail "record 4 is '$jose', not 'Jo|ByCLI': a change was lost"
echo "qvbrowse: in the NAME order the grid went with the moved record; after the lock question the keyboard edited on"

# --- qvbrowse: searches that go on, a value refused, a click on a header ----
# NAME order now: Jo (4), Renée Dubois (2), Smythe (3, deleted), Zed (1),
# Zz Top (5, deleted).
(cd "$work/run" && exec "$qvbrowse" newone.dbf --order NAME) &
app_pid=$!
window_of "newone.dbf - qvbrowse" >/dev/null
# Ctrl+End, Home: the last row's first cell; Zz Top becomes Zulu.
keys ctrl+End Home
type_text "Zulu"
keys Return
sleep 0.5
# From the first row, a key search typed in lower case finds Zed in the
# UPPER(NAME) tag, F3 the next name that begins so, Zulu, renamed Yak.
keys ctrl+Home ctrl+f
type_text "z"
keys Return
sleep 0.3
keys F3
sleep 0.3
type_text "Yak"
keys Return
sleep 0.5
# Yak's QTY (the fourth column), N(5): seven digits are refused and the
# editor stays open with them; five taken back, Enter stores the two left.
keys Right Right Right
type_text "1234567"
keys Return
sleep 0.3
keys BackSpace BackSpace BackSpace BackSpace BackSpace Return
sleep 0.3
keys ctrl+q
wait_exit "qvbrowse searching on"
got=$(dbf 'print(t.deleted[-1]["NAME"] + "|" + str(t.deleted[-1]["QTY"]) + "|" + t.records[0]["NAME"])')
[ "$got" = "Yak|12|Zed" ] ||
  fail "record 5 and record 1 are '$got', not 'Yak|12|Zed' (Ctrl+End, the key search, F3 or the refused number went wrong)"
echo "qvbrowse: Ctrl+End, a lower-case key search and F3 found their records; a number too wide was refused and corrected"

# A click on the NAME column's header in the natural order switches to the
# NAME tag: the first row is then Jo's (record 4), not Zed's (record 1).
(cd "$work/run" && exec "$qvbrowse" newone.dbf) &
app_pid=$!
id=$(window_of "newone.dbf - qvbrowse")
xdotool mousemove --window "$id" 100 58 click 1
sleep 0.5
keys ctrl+Home
type_text "Aaa"
keys Return
sleep 0.3
keys ctrl+q
wait_exit "qvbrowse after the header click"
got=$(dbf 'print(t.records[0]["NAME"] + "|" + "|".join(r["NAME"] for r in t.records if r["NAME"] == "Aaa"))')
[ "$got" = "Zed|Aaa" ] || fail "after the header click the names are '$got', not 'Zed|Aaa'"
jo=$(dbf 'print(sum(1 for r in t.records if r["NAME"] == "Jo"))')
[ "$jo" = "0" ] || fail "Jo's record was not the first row in the NAME order"
echo "qvbrowse: a click on the NAME header ordered the rows by the NAME tag"

# Ctrl+End in the tag order of a table of 3000 records reaches its last row
# at once (one screenful of rows walked from the tag's end).
{
  echo "name,C,10,0"
  echo "qty,N,5,0"
} >"$work/run/bigdef.txt"
for i in $(seq 1 3000); do printf 'n%05d;%d\n' $(((i * 7919) % 100000)) "$i"; done >"$work/run/big.txt"
(cd "$work/run" && "$qvdbf" create-import bigdef.txt big.txt big.dbf >/dev/null &&
  "$qvdbf" index big.dbf 'NAME=UPPER(NAME)' >/dev/null)
(cd "$work/run" && exec "$qvbrowse" big.dbf --order NAME) &
app_pid=$!
window_of "big.dbf - qvbrowse" >/dev/null
keys ctrl+End Home
type_text "Omega"
keys Return
sleep 0.3
keys ctrl+q
wait_exit "qvbrowse on big.dbf"
last=$(/usr/bin/python3 -c "import dbfread, sys
t = dbfread.DBF(sys.argv[1], load=True)
print('|'.join(r['NAME'] + ':' + str(r['QTY']) for r in t.records if r['NAME'] == 'Omega'))" "$work/run/big.dbf")
expected=$(for i in $(seq 1 3000); do printf 'n%05d %d\n' $(((i * 7919) % 100000)) "$i"; done | sort | tail -n1 | cut -d' ' -f2)
[ "$last" = "Omega:$expected" ] || fail "Ctrl+End reached '$last', not the last of the order (record $expected)"
echo "qvbrowse: Ctrl+End reached the last of 3000 rows in the NAME order"
