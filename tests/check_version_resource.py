#!/usr/bin/env python3
"""Fails unless a Windows executable carries the project's version where
Windows reads it: in its version resource (the numbers and the strings that
Explorer's Properties show, its own name among them) and, with --manifest,
in its application manifest.

    check_version_resource.py [--manifest] EXE VERSION COPYRIGHT
"""

import os
import re
import struct
import sys

RT_VERSION, RT_MANIFEST = 16, 24


def resources(image):
    """{(type, id): bytes} of a PE image's resources, first language each."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    # The resource table is data directory 2; PE32+ keeps its directories at 112.
    directories = optional + (112 if struct.unpack_from("<H", image, optional)[0] == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, _, rva, raw_size, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if rva <= rsrc_rva < rva + raw_size:
            base, delta = raw + rsrc_rva - rva, rva - raw
            break
    else:
        raise ValueError("no resource section")

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", image, base + offset)
        for k in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * k)
            yield ident, target

    found = {}
    for kind, types in entries(0):
        for ident, names in entries(types & 0x7FFFFFFF):
            _, leaf = next(entries(names & 0x7FFFFFFF))
            data_rva, size = struct.unpack_from("<II", image, base + leaf)
            found[(kind, ident)] = image[data_rva - delta:data_rva - delta + size]
    return found


def version_nodes(data, offset=0, end=None, path=()):
    """(key path, value bytes, type) of each node of a VS_VERSIONINFO tree."""
    end = len(data) if end is None else end
    while offset + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = data.index(b"\0\0", offset + 6)
        while (key_end - offset - 6) % 2:
            key_end = data.index(b"\0\0", key_end + 1)
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        yield path + (key,), data[value_at:value_at + value_size], kind
        children = (value_at + value_size + 3) & ~3
        yield from version_nodes(data, children, offset + length, path + (key,))
        offset = (offset + length + 3) & ~3


def main(exe, version, copyright_line, manifest_wanted):
    found = resources(open(exe, "rb").read())
    problems = []
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    nodes = {path[-1]: (value, kind) for path, value, kind in version_nodes(found.get((RT_VERSION, 1), b""))}
    fixed = nodes.get("VS_VERSION_INFO", (b"",))[0]
    if len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        problems.append("no VS_FIXEDFILEINFO")
    else:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)
        for name, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
            got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
            if got != numbers:
                problems.append(f"{name} version {got}, want {numbers}")
    # The names a program was built under, whatever it was renamed to since.
    name = os.path.basename(exe)
    strings = {"FileVersion": version, "ProductVersion": version, "ProductName": "trobek",
               "OriginalFilename": name, "InternalName": os.path.splitext(name)[0],
               "LegalCopyright": copyright_line}
    for key, want in strings.items():
        value = nodes.get(key, (b"",))[0].decode("utf-16-le").rstrip("\0")
        if value != want:
            problems.append(f"{key} is {value!r}, want {want!r}")
    if not nodes.get("FileDescription", (b"",))[0].decode("utf-16-le").rstrip("\0"):
        problems.append("no FileDescription")
    manifest = found.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    m = re.search(r'<assemblyIdentity[^>]*\sversion="([^"]*)"', manifest)
    want = ".".join(map(str, numbers))
    if manifest_wanted and (not m or m[1] != want):
        problems.append(f"manifest version {m[1] if m else None!r}, want {want!r}")
    for problem in problems:
        print(f"{exe}: {problem}")
    if not problems:
        print(f"{exe}: version {version} in its version resource"
              + (" and its manifest" if manifest_wanted else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    manifest_wanted = "--manifest" in sys.argv[1:]
    args = [arg for arg in sys.argv[1:] if arg != "--manifest"]
    sys.exit(main(*args[:3], manifest_wanted))
