#!/usr/bin/env python3
"""Times trobek-scan's checksums against their floor and against coreutils.

    python3 bench/run_hash_bench.py [--rounds 20] [--jobs N] [--build DIR] [--no-build]

Builds the bench preset (trobek-scan and bench/hash_floor.c, static on
glibc, both over the same libnettle.a), writes 1,000 files of 1 MiB in one
folder, and then, on a warm cache, in rounds whose order is shuffled afresh
each time (seeded), runs for md5 and for sha256:

  - trobek-scan -q -jN --fields=ALGORITHM, its records to /dev/null;
  - hash_floor ALGORITHM N: the files read whole in the same pieces and
    hashed by the same library at N threads, and nothing else;
  - find DIR -type f -print0 | xargs -0 -n50 -PN ALGORITHMsum.

It prints the median of each with its quartiles, and the per-round ratios
of trobek-scan to the floor and to coreutils.
"""

import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
FILES = 1000
SIZE = 1 << 20


def quartiles(values):
    q1, q2, q3 = statistics.quantiles(values, n=4)
    return f"{q2:.3f} ({q1:.3f}–{q3:.3f})"


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "bench")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "trobek-scan",
                        "hash_floor"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    scan = str(args.build / "trobek-scan")
    floor = str(args.build / "bench" / "hash_floor")
    jobs = args.jobs
    base = pathlib.Path(tempfile.mkdtemp(prefix="trobek-hash-bench-"))
    try:
        tree = base / "files"
        tree.mkdir()
        generator = random.Random(1)
        for number in range(FILES):
            (tree / f"f{number:04d}.bin").write_bytes(generator.randbytes(SIZE))
        commands = {}
        for algorithm in ("md5", "sha256"):
            commands[f"trobek-scan --fields={algorithm}"] = [
                scan, "-q", f"-j{jobs}", f"--fields={algorithm}", str(tree)]
            commands[f"floor {algorithm}"] = [floor, algorithm, str(jobs), str(tree)]
            commands[f"xargs {algorithm}sum"] = [
                "sh", "-c", f'find "$1" -type f -print0 | xargs -0 -n50 -P{jobs} {algorithm}sum',
                "sh", str(tree)]
        for argv in commands.values():  # the warm cache, and a check that each runs
            timed(argv)
        times = {name: [] for name in commands}
        order = list(commands)
        shuffler = random.Random(2)
        for _ in range(args.rounds):
            shuffler.shuffle(order)
            for name in order:
                times[name].append(timed(commands[name]))
        print(f"{FILES} files of 1 MiB, N = {jobs}, {args.rounds} interleaved rounds, "
              "warm cache; seconds, median (quartiles)\n")
        print("| command | seconds | trobek-scan / it, per round |")
        print("|---|---|---|")
        for name in commands:
            algorithm = name.split()[-1].removeprefix("--fields=").removesuffix("sum")
            ours = times[f"trobek-scan --fields={algorithm}"]
            ratio = "" if name.startswith("trobek-scan") else quartiles(
                [t / f for t, f in zip(ours, times[name])])
            print(f"| {name} | {quartiles(times[name])} | {ratio} |")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
