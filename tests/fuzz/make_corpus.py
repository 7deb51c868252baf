#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into a folder: a valid backup, the
boundary lengths, and one refusal by each rule.

    make_corpus.py FOLDER
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from make_sample import backup  # noqa: E402

SEEDS = {
    "valid": backup(),
    "external-256k": backup(rom_type=0x43, ram_size=0x03),
    "shortest-accepted": backup(84),
    "one-short-of-rom-type": backup(361),
    "just-holds-rom-type": backup(362),
    "too-short": backup(83),
    "empty": b"",
    "wrong-signature": backup(signature=b"**ti92**"),
    "wrong-marker": backup(marker=0x1C),
}


def main(folder):
    out = pathlib.Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (out / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
