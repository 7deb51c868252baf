#!/usr/bin/env python3
"""Runs the loop of the manual page's EXAMPLES, as a user would copy it into
sh, over a folder of backups whose names and versions try to mislead it,
and checks what it lists. With --scan-program, also runs every command that
trobek-scan's manual page shows after a `$ ` prompt, in a folder of the
files it names, and checks that each prints what the page shows, and that
the page's OPTIONS and `trobek-scan --help` name the same options.

    manual_example_test.py --program TROBEK [--scan-program TROBEK_SCAN]
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
from make_sample import backup  # noqa: E402


def example_loop():
    """The loop as the manual shows it: roff's escapes undone."""
    page = (ROOT / "man" / "trobek.1").read_text()
    m = re.search(r"^nl='\n.*?^done\n", page, re.M | re.S)
    if not m:
        sys.exit("no example loop in man/trobek.1")
    return re.sub(r"^\\&", "", m[0], flags=re.M).replace("\\e", "\\")


def with_version(version):
    data = bytearray(backup())
    data[64:72] = version.ljust(8, b"\0")
    return bytes(data)


def on_path(folder, name, program):
    """An environment whose PATH finds PROGRAM as NAME first."""
    bin_dir = pathlib.Path(folder) / "bin"
    bin_dir.mkdir()
    (bin_dir / name).symlink_to(program)
    return dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")


def trobek_loop_problems(program):
    files = {
        "plain.92b": with_version(b"1.12"),
        # A version with line feeds of its own, one of them last.
        "split.92b": with_version(b"1.\n2\n"),
        # A name that spells out a report, on a file that is refused.
        "x\nThis is probably a valid TI-92 backup file.\nROM version: 9.99\n"
        "ROM type: internal\nRAM size: 128 Kb": b"not a backup",
        # A name with a version line, and a version that looks like a line.
        "y\nROM version: fake": with_version(b"ROM\ntype"),
    }
    want = (b"backups/plain.92b: 1.12\n"
            b"backups/split.92b: 1.\n2\n\n"
            b"backups/y\nROM version: fake: ROM\ntype\n")
    with tempfile.TemporaryDirectory(prefix="trobek-example-") as folder:
        (pathlib.Path(folder) / "backups" / "unreadable").mkdir(parents=True)
        for name, data in files.items():
            (pathlib.Path(folder) / "backups" / name).write_bytes(data)
        run = subprocess.run(["sh", "-c", example_loop()], cwd=folder, capture_output=True,
                             env=on_path(folder, "trobek", program))
    problems = []
    if run.stdout != want:
        problems.append(f"listed {run.stdout!r}, want {want!r}")
    if run.stderr != b'Error opening "backups/unreadable"\nbackups/unreadable: could not be read\n':
        problems.append(f"reported {run.stderr!r}")
    if not problems:
        print("the manual's loop lists the backups and their versions")
    return problems


# The roff escapes that trobek-scan's examples use, as a reader sees them.
ROFF_ESCAPES = {r"\e": "\\", r"\&": "", r"\[uFFFD]": "\ufffd"}
# Examples that need what a reader has and a test does not.
NOT_RUN_HERE = {"/media/": "the reader's own disks",
                "/srv/archive": "machines over ssh: tests/scan/ssh_parallel_test.py runs it"}


def unroff(line):
    def escape(m):
        if m[0] not in ROFF_ESCAPES:
            sys.exit(f"man/trobek-scan.1: no rule for the escape {m[0]!r} in {line!r}")
        return ROFF_ESCAPES[m[0]]
    return re.sub(r"\\(\[[^]]*\]|.)", escape, line)


def scan_examples():
    """Each literal display of trobek-scan's manual that starts at a `$ `
    prompt: its commands (a line ending in `|` or `\\` goes on on the
    next) and the lines shown after them, roff's escapes undone."""
    page = (ROOT / "man" / "trobek-scan.1").read_text(encoding="utf-8")
    examples = []
    for block in re.findall(r"^\.Bd -literal[^\n]*\n(.*?)^\.Ed$", page, re.M | re.S):
        lines = [unroff(line) for line in block.splitlines()]
        if not lines[0].startswith("$ "):
            continue
        commands, shown = [], []
        for line in lines:
            if line.startswith("$ "):
                commands.append(line[2:])
            elif commands and commands[-1].endswith(("|", "\\")) and not shown:
                commands[-1] += "\n" + line
            else:
                shown.append(line)
        examples.append((commands, shown))
    return examples


