#!/usr/bin/env python3
"""Runs the Windows trobek-scan.exe (under Wine here) on trees written here
and compares what it writes, byte for byte, with the records meant: paths
joined by a backslash, written as it is; names outside ASCII and outside
the ANSI code page, and a letter of two UTF-16 units; a path past 260
characters; lists of paths in UTF-8; standard output exact on a pipe, and
a console shown what it should; exit statuses.

    windows_cases.py --scan PATH --emulator CMD [unittest arguments, e.g. -v]

What a Windows folder cannot hold (FIFOs, sockets, devices, names with
controls or backslashes) and what Wine does not give (symbolic links,
another user, file names with an unpaired surrogate) are tested elsewhere:
the POSIX suite, run_scan.py, and the unit tests of the UTF-16 conversion.
"""

import argparse
import collections
import csv
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from make_sample import backup  # noqa: E402
import terminal  # noqa: E402
import testenv  # noqa: E402
from testenv import ASKED, KEYS, TIMEOUT, parse_json  # noqa: E402

import hand_over_runs  # noqa: E402

SCAN = None
EMULATOR = []

# The shared words as the Windows program writes them, as text; its usage
# ends each line in CR LF, as standard error is a text stream.
INTERNAL = testenv.INTERNAL.decode()
EXTERNAL = testenv.EXTERNAL.decode()
USAGE = (testenv.USAGE + testenv.TRY_HELP).decode().replace("\n", "\r\n")

# name below t/: its bytes, and (verdict, reason) or the facts of a backup:
# (ROM version, ROM type, RAM size, ROM type byte, RAM size code).
TREE = {
    "backup.92b": (backup(), ("1.12", INTERNAL, "128 Kb", 0x2C, 0x01)),
    "external.92b": (backup(362, version=b"2.11", rom_type=0x43, ram_size=0x03),
                     ("2.11", EXTERNAL, "256 Kb", 0x43, 0x03)),
    # No byte at 361: no ROM type byte, an unknown ROM type.
    "short361.92b": (backup(361, version=b"B1.0"), ("B1.0", "unknown", "128 Kb", None, 0x01)),
    "len83.92b": (backup(83), ("not_backup", "too_short")),
    "nosig.bin": (backup(signature=b"**TI89**"), ("not_backup", "no_signature")),
    "nomark.bin": (backup(marker=0x1E), ("not_backup", "no_backup_marker")),
    "com,ma and space.92b": (backup(), ("1.12", INTERNAL, "128 Kb", 0x2C, 0x01)),
    # In the ANSI code page (1252) and out of it: a narrow call would find
    # neither the folder nor the file.
    "café.92b": (backup(version=b"1.0a"), ("1.0a", INTERNAL, "128 Kb", 0x2C, 0x01)),
    "日本語/ελληνικά.92b": (backup(ram_size=0x03), ("1.12", INTERNAL, "256 Kb", 0x2C, 0x03)),
    "sub/\U0001F642.bin": (b"x" * 100, ("not_backup", "no_signature")),
    "sub/deep/hello.txt": (b"hello\n", ("not_backup", "too_short")),
    # Checksums read it in three pieces, the last one short.
    "big.bin": (bytes(range(256)) * 1200 + b"end", ("not_backup", "no_signature")),
}


def record(path, meant):
    """The record meant for `path`, as a dictionary of the JSON's values."""
    fields = dict.fromkeys(KEYS)
    fields["path"] = path
    if len(meant) == 2:
        fields["verdict"], fields["reason"] = meant
    else:
        fields["verdict"] = "backup"
        (fields["rom_version"], fields["rom_type"], fields["ram_size"], fields["rom_type_byte"],
         fields["ram_size_code"]) = meant
    return fields


def as_text(fields):
    path = fields["path"]
    if fields["verdict"] == "backup":
        return (f"{path}: TI-92 backup, ROM version {fields['rom_version']}, "
                f"{fields['rom_type']}, {fields['ram_size']}\n")
    return f"{path}: not a backup ({fields['reason']})\n"


def as_csv(records, header=True, keys=KEYS):
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n")
    if header:
        writer.writerow(keys)
    for fields in records:
        writer.writerow(["" if fields[key] is None else fields[key] for key in keys])
    return out.getvalue()


def as_json(records):
    return "".join(json.dumps(fields, ensure_ascii=False, separators=(",", ":")) + "\n"
                   for fields in records)


def walk_order(top):
    """The names below `top`, files only, by the UTF-8 bytes of each
    folder's names, depth first, joined by the backslash."""
    for name in sorted(os.listdir(top), key=os.fsencode):
        below = os.path.join(top, name)
        if os.path.isdir(below):
            yield from (name + "\\" + inner for inner in walk_order(below))
        else:
            yield name


