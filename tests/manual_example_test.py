#!/usr/bin/env python3
"""Runs the loop of the manual page's EXAMPLES, as a user would copy it into
sh, over a folder of backups whose names and versions try to mislead it,
and checks what it lists.

    manual_example_test.py --program TROBEK
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = pathlib.Path(args.program).resolve()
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
        bin_dir = pathlib.Path(folder) / "bin"
        bin_dir.mkdir()
        (bin_dir / "trobek").symlink_to(program)
        run = subprocess.run(["sh", "-c", example_loop()], cwd=folder, capture_output=True,
                             env=dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}"))
    problems = []
    if run.stdout != want:
        problems.append(f"listed {run.stdout!r}, want {want!r}")
    if run.stderr != b'Error opening "backups/unreadable"\nbackups/unreadable: could not be read\n':
        problems.append(f"reported {run.stderr!r}")
    for problem in problems:
        print(problem)
    print("the manual's loop lists the backups and their versions" if not problems else "")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
