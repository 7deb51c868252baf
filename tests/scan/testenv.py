"""What trobek-scan's end-to-end suites share, the POSIX one (run_scan.py)
and the Windows one under Wine (windows_cases.py): the words and fields it
prints, the readers of its CSV and JSON, and a case with a tree of its own
and the runs of the program in it."""

import base64
import csv
import datetime
import functools
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import terminal  # noqa: E402

# The program under test and the command put in front of it, once the
# suite has read its arguments (use()).
SCAN = None
EMULATOR = []
# Each run of a program; a run that hangs fails its case well before CI's
# limit on the whole suite.
TIMEOUT = 60

KEYS = ["path", "verdict", "rom_version", "rom_type", "ram_size", "rom_type_byte",
        "ram_size_code", "reason"]
HEADER = b",".join(key.encode() for key in KEYS) + b"\r\n"
# --fields' names, and the order a case asks for them in: not the one
# --help lists, so that the order given shows.
FIELDS = ["size", "modified", "md5", "sha1", "sha256", "sha512"]
ASKED = ["sha512", "size", "md5", "modified", "sha1", "sha256"]
USAGE = b"Usage: trobek-scan [OPTION]... [PATH]...\n"
TRY_HELP = b"Try 'trobek-scan --help' for more.\n"
INTERNAL = b"internal (masked ROM chip soldered to board)"
EXTERNAL = b"external (OTP ROM chip in a removable module)"


def run_cases(rest):
    """The suite's cases with the unittest arguments `rest`; the cases
    skipped said at the end, where a log shows them whatever the
    verbosity. Ends the program: 0 when every case passed."""
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    for case, why in result.skipped:
        print(f"skipped {case.id().removeprefix('__main__.')}: {why}", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() else 1)


def use(scan, emulator):
    """The program the cases run, and the words put in front of it."""
    global SCAN, EMULATOR
    SCAN, EMULATOR = scan, emulator


def parse_csv(output):
    """CSV rows as lists of byte strings, through Python's csv module."""
    rows = csv.reader(io.StringIO(output.decode("utf-8", "surrogateescape"), newline=""),
                      strict=True)
    return [[field.encode("utf-8", "surrogateescape") for field in row] for row in rows]


def written_as_csv(rows):
    """The RFC 4180 bytes of rows, each field quoted only where needed."""
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n")
    for row in rows:
        writer.writerow([field.decode("utf-8", "surrogateescape") for field in row])
    return out.getvalue().encode("utf-8", "surrogateescape")


def parse_json(output):
    """JSON Lines, each line strict UTF-8, as dictionaries."""
    lines = output.split(b"\n")
    assert lines[-1] == b"", "the last line has no line end"
    return [json.loads(line.decode("utf-8")) for line in lines[:-1]]


