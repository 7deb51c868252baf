#!/usr/bin/env python3
"""Measures trobek-scan against the floor of a scan and against what a user
would run instead, on generated collections.

    python3 bench/run_scan_bench.py [--rounds N] [--sizes 10000,100000,1000000]
                                    [--no-flat] [--shapes disk,chain]
                                    [--jobs N] [--build DIR] [--no-build]
                                    [--trees DIR] [--keep-trees] [--compare PROGRAM]
                                    [--scan-only] [--no-calls]

Builds the bench preset (trobek-scan, trobek and bench/scan_floor.c, all
static on glibc), makes the trees with bench/make_tree.py (FILES files in
FILES/100 folders, and apart one folder of 100,000 entries, a copied disk's
shape and a deep narrow chain of 100,000 files each), then times, side by
side in one run of interleaved rounds on a warm cache:

  - trobek-scan -q -j1 and -jN, its records written to /dev/null;
  - the floor (scan_floor) at 1 and N workers;
  - find TREE -type f -print0 | xargs -0 -n500 -PN file;
  - file -f LIST, one process (left out at 1,000,000 files: about three
    minutes a round);
  - trobek one process per file, xargs -0 -n1 (10,000 files only);
  - with --compare, another trobek-scan (an earlier build, say) at -j1 and
    -jN beside this one; --scan-only leaves out file(1) and trobek, for a
    quicker run of trobek-scan against the floor; --no-calls leaves out the
    calls per file, which strace takes minutes to count on 100,000 files.

Each round runs every command of every tree once, in an order shuffled
afresh each round (seeded), so that a drift in the machine's speed, or what
one command leaves behind for the next, hits all alike;
a command quicker than a third of a second runs several times in a row and
counts their mean. The report gives medians with quartiles, per-round
ratios to the floor and to the file(1) commands, the time per file at each
size, trobek-scan's ratio to the floor at 1 and N workers on each tree,
its peak memory (the child's ru_maxrss) and, from
strace -f -c, the calls per file of trobek-scan and of the floor.

The 1,000,000-file tree takes about 4 GB of disk: the free space is checked
before it is made, and the trees are removed at the end unless --keep-trees.
"""

import argparse
import math
import os
import pathlib
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from make_tree import make_tree  # noqa: E402

FLAT_FILES = 100_000
SHAPE_FILES = 100_000
SHAPE_LABELS = {"disk": "a copied disk", "chain": "a chain 40 deep"}
# Every file takes a block of its own, and its folder a share of one.
BYTES_PER_FILE = 4096 + 64
SHORTEST_BATCH = 0.33
FILE_F_LIMIT = 100_000
ONE_PROCESS_PER_FILE_LIMIT = 10_000
MEMORY_COMMANDS = ("trobek-scan -j1", "trobek-scan -jN", "floor -1", "floor -N")
MEMORY_RUNS = 3
FLOOR_PAIRS = (("trobek-scan -j1", "floor -1"), ("trobek-scan -jN", "floor -N"),
               ("compared -j1", "floor -1"), ("compared -jN", "floor -N"))


def quartiles(values):
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return median, q1, q3


def spread(values, digits=2):
    median, q1, q3 = quartiles(values)
    return f"{median:.{digits}f} ({q1:.{digits}f} to {q3:.{digits}f})"


def build(build_dir):
    subprocess.run(["cmake", "--preset", "bench", "-B", str(build_dir)], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "trobek-scan", "trobek",
                    "scan_floor", "peak_memory", "empty_static"], check=True,
                   stdout=subprocess.DEVNULL)


class Tree:
    def __init__(self, label, path, files, shape):
        self.label = label
        self.path = path
        self.files = files
        self.shape = shape  # as bench/make_tree.py names it
        self.list = path.with_name(path.name + ".list")


