#!/usr/bin/env python3
"""Measures what a run of trobek costs beyond starting a process.

    python3 bench/run_bench.py [--rounds N] [--batch N] [--no-build]

Builds the release and release-static presets (with the benchmark's own
programs), then prints, from one interleaved run of each pair (rounds of A
and B in turn, the median of the per-round ratios with its quartiles):

  - trobek on a 400-byte backup against an empty C program linked the same
    way, for the default (dynamic) and the static build;
  - file(1) on the same backup against the static trobek;
  - trobek on a 5 GiB sparse backup against the 400-byte one;

and, from strace, the bytes trobek reads from an accepted file and from a
file refused by each rule. Every program runs from one temporary folder,
since where a binary lies changes what starting it costs.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "tests"))
from make_sample import backup  # noqa: E402
import read_counts  # noqa: E402


def build():
    for preset in ("release", "release-static"):
        subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)


def ratio(spawn_ratio, rounds, batch, a, b):
    out = subprocess.run([spawn_ratio, str(rounds), str(batch), *a, "--", *b],
                         check=True, capture_output=True, text=True).stdout.split()
    return tuple(float(x) for x in out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=40, help="rounds per pair (default 40)")
    parser.add_argument("--batch", type=int, default=50, help="runs of each side per round (default 50)")
    parser.add_argument("--no-build", action="store_true", help="use the builds already there")
    args = parser.parse_args()
    if not args.no_build:
        build()

    release, static = ROOT / "build" / "release", ROOT / "build" / "release-static"
    spawn_ratio = str(release / "bench" / "spawn_ratio")
    with tempfile.TemporaryDirectory(prefix="trobek-bench-") as folder:
        here = pathlib.Path(folder)
        for source, name in [(release / "trobek", "trobek"),
                             (release / "bench" / "empty_program", "empty"),
                             (static / "trobek", "trobek-static"),
                             (static / "bench" / "empty_program", "empty-static")]:
            shutil.copy(source, here / name)
        sample = here / "sample.92b"
        sample.write_bytes(backup())
        huge = here / "huge.92b"
        huge.write_bytes(backup())
        with open(huge, "r+b") as f:
            f.truncate(5 * 2**30)

        def run(name, *rest):
            return [str(here / name), *map(str, rest)]

        file_cmd = shutil.which("file")
        pairs = [
            ("trobek / empty program, default build", run("trobek", sample), run("empty"),
             "at most 1.05", lambda m: m <= 1.05),
            ("trobek / empty program, static build", run("trobek-static", sample),
             run("empty-static"), "at most 1.05", lambda m: m <= 1.05),
            ("file(1) / static trobek", [file_cmd, str(sample)] if file_cmd else None,
             run("trobek-static", sample), "at least 3", lambda m: m >= 3),
            ("5 GiB sparse backup / 400-byte backup", run("trobek", huge), run("trobek", sample),
             "at most 1.05", lambda m: m <= 1.05),
        ]
        print(f"Interleaved runs: {args.rounds} rounds of {args.batch} runs of each side.")
        print(f"{'pair':42} {'median':>7} {'quartiles':>13}  target")
        for label, a, b, target, met in pairs:
            if a is None:
                print(f"{label:42} {'-':>7} {'':13}  {target}: file(1) not installed")
                continue
            median, q1, q3 = ratio(spawn_ratio, args.rounds, args.batch, a, b)
            verdict = "met" if met(median) else "MISSED"
            print(f"{label:42} {median:7.3f} {q1:6.3f}-{q3:<6.3f}  {target}: {verdict}")

        print("\nBytes read from the file (strace), default build:")
        for name, (data, expected) in read_counts.CASES.items():
            path = here / "case.bin"
            path.write_bytes(data)
            reads = read_counts.traced_reads(str(here / "trobek"), str(path))
            total = sum(got for _, got in reads)
            want = sum(got for _, got in expected)
            verdict = "met" if reads == expected else "MISSED"
            offsets = ", ".join(str(offset) for offset, _ in reads) or "none"
            print(f"  {name:18} {total:2} bytes in {len(reads)} reads at {offsets:20} "
                  f"target {want}: {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
