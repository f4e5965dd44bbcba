#!/usr/bin/env python3
"""The SQLite extension quorvin_sqlite (module dbf) from Python's sqlite3
module and from the sqlite3 shell: values as SQL types, tags answering
queries with the rows a full scan gives, writes that qvdbf and other readers
see with every tag true, refused writes, and other programs writing while a
query runs.

Environment: QV_SQLITE_EXTENSION (the extension, without .so), QVDBF (the
tool), QV_SOURCE_DIR (the tree). Run one class: dbf_sqlite_test.py NAME."""

import datetime
import fcntl
import hashlib
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest

EXTENSION = os.environ.get("QV_SQLITE_EXTENSION", "")
QVDBF = os.environ.get("QVDBF", "")
SOURCE = os.environ.get("QV_SOURCE_DIR", "")
TIMEOUT = 120  # seconds any other program may take


def run(*args, check=True, stdin=None, timeout=TIMEOUT):
    p = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, input=stdin)
    if check and p.returncode != 0:
        raise AssertionError(f"{args} failed ({p.returncode}): {p.stderr}")
    return p


def qvdbf(*args, check=True):
    return run(QVDBF, *args, check=check)


def write_dbf(path, fields, records, language=0x03):
    """A dBASE III table written byte by byte as another program would:
    fields (name, type, length, decimals), records (deleted, [stored text])."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<BBBBIHH", 0x03, 124, 1, 2, len(records), header_length,
                                record_length))
    out += bytes(17) + bytes([language]) + bytes(2)
    for name, ftype, length, dec in fields:
        out += name.encode().ljust(11, b"\0") + ftype.encode() + bytes(4)
        out += bytes([length, dec]) + bytes(14)
    out += b"\r"
    for deleted, values in records:
        out += b"*" if deleted else b" "
        for (name, ftype, length, dec), v in zip(fields, values):
            b = v if isinstance(v, bytes) else v.encode("cp1252")
            assert len(b) == length, (name, v)
            out += b
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def file_digest(*paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


class DbfTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qvsql")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def connect(self):
        con = sqlite3.connect(":memory:", timeout=1)
        con.enable_load_extension(True)
        con.load_extension(EXTENSION)
        con.enable_load_extension(False)
        self.addCleanup(con.close)
        return con

    def attach(self, con, name, table, *options):
        args = ", ".join(["'" + table.replace("'", "''") + "'"] + ["'" + o + "'" for o in options])
        con.execute(f"CREATE VIRTUAL TABLE {name} USING dbf({args})")

    def make_table(self, name, defs, lines, tags=(), codepage="1252"):
        """A table made by qvdbf from definition lines and ';' data lines."""
        d, t = self.path(name + ".txt"), self.path(name + ".dbf")
        with open(self.path(name + ".def"), "w") as f:
            f.write("\n".join(defs) + "\n")
        with open(d, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + ("\n" if lines else ""))
        qvdbf("create-import", self.path(name + ".def"), d, t, "--codepage", codepage)
        if tags:
            qvdbf("index", t, *tags)
        return t

    def assertRefused(self, con, sql, *parts):
        """The statement fails with an error that says each of the parts."""
        with self.subTest(sql=sql), self.assertRaises(sqlite3.Error) as e:
            con.execute(sql)
        for part in parts:
            self.assertIn(part, str(e.exception))

    def plan(self, con, sql):
        return " | ".join(r[3] for r in con.execute("EXPLAIN QUERY PLAN " + sql))


# ---------------------------------------------------------------------------


class ValuesTest(DbfTestCase):
    FIELDS = [("NAME", "C", 10, 0), ("WIDE", "C", 254, 0), ("QTY", "N", 5, 0),
              ("BIG", "N", 20, 0), ("PRICE", "N", 12, 4), ("RATE", "F", 10, 2),
              ("DAY", "D", 8, 0), ("OK", "L", 1, 0)]

    def table(self):
        t = self.path("v.dbf")
        write_dbf(t, self.FIELDS, [
            (False, ["Müller    ", "w" * 254, "   42", "12345678901234567890", "     12.3456",
                     "      1.50", "20240229", "T"]),
            # Our blanks: blank text, numbers and date, "?" logical.
            (False, [" " * 10, " " * 254, " " * 5, " " * 20, " " * 12, " " * 10, " " * 8, "?"]),
            # Other programs' blanks: zeros for the date, NULs in text, a
            # blank logical; a number too wide for its field.
            (False, [b"ab\0\0\0\0\0\0\0\0", " " * 254, "*****", "-0000000000000000001",
                     "     -0.0001", "     -0.00", "00000000", " "]),
            (True, ["gone      ", " " * 254, "    1", " " * 20, " " * 12, " " * 10,
                    "19991231", "F"]),
            (False, ["widest    ", "x" * 254, "99999", "99999999999999999999", "9999999.9999",
                     "9999999.99", "99991231", "f"]),
        ])
        return t

    def test_each_type_as_sql_gives_it(self):
        con = self.connect()
        self.attach(con, "v", self.table())
        rows = con.execute("SELECT rowid, NAME, length(WIDE), QTY, BIG, BIG_text, PRICE, "
                           "PRICE_text, RATE, DAY, OK, typeof(QTY), typeof(PRICE) FROM v").fetchall()
        self.assertEqual(rows, [
            (1, "Müller", 254, 42, 1.2345678901234567e19, "12345678901234567890", 12.3456,
             "12.3456", 1.5, "2024-02-29", 1, "integer", "real"),
            (2, "", 0, None, None, None, None, None, None, None, None, "null", "null"),
            (3, "ab", 0, None, -1.0, "-0000000000000000001", -0.0001, "-0.0001", -0.0, None,
             None, "null", "real"),
            (5, "widest", 254, 99999, 1e20, "99999999999999999999", 9999999.9999,
             "9999999.9999", 9999999.99, "9999-12-31", 0, "integer", "real"),
        ])
        # The hidden columns stay out of SELECT *; the record hidden as
        # deleted is there with deleted=show, with its mark.
        self.assertEqual(len(con.execute("SELECT * FROM v").fetchone()), len(self.FIELDS))
        self.attach(con, "s", self.path("v.dbf"), "deleted=show")
        self.assertEqual(con.execute("SELECT rowid, deleted, NAME FROM s WHERE deleted = 1")
                         .fetchall(), [(4, 1, "gone")])
        self.assertEqual(con.execute("SELECT count(*) FROM s").fetchone(), (5,))

    def test_memos_read_and_written_as_text(self):
        t = self.make_table("m", ["name,C,10,0", "notes,M,10,0"], ["a;"])
        qvdbf("replace", t, "1", "NOTES=first line\nsecond line")
        con = self.connect()
        self.attach(con, "m", t)
        self.assertEqual(con.execute("SELECT NOTES FROM m").fetchone(),
                         ("first line\r\nsecond line",))
        long_text = "Grüße " * 2000
        con.execute("INSERT INTO m (NAME, NOTES) VALUES ('b', ?)", (long_text,))
        con.execute("INSERT INTO m (NAME, NOTES) VALUES ('c', NULL)")
        self.assertEqual(con.execute("SELECT NAME, NOTES FROM m WHERE rowid > 1").fetchall(),
                         [("b", long_text), ("c", None)])
        self.assertEqual(qvdbf("memo", t, "2", "NOTES").stdout.rstrip("\n"), long_text)

    def test_code_page_option_reads_text_in_that_page(self):
        t = self.path("p.dbf")
        write_dbf(t, [("NAME", "C", 4, 0)], [(False, [b"\x84\x94\x81 "])], language=0)
        con = self.connect()
        self.attach(con, "p", t, "codepage=437")
        self.assertEqual(con.execute("SELECT NAME FROM p").fetchone(), ("äöü",))
        self.attach(con, "q", t, "codepage=1252")
        self.assertEqual(con.execute("SELECT NAME FROM q").fetchone(), ("„”\x81",))

    def test_quick_look_as_table_valued_function(self):
        con = self.connect()
        t = self.table()
        rows = con.execute("SELECT recno, deleted, record FROM dbf(?) WHERE recno IN (1, 3)",
                           (t,)).fetchall()
        self.assertEqual([(r[0], r[1]) for r in rows], [(1, 0), (3, 0)])
        first = json.loads(rows[0][2])
        self.assertEqual(first["NAME"], "Müller")
        self.assertEqual(first["DAY"], "2024-02-29")
        self.assertEqual(first["QTY"], 42)
        self.assertIsNone(json.loads(rows[1][2])["DAY"])
        self.assertEqual(con.execute("SELECT count(*) FROM dbf(?, 'deleted=show')", (t,))
                         .fetchone(), (5,))


# ---------------------------------------------------------------------------
# Visual FoxPro and dBASE 7 tables.

PYTHON = "/usr/bin/python3"  # Debian's, with python3-dbf and python3-dbfread


def peer(script):
    """What a script run by Debian's python3 prints (python3-dbf, dbfread)."""
    return run(PYTHON, "-c", script).stdout