def make_trees(base, sizes, flat, shapes):
    trees = [Tree(f"{size:,} files", base / f"files-{size}", size, "folders")
             for size in sizes]
    if flat:
        trees.append(Tree(f"one folder of {FLAT_FILES:,}", base / f"folder-{FLAT_FILES}",
                          FLAT_FILES, "flat"))
    trees += [Tree(f"{SHAPE_LABELS[shape]} of {SHAPE_FILES:,}",
                   base / f"{shape}-{SHAPE_FILES}", SHAPE_FILES, shape) for shape in shapes]
    needed = sum(tree.files for tree in trees if not tree.path.exists())
    free = shutil.disk_usage(base)
    if needed * BYTES_PER_FILE * 1.1 > free.free:
        sys.exit(f"run_scan_bench: {needed:,} files need about "
                 f"{needed * BYTES_PER_FILE / 1e9:.1f} GB; {free.free / 1e9:.1f} GB free")
    inodes = os.statvfs(base).f_favail
    if needed * 1.02 > inodes:
        sys.exit(f"run_scan_bench: {needed:,} files, {inodes:,} inodes free")
    for tree in trees:
        if not tree.path.exists():
            start = time.monotonic()
            make_tree(str(tree.path), tree.files, tree.shape)
            print(f"made {tree.label} in {time.monotonic() - start:.0f} s", file=sys.stderr)
        # Made again each run: a list from elsewhere may name paths relative
        # to another folder, and file(1) would only say it cannot open them.
        with open(tree.list, "wb") as out:
            subprocess.run(["find", str(tree.path.resolve()), "-type", "f"], stdout=out,
                           check=True)
    return trees


def run_once(argv, capture=False):
    """Runs argv to completion; returns its seconds, its exit status and,
    when asked, its standard output."""
    read_end = None
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    if capture:
        read_end, write_end = os.pipe()
        actions.append((os.POSIX_SPAWN_DUP2, write_end, 1))
        actions.append((os.POSIX_SPAWN_CLOSE, write_end))
    else:
        actions.append((os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0))
    start = time.perf_counter()
    child = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    output = b""
    if capture:
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            output = pipe.read()
    _, status = os.waitpid(child, 0)
    elapsed = time.perf_counter() - start
    return elapsed, os.waitstatus_to_exitcode(status), output


class Command:
    def __init__(self, tree, name, argv, check=None):
        self.tree = tree
        self.name = name
        self.argv = argv
        self.check = check  # what a run's standard output must satisfy
        self.repeat = 1
        self.times = []  # seconds a run, one a round

    def warm_up(self):
        elapsed, status, output = run_once(self.argv, capture=self.check is not None)
        if self.check is not None:
            problem = self.check(status, output)
            if problem:
                sys.exit(f"run_scan_bench: {self.name} on {self.tree.label}: {problem}")
        self.repeat = max(1, math.ceil(SHORTEST_BATCH / elapsed))

    def run_round(self):
        total = 0.0
        for _ in range(self.repeat):
            total += run_once(self.argv)[0]
        self.times.append(total / self.repeat)


def scan_check(files):
    def check(status, output):
        if status != 0:
            return f"exit status {status}"
        records = output.count(b"\n")
        if records != files:
            return f"{records} records, {files} files"
        return None
    return check


def floor_check(files):
    def check(status, output):
        if status != 0 or not output.startswith(f"{files} files,".encode()):
            return f"exit status {status}, {output!r}"
        return None
    return check


def file_check(files):
    def check(status, output):
        lines = output.count(b"\n")
        if lines != files or b"cannot open" in output:
            return f"exit status {status}, {lines} lines for {files} files"
        return None
    return check


def commands_for(tree, tools, jobs, compare, scan_only):
    scan, floor, trobek = tools
    path = str(tree.path)
    shell = "/bin/sh"
    commands = [
        Command(tree, "floor -1", [floor, "1", path], floor_check(tree.files)),
        Command(tree, "floor -N", [floor, str(jobs), path], floor_check(tree.files)),
        Command(tree, "trobek-scan -j1", [scan, "-q", "-j1", path], scan_check(tree.files)),
        Command(tree, "trobek-scan -jN", [scan, "-q", f"-j{jobs}", path],
                scan_check(tree.files)),
    ]
    if compare:
        commands += [
            Command(tree, "compared -j1", [compare, "-q", "-j1", path], scan_check(tree.files)),
            Command(tree, "compared -jN", [compare, "-q", f"-j{jobs}", path],
                    scan_check(tree.files)),
        ]
    if scan_only:
        return commands
    commands += [
        Command(tree, "xargs -n500 -PN file",
                [shell, "-c", f'find "$1" -type f -print0 | xargs -0 -n500 -P{jobs} file', "sh",
                 path], file_check(tree.files)),
    ]
    if tree.files <= FILE_F_LIMIT:
        commands.append(Command(tree, "file -f LIST", [shutil.which("file"), "-f",
                                                       str(tree.list)], file_check(tree.files)))
    if tree.files <= ONE_PROCESS_PER_FILE_LIMIT and tree.shape == "folders":
        commands.append(Command(tree, "xargs -n1 trobek",
                                [shell, "-c", 'find "$1" -type f -print0 | xargs -0 -n1 "$2"',
                                 "sh", path, trobek]))
    return commands


