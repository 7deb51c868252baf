#!/usr/bin/python3
"""Measures the web page: the time from choosing a file to the verdict, for
a 400-byte and a 5 GiB backup side by side, and the bytes the page and all
it loads take.

    /usr/bin/python3 bench/run_web_bench.py [--rounds N] [--batch N] [--no-build]

Builds the `web` preset (unless --no-build), serves build/web on 127.0.0.1
and chooses the files in headless Chromium, in rounds: each round chooses
every file BATCH times in turn, and the table gives the median of the
per-round ratios, with the quartiles, to the page's own floor and to the
400-byte backup; two refusals show what each read costs. The floor is a 0-byte file, refused by its length with no
byte to read: the worker's round trip, a fresh instance of the program and
one look at the file. Needs what the page's tests need.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "tests" / "web"))
from make_sample import backup  # noqa: E402
import page_driver  # noqa: E402
from run_bench import quartiles  # noqa: E402

PAGE = ROOT / "build" / "web"


def build_web():
    """Configures and builds the `web` preset, which writes build/web."""
    for step in (["--preset", "web"], ["--build", "--preset", "web"]):
        subprocess.run(["cmake", *step], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20, help="rounds (default 20)")
    parser.add_argument("--batch", type=int, default=20,
                        help="choices of each file a round (default 20)")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        build_web()

    with tempfile.TemporaryDirectory(prefix="trobek-web-bench-") as folder:
        folder = pathlib.Path(folder)
        files = {
            "floor: a 0-byte file, refused unread": ("empty.92b", b""),
            "signature refusal (one read, 8 bytes)": ("signature.92b", backup(signature=b"**TI-92*")),
            "marker refusal (two reads, 9 bytes)": ("marker.92b", backup(marker=0x1C)),
            "400-byte backup (the sample)": ("sample.92b", backup()),
            "5 GiB sparse backup": ("huge.92b", backup()),
        }
        for name, data in files.values():
            (folder / name).write_bytes(data)
        with open(folder / "huge.92b", "r+b") as huge:
            huge.truncate(5 * 2**30)

        times = {label: [] for label in files}
        with page_driver.served_page(PAGE) as (server, driver):
            # One of each first: the worker's compilation is no run's cost.
            for name, _ in files.values():
                page_driver.choose(driver, folder / name)
            for _ in range(args.rounds):
                batch = {label: [] for label in files}
                for _ in range(args.batch):
                    for label, (name, _) in files.items():
                        run = page_driver.choose(driver, folder / name)
                        batch[label].append(run["elapsed"])
                for label in files:
                    times[label].append(statistics.median(batch[label]))
            asked = {path for _, path in server.requests}
            size = sum((PAGE / path.lstrip("/")).stat().st_size
                       for path in asked if (PAGE / path.lstrip("/")).is_file())
            size += (PAGE / "index.html").stat().st_size if "/" in asked else 0

    floor = times["floor: a 0-byte file, refused unread"]
    sample = times["400-byte backup (the sample)"]
    print("| run | / floor (0-byte file) | / 400-byte backup |")
    print("|---|---|---|")
    for label, values in times.items():
        to_floor = quartiles([v / f for v, f in zip(values, floor)])
        to_sample = quartiles([v / s for v, s in zip(values, sample)])
        print("| %s | %.2f (%.2f to %.2f) | %.2f (%.2f to %.2f) |" % (label, *to_floor, *to_sample))
    print("\nmedian time from choice to verdict, 400-byte backup: %.1f ms" % statistics.median(sample))
    print("the page and all it loads: %d bytes (%.1f KiB), in %d files"
          % (size, size / 1024, len(asked)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
