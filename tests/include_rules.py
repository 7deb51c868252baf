#!/usr/bin/env python3
"""Checks which folders of src/ each folder's files include from: the
platform layer from no program, the collection program from nothing of
trobek's, the records library from nothing of the platform's, and the
identifier from nothing but itself and the standard library.

    include_rules.py [--src DIR]
"""

import argparse
import pathlib
import re
import sys

# A folder of src/, and the folders of src/ that its files may not include.
FORBIDDEN = {
    "platform": {"scan", "trobek", "web", "records", "output"},
    "scan": {"trobek"},
    "records": {"platform", "scan", "trobek", "web", "output"},
    "trobek": {"scan", "records", "web"},
}
# Only these, and the standard library, whose headers have neither a
# folder nor a .h in their names.
ALONE = {"identify"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def folder_of(src, header, including):
    """The folder of src/ that a quoted include names, or None outside src/."""
    beside = including.parent / header
    path = beside if beside.exists() else src / header
    try:
        return path.resolve().relative_to(src.resolve()).parts[0]
    except ValueError:
        return None


def findings(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c"):
            continue
        folder = path.relative_to(src).parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for quote, header in INCLUDE.findall(text):
            closing = ">" if quote == "<" else '"'
            where = f"{path.relative_to(src.parent)}: {quote}{header}{closing}"
            if quote == "<":
                if folder in ALONE and ("/" in header or "." in header):
                    yield f"{where}: {folder} takes only the standard library"
                continue
            included = folder_of(src, header, path)
            if folder in ALONE and included != folder:
                yield f"{where}: {folder} includes only itself"
            elif included in FORBIDDEN.get(folder, ()):
                yield f"{where}: {folder} includes nothing of {included}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parents[1] / "src")
    args = parser.parse_args()
    found = list(findings(args.src))
    for finding in found:
        print(finding, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