def peak_memory(tools, argv):
    """The most resident memory of MEMORY_RUNS runs, in KiB, read by the
    small starter (a child's ru_maxrss counts the starter's memory too)."""
    starter = str(pathlib.Path(tools[1]).with_name("peak_memory"))
    runs = [subprocess.run([starter, *argv], check=True, capture_output=True, text=True)
            for _ in range(MEMORY_RUNS)]
    return max(int(run.stdout.split()[0]) for run in runs)


def strace_counts(argv, files):
    """Calls per file by name, every thread counted (strace -f -c)."""
    with tempfile.NamedTemporaryFile(prefix="trobek-strace-", suffix=".txt") as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name, *argv], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = pathlib.Path(out.name).read_text()
    counts = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or not fields[3].isdigit() or fields[-1] == "total":
            continue
        counts[fields[-1]] = int(fields[3]) / files
    return counts


class OtherWork:
    """The CPU time the rest of the machine used since this was made: all
    the machine's busy time less this runner's and its children's."""

    def __init__(self):
        self.busy = self.machine_busy()
        self.ours = self.our_time()
        self.started = time.monotonic()

    @staticmethod
    def machine_busy():
        with open("/proc/stat") as stat:
            fields = [int(x) for x in stat.readline().split()[1:]]
        idle = fields[3] + fields[4]  # idle and waiting for I/O
        return (sum(fields[:8]) - idle) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def our_time():
        total = 0.0
        for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
            usage = resource.getrusage(who)
            total += usage.ru_utime + usage.ru_stime
        return total

    def cpus(self):
        busy = self.machine_busy() - self.busy
        ours = self.our_time() - self.ours
        return max(0.0, busy - ours) / (time.monotonic() - self.started)


def report_tree(tree, commands, jobs):
    by_name = {command.name: command for command in commands}
    floor1 = by_name["floor -1"].times
    floor_n = by_name["floor -N"].times
    scan_n = by_name["trobek-scan -jN"].times
    print(f"\n### {tree.label} ({tree.path.name}), N = {jobs}\n")
    print("| command | runs a round | seconds | µs a file | / floor -1 | / floor -N "
          "| / trobek-scan -jN |")
    print("|---|---|---|---|---|---|---|")
    for command in commands:
        times = command.times
        median, q1, q3 = quartiles(times)
        ratio1 = spread([t / f for t, f in zip(times, floor1)])
        ratio_n = spread([t / f for t, f in zip(times, floor_n)])
        ratio_scan = spread([t / s for t, s in zip(times, scan_n)], 1)
        print(f"| {command.name} | {command.repeat} | {median:.4f} ({q1:.4f} to {q3:.4f}) "
              f"| {median / tree.files * 1e6:.2f} | {ratio1} | {ratio_n} | {ratio_scan} |")