def ordered32(v):
    """dBASE 7's integers: big endian, the sign bit flipped."""
    return struct.pack(">I", (v & 0xFFFFFFFF) ^ 0x80000000)


def ordered_double(v):
    """dBASE 7's doubles: big endian, a non-negative one with its sign bit
    set, a negative one with all bits turned."""
    u = struct.unpack(">Q", struct.pack(">d", v))[0]
    return struct.pack(">Q", u | 1 << 63 if u >> 63 == 0 else ~u & (1 << 64) - 1)


def from_ordered_double(b):
    u = struct.unpack(">Q", b)[0]
    return struct.unpack(">d", struct.pack(">Q", u ^ 1 << 63 if u >> 63 else ~u & (1 << 64) - 1))[0]


def stamp_ms(dt):
    """A dBASE 7 timestamp: milliseconds since the start of Julian day 0."""
    day = dt.toordinal() + 1721425  # Julian day number of the date
    return (day * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second) * 1000 + \
        dt.microsecond // 1000


def write_dbase7(path, fields, records, version=0x8C):
    """A dBASE 7 table written byte by byte: fields (name, type, length,
    next autoincrement value), records (stored bytes after the flag); with a
    memo file of no memos beside it."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 68 + 48 * len(fields) + 1
    out = bytearray(struct.pack("<BBBBIHH", version, 124, 1, 2, len(records), header_length,
                                record_length)) + bytes(20) + bytes(36)
    for name, ftype, length, nxt in fields:
        out += name.encode().ljust(32, b"\0") + ftype.encode() + bytes([length, 0]) + bytes(5)
        out += struct.pack("<I", nxt) + bytes(4)
    out += b"\r"
    for values in records:
        assert len(values) == record_length - 1
        out += b" " + values
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)
    memo = bytearray(512)
    memo[0], memo[18], memo[19], memo[21] = 1, 0x02, 0x01, 0x02  # next block 1, blocks of 512
    with open(path[:-4] + ".dbt", "wb") as f:
        f.write(memo)


class TypesTest(DbfTestCase):
    """Visual FoxPro's and dBASE 7's types as SQL types, null values,
    binary memos, read and written, checked with python3-dbf, dbfread and
    qvdbf."""

    VFP = ("name C(8) null; num I null; dbl B null; cur Y null; ts T null; memo M null; "
           "pic G null; qty N(9,2) null; day D null; ok L null; nn I; nts T")

    def vfp_table(self):
        """A Visual FoxPro table python3-dbf writes: every type it has, the
        widest values (python3-dbf's I stops at 2147483646), null values and
        its own blanks."""
        t = self.path("p.dbf")
        peer("import dbf, datetime, decimal\n"
             f"t = dbf.Table({t!r}, {self.VFP!r}, dbf_type='vfp', codepage='cp1252')\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append(('Grüße', -2147483647, 3.25, decimal.Decimal('12.5'), "
             "datetime.datetime(2024,1,2,13,45,10), 'first memo\\r\\nline', b'\\x01\\x1a\\x00', "
             "1.5, datetime.date(2020,2,29), True, 2147483646, "
             "datetime.datetime(9999,12,31,23,59,59)))\n"
             "t.append((dbf.Null,)*10 + (0, None))\n"
             "t.append(('', 0, -1e300, decimal.Decimal('-922337203685477.5807'), "
             "datetime.datetime(1,1,1), '', b'', -12345.67, datetime.date(1,1,1), False, "
             "-2147483647, None))\n"
             "t.close()\n")
        return t

    def vfp_peer_rows(self, t):
        """Each record as python3-dbf reads it: one repr per field, NULL for
        a null value."""
        return [line.split("|") for line in peer(
            "import dbf\n"
            f"t = dbf.Table({t!r}); t.open()\n"
            "for r in t:\n"
            "    print('|'.join('NULL' if v is dbf.Null else repr(v) for v in r))\n"
        ).splitlines()]

    def test_visual_foxpro_values_as_sql_types(self):
        t = self.vfp_table()
        # Another program's blank date-time: eight blanks (record 2's NTS).
        with open(t, "r+b") as f:
            b = f.read(32 + 32 * 12)
            header, length = struct.unpack("<HH", b[8:10] + b[10:12])
            position = struct.unpack("<I", b[32 + 32 * 11 + 12:32 + 32 * 11 + 16])[0]
            f.seek(header + length + position)
            f.write(b" " * 8)
        con = self.connect()
        self.attach(con, "p", t)
        self.assertEqual(
            [(r[1], r[2]) for r in con.execute("PRAGMA table_info(p)")],
            [("NAME", "TEXT"), ("NUM", "INTEGER"), ("DBL", "REAL"), ("CUR", "REAL"),
             ("TS", "TEXT"), ("MEMO", "TEXT"), ("PIC", "BLOB"), ("QTY", "REAL"), ("DAY", "TEXT"),
             ("OK", "INTEGER"), ("NN", "INTEGER"), ("NTS", "TEXT")])
        self.assertEqual(con.execute("SELECT *, CUR_text, QTY_text FROM p").fetchall(), [
            ("Grüße", -2147483647, 3.25, 12.5, "2024-01-02 13:45:10", "first memo\r\nline",
             b"\x01\x1a\x00", 1.5, "2020-02-29", 1, 2147483646, "9999-12-31 23:59:59",
             "12.5000", "1.50"),
            # Null values, and a field that cannot be null holding its blank.
            (None,) * 10 + (0, None, None, None),
            # python3-dbf's empty memos: memos of no bytes.
            ("", 0, -1e300, -922337203685477.5807, "0001-01-01 00:00:00", "", b"",
             -12345.67, "0001-01-01", 0, -2147483647, None, "-922337203685477.5807",
             "-12345.67"),
        ])
        self.assertEqual(con.execute("SELECT typeof(NAME), typeof(NUM), typeof(CUR) FROM p "
                                     "WHERE rowid = 2").fetchone(), ("null", "null", "null"))
        # The quick look gives the same values (BLOBs in hexadecimal).
        look = [json.loads(r[0]) for r in con.execute("SELECT record FROM dbf(?)", (t,))]
        self.assertEqual([(r["NUM"], r["TS"], r["PIC"], r["NTS"]) for r in look],
                         [(-2147483647, "2024-01-02 13:45:10", "011a00", "9999-12-31 23:59:59"),
                          (None, None, None, None),
                          (0, "0001-01-01 00:00:00", "", None)])

    def test_visual_foxpro_writes_read_back_by_the_peers(self):
        t = self.vfp_table()
        con = self.connect()
        self.attach(con, "p", t)
        cases = [  # column, SQL value, what SQL reads back, what python3-dbf reads
            ("NAME", "NULL", None, "NULL"),
            ("NAME", "'Été'", "Été", "'Été     '"),
            ("NUM", "2147483647", 2147483647, "2147483647"),
            ("NUM", "'-12'", -12, "-12"),
            ("NUM", "NULL", None, "NULL"),
            ("DBL", "1e-300", 1e-300, "1e-300"),
            ("DBL", "-7", -7.0, "-7.0"),
            ("CUR", "0.1", 0.1, "Decimal('0.1000')"),
            ("CUR_text", "'-922337203685477.5808'", -922337203685477.5808,
             "Decimal('-922337203685477.5808')"),
            ("CUR_text", "'922337203685477.5807'", 922337203685477.5807,
             "Decimal('922337203685477.5807')"),
            ("TS", "NULL", None, "NULL"),
            ("TS", "'2024-02-29 23:59:59.123'", "2024-02-29 23:59:59.123",
             "datetime.datetime(2024, 2, 29, 23, 59, 59, 123000)"),
            ("TS", "'2024-03-01'", "2024-03-01 00:00:00", "datetime.datetime(2024, 3, 1, 0, 0)"),
            ("TS", "'0001-01-01T00:00'", "0001-01-01 00:00:00",
             "datetime.datetime(1, 1, 1, 0, 0)"),
            ("TS", "'2000-01-01 12:00:00.500000'", "2000-01-01 12:00:00.500",
             "datetime.datetime(2000, 1, 1, 12, 0, 0, 500000)"),
            ("NTS", "NULL", None, "None"),
            ("NTS", "'9999-12-31 23:59:59.999'", "9999-12-31 23:59:59.999",
             "datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)"),
            ("MEMO", "'Grüße\r\nzwei'", "Grüße\r\nzwei", "'Grüße\\r\\nzwei'"),
            ("MEMO", "NULL", None, "NULL"),
            ("PIC", "x'00ff1a0d0a20'", b"\x00\xff\x1a\r\n ", "b'\\x00\\xff\\x1a\\r\\n '"),
            ("PIC", "'   '", b"   ", "b'   '"),  # a text's own bytes, blanks too
            ("QTY", "NULL", None, "NULL"),
            ("DAY", "'0001-01-01'", "0001-01-01", "datetime.date(1, 1, 1)"),
            ("OK", "NULL", None, "NULL"),
            ("NN", "-2147483647", -2147483647, "-2147483647"),
        ]
        fields = [r[1] for r in con.execute("PRAGMA table_info(p)")]
        for column, sql, back, seen in cases:
            with self.subTest(column=column, value=sql):
                con.execute(f"UPDATE p SET {column} = {sql} WHERE rowid = 1")
                field = column.replace("_text", "")
                self.assertEqual(con.execute(f"SELECT {field} FROM p WHERE rowid = 1")
                                 .fetchone()[0], back)
                self.assertEqual(self.vfp_peer_rows(t)[0][fields.index(field)], seen)
        # A new record: the columns not given are null where the field
        # takes null values, else the field's empty value.
        con.execute("INSERT INTO p (NAME, TS) VALUES ('new', '2027-01-02 03:04:05')")
        self.assertEqual(self.vfp_peer_rows(t)[3],
                         ["'new     '"] + ["NULL", "NULL", "NULL"] +
                         ["datetime.datetime(2027, 1, 2, 3, 4, 5)"] + ["NULL"] * 5 +
                         ["0", "None"])
        # dbfread (which knows no null values) and qvdbf read the same.
        rows = peer("import dbfread\n"
                    f"for r in dbfread.DBF({t!r}, encoding='cp1252'):\n"
                    "    print(r['NAME'], r['TS'], r['NN'], r['PIC'])\n").splitlines()
        self.assertEqual(rows[0], "Été 2000-01-01 12:00:00.500000 -2147483647 b'   '")
        self.assertEqual(rows[3], "new 2027-01-02 03:04:05 0 None")
        self.assertIn("\t-2147483647\t", qvdbf("list", t, "--limit", "1").stdout)
        self.assertEqual(qvdbf("check", t).returncode, 0)

    def test_visual_foxpro_values_refused_naming_the_column(self):
        t = self.vfp_table()
        con = self.connect()
        self.attach(con, "p", t)
        before = file_digest(t, self.path("p.fpt"))
        cases = [  # column, SQL value, why
            ("NN", "NULL", "holds no null values"),
            ("NUM", "2147483648", "whole number of 32 bits"),
            ("NUM", "2.5", "whole number of 32 bits"),
            ("NUM", "'many'", "whole number of 32 bits"),
            ("NUM", "x'01'", "a BLOB cannot be stored"),
            ("DBL", "9007199254740993", "more digits than a double"),
            ("DBL", "'abc'", "not a number"),
            ("CUR", "1.23456", "at most four decimals"),
            ("CUR_text", "'1.23456'", "at most four decimals"),
            ("CUR", "1e20", "at most four decimals"),
            ("TS", "'2024-02-30'", "not a date and time"),
            ("TS", "'2024-01-02 10:00:00.1234'", "not a date and time"),
            ("TS", "'2024-01-02 24:00'", "not a date and time"),
            ("TS", "'02/01/2024'", "not a date and time"),
            ("TS", "20240102", "not a date and time"),
            ("PIC", "5", "not the bytes of a binary memo"),
            ("NAME", "'much too long'", "longer"),
        ]
        for column, sql, why in cases:
            # The exact text is refused as the field's value.
            self.assertRefused(con, f"UPDATE p SET {column} = {sql} WHERE rowid = 1",
                               "column " + column.replace("_text", ""), why)
        self.assertEqual(file_digest(t, self.path("p.fpt")), before)

    def test_fields_marked_binary_are_blobs(self):
        """Visual FoxPro's character and memo fields marked binary (no code
        page) hold bytes: BLOBs, the character field's with its padding."""
        t = self.path("b.dbf")
        peer("import dbf\n"
             f"t = dbf.Table({t!r}, 'raw C(6) binary; mb M binary; txt C(4)', "
             "dbf_type='vfp', codepage='cp1252')\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append((b'\\x00\\xff ab', b'\\x01\\x1a', 'x'))\n"
             "t.close()\n")
        con = self.connect()
        self.attach(con, "b", t)
        self.assertEqual([r[2] for r in con.execute("PRAGMA table_info(b)")],
                         ["BLOB", "BLOB", "TEXT"])
        con.execute("INSERT INTO b VALUES (x'80818d', x'8081', 'é')")
        con.execute("INSERT INTO b VALUES ('Grüß', 'Grüß', NULL)")
        self.assertEqual(con.execute("SELECT * FROM b").fetchall(), [
            (b"\x00\xff ab ", b"\x01\x1a", "x"), (b"\x80\x81\x8d   ", b"\x80\x81", "é"),
            ("Grüß".encode(), "Grüß".encode(), "")])  # a text's UTF-8 bytes, 6 of them
        self.assertEqual(self.vfp_peer_rows(t)[1], ["b'\\x80\\x81\\x8d   '", "b'\\x80\\x81'",
                                                    "'é   '"])
        self.assertRefused(con, "UPDATE b SET RAW = x'00010203040506'", "column RAW", "longer")
        self.assertRefused(con, "UPDATE b SET RAW = 7", "column RAW", "not the bytes")

    def test_varchar_varbinary_and_blob_fields(self):
        t = self.path("v.dbf")
        with open(self.path("v.def"), "w") as f:
            f.write("name,V,10,0\nraw,Q,6,0\nblob,W,4,0\nn,I,4,0\n")
        with open(self.path("v.txt"), "w") as f:
            f.write("")
        qvdbf("create-import", self.path("v.def"), self.path("v.txt"), t, "--format", "vfp",
              "--codepage", "1252")
        with open(t, "r+b") as f:  # NAME takes null values (a bit after its length bit)
            f.seek(32 + 18)
            f.write(b"\x02")
        con = self.connect()
        self.attach(con, "v", t)
        self.assertEqual([r[2] for r in con.execute("PRAGMA table_info(v)")],
                         ["TEXT", "BLOB", "BLOB", "INTEGER"])
        rows = [("Grüße ", b"\x00\xff", b"\x1a\x00 ", 1), ("x" * 10, b"\x01" * 6, b"", 2),
                ("", b"", None, 3), (None, b"\x02", None, 4)]
        con.executemany("INSERT INTO v VALUES (?, ?, ?, ?)", rows)
        # Trailing blanks of a varchar are its own; an empty BLOB is no memo.
        self.assertEqual(con.execute("SELECT * FROM v").fetchall(),
                         [rows[0], rows[1][:2] + (None, 2), rows[2], rows[3]])
        listing = [line.split("\t")[2:4] for line in qvdbf("list", t).stdout.splitlines()]
        self.assertEqual(listing, [["Grüße ", "00FF"], ["x" * 10, "01" * 6], ["", ""],
                                   [".NULL.", "02"]])
        for sql, why in [("UPDATE v SET NAME = 'elevenchars'", "at most 10 characters"),
                         ("UPDATE v SET RAW = x'01020304050607'", "longer than the field"),
                         ("UPDATE v SET RAW = 5", "cannot be stored in field RAW")]:
            self.assertRefused(con, sql, why)

    def test_visual_foxpro_autoincrement(self):
        t = self.path("a.dbf")
        with open(self.path("a.def"), "w") as f:
            f.write("n,I,4,0\nname,C,5,0\n")
        with open(self.path("a.txt"), "w") as f:
            f.write("")
        qvdbf("create-import", self.path("a.def"), self.path("a.txt"), t, "--format", "vfp")
        with open(t, "r+b") as f:  # N counts from 10 in steps of 5
            f.write(b"\x31")
            f.seek(32 + 18)
            f.write(b"\x0c" + struct.pack("<I", 10) + b"\x05")
        con = self.connect()
        self.attach(con, "a", t)
        con.execute("INSERT INTO a (NAME) VALUES ('x')")
        con.execute("INSERT INTO a VALUES (NULL, 'y')")
        self.assertEqual(con.execute("SELECT * FROM a").fetchall(), [(10, "x"), (15, "y")])
        self.assertEqual(self.vfp_peer_rows(t), [["10", "'x    '"], ["15", "'y    '"]])
        self.assertRefused(con, "INSERT INTO a VALUES (7, 'z')", "column N", "autoincrement")
        self.assertRefused(con, "UPDATE a SET N = 1", "column N", "autoincrement")

    def test_dbase7_values_and_writes(self):
        t = self.path("d7.dbf")
        fields = [("COUNT", "I", 4, 0), ("ID", "+", 4, 3), ("RATE", "O", 8, 0),
                  ("STAMP", "@", 8, 0), ("BLOB", "B", 10, 0)]
        dt = datetime.datetime
        write_dbase7(t, fields, [
            ordered32(-5) + ordered32(1) + ordered_double(-2.5) +
            ordered_double(stamp_ms(dt(2024, 1, 2, 13, 45, 10, 250000))) + b" " * 10,
            bytes(24) + b" " * 10,  # no values
            ordered32(2147483647) + ordered32(2) + ordered_double(1.7976931348623157e308) +
            ordered_double(stamp_ms(dt(9999, 12, 31, 23, 59, 59, 999000))) + b" " * 10,
            ordered32(-2147483647) + ordered32(0) + ordered_double(5e-324) +
            ordered_double(stamp_ms(dt(1, 1, 1))) + b" " * 10,
        ])
        con = self.connect()
        self.attach(con, "d", t)
        self.assertEqual([r[2] for r in con.execute("PRAGMA table_info(d)")],
                         ["INTEGER", "INTEGER", "REAL", "TEXT", "BLOB"])
        self.assertEqual(con.execute("SELECT * FROM d").fetchall(), [
            (-5, 1, -2.5, "2024-01-02 13:45:10.250", None),
            (None, None, None, None, None),
            (2147483647, 2, 1.7976931348623157e308, "9999-12-31 23:59:59.999", None),
            (-2147483647, 0, 5e-324, "0001-01-01 00:00:00", None),
        ])
        # The autoincrement field takes the table's next value.
        con.execute("INSERT INTO d (COUNT, RATE, STAMP, BLOB) "
                    "VALUES (7, 0.1, '2000-02-29 00:00:01', x'00ff0d')")
        con.execute("UPDATE d SET COUNT = NULL, STAMP = NULL, RATE = -0.5 WHERE rowid = 1")
        con.execute("UPDATE d SET STAMP = '9999-12-31T23:59:59.999' WHERE rowid = 2")
        con.execute("UPDATE d SET STAMP = '0001-01-01 00:00:00.001' WHERE rowid = 4")
        with open(t, "rb") as f:
            b = f.read()
        header, length = struct.unpack("<HH", b[8:12])

        def record(n):
            return b[header + (n - 1) * length + 1:header + n * length]

        self.assertEqual(record(5)[:8], ordered32(7) + ordered32(3))
        self.assertEqual(from_ordered_double(record(5)[8:16]), 0.1)
        self.assertEqual(from_ordered_double(record(5)[16:24]),
                         stamp_ms(dt(2000, 2, 29, 0, 0, 1)))
        self.assertEqual(record(1)[:4] + record(1)[16:24], bytes(12))
        self.assertEqual(from_ordered_double(record(1)[8:16]), -0.5)
        self.assertEqual(from_ordered_double(record(2)[16:24]),
                         stamp_ms(dt(9999, 12, 31, 23, 59, 59, 999000)))
        self.assertEqual(from_ordered_double(record(4)[16:24]), stamp_ms(dt(1, 1, 1)) + 1)
        self.assertEqual(con.execute("SELECT STAMP FROM d WHERE rowid IN (2, 4)").fetchall(),
                         [("9999-12-31 23:59:59.999",), ("0001-01-01 00:00:00.001",)])
        self.assertEqual(con.execute("SELECT BLOB, ID FROM d WHERE rowid = 5").fetchone(),
                         (b"\x00\xff\r", 3))
        self.assertTrue(qvdbf("list", t).stdout.splitlines()[4].startswith(
            "5\t \t7\t3\t0.1\t2000-02-29 00:00:01\t"))
        for sql, column in [("INSERT INTO d (ID) VALUES (9)", "column ID"),
                            ("UPDATE d SET ID = 4 WHERE rowid = 1", "column ID"),
                            ("UPDATE d SET ID = NULL WHERE rowid = 1", "column ID"),
                            ("UPDATE d SET STAMP = 'noon' WHERE rowid = 1", "column STAMP")]:
            self.assertRefused(con, sql, column)

    def test_binary_memos_of_dbase_and_foxpro(self):
        """dBASE's binary and OLE memos (B, G) and FoxPro's pictures (P) are
        BLOBs kept whole; a dBASE III memo file refuses what it cannot give
        back."""
        for fmt, letter in [("dbase4", b"B"), ("dbase4", b"G"), ("dbase3", b"B"),
                            ("foxpro", b"P")]:
            with self.subTest(format=fmt, letter=letter):
                name = f"{fmt}{letter.decode()}"
                t = self.make_table(name, ["name,C,5,0", "pic,M,10,0"], ["a;"])
                if fmt != "dbase4":
                    os.remove(t)
                    for ext in (".dbt", ".fpt"):
                        if os.path.exists(self.path(name + ext)):
                            os.remove(self.path(name + ext))
                    qvdbf("create-import", self.path(name + ".def"), self.path(name + ".txt"), t,
                          "--format", fmt)
                with open(t, "r+b") as f:  # the memo field's letter
                    f.seek(32 + 32 + 11)
                    f.write(letter)
                con = self.connect()
                self.attach(con, "m", t)
                self.assertEqual([r[2] for r in con.execute("PRAGMA table_info(m)")],
                                 ["TEXT", "BLOB"])
                data = bytes(range(256)) * 3
                if fmt == "dbase3":
                    data = data.replace(b"\x1a", b"")
                    self.assertRefused(con, "INSERT INTO m VALUES ('x', x'001a00')",
                                       "column PIC", "0x1A")
                con.execute("INSERT INTO m VALUES ('b', ?)", (data,))
                con.execute("INSERT INTO m VALUES ('c', '  ')")
                self.assertEqual(con.execute("SELECT PIC FROM m").fetchall(),
                                 [(None,), (data,), (b"  ",)])
                if fmt == "dbase4":
                    # dbfread looks for an end mark in dBASE IV memos: the
                    # memo's block is read as the format lays it out.
                    with open(t, "rb") as f:
                        b = f.read()
                    header, length = struct.unpack("<HH", b[8:12])
                    block = int(b[header + length + 6:header + 2 * length])
                    with open(self.path(name + ".dbt"), "rb") as f:
                        f.seek(block * 512)
                        head = f.read(8)
                        stored = f.read(len(data))
                    self.assertEqual(head, b"\xff\xff\x08\x00" + struct.pack("<I", len(data) + 8))
                    self.assertEqual(stored, data)
                else:
                    memo = peer("import dbfread\n"
                                f"r = list(dbfread.DBF({t!r}, encoding='cp1252'))\n"
                                "print(r[1]['PIC'] == bytes.fromhex(" + repr(data.hex()) +
                                "), r[2]['PIC'])\n")
                    self.assertEqual(memo.strip(), "True b'  '")
                self.assertEqual(qvdbf("check", t).returncode, 0)
                # qvdbf gives the bytes whole too, 0x1A included.
                for raw in ([], ["--raw"]):
                    out = subprocess.run([QVDBF, "memo", t, "2", "PIC"] + raw,
                                         capture_output=True, timeout=TIMEOUT)
                    self.assertEqual((out.returncode, out.stdout), (0, data))


