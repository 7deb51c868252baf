"""Many runs of trobek-scan on one tree at many worker counts, each compared
with the run at -j1: a worker that ends a task as the main thread goes to
sleep on it, which a run seldom meets, is met in some of them. Shared by
run_scan.py and windows_cases.py; each says how many runs its time allows.
"""

import itertools
import subprocess
import time

from make_sample import backup

JOBS = (2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64)


def write_tree(top):
    """About 60 folders below `top`/t in two levels, a third of them with
    300 files and the rest with a few: many hand-overs of folders and of
    chunks alike. Returns how many files it holds."""
    files = 0
    for number in range(60):
        folder = top / "t" / f"d{number // 10}" / f"f{number:02}"
        folder.mkdir(parents=True)
        for name in range(300 if number % 3 == 0 else 4):
            data = backup() if name % 50 == 0 else b"x" * (name % 90)
            (folder / f"{name:03}.bin").write_bytes(data)
            files += 1
    return files


def repeat_runs(case, command, files, runs, budget, cwd):
    """`runs` runs of `command` + -jN + t in `cwd`, fewer when `budget`
    seconds would not hold them, each under a time limit of its own: 20
    times the -j1 run's, at least 5 s. The -j1 run gives a line for each
    of the tree's `files`. Returns how many ran."""
    started = time.monotonic()
    first = subprocess.run([*command, "-j1", "t"], cwd=cwd, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=budget)
    case.assertEqual((first.returncode, first.stderr), (0, b""), "the run at -j1")
    case.assertEqual(first.stdout.count(b"\n"), files, "the run at -j1")
    took = time.monotonic() - started
    limit = max(5.0, 20 * took)
    ran = 0
    for jobs in itertools.islice(itertools.cycle(JOBS), runs):
        if time.monotonic() - started + took > budget:
            break
        try:
            result = subprocess.run([*command, f"-j{jobs}", "t"], cwd=cwd,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=limit)
        except subprocess.TimeoutExpired:
            case.fail(f"run {ran + 1} at -j{jobs} still running after {limit:.1f} s")
        case.assertEqual((result.returncode, result.stderr), (0, b""), f"run {ran + 1} at -j{jobs}")
        if result.stdout != first.stdout:
            case.fail(f"run {ran + 1} at -j{jobs}: records other than the -j1 run's")
        ran += 1
    return ran