def per_file_ratios(big, small):
    """Per round: the time per file on the big tree over that on the small."""
    return [(b / big.tree.files) / (s / small.tree.files)
            for b, s in zip(big.times, small.times)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9, help="rounds (default 9)")
    parser.add_argument("--sizes", default="10000,100000,1000000",
                        help="files in each tree of folders (default 10000,100000,1000000)")
    parser.add_argument("--no-flat", action="store_true",
                        help="leave out the folder of 100,000 entries")
    parser.add_argument("--shapes", default="disk,chain",
                        help="trees of 100,000 files shaped otherwise: disk (a copied disk's), "
                             "chain (a deep narrow chain); \"\" for none (default disk,chain)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="N, the workers of the parallel runs (default: usable CPUs)")
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "bench",
                        help="the bench preset's build folder (default build/bench)")
    parser.add_argument("--no-build", action="store_true", help="use the build already there")
    parser.add_argument("--trees", type=pathlib.Path,
                        help="where the trees are made or found (default: a temporary folder)")
    parser.add_argument("--keep-trees", action="store_true", help="leave the trees in place")
    parser.add_argument("--compare", type=pathlib.Path,
                        help="another trobek-scan, timed beside this one at -j1 and -jN")
    parser.add_argument("--scan-only", action="store_true",
                        help="leave out file(1) and trobek: trobek-scan and the floor only")
    parser.add_argument("--no-calls", action="store_true",
                        help="leave out the calls per file (strace)")
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",") if size]
    shapes = [shape for shape in args.shapes.split(",") if shape]
    for shape in shapes:
        if shape not in SHAPE_LABELS:
            parser.error(f"--shapes: {shape!r} is not one of {', '.join(SHAPE_LABELS)}")
    for tool in ("find", "xargs", "file", *(() if args.no_calls else ("strace",))):
        if shutil.which(tool) is None:
            sys.exit(f"run_scan_bench: {tool} is not installed")
    if not args.no_build:
        build(args.build)
    tools = (str(args.build / "trobek-scan"), str(args.build / "bench" / "scan_floor"),
             str(args.build / "trobek"))

    base = args.trees or pathlib.Path(tempfile.mkdtemp(prefix="trobek-scan-bench-"))
    base.mkdir(parents=True, exist_ok=True)
    base = base.resolve()
    try:
        trees = make_trees(base, sizes, not args.no_flat, shapes)
        run(args, trees, tools)
    finally:
        if not args.keep_trees:
            subprocess.run(["rm", "-rf", "--one-file-system", str(base)], check=False)
    return 0


def run_rounds(everything, rounds):
    """Warms every command up, then runs `rounds` interleaved rounds of
    them; returns the CPUs other work on the machine took meanwhile."""
    # The warm-up reads every file whole (file(1) does) and sets how many
    # runs of each command a round makes.
    for command in everything:
        command.warm_up()
    others = OtherWork()
    started = time.monotonic()
    for round_number in range(rounds):
        # A fresh order each round: a command that always came after the
        # same other one (file(1) reading every file whole, or 10,000
        # processes ending) would carry what that one left behind.
        order = list(everything)
        random.Random(round_number).shuffle(order)
        for command in order:
            command.run_round()
        print(f"round {round_number + 1} of {rounds}: "
              f"{time.monotonic() - started:.0f} s", file=sys.stderr)
    return others.cpus()


