#!/usr/bin/env bash
# PACK through the tool, as a user runs it: `qvdbf pack` of a table of ROWS
# records (default 1,000,000) with a C(20), an N(10,2) and a D field, a memo
# on every record and three tags, of which every second record is marked
# deleted, against the sqlite3 program running `DELETE ...; VACUUM` on the
# same rows (the memo as a TEXT column) with the same three indexes. Prints
# both times and the ratio.
#   bench/bench_pack.sh [ROWS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-bench-pack"
"$here/scripts/deps.sh" sqlite3 >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target qvdbf >/dev/null
rows="${1:-1000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# The table and its memo file written straight (dBASE IV layout, 512-byte
# memo blocks, one memo per record), and the same rows as text for sqlite3.
python3 - "$rows" <<'PY'
import struct, sys
n = int(sys.argv[1])
fields = [(b"NAME", b"C", 20, 0), (b"AMOUNT", b"N", 10, 2), (b"BORN", b"D", 8, 0), (b"NOTES", b"M", 10, 0)]
reclen = 1 + sum(f[2] for f in fields)
hlen = 32 + 32 * len(fields) + 1
head = struct.pack("<BBBBIHH", 0x8B, 124, 1, 1, n, hlen, reclen) + bytes(20)
for name, t, l, d in fields:
    head += name.ljust(11, b"\0") + t + bytes(4) + bytes([l, d]) + bytes(14)
head += b"\r"
with open("t.dbf", "wb") as dbf, open("t.dbt", "wb") as dbt, open("data.txt", "w") as txt:
    dbf.write(head)
    memo_head = struct.pack("<I", n + 1) + bytes(4) + b"t".ljust(8, b"\0") + bytes(2) + b"\x02\x01" + struct.pack("<H", 512)
    dbt.write(memo_head.ljust(512, b"\0"))
    out = []
    for i in range(1, n + 1):
        name = "N%08d" % ((i * 2654435761) % 900000007)
        amount = ((i * 7919) % 1000003) / 100.0 - 2000
        born = "%04d%02d%02d" % (1940 + (i * 13) % 80, 1 + (i * 7) % 12, 1 + (i * 11) % 28)
        note = "note %d of record %s, kept with it" % (i, name)
        mark = b"*" if i % 2 == 0 else b" "
        out.append(mark + name.encode().ljust(20) + ("%10.2f" % amount).encode() + born.encode() + ("%10d" % i).encode())
        data = note.encode()
        dbt.write((b"\xff\xff\x08\x00" + struct.pack("<I", len(data) + 8) + data).ljust(512, b"\0"))
        txt.write("%s;%.2f;%s;%s\n" % (name, amount, born, note))
        if len(out) == 10000:
            dbf.write(b"".join(out)); out = []
    dbf.write(b"".join(out) + b"\x1a")
PY
"$build/tools/qvdbf" index t.dbf NAME=NAME AMOUNT=AMOUNT BORN=BORN >/dev/null
sqlite3 t.sqlite 'CREATE TABLE t(name TEXT, amount REAL, born TEXT, notes TEXT)'
sqlite3 t.sqlite ".mode list" ".separator ;" ".import data.txt t"
sqlite3 t.sqlite 'CREATE INDEX t_name ON t(name); CREATE INDEX t_amount ON t(amount); CREATE INDEX t_born ON t(born);'
sync
now() { date +%s.%N; }
a=$(now)
"$build/tools/qvdbf" pack t.dbf
b=$(now)
sqlite3 t.sqlite 'DELETE FROM t WHERE rowid % 2 = 0; VACUUM;'
c=$(now)
echo "sqlite3: $(sqlite3 t.sqlite 'SELECT count(*) FROM t') rows kept, file $(stat -c %s t.sqlite) bytes"
awk -v a="$a" -v b="$b" -v c="$c" -v n="$rows" 'BEGIN {
  q = b - a; s = c - b;
  printf "%d records, every second deleted: qvdbf pack (memos, 3 tags) %.2f s; sqlite3 DELETE + VACUUM (3 indexes) %.2f s; ratio %.2f\n", n, q, s, q / s }'