# ---------------------------------------------------------------------------


class IndexTest(DbfTestCase):
    """Every query a tag answers gives the rows the same query gives when it
    cannot use the tag (the column wrapped in an expression)."""

    def table(self, codepage="1252"):
        names = ["Alpha", "alpine", "Beta", "BETA", "gamma", "Delta", "Ärger", "Zulu", "zeta",
                 "O'Neil", "a_b", "a%b", "", "Émile"]
        lines = []
        for i in range(400):
            name = names[i % len(names)] + ("" if i % 3 else str(i % 7))
            born = "" if i % 11 == 0 else datetime.date(1950 + i % 60, 1 + i % 12,
                                                        1 + i % 28).strftime("%Y%m%d")
            qty = "" if i % 13 == 0 else str((i * 37) % 200 - 50)
            lines.append(f"{name};{qty};{(i * 7919) % 10000 / 100:.2f};{born}")
        return self.make_table(
            "ix" + codepage.replace("-", ""), ["name,C,12,0", "qty,N,6,0", "amount,N,9,2",
                                               "born,D,8,0"], lines,
            ["NAME=NAME", "UNAME=UPPER(NAME)", "QTY=QTY", "BORN=BORN", "AMOUNT=AMOUNT",
             "BIGQ=QTY;for=QTY > 100", "UQ=QTY;unique"], codepage)

    CASES = [
        # (WHERE and ORDER BY, the same without the tag, the tag of the plan)
        ("NAME = 'Beta'", "NAME || '' = 'Beta'", "tag NAME"),
        ("NAME = 'beta' COLLATE NOCASE", "NAME || '' = 'beta' COLLATE NOCASE", "tag UNAME"),
        ("NAME > 'Delta' AND NAME <= 'gamma'", "NAME || '' > 'Delta' AND NAME || '' <= 'gamma'",
         "tag NAME"),
        ("NAME < 'B'", "NAME || '' < 'B'", "tag NAME"),
        ("NAME IN ('Zulu', 'zeta3', 'nothing', 'Ärger')",
         "NAME || '' IN ('Zulu', 'zeta3', 'nothing', 'Ärger')", "tag NAME"),
        ("NAME LIKE 'al%'", "NAME || '' LIKE 'al%'", "tag UNAME"),
        ("NAME LIKE 'a\\_%' ESCAPE '\\'", "NAME || '' LIKE 'a\\_%' ESCAPE '\\'", ""),
        ("NAME LIKE 'Är%'", "NAME || '' LIKE 'Är%'", "tag UNAME"),
        ("NAME GLOB 'BE*'", "NAME || '' GLOB 'BE*'", "tag NAME"),
        ("QTY = 24", "QTY + 0 = 24", "tag QTY"),
        ("QTY BETWEEN -10 AND 10", "QTY + 0 BETWEEN -10 AND 10", "tag QTY"),
        ("QTY > 140.5", "QTY + 0 > 140.5", "tag QTY"),
        ("QTY IN (1, 2, 3, -50)", "QTY + 0 IN (1, 2, 3, -50)", "tag QTY"),
        ("AMOUNT >= 12.5 AND AMOUNT < 13", "AMOUNT + 0 >= 12.5 AND AMOUNT + 0 < 13", "tag AMOUNT"),
        ("BORN = '1960-11-23'", "BORN || '' = '1960-11-23'", "tag BORN"),
        ("BORN BETWEEN '1970-01-01' AND '1975-06-30'",
         "BORN || '' BETWEEN '1970-01-01' AND '1975-06-30'", "tag BORN"),
        ("BORN < '1952-01-01' ORDER BY BORN", "BORN || '' < '1952-01-01' ORDER BY BORN", "tag BORN"),
        ("QTY >= 140 ORDER BY QTY", "QTY + 0 >= 140 ORDER BY QTY", "tag QTY"),
        ("rowid = 77", "rowid + 0 = 77", "record number"),
    ]

    def check_cases(self, con, cases):
        for where, plain, tag in cases:
            with self.subTest(where=where):
                sql = "SELECT rowid, NAME, QTY, AMOUNT, BORN FROM ix WHERE " + where
                plan = self.plan(con, sql)
                if tag:
                    self.assertIn(tag, plan)
                got = con.execute(sql).fetchall()
                want = con.execute(
                    "SELECT rowid, NAME, QTY, AMOUNT, BORN FROM ix WHERE " + plain).fetchall()
                self.assertNotIn("tag", self.plan(con, "SELECT * FROM ix WHERE " + plain))
                if "ORDER BY" in where:
                    key = where.split("ORDER BY")[1].strip()
                    column = ["rowid", "NAME", "QTY", "AMOUNT", "BORN"].index(key)
                    self.assertEqual([r[column] for r in got], [r[column] for r in want])
                    self.assertNotIn("TEMP B-TREE", plan)
                self.assertEqual(sorted(got), sorted(want))
                self.assertGreater(len(want), 0) if "nothing" not in where else None

    def test_tags_answer_with_the_rows_of_a_scan(self):
        con = self.connect()
        self.attach(con, "ix", self.table())
        self.check_cases(con, self.CASES)

    def test_a_tag_with_a_condition_only_where_the_query_implies_it(self):
        t = self.table()
        qvdbf("index", t, "--drop", "QTY")
        con = self.connect()
        self.attach(con, "ix", t)
        # BIGQ holds the records whose QTY is above 100 alone, UQ one record
        # per key (never used).
        cases = [("QTY = 120", "tag BIGQ"), ("QTY > 130", "tag BIGQ"), ("QTY >= 101", "tag BIGQ"),
                 ("QTY > 100 AND QTY < 120", "tag BIGQ"), ("QTY = 100", ""), ("QTY > 50", ""),
                 ("QTY < 120", ""), ("QTY IN (120, 130)", "")]
        for where, tag in cases:
            with self.subTest(where=where):
                plan = self.plan(con, "SELECT * FROM ix WHERE " + where)
                if tag:
                    self.assertIn(tag, plan)
                else:
                    self.assertNotIn("tag", plan)
                self.assertEqual(
                    sorted(con.execute("SELECT rowid FROM ix WHERE " + where).fetchall()),
                    sorted(con.execute("SELECT rowid FROM ix WHERE " +
                                       where.replace("QTY", "QTY + 0")).fetchall()))
        # A logical field as the condition: the tag answers where the query
        # asks for that value of it.
        lines = [f"n{i % 40:02d};{'TF'[i % 2]}" for i in range(200)]
        t = self.make_table("on", ["name,C,6,0", "active,L,1,0"], lines,
                            ["LIVE=NAME;for=ACTIVE"])
        self.attach(con, "o", t)
        for where, tag in [("NAME = 'n07' AND ACTIVE = 1", "tag LIVE"),
                           ("NAME = 'n08' AND ACTIVE = 0", ""), ("NAME = 'n07'", "")]:
            with self.subTest(where=where):
                plan = self.plan(con, "SELECT * FROM o WHERE " + where)
                if tag:
                    self.assertIn(tag, plan)
                else:
                    self.assertNotIn("tag", plan)
                got = con.execute("SELECT rowid FROM o WHERE " + where).fetchall()
                self.assertEqual(sorted(got), sorted(con.execute(
                    "SELECT rowid FROM o WHERE " + where.replace("NAME", "NAME || ''")
                    .replace("ACTIVE =", "ACTIVE + 0 =")).fetchall()))

    def test_order_by_text_through_a_tag_where_the_page_sorts_as_unicode(self):
        con = self.connect()
        self.attach(con, "ix", self.table("utf-8"))
        for sql in ["SELECT NAME FROM ix ORDER BY NAME", "SELECT NAME FROM ix ORDER BY NAME DESC",
                    "SELECT NAME FROM ix WHERE NAME >= 'Zulu' ORDER BY NAME"]:
            with self.subTest(sql=sql):
                self.assertIn("tag NAME", self.plan(con, sql))
                self.assertNotIn("TEMP B-TREE", self.plan(con, sql))
                want = con.execute(sql.replace("ORDER BY NAME", "ORDER BY NAME || ''")
                                   .replace("NAME >=", "NAME || '' >=")).fetchall()
                self.assertEqual(con.execute(sql).fetchall(), want)
        self.check_cases(con, self.CASES)
        # In a page that does not sort as Unicode, SQLite sorts.
        self.attach(con, "w", self.table())
        self.assertIn("TEMP B-TREE", self.plan(con, "SELECT NAME FROM w ORDER BY NAME"))

    def test_self_join_reads_two_positions_at_once(self):
        con = self.connect()
        self.attach(con, "ix", self.table())
        sql = ("SELECT a.rowid, b.rowid FROM ix a JOIN ix b ON a.NAME = b.NAME "
               "WHERE a.QTY BETWEEN 0 AND 20 ORDER BY 1, 2")
        plan = self.plan(con, sql)
        self.assertIn("tag QTY", plan)
        self.assertIn("tag NAME", plan)
        want = con.execute(sql.replace("a.NAME = b.NAME", "a.NAME || '' = b.NAME || ''")
                           .replace("a.QTY", "a.QTY + 0")).fetchall()
        self.assertEqual(con.execute(sql).fetchall(), want)
        self.assertGreater(len(want), 20)