def run(args, trees, tools):
    jobs = args.jobs
    compare = str(args.compare.resolve()) if args.compare else None
    per_tree = [commands_for(tree, tools, jobs, compare, args.scan_only) for tree in trees]
    everything = [command for commands in per_tree for command in commands]
    other_cpus = run_rounds(everything, args.rounds)
    print(f"One interleaved run: {args.rounds} rounds, N = {jobs}, on "
          f"{os.cpu_count()} CPUs. Median, quartiles in brackets; ratios are per round.")
    # Other work on the machine takes CPUs from the N workers: say how much.
    print(f"Other work on the machine during the rounds: {other_cpus:.2f} CPUs on average.")
    for tree, commands in zip(trees, per_tree):
        report_tree(tree, commands, jobs)

    named = {(command.tree.path.name, command.name): command for command in everything}
    measured = [name for name in (*MEMORY_COMMANDS, "compared -j1", "compared -jN")
                if any(command.name == name for command in everything)]
    peaks = {(command.tree.path.name, command.name): peak_memory(tools, command.argv)
             for command in everything if command.name in measured}
    empty_kib = peak_memory(tools, [str(pathlib.Path(tools[1]).with_name("empty_static"))])
    folders = [tree for tree in trees if tree.shape == "folders"]
    pairs = [(scan, floor) for scan, floor in FLOOR_PAIRS
             if any(command.name == scan for command in everything)]

    def to_floor(tree, scan, floor):
        return [s / f for s, f in zip(named[tree.path.name, scan].times,
                                      named[tree.path.name, floor].times)]

    # One line a tree, the shapes side by side: what the walk's parallel
    # policy is judged by.
    print(f"\n### Per-round ratio to the floor at the same workers (N = {jobs})\n")
    print("| tree | " + " | ".join(f"{scan} / {floor}" for scan, floor in pairs) + " |")
    print("|---|" + "---|" * len(pairs))
    for tree in trees:
        cells = [spread(to_floor(tree, scan, floor)) for scan, floor in pairs]
        print(f"| {tree.label} | {' | '.join(cells)} |")

    print("\n### Targets\n")
    print("| target | tree | measured | met |")
    print("|---|---|---|---|")
    for tree in trees:
        for scan, floor in pairs:
            ratios = to_floor(tree, scan, floor)
            median = quartiles(ratios)[0]
            print(f"| {scan} within 1.25x of {floor} | {tree.label} | {spread(ratios)} "
                  f"| {'yes' if median <= 1.25 else 'no'} |")
    # The target is for the tree of 100,000 files; the one folder is shown
    # beside it.
    for tree in trees:
        if tree.files != 100_000 or (tree.path.name, "xargs -n500 -PN file") not in named:
            continue
        ratios = [x / s for x, s in zip(named[tree.path.name, "xargs -n500 -PN file"].times,
                                        named[tree.path.name, "trobek-scan -jN"].times)]
        met = "yes" if quartiles(ratios)[0] >= 15 else "no"
        print(f"| trobek-scan -jN at least 15x ahead of xargs -n500 -PN file | {tree.label} "
              f"| {spread(ratios, 1)}x | {met if tree.shape == 'folders' else '(beside it)'} |")
    if len(folders) > 1:
        small, big = folders[0], folders[-1]
        for scan in ("trobek-scan -j1", "trobek-scan -jN", "floor -1", "floor -N"):
            ratios = per_file_ratios(named[big.path.name, scan], named[small.path.name, scan])
            median = quartiles(ratios)[0]
            met = "yes" if median <= 1.2 else "no"
            print(f"| time per file of {scan}, {big.label} / {small.label}, at most 1.2 "
                  f"| | {spread(ratios)} | {met if scan.startswith('trobek') else '(floor)'} |")
        for scan in ("trobek-scan -j1", "trobek-scan -jN"):
            grown = peaks[big.path.name, scan] - peaks[small.path.name, scan]
            print(f"| peak memory of {scan}, {big.label} less {small.label}, at most 16 MiB "
                  f"| | {grown / 1024:.1f} MiB | {'yes' if grown <= 16 * 1024 else 'no'} |")

    print("\n### Peak memory (ru_maxrss, the most of "
          f"{MEMORY_RUNS} runs), MiB; an empty static C program: {empty_kib / 1024:.1f}\n")
    print("| tree | " + " | ".join(measured) + " |")
    print("|---|" + "---|" * len(measured))
    for tree in trees:
        cells = [f"{peaks[tree.path.name, name] / 1024:.1f}" for name in measured]
        print(f"| {tree.label} | {' | '.join(cells)} |")

    if args.no_calls:
        return
    scan, floor, _ = tools
    print("\n### Calls per file (strace -f -c, every thread)\n")
    for tree in trees:
        if tree.files > FILE_F_LIMIT:
            continue
        runs = {
            "trobek-scan -j1": [scan, "-q", "-j1", str(tree.path)],
            "floor -1": [floor, "1", str(tree.path)],
            "trobek-scan -jN": [scan, "-q", f"-j{jobs}", str(tree.path)],
            "floor -N": [floor, str(jobs), str(tree.path)],
        }
        counts = {name: strace_counts(argv, tree.files) for name, argv in runs.items()}
        calls = sorted({call for each in counts.values() for call in each},
                       key=lambda call: -max(each.get(call, 0) for each in counts.values()))
        print(f"{tree.label}:\n")
        print("| call | " + " | ".join(counts) + " |")
        print("|---|" + "---|" * len(counts))
        for call in calls:
            cells = [f"{each.get(call, 0):.4f}" for each in counts.values()]
            print(f"| {call} | {' | '.join(cells)} |")
        totals = [f"**{sum(each.values()):.4f}**" for each in counts.values()]
        print(f"| **all** | {' | '.join(totals)} |\n")


if __name__ == "__main__":
    sys.exit(main())