class WindowsCase(testenv.ScanCase):
    """The shared case, its output read as the UTF-8 text it must be."""

    prefix = "trobek-scan-win-"

    def scan_ok(self, *args, status=0, **kwargs):
        """What a run wrote on standard output, as text, when it ended with
        `status` and said nothing on standard error."""
        return super().scan_ok(*args, status=status, **kwargs).decode("utf-8")

    def records(self, *args, status=0, **kwargs):
        return parse_json(super().scan_ok("--format=json", *args, status=status, **kwargs))


class Formats(WindowsCase):
    """The mixed tree in each format, exactly: one line feed ends a text or
    JSON line, CR LF a CSV one, never CR CR LF."""

    def setUp(self):
        super().setUp()
        for name, (data, _) in TREE.items():
            self.put("t/" + name, data)
        (self.dir / "t" / "empty").mkdir()
        names = list(walk_order(self.dir / "t"))
        self.assertEqual(sorted(names), sorted(name.replace("/", "\\") for name in TREE))
        self.meant = [record("t\\" + name, TREE[name.replace("\\", "/")][1]) for name in names]

    def test_each_format_exactly(self):
        cases = [
            ([], "".join(as_text(fields) for fields in self.meant)),
            (["--format=csv"], as_csv(self.meant)),
            (["--format=csv", "--no-header"], as_csv(self.meant, header=False)),
            (["--format=json"], as_json(self.meant)),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                for jobs in ("-j1", "-j4"):
                    self.assertEqual(self.scan_ok(jobs, *args, "t"), expected, jobs)

    def test_backups_only_and_print0(self):
        backups = [fields for fields in self.meant if fields["verdict"] == "backup"]
        self.assertEqual(self.scan_ok("--backups-only", "t"),
                         "".join(as_text(fields) for fields in backups))
        self.assertEqual(self.scan_ok("--print0", "t"),
                         "".join(fields["path"] + "\0" for fields in backups))

    def test_fields(self):
        """--fields as on Linux, from CNG and the file's own time: each
        value against os.stat and coreutils' sums, in each format, at any
        -j; none for an error."""
        os.utime(self.dir / "t" / "backup.92b", (1798204056, 1798204056))
        meant = []
        for fields in self.meant:
            values = testenv.measures(self.dir / fields["path"].replace("\\", "/"))
            meant.append({**fields, **{key: values[key] for key in ASKED}})
        self.assertIn("2026-12-25T13:07:36Z", [fields["modified"] for fields in meant])
        missing = {**record("t\\無い.92b", ("error", "ENOENT")), **dict.fromkeys(ASKED)}
        asked = "--fields=" + ",".join(ASKED)
        text = "".join(as_text(fields)[:-1] + testenv.fields_in_text(fields, ASKED).decode() +
                       "\n" for fields in meant)
        for jobs in ("-j1", "-j4"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.scan_ok(jobs, asked, "t"), text)
                self.assertEqual(self.scan_ok(jobs, asked, "--format=csv", "t"),
                                 as_csv(meant, keys=KEYS + ASKED))
                self.assertEqual(self.scan_ok(jobs, asked, "--format=json", "t", "t\\無い.92b",
                                              status=1), as_json([*meant, missing]))

    def test_named_files_and_statuses(self):
        """Named as PATHs, in the UTF-16 the command line brings them, files
        get the records they get in a walk; a missing one is an error in
        the system's words, and the status says so."""
        walked = self.records("t")
        self.assertEqual(self.records(*(fields["path"] for fields in walked)), walked)
        result = self.run_scan("t\\日本語\\ελληνικά.92b", "t\\無い.92b", "t/len83.92b")
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.decode("utf-8").splitlines(keepends=True)
        words = re.fullmatch(r"t\\無い\.92b: error \(([^()\r\n]+)\)\n", lines[1]).group(1)
        self.assertEqual(result.stderr.decode("utf-8"), f"trobek-scan: t\\無い.92b: {words}\r\n")
        self.assertEqual(lines[0], as_text(record("t\\日本語\\ελληνικά.92b",
                                                  TREE["日本語/ελληνικά.92b"][1])))
        self.assertRegex(lines[1], r"\At\\無い\.92b: error \([^()\r\n]+\)\n\Z")
        self.assertEqual(lines[2:], ["t/len83.92b: not a backup (too_short)\n"])
        missing = self.records("t\\無い.92b", "t\\日本語", status=1)
        self.assertEqual([(r["path"], r["verdict"], r["reason"]) for r in missing],
                         [("t\\無い.92b", "error", "ENOENT"),
                          ("t\\日本語\\ελληνικά.92b", "backup", None)])


    def test_summary_and_error_lines(self):
        """The summary's counts against the records, and the error's line
        wherever the records go; standard error is a text stream, in CR LF
        lines."""
        paths = ("t", "t\\無い.92b")
        records = self.records(*paths, status=1)
        words = self.scan_ok(*paths, status=1).splitlines()[-1].removeprefix("t\\無い.92b: error (")
        said = f"trobek-scan: t\\無い.92b: {words.removesuffix(')')}\r\n"
        verdicts = collections.Counter(fields["verdict"] for fields in records)
        versions = collections.Counter(fields["rom_version"] for fields in records
                                       if fields["verdict"] == "backup")
        summary = (f"trobek-scan: {len(records)} entries: {verdicts['backup']} backups, "
                   f"{verdicts['not_backup']} not backups, {verdicts['skipped']} skipped, "
                   f"{verdicts['error']} errors\r\n" +
                   "".join(f"trobek-scan: ROM version {version}: {versions[version]} backups\r\n"
                           for version in sorted(versions, key=str.encode)))
        self.assertEqual(verdicts["error"], 1)
        for args, summed in (([], False), (["--summary"], True), (["--backups-only"], False),
                             (["--print0", "--summary", "-j4"], True)):
            with self.subTest(args=args):
                result = self.run_scan(*args, *paths)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode("utf-8"), said + (summary if summed else ""))


