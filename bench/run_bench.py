#!/usr/bin/env python3
"""Measures what a run of trobek costs against the true floor of starting a
process, and against what a user would run instead.

    python3 bench/run_bench.py [--rounds N] [--batch N] [--no-build]

Builds the release (dynamic glibc), bench (static glibc, with the
benchmark's own programs) and release-static (static musl) presets, then
runs every program below in one interleaved run (rounds in which each
program starts BATCH times in turn) and prints, for each, the median of
its per-round ratios to the true floor and to an empty static glibc
program, with the quartiles:

  - the true floor: a static program with no C library that only exits;
  - empty C programs: static musl (when musl-gcc is there), static glibc,
    dynamic glibc;
  - trobek on a 400-byte backup: static musl, static glibc, default, and
    the default with Debian's hardening flags, as the .deb holds it;
  - file(1) on the same backup, what a user would otherwise reach for;
  - the musl trobek on a 5 GiB sparse backup, and on a backup whose name
    holds a control byte (the one run that asks whether standard output
    is a terminal).

Then, from strace, the bytes trobek reads from an accepted file and from a
file refused by each rule. Every program runs from one temporary folder,
since where a binary lies changes what starting it costs.
"""

import argparse
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "tests"))
from make_sample import backup  # noqa: E402
import read_counts  # noqa: E402

PRESETS = ("release", "bench", "release-static")


# The .deb's build: the release preset with Debian's hardening flags.
DEB_BUILD = ROOT / "build" / "bench-deb"


def build():
    for preset in PRESETS:
        subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--preset", "release", "-B", str(DEB_BUILD),
                    "-DTROBEK_DEBIAN_BUILDFLAGS=ON"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(DEB_BUILD)], check=True, stdout=subprocess.DEVNULL)


def quartiles(values):
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return median, q1, q3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=40, help="rounds (default 40)")
    parser.add_argument("--batch", type=int, default=50,
                        help="runs of each program a round (default 50)")
    parser.add_argument("--no-build", action="store_true", help="use the builds already there")
    args = parser.parse_args()
    if not args.no_build:
        build()

    build_dir = ROOT / "build"
    bench = build_dir / "bench" / "bench"
    with tempfile.TemporaryDirectory(prefix="trobek-bench-") as folder:
        here = pathlib.Path(folder)
        for source, name in [(bench / "true_floor", "floor"),
                             (bench / "empty_static", "empty-static"),
                             (bench / "empty_dynamic", "empty-dynamic"),
                             (build_dir / "release-static" / "trobek", "trobek-musl"),
                             (build_dir / "bench" / "trobek", "trobek-static"),
                             (build_dir / "release" / "trobek", "trobek"),
                             (DEB_BUILD / "trobek", "trobek-deb")]:
            shutil.copy(source, here / name)
        musl_gcc = shutil.which("musl-gcc")
        if musl_gcc:
            subprocess.run([musl_gcc, "-static", "-O2", "-o", str(here / "empty-musl"),
                            str(ROOT / "bench" / "empty_program.c")], check=True)
        sample = here / "sample.92b"
        sample.write_bytes(backup())
        huge = here / "huge.92b"
        huge.write_bytes(backup())
        with open(huge, "r+b") as f:
            f.truncate(5 * 2**30)
        hostile = here / "bell\a.92b"
        hostile.write_bytes(backup())

        def run(name, *rest):
            return [str(here / name), *map(str, rest)]

        file_cmd = shutil.which("file")
        programs = [
            ("true floor: static, no C library, only exits", run("floor")),
            ("empty C program, static musl", run("empty-musl") if musl_gcc else None),
            ("empty C program, static glibc", run("empty-static")),
            ("empty C program, dynamic glibc", run("empty-dynamic")),
            ("trobek, release-static (musl)", run("trobek-musl", sample)),
            ("trobek, static glibc (TROBEK_STATIC)", run("trobek-static", sample)),
            ("trobek, default build (dynamic glibc)", run("trobek", sample)),
            ("trobek, the .deb's build (Debian's flags)", run("trobek-deb", sample)),
            ("file(1)", [file_cmd, str(sample)] if file_cmd else None),
            ("trobek musl, 5 GiB sparse backup", run("trobek-musl", huge)),
            ("trobek musl, name with a control byte", run("trobek-musl", hostile)),
        ]
        measured = [(label, command) for label, command in programs if command]
        command_line = [str(bench / "spawn_rounds"), str(args.rounds), str(args.batch)]
        for i, (_, command) in enumerate(measured):
            command_line += (["--"] if i else []) + command
        rows = subprocess.run(command_line, check=True, capture_output=True,
                              text=True).stdout.splitlines()
        times = [[float(x) for x in row.split()] for row in rows]
        static_glibc = [label for label, _ in measured].index("empty C program, static glibc")

        print(f"One interleaved run: {args.rounds} rounds of {args.batch} runs of each program.")
        print("Median of the per-round ratios, quartiles in brackets.\n")
        print(f"| {'program':44} | {'/ true floor':22} | {'/ empty static glibc':22} |")
        print(f"|{'-' * 46}|{'-' * 24}|{'-' * 24}|")
        for i, (label, _) in enumerate(measured):
            cells = []
            for base in (0, static_glibc):
                median, q1, q3 = quartiles([row[i] / row[base] for row in times])
                cells.append(f"{median:5.2f} ({q1:4.2f} to {q3:4.2f})")
            print(f"| {label:44} | {cells[0]:22} | {cells[1]:22} |")
        for label, command in programs:
            if command is None:
                print(f"({label}: not installed, not measured)")

        print("\nBytes read from the file (strace), musl build:")
        for name, (data, expected) in read_counts.CASES.items():
            path = here / "case.bin"
            path.write_bytes(data)
            reads, _ = read_counts.traced_run(str(here / "trobek-musl"), str(path))
            total = sum(got for _, got in reads)
            want = sum(got for _, got in expected)
            verdict = "met" if reads == expected else "MISSED"
            offsets = ", ".join(str(offset) for offset, _ in reads) or "none"
            print(f"  {name:18} {total:2} bytes in {len(reads)} reads at {offsets:20} "
                  f"target {want}: {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
