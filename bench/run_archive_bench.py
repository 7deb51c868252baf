#!/usr/bin/env python3
"""Measures trobek-scan -z against the floor of the same work and against
what a user would run instead, on generated archives.

    python3 bench/run_archive_bench.py [--rounds N] [--jobs N] [--build DIR]
                                       [--no-build] [--archives DIR] [--keep-archives]
                                       [--compare PROGRAM]

Builds the bench preset (trobek-scan and bench/archive_floor.c, both static
on glibc, with zlib's libz.a), makes the archives with make_archives below,
then times, side by side in one run of interleaved rounds on a warm cache:

  - one zip of 10,000 deflated members: trobek-scan -q -z at -j1 and -jN,
    the floor at one thread, Python's zipfile reading 362 bytes a member and
    bsdtar -tf listing it;
  - a folder of 1,000 zips of 10 members: trobek-scan -q -z at -j1 and -jN,
    the floor at 1 and N workers, and Python's zipfile over them all;
  - a .tar.gz of 3,000 members: trobek-scan -q -z at -j1 and -jN, the floor
    (inflating it once, stepping over the tar headers), Python's tarfile
    reading 362 bytes a member and bsdtar -tf;
  - a zip of one deflated member of 1 GiB of zeros, and one of a member of
    1 KiB of zeros: trobek-scan -q -z -j1 on each;
  - with --compare, another trobek-scan (an earlier build, say) beside
    this one on every shape, at -j1 and -jN.

The members are 50 bytes to 60 KB, their sizes spread evenly on a log
scale (about 8.5 KB on average, so 3,000 of them inflate to about 25 MB),
in 100 folders; a quarter are TI-92 backups (the header whole, as
bench/make_tree.py makes it), and the bytes of all are drawn from 16
values, so that they deflate to about half, as a calculator's memory does
more or less. The same seed gives the same archives.

Each round runs every command once, in an order shuffled afresh each round
(seeded); a command quicker than a third of a second runs several times in
a row and counts their mean. The report gives medians with quartiles,
per-round ratios to the floor, the targets (within 1.25 of the floor for
the zips, within 1.10 of inflating once for the .tar.gz, within 10 ms for
the 1 GiB member) with what was measured, met or not.
"""

import argparse
import io
import math
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from make_tree import NAME_LETTERS, mark_backup  # noqa: E402
from run_scan_bench import Command, quartiles, run_rounds, spread  # noqa: E402

SMALLEST, LARGEST = 50, 60_000
FOLDERS = 100
BIG_ZIP_MEMBERS = 10_000
SMALL_ZIPS, SMALL_ZIP_MEMBERS = 1_000, 10
TAR_MEMBERS = 3_000
ZEROS = {"1 GiB": 1 << 30, "1 KiB": 1 << 10}
# Bytes drawn from 16 values: 4 bits of 8 random, which deflate halves.
SIXTEEN = bytes(0x40 + (value & 15) for value in range(256))

ZIPFILE_READ = """
import os, sys, zipfile
path = sys.argv[1]
paths = [os.path.join(path, name) for name in sorted(os.listdir(path))] \\
    if os.path.isdir(path) else [path]
members = 0
for one in paths:
    with zipfile.ZipFile(one) as archive:
        for info in archive.infolist():
            if not info.is_dir():
                with archive.open(info) as member:
                    member.read(362)
                members += 1
print(members)
"""

TARFILE_READ = """
import sys, tarfile
members = 0
with tarfile.open(sys.argv[1], "r:gz") as archive:
    for info in archive:
        if info.isfile():
            archive.extractfile(info).read(362)
            members += 1
print(members)
"""


def member_bytes(rng, is_backup):
    size = round(math.exp(rng.uniform(math.log(SMALLEST), math.log(LARGEST))))
    if is_backup:
        size = max(size, 362)
    data = bytearray(rng.randbytes(size).translate(SIXTEEN))
    if is_backup:
        mark_backup(data, rng)
    return bytes(data)


