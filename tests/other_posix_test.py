#!/usr/bin/env python3
"""Configures the project for a POSIX system other than Linux (FreeBSD,
with this machine's compiler; nothing is built) in a fresh folder: the
configure says in one line that trobek-scan is not built, and the build
has trobek and no trobek-scan.

    other_posix_test.py --cmake CMAKE --compiler CXX --generator NAME --build-dir DIR
"""

import argparse
import json
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
LINE = "-- Not building trobek-scan: its walk is written for Linux and Windows, not FreeBSD"


def target_names(build):
    """The build's targets, as CMake's file API reports them."""
    reply = build / ".cmake" / "api" / "v1" / "reply"
    index = json.loads(next(reply.glob("index-*.json")).read_text(encoding="utf-8"))
    model = next(entry for entry in index["objects"] if entry["kind"] == "codemodel")
    codemodel = json.loads((reply / model["jsonFile"]).read_text(encoding="utf-8"))
    return {target["name"] for config in codemodel["configurations"]
            for target in config["targets"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--build-dir", required=True, type=pathlib.Path)
    args = parser.parse_args()

    build = args.build_dir
    shutil.rmtree(build, ignore_errors=True)
    query = build / ".cmake" / "api" / "v1" / "query"
    query.mkdir(parents=True)
    (query / "codemodel-v2").touch()
    run = subprocess.run(
        [args.cmake, "-S", str(ROOT), "-B", str(build), "-G", args.generator,
         "-DCMAKE_SYSTEM_NAME=FreeBSD", f"-DCMAKE_CXX_COMPILER={args.compiler}",
         "-DBUILD_TESTING=OFF"],
        capture_output=True, text=True, check=False)
    failures = []
    if run.returncode != 0:
        failures.append(f"the configure failed ({run.returncode}):\n{run.stdout}{run.stderr}")
    else:
        said = [line for line in run.stdout.splitlines() if "trobek-scan" in line]
        if said != [LINE]:
            failures.append(f"the configure said {said!r} of trobek-scan, not {LINE!r}")
        names = target_names(build)
        if "trobek" not in names:
            failures.append(f"no trobek among the targets: {sorted(names)}")
        if any("scan" in name for name in names):
            failures.append(f"a target of trobek-scan's is there: {sorted(names)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