def measures(path):
    """What --fields gives the file at `path`: its size and time as os.stat
    has them, and each checksum as coreutils' md5sum, sha1sum... print it."""
    info = os.stat(path)
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    modified = epoch + datetime.timedelta(seconds=info.st_mtime_ns // 10**9)
    values = {"size": info.st_size, "modified": modified.strftime("%Y-%m-%dT%H:%M:%SZ")}
    for name in FIELDS[2:]:
        with open(path, "rb") as data:
            said = subprocess.run([f"{name}sum"], stdin=data, stdout=subprocess.PIPE, check=True,
                                  timeout=TIMEOUT).stdout
        values[name] = said.split(b" ", 1)[0].decode()
    return values


def fields_in_text(values, order):
    """The words --fields adds to a text record: none for a value not there."""
    return "".join(f", {key} {values[key]}" for key in order
                   if values.get(key) is not None).encode()


def exact_path(record):
    """A JSON record's path as bytes: path_bytes where the name is not UTF-8."""
    if "path_bytes" in record:
        return base64.b64decode(record["path_bytes"], validate=True)
    return record["path"].encode("utf-8")


def left_out(why):
    """A case skipped, saying why, whenever why() gives a reason; why() is
    asked when the case runs, once the suite has read its arguments."""
    def decorate(case):
        @functools.wraps(case)
        def run(self):
            reason = why()
            if reason:
                self.skipTest(reason)
            return case(self)
        return run
    return decorate


class ScanCase(unittest.TestCase):
    """A case with a fresh folder of its own, removed afterwards whatever
    modes the case left in it."""

    prefix = "trobek-scan-"

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix=self.prefix))
        self.top = os.fsencode(self.dir)
        self.addCleanup(self._remove_tree)

    def _remove_tree(self):
        for folder, _, _ in os.walk(self.dir):
            try:
                os.chmod(folder, 0o755)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def assert_same_paths(self, got, expected, what):
        """Long lists of paths compared, the first difference shown: a full
        diff of thousands of long paths would take minutes."""
        if got == expected:
            return
        at = next((at for at, (one, other) in enumerate(zip(got, expected)) if one != other),
                  min(len(got), len(expected)))
        shown = lambda paths: [path[:60] + b"..." + path[-60:] if len(path) > 130 else path
                               for path in paths[at:at + 2]]
        self.fail(f"{what}: {len(got)} paths where {len(expected)} were expected; from "
                  f"{at} on, {shown(got)} where {shown(expected)} was expected")

    def put(self, path, data=b""):
        """Writes a file at `path` (bytes or text, below the case's folder),
        making the folders above it."""
        full = os.path.join(self.top, os.fsencode(path))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(data)
        return path

    def folder(self, path):
        os.makedirs(os.path.join(self.top, path), exist_ok=True)
        return path

    def link(self, path, target):
        os.symlink(target, os.path.join(self.top, path))
        return path

    def run_scan(self, *args, wrapper=(), program=None, **kwargs):
        """trobek-scan (or a copy of it) with `args` in the case's folder:
        stdout and stderr as bytes and the status."""
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("cwd", self.dir)
        if "input" not in kwargs:
            kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("timeout", TIMEOUT)
        return subprocess.run([*wrapper, *EMULATOR, program or SCAN, *args], **kwargs)

    def scan_ok(self, *args, status=0, **kwargs):
        """A run that must end with `status` and say nothing on stderr but,
        after errors, a line for each that names its path."""
        result = self.run_scan(*args, **kwargs)
        said = result.stderr if status == 0 else re.sub(rb"(?m)^trobek-scan: .+: .+\n", b"",
                                                        result.stderr)
        if (result.returncode, said) != (status, b""):
            self.fail(f"trobek-scan {args} ended with {result.returncode}, not {status}, saying:\n"
                      + result.stderr.decode(errors="replace")[-4000:])
        return result.stdout

    def records(self, *args, status=0, **kwargs):
        return parse_json(self.scan_ok("--format=json", *args, status=status, **kwargs))

    def verdicts(self, *args, status=0, **kwargs):
        """(path, verdict, reason) of each record, in order."""
        return [(exact_path(record), record["verdict"], record["reason"] or "")
                for record in self.records(*args, status=status, **kwargs)]

    def on_terminal(self, *args, stderr_too=False, both=False, hold=0.0):
        """trobek-scan with standard output on a pseudo-terminal in raw mode
        (no line end rewritten), or standard error with stderr_too, or both
        on the same one: what reached the terminal, what came on the other
        stream's pipe (none with both), and the status. The pipe, or with
        both the terminal, is left unread for `hold` seconds."""
        on = "both" if both else "stderr" if stderr_too else "stdout"
        run = terminal.run([*EMULATOR, SCAN, *args], on=on, cwd=self.dir, raw=True, late=hold,
                           timeout=TIMEOUT)
        if stderr_too and not both:
            return run.stderr, run.stdout, run.status
        return run.stdout, run.stderr, run.status