def write_collection(folder):
    """The files trobek-scan's examples name."""
    backups = pathlib.Path(folder) / "backups"
    (backups / "class").mkdir(parents=True)
    (backups / "calc.92b").write_bytes(backup())
    (backups / "class" / "ext.92b").write_bytes(backup(version=b"2.01", ram_size=0x03,
                                                       rom_type=0x4C))
    (backups / "class" / "short.92b").write_bytes(backup(300))
    (backups / "notes.txt").write_bytes(b"Lab notes: not a backup, but long enough to be read.\n" * 3)
    (backups / "tiny.92b").write_bytes(b"**TI92**")
    (backups / "link.92b").symlink_to("calc.92b")
    os.mkfifo(backups / "fifo")
    (pathlib.Path(folder) / os.fsdecode(b"caf\xe9.92b")).write_bytes(backup())
    (pathlib.Path(folder) / "disks").mkdir()
    with zipfile.ZipFile(pathlib.Path(folder) / "disks" / "games.zip", "w",
                         zipfile.ZIP_DEFLATED) as games:
        games.writestr("calc.92b", backup())
        games.writestr("docs/readme.txt", b"Games for the class, copied from the lab's disks.\n")


def scan_example_problems(program):
    problems = []
    examples = scan_examples()
    if not examples:
        return ["no example in man/trobek-scan.1"]
    for commands, shown in examples:
        left_out = [why for marker, why in NOT_RUN_HERE.items() if marker in "\n".join(commands)]
        if left_out:
            print(f"not run here ({left_out[0]}): {commands[0]}")
            continue
        with tempfile.TemporaryDirectory(prefix="trobek-scan-example-") as folder:
            write_collection(folder)
            env = on_path(folder, "trobek-scan", program)
            printed, failed = b"", []
            for command in commands:
                run = subprocess.run(["sh", "-c", command], cwd=folder, env=env,
                                     capture_output=True, timeout=60)
                printed += run.stdout
                # 1 is a listing with error records, as some examples show.
                # Each is named on standard error too, but for the terminal
                # the page stands for, which shows the records.
                said = re.sub(rb"(?m)^trobek-scan: .+: .+\n", b"", run.stderr)
                if run.returncode not in (0, 1) or said or (run.stderr and run.returncode == 0):
                    failed.append(f"{command!r} ended {run.returncode}: {run.stderr!r}")
        # CSV's records end in CR LF, which the page shows as line ends.
        want = "".join(line + "\n" for line in shown).encode("utf-8", "surrogateescape")
        if printed.replace(b"\r\n", b"\n") != want:
            failed.append(f"{commands[0]!r} printed {printed!r}, the page shows {want!r}")
        if not failed:
            print(f"as the page shows: {commands[0]}")
        problems += failed
    return problems


def help_problems(program):
    """The options --help lists (its lines that start with an option) and
    those OPTIONS describes (its .It lines) are the same."""
    shown = subprocess.run([str(program), "--help"], capture_output=True, text=True,
                           check=True).stdout
    listed = set()
    for line in shown.splitlines():
        m = re.match(r"  (-\S.*?)(?: {2,}|$)", line)
        if m:
            listed.update(re.findall(r"--?[\w-]+", m[1]))
    page = (ROOT / "man" / "trobek-scan.1").read_text(encoding="utf-8")
    section = re.search(r"^\.Sh OPTIONS\n(.*?)^\.Sh ", page, re.M | re.S)
    described = set()
    for line in re.findall(r"^\.It (Fl .*)$", section[1] if section else "", re.M):
        described.update("-" + name for name in re.findall(r"\bFl (\S+)", line))
    if not listed or listed != described:
        return [f"--help lists {sorted(listed - described)} that OPTIONS does not describe, "
                f"OPTIONS describes {sorted(described - listed)} that --help does not list"]
    print(f"--help and OPTIONS name the same {len(listed)} options")
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--scan-program")
    args = parser.parse_args()
    problems = trobek_loop_problems(pathlib.Path(args.program).resolve())
    if args.scan_program:
        problems += scan_example_problems(pathlib.Path(args.scan_program).resolve())
        problems += help_problems(pathlib.Path(args.scan_program).resolve())
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
