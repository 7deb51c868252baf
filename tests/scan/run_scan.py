#!/usr/bin/env python3
"""Runs the built trobek-scan as a real process on trees written here and
checks its records, their order, its options, its exit statuses and what it
asks of the system, with trobek's own answer for each file beside it.

    run_scan.py --scan PATH --trobek PATH [--emulator CMD] [--quick]
                [--race-shim PATH] [--no-preload WHY] [--no-fiu WHY]
                [--no-limits WHY] [--expect-version X.Y.Z]
                [unittest arguments, e.g. -v]

--emulator puts a command in front of both programs (a cross build's qemu).

--quick leaves out the cases that need the program to run natively, or take
long: the folder of 100,000 entries, the path over 4,096 bytes and the
descriptor bound (whose sampler counts the program's own descriptors in
/proc), the preloaded race shim, fiu's read faults, strace's injected faults
and strace's call counts. What remains runs under an emulator.

--race-shim is the test's preload library built from race_shim.c; without it
the race cases are skipped. --no-preload gives the reason no preload library
may be put in front of the program (a sanitizer's runtime must come first),
which skips the race shim and fiu; --no-fiu skips fiu alone (its preload
library is built for this machine's own word size). --no-limits gives the
reason the program cannot run under a limit on processes or memory (a
sanitizer's runtime or an emulator fails there on its own).

Cases that need root (another user through setpriv, a device node, a mount
of its own for -x) or a tool that is missing say why they were skipped.
"""

import argparse
import base64
import collections
import errno
import fcntl
import json
import os
import pathlib
import pty
import random
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import termios
import threading
import time
import tty
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from make_sample import backup  # noqa: E402
import testenv  # noqa: E402
from testenv import (ASKED, EXTERNAL, HEADER, INTERNAL, KEYS, TIMEOUT, TRY_HELP, USAGE,  # noqa: E402
                     exact_path, parse_csv, parse_json, written_as_csv)

import hand_over_runs  # noqa: E402

SCAN = None
TROBEK = None
EMULATOR = []
QUICK = False
RACE_SHIM = None
NO_PRELOAD = None
NO_FIU = None
NO_LIMITS = None
VERSION = None
IS_ROOT = os.geteuid() == 0
# The environment of a run under strace: a sanitizer build's leak checker
# cannot work under ptrace, and says so with a failure.
TRACED = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def join(folder, name):
    """A path as the scanner shows it: `dir/` gives `dir/a`, never `dir//a`."""
    return folder + name if folder.endswith(b"/") else folder + b"/" + name


def reference_walk(top, max_depth=None, excluded=lambda name: False, depth=0):
    """The paths of the entries that are not folders, by the bytes of their
    names, a folder's entries right at its place (Go's filepath.WalkDir)."""
    for name in sorted(os.listdir(top)):
        if excluded(name):
            continue
        path = join(top, name)
        if max_depth is not None and depth + 1 > max_depth:
            continue
        if stat.S_ISDIR(os.lstat(path).st_mode):
            if max_depth is None or depth + 1 < max_depth:
                yield from reference_walk(path, max_depth, excluded, depth + 1)
        else:
            yield path


def utf8_sequence(data, at):
    """The length of the valid UTF-8 sequence at `at` and its code point, or
    None when none starts there (Python's decoder is as strict as ours)."""
    for length in range(1, 5):
        try:
            letters = data[at:at + length].decode("utf-8")
        except UnicodeDecodeError:
            continue
        if len(letters) == 1:
            return length, ord(letters)
    return None


def escaped(data, backslash=True):
    """Bytes as a terminal may be shown them: C0, DEL and C1 controls, in
    whichever form they come, as \\xHH, and the backslash too in text."""
    out = bytearray()
    at = 0
    while at < len(data):
        found = utf8_sequence(data, at)
        if found:
            length, value = found
            control = value < 0x20 or value == 0x7F or 0x80 <= value <= 0x9F
        else:
            length, control = 1, 0x80 <= data[at] <= 0x9F
        piece = data[at:at + length]
        if control or (backslash and piece == b"\\"):
            out += b"".join(b"\\x%02X" % byte for byte in piece)
        else:
            out += piece
        at += length
    return bytes(out)


def on_path(tool):
    return shutil.which(tool) is not None


