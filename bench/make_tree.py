#!/usr/bin/env python3
"""Makes the collections trobek-scan's benchmark walks.

    python3 bench/make_tree.py OUT FILES [--shape SHAPE] [--flat] [--seed S] [--jobs N]

FILES files in a tree of one of these shapes:

  folders  FILES/100 folders of 100 files each (the default);
  flat     one folder holding all FILES (--flat says the same);
  disk     a copied disk's: 5 disks, 40 folders in each, 3 subfolders in
           each of those, the files shared out among those 600 (about 167
           a folder at 100,000 files);
  chain    one chain 40 folders deep, each of the last 4 holding 5 large
           folders beside the next link, the files shared out among those
           20 (5,000 a folder at 100,000 files).

The last two hold few folders a level, so that a walk which shares out
only the folders it is about to enter keeps few workers busy. A quarter of
the files in each folder
are TI-92 backups, 362 to 1,200 bytes long, their header whole (signature,
ROM version, backup marker, RAM size code 1 or 3, ROM type byte 0x20 or
0x40) and the rest random bytes, as a backup's memory would be; the others
are random bytes, 50 to 1,200 of them, which is also where file(1) costs
the most. Names are random letters and digits, so that a listing comes
back in no useful order and has to be sorted.

The same FILES, shape and seed give the same tree, byte for byte: each
part of 100 files draws from a generator seeded by its own number, so the
parts can be written by several processes at once. OUT must not exist. A tree of
1,000,000 files takes about 4 GB of disk, since every file takes a block.
"""

import argparse
import os
import random
import string
import sys
from concurrent.futures import ProcessPoolExecutor

FILES_PER_FOLDER = 100
SHAPES = ("folders", "flat", "disk", "chain")
DISKS, DISK_FOLDERS, DISK_SUBFOLDERS = 5, 40, 3
CHAIN_DEPTH, CHAIN_BOTTOM, CHAIN_LARGE = 40, 4, 5
VERSIONS = (b"1.01", b"1.05", b"1.12", b"2.03", b"2.09")
NAME_LETTERS = string.ascii_lowercase + string.digits


def mark_backup(data, rng):
    """Makes data, at least 362 bytes, a backup's header whole."""
    data[0:8] = b"**TI92**"
    version = rng.choice(VERSIONS)
    data[64:72] = version + bytes(8 - len(version))
    data[72] = 0x1D
    data[83] = rng.choice((1, 3))
    data[361] = rng.choice((0x20, 0x40))


def backup(rng):
    data = bytearray(rng.randbytes(rng.randint(362, 1200)))
    mark_backup(data, rng)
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
    """Writes one part of 100 files (or fewer, for a folder's last) into
    `folder`: the whole of a small folder, or a slice of a large one, so
    that a large folder is written by several processes too."""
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


def layout(shape, files):
    """The folders that hold the files, relative to the tree's top, each
    with how many files it holds, and every folder to make, parents first."""
    if shape == "flat":
        return [("", files)], []
    if shape == "folders":
        count = (files + FILES_PER_FOLDER - 1) // FILES_PER_FOLDER
        filled = [(f"{part:05d}", min(FILES_PER_FOLDER, files - part * FILES_PER_FOLDER))
                  for part in range(count)]
        return filled, [folder for folder, _ in filled]
    if shape == "disk":
        folders = [os.path.join(f"disk{disk}", f"{folder:02d}", f"{sub}")
                   for disk in range(DISKS) for folder in range(DISK_FOLDERS)
                   for sub in range(DISK_SUBFOLDERS)]
    else:
        chain = [os.path.join(*(f"c{level:02d}" for level in range(depth + 1)))
                 for depth in range(CHAIN_DEPTH)]
        folders = [os.path.join(link, f"large{large}")
                   for link in chain[-CHAIN_BOTTOM:] for large in range(CHAIN_LARGE)]
    # Shared out as evenly as they go.
    counts = [files * (at + 1) // len(folders) - files * at // len(folders)
              for at in range(len(folders))]
    made = {}
    for folder in folders:
        parts = folder.split(os.sep)
        for depth in range(1, len(parts) + 1):
            made[os.path.join(*parts[:depth])] = None
    return list(zip(folders, counts)), list(made)


def make_tree(out, files, shape="folders", seed=1, jobs=None):
    os.mkdir(out)
    filled, folders = layout(shape, files)
    for folder in folders:
        os.mkdir(os.path.join(out, folder))
    # The tree of folders and the flat one are seeded with 0 and 1 in place
    # of their names: the trees the earlier figures were measured on.
    tag = {"folders": "0", "flat": "1"}.get(shape, shape)
    jobs_list = []
    part = 0
    for folder, count in filled:
        for begin in range(0, count, FILES_PER_FOLDER):
            jobs_list.append((os.path.join(out, folder) if folder else out,
                              f"{seed}:{files}:{tag}", part,
                              min(FILES_PER_FOLDER, count - begin)))
            part += 1
    with ProcessPoolExecutor(max_workers=jobs or os.cpu_count()) as pool:
        return sum(pool.map(write_folder, jobs_list, chunksize=64))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("files", type=int)
    parser.add_argument("--shape", choices=SHAPES, default="folders",
                        help="the tree's shape (default folders)")
    parser.add_argument("--flat", action="store_true", help="one folder of FILES entries")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--jobs", type=int, default=None, help="processes writing (default: CPUs)")
    args = parser.parse_args()
    if args.files < 1:
        parser.error("FILES must be at least 1")
    shape = "flat" if args.flat else args.shape
    written = make_tree(args.out, args.files, shape, args.seed, args.jobs)
    print(f"{written} files in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
