#!/usr/bin/env python3
"""Writes a small TI-92 backup header for trying trobek out.

    python3 examples/make_sample.py [output]     (default: examples/sample.92b)

The sample is 400 bytes: the signature **TI92** at 0, the ROM version 1.12
at 64, the backup marker 0x1D at 72, the RAM size code 0x01 (128 Kb) at 83
and the ROM type byte 0x2C (internal ROM) at 361; every other byte is zero.
It holds no calculator memory, only what trobek reads. The tests build
their fixtures with backup() below, and expect what report() says.
"""

import pathlib
import sys

SIGNATURE = b"**TI92**"


def backup(length=400, *, signature=SIGNATURE, version=b"1.12", marker=0x1D,
           ram_size=0x01, rom_type=0x2C):
    """The bytes of a backup header; fields that fall past `length` are left out."""
    data = bytearray(max(length, 362))
    data[0:8] = signature
    data[64:64 + len(version)] = version
    data[72] = marker
    data[83] = ram_size
    data[361] = rom_type
    return bytes(data[:length])


def report(version=b"1.12", rom_type=b"internal (masked ROM chip soldered to board)\n",
           ram_size=b"128 Kb\n"):
    """What trobek prints after the announcement for a backup of these fields;
    with no arguments, the sample's report."""
    return (b"This is probably a valid TI-92 backup file.\n"
            + b"ROM version: " + version + b"\n"
            + b"ROM type: " + rom_type + b"RAM size: " + ram_size)


def main(argv):
    default = pathlib.Path(__file__).with_name("sample.92b")
    out = pathlib.Path(argv[1]) if len(argv) > 1 else default
    out.write_bytes(backup())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
