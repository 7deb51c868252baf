#!/usr/bin/env python3
"""Counts, with strace, the bytes trobek reads from the file it is given and
where it reads them, and checks them for the four kinds of run.

    read_counts.py --program PATH     check: exit 1 on any difference

The counts are exact on any machine: an accepted backup is read for 19
bytes, at 0, 72, 64, 361 and 83 in that order; one refused by its marker for
9; by its signature for 8; by its length not at all. And in every run each
file the process opens, whoever opens it, is opened for reading only.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
from make_sample import backup  # noqa: E402

# name: (file bytes, the reads expected as (offset, bytes delivered))
CASES = {
    "accepted": (backup(), [(0, 8), (72, 1), (64, 8), (361, 1), (83, 1)]),
    "marker refusal": (backup(marker=0x1C), [(0, 8), (72, 1)]),
    "signature refusal": (backup(signature=b"**TI-92*"), [(0, 8)]),
    "length refusal": (backup(83), []),
}

OPEN = re.compile(r'^open(?:at)?\((?:AT_FDCWD, )?"(?P<path>[^"]*)", .*\)\s+= (?P<fd>\d+)$')
SEEK = re.compile(r'^lseek\((?P<fd>\d+), -?\d+, SEEK_\w+\)\s+= (?P<pos>-?\d+)$'
                  r'|^_llseek\((?P<fd32>\d+), -?\d+, \[(?P<pos32>\d+)\], SEEK_\w+\)\s+= 0$')
READ = re.compile(r'^read\((?P<fd>\d+), .*\)\s+= (?P<got>-?\d+)$')
PREAD = re.compile(r'^pread64\((?P<fd>\d+), .*, (?P<offset>\d+)\)\s+= (?P<got>-?\d+)$')
CLOSE = re.compile(r'^close\((?P<fd>\d+)\)')
# An open that could change or create a file.
WRITING = re.compile(r'^(?:open|openat|openat2)\(.*\b(?:O_WRONLY|O_RDWR|O_CREAT|O_TRUNC)\b|^creat\(')


def traced_run(program, path):
    """The reads of `path` by one run of `program`, as (offset, bytes delivered),
    and every open of the run that could write."""
    # LeakSanitizer cannot run under ptrace; a sanitizer build is traced without it.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        subprocess.run(["strace", "-qq", "-s", "0", "-e", "signal=none",
                        "-e", "trace=open,openat,openat2,creat,lseek,_llseek,read,pread64,close",
                        "-o", log.name, program, path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60,
                       env=env)
        lines = log.read().splitlines()

    writing = [line for line in lines if WRITING.match(line)]
    reads, fd, position = [], None, 0
    for line in lines:
        if m := OPEN.match(line):
            if m["path"] == path:
                fd, position = m["fd"], 0
        elif fd is None:
            continue
        elif (m := SEEK.match(line)) and fd in (m["fd"], m["fd32"]):
            position = int(m["pos"] or m["pos32"])
        elif (m := READ.match(line)) and m["fd"] == fd:
            got = max(int(m["got"]), 0)
            reads.append((position, got))
            position += got
        elif (m := PREAD.match(line)) and m["fd"] == fd:
            reads.append((int(m["offset"]), max(int(m["got"]), 0)))
        elif (m := CLOSE.match(line)) and m["fd"] == fd:
            fd = None
    return reads, writing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = str(pathlib.Path(args.program).resolve())
    failures = 0
    with tempfile.TemporaryDirectory(prefix="trobek-reads-") as folder:
        for name, (data, expected) in CASES.items():
            path = str(pathlib.Path(folder) / "file.bin")
            pathlib.Path(path).write_bytes(data)
            reads, writing = traced_run(program, path)
            total = sum(got for _, got in reads)
            verdict = "ok" if reads == expected and not writing else "WRONG"
            failures += verdict != "ok"
            print(f"{verdict:5} {name}: {total} bytes in {len(reads)} reads at {[o for o, _ in reads]}")
            if reads != expected:
                print(f"      expected {expected}, read {reads}")
            for line in writing:
                print(f"      opened for writing: {line}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
