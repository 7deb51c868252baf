#!/usr/bin/env python3
"""Lints the manual pages with mandoc at every level, style included, as
they will be installed: side by side in a manual tree of their own, with
its database made, so that their references to each other resolve as those
to the system's pages do (through /usr/share/man's database, which
makewhatis must have made too). Prints mandoc's findings and nothing else.

    manual_lint.py --mandoc MANDOC --makewhatis MAKEWHATIS PAGE...
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mandoc", required=True)
    parser.add_argument("--makewhatis", required=True)
    parser.add_argument("pages", nargs="+", type=pathlib.Path)
    args = parser.parse_args()
    findings = b""
    with tempfile.TemporaryDirectory(prefix="trobek-manuals-") as tree:
        for page in args.pages:
            section = pathlib.Path(tree) / f"man{page.suffix[1:]}"
            section.mkdir(exist_ok=True)
            shutil.copy(page, section / page.name)
        made = subprocess.run([args.makewhatis, tree], capture_output=True)
        if made.returncode != 0:
            sys.stdout.buffer.write(made.stdout + made.stderr)
            return 1
        # A trailing colon: the system's manual path follows the tree.
        env = dict(os.environ, MANPATH=f"{tree}:")
        for page in args.pages:
            run = subprocess.run([args.mandoc, "-Tlint", "-Wstyle", str(page)], env=env,
                                 capture_output=True)
            findings += run.stdout + run.stderr
    sys.stdout.buffer.write(findings)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