# ---------------------------------------------------------------------------


class WritesTest(DbfTestCase):
    DEFS = ["name,C,10,0", "qty,N,5,0", "price,N,8,2", "born,D,8,0", "ok,L,1,0"]

    def table(self):
        return self.make_table("w", self.DEFS, ["Smith;1;1.50;19800102;T", "Jones;50;2.25;;F",
                                                "Brown;7;3.00;20000229;T"],
                               ["NAME=NAME", "UNAME=UPPER(NAME)", "QTY=QTY", "BORN=BORN",
                                "PRICE=PRICE"])

    def listing(self, t):
        return qvdbf("list", t, "--iso").stdout.splitlines()

    def test_writes_reach_the_table_and_every_tag(self):
        t = self.table()
        con = self.connect()
        self.attach(con, "w", t)
        cur = con.execute("INSERT INTO w VALUES ('Adams', 12, 9.99, '1999-12-31', 1)")
        self.assertEqual(cur.lastrowid, 4)
        con.execute("INSERT INTO w (NAME, QTY) VALUES ('Été', -3)")
        con.execute("INSERT INTO w (NAME, PRICE_text) VALUES ('exact', '123.45')")
        con.execute("UPDATE w SET NAME = 'Zimmer', BORN = NULL WHERE NAME = 'Jones'")
        con.execute("UPDATE w SET QTY = QTY + 100 WHERE QTY < 10")
        con.execute("DELETE FROM w WHERE NAME = 'Brown'")
        self.assertEqual(self.listing(t), [
            "1\t \tSmith\t101\t1.50\t1980-01-02\tT",
            "2\t \tZimmer\t50\t2.25\t\tF",
            "3\t*\tBrown\t107\t3.00\t2000-02-29\tT",
            "4\t \tAdams\t12\t9.99\t1999-12-31\tT",
            # A new record's blank numbers and logicals are written out as
            # 0 and F, as every append of the engine writes them.
            "5\t \tÉté\t97\t0.00\t\tF",
            "6\t \texact\t100\t123.45\t\tF",
        ])
        self.assertEqual(qvdbf("check", t).returncode, 0)
        # An independent reader sees the same records.
        import dbfread
        rows = list(dbfread.DBF(t, encoding="cp1252", load=True))
        self.assertEqual([r["NAME"] for r in rows], ["Smith", "Zimmer", "Adams", "Été", "exact"])
        # The tags serve the new keys at once.
        self.assertEqual(con.execute("SELECT rowid FROM w WHERE NAME = 'Zimmer'").fetchall(),
                         [(2,)])
        self.assertEqual(con.execute("SELECT rowid FROM w WHERE QTY > 100").fetchall(),
                         [(1,)])
        # deleted=show: the mark is a column, and clearing it recalls.
        self.attach(con, "d", t, "deleted=show")
        con.execute("UPDATE d SET deleted = 0 WHERE rowid = 3")
        self.assertTrue(self.listing(t)[2].startswith("3\t \tBrown"))
        self.assertEqual(qvdbf("check", t).returncode, 0)

    def test_values_that_cannot_be_stored_are_refused_naming_the_column(self):
        t = self.table()
        con = self.connect()
        self.attach(con, "w", t)
        before = file_digest(t, self.path("w.mdx"))
        cases = [
            ("INSERT INTO w (NAME) VALUES ('much too long')", "column NAME", "longer"),
            ("INSERT INTO w (NAME) VALUES ('日本')", "column NAME", "code page 1252"),
            ("INSERT INTO w (QTY) VALUES ('many')", "column QTY", "not a number"),
            ("INSERT INTO w (QTY) VALUES (2.5)", "column QTY", "more decimals"),
            ("INSERT INTO w (QTY) VALUES (123456)", "column QTY", "does not fit"),
            ("INSERT INTO w (PRICE) VALUES (1.005)", "column PRICE", "more decimals"),
            ("INSERT INTO w (BORN) VALUES ('2023-02-29')", "column BORN", "not a date"),
            ("INSERT INTO w (BORN) VALUES (20230101)", "column BORN", "not a date"),
            ("INSERT INTO w (OK) VALUES (7)", "column OK", "not a logical"),
            ("INSERT INTO w (rowid, NAME) VALUES (9, 'x')", "rowid", ""),
            ("UPDATE w SET rowid = 9 WHERE rowid = 1", "rowid", ""),
            ("UPDATE w SET QTY = 'x' WHERE rowid = 2", "column QTY", "not a number"),
        ]
        for sql, column, why in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite3.Error) as e:
                    con.execute(sql)
                self.assertIn(column, str(e.exception))
                self.assertIn(why, str(e.exception))
        self.assertEqual(file_digest(t, self.path("w.mdx")), before)

    def test_a_statement_failing_half_way_names_the_rows_written(self):
        t = self.table()
        con = self.connect()
        self.attach(con, "w", t)
        with self.assertRaises(sqlite3.Error) as e:
            con.execute("UPDATE w SET QTY = QTY * 10000")  # 10000 fits, 500000 does not
        self.assertIn("column QTY", str(e.exception))
        self.assertIn("1 row of this statement already written, records 1", str(e.exception))
        self.assertEqual(self.listing(t)[0], "1\t \tSmith\t10000\t1.50\t1980-01-02\tT")
        self.assertEqual(qvdbf("check", t).returncode, 0)
        # In one transaction (Python opens it before the first write), the
        # rows named are those of the failing statement alone, not those of
        # the statements before it.
        con.execute("INSERT INTO w (NAME, QTY) VALUES ('New', 1)")
        # (statement, what its error says of rows written; None: it succeeds)
        for sql, written in [("UPDATE w SET QTY = 1000000 WHERE rowid = 2", ""),
                             ("UPDATE w SET QTY = 3 WHERE rowid = 2", None),
                             ("UPDATE w SET QTY = iif(rowid = 3, 8, 1000000) WHERE rowid >= 3",
                              "1 row of this statement already written, records 3;")]:
            with self.subTest(sql=sql):
                if written is None:
                    con.execute(sql)
                    continue
                with self.assertRaises(sqlite3.Error) as e:
                    con.execute(sql)
                if written:
                    self.assertIn(written, str(e.exception))
                else:
                    self.assertNotIn("already written", str(e.exception))
        con.commit()
        self.assertEqual(self.listing(t)[1:4], ["2\t \tJones\t3\t2.25\t\tF",
                                                "3\t \tBrown\t8\t3.00\t2000-02-29\tT",
                                                "4\t \tNew\t1\t0.00\t\tF"])

    def test_readonly_tables_refuse_writes(self):
        t = self.table()
        con = self.connect()
        self.attach(con, "r", t, "mode=readonly")
        with self.assertRaises(sqlite3.Error) as e:
            con.execute("DELETE FROM r")
        self.assertIn("reading only", str(e.exception))
        self.assertEqual(con.execute("SELECT count(*) FROM r WHERE NAME = 'Jones'").fetchone(),
                         (1,))

    def test_a_lock_another_program_holds_is_waited_for_then_reported(self):
        t = self.table()
        # Another program holds the append lock (the byte after LockBase).
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, sys, time\n"
             "f = open(sys.argv[1], 'r+b')\n"
             "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x40000001)\n"
             "print('locked', flush=True)\n"
             "sys.stdin.read()\n", t],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, TIMEOUT)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "locked")
        con = self.connect()
        self.attach(con, "w", t, "wait=1")
        with self.assertRaises(sqlite3.Error) as e:
            con.execute("INSERT INTO w (NAME) VALUES ('late')")
        self.assertIn("Another program holds the append lock", str(e.exception))
        # The other program's record lock does not stop an append.
        holder.stdin.close()
        holder.wait(TIMEOUT)
        con.execute("INSERT INTO w (NAME) VALUES ('late')")
        self.assertEqual(len(self.listing(t)), 4)

    def test_exclusive_tables_are_closed_to_other_programs(self):
        t = self.table()
        con = self.connect()
        self.attach(con, "x", t, "mode=exclusive")
        con.execute("INSERT INTO x (NAME, QTY) VALUES ('Mine', 5)")
        self.assertNotEqual(qvdbf("list", t, check=False).returncode, 0)
        self.assertEqual(con.execute("SELECT rowid FROM x WHERE QTY = 5").fetchall(), [(4,)])
        # Two cursors over the one area of an exclusive table.
        self.assertEqual(con.execute("SELECT count(*) FROM x a, x b").fetchone(), (16,))
        con.execute("DROP TABLE x")
        self.assertEqual(qvdbf("check", t).returncode, 0)