class Walks(WindowsCase):
    def test_same_bytes_whatever_the_jobs(self):
        # Folders among the 256-file pieces a large folder is judged in.
        for number in range(600):
            if number % 97 == 0:
                self.put(f"big/{number:04}/inner.92b", backup())
            else:
                self.put(f"big/{number:04}", backup() if number % 5 == 0 else b"x" * (number % 120))
        for form in ("text", "csv", "json"):
            with self.subTest(format=form):
                one = self.scan_ok(f"--format={form}", "-j1", "big")
                self.assertEqual(self.scan_ok(f"--format={form}", "-j4", "big"), one)
                self.assertEqual(self.scan_ok(f"--format={form}", "-j16", "big"), one)
        self.assertEqual([fields["path"] for fields in self.records("-j4", "big")],
                         ["big\\" + name for name in walk_order(self.dir / "big")])

    def test_paths_joined_as_given(self):
        self.put("t/ab/q.92b", backup())
        cases = [
            ("t/ab", ".", "t/ab\\q.92b"),
            ("t\\ab", ".", "t\\ab\\q.92b"),
            ("t\\ab\\", ".", "t\\ab\\q.92b"),
            ("t/ab/", ".", "t/ab/q.92b"),
            (".", "t/ab", ".\\q.92b"),
            ("..\\ab", "t/ab", "..\\ab\\q.92b"),
        ]
        for path, cwd, shown in cases:
            with self.subTest(path=path):
                self.assertEqual([r["path"] for r in self.records(path, cwd=self.dir / cwd)],
                                 [shown])
        self.assertEqual([r["path"] for r in self.records(cwd=self.dir / "t" / "ab")],
                         [".\\q.92b"])

    def test_path_past_260_characters(self):
        folders = ["f%d-" % level + "é" * 60 for level in range(6)]
        deep = "t\\" + "\\".join(folders)
        self.assertGreater(len(deep), 360)
        self.put(deep.replace("\\", "/") + "/deep.92b", backup())
        self.put(deep.replace("\\", "/") + "/short.bin", b"x" * 10)
        expected = [(deep + "\\deep.92b", "backup", None),
                    (deep + "\\short.bin", "not_backup", "too_short")]
        for args in (["-j1", "t"], ["-j3", "t"], [deep + "\\deep.92b", deep + "\\short.bin"]):
            with self.subTest(args=args[0]):
                self.assertEqual([(r["path"], r["verdict"], r["reason"])
                                  for r in self.records(*args)], expected)

    def test_names_windows_paths_would_change(self):
        # A name may end in a dot or a space (made by a POSIX program, say);
        # a path without the \\?\ prefix loses them.
        self.put("t/dot.", backup())
        self.put("t/space ", b"")
        self.assertEqual([(r["path"], r["verdict"], r["reason"]) for r in self.records("t")],
                         [("t\\dot.", "backup", None), ("t\\space ", "not_backup", "too_short")])

    def test_files_from_in_utf8(self):
        self.put("t/a.92b", backup())
        self.put("t/日本語/b.92b", backup())
        self.put("t/ελληνικά.bin", b"x" * 100)
        # Windows' own programs end lines in CR LF, which names no file.
        cases = [
            ("LF lines", ["--files-from=список.txt"],
             "t/ελληνικά.bin\nt\\日本語\n\nt/a.92b\n".encode()),
            ("CR LF lines", ["--files-from=список.txt"],
             "t/ελληνικά.bin\r\nt\\日本語\r\nt/a.92b".encode()),
            ("NUL-ended", ["-0", "--files-from=список.txt"],
             "t/ελληνικά.bin\0t\\日本語\0t/a.92b\0".encode()),
            ("standard input", ["--files-from=-"], None),
            ("standard input, NUL-ended", ["--null", "--files-from=-"], None),
        ]
        expected = ["t/ελληνικά.bin", "t\\日本語\\b.92b", "t/a.92b"]
        for name, args, listed in cases:
            with self.subTest(name):
                given = None
                if listed is None:
                    given = ("\0" if "--null" in args else "\r\n").join(
                        ["t/ελληνικά.bin", "t\\日本語", "t/a.92b"]).encode()
                else:
                    self.put("список.txt", listed)
                self.assertEqual([r["path"] for r in self.records(*args, input=given)], expected)
        result = self.run_scan("--files-from=нет.txt")
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn("нет.txt".encode(), result.stderr)


