#!/usr/bin/env python3
"""Runs the built trobek as a real process on fixtures written here and
compares standard output, standard error and the exit status byte for byte.

    run_e2e.py --program PATH [--emulator CMD] [--platform posix|windows|dos] [-v]

--emulator puts a command in front of the program (a cross build's, such as
Wine, or the DOSBox wrapper); --platform is the one the program was built
for: on Windows and DOS its text streams end every line in CR LF, and it has
no /dev of its own; DOS has no pipes, links or file modes either, 8.3 names
only, and a command tail of at most 126 characters.
"""

import argparse
import functools
import os
import pathlib
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import terminal  # noqa: E402
from make_sample import backup, report  # noqa: E402

PROGRAM = None
EMULATOR = []
PLATFORM = "posix"
WINDOWS = False
DOS = False
EOL = b"\n"
DOS_STACK = 0
TIMEOUT = 30

USAGE = b"Usage: trobek <file>\n"
REFUSAL = b"Sorry, I cannot identify this file.\n"
EXTERNAL = b"external (OTP ROM chip in a removable module)\n"
UNKNOWN = b"unknown\n"
WRITE_ERROR = b"Error writing output\n"


def text(message):
    """A message as the platform's text stream delivers it."""
    return message.replace(b"\n", EOL)


def announce(path):
    return b'Analyzing file "' + os.fsencode(path) + b'"\n'


def read_error(path):
    return b'Error reading "' + os.fsencode(path) + b'"\n'


def open_error(path):
    return b'Error opening "' + os.fsencode(path) + b'"\n'


def skip_on(*platforms, why):
    """Skips a test on the platforms named, which lack what it needs; the
    platform is known only once the arguments are read."""
    def decorate(test):
        @functools.wraps(test)
        def run(self):
            if PLATFORM in platforms:
                self.skipTest(why)
            return test(self)
        return run
    return decorate