class ScanCase(testenv.ScanCase):
    """The shared case, with trobek's own answer for a file beside it."""

    def trobek_says(self, path):
        """trobek's own answer for one file: None for a refusal, else the
        ROM version's bytes and its words for the ROM type and RAM size."""
        result = subprocess.run([*EMULATOR, TROBEK, path], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        announce = b'Analyzing file "' + path + b'"\n'
        self.assertEqual(result.returncode, 0, f"trobek on {path!r}: {result.stderr!r}")
        self.assertTrue(result.stdout.startswith(announce), f"trobek on {path!r}")
        told = result.stdout[len(announce):]
        if told == b"Sorry, I cannot identify this file.\n":
            return None
        found = re.fullmatch(rb"This is probably a valid TI-92 backup file\.\n"
                             rb"ROM version: (.*)\nROM type: ([^\n]*)\nRAM size: ([^\n]*)\n",
                             told, re.DOTALL)
        self.assertIsNotNone(found, f"trobek on {path!r} said {told!r}")
        return found.groups()


PROGRESS = rb"trobek-scan: \d+ entries, \d+ backups, \d+ a second"
# The summary of Output's tree.
SUMMARY_3000 = (b"trobek-scan: 3000 entries: 2000 backups, 1000 not backups, 0 skipped, 0 errors\n"
                b"trobek-scan: ROM version 1.12: 2000 backups\n")


def error_lines(records):
    """What standard error says of the errors among JSON records, in order."""
    said = b""
    for record in records:
        if record["verdict"] == "error":
            words = os.strerror(getattr(errno, record["reason"])).encode()
            said += b"trobek-scan: " + escaped(exact_path(record)) + b": " + words + b"\n"
    return said


# A case left out of --quick: it needs the program to run natively, or
# takes long.
native_only = testenv.left_out(lambda: QUICK and "left out by --quick")


class Records(ScanCase):
    """A mixed tree in every format, each file's record against trobek's
    own answer for the same file."""

    # name: bytes, and the verdict and reason meant for them.
    TREE = {
        b"backup.92b": (backup(), "backup", ""),
        b"external.92b": (backup(362, version=b"2.11", rom_type=0x43, ram_size=0x03),
                          "backup", ""),
        b"unknown.92b": (backup(rom_type=0x30, ram_size=0x02), "backup", ""),
        # No byte at 361: no ROM type byte, an unknown ROM type.
        b"short361.92b": (backup(361, version=b"B1.0"), "backup", ""),
        b"least84.92b": (backup(84), "backup", ""),
        b"version8.92b": (backup(version=b"ABCDEFGH"), "backup", ""),
        b"len83.92b": (backup(83), "not_backup", "too_short"),
        b"empty": (b"", "not_backup", "too_short"),
        b"nosig.bin": (backup(signature=b"**TI89**"), "not_backup", "no_signature"),
        b"random.bin": (bytes(range(256)) * 2, "not_backup", "no_signature"),
        b"nomark.bin": (backup(marker=0x1E), "not_backup", "no_backup_marker"),
        b"sub/inner.92b": (backup(version=b"1.0a", ram_size=0x03), "backup", ""),
        b"sub/deeper/hello.txt": (b"hello\n", "not_backup", "too_short"),
        # Checksums read it in three pieces, the last one short.
        b"big.bin": (bytes(range(256)) * 1200 + b"end", "not_backup", "no_signature"),
    }
    # A modification time for some: one in the sample's words, a leap day,
    # one before 1970, which is rounded down.
    TIMES = {b"backup.92b": 1798204056, b"random.bin": 1709208000, b"empty": -1.5}

    def setUp(self):
        super().setUp()
        for name, (data, _, _) in self.TREE.items():
            self.put(b"tree/" + name, data)
        for name, seconds in self.TIMES.items():
            os.utime(os.path.join(self.top, b"tree/" + name), (seconds, seconds))
        # Name by name, each folder's entries at its place.
        self.paths = sorted((b"tree/" + name for name in self.TREE),
                            key=lambda path: path.split(b"/"))
        self.said = {path: self.trobek_says(path) for path in self.paths}

    def meant(self, path):
        return self.TREE[path[len(b"tree/"):]]

    def test_backup_exactly_when_trobek_reports(self):
        for path in self.paths:
            with self.subTest(path=path):
                _, verdict, _ = self.meant(path)
                self.assertEqual(self.said[path] is not None, verdict == "backup",
                                 "the fixture is not what trobek says it is")

    def test_text(self):
        lines = self.scan_ok("tree").split(b"\n")
        self.assertEqual(lines.pop(), b"", "the last record has no line end")
        expected = []
        for path in self.paths:
            said = self.said[path]
            if said is None:
                expected.append(path + b": not a backup (" + self.meant(path)[2].encode() + b")")
            else:
                version, rom_type, ram_size = said
                expected.append(path + b": TI-92 backup, ROM version " + version + b", " +
                                rom_type + b", " + ram_size)
        self.assertEqual(lines, expected)

    def check_fields(self, path, fields, absent):
        """fields: the record's values by key, the texts as bytes, the codes
        as numbers; absent: what an empty value is in the format."""
        data, verdict, reason = self.meant(path)
        said = self.said[path]
        self.assertEqual(fields["path"], path)
        self.assertEqual(fields["verdict"], verdict)
        if said is None:
            self.assertEqual(fields["reason"], reason.encode())
            for key in KEYS[2:7]:
                self.assertEqual(fields[key], absent, f"{key} of a refused file")
            return
        version, rom_type, ram_size = said
        self.assertEqual(fields["reason"], absent)
        self.assertEqual(fields["rom_version"], version, "ROM version as trobek prints it")
        self.assertEqual(fields["rom_type"], rom_type, "ROM type in trobek's words")
        self.assertEqual(fields["ram_size"], ram_size, "RAM size in trobek's words")
        self.assertEqual(fields["rom_type_byte"], data[361] if len(data) >= 362 else absent)
        self.assertEqual(fields["ram_size_code"], data[83])

    def test_csv(self):
        for header in (True, False):
            with self.subTest(header=header):
                options = [] if header else ["--no-header"]
                output = self.scan_ok("--format=csv", *options, "tree")
                self.assertEqual(output.startswith(HEADER), header)
                rows = parse_csv(output)
                self.assertEqual(written_as_csv(rows), output,
                                 "not RFC 4180 with CR LF, quoted only where needed")
                if header:
                    self.assertEqual(rows.pop(0), [key.encode() for key in KEYS])
                self.assertEqual([row[0] for row in rows], self.paths)
                for row in rows:
                    with self.subTest(path=row[0]):
                        fields = dict(zip(KEYS, row))
                        for key in ("rom_type_byte", "ram_size_code"):
                            if fields[key]:
                                fields[key] = int(fields[key])
                        fields["verdict"] = fields["verdict"].decode()
                        self.check_fields(row[0], fields, b"")

    def test_json(self):
        records = self.records("tree")
        self.assertEqual([exact_path(record) for record in records], self.paths)
        for record in records:
            with self.subTest(path=record["path"]):
                self.assertEqual(list(record), KEYS)
                fields = dict(record)
                for key in ("path", "rom_version", "rom_type", "ram_size", "reason"):
                    if fields[key] is not None:
                        fields[key] = fields[key].encode()
                for key in ("rom_type_byte", "ram_size_code"):
                    self.assertIn(type(fields[key]), (int, type(None)), f"{key} is a number")
                self.check_fields(fields["path"], fields, None)

    def test_fields(self):
        """--fields in each format, in the order asked: each file's values
        as os.stat and coreutils give them; none for an entry skipped and
        for an error, and the same columns, keys and words otherwise."""
        # A skipped entry right after a file measured in the same folder.
        self.put(b"more/a", b"measured")
        os.mkfifo(os.path.join(self.top, b"more/fifo"))
        measured = [*self.paths, b"more/a"]
        paths = [*measured, b"more/fifo", b"missing.92b"]
        meant = {path: testenv.measures(os.path.join(self.top, path)) for path in measured}
        meant[b"tree/backup.92b"]["modified"] = "2026-12-25T13:07:36Z"
        meant[b"tree/random.bin"]["modified"] = "2024-02-29T12:00:00Z"
        meant[b"tree/empty"]["modified"] = "1969-12-31T23:59:58Z"
        none = dict.fromkeys(ASKED)
        asked = "--fields=" + ",".join(ASKED)
        scan = lambda *args: self.scan_ok(*args, "tree", "more", "missing.92b", status=1)

        records = parse_json(scan("--format=json", asked))
        plain = parse_json(scan("--format=json"))
        self.assertEqual([exact_path(record) for record in records], paths)
        for path, record, before in zip(paths, records, plain):
            with self.subTest(path=path, format="json"):
                self.assertEqual(list(record), KEYS + ASKED)
                self.assertEqual({key: record[key] for key in KEYS}, before)
                self.assertEqual({key: record[key] for key in ASKED}, meant.get(path, none))

        rows = parse_csv(scan("--format=csv", asked))
        self.assertEqual(rows.pop(0), [key.encode() for key in KEYS + ASKED])
        plain = parse_csv(scan("--format=csv", "--no-header"))
        for path, row, before in zip(paths, rows, plain, strict=True):
            with self.subTest(path=path, format="csv"):
                values = meant.get(path, none)
                self.assertEqual(row, before + [b"" if values[key] is None else
                                                str(values[key]).encode() for key in ASKED])

        lines = scan(asked).split(b"\n")[:-1]
        plain = scan().split(b"\n")[:-1]
        for path, line, before in zip(paths, lines, plain, strict=True):
            with self.subTest(path=path, format="text"):
                self.assertEqual(line, before + testenv.fields_in_text(meant.get(path, none),
                                                                       ASKED))

    def test_named_files_and_statuses(self):
        """Files named as PATHs get the records they get in a walk; a PATH
        that does not exist is an error record, and the status says so."""
        walked = self.verdicts("tree")
        named = self.verdicts(*self.paths)
        self.assertEqual(named, walked)
        self.assertEqual(self.verdicts("tree/backup.92b", "missing.92b", "tree/len83.92b",
                                       status=1),
                         [(b"tree/backup.92b", "backup", ""), (b"missing.92b", "error", "ENOENT"),
                          (b"tree/len83.92b", "not_backup", "too_short")])
        # An error among the first records still counts once a walk's records
        # have followed it.
        self.assertEqual(self.verdicts("-j4", "missing.92b", "tree", status=1),
                         [(b"missing.92b", "error", "ENOENT"), *walked])


class Order(ScanCase):
    # Names whose byte order a sort on whole paths, on case or on anything
    # but bytes would get wrong: `a` is a folder, and `a-b` and `a.b` sort
    # after it by name though `a/` sorts after them as a path.
    NAMES = [b"a/x", b"a/a/deep", b"a/y", b"a-b", b"a.b", b"a0", b"ab/q", b"B", b"_u",
             "é".encode(), b"z", b"Z", b"~", b"a/\xc3\xa9", b"a/E"]

    def setUp(self):
        super().setUp()
        for name in self.NAMES:
            self.put(b"t/" + name, backup() if name.endswith(b"b") else b"")

    def test_depth_first_by_bytes(self):
        expected = [b"t/B", b"t/Z", b"t/_u", b"t/a/E", b"t/a/a/deep", b"t/a/x", b"t/a/y",
                    "t/a/é".encode(), b"t/a-b", b"t/a.b", b"t/a0", b"t/ab/q", b"t/z", b"t/~",
                    "t/é".encode()]
        self.assertEqual([path for path, _, _ in self.verdicts("-j1", "t")], expected)

    def test_same_bytes_whatever_the_jobs(self):
        # Folders and files interleaved across the 256-entry pieces that
        # a large folder is judged in.
        for number in range(700):
            name = b"%04d" % number
            if number in (0, 255, 256, 257, 511, 512, 699) or number % 97 == 0:
                self.put(b"big/" + name + b"/inner%d" % (number % 3), backup())
                self.put(b"big/" + name + b"/more/x", b"")
            else:
                self.put(b"big/" + name, backup() if number % 5 == 0 else b"x" * (number % 120))
        expected = list(reference_walk(os.path.join(self.top, b"big")))
        for form in ("text", "csv", "json"):
            with self.subTest(format=form):
                one = self.scan_ok(f"--format={form}", "-j1", "big")
                for jobs in ("2", "64"):
                    self.assertEqual(self.scan_ok(f"--format={form}", f"-j{jobs}", "big"), one,
                                     f"-j{jobs} differs from -j1")
        paths = [os.path.join(self.top, path) for path, _, _ in self.verdicts("-j1", "big")]
        self.assert_same_paths(paths, expected, "order")

    def test_records_at_a_chunks_edge(self):
        """A large folder is judged in pieces of 256 files, each piece's
        records made apart: around and past the edges every record is the
        one its file must give, in every format."""
        def made(path, number):
            """A file's bytes, and its record's values by key."""
            refused = dict.fromkeys(KEYS, None) | {"path": path, "verdict": b"not_backup"}
            if number % 8 == 0:
                return backup(version=b"%d" % number), {
                    "path": path, "verdict": b"backup", "rom_version": b"%d" % number,
                    "rom_type": INTERNAL, "ram_size": b"128 Kb", "rom_type_byte": 44,
                    "ram_size_code": 1, "reason": None}
            if number % 8 == 1:
                return b"x" * 90, refused | {"reason": b"no_signature"}
            return b"", refused | {"reason": b"too_short"}

        def written(form, records):
            if form == "text":
                return b"".join(
                    b"%s: TI-92 backup, ROM version %s, %s, %s\n" % (
                        record["path"], record["rom_version"], record["rom_type"],
                        record["ram_size"]) if record["verdict"] == b"backup" else
                    b"%s: not a backup (%s)\n" % (record["path"], record["reason"])
                    for record in records)
            if form == "csv":
                return HEADER + written_as_csv(
                    [[b"" if value is None else b"%d" % value if isinstance(value, int) else value
                      for value in record.values()] for record in records])
            return b"".join(
                json.dumps({key: value.decode() if isinstance(value, bytes) else value
                            for key, value in record.items()},
                           separators=(",", ":")).encode() + b"\n" for record in records)

        for count in (255, 256, 257, 512, 600):
            records = []
            for number in range(count):
                data, record = made(b"c%d/f%03d" % (count, number), number)
                self.put(record["path"], data)
                records.append(record)
            for form in ("text", "csv", "json"):
                expected = written(form, records).split(b"\n")
                for jobs in ("-j1", "-j8"):
                    with self.subTest(files=count, format=form, jobs=jobs):
                        got = self.scan_ok(f"--format={form}", jobs, f"c{count}")
                        self.assertEqual(got.split(b"\n"), expected)

    def test_paths_in_the_order_given(self):
        paths = [path for path, _, _ in self.verdicts("t/z", "t/ab", "t/a0", "t/a/a", "t/z")]
        self.assertEqual(paths, [b"t/z", b"t/ab/q", b"t/a0", b"t/a/a/deep", b"t/z"])

    def test_hundreds_of_paths_in_the_order_given(self):
        """PATHs are taken in batches of 256: none lost or moved at a
        batch's edge, from --files-from or the command line."""
        truth = {}
        for number in range(300):
            path = b"p/%03d" % number
            truth[path] = ("backup", "") if number % 7 == 0 else ("not_backup", "too_short")
            self.put(path, backup(version=b"%d" % number) if number % 7 == 0 else b"")
        order = random.Random(256)
        listed = [*truth, *truth]
        order.shuffle(listed)
        given = list(truth)
        order.shuffle(given)
        self.put(b"list", b"".join(path + b"\n" for path in listed))
        for name, args, paths in (("--files-from", ["--files-from=list"], listed),
                                  ("arguments", given, given)):
            for jobs in ("-j1", "-j4"):
                with self.subTest(name, jobs=jobs):
                    self.assertEqual(self.verdicts(jobs, *args),
                                     [(path, *truth[path]) for path in paths])

    def test_paths_joined_as_given(self):
        absolute = os.path.join(self.top, b"t", b"ab")
        cases = [
            (".", "t/ab", b"./q"),
            ("./", "t/ab", b"./q"),
            ("t/ab", ".", b"t/ab/q"),
            ("t/ab/", ".", b"t/ab/q"),
            ("./t/ab/", ".", b"./t/ab/q"),
            ("t/a/..", ".", b"t/a/../B"),
            (absolute.decode(), ".", absolute + b"/q"),
        ]
        for path, cwd, first in cases:
            with self.subTest(path=path):
                got = self.verdicts(path, cwd=self.dir / cwd)
                self.assertEqual(got[0][0], first)

    def test_no_path_is_the_current_folder(self):
        paths = [path for path, _, _ in self.verdicts(cwd=self.dir / "t" / "ab")]
        self.assertEqual(paths, [b"./q"])


class Options(ScanCase):
    def setUp(self):
        super().setUp()
        self.put(b"t/a.92b", backup())
        self.put(b"t/b.bin", b"x" * 100)
        self.put(b"t/sub/c.92b", backup(version=b"2.0"))
        self.put(b"t/sub/d.bin", b"")
        self.put(b"t/sub/deep/e.92b", backup())
        self.put(b"t/sub/deep/deeper/f.bin", b"")
        self.put(b"t/z.92b", backup(300))

    def test_backups_only(self):
        backups = [b"t/a.92b", b"t/sub/c.92b", b"t/sub/deep/e.92b", b"t/z.92b"]
        self.assertEqual([p for p, _, _ in self.verdicts("--backups-only", "t")], backups)
        text = self.scan_ok("--backups-only", "t")
        self.assertEqual([line.split(b":")[0] for line in text.splitlines()], backups)
        rows = parse_csv(self.scan_ok("--backups-only", "--format=csv", "t"))
        self.assertEqual([row[0] for row in rows], [b"path", *backups])
        # An error left out still counts.
        hidden = self.verdicts("--backups-only", "missing", "t/a.92b", status=1)
        self.assertEqual(hidden, [(b"t/a.92b", "backup", "")])

    def test_print0(self):
        expected = b"t/a.92b\0t/sub/c.92b\0t/sub/deep/e.92b\0t/z.92b\0"
        self.assertEqual(self.scan_ok("--print0", "t"), expected)
        self.assertEqual(self.scan_ok("--print0", "missing", "t/a.92b", status=1),
                         b"t/a.92b\0")

    def test_print0_refused_on_a_terminal(self):
        shown, stderr, status = self.on_terminal("--print0", "t")
        self.assertEqual((status, shown), (2, b""))
        self.assertTrue(stderr.startswith(b"trobek-scan: ") and b"--print0" in stderr, stderr)

    def test_files_from(self):
        odd = b"t/sub/line\nfeed.92b"
        self.put(odd, backup())
        cases = [
            ("a file", ["--files-from=list"], b"t/z.92b\nt/sub/deep\n\nt/a.92b\n", None,
             [b"t/z.92b", b"t/sub/deep/deeper/f.bin", b"t/sub/deep/e.92b", b"t/a.92b"]),
            ("no last line end", ["--files-from=list"], b"t/z.92b\nt/a.92b", None,
             [b"t/z.92b", b"t/a.92b"]),
            ("standard input", ["--files-from=-"], None, b"t/a.92b\nt/z.92b\n",
             [b"t/a.92b", b"t/z.92b"]),
            ("after the PATHs", ["--files-from=-", "t/b.bin"], None, b"t/a.92b\n",
             [b"t/b.bin", b"t/a.92b"]),
            ("NUL-ended, -0", ["-0", "--files-from=list"], odd + b"\0t/a.92b\0\0", None,
             [odd, b"t/a.92b"]),
            ("NUL-ended, --null, standard input", ["--null", "--files-from=-"], None,
             b"t/z.92b\0" + odd, [b"t/z.92b", odd]),
            ("every list, in the order given, after the PATHs",
             ["--files-from=list", "--files-from=-", "t/b.bin"], b"t/z.92b\n", b"t/a.92b\n",
             [b"t/b.bin", b"t/z.92b", b"t/a.92b"]),
            ("standard input first", ["--files-from=-", "--files-from=list"], b"t/z.92b\n",
             b"t/a.92b\n", [b"t/a.92b", b"t/z.92b"]),
            ("one list twice", ["--files-from=list", "--files-f=list"], b"t/z.92b\n", None,
             [b"t/z.92b", b"t/z.92b"]),
        ]
        for name, args, listed, given, expected in cases:
            with self.subTest(name):
                if listed is not None:
                    self.put(b"list", listed)
                paths = [p for p, _, _ in self.verdicts(*args, input=given)]
                self.assertEqual(paths, expected)
        result = self.run_scan("--files-from=no-such-list")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"no-such-list", result.stderr)

    def test_lists_that_cannot_be_read(self):
        """A list that cannot be read to its end stops the PATHs there:
        the records before it, a message that names it, and status 2."""
        said = lambda why, name, detail: b"trobek-scan: " + why + b": " + name + b": " + detail
        nul = lambda name, line: said(b"the list of paths holds a NUL byte", name,
                                      b"line %d; for NUL-ended paths, give -0" % line)
        unread = lambda name, number: said(b"cannot read the list of paths", name,
                                           os.strerror(number).encode())
        close_input = lambda: os.close(0)
        cases = [
            ("find's -print0 without -0", ["--files-from=list"], b"t/a.92b\nt/z.92b\0t/b.bin\0",
             {}, [b"t/a.92b"], nul(b"list", 2)),
            ("standard input", ["--files-from=-"], None, dict(input=b"t/a.92b\0t/z.92b\0"), [],
             nul(b"standard input", 1)),
            ("the second list, counted from its own start",
             ["t/b.bin", "--files-from=-", "--files-from=list"], b"t/z.92b\n\0",
             dict(input=b"t/a.92b\n"), [b"t/b.bin", b"t/a.92b", b"t/z.92b"], nul(b"list", 2)),
            ("a folder", ["--files-from=t"], None, {}, [], unread(b"t", errno.EISDIR)),
            ("closed standard input", ["--files-from=-"], None, dict(preexec_fn=close_input), [],
             unread(b"standard input", errno.EBADF)),
            ("closed standard input, a list opened after it",
             ["--files-from=-", "--files-from=list"], b"t/z.92b\n", dict(preexec_fn=close_input),
             [], unread(b"standard input", errno.EBADF)),
            ("a list that is not there, before any record",
             ["t/a.92b", "--files-from=list", "--files-from=no-such-list"], b"t/z.92b\n", {}, [],
             said(b"cannot open the list of paths", b"no-such-list",
                  os.strerror(errno.ENOENT).encode())),
        ]
        for name, args, listed, given, paths, message in cases:
            with self.subTest(name):
                if listed is not None:
                    self.put(b"list", listed)
                result = self.run_scan("--format=json", *args, **given)
                self.assertEqual((result.returncode, result.stderr), (2, message + b"\n"))
                self.assertEqual([exact_path(r) for r in parse_json(result.stdout)], paths)

    def test_max_depth_as_find_has_it(self):
        self.assertTrue(on_path("find"))
        for depth in range(4):
            for top in ("t", "t/sub", "t/a.92b"):
                with self.subTest(depth=depth, top=top):
                    found = subprocess.run(
                        ["find", top, "-maxdepth", str(depth), "!", "-type", "d", "-print0"],
                        cwd=self.dir, stdout=subprocess.PIPE, check=True,
                        timeout=TIMEOUT).stdout.split(b"\0")[:-1]
                    paths = [p for p, _, _ in self.verdicts(f"--max-depth={depth}", top)]
                    self.assertEqual(sorted(paths), sorted(found))
                    top_bytes = os.path.join(self.top, top.encode())
                    if os.path.isdir(top_bytes):
                        self.assertEqual(
                            [os.path.join(self.top, p) for p in paths],
                            list(reference_walk(top_bytes, max_depth=depth)))

    def test_exclude(self):
        cases = [
            (["*.bin"], [b"t/a.92b", b"t/sub/c.92b", b"t/sub/deep/e.92b", b"t/z.92b"]),
            # A folder that matches is not entered: nothing below it.
            (["sub"], [b"t/a.92b", b"t/b.bin", b"t/z.92b"]),
            (["deep", "?.92b"], [b"t/b.bin", b"t/sub/d.bin"]),
            (["[a-c].*"], [b"t/sub/d.bin", b"t/sub/deep/deeper/f.bin", b"t/sub/deep/e.92b",
                           b"t/z.92b"]),
            (["[!a-r]*"], [b"t/a.92b", b"t/b.bin"]),
            (["*e*"], [b"t/a.92b", b"t/b.bin", b"t/sub/c.92b", b"t/sub/d.bin", b"t/z.92b"]),
        ]
        for globs, expected in cases:
            with self.subTest(globs=globs):
                args = [f"--exclude={glob}" for glob in globs]
                self.assertEqual([p for p, _, _ in self.verdicts(*args, "t")], expected)

    def test_exclude_characters_and_case(self):
        """`?` and a set match one character of a UTF-8 name, one byte of
        any other; --iexclude takes the ASCII letters in either case."""
        utf8, latin1 = b"u/caf\xc3\xa9.92b", b"u/caf\xe9.92b"
        for path in (utf8, latin1, b"u/GAME.92B", b"u/game.txt"):
            self.put(path, backup())
        cases = [
            ([b"--exclude=caf?.92b"], [b"u/GAME.92B", b"u/game.txt"]),
            ([b"--exclude=caf[\xc3\xa0-\xc3\xbc].92b"], [b"u/GAME.92B", latin1, b"u/game.txt"]),
            ([b"--exclude=*.92b"], [b"u/GAME.92B", b"u/game.txt"]),
            ([b"--iexclude=*.92b"], [b"u/game.txt"]),
            ([b"--iexclude=game*", b"--exclude=*.txt"], [utf8, latin1]),
            ([b"--iexclude=CAF\xc3\x89.92B"], [b"u/GAME.92B", utf8, latin1, b"u/game.txt"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual([p for p, _, _ in self.verdicts(*args, "u")], expected)

    def test_one_file_system(self):
        if not IS_ROOT or not on_path("unshare"):
            self.skipTest("mounting a file system of its own needs root and unshare")
        self.put(b"t/m/.keep")
        source = self.put(b"inner", backup())
        mounted = ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                   'mount -t tmpfs trobek-scan-test "$1"; cp "$2" "$1/inner.92b"; shift 2;'
                   ' exec "$@"', "sh", "t/m", source]
        probe = subprocess.run(mounted + ["true"], cwd=self.dir, stderr=subprocess.PIPE,
                               timeout=TIMEOUT)
        if probe.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {probe.stderr!r}")
        cases = [
            (["-x", "t"], [(b"t/a.92b", "backup", ""), (b"t/b.bin", "not_backup", "no_signature"),
                           (b"t/m", "skipped", "other_file_system")]),
            (["--one-file-system", "t/m"], [(b"t/m/inner.92b", "backup", "")]),
            (["t"], [(b"t/a.92b", "backup", ""), (b"t/b.bin", "not_backup", "no_signature"),
                     (b"t/m/inner.92b", "backup", "")]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                got = self.verdicts("--max-depth=2", *args, wrapper=mounted)
                self.assertEqual(got[:len(expected)], expected)
        # Everything else of the tree lies on the PATH's own file system:
        # with -x only the mounted folder gives way, to one record.
        plain = self.verdicts("--max-depth=2", "t", wrapper=mounted)
        self.assertGreater(len(plain), 4, "the tree has folders besides the mounted one")
        crossed = [(b"t/m", "skipped", "other_file_system") if path == b"t/m/inner.92b"
                   else (path, verdict, reason) for path, verdict, reason in plain]
        self.assertEqual(self.verdicts("--max-depth=2", "-x", "t", wrapper=mounted), crossed)

    def test_one_file_system_without_a_mount(self):
        """Every folder of a tree on one file system is on its PATH's,
        however deep below it: -x changes nothing."""
        for top in ("t", "t/sub"):
            plain = self.verdicts(top)
            self.assertIn((b"t/sub/deep/deeper/f.bin", "not_backup", "too_short"), plain)
            for jobs in ("-j1", "-j4"):
                with self.subTest(top=top, jobs=jobs):
                    self.assertEqual(self.verdicts("-x", jobs, top), plain)

    def test_symbolic_links(self):
        self.link(b"t/link.92b", b"a.92b")
        self.link(b"t/sub/linkdir", b"deep")
        self.link(b"t/sub/deep/up", b"..")
        self.link(b"t/sub/deep/self", b".")
        self.link(b"t/dangling", b"nowhere")
        without = [
            (b"t/a.92b", "backup", ""), (b"t/b.bin", "not_backup", "no_signature"),
            (b"t/dangling", "skipped", "symlink"), (b"t/link.92b", "skipped", "symlink"),
            (b"t/sub/c.92b", "backup", ""), (b"t/sub/d.bin", "not_backup", "too_short"),
            (b"t/sub/deep/deeper/f.bin", "not_backup", "too_short"),
            (b"t/sub/deep/e.92b", "backup", ""), (b"t/sub/deep/self", "skipped", "symlink"),
            (b"t/sub/deep/up", "skipped", "symlink"), (b"t/sub/linkdir", "skipped", "symlink"),
            (b"t/z.92b", "backup", ""),
        ]
        self.assertEqual(self.verdicts("t"), without)
        followed = [
            (b"t/a.92b", "backup", ""), (b"t/b.bin", "not_backup", "no_signature"),
            (b"t/dangling", "skipped", "symlink"), (b"t/link.92b", "backup", ""),
            (b"t/sub/c.92b", "backup", ""), (b"t/sub/d.bin", "not_backup", "too_short"),
            (b"t/sub/deep/deeper/f.bin", "not_backup", "too_short"),
            (b"t/sub/deep/e.92b", "backup", ""), (b"t/sub/deep/self", "skipped", "loop"),
            (b"t/sub/deep/up", "skipped", "loop"),
            (b"t/sub/linkdir/deeper/f.bin", "not_backup", "too_short"),
            (b"t/sub/linkdir/e.92b", "backup", ""),
            (b"t/sub/linkdir/self", "skipped", "loop"),
            # `up` below the link leads to `sub`, which is above it.
            (b"t/sub/linkdir/up", "skipped", "loop"),
            (b"t/z.92b", "backup", ""),
        ]
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.verdicts("-L", jobs, "t"), followed)
        # Named as PATHs, links are followed, as find -H does.
        self.assertEqual(self.verdicts("t/link.92b", "t/sub/linkdir/up/c.92b"),
                         [(b"t/link.92b", "backup", ""), (b"t/sub/linkdir/up/c.92b", "backup", "")])
        self.assertEqual(self.verdicts("--max-depth=1", "t/sub/linkdir"),
                         [(b"t/sub/linkdir/e.92b", "backup", ""),
                          (b"t/sub/linkdir/self", "skipped", "symlink"),
                          (b"t/sub/linkdir/up", "skipped", "symlink")])
        self.assertEqual(self.verdicts("t/dangling", status=1),
                         [(b"t/dangling", "error", "ENOENT")])

    def test_misuse(self):
        cases = [
            (["--bogus"], b"--bogus"),
            (["-Z"], b"-Z"),
            (["-j"], b"-j"),
            (["--jobs"], b"--jobs"),
            (["--format"], b"--format"),
            (["--files-from"], b"--files-from"),
            (["-j", "0"], b"0"),
            (["-jx"], b"x"),
            (["--jobs=1025"], b"1025"),
            (["--jobs=99999999999999999999"], b"99999999999999999999"),
            (["--max-depth=-1"], b"-1"),
            (["--max-depth="], b"--max-depth"),
            (["--format=xml"], b"xml"),
            (["--format=CSV"], b"CSV"),
            (["--backups-only=yes"], b"--backups-only"),
            (["--quiet=1"], b"--quiet"),
            # Abbreviations that fit two options.
            (["--f=csv"], b"--f"),
            (["--n"], b"--n"),
            # A number out of range: the option as written, and the range.
            (["-j0"], b": -j takes a whole number from 1 to 1024, not: 0"),
            (["--jo=0", "t"], b": --jo takes a whole number from 1 to 1024, not: 0"),
            (["-xj", "2000"], b": -j takes a whole number from 1 to 1024, not: 2000"),
            (["--max-depth", "x"], b": --max-depth takes a whole number from 0 to 4294967295"),
            # Options that would change nothing.
            (["-0", "t"], b"-0 says how the lists of --files-from end, and none is given"),
            (["--null"], b"-0 says how the lists of --files-from end"),
            (["--no-header", "t"], b"--no-header is for csv"),
            (["--format=json", "--no-header"], b"--no-header is for csv"),
            (["--print0", "--format=csv"], b"--print0 writes the paths alone, in no --format"),
            (["--format=text", "--print0"], b"--print0 writes the paths alone"),
            (["--exclude=sub/c.92b"], b"a pattern matches one name, which holds no '/': sub/c"),
            (["--iexclude=/"], b"a pattern matches one name"),
            (["--files-from=-", "--files-from=list", "--files-from=-"],
             b"standard input holds one list of paths: --files-from=- given twice"),
            (["--fields=md5,crc32"], b"crc32"),
            (["--fields=SHA256"], b"SHA256"),
            (["--fields="], b"--fields"),
            (["--fields=size,"], b"--fields"),
            (["--fields=size,md5,size"], b"size"),
            (["--fields=size", "--print0"], b"--fields"),
            (["--print0", "--fields=md5"], b"--fields"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                result = self.run_scan(*args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                first, *rest = result.stderr.split(b"\n", 1)
                self.assertTrue(first.startswith(b"trobek-scan: "), result.stderr)
                self.assertIn(named, first, "the message names what was wrong")
                self.assertTrue(re.fullmatch(rb"[ -~]*", first), "nothing raw for a terminal")
                self.assertEqual(rest, [USAGE + TRY_HELP])

    def test_help_and_version(self):
        help_text = self.scan_ok("--help")
        self.assertTrue(help_text.startswith(USAGE))
        for option in (b"--files-from", b"--null", b"-0", b"--format", b"--no-header",
                       b"--backups-only", b"--print0", b"--jobs", b"-j", b"-L",
                       b"--one-file-system", b"-x", b"--max-depth", b"--exclude",
                       b"--iexclude", b"--quiet",
                       b"-q", b"--help", b"--version"):
            self.assertIn(option, help_text)
        version = self.scan_ok("--version")
        if VERSION:
            self.assertEqual(version, b"trobek-scan " + VERSION.encode() + b"\n")
        else:
            self.assertRegex(version, rb"\Atrobek-scan \d+\.\d+\.\d+\n\Z")
        # Abbreviated, and the rest of the line not read.
        self.assertEqual(self.scan_ok("--vers", "missing", "--bogus"), version)

    def test_abbreviations(self):
        cases = [
            (["--form=csv", "--no-h"], ["--format=csv", "--no-header"]),
            (["--fo", "json"], ["--format=json"]),
            (["--back"], ["--backups-only"]),
            (["--max-d=1"], ["--max-depth=1"]),
            (["--excl=*.bin", "--exc", "deep"], ["--exclude=*.bin", "--exclude=deep"]),
            (["--jo=3", "--one", "--qu"], ["-j3", "-x", "-q"]),
            (["--pr"], ["--print0"]),
        ]
        for short, full in cases:
            with self.subTest(short=short):
                self.assertEqual(self.scan_ok(*short, "t"), self.scan_ok(*full, "t"))
        self.put(b"list", b"t/a.92b\n")
        self.assertEqual(self.verdicts("--files-f", "list"), [(b"t/a.92b", "backup", "")])

    def test_double_dash_ends_options(self):
        self.put(b"-q.92b", backup())
        self.assertEqual(self.verdicts("--", "-q.92b"), [(b"-q.92b", "backup", "")])


class SpecialFiles(ScanCase):
    """Only regular files are opened: nothing can hang the scan."""

    def test_fifo_socket_device_in_a_walk(self):
        self.put(b"t/a.92b", backup())
        os.mkfifo(os.path.join(self.top, b"t/fifo"))
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(self.top, b"t/socket"))
        self.put(b"t/z.92b", backup())
        expected = [(b"t/a.92b", "backup", ""), (b"t/fifo", "skipped", "fifo"),
                    (b"t/socket", "skipped", "socket"), (b"t/z.92b", "backup", "")]
        try:
            os.mknod(os.path.join(self.top, b"t/device"), stat.S_IFCHR | 0o600, os.makedev(1, 3))
            expected.insert(1, (b"t/device", "skipped", "device"))
        except PermissionError:
            print("\nno device node in the walk: making one needs root", file=sys.stderr)
        for jobs in ("-j1", "-j3"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.verdicts(jobs, "t"), expected)

    def test_named_as_paths(self):
        os.mkfifo(os.path.join(self.top, b"fifo"))
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(self.top, b"socket"))
        self.assertEqual(self.verdicts("fifo", "socket", "/dev/null"),
                         [(b"fifo", "skipped", "fifo"), (b"socket", "skipped", "socket"),
                          (b"/dev/null", "skipped", "device")])

    def test_size_that_reads_zero(self):
        """/proc's files say they hold nothing: they are read all the same,
        and judged by what they hold."""
        self.assertEqual(os.stat("/proc/version").st_size, 0)
        self.assertEqual(self.verdicts("/proc/version"),
                         [(b"/proc/version", "not_backup", "no_signature")])

    def test_missing_path(self):
        self.put(b"a.92b", backup())
        result = self.run_scan("no such file", "a.92b")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.split(b"\n")[0],
                         b"no such file: error (" + os.strerror(errno.ENOENT).encode() + b")")
        rows = parse_csv(self.scan_ok("--format=csv", "no such file", status=1))
        self.assertEqual(rows[1], [b"no such file", b"error", b"", b"", b"", b"", b"", b"ENOENT"])


class Names(ScanCase):
    """Names no line, field or string may be broken by."""

    NAMES = [b"line\nfeed", b"carriage\rreturn", b"crlf\r\n", b"com,ma", b'dou"ble"', b"less<than",
             b"back\\slash", b"tab\tbed", b"esc\x1b[31m", b"del\x7f", b"c1\xc2\x85", b"csi\xc2\x9b",
             b"raw\x85c1", b"bad\xff", b"cut\xe2\x82", b"over\xc0\xaf", b"surrogate\xed\xa0\x80",
             b"four\xf0\x9f\x99\x82", b"=formula", b"caf\xc3\xa9", b"\xe2\x82"]
    # The ROM version: invalid UTF-8, an escape and a CSI, a backslash.
    VERSION = b"v\xff\x1b\xc2\x9b\\"

    def setUp(self):
        super().setUp()
        for name in self.NAMES:
            self.put(b"n/" + name, backup())
        self.put(b"n/version.92b", backup(version=self.VERSION))
        self.paths = sorted(b"n/" + name for name in [*self.NAMES, b"version.92b"])

    def version_of(self, path):
        return self.VERSION if path.endswith(b"version.92b") else b"1.12"

    def test_text_escapes_controls_and_backslash(self):
        output = self.scan_ok("n")
        self.assertEqual(output.count(b"\n"), len(self.paths), "one line, one record")
        expected = b"".join(
            escaped(path) + b": TI-92 backup, ROM version " + escaped(self.version_of(path)) +
            b", " + INTERNAL + b", 128 Kb\n" for path in self.paths)
        self.assertEqual(output, expected)
        for marker in (b"line\\x0Afeed", b"back\\x5Cslash", b"c1\\xC2\\x85", b"raw\\x85c1",
                       b"del\\x7F", b"bad\xff", b"less<than", b"v\xff\\x1B\\xC2\\x9B\\x5C"):
            self.assertIn(marker, output)

    def test_csv_to_a_pipe_holds_the_bytes(self):
        rows = parse_csv(self.scan_ok("--format=csv", "n"))[1:]
        self.assertEqual([row[0] for row in rows], self.paths)
        for row in rows:
            self.assertEqual(row[2], self.version_of(row[0]))

    def test_csv_to_a_terminal_escapes_controls(self):
        shown, stderr, status = self.on_terminal("--format=csv", "n")
        self.assertEqual((status, stderr), (0, b""))
        self.assertTrue(shown.endswith(b"\r\n"))
        records = shown.split(b"\r\n")[:-1]
        for record in records:
            self.assertFalse(re.search(rb"[\x00-\x1f\x7f]", record), record)
            letters = record.decode("utf-8", "surrogateescape")
            self.assertFalse(re.search("[\x80-\x9f\udc80-\udc9f]", letters), record)
        rows = parse_csv(shown)[1:]
        self.assertEqual([row[0] for row in rows],
                         [escaped(path, backslash=False) for path in self.paths])
        versions = {row[0]: row[2] for row in rows}
        self.assertEqual(versions[b"n/version.92b"], escaped(self.VERSION, backslash=False))

    def test_json_replaces_invalid_and_keeps_the_bytes(self):
        output = self.scan_ok("--format=json", "n")
        self.assertFalse(re.search(rb"[\x00-\x1f\x7f]", output.replace(b"\n", b"")))
        self.assertFalse(re.search("[\x80-\x9f]", output.decode("utf-8")), "raw C1 in JSON")
        for escape in (b"\\u007f", b"\\u0085", b"\\u009b", b"\\u001b", b"\\n", b"\\r", b"\\t",
                       b'\\"', b"\\\\"):
            self.assertIn(escape, output)
        records = parse_json(output)
        self.assertEqual([exact_path(record) for record in records], self.paths)
        for record, path in zip(records, self.paths):
            with self.subTest(path=path):
                self.assertEqual(record["path"], path.decode("utf-8", "replace"))
                try:
                    path.decode("utf-8")
                    self.assertNotIn("path_bytes", record, "path_bytes only for invalid UTF-8")
                except UnicodeDecodeError:
                    self.assertEqual(base64.b64decode(record["path_bytes"]), path)
                version = self.version_of(path)
                self.assertEqual(record["rom_version"], version.decode("utf-8", "replace"))
                self.assertEqual("rom_version_bytes" in record, version != b"1.12")
                if version != b"1.12":
                    self.assertEqual(base64.b64decode(record["rom_version_bytes"]), version)


class Unprivileged(ScanCase):
    """Another user's view: what it may not read is an error record at its
    place, and the walk goes on."""

    def setUp(self):
        super().setUp()
        if not IS_ROOT:
            self.skipTest("running as another user needs root")
        if not on_path("setpriv"):
            self.skipTest("setpriv not found (Debian package util-linux)")
        os.chmod(self.dir, 0o755)
        self.put(b"t/a.92b", backup())
        self.put(b"t/locked.92b", backup())
        self.put(b"t/lockdir/inner.92b", backup())
        self.put(b"t/unsearchable/f.92b", backup())
        self.put(b"t/z.92b", backup())
        for folder, _, files in os.walk(self.dir):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(self.dir / "t/locked.92b", 0)
        os.chmod(self.dir / "t/lockdir", 0)
        # Listed, but nothing in it can be opened.
        os.chmod(self.dir / "t/unsearchable", 0o644)
        # A copy of the program, which the other user may run wherever the
        # build lies.
        self.folder(b"bin")
        copy = shutil.copy(SCAN, self.dir / "bin")
        os.chmod(copy, 0o755)
        self.as_nobody = dict(wrapper=["setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "--"], program=copy)
        probe = self.run_scan("t/z.92b", **self.as_nobody)
        if probe.returncode != 0:
            self.skipTest(f"the unprivileged user cannot reach the test's folder: {probe.stderr!r}")

    def test_unreadable_file_and_folder(self):
        expected = [(b"t/a.92b", "backup", ""), (b"t/lockdir", "error", "EACCES"),
                    (b"t/locked.92b", "error", "EACCES"),
                    (b"t/unsearchable/f.92b", "error", "EACCES"), (b"t/z.92b", "backup", "")]
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.verdicts(jobs, "t", status=1, **self.as_nobody), expected)
        denied = os.strerror(errno.EACCES).encode()
        self.assertEqual(self.scan_ok("t", status=1, **self.as_nobody).split(b"\n"),
                         [b"t/a.92b: TI-92 backup, ROM version 1.12, " + INTERNAL + b", 128 Kb",
                          b"t/lockdir: error (" + denied + b")",
                          b"t/locked.92b: error (" + denied + b")",
                          b"t/unsearchable/f.92b: error (" + denied + b")",
                          b"t/z.92b: TI-92 backup, ROM version 1.12, " + INTERNAL + b", 128 Kb",
                          b""])
        # Each error named on standard error too, a folder's and a file's.
        self.assertEqual(self.run_scan("--backups-only", "-j4", "t", **self.as_nobody).stderr,
                         b"".join(b"trobek-scan: " + path + b": " + denied + b"\n" for path in
                                  (b"t/lockdir", b"t/locked.92b", b"t/unsearchable/f.92b")))

    def test_excluded_folder_is_never_opened(self):
        self.assertEqual(self.verdicts("--exclude=lock*", "--exclude=uns*", "t", **self.as_nobody),
                         [(b"t/a.92b", "backup", ""), (b"t/z.92b", "backup", "")])


class Limits(ScanCase):
    """Fewer workers than asked for, where the system starts no more
    threads: the main thread does what no worker takes, and the records are
    those of one worker."""

    def setUp(self):
        super().setUp()
        if NO_LIMITS:
            self.skipTest(NO_LIMITS)
        os.chmod(self.dir, 0o755)
        for number in range(400):
            self.put(b"t/%d/f%03d.92b" % (number % 8, number), backup() if number % 3 else b"x")
        for folder, _, files in os.walk(self.dir):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        self.alone = self.scan_ok("-j1", "t")

    def limited(self, limit, value):
        return lambda: resource.setrlimit(limit, (value, value))

    def test_limit_on_the_users_processes(self):
        if not IS_ROOT or not on_path("setpriv"):
            self.skipTest("running as another user needs root and setpriv")
        self.folder(b"bin")
        copy = shutil.copy(SCAN, self.dir / "bin")
        os.chmod(copy, 0o755)
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        self.assertEqual(self.scan_ok("-j64", "t", wrapper=nobody, program=copy,
                                      preexec_fn=self.limited(resource.RLIMIT_NPROC, 14)),
                         self.alone)

    def test_limit_on_memory(self):
        self.assertEqual(self.scan_ok("-j100", "t",
                                      preexec_fn=self.limited(resource.RLIMIT_AS,
                                                              100000 * 1024)),
                         self.alone)


def make_chain(top, names, files):
    """Folders `names` one inside the other below `top`, made a step at a
    time so that no call sees a path longer than one name; files(depth)
    gives the files at each depth as {name: bytes}."""
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for depth, name in enumerate([None, *names]):
            if name is not None:
                os.mkdir(name, dir_fd=folder)
                below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
                os.close(folder)
                folder = below
            for file_name, data in files(depth).items():
                out = os.open(file_name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
                os.write(out, data)
                os.close(out)
    finally:
        os.close(folder)


def chain_paths(top, names, files, depth=0):
    """What a walk of make_chain's tree below `top` records, in order: the
    files at each depth and the next folder, by name."""
    paths = []
    entries = sorted([*files(depth), *names[:1]])
    for name in entries:
        if names and name == names[0]:
            paths.extend(chain_paths(join(top, name), names[1:], files, depth + 1))
        else:
            paths.append(join(top, name))
    return paths


class LargeAndDeep(ScanCase):
    @native_only
    def test_folder_of_100000_entries(self):
        # Names made in an order of their own, ten of them folders with a
        # file inside.
        numbers = list(range(100_000))
        random.Random(92).shuffle(numbers)
        big = os.path.join(self.top, self.folder(b"big"))
        folder = os.open(big, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for number in numbers:
                name = b"%x-%d" % (number * 2654435761 % 2**32, number)
                if number % 10_000 == 0:
                    os.mkdir(name, dir_fd=folder)
                    name += b"/inner.92b"
                out = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
                if number % 997 == 0 or name.endswith(b".92b"):
                    os.write(out, backup())
                os.close(out)
        finally:
            os.close(folder)
        self.assertEqual(len(os.listdir(big)), 100_000)
        one = self.scan_ok("-j1", "--format=json", "big")
        many = self.scan_ok("-j8", "--format=json", "big")
        self.assertEqual(one, many, "-j8 differs from -j1")
        paths = [os.path.join(self.top, exact_path(record)) for record in parse_json(one)]
        expected = list(reference_walk(big))
        self.assertEqual(len(expected), 100_000)
        self.assert_same_paths(paths, expected, "order")

    @native_only
    def test_path_over_4096_bytes(self):
        names = [b"%02d" % depth + b"n" * 198 for depth in range(24)]

        def files(depth):
            if depth < 18:
                return {}
            return {b"a.92b": backup(version=b"%d" % depth), b"b": b"short"}
        make_chain(self.top, [b"long", *names], lambda depth: files(depth - 1))
        expected = chain_paths(b"long", names, files)
        self.assertGreater(max(map(len, expected)), 4096 + 200)
        for jobs in ("-j1", "-j3"):
            with self.subTest(jobs=jobs):
                got = self.verdicts(jobs, "long")
                self.assert_same_paths([path for path, _, _ in got], expected, "order")
                self.assertEqual({(verdict, reason) for _, verdict, reason in got},
                                 {("backup", ""), ("not_backup", "too_short")})
        versions = [record["rom_version"] for record in self.records("long")
                    if record["verdict"] == "backup"]
        # A folder's name, digits first, sorts before the files beside it.
        self.assertEqual(versions, [str(depth) for depth in range(24, 17, -1)])

    def descriptor_tables(self, pid, tables, tasks_seen):
        """Samples, until the process ends, how many descriptors each of its
        tasks' tables holds (with tables of their own, each is separate)."""
        while True:
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                return
            counted = 0
            for task in tasks:
                try:
                    tables.append(len(os.listdir(f"/proc/{pid}/task/{task}/fd")))
                    counted += 1
                except OSError:
                    pass
            tasks_seen.append(counted)

    def walk_sampled(self, jobs, limit, expected):
        """Walks the deep tree at -jJOBS, reading slowly so that the sampler
        sees it in every state; the most descriptors any table held."""
        def lower_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        process = subprocess.Popen([*EMULATOR, SCAN, f"-j{jobs}", "--format=csv", "--no-header",
                                    "deep"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lower_limit if limit else None)
        self.addCleanup(process.kill)
        tables, tasks_seen = [], []
        sampler = threading.Thread(target=self.descriptor_tables,
                                   args=(process.pid, tables, tasks_seen))
        sampler.start()
        output = b""
        deadline = time.monotonic() + TIMEOUT
        while True:
            ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
            self.assertTrue(ready and time.monotonic() < deadline, "the walk takes too long")
            chunk = os.read(process.stdout.fileno(), 16384)
            if not chunk:
                break
            output += chunk
            time.sleep(0.001)
        stderr = process.stderr.read()
        status = process.wait(timeout=TIMEOUT)
        process.stdout.close()
        process.stderr.close()
        sampler.join(timeout=TIMEOUT)
        self.assertEqual((status, stderr), (0, b""), f"-j{jobs}, ulimit -n {limit}")
        rows = parse_csv(output)
        self.assert_same_paths([row[0] for row in rows], expected, "order")
        self.assertNotIn(b"error", [row[1] for row in rows])
        self.assertTrue(tables and max(tables) >= 3, "the sampler saw no descriptors")
        self.assertGreaterEqual(max(tasks_seen), jobs, "the sampler never saw the workers")
        return max(tables)

    @native_only
    def test_descriptors_bounded_however_deep(self):
        # 150 levels, the deepest past 4,096 bytes of path, and one of them
        # with files enough for more than one of a folder's pieces.
        names = [b"d%03d" % depth + b"x" * 26 for depth in range(150)]

        def files(depth):
            count = 600 if depth in (100, 149) else 10
            return {b"f%03d" % n: (backup() if n % 5 == 0 else b"") for n in range(count)}
        make_chain(self.top, [b"deep", *names], lambda depth: files(depth - 1) if depth else {})
        expected = chain_paths(b"deep", names, files)
        self.assertGreater(max(map(len, expected)), 4096)
        most = self.walk_sampled(2, 72, expected)
        self.assertLess(most, 64 + 4 * 2, "ulimit -n 72, -j2")
        most = self.walk_sampled(8, None, expected)
        self.assertLess(most, 64 + 4 * 8, "-j8")


def outcome(verdict, reason="", rom_type_byte=None):
    """What a record says of its file, as the race cases compare it."""
    return verdict, reason, rom_type_byte


BACKUP = outcome("backup", rom_type_byte=0x2C)
ENOENT = outcome("error", "ENOENT")


def race(name, action, acted_on, tree, records, status, target=""):
    """A race case: the shim's action on the name `acted_on`, the files of
    the tree (path: bytes), and for each record in order its path and the
    outcomes it may have. `target` is the link's target or the folder that
    is swapped in, below the run's folder."""
    return {"name": name, "action": action, "acted_on": acted_on, "tree": tree,
            "records": records, "status": status, "target": target}


def around(raced, outcomes, files=None):
    """Two backups, t/a.92b and t/z.92b, around t/`raced`, a file of 200
    bytes unless `files` say what is there instead."""
    return ({b"t/a.92b": backup(), b"t/z.92b": backup(),
             **(files or {b"t/" + raced: backup(200)})},
            [(b"t/a.92b", {BACKUP}), (b"t/" + raced, outcomes), (b"t/z.92b", {BACKUP})])


# Three chunks of 256 files, each reopening its folder by path.
SWAPPED = [b"t/f%03d.92b" % number for number in range(600)]


class Races(ScanCase):
    """Another program at work on the tree while it is walked, played by a
    preloaded shim: a file removed, cut short or replaced between its
    folder's listing and its open, a folder swapped for another between
    its listing and a later chunk's reopen, a file cut between its fstat
    and its read."""

    CASES = [
        race("removed", "remove", b"gone.92b",
             *around(b"gone.92b", {ENOENT}), status=1),
        race("truncated", "truncate", b"cut.92b",
             *around(b"cut.92b", {outcome("not_backup", "too_short")}), status=0),
        # What the open file turns out to be decides: a FIFO where the
        # listing saw a file is skipped, and the open does not wait for a
        # writer.
        race("fifo", "fifo", b"swapped.92b",
             *around(b"swapped.92b", {outcome("skipped", "fifo")}), status=0),
        # Inside a walk a link is not followed, even one that appears after
        # the listing: the open refuses it.
        race("link to a file", "symlink", b"swapped.92b",
             *around(b"swapped.92b", {outcome("error", "ELOOP")}), status=1,
             target="t/a.92b"),
        # Linux says ENOTDIR of a link opened as a folder.
        race("link to a folder", "symlink", b"sub",
             *around(b"sub", {outcome("error", "ELOOP"), outcome("error", "ENOTDIR")},
                     {b"t/sub/inner.92b": backup(), b"elsewhere/x.92b": backup()}),
             status=1, target="elsewhere"),
        # A chunk that reopens its folder checks that it is the folder
        # listed: the other one's files, of the same names, are never
        # judged. At -j1 the first chunk is judged through the listing's
        # own descriptor.
        race("folder swapped", "swap", b"t",
             {**{path: backup() for path in SWAPPED},
              **{b"other" + path[1:]: backup(83) for path in SWAPPED}},
             [(path, {BACKUP, ENOENT} if number < 256 else {ENOENT})
              for number, path in enumerate(SWAPPED)],
             status=1, target="other"),
        # The read gives fewer bytes than fstat promised: past them the
        # buffer still holds the head the same worker read just before,
        # whose ROM type byte must not show through. 200 bytes are a backup
        # without a ROM type byte.
        race("cut after fstat", "cut-after-stat", b"cut.92b",
             {b"t/a.92b": backup(rom_type=0x4C), b"t/cut.92b": backup()},
             [(b"t/a.92b", {outcome("backup", rom_type_byte=0x4C)}),
              (b"t/cut.92b", {outcome("backup")})],
             status=0),
    ]

    def setUp(self):
        super().setUp()
        if QUICK:
            self.skipTest("left out by --quick")
        if NO_PRELOAD:
            self.skipTest(NO_PRELOAD)
        if not RACE_SHIM:
            self.skipTest("no race shim given (--race-shim)")

    def test_each_race(self):
        for case in self.CASES:
            for jobs in ("-j1", "-j4"):
                with self.subTest(case["name"], jobs=jobs):
                    self.check_race(case, jobs)

    def check_race(self, case, jobs):
        run = self.dir / f"{case['name']}{jobs}".replace(" ", "-")
        for path, data in case["tree"].items():
            self.put(os.path.join(os.fsencode(run.name), path), data)
        marker = self.dir / f"acted-{run.name}"
        environment = dict(os.environ, LD_PRELOAD=RACE_SHIM,
                           TROBEK_RACE_NAME=case["acted_on"].decode(),
                           TROBEK_RACE_ACTION=case["action"], TROBEK_RACE_MARKER=str(marker),
                           TROBEK_RACE_TARGET=str(run / case["target"]) if case["target"] else "")
        result = self.run_scan(jobs, "--format=json", "t", env=environment, cwd=run)
        self.assertEqual(result.stderr, error_lines(parse_json(result.stdout)))
        self.assertTrue(marker.exists(), "the shim did not act")
        got = [(exact_path(record), outcome(record["verdict"], record["reason"] or "",
                                            record["rom_type_byte"]))
               for record in parse_json(result.stdout)]
        self.assert_same_paths([path for path, _ in got], [path for path, _ in case["records"]],
                               "records")
        unexpected = [(path, said) for (path, said), (_, meant) in zip(got, case["records"])
                      if said not in meant]
        if unexpected:
            self.fail(f"{len(unexpected)} records not as meant, the first: {unexpected[:3]}")
        self.assertEqual(result.returncode, case["status"])


class InjectedFaults(ScanCase):
    """Faults the system could give: each is an error record, and nothing
    else changes."""

    def setUp(self):
        super().setUp()
        if QUICK:
            self.skipTest("left out by --quick")
        # Every kind of verdict, in several folders, each a fair target.
        self.truth = {}
        for number in range(300):
            kind = number % 6
            data = [backup(), backup(signature=b"not TI92"), backup(marker=0), b"x" * 40,
                    backup(200), bytes(100)][kind]
            path = b"t/%d/f%03d" % (number % 7, number)
            self.put(path, data)
            self.truth[path] = ["backup", "not_backup", "not_backup", "not_backup", "backup",
                                "not_backup"][kind]
        self.order = [p[len(self.top) + 1:] for p in reference_walk(os.path.join(self.top, b"t"))]

    def well_formed(self, output):
        records = parse_json(output)
        for record in records:
            self.assertEqual([k for k in record if not k.endswith("_bytes")], KEYS)
            self.assertIn(record["verdict"], ("backup", "not_backup", "skipped", "error"))
        return [(exact_path(r), r["verdict"], r["reason"]) for r in records]

    def test_read_faults_with_fiu(self):
        if NO_PRELOAD or NO_FIU:
            self.skipTest(NO_PRELOAD or NO_FIU)
        if not on_path("fiu-run"):
            self.skipTest("fiu-run not found (Debian package fiu-utils)")
        # failinfo is the errno: without it fiu picks one at random, EINTR
        # among them.
        fiu = ["fiu-run", "-x", "-f", "", "-c",
               "enable_random name=posix/io/rw/pread,probability=0.5,failinfo=5"]
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                result = self.run_scan(jobs, "--format=json", "t", wrapper=fiu)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, error_lines(parse_json(result.stdout))))
                got = self.well_formed(result.stdout)
                self.assert_same_paths([path for path, _, _ in got], self.order, "order")
                faulted = [path for path, verdict, _ in got if verdict == "error"]
                self.assertTrue(faulted, "no read failed")
                self.assertLess(len(faulted), len(got), "every read failed")
                for path, verdict, reason in got:
                    if verdict == "error":
                        self.assertEqual(reason, "EIO", path)
                        self.assertGreaterEqual(os.path.getsize(os.path.join(self.top, path)), 84,
                                                f"{path!r} is too short to be read")
                    else:
                        self.assertEqual(verdict, self.truth[path], path)

    def test_read_faults_while_hashing(self):
        """A read that fails part way through a checksum, of a file whose
        head was read, makes the file's record that error: never a
        checksum of what was read before it."""
        if NO_PRELOAD or NO_FIU:
            self.skipTest(NO_PRELOAD or NO_FIU)
        if not on_path("fiu-run"):
            self.skipTest("fiu-run not found (Debian package fiu-utils)")
        for number in range(24):
            # Of three pieces and of one.
            self.put(b"h/f%02d" % number, bytes([number]) * (300000 if number % 2 else 400))
        fiu = ["fiu-run", "-x", "-f", "", "-c",
               "enable_random name=posix/io/rw/pread,probability=0.3,failinfo=5"]
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                result = self.run_scan(jobs, "--format=json", "--fields=size,sha256", "h",
                                       wrapper=fiu)
                records = parse_json(result.stdout)
                self.assertEqual((result.returncode, result.stderr), (1, error_lines(records)))
                self.assertEqual([exact_path(r) for r in records],
                                 [b"h/f%02d" % number for number in range(24)])
                verdicts = [record["verdict"] for record in records]
                self.assertIn("error", verdicts, "no read failed")
                self.assertIn("not_backup", verdicts, "every file had a read fail")
                for record in records:
                    path = os.path.join(self.top, exact_path(record))
                    if record["verdict"] == "error":
                        self.assertEqual((record["reason"], record["size"], record["sha256"]),
                                         ("EIO", None, None), path)
                    else:
                        self.assertEqual(record["sha256"], testenv.measures(path)["sha256"], path)

    def strace_run(self, call, error, jobs):
        """The scan under strace, failing every few calls of `call` past
        the ones the program makes before it reads its arguments."""
        traced = self.dir / "start-up"
        subprocess.run(["strace", "-f", "-qq", "-e", f"trace={call}", "-o", str(traced),
                        *EMULATOR, SCAN, "--version"], stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, env=TRACED, timeout=TIMEOUT, check=True)
        # Past the start-up's calls and the first PATH's own.
        start = traced.read_text().count(f"{call}(") + 3
        return self.run_scan(jobs, "--format=json", "t", wrapper=[
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
            "-e", f"inject={call}:error={error}:when={start}+5"], env=TRACED)

    def test_openat_and_getdents_fail_under_strace(self):
        if not on_path("strace"):
            self.skipTest("strace not found (Debian package strace)")
        folders = {b"t/%d" % n for n in range(7)} | {b"t"}
        for call, error in (("openat", "EACCES"), ("getdents64", "EIO")):
            for jobs in ("-j1", "-j4"):
                with self.subTest(call=call, jobs=jobs):
                    result = self.strace_run(call, error, jobs)
                    self.assertEqual((result.returncode, result.stderr),
                                     (1, error_lines(parse_json(result.stdout))))
                    got = self.well_formed(result.stdout)
                    paths = [path for path, _, _ in got]
                    self.assertEqual(len(set(paths)), len(paths), "a record twice")
                    ranked = {path: at for at, path in enumerate(self.order)}
                    errors = 0
                    for path, verdict, reason in got:
                        if verdict == "error":
                            errors += 1
                            self.assertEqual(reason, error, path)
                            if call == "getdents64":
                                self.assertIn(path, folders, "only a listing failed")
                        else:
                            self.assertEqual(verdict, self.truth[path], path)
                    self.assertTrue(errors)
                    files = [ranked[path] for path in paths if path not in folders]
                    self.assertEqual(files, sorted(files), "out of order")


class Output(ScanCase):
    def setUp(self):
        super().setUp()
        for number in range(3000):
            self.put(b"t/%d/file-with-a-long-name-%04d.92b" % (number % 10, number),
                     backup() if number % 3 else b"")

    def test_full_disk(self):
        with open("/dev/full", "wb") as full:
            result = self.run_scan("t", stdout=full)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"trobek-scan: error writing output: " +
                         os.strerror(errno.ENOSPC).encode() + b"\n")

    def test_help_and_version_that_cannot_be_written(self):
        close_output = lambda: os.close(1)
        for args in (["--help"], ["--version"]):
            with self.subTest(args=args, output="/dev/full"):
                with open("/dev/full", "wb") as full:
                    result = self.run_scan(*args, stdout=full)
                self.assertEqual((result.returncode, result.stderr),
                                 (2, b"trobek-scan: error writing output: " +
                                  os.strerror(errno.ENOSPC).encode() + b"\n"))
            with self.subTest(args=args, output="closed"):
                result = self.run_scan(*args, preexec_fn=close_output)
                self.assertEqual((result.returncode, result.stderr),
                                 (2, b"trobek-scan: error writing output: " +
                                  os.strerror(errno.EBADF).encode() + b"\n"))

    def test_closed_pipe_ends_quietly(self):
        """A reader gone ends the run by SIGPIPE; where SIGPIPE is ignored
        the failed write ends it with status 2, and silence all the same."""
        # More than the pipe holds and one piece of output besides: some
        # write comes after the reader has gone.
        self.assertGreater(len(self.scan_ok("t")), 128 * 1024)
        ignore = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        cases = [(["t"], None, -signal.SIGPIPE),
                 (["-j4", "--format=json", "t"], None, -signal.SIGPIPE),
                 (["t"], ignore, 2),
                 (["-j4", "--format=json", "t"], ignore, 2)]
        for args, before, status in cases:
            with self.subTest(args=args, sigpipe_ignored=before is not None):
                process = subprocess.Popen([*EMULATOR, SCAN, *args], cwd=self.dir,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, preexec_fn=before)
                self.addCleanup(process.kill)
                ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
                self.assertTrue(ready, "nothing written")
                self.assertTrue(process.stdout.readline())
                process.stdout.close()
                stderr = process.stderr.read()
                process.stderr.close()
                self.assertEqual(process.wait(timeout=TIMEOUT), status)
                self.assertEqual(stderr, b"")

    def test_progress_only_to_a_terminal_and_erased(self):
        # The output's pipe, left full for a while, holds the run up long
        # enough for an update to be due.
        shown, _, status = self.on_terminal("-q", "-j1", "t", stderr_too=True, hold=0.5)
        self.assertEqual((status, shown), (0, b""), "-q shows no progress")
        shown, _, status = self.on_terminal("-q", "--summary", "t", stderr_too=True, hold=0.5)
        self.assertEqual((status, shown), (0, SUMMARY_3000), "-q --summary: the summary alone")
        # What a count may say: the entries and backups of the walk so far.
        walked = [number for folder in range(10) for number in range(folder, 3000, 10)]
        backups_in_first = [0]
        for number in walked:
            backups_in_first.append(backups_in_first[-1] + (1 if number % 3 else 0))
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                shown, listed, status = self.on_terminal(jobs, "t", stderr_too=True, hold=0.5)
                self.assertEqual(status, 0)
                self.assertEqual(listed.count(b"\n"), 3000)
                self.assertRegex(shown, rb"\A(\r" + PROGRESS + rb"\x1b\[K)+\r\x1b\[K" +
                                 re.escape(SUMMARY_3000) + rb"\Z")
                counts = [(int(entries), int(backups)) for entries, backups in
                          re.findall(rb"(\d+) entries, (\d+) backups", shown)]
                self.assertEqual(counts, sorted(counts), "counts go back")
                for entries, backups in counts:
                    self.assertLessEqual(entries, 3000)
                    self.assertEqual(backups, backups_in_first[entries], f"at {entries} entries")
        # Standard output on the terminal: records there, no progress.
        shown, stderr, status = self.on_terminal("-j1", "t/0")
        self.assertEqual((status, stderr), (0, b""))

    def test_no_progress_among_the_records_on_one_terminal(self):
        """Standard error on the terminal that shows the records: a
        progress line would land among them. The terminal, read late, holds
        the run up long enough for an update to be due."""
        records = self.scan_ok("-j1", "t")
        self.assertGreater(len(records), 200 * 1024, "more than the terminal holds")
        shown, _, status = self.on_terminal("-j1", "t", both=True, hold=0.5)
        self.assertEqual(status, 0)
        at = shown.find(b"trobek-scan:")
        self.assertEqual(at, -1, f"a progress line among the records: {shown[at - 40:at + 80]!r}")
        self.assertEqual(shown, records)


    def test_error_lines_among_progress(self):
        """The progress line is erased before an error's line and drawn
        again after it; a line too wide for the terminal is cut, and an
        interrupt erases it."""
        missing = b"trobek-scan: missing.92b: " + os.strerror(errno.ENOENT).encode() + b"\n"
        summary = SUMMARY_3000.replace(b"0 errors", b"1 errors").replace(b"3000 entries",
                                                                        b"3001 entries")
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                shown, _, status = self.on_terminal(jobs, "t", "missing.92b", stderr_too=True,
                                                    hold=0.5)
                self.assertEqual(status, 1)
                self.assertRegex(shown, rb"\A(\r" + PROGRESS + rb"\x1b\[K)+\r\x1b\[K" +
                                 re.escape(missing) + rb"\r" + PROGRESS + rb"\x1b\[K\r\x1b\[K" +
                                 re.escape(summary) + rb"\Z")

    @native_only
    def test_narrow_terminal_and_interrupt(self):
        """On 40 columns, then 30 after the window changed, each line is cut
        to one column less, so that it never wraps; SIGINT erases it and
        ends the run as before. Standard output, read slowly, keeps the run
        going."""
        controller, end = pty.openpty()
        tty.setraw(end)
        width = lambda columns: fcntl.ioctl(controller, termios.TIOCSWINSZ,
                                            struct.pack("HHHH", 50, columns, 0, 0))
        width(40)
        process = subprocess.Popen([SCAN, "-j2", "t"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=end)
        os.close(end)
        self.addCleanup(os.close, controller)
        self.addCleanup(process.kill)
        reading = threading.Thread(target=lambda: [time.sleep(0.02) for _ in
                                                   iter(lambda: process.stdout.read(512), b"")])
        reading.start()
        shown = b""

        def until(pattern, what):
            nonlocal shown
            deadline = time.monotonic() + TIMEOUT
            while not re.search(pattern, shown):
                ready, _, _ = select.select([controller], [], [], deadline - time.monotonic())
                self.assertTrue(ready, f"no {what} in {TIMEOUT} s: {shown[-200:]!r}")
                try:
                    chunk = os.read(controller, 4096)
                except OSError:
                    chunk = b""
                self.assertTrue(chunk, f"the run ended before {what}: {shown[-200:]!r}")
                shown += chunk

        until(rb"\x1b\[K", "progress line")
        width(30)
        process.send_signal(signal.SIGWINCH)
        at = len(shown)
        until(rb"\r[^\r]{29}\x1b\[K", "line on 30 columns")
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=TIMEOUT), -signal.SIGINT)
        reading.join(TIMEOUT)
        while select.select([controller], [], [], 0)[0]:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        self.assertTrue(shown.endswith(b"\r\x1b[K"), f"the line left behind: {shown[-80:]!r}")
        drawn = lambda part: re.findall(rb"\r([^\r]*)\x1b\[K", part)
        before, after = drawn(shown[:at]), drawn(shown[at:-len(b"\r\x1b[K")])
        for line in before + after:
            self.assertRegex(line, rb"\Atrobek-scan: \d+ entries, ")
        self.assertEqual({len(line) for line in before}, {39})
        # Lines drawn before the signal came may follow it, none after.
        widths = [len(line) for line in after]
        self.assertIn(29, widths)
        self.assertEqual(set(widths[widths.index(29):]), {29})


class Diagnostics(ScanCase):
    """What a run says on standard error beside its records: each error
    with its path, where find puts it, and the summary's counts, both
    against the records."""

    def setUp(self):
        super().setUp()
        self.put(b"t/a.92b", backup())
        self.put(b"t/b.92b", backup(version=b"2.0"))
        self.put(b"t/c\x1b[2J.92b", backup(version=b"1.0\x1b]0;x\x07"))
        self.put(b"t/d.92b", backup(version=b"1.12"))
        self.put(b"t/e.bin", b"x" * 100)
        self.put(b"t/sub/f.92b", backup(version=b"\xce\xb1"))
        self.put(b"t/sub/g.bin", b"")
        self.put(b"t/sub/h.92b", backup(version=b"\xff1"))
        os.mkfifo(os.path.join(self.top, b"t/sub/fifo"))
        self.link(b"t/sub/self\x9b", b"self\x9b")
        self.link(b"t/sub/up", "..")
        self.paths = [b"t", b"gone.92b", b"gone\x1b[31m\\.92b"]

    def expected(self, records, summed):
        """The error lines of JSON records, in order, and their summary."""
        said = error_lines(records)
        if not summed:
            return said
        verdicts = collections.Counter(record["verdict"] for record in records)
        said += b"trobek-scan: %d entries: %d backups, %d not backups, %d skipped, %d errors\n" % (
            len(records), verdicts["backup"], verdicts["not_backup"], verdicts["skipped"],
            verdicts["error"])
        versions = collections.Counter(
            base64.b64decode(record["rom_version_bytes"]) if "rom_version_bytes" in record
            else record["rom_version"].encode() for record in records
            if record["verdict"] == "backup")
        for version in sorted(versions):
            said += b"trobek-scan: ROM version %s: %d backups\n" % (escaped(version),
                                                                   versions[version])
        return said

    def test_summary_counts_the_records(self):
        for jobs in ("-j1", "-j4"):
            for args in ([], ["-L"], ["--backups-only"], ["-q"]):
                with self.subTest(jobs=jobs, args=args):
                    result = self.run_scan(jobs, *args, "--summary", "--format=json",
                                           *self.paths)
                    self.assertEqual(result.returncode, 1)
                    records = self.records(jobs, *[a for a in args if a != "--backups-only"],
                                           *self.paths, status=1)
                    if "--backups-only" not in args:
                        self.assertEqual(parse_json(result.stdout), records)
                    self.assertEqual(result.stderr, self.expected(records, True))
                    self.assertIn(b"skipped", result.stderr)
        result = self.run_scan("t", *self.paths[1:])
        self.assertEqual(result.stderr, self.expected(self.records(*self.paths, status=1), False),
                         "no summary unless asked or on a terminal")

    def test_error_lines_wherever_the_records_go(self):
        # With -L the link to itself is an error inside the walk.
        expected = self.expected(self.records("-L", *self.paths, status=1), False)
        self.assertEqual(expected.count(b"\n"), 3)
        for args in ([], ["--backups-only"], ["--print0"], ["--format=csv"], ["-j4"]):
            with self.subTest(args=args):
                with open(self.dir / "out", "wb") as out:
                    result = self.run_scan("-L", *args, *self.paths, stdout=out)
                self.assertEqual((result.returncode, result.stderr), (1, expected))
        # One terminal: an error shown among the records is not said again,
        # but said where the records leave it out.
        listing = self.scan_ok("-L", *self.paths, status=1)
        shown, _, status = self.on_terminal("-L", *self.paths, both=True)
        self.assertEqual((status, shown), (1, listing))
        backups = self.scan_ok("-L", "--backups-only", *self.paths, status=1)
        shown, _, status = self.on_terminal("-L", "--backups-only", *self.paths, both=True)
        self.assertEqual((status, shown), (1, backups + expected))


def write_zip(path, members, stored_names=None):
    """A zip of (name, bytes, compression) at `path`, made by Python's
    zipfile with the times fixed; `stored_names` then puts other bytes of
    the same length in the place of a name, in both of its headers, for
    names that zipfile would not write as they are."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, compression in members:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = compression
            archive.writestr(info, data)
    data = pathlib.Path(path).read_bytes()
    for written, stored in (stored_names or {}).items():
        assert len(written) == len(stored) and data.count(written) == 2
        data = data.replace(written, stored)
    pathlib.Path(path).write_bytes(data)


def corrupt_deflate(path, name):
    """The deflated data of member `name` made into a block of a reserved
    type: a stream no inflater takes, its local header and sizes intact."""
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(name)
    data = bytearray(pathlib.Path(path).read_bytes())
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    data[start:start + info.compress_size] = b"\xFF" * info.compress_size
    pathlib.Path(path).write_bytes(bytes(data))


STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED


class Archives(ScanCase):
    """-z: the members of an archive as records after its own, in every
    format, counted and said as files are, and the options that bound it."""

    def setUp(self):
        super().setUp()
        os.makedirs(self.dir / "t")
        write_zip(self.dir / "t/a.zip", [
            ("b.92b", backup(), DEFLATED),
            ("c#d.92b", backup(version=b"2.0"), STORED),
            ("line\nfeed.92b", backup(300), STORED),
            ("X.92b", b"x" * 100, STORED),
            ("sub/e.92b", backup(), STORED),
            ("sub/f.bin", b"y" * 90, STORED),
        ], stored_names={b"X.92b": b"\xFF.92b"})
        self.put(b"t/plain.92b", backup())
        self.put(b"t/tiny", b"z" * 17)

    def test_options_and_misuse(self):
        refused = [
            (["--archive-depth=2", "t"], b"--archive-depth bounds what -z opens"),
            (["--archive-max-bytes=1M"], b"--archive-max-bytes bounds what -z opens"),
            (["--archive-dep", "2"], b"--archive-dep bounds"),
            (["-z", "--print0"], b"--print0 writes paths to open"),
            (["--print0", "--archive-types=zip"], b"not with -z"),
            (["-z", "--archive-depth=0"], b"--archive-depth takes a whole number from 1"),
            (["-z", "--archive-depth=x"], b"x"),
            (["-z", "--archive-depth=65"], b"from 1 to 64"),
            (["-z", "--archive-max-bytes=0"], b"--archive-max-bytes takes a number of bytes"),
            (["-z", "--archive-max-bytes=1T"], b": 1T"),
            (["-z", "--archive-max-bytes=K"], b": K"),
            (["-z", "--archive-max-bytes=1k"], b": 1k"),
            (["-z", "--archive-max-bytes=-1"], b": -1"),
            (["-z", "--archive-max-bytes=17179869184G"], b": 17179869184G"),
            (["-z", "--archive-max-bytes=18446744073709551616"], b"18446744073709551616"),
            (["--archive-types=rar"], b"--archive-types takes zip, tar or gzip, not: rar"),
            (["--archive-types=zip,zip"], b"--archive-types names a kind twice: zip"),
            (["--archive-types="], b"--archive-types takes"),
            (["--archive-types=zip,"], b"--archive-types takes"),
            (["--archives=yes"], b"--archives"),
            (["--archive"], b"ambiguous option: --archive"),
        ]
        for args, named in refused:
            with self.subTest(args=args):
                result = self.run_scan(*args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                first, *rest = result.stderr.split(b"\n", 1)
                self.assertTrue(first.startswith(b"trobek-scan: "), result.stderr)
                self.assertIn(named, first)
                self.assertEqual(rest, [USAGE + TRY_HELP])
        inside = self.scan_ok("-z", "t")
        self.assertIn(b"t/a.zip#b.92b: TI-92 backup", inside)
        same = [["--archives"], ["--archive-types=gzip,zip,tar"], ["-z", "--archive-depth=3"],
                ["-z", "--archive-max-bytes=4G"], ["--archive-max-bytes=4194304K", "-z"],
                ["--archive-types=zip", "--archive-depth=1", "-z"]]
        for args in same:
            with self.subTest(args=args):
                self.assertEqual(self.scan_ok(*args, "t"), inside)
        # Kinds not asked for are not opened; nor is anything without -z.
        for args in (["--archive-types=tar,gzip"], []):
            with self.subTest(args=args):
                self.assertEqual(self.scan_ok(*args, "t"), b"".join(
                    line + b"\n" for line in inside.splitlines() if b"#" not in line))
        help_text = self.scan_ok("--help")
        for option in (b"-z", b"--archives", b"--archive-types", b"--archive-depth",
                       b"--archive-max-bytes"):
            self.assertIn(option, help_text)

    # The members' records in each format: (path, member) as stored.
    MEMBERS = [(b"t/a.zip", None), (b"t/a.zip#b.92b", b"b.92b"),
               (b"t/a.zip#c#d.92b", b"c#d.92b"), (b"t/a.zip#line\nfeed.92b", b"line\nfeed.92b"),
               (b"t/a.zip#sub/e.92b", b"sub/e.92b"), (b"t/a.zip#sub/f.bin", b"sub/f.bin"),
               (b"t/a.zip#\xFF.92b", b"\xFF.92b"), (b"t/plain.92b", None), (b"t/tiny", None)]

    def test_formats(self):
        records = self.records("-z", "t")
        self.assertEqual([(exact_path(r), r["verdict"], r["reason"]) for r in records],
                         [(b"t/a.zip", "not_backup", "no_signature"),
                          (b"t/a.zip#b.92b", "backup", None),
                          (b"t/a.zip#c#d.92b", "backup", None),
                          (b"t/a.zip#line\nfeed.92b", "backup", None),
                          (b"t/a.zip#sub/e.92b", "backup", None),
                          (b"t/a.zip#sub/f.bin", "not_backup", "no_signature"),
                          (b"t/a.zip#\xFF.92b", "not_backup", "no_signature"),
                          (b"t/plain.92b", "backup", None),
                          (b"t/tiny", "not_backup", "too_short")])
        for record, (path, member) in zip(records, self.MEMBERS):
            with self.subTest(path=path):
                keys = list(record)
                if member is None:
                    self.assertNotIn("member", record)
                    continue
                # Right after the path and its bytes, with its own bytes
                # under the same rule.
                at = keys.index("member")
                self.assertEqual(keys[at - 1], "path_bytes" if b"\xFF" in path else "path")
                self.assertEqual(keys[at + 1], "member_bytes" if b"\xFF" in member else "verdict")
                exact = (base64.b64decode(record["member_bytes"]) if "member_bytes" in record
                         else record["member"].encode())
                self.assertEqual(exact, member)
        self.assertEqual(records[2]["rom_version"], "2.0")
        text = self.scan_ok("-z", "t").splitlines()
        self.assertEqual([line.split(b": ")[0] for line in text],
                         [escaped(path) for path, _ in self.MEMBERS])
        rows = parse_csv(self.scan_ok("-z", "--format=csv", "t"))
        self.assertEqual(rows[0], HEADER.rstrip(b"\r\n").split(b","))
        self.assertEqual([row[0] for row in rows[1:]], [path for path, _ in self.MEMBERS])
        self.assertEqual({len(row) for row in rows}, {len(KEYS)})
        self.assertEqual(rows[2], [b"t/a.zip#b.92b", b"backup", b"1.12", INTERNAL, b"128 Kb",
                                   b"44", b"1", b""])

    def test_member_errors_counted_and_said(self):
        write_zip(self.dir / "t/bad.zip", [("good.92b", backup(), STORED),
                                          ("worse.92b", backup(), DEFLATED),
                                          ("z.92b", backup(), STORED)])
        corrupt_deflate(self.dir / "t/bad.zip", "worse.92b")
        said = b"trobek-scan: t/bad.zip#worse.92b: archive_corrupt\n"
        for args in ([], ["--backups-only"], ["--format=csv"], ["-j4"]):
            with self.subTest(args=args):
                result = self.run_scan("-z", *args, "t/bad.zip", "t/plain.92b")
                self.assertEqual((result.returncode, result.stderr), (1, said))
        self.assertIn(b"t/bad.zip#worse.92b: error (archive_corrupt)\n",
                      self.scan_ok("-z", "t/bad.zip", status=1))
        self.assertEqual(self.verdicts("-z", "t/bad.zip", status=1)[1:],
                         [(b"t/bad.zip#good.92b", "backup", ""),
                          (b"t/bad.zip#worse.92b", "error", "archive_corrupt"),
                          (b"t/bad.zip#z.92b", "backup", "")])
        result = self.run_scan("-z", "--summary", "t")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, said + b"trobek-scan: 13 entries: 7 backups, "
                         b"5 not backups, 0 skipped, 1 errors\n"
                         b"trobek-scan: ROM version 1.12: 6 backups\n"
                         b"trobek-scan: ROM version 2.0: 1 backups\n")

    def test_options_inside_archives(self):
        backups = [path for path, verdict, _ in self.verdicts("-z", "t") if verdict == "backup"]
        self.assertEqual([p for p, _, _ in self.verdicts("-z", "--backups-only", "t")], backups)
        self.assertEqual(self.scan_ok("-z", "--backups-only", "t").count(b"#"), 5)
        # A member's names are matched one by one, a folder's leaving out
        # what is below it.
        kept = [p for p, _, _ in self.verdicts("-z", "--exclude=sub", "--iexclude=C#*", "t")]
        self.assertEqual(kept, [b"t/a.zip", b"t/a.zip#b.92b", b"t/a.zip#line\nfeed.92b",
                                b"t/a.zip#\xFF.92b", b"t/plain.92b", b"t/tiny"])
        self.assertEqual([p for p, _, _ in self.verdicts("-z", "--exclude=a.zip", "t")],
                         [b"t/plain.92b", b"t/tiny"])
        # Folders on disk only: what the zip holds below its own folders is
        # there at any --max-depth that reaches the zip.
        self.assertEqual([p for p, _, _ in self.verdicts("-z", "--max-depth=1", "t")],
                         [path for path, _ in self.MEMBERS])
        self.assertEqual(self.verdicts("-z", "--max-depth=0", "t"), [])
        fields = self.records("-z", "--fields=size,modified,md5", "t/a.zip")
        self.assertEqual([(r["size"], r["modified"], r["md5"]) for r in fields[1:]],
                         [(400, "2020-01-02T03:04:06Z", None), (400, "2020-01-02T03:04:06Z", None),
                          (300, "2020-01-02T03:04:06Z", None), (400, "2020-01-02T03:04:06Z", None),
                          (90, "2020-01-02T03:04:06Z", None), (100, "2020-01-02T03:04:06Z", None)])
        self.assertEqual(fields[0]["size"], os.path.getsize(self.dir / "t/a.zip"))
        self.assertIsNotNone(fields[0]["md5"])

    def test_same_bytes_whatever_the_jobs(self):
        self.folder(b"t/many")
        for number in range(40):
            members = [(f"m{member}.92b", backup(version=b"%d" % number), STORED)
                       for member in range(5)]
            members.append(("bad.92b", backup(), DEFLATED))
            write_zip(self.dir / f"t/many/z{number:02}.zip", members)
            corrupt_deflate(self.dir / f"t/many/z{number:02}.zip", "bad.92b")
            self.put(b"t/many/f%02d.92b" % number, backup())
        for form in ("text", "json"):
            with self.subTest(form=form):
                runs = [self.run_scan("-z", jobs, f"--format={form}", "t") for jobs in
                        ("-j1", "-j16", "-j3")]
                self.assertEqual(runs[0].stdout.count(b"#bad.92b"), 40)
                for run in runs:
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (1, runs[0].stdout, runs[0].stderr))


class CallCounts(ScanCase):
    """At one worker: per folder openat, fstat, getdents64 until empty and
    close; per file openat, fstat, one pread64 and close; nothing more."""

    @native_only
    def test_no_more_calls_than_the_floor(self):
        if not on_path("strace"):
            self.skipTest("strace not found (Debian package strace)")
        for number in range(1000):
            self.put(b"t/%d/f%03d" % (number % 10, number), backup() if number % 2 else b"x" * 200)
        self.folder(b"empty")

        def counts(path):
            summary = self.dir / "summary"
            self.scan_ok("-j1", path, wrapper=["strace", "-f", "-c", "-o", str(summary)],
                         stdout=subprocess.DEVNULL, env=TRACED)
            calls = {}
            for line in summary.read_text().splitlines():
                fields = line.split()
                if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                    calls[fields[-1]] = int(fields[3])
            return calls

        tree, empty = counts("t"), counts("empty")
        extra = {name: tree.get(name, 0) - empty.get(name, 0) for name in set(tree) | set(empty)}
        # A sanitizer's runtime learns whether memory can be read by writing
        # it into a pipe of its own: a pipe, a write and two closes each
        # time, none of them the program's, which makes no pipe.
        probes = extra.pop("pipe2", 0)
        extra["close"] = extra.get("close", 0) - 2 * probes
        extra["write"] = extra.get("write", 0) - probes
        files, folders = 1000, 10
        stat_calls = sum(extra.pop(name, 0) for name in ("fstat", "fstat64", "newfstatat",
                                                         "fstatat64", "statx"))
        bounds = {
            "openat": files + folders,
            "close": files + folders,
            "pread64": files,
            # 100 entries to a folder: one request, and one that finds the end.
            "getdents64": 2 * folders,
        }
        for name, bound in bounds.items():
            self.assertLessEqual(extra.pop(name, 0), bound, name)
        self.assertLessEqual(stat_calls, files + folders, "fstat")
        # Memory from the system, which a sanitizer's allocator asks for in
        # more pieces: far fewer requests than files.
        memory = sum(extra.pop(name, 0) for name in ("mmap", "mmap2", "munmap", "brk", "madvise",
                                                     "mprotect"))
        self.assertLess(memory, files // 10, "memory requests")
        # The output's few writes, and nothing more.
        self.assertLessEqual(sum(extra.values()), 8, f"other calls: {extra}")


class Reads(ScanCase):
    """Each regular file opened read-only, without becoming a terminal or
    waiting on a writer, and not through a link inside a walk; then one
    read of min(size, 362) bytes at 0, none under 84 bytes, and 362 bytes
    of a file whose size reads 0."""

    @native_only
    def test_one_read_of_each_head(self):
        if not on_path("strace"):
            self.skipTest("strace not found (Debian package strace)")
        sizes = {b"empty": 0, b"s083": 83, b"s084": 84, b"s200": 200, b"s361": 361, b"s362": 362,
                 b"s400": 400, b"s5000": 5000, b"s090": 90}
        for name, size in sizes.items():
            self.put(b"t/" + (b"sub/" if name == b"s090" else b"") + name, backup(size)[:size])
        opened = re.compile(rb'openat\((?:AT_FDCWD|\d+), "([^"]*)", ([A-Z_|]+)(?:, \d+)?\) = (\d+)')
        read = re.compile(rb"pread64\((\d+), [^,]*, (\d+), (\d+)\)")
        for follow in ([], ["-L"]):
            with self.subTest(follow=follow):
                traced = self.dir / "traced"
                self.scan_ok("-j1", *follow, "t", "/proc/version", env=TRACED, wrapper=[
                    "strace", "-f", "-qq", "-s", "0", "-e", "trace=openat,pread64", "-o",
                    str(traced)])
                names, flags, reads = {}, {}, {}
                for line in traced.read_bytes().splitlines():
                    if found := opened.search(line):
                        name = os.path.basename(found[1])
                        names[found[3]] = name
                        flags[name] = set(found[2].split(b"|"))
                    elif found := read.search(line):
                        reads.setdefault(names.get(found[1]), []).append(
                            (int(found[2]), int(found[3])))
                for name, size in {**sizes, b"version": 0}.items():
                    self.assertLessEqual({b"O_RDONLY", b"O_NOCTTY", b"O_NONBLOCK"}, flags[name],
                                         name)
                    inside = name != b"version"
                    self.assertEqual(b"O_NOFOLLOW" in flags[name], inside and not follow, name)
                    wanted = [] if 0 < size < 84 else [(min(size, 362) or 362, 0)]
                    self.assertEqual(reads.get(name, []), wanted, name)
                self.assertIn(b"O_DIRECTORY", flags[b"sub"])
                self.assertEqual(b"O_NOFOLLOW" in flags[b"sub"], not follow, "sub")
        # With -z, one read of the first 512 bytes for anything of 18 bytes
        # or more; what follows, for a file neither a tar nor a gzip, is at
        # most a look at its end for a zip's end record.
        self.put(b"t/s017", b"x" * 17)
        self.put(b"t/s018", b"x" * 18)
        self.put(b"t/s600", b"x" * 600)
        sizes.update({b"s017": 17, b"s018": 18, b"s600": 600})
        traced = self.dir / "traced"

        def reads_of(args):
            """The reads of each file's name in a traced run of -j1."""
            self.scan_ok("-j1", *args, env=TRACED, wrapper=[
                "strace", "-f", "-qq", "-s", "0", "-e", "trace=openat,pread64", "-o", str(traced)])
            names, reads = {}, {}
            for line in traced.read_bytes().splitlines():
                if found := opened.search(line):
                    names[found[3]] = os.path.basename(found[1])
                elif found := read.search(line):
                    reads.setdefault(names.get(found[1]), []).append(
                        (int(found[2]), int(found[3])))
            return reads

        reads = reads_of(["-z", "t", "/proc/version"])
        for name, size in {**sizes, b"version": 0}.items():
            with self.subTest(name=name, archives=True):
                got = reads.get(name, [])
                if 0 < size < 18:
                    self.assertEqual(got, [])
                    continue
                self.assertEqual(got[:1], [(min(size, 512) or 512, 0)])
                self.assertLessEqual(len(got), 2)
                for length, offset in got[1:]:
                    self.assertEqual(offset + length, size, "a look at the end")
        # Without zip among the kinds, no look at the end either.
        reads = reads_of(["--archive-types=tar,gzip", "t"])
        for name, size in sizes.items():
            with self.subTest(name=name, archives="tar,gzip"):
                wanted = [] if 0 < size < 18 else [(min(size, 512) or 512, 0)]
                self.assertEqual(reads.get(name, []), wanted)


class HandOver(ScanCase):
    """The main thread and the workers handing tasks over, many times over."""

    def test_same_records_in_many_runs_at_many_jobs(self):
        if QUICK:
            self.skipTest("left out by --quick")
        # ThreadSanitizer's build takes many times as long a run.
        with open(SCAN, "rb") as program:
            budget = 60 if b"__tsan_init" in program.read() else 10
        files = hand_over_runs.write_tree(self.dir)
        ran = hand_over_runs.repeat_runs(self, [SCAN], files, runs=200, budget=budget,
                                         cwd=self.dir)
        self.assertGreater(ran, 0, f"no run at -j2 or more in {budget} s")


def main():
    global SCAN, TROBEK, EMULATOR, QUICK, RACE_SHIM, NO_PRELOAD, NO_FIU, NO_LIMITS, VERSION
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan", required=True, help="trobek-scan")
    parser.add_argument("--trobek", required=True, help="trobek, the answer for each file")
    parser.add_argument("--emulator", default="",
                        help="command put in front of the programs; words split as a shell "
                             "would, or by ';' as CMake lists them")
    parser.add_argument("--quick", action="store_true",
                        help="only the cases that need no native run and take little time")
    parser.add_argument("--race-shim", help="the race cases' preload library")
    parser.add_argument("--no-preload", metavar="WHY", help="no preload library may be used")
    parser.add_argument("--no-fiu", metavar="WHY", help="fiu's preload library may not be used")
    parser.add_argument("--no-limits", metavar="WHY",
                        help="the program may not run under a limit on processes or memory")
    parser.add_argument("--expect-version", help="the version --version must show")
    args, rest = parser.parse_known_args()
    SCAN = str(pathlib.Path(args.scan).resolve())
    TROBEK = str(pathlib.Path(args.trobek).resolve())
    EMULATOR = [word for part in args.emulator.split(";") for word in shlex.split(part)]
    testenv.use(SCAN, EMULATOR)
    QUICK = args.quick
    RACE_SHIM = str(pathlib.Path(args.race_shim).resolve()) if args.race_shim else None
    NO_PRELOAD = args.no_preload
    NO_FIU = args.no_fiu
    NO_LIMITS = args.no_limits
    VERSION = args.expect_version
    testenv.run_cases(rest)


if __name__ == "__main__":
    main()