# ---------------------------------------------------------------------------


class SharingTest(DbfTestCase):
    def test_another_program_appending_while_a_query_runs(self):
        lines = [f"n{i:04d};{i}" for i in range(1, 301)]
        t = self.make_table("s", ["name,C,10,0", "num,N,6,0"], lines, ["NUM=NUM", "NAME=NAME"])
        con = self.connect()
        self.attach(con, "s", t)
        for sql in ["SELECT rowid, NAME, NUM FROM s",
                    "SELECT rowid, NAME, NUM FROM s WHERE NUM > 100 ORDER BY NUM"]:
            with self.subTest(sql=sql):
                cur = con.execute(sql)
                seen = cur.fetchmany(50)
                for k in range(3):
                    n = 1000 + k + (10 if "ORDER" in sql else 0)
                    qvdbf("append", t, f"NAME=n{n:04d}", f"NUM={n}")
                    seen += cur.fetchmany(50)
                seen += cur.fetchall()
                # Every row is a whole record, each once.
                for rowid, name, num in seen:
                    self.assertEqual(name, f"n{num:04d}")
                self.assertEqual(len({r[0] for r in seen}), len(seen))
                self.assertTrue({r[2] for r in seen} >= set(range(101, 301)))
        self.assertEqual(qvdbf("check", t).returncode, 0)
        # What another program appended is seen by the next query.
        self.assertEqual(con.execute("SELECT count(*) FROM s WHERE NUM >= 1000").fetchone(), (6,))
        self.assertEqual(con.execute("SELECT NAME FROM s WHERE NUM = 1012").fetchone(),
                         ("n1012",))

    def test_two_connections_write_one_table(self):
        t = self.make_table("c", ["name,C,10,0", "num,N,6,0"], ["a;1"], ["NUM=NUM"])
        first, second = self.connect(), self.connect()
        self.attach(first, "c", t)
        self.attach(second, "c", t)
        for i in range(20):
            (first if i % 2 else second).execute("INSERT INTO c VALUES (?, ?)", (f"r{i}", i + 10))
        self.assertEqual(first.execute("SELECT count(*) FROM c WHERE NUM >= 10").fetchone(), (20,))
        self.assertEqual(second.execute("SELECT count(*) FROM c").fetchone(), (21,))
        self.assertEqual(qvdbf("check", t).returncode, 0)


    # How long another program's writer may wait for this program's readers:
    # a few milliseconds when their counts are given back as they must be,
    # the semaphore timeout (about 100 s) when one is left standing.
    WRITER_WAIT = 30

    def lookup_table(self, name):
        lines = [f"n{i:04d};{i}" for i in range(1, 301)]
        return self.make_table(name, ["name,C,10,0", "num,N,6,0"], lines, ["NAME=NAME", "NUM=NUM"])

    def writer(self, *args):
        """qvdbf changing a table as another program does."""
        try:
            return run(QVDBF, *args, timeout=self.WRITER_WAIT)
        except subprocess.TimeoutExpired:
            self.fail(f"qvdbf {args[0]} waited {self.WRITER_WAIT} s for this program's readers")

    def same_as_rebuilt(self, t):
        """Every tag of the table in the order a rebuild of its index gives."""
        self.assertEqual(qvdbf("check", t).returncode, 0)
        copy = os.path.join(self.dir, "rebuilt")
        os.makedirs(copy, exist_ok=True)
        base = os.path.splitext(os.path.basename(t))[0]
        for ext in (".dbf", ".mdx"):
            shutil.copy(os.path.splitext(t)[0] + ext, os.path.join(copy, base + ext))
        rebuilt = os.path.join(copy, base + ".dbf")
        qvdbf("reindex", rebuilt)
        for tag in ("NAME", "NUM"):
            self.assertEqual(qvdbf("list", t, "--order", tag).stdout,
                             qvdbf("list", rebuilt, "--order", tag).stdout, tag)

    def test_lookups_see_what_another_program_wrote_between_them(self):
        t = self.lookup_table("l")
        con = self.connect()
        self.attach(con, "l", t)
        self.assertIn("tag NAME", self.plan(con, "SELECT NUM FROM l WHERE NAME = 'x'"))
        con.execute("CREATE TEMP TABLE k(n TEXT)")
        con.executemany("INSERT INTO k VALUES (?)", [(n,) for n in [
            "n0005", "n0005", "n0001", "n0002", "n0003", "x0003", "n0301", "n0004"]])
        lookups = "SELECT n, (SELECT NUM FROM l WHERE NAME = k.n) FROM k ORDER BY k.rowid"
        self.assertEqual(con.execute(lookups).fetchall(), [
            ("n0005", 5), ("n0005", 5), ("n0001", 1), ("n0002", 2), ("n0003", 3),
            ("x0003", None), ("n0301", None), ("n0004", 4)])
        # Between two statements: the connection idle after its lookups.
        self.writer("replace", t, "1", "NUM=101")
        self.assertEqual(con.execute(lookups).fetchall()[2], ("n0001", 101))
        # Between two lookups of one statement (the row after the one
        # fetched may have been looked up already): a new value, a changed
        # key (the old one finds nothing, the new one the record), a new
        # record.
        cur = con.execute(lookups)
        self.assertEqual(cur.fetchone(), ("n0005", 5))
        self.writer("replace", t, "2", "NUM=102")
        self.writer("replace", t, "3", "NAME=x0003")
        self.assertIn("appended record 301", self.writer("append", t, "NAME=n0301", "NUM=301").stdout)
        self.assertEqual(cur.fetchall(), [
            ("n0005", 5), ("n0001", 101), ("n0002", 102), ("n0003", None), ("x0003", 3),
            ("n0301", 301), ("n0004", 4)])
        # The connection's own writes in a statement whose lookups go on,
        # through a second table over the same file, and another program's
        # delete.
        self.attach(con, "l2", t)
        con.execute("INSERT INTO l2 (NAME, NUM) SELECT 'y' || n, "
                    "(SELECT NUM FROM l WHERE NAME = k.n) + 1000 FROM k WHERE rowid > 2")
        con.execute("UPDATE l SET NUM = NUM + 1 WHERE NAME = 'yn0001' OR NAME = 'n0004'")
        self.writer("delete", t, "4")
        self.assertEqual(con.execute(
            "SELECT n, (SELECT NUM FROM l WHERE NAME = 'y' || k.n) FROM k "
            "WHERE rowid > 2").fetchall(), [
                ("n0001", 1102), ("n0002", 1102), ("n0003", 0), ("x0003", 1003),
                ("n0301", 1301), ("n0004", 1004)])
        self.assertEqual(con.execute("SELECT NUM FROM l WHERE NAME IN ('n0004', 'x0003')")
                         .fetchall(), [(3,)])
        self.same_as_rebuilt(t)

    def test_a_connection_writing_while_another_is_inside_its_lookups(self):
        t = self.lookup_table("m")
        first, second = self.connect(), self.connect()
        self.attach(first, "m", t)
        self.attach(second, "m", t)
        cur = first.execute("WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s "
                            "LIMIT 12) SELECT v, (SELECT NUM FROM m WHERE NAME = 'n' || "
                            "printf('%04d', v)) FROM s")
        self.assertEqual(cur.fetchone(), (1, 1))
        # On the same thread: the first connection makes no call while the
        # second writes, and its count as a reader must go by itself.
        second.execute("UPDATE m SET NUM = -NUM WHERE NAME BETWEEN 'n0006' AND 'n0012'")
        second.execute("DELETE FROM m WHERE NAME = 'n0008'")
        self.assertEqual(cur.fetchall(), [(2, 2), (3, 3), (4, 4), (5, 5), (6, -6), (7, -7),
                                          (8, None), (9, -9), (10, -10), (11, -11), (12, -12)])
        self.same_as_rebuilt(t)

    def test_a_program_ending_without_closing_leaves_no_reader_counted(self):
        t = self.lookup_table("e")
        # The program ends (exit) in the middle of a statement of lookups,
        # its connection open.
        child = (
            "import ctypes, sys\n"
            "lib = ctypes.CDLL('libsqlite3.so.0')\n"
            "db = ctypes.c_void_p()\n"
            "assert lib.sqlite3_open(b':memory:', ctypes.byref(db)) == 0\n"
            "lib.sqlite3_enable_load_extension(db, 1)\n"
            "assert lib.sqlite3_load_extension(db, sys.argv[1].encode(), None, None) == 0\n"
            "libc = ctypes.CDLL(None)\n"
            "ROW = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int,\n"
            "                       ctypes.c_void_p, ctypes.c_void_p)\n"
            "def row(*_):\n"
            "    print('row', flush=True)\n"
            "    libc.exit(0)\n"
            "    return 0\n"
            "sql = (\"CREATE VIRTUAL TABLE e USING dbf('\" + sys.argv[2] + \"');\"\n"
            "       \"WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s LIMIT 3) \"\n"
            "       \"SELECT (SELECT NUM FROM e WHERE NAME = 'n000' || v) FROM s;\")\n"
            "print(lib.sqlite3_exec(db, sql.encode(), ROW(row), None, None), flush=True)\n")
        out = run(sys.executable, "-c", child, EXTENSION, t)
        self.assertEqual(out.stdout, "row\n", out.stderr)
        with open(self.path("e.@s@"), "rb") as f:
            record = f.read(4)
        self.assertEqual(record[1], 0, "readers")  # its logins stay: it never logged out
        self.writer("replace", t, "2", "NUM=-2")
        self.assertEqual(qvdbf("check", t).returncode, 0)

    def test_connections_on_threads_each_with_its_engine(self):
        import threading
        # Each table in another page, with a word of its own script.
        pages = [("1252", "Ré"), ("437", "Çà"), ("utf-8", "日本"), ("866", "Жё")]
        tables = [(self.make_table(f"th{k}", ["name,C,10,0", "num,N,6,0"], ["a;1"], ["NUM=NUM"],
                                   codepage=page), word) for k, (page, word) in enumerate(pages)]
        failures = []

        def work(t, word):
            try:
                con = sqlite3.connect(":memory:", check_same_thread=False)
                con.enable_load_extension(True)
                con.load_extension(EXTENSION)
                con.execute(f"CREATE VIRTUAL TABLE c USING dbf('{t}')")
                for i in range(60):
                    con.execute("INSERT INTO c VALUES (?, ?)", (f"{word}{i}", i + 10))
                    got = con.execute("SELECT NAME FROM c WHERE NUM = ?", (i + 10,)).fetchall()
                    if got != [(f"{word}{i}",)]:
                        failures.append((t, i, got))
                con.close()
            except Exception as e:  # noqa: BLE001 (reported below)
                failures.append((t, repr(e)))

        threads = [threading.Thread(target=work, args=t) for t in tables]
        for th in threads:
            th.start()
        for th in threads:
            th.join(TIMEOUT)
            self.assertFalse(th.is_alive(), "a thread did not finish")
        self.assertEqual(failures, [])
        for t, _ in tables:
            self.assertEqual(qvdbf("check", t).returncode, 0)


