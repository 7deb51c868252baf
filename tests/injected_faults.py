#!/usr/bin/env python3
"""Runs trobek with failures injected into its system calls and checks that
no failure passes for a verdict.

    injected_faults.py --program PATH [--no-preload WHY] [-v]

Reads fail or come back short under libfiu's POSIX preload (fiu-run, from
fiu-utils); writes fail under strace's fault injection. A run either gives
the verdict the bytes deserve with status 0, or says what failed on
standard error with status 1: a failed read leaves the announcement alone
on standard output, a failed write ends in "Error writing output".
--no-preload leaves out the injected reads, for a build the injector's
preload library cannot enter (WHY says which: a sanitizer build, whose
runtime must come first, a 32-bit one, beside a 64-bit library, or a static
one, which loads no library at all).
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
from make_sample import backup, report  # noqa: E402

PROGRAM = None
NO_PRELOAD = None
TIMEOUT = 30
REFUSAL = b"Sorry, I cannot identify this file.\n"
REPORT = report()
WRITE_ERROR = b"Error writing output\n"

# The preload must not trip a sanitizer build's check that it comes first,
# and LeakSanitizer cannot run under ptrace.
ENVIRONMENT = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                   + ":verify_asan_link_order=0:detect_leaks=0")


def announce(path):
    return b'Analyzing file "' + os.fsencode(path) + b'"\n'


def read_error(path):
    return b'Error reading "' + os.fsencode(path) + b'"\n'


class Faults(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="trobek-faults-")
        self.addCleanup(self.dir.cleanup)

    def fixture(self, name, data):
        (pathlib.Path(self.dir.name) / name).write_bytes(data)
        return name

    def run_with(self, prefix, path, stdin_data=None):
        return subprocess.run(prefix + [PROGRAM, path], cwd=self.dir.name, env=ENVIRONMENT,
                              input=stdin_data, stdin=None if stdin_data is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)

    @staticmethod
    def fiu(command):
        return ["fiu-run", "-x", "-f", "", "-c", command]

    def expect(self, result, status, stdout, stderr=b""):
        self.assertEqual((result.stdout, result.stderr, result.returncode), (stdout, stderr, status))


class FailedReads(Faults):
    def setUp(self):
        if NO_PRELOAD:
            self.skipTest(NO_PRELOAD)
        super().setUp()

    def test_every_read_failing_is_an_error_not_a_verdict(self):
        cases = [
            ("backup", "posix/io/rw/pread", "backup.92b", backup(), None),
            ("refused by its marker", "posix/io/rw/pread", "refused.bin", backup(marker=0), None),
            ("pipe", "posix/io/rw/read", "/dev/stdin", None, backup()),
        ]
        for name, point, path, data, piped in cases:
            with self.subTest(name):
                if data is not None:
                    self.fixture(path, data)
                result = self.run_with(self.fiu(f"enable name={point}"), path, piped)
                self.expect(result, 1, announce(path), read_error(path))

    def test_random_failures_give_the_report_or_the_error_and_nothing_else(self):
        path = self.fixture("backup.92b", backup())
        outcomes = set()
        for _ in range(60):
            result = self.run_with(
                self.fiu("enable_random name=posix/io/rw/pread,probability=0.3"), path)
            outcome = (result.stdout, result.stderr, result.returncode)
            self.assertIn(outcome, [(announce(path) + REPORT, b"", 0),
                                    (announce(path), read_error(path), 1)])
            outcomes.add(result.returncode)
        # 0.7 to the fifth: about one run in six reads all five fields.
        self.assertEqual(outcomes, {0, 1}, "sixty runs should have shown both outcomes")

    def test_reads_cut_short_still_give_the_full_report(self):
        self.fixture("backup.92b", backup())
        for point, path, piped in [("posix/io/rw/pread/reduce", "backup.92b", None),
                                   ("posix/io/rw/read/reduce", "/dev/stdin", backup())]:
            with self.subTest(point):
                result = self.run_with(self.fiu(f"enable name={point}"), path, piped)
                self.expect(result, 0, announce(path) + REPORT)


class UnmeasuredLength(Faults):
    """A seek to the end that fails: refused as unsupported for the file, it
    is read as a stream and gets its verdict; failed otherwise, no verdict."""

    def test_seek_to_the_end_refused_or_failed(self):
        self.fixture("backup.92b", backup())
        self.fixture("refused.bin", b"not a backup")
        cases = [
            ("EINVAL", "backup.92b", (0, REPORT, b"")),
            ("ESPIPE", "backup.92b", (0, REPORT, b"")),
            ("EINVAL", "refused.bin", (0, REFUSAL, b"")),
            ("EIO", "backup.92b", (1, b"", read_error("backup.92b"))),
            ("EOVERFLOW", "backup.92b", (1, b"", read_error("backup.92b"))),
        ]
        for error, path, (status, stdout, stderr) in cases:
            with self.subTest(error, path=path):
                seek = ["strace", "-o", "/dev/null", "-e", "trace=lseek,_llseek",
                        "-e", f"inject=lseek,_llseek:error={error}"]
                result = self.run_with(seek, path)
                self.expect(result, status, announce(path) + stdout, stderr)


class FailedWrites(Faults):
    @staticmethod
    def failing_write(number):
        return ["strace", "-o", "/dev/null", "-e", "trace=write",
                "-e", f"inject=write:error=ENOSPC:when={number}"]

    def test_a_failed_write_early_or_last_is_an_error(self):
        # A file's output goes in one write; a pipe's announcement goes
        # first, before the run waits on the writer, and the rest after.
        self.fixture("backup.92b", backup())
        self.fixture("refused.bin", b"not a backup")
        cases = [
            ("file, report", "backup.92b", None, [1]),
            ("file, refusal", "refused.bin", None, [1]),
            ("pipe, report", "/dev/stdin", backup(), [1, 2]),
            ("pipe, refusal", "/dev/stdin", b"x", [1, 2]),
        ]
        for name, path, piped, writes in cases:
            for number in writes:
                with self.subTest(name, write=number):
                    result = self.run_with(self.failing_write(number), path, piped)
                    self.assertEqual(result.stderr, WRITE_ERROR)
                    self.assertEqual(result.returncode, 1)


def main():
    global PROGRAM, NO_PRELOAD
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--no-preload", metavar="WHY")
    args, rest = parser.parse_known_args()
    PROGRAM = str(pathlib.Path(args.program).resolve())
    NO_PRELOAD = args.no_preload
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