def members(rng, count):
    """count (name, bytes) pairs, in FOLDERS folders, a quarter of them
    backups."""
    backups = set(rng.sample(range(count), count // 4))
    for index in range(count):
        name = "".join(rng.choices(NAME_LETTERS, k=12))
        yield f"d{index % FOLDERS:02d}/{name}.92b", member_bytes(rng, index in backups)


def write_zip(path, pairs):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in pairs:
            archive.writestr(name, data)


def write_zeros(path, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("zeros.92b", "w") as member:
            piece = bytes(1 << 20)
            for offset in range(0, size, len(piece)):
                member.write(piece[:min(len(piece), size - offset)])


def make_archives(base, seed=1):
    """The benchmark's archives in `base`, each made unless it is there:
    big.zip, zips/ (zip-NNNN.zip), members.tar.gz, zeros-1GiB.zip and
    zeros-1KiB.zip. Returns their paths by shape."""
    paths = {"big zip": base / "big.zip", "zips": base / "zips",
             "tar.gz": base / "members.tar.gz"}
    paths.update({f"zeros {label}": base / f"zeros-{label.replace(' ', '')}.zip"
                  for label in ZEROS})
    if not paths["big zip"].exists():
        write_zip(paths["big zip"], members(random.Random(f"{seed}:big"), BIG_ZIP_MEMBERS))
    if not paths["zips"].exists():
        partial = base / "zips.partial"
        shutil.rmtree(partial, ignore_errors=True)
        partial.mkdir()
        for number in range(SMALL_ZIPS):
            rng = random.Random(f"{seed}:zip:{number}")
            write_zip(partial / f"zip-{number:04d}.zip", members(rng, SMALL_ZIP_MEMBERS))
        partial.rename(paths["zips"])
    if not paths["tar.gz"].exists():
        partial = paths["tar.gz"].with_suffix(".partial")
        with tarfile.open(partial, "w:gz") as archive:
            for name, data in members(random.Random(f"{seed}:tar"), TAR_MEMBERS):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                info.mtime = 1_700_000_000
                archive.addfile(info, io.BytesIO(data))
        partial.rename(paths["tar.gz"])
    for label, size in ZEROS.items():
        path = paths[f"zeros {label}"]
        if not path.exists():
            write_zeros(path.with_suffix(".partial"), size)
            path.with_suffix(".partial").rename(path)
    return paths


class Shape:
    def __init__(self, label, path, archives, members):
        self.label = label
        self.path = path
        self.archives = archives
        self.members = members


def scan_check(shape):
    """trobek-scan -q writes a record for each archive and each member."""
    expected = shape.archives + shape.members

    def check(status, output):
        records = output.count(b"\n")
        if status != 0 or records != expected:
            return f"exit status {status}, {records} records, {expected} expected"
        return None
    return check


def floor_check(shape):
    def check(status, output):
        if status != 0 or not output.startswith(
                f"{shape.archives} archives, {shape.members} members,".encode()):
            return f"exit status {status}, {output!r}"
        return None
    return check


def count_check(expected):
    def check(status, output):
        if status != 0 or output.split()[:1] != [str(expected).encode()]:
            return f"exit status {status}, {output[:80]!r}"
        return None
    return check


def lines_check(expected):
    def check(status, output):
        lines = output.count(b"\n")
        if status != 0 or lines < expected:
            return f"exit status {status}, {lines} lines, {expected} members"
        return None
    return check


def scans(shape, label, program, jobs):
    return [Command(shape, f"{label} -z -j{name}",
                    [program, "-q", "-z", f"-j{workers}", str(shape.path)], scan_check(shape))
            for name, workers in (("1", 1), ("N", jobs))]


def commands_for(shape, key, tools, jobs, compare):
    scan, floor = tools
    path = str(shape.path)
    python = sys.executable
    bsdtar = shutil.which("bsdtar")
    scanning = scans(shape, "trobek-scan", scan, jobs)
    if compare:
        scanning += scans(shape, "compared", compare, jobs)
    if key.startswith("zeros"):
        return scanning[::2]
    if key == "tar.gz":
        return [*scanning,
                Command(shape, "floor (inflated once)", [floor, "targz", path], floor_check(shape)),
                Command(shape, "Python tarfile, 362 bytes a member",
                        [python, "-c", TARFILE_READ, path], count_check(shape.members)),
                *([Command(shape, "bsdtar -tf", [bsdtar, "-tf", path],
                           lines_check(shape.members))] if bsdtar else [])]
    commands = [*scanning,
                Command(shape, "floor -1", [floor, "zip", "1", path], floor_check(shape))]
    if key == "zips":
        commands.append(Command(shape, "floor -N", [floor, "zip", str(jobs), path],
                                floor_check(shape)))
    commands.append(Command(shape, "Python zipfile, 362 bytes a member",
                            [python, "-c", ZIPFILE_READ, path], count_check(shape.members)))
    if key == "big zip" and bsdtar:
        commands.append(Command(shape, "bsdtar -tf", [bsdtar, "-tf", path],
                                lines_check(shape.members)))
    return commands


def build(build_dir):
    subprocess.run(["cmake", "--preset", "bench", "-B", str(build_dir)], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "trobek-scan",
                    "archive_floor"], check=True, stdout=subprocess.DEVNULL)


def report_shape(shape, commands, floor_name):
    floor = next(command for command in commands if command.name == floor_name).times
    print(f"\n### {shape.label} ({shape.path.name})\n")
    print(f"| command | runs a round | seconds | µs a member | / {floor_name} |")
    print("|---|---|---|---|---|")
    for command in commands:
        median, q1, q3 = quartiles(command.times)
        ratio = spread([t / f for t, f in zip(command.times, floor)])
        print(f"| {command.name} | {command.repeat} | {median:.4f} ({q1:.4f} to {q3:.4f}) "
              f"| {median / shape.members * 1e6:.2f} | {ratio} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9, help="rounds (default 9)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="N, the workers of the parallel runs (default: usable CPUs)")
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "bench",
                        help="the bench preset's build folder (default build/bench)")
    parser.add_argument("--no-build", action="store_true", help="use the build already there")
    parser.add_argument("--archives", type=pathlib.Path,
                        help="where the archives are made or found (default: a temporary folder)")
    parser.add_argument("--keep-archives", action="store_true",
                        help="leave the archives in place")
    parser.add_argument("--compare", type=pathlib.Path,
                        help="another trobek-scan, timed beside this one at -j1 and -jN")
    args = parser.parse_args()
    if not args.no_build:
        build(args.build)
    tools = (str(args.build / "trobek-scan"), str(args.build / "bench" / "archive_floor"))
    base = args.archives or pathlib.Path(tempfile.mkdtemp(prefix="trobek-archive-bench-"))
    base.mkdir(parents=True, exist_ok=True)
    base = base.resolve()
    try:
        start = time.monotonic()
        paths = make_archives(base)
        print(f"archives ready in {time.monotonic() - start:.0f} s", file=sys.stderr)
        run(args, paths, tools)
    finally:
        if not args.keep_archives:
            shutil.rmtree(base, ignore_errors=True)
    return 0


def run(args, paths, tools):
    jobs = args.jobs
    shapes = {
        "big zip": Shape(f"one zip of {BIG_ZIP_MEMBERS:,} members", paths["big zip"], 1,
                         BIG_ZIP_MEMBERS),
        "zips": Shape(f"{SMALL_ZIPS:,} zips of {SMALL_ZIP_MEMBERS} members in a folder",
                      paths["zips"], SMALL_ZIPS, SMALL_ZIPS * SMALL_ZIP_MEMBERS),
        "tar.gz": Shape(f"a .tar.gz of {TAR_MEMBERS:,} members", paths["tar.gz"], 1,
                        TAR_MEMBERS),
    }
    shapes.update({f"zeros {label}": Shape(f"a member of {label} of zeros",
                                           paths[f"zeros {label}"], 1, 1) for label in ZEROS})
    compare = str(args.compare.resolve()) if args.compare else None
    per_shape = {key: commands_for(shape, key, tools, jobs, compare)
                 for key, shape in shapes.items()}
    everything = [command for commands in per_shape.values() for command in commands]
    other_cpus = run_rounds(everything, args.rounds)
    print(f"One interleaved run: {args.rounds} rounds, N = {jobs}, on {os.cpu_count()} CPUs. "
          "Median, quartiles in brackets; ratios are per round.")
    print(f"Other work on the machine during the rounds: {other_cpus:.2f} CPUs on average.")
    for key, floor_name in (("big zip", "floor -1"), ("zips", "floor -N"),
                            ("tar.gz", "floor (inflated once)")):
        report_shape(shapes[key], per_shape[key], floor_name)

    def named(key, name):
        return next(command for command in per_shape[key] if command.name == name).times

    def ratios(key, scan, floor):
        return [s / f for s, f in zip(named(key, scan), named(key, floor))]

    rows = []
    for label in ("trobek-scan", *(("compared",) if compare else ())):
        rows += [
            ("big zip", f"{label} -z -j1", "floor -1", 1.25),
            ("big zip", f"{label} -z -jN", "floor -1", 1.25),
            ("zips", f"{label} -z -jN", "floor -N", 1.25),
            ("tar.gz", f"{label} -z -j1", "floor (inflated once)", 1.10),
            ("tar.gz", f"{label} -z -jN", "floor (inflated once)", 1.10),
        ]
    print("\n### Targets\n")
    print("| target | shape | measured | met |")
    print("|---|---|---|---|")
    for key, scan, floor, bound in rows:
        measured = ratios(key, scan, floor)
        met = "yes" if quartiles(measured)[0] <= bound else "no"
        print(f"| {scan} within {bound:.2f} of {floor} | {shapes[key].label} "
              f"| {spread(measured)} | {met} |")
    for label in ("trobek-scan", *(("compared",) if compare else ())):
        big, small = (named(f"zeros {size}", f"{label} -z -j1") for size in ZEROS)
        difference = [(b - s) * 1e3 for b, s in zip(big, small)]
        met = "yes" if quartiles(difference)[0] <= 10 else "no"
        print(f"| a member of 1 GiB of zeros within 10 ms of one of 1 KiB ({label} -z -j1) | "
              f"| {spread(difference)} ms (1 KiB: {quartiles(small)[0] * 1e3:.2f} ms) | {met} |")


if __name__ == "__main__":
    sys.exit(main())