# ---------------------------------------------------------------------------


class ShellTest(DbfTestCase):
    def shell(self, sql, check=True):
        return run("sqlite3", "-bail", "-cmd", ".load " + EXTENSION, ":memory:", check=check,
                   stdin=sql)

    def test_the_shell_queries_and_writes(self):
        t = self.make_table("sh", ["name,C,10,0", "qty,N,5,0", "born,D,8,0"],
                            ["Smith;3;19800102", "Jones;10;"], ["QTY=QTY"])
        out = self.shell(f".mode json\nCREATE VIRTUAL TABLE t USING dbf('{t}');\n"
                         "INSERT INTO t VALUES ('Adams', 5, '2001-02-03');\n"
                         "SELECT rowid, * FROM t WHERE QTY >= 5;\n"
                         f"SELECT recno FROM dbf('{t}') WHERE record ->> 'NAME' = 'Smith';\n")
        self.assertEqual(out.stdout.split("\n[")[0].strip(),
                         '[{"rowid":2,"NAME":"Jones","QTY":10,"BORN":null},\n'
                         '{"rowid":3,"NAME":"Adams","QTY":5,"BORN":"2001-02-03"}]')
        self.assertIn('[{"recno":1}]', out.stdout)
        self.assertIn("3\t \tAdams\t5", qvdbf("list", t).stdout)

    def test_the_shell_shows_null_values_blobs_and_timestamps(self):
        t = self.path("f.dbf")
        peer("import dbf, datetime\n"
             f"t = dbf.Table({t!r}, 'name C(4) null; ts T null; pic G null; n I', "
             "dbf_type='vfp')\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append(('a', datetime.datetime(2024,1,2,3,4,5), b'\\x00\\xff', 1))\n"
             "t.append((dbf.Null, dbf.Null, dbf.Null, 2))\n"
             "t.close()\n")
        out = self.shell(f".mode quote\nCREATE VIRTUAL TABLE t USING dbf('{t}');\n"
                         "UPDATE t SET TS = '1999-12-31 23:59:59.5', PIC = x'1a' WHERE N = 2;\n"
                         "SELECT * FROM t;\n"
                         "UPDATE t SET N = NULL;\n", check=False)
        self.assertEqual(out.stdout, "'a','2024-01-02 03:04:05',X'00ff',1\n"
                                     "NULL,'1999-12-31 23:59:59.500',X'1a',2\n")
        self.assertIn("column N: NULL cannot be stored", out.stderr)

    def test_bad_tables_are_errors_not_crashes(self):
        damaged = os.path.join(SOURCE, "tests/regressions/damaged-files")
        cases = [(self.path("missing.dbf"), "File not found")]
        for name in sorted(os.listdir(damaged)):
            if os.path.exists(os.path.join(damaged, name, "t.dbf")):
                shutil.copytree(os.path.join(damaged, name), self.path(name))
                cases.append((self.path(name + "/t.dbf"), ""))
        for table, message in cases:
            with self.subTest(table=table):
                out = self.shell(f"CREATE VIRTUAL TABLE t USING dbf('{table}');\n"
                                 "SELECT count(*), max(rowid) FROM t;\n"
                                 "SELECT * FROM t ORDER BY 1 LIMIT 3;\n", check=False)
                self.assertLess(out.returncode, 128, out.stderr)  # no signal
                self.assertNotIn("Sanitizer", out.stderr)
                if message:
                    self.assertIn(message, out.stderr)
                    self.assertNotEqual(out.returncode, 0)
        out = self.shell("CREATE VIRTUAL TABLE t USING dbf('x.dbf', 'mode=sideways');",
                         check=False)
        self.assertIn("mode is readonly, exclusive or shared", out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