class Streams(WindowsCase):
    def setUp(self):
        super().setUp()
        for number in range(3000):
            self.put(f"many/{number:04}.bin", b"x" * 90)

    def test_misuse_in_the_same_words_as_on_linux(self):
        # mingw-w64's getopt_long says two of these otherwise than glibc's.
        cases = [
            (["--quiet=1"], "option takes no value: --quiet"),
            (["--f=csv"], "ambiguous option: --f"),
            (["--bogus"], "unknown option: --bogus"),
            (["-Z"], "unknown option: -Z"),
            (["-j"], "option needs a value: -j"),
            (["--jobs=0"], "--jobs takes a whole number from 1 to 1024, not: 0"),
            (["-j", "0"], "-j takes a whole number from 1 to 1024, not: 0"),
            (["-0"], "-0 says how the lists of --files-from end, and none is given"),
            (["--format=xml"], "--format takes text, csv or json, not: xml"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                result = self.run_scan("many", *args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode(), "trobek-scan: " + said + "\r\n" + USAGE)

    def test_closed_pipe_ends_quietly(self):
        # As `| head` leaves it: the reader gone after one line.
        for args in (["many"], ["-j4", "--format=json", "many"]):
            with self.subTest(args=args):
                result = subprocess.run(
                    ["bash", "-c", '"$@" | head -n 1 >/dev/null; exit "${PIPESTATUS[0]}"', "bash",
                     *EMULATOR, SCAN, *args],
                    cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
                self.assertEqual((result.returncode, result.stderr), (2, b""))

    def on_console(self, *args):
        """What a console on a pseudo-terminal showed of a run, and its
        status."""
        run = terminal.run([*EMULATOR, SCAN, *args], cwd=self.dir, wine=True, timeout=TIMEOUT)
        return run.stdout, run.status

    def test_console_is_shown_each_letter_and_one_line_end(self):
        self.put("c/日本語.92b", backup())
        self.put("c/ελληνικά.bin", b"")
        text = ("c\\ελληνικά.bin: not a backup (too_short)\r\n"
                "c\\日本語.92b: TI-92 backup, ROM version 1.12, " + INTERNAL + ", 128 Kb\r\n")
        rows = ("c\\ελληνικά.bin,not_backup,,,,,,too_short\r\n"
                "c\\日本語.92b,backup,1.12," + INTERNAL + ",128 Kb,44,1,\r\n")
        for args, expected in ((["c"], text), (["--format=csv", "--no-header", "c"], rows)):
            with self.subTest(args=args):
                shown, status = self.on_console(*args)
                self.assertEqual((status, shown.decode("utf-8")), (0, expected))
        shown, status = self.on_console("--print0", "c")
        self.assertEqual(status, 2)
        self.assertIn(b"--print0", shown)


class HandOver(WindowsCase):
    """The main thread and the workers handing tasks over, many times over,
    on the Windows pool's threads and locks."""

    def test_same_records_in_many_runs_at_many_jobs(self):
        files = hand_over_runs.write_tree(self.dir)
        ran = hand_over_runs.repeat_runs(self, [*EMULATOR, SCAN], files, runs=50, budget=60,
                                         cwd=self.dir)
        self.assertGreater(ran, 0, "no run at -j2 or more in 60 s")


def main():
    global SCAN, EMULATOR
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan", required=True, help="trobek-scan.exe")
    parser.add_argument("--emulator", default="", help="what runs it (Wine), as a CMake list")
    args, rest = parser.parse_known_args()
    SCAN = os.path.abspath(args.scan)
    EMULATOR = [part for part in args.emulator.split(";") if part]
    testenv.use(SCAN, EMULATOR)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