class TrobekCase(unittest.TestCase):
    posix_only = False

    def setUp(self):
        if self.posix_only and (WINDOWS or DOS):
            self.skipTest("needs POSIX pipes and devices")
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="trobek-e2e-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def fixture(self, name, data):
        path = self.dir / name
        path.write_bytes(data)
        return name

    def run_trobek(self, *args, emulator_options=(), **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(EMULATOR + list(emulator_options) + [PROGRAM, *args], cwd=self.dir,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, **kwargs)

    def expect(self, result, status, stdout=b"", stderr=b""):
        self.assertEqual(result.stdout, text(stdout))
        self.assertEqual(result.stderr, text(stderr))
        self.assertEqual(result.returncode, status)

    def expect_run(self, args, status, stdout=b"", stderr=b""):
        self.expect(self.run_trobek(*args), status, stdout, stderr)

    def on_terminal(self, path):
        """Runs trobek with both streams on a pseudo-terminal; what it showed,
        each line ending in CR LF as the terminal shows it."""
        shown, status = self._shown_on_terminal(path)
        if WINDOWS and not shown:
            # On a loaded machine Wine's console once lost the whole screen
            # of a program that ends at once (seen in one CI run, not in the
            # twenty-two runs of the suite that followed). Nothing shown at
            # all is no escaping fault: look once more.
            shown, status = self._shown_on_terminal(path)
        return shown, status

    def _shown_on_terminal(self, path):
        run = terminal.run(EMULATOR + [PROGRAM, path], cwd=self.dir, wine=WINDOWS, timeout=TIMEOUT)
        return run.stdout, run.status


class Misuse(TrobekCase):
    def test_wrong_argument_count(self):
        for args in ([], ["a.92b", "b.92b"], ["a", "b", "c"]):
            with self.subTest(args=args):
                self.expect_run(args, 1, stderr=USAGE)

    def test_unopenable_paths(self):
        (self.dir / "folder").mkdir()
        for path in ["missing.92b", "folder", "-h", "--", "-", ""]:
            with self.subTest(path=path):
                self.expect_run([path], 1, stderr=open_error(path))


class Refusals(TrobekCase):
    def test_each_rule_refuses(self):
        cases = {
            "empty": b"",
            "short with signature and marker": backup(83),
            "wrong signature": backup(signature=b"**ti92**"),
            "signature one byte late": b"*" + backup(399),
            "wrong marker": backup(marker=0x1E),
        }
        for name, data in cases.items():
            with self.subTest(name):
                path = self.fixture("file.bin", data)
                self.expect_run([path], 0, announce(path) + REFUSAL)


class Reports(TrobekCase):
    def test_report_variants(self):
        cases = [
            (dict(rom_type=0x2C, ram_size=0x01), report()),
            (dict(rom_type=0x43, ram_size=0x03), report(rom_type=EXTERNAL, ram_size=b"256 Kb\n")),
            (dict(rom_type=0x30, ram_size=0x02), report(rom_type=UNKNOWN, ram_size=UNKNOWN)),
        ]
        for fields, expected in cases:
            with self.subTest(**fields):
                path = self.fixture("backup.92b", backup(**fields))
                self.expect_run([path], 0, announce(path) + expected)

    def test_path_and_version_bytes_printed_unchanged(self):
        # A line feed among the version bytes is a line end to a text
        # stream like any other; a carriage return is just a byte, and so
        # are CR LF together and Ctrl-Z, which a file read in text mode (a
        # Windows C runtime's default) would turn into a line feed and an
        # end of file.
        for version in [b"%s\r\x01\n\xff%n", b"1.\r\n\x1a12"]:
            with self.subTest(version=version):
                path = self.fixture("50%s.92b" if DOS else "100%s %n.92b", backup(version=version))
                self.expect_run([path], 0, announce(path) + report(version=version))

    @skip_on("dos", why="DOS names have no spaces: its own path forms are tested instead")
    def test_paths_announced_as_typed(self):
        (self.dir / "sub dir").mkdir()
        self.fixture("sub dir/50% off.92b", backup())
        paths = ["sub dir/50% off.92b", "./sub dir/../sub dir/50% off.92b"]
        if WINDOWS:
            paths += ["sub dir\\50% off.92b", ".\\sub dir\\50% off.92b"]
        for path in paths:
            with self.subTest(path=path):
                self.expect_run([path], 0, announce(path) + report())

    @skip_on("dos", why="DOS names are 8.3 in one code page")
    def test_names_outside_ascii(self):
        # On Windows these open by the UTF-16 arguments and file name alone:
        # the ANSI code page would turn the letters into question marks.
        for path in ["日本語.92b", "Ελληνικά.92b", "\U0001F642.92b", "café.92b"]:
            with self.subTest(path=path):
                self.fixture(path, backup())
                self.expect_run([path], 0, announce(path) + report())
        self.expect_run(["不在.92b"], 1, stderr=open_error("不在.92b"))

    def test_bundled_sample(self):
        sample = pathlib.Path(__file__).resolve().parents[2] / "examples" / "sample.92b"
        self.assertEqual(sample.read_bytes(), backup(), "sample differs from its generator")
        path = self.fixture("sample.92b", sample.read_bytes())
        self.expect_run([path], 0, announce(path) + report())


class LargeAndShortFiles(TrobekCase):
    @skip_on("dos", why="FAT holds no file of 4 GiB")
    def test_sparse_file_past_4_gib_is_reported(self):
        # A length cut to 32 bits would leave 50 bytes, which the length rule
        # refuses.
        path = self.fixture("huge.92b", backup())
        with open(self.dir / path, "r+b") as f:
            f.truncate(4 * 2**30 + 50)
        self.expect_run([path], 0, announce(path) + report())

    def test_short_backup_has_no_rom_type(self):
        # 'B' is 0x42: it would read as an external ROM if borrowed.
        path = self.fixture("short.92b", backup(200, version=b"B1.0"))
        self.expect_run([path], 0, announce(path) + report(version=b"B1.0", rom_type=UNKNOWN))


class UnseekableInput(TrobekCase):
    posix_only = True

    def pipe_run(self, data, path="/dev/stdin"):
        return self.run_trobek(path, input=data, stdin=None)

    def test_pipe_gets_the_verdict_of_the_same_bytes(self):
        cases = [
            (backup(), report()),
            (backup(200, version=b"B1.0"), report(version=b"B1.0", rom_type=UNKNOWN)),
            (backup(83), REFUSAL),
            (backup(marker=0), REFUSAL),
            (b"", REFUSAL),
        ]
        for data, expected in cases:
            with self.subTest(length=len(data)):
                self.expect(self.pipe_run(data), 0, announce("/dev/stdin") + expected)

    def test_announces_before_waiting_on_the_writer(self):
        process = subprocess.Popen(EMULATOR + [PROGRAM, "/dev/stdin"], cwd=self.dir,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        expected = text(announce("/dev/stdin"))
        ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
        self.assertTrue(ready, "nothing was announced while the pipe stayed empty")
        self.assertEqual(os.read(process.stdout.fileno(), len(expected)), expected)
        out, err = process.communicate(backup(), timeout=TIMEOUT)
        self.assertEqual(out, text(report()))
        self.assertEqual(err, b"")
        self.assertEqual(process.returncode, 0)

    def test_verdict_comes_as_soon_as_the_bytes_settle_it(self):
        # The writer sends its bytes and then holds the pipe open: trobek
        # must not wait for more once the verdict is settled.
        # The first byte that differs from the signature settles it, and so
        # does the marker once byte 72 is in.
        wrong_marker = backup(marker=0x1E)
        cases = [
            (b"hello", REFUSAL),
            (b"x", REFUSAL),
            (b"**TI9X", REFUSAL),
            (wrong_marker[:73], REFUSAL),
            (backup(362), report()),
        ]
        for data, expected in cases:
            with self.subTest(length=len(data)):
                process = subprocess.Popen(EMULATOR + [PROGRAM, "/dev/stdin"], cwd=self.dir,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                try:
                    process.stdin.write(data)
                    process.stdin.flush()
                    status = process.wait(timeout=TIMEOUT)
                    self.assertEqual(process.stdout.read(), announce("/dev/stdin") + expected)
                    self.assertEqual(status, 0)
                finally:
                    process.kill()
                    process.wait()
                    for stream in (process.stdin, process.stdout, process.stderr):
                        stream.close()

    def test_endless_writer_does_not_keep_it_running(self):
        writer = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        result = self.run_trobek("/dev/stdin", stdin=writer.stdout)
        writer.stdout.close()
        self.expect(result, 0, announce("/dev/stdin") + REFUSAL)

    def test_inherited_descriptor_as_in_process_substitution(self):
        read_end, write_end = os.pipe()
        with os.fdopen(write_end, "wb") as w:
            w.write(backup(362))
        path = f"/dev/fd/{read_end}"
        try:
            result = self.run_trobek(path, pass_fds=(read_end,))
        finally:
            os.close(read_end)
        self.expect(result, 0, announce(path) + report())


class Devices(TrobekCase):
    @skip_on("windows", "dos", why="needs Linux's /proc")
    def test_file_that_cannot_be_measured_is_read_as_a_stream(self):
        # Its seek to the end is refused as unsupported; it reads like any
        # other file, and its bytes are no backup.
        if not os.path.exists("/proc/version"):
            self.skipTest("no /proc/version")
        self.expect_run(["/proc/version"], 0, announce("/proc/version") + REFUSAL)

    def test_devices_are_refused(self):
        for device in ["NUL"] if WINDOWS or DOS else ["/dev/null", "/dev/zero"]:
            with self.subTest(device):
                self.expect_run([device], 0, announce(device) + REFUSAL)


class HostilePaths(TrobekCase):
    @skip_on("dos", why="DOS has no symbolic links")
    def test_symbolic_links(self):
        self.fixture("backup.92b", backup())
        os.symlink("backup.92b", self.dir / "link.92b")
        os.symlink("nowhere.92b", self.dir / "dangling.92b")
        self.expect_run(["link.92b"], 0, announce("link.92b") + report())
        self.expect_run(["dangling.92b"], 1, stderr=open_error("dangling.92b"))

    @skip_on("dos", why="a DOS command tail holds at most 126 characters")
    def test_very_long_path(self):
        path = "d" * 5000
        self.expect_run([path], 1, stderr=open_error(path))

    @skip_on("windows", "dos", why="file modes are POSIX")
    def test_unreadable_file(self):
        # Root reads every file, so the program runs as nobody, from a copy
        # in a folder that nobody can enter.
        self.dir.chmod(0o755)
        program = self.dir / "trobek"
        shutil.copy(PROGRAM, program)
        path = self.fixture("secret.92b", backup())
        (self.dir / path).chmod(0)
        command = EMULATOR + [str(program), path]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        result = subprocess.run(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        self.expect(result, 1, stderr=open_error(path))


class HostileText(TrobekCase):
    """Bytes from outside reach a pipe exactly, and a terminal harmlessly."""

    posix_only = True
    # A window-title sequence, hidden text, and a clear screen. The name
    # holds C0's last control too and the first a name can (a zero byte
    # ends it), and the two ends of the printable range, space and tilde.
    VERSION = b"\x1b[8m\x1b]2;"
    NAME = "a\x01\x1b[2J ~\x1f\x7f.92b"

    @staticmethod
    def escaped(data):
        return b"".join(b"\\x%02X" % byte if byte < 0x20 or byte == 0x7F else bytes([byte])
                        for byte in data)

    def test_control_bytes_are_escaped_on_a_terminal_only(self):
        path = self.fixture(self.NAME, backup(version=self.VERSION))
        raw = announce(path) + report(version=self.VERSION)
        self.expect_run([path], 0, raw)

        shown, status = self.on_terminal(path)
        expected = (b'Analyzing file "' + self.escaped(os.fsencode(path)) + b'"\n'
                    + report(version=self.escaped(self.VERSION)))
        # The terminal itself shows each line end as CR LF.
        self.assertEqual(shown, expected.replace(b"\n", b"\r\n"))
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b", shown)

    def test_error_messages_escape_the_path_on_a_terminal(self):
        path = "gone\x1b[8m.92b"
        self.expect_run([path], 1, stderr=open_error(path))
        shown, status = self.on_terminal(path)
        self.assertEqual(shown, b'Error opening "gone\\x1B[8m.92b"\r\n')
        self.assertEqual(status, 1)

    def test_the_verdict_is_the_last_line_whatever_the_name_holds(self):
        # A name that forges an acceptance and a report of its own.
        forged = ('x"\nThis is probably a valid TI-92 backup file.\nROM version: 1\n'
                  'ROM type: internal (masked ROM chip soldered to board)\nRAM size: 128 Kb\n')
        path = self.fixture(forged, b"not a backup at all")
        result = self.run_trobek(path)
        self.expect(result, 0, announce(path) + REFUSAL)
        self.assertEqual(result.stdout.splitlines(keepends=True)[-1], REFUSAL)

        self.fixture(forged, backup(ram_size=0x03))
        lines = self.run_trobek(path).stdout.splitlines(keepends=True)
        self.assertEqual(b"".join(lines[-4:]), report(ram_size=b"256 Kb\n"))


class TerminalText(TrobekCase):
    """What a terminal, or a Windows console, is shown of text from outside:
    every letter as it is, every control as \\xHH, C1 controls included."""

    @skip_on("dos", why="DOSBox has no terminal to test on")
    def test_c1_controls_are_escaped_on_a_terminal_only(self):
        # (ROM version bytes, what a UTF-8 terminal is shown of them)
        cases = [
            (b"\xc2\x9b2J", b"\\xC2\\x9B2J"),  # CSI in UTF-8: clears the screen
            (b"\x9b2J", b"\\x9B2J"),  # CSI alone, as an 8-bit terminal takes it
            (b"\xc2\x85\xc2\x9f", b"\\xC2\\x85\\xC2\\x9F"),  # NEL and APC
            (b"\xc3\x9b \xe6\x97\xa5~", b"\xc3\x9b \xe6\x97\xa5~"),  # letters, space, tilde
            (b"\xc2\xa0a ~\x1b", b"\xc2\xa0a ~\\x1B"),  # no-break space; ESC
            (b"\xc0\x9b", b"\xc0\\x9B"),  # CSI in an overlong form
            (b"\xed\xa0\x80", b"\xed\xa0\\x80"),  # a surrogate
            (b"\xe6\x97", b"\xe6\\x97"),  # a letter cut short
        ]
        for version, shown_on_terminal in cases:
            with self.subTest(version=version):
                path = self.fixture("v.92b", backup(version=version))
                self.expect_run([path], 0, announce(path) + report(version=version))
                shown, status = self.on_terminal(path)
                if WINDOWS:
                    # A console shows what is no valid UTF-8 as U+FFFD.
                    shown_on_terminal = shown_on_terminal.decode(errors="replace").encode()
                expected = announce(path) + report(version=shown_on_terminal)
                self.assertEqual(shown, expected.replace(b"\n", b"\r\n"))
                self.assertEqual(status, 0)

    @skip_on("dos", why="DOS names are 8.3 in one code page, and DOSBox has no terminal")
    def test_names_shown_as_they_are_on_a_terminal(self):
        for path in ["日本語.92b", "Ελληνικά.92b", "\U0001F642.92b", "café.92b"]:
            with self.subTest(path=path):
                if WINDOWS and path.startswith("\U0001F642"):
                    # Wine's console keeps one UTF-16 unit a cell and draws
                    # each half of a surrogate pair as U+FFFD.
                    continue
                self.fixture(path, backup())
                shown, status = self.on_terminal(path)
                self.assertEqual(shown, (announce(path) + report()).replace(b"\n", b"\r\n"))
                self.assertEqual(status, 0)
        shown, status = self.on_terminal("不在.92b")
        self.assertEqual(shown, open_error("不在.92b").replace(b"\n", b"\r\n"))
        self.assertEqual(status, 1)

    @skip_on("dos", why="a DOS command tail holds at most 126 characters")
    def test_long_name_shown_whole_on_a_terminal(self):
        # Longer than the output's buffer, which is written in more than one
        # request: none of them may end inside a letter.
        path = "é" * 2100
        shown, status = self.on_terminal(path)
        self.assertEqual(shown, open_error(path).replace(b"\n", b"\r\n"))
        self.assertEqual(status, 1)


class OutputFailure(TrobekCase):
    @skip_on("dos", why="DOS has no /dev/full; a standard output it cannot write is tested instead")
    def test_full_disk(self):
        for name, data in [("backup.92b", backup()), ("refused.bin", b"")]:
            path = self.fixture(name, data)
            with self.subTest(name), open("/dev/full", "wb") as full:
                result = self.run_trobek(path, stdout=full)
                self.assertEqual(result.stderr, text(WRITE_ERROR))
                self.assertEqual(result.returncode, 1)

    @skip_on("dos", why="DOS gets a standard output it cannot write instead")
    def test_closed_standard_output(self):
        path = self.fixture("backup.92b", backup())
        result = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *EMULATOR, PROGRAM, path],
                                cwd=self.dir, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(result.stderr, text(WRITE_ERROR))
        self.assertEqual(result.returncode, 1)


class DosCase(TrobekCase):
    def setUp(self):
        if not DOS:
            self.skipTest("DOS only")
        super().setUp()


class DosForms(DosCase):
    """What only DOS has: its path forms, its command tail, its devices."""

    def test_dos_path_forms_announced_as_typed(self):
        (self.dir / "sub").mkdir()
        self.fixture("sub/name.92b", backup())
        self.fixture("top.92b", backup())
        for path in ["SUB\\NAME.92B", "sub\\name.92b", ".\\SUB\\NAME.92B", "C:\\TOP.92B",
                     "C:TOP.92B", "c:\\sub\\name.92b", "C:\\SUB\\..\\TOP.92B"]:
            with self.subTest(path=path):
                self.expect_run([path], 0, announce(path) + report())

    def test_spaces_before_the_path(self):
        self.fixture("backup.92b", backup())
        for tail in ["  BACKUP.92B", "\tbackup.92b  ", ' "BACKUP.92B"']:
            with self.subTest(tail=tail):
                path = tail.strip().strip('"')
                result = self.run_trobek(emulator_options=["--tail", tail])
                self.expect(result, 0, announce(path) + report())

    def test_unwritable_standard_output(self):
        for name, data in [("backup.92b", backup()), ("refused.bin", b"")]:
            path = self.fixture(name, data)
            with self.subTest(name):
                result = self.run_trobek(path, emulator_options=["--read-only-stdout"])
                self.assertEqual(result.stderr, text(WRITE_ERROR))
                self.assertEqual(result.returncode, 1)

    def test_missing_drive_and_folder(self):
        for path in ["Q:\\NONE.92B", "NOSUCH\\NAME.92B"]:
            with self.subTest(path=path):
                self.expect_run([path], 1, stderr=open_error(path))


def memory_needed_kib():
    """The free memory the README says the DOS program needs."""
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    found = re.search(r"needs\s+(\d+)\s+KiB\s+of\s+free\s+memory", readme)
    if not found:
        raise AssertionError("the README does not say how much memory the DOS program needs")
    return int(found.group(1))


class DosStartUp(DosCase):
    """What DOS must give trobek before it runs. DOSBox has only a 386 or
    later and cannot show the refusal of an 8086 or a 286."""

    NOT_ENOUGH_MEMORY = b"Not enough memory\n"

    def test_dos_version(self):
        # DOS 1 has no exit status: the message, and the status is 0.
        path = self.fixture("backup.92b", backup())
        for version, status, stdout in [("1.0", 0, b"Needs DOS 2.0 or later\n"),
                                        ("1.25", 0, b"Needs DOS 2.0 or later\n"),
                                        ("2.0", 0, announce(path) + report())]:
            with self.subTest(version=version):
                result = self.run_trobek(path, emulator_options=["--dos-version", version])
                self.expect(result, status, stdout)

    def test_memory_it_needs(self):
        path = self.fixture("backup.92b", backup())
        needed = memory_needed_kib()
        # DOSBox loads a .COM only into a block that holds it and 512 bytes.
        image = -(-(0x100 + pathlib.Path(PROGRAM).stat().st_size + 512) // 1024)
        for kib, verdict in [(64, True), (needed, True), (needed - 1, False), (image, False)]:
            with self.subTest(kib=kib):
                result = self.run_trobek(path, emulator_options=["--memory", str(kib)])
                if verdict:
                    self.expect(result, 0, announce(path) + report())
                else:
                    self.expect(result, 1, stderr=self.NOT_ENOUGH_MEMORY)

    def test_deepest_stack_fits_what_it_asks_for(self):
        # Every byte the run never wrote is left 0xA5: above the data (all
        # of it cleared at start) the stack's deepest point shows as the
        # first byte written. DOSBox's own calls put no more than their
        # return address on the program's stack; a real DOS puts about 30
        # bytes more, and an interrupt coming in the middle more again.
        room_for_dos_and_interrupts = 512
        self.fixture("backup.92b", backup())
        self.fixture("refused.bin", b"not a backup")
        runs = [
            ("report", ["backup.92b"], []),
            ("refusal", ["refused.bin"], []),
            ("usage", [], []),
            ("open error", ["missing.92b"], []),
            ("read error", ["backup.92b"], ["--fault", "read 1 fail"]),
            ("write error", ["backup.92b"], ["--read-only-stdout"]),
        ]
        image_end = 0x100 + pathlib.Path(PROGRAM).stat().st_size
        copy = self.dir / "memory.bin"
        depths = {}
        for name, args, options in runs:
            with self.subTest(name):
                self.run_trobek(*args, emulator_options=["--memory-copy", str(copy), *options])
                memory = copy.read_bytes()
                self.assertEqual(len(memory), 0x10000)
                data_end = memory.index(b"\xa5" * 64, image_end)
                deepest = data_end + len(memory[data_end:]) - len(memory[data_end:].lstrip(b"\xa5"))
                depths[name] = 0x10000 - deepest
        self.assertLessEqual(max(depths.values()) + room_for_dos_and_interrupts, DOS_STACK,
                             f"the deepest stack of each run: {depths}")


class DosFaults(DosCase):
    """The runner makes the Nth read or seek of the input, or the Nth write
    to standard output, fail or fall short: the faults that fiu-run and
    strace inject on Linux. DOSBox itself never raises a critical error
    (INT 24h) nor sees a Ctrl-C (INT 23h) during a call: the runner raises
    them in its place, as DOS does, so what is tested is trobek's answer to
    them, not a DOS's handling of a real disk error or keyboard."""

    def faulty_run(self, path, fault, options=()):
        log = self.dir / "fault.log"
        result = self.run_trobek(path, emulator_options=["--fault", fault, "--fault-log", str(log),
                                                         *options])
        return result, log.read_text() == "1"

    def each_call(self, path, call, effect):
        """Runs with the first, the second... such call faulty, up to the
        first run that makes no more of them; yields each run and whether
        the fault came."""
        for number in range(1, 50):
            result, injected = self.faulty_run(path, f"{call} {number} {effect}")
            yield number, result, injected
            if not injected:
                return
        self.fail(f"more than 50 calls of {call}")

    def test_a_failed_read_or_seek_is_an_error_not_a_verdict(self):
        files = [("backup.92b", backup(), report()), ("refused.bin", backup(marker=0), REFUSAL)]
        for name, data, verdict in files:
            path = self.fixture(name, data)
            for call in ["read", "seek"]:
                for number, result, injected in self.each_call(path, call, "fail"):
                    with self.subTest(name, call=call, number=number):
                        if injected:
                            self.expect(result, 1, announce(path), read_error(path))
                        else:
                            self.assertGreater(number, 1, "the fault never came")
                            self.expect(result, 0, announce(path) + verdict)

    def test_short_reads_still_give_the_full_report(self):
        path = self.fixture("backup.92b", backup())
        for number, result, _ in self.each_call(path, "read", "short"):
            with self.subTest(number=number):
                self.expect(result, 0, announce(path) + report())

    def test_a_critical_error_fails_the_read(self):
        # Fail where DOS has it (3.1 and later); before, Abort, which ends
        # the run through the Ctrl-C handler: no verdict, status 1. Ignore
        # would give the verdict of bytes never read.
        path = self.fixture("backup.92b", backup())
        for version, stdout, stderr in [("5.0", announce(path), read_error(path)),
                                        ("3.10", announce(path), read_error(path)),
                                        ("3.0", b"", b""),
                                        ("2.11", b"", b"")]:
            with self.subTest(version=version):
                result, injected = self.faulty_run(path, "read 1 critical",
                                                   ["--dos-version", version])
                self.assertTrue(injected)
                self.expect(result, 1, stdout, stderr)

    def test_ctrl_c_ends_the_run_with_no_verdict(self):
        for name, data in [("backup.92b", backup()), ("refused.bin", b"not a backup")]:
            path = self.fixture(name, data)
            with self.subTest(name):
                result, injected = self.faulty_run(path, "write 1 break")
                self.assertTrue(injected)
                self.expect(result, 1)

    def test_a_failed_or_short_write_is_an_error(self):
        self.fixture("backup.92b", backup())
        self.fixture("refused.bin", b"not a backup")
        for path in ["backup.92b", "refused.bin"]:
            for effect in ["fail", "short"]:
                with self.subTest(path, effect=effect):
                    result, injected = self.faulty_run(path, f"write 1 {effect}")
                    self.assertTrue(injected)
                    self.assertEqual(result.stderr, text(WRITE_ERROR))
                    self.assertEqual(result.returncode, 1)


def main():
    global PROGRAM, EMULATOR, PLATFORM, WINDOWS, DOS, EOL, DOS_STACK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="",
                        help="command put in front of the program; words split as a shell would, "
                             "or by ';' as CMake lists them")
    parser.add_argument("--platform", choices=["posix", "windows", "dos"], default="posix")
    parser.add_argument("--dos-stack", type=int, default=0,
                        help="the stack the DOS program keeps room for, in bytes")
    args, rest = parser.parse_known_args()
    PROGRAM = str(pathlib.Path(args.program).resolve())
    EMULATOR = [word for part in args.emulator.split(";") for word in shlex.split(part)]
    PLATFORM = args.platform
    WINDOWS = args.platform == "windows"
    DOS = args.platform == "dos"
    DOS_STACK = args.dos_stack
    EOL = b"\r\n" if WINDOWS or DOS else b"\n"
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
