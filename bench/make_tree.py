#!/usr/bin/env python3
"""Makes the collections trobek-scan's benchmark walks.

    python3 bench/make_tree.py OUT FILES [--flat] [--seed S] [--jobs N]

A tree of FILES files in FILES/100 folders of 100 files each, or with
--flat one folder holding all FILES. A quarter of the files in each folder
are TI-92 backups, 362 to 1,200 bytes long, their header whole (signature,
ROM version, backup marker, RAM size code 1 or 3, ROM type byte 0x20 or
0x40) and the rest random bytes, as a backup's memory would be; the others
are random bytes, 50 to 1,200 of them, which is also where file(1) costs
the most. Names are random letters and digits, so that a listing comes
back in no useful order and has to be sorted.

The same FILES, --flat and seed give the same tree, byte for byte: each
folder draws from a generator seeded by its own number, so the folders can
be written by several processes at once. OUT must not exist. A tree of
1,000,000 files takes about 4 GB of disk, since every file takes a block.
"""

import argparse
import os
import random
import string
import sys
from concurrent.futures import ProcessPoolExecutor

FILES_PER_FOLDER = 100
VERSIONS = (b"1.01", b"1.05", b"1.12", b"2.03", b"2.09")
NAME_LETTERS = string.ascii_lowercase + string.digits


def backup(rng):
    data = bytearray(rng.randbytes(rng.randint(362, 1200)))
    data[0:8] = b"**TI92**"
    version = rng.choice(VERSIONS)
    data[64:72] = version + bytes(8 - len(version))
    data[72] = 0x1D
    data[83] = rng.choice((1, 3))
    data[361] = rng.choice((0x20, 0x40))
    return bytes(data)


def other(rng):
    return rng.randbytes(rng.randint(50, 1200))


def names(rng, count):
    chosen = set()
    while len(chosen) < count:
        chosen.add("".join(rng.choices(NAME_LETTERS, k=12)))
    # A set's order depends on the hash seed: sort for a fixed draw order.
    return sorted(chosen)


def write_folder(job):
    """Writes one part of 100 files (or fewer, for the last) into `folder`:
    a folder of its own, or in a flat tree a slice of the one folder, so
    that a large flat folder is shared out too."""
    folder, seed, part, count = job
    rng = random.Random(f"{seed}:{part}")
    backups = set(rng.sample(range(count), count // 4))
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for index, name in enumerate(names(rng, count)):
        data = backup(rng) if index in backups else other(rng)
        # A part's names may meet another part's in a flat folder: the
        # part's number keeps them apart.
        handle = os.open(os.path.join(folder, f"{name}{part:04d}"), flags, 0o644)
        try:
            os.write(handle, data)
        finally:
            os.close(handle)
    return count


def make_tree(out, files, flat=False, seed=1, jobs=None):
    os.mkdir(out)
    jobs_list = []
    parts = (files + FILES_PER_FOLDER - 1) // FILES_PER_FOLDER
    for part in range(parts):
        count = min(FILES_PER_FOLDER, files - part * FILES_PER_FOLDER)
        if flat:
            folder = out
        else:
            folder = os.path.join(out, f"{part:05d}")
            os.mkdir(folder)
        jobs_list.append((folder, f"{seed}:{files}:{int(flat)}", part, count))
    with ProcessPoolExecutor(max_workers=jobs or os.cpu_count()) as pool:
        return sum(pool.map(write_folder, jobs_list, chunksize=64))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("files", type=int)
    parser.add_argument("--flat", action="store_true", help="one folder of FILES entries")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--jobs", type=int, default=None, help="processes writing (default: CPUs)")
    args = parser.parse_args()
    if args.files < 1:
        parser.error("FILES must be at least 1")
    written = make_tree(args.out, args.files, args.flat, args.seed, args.jobs)
    print(f"{written} files in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
