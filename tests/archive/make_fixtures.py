#!/usr/bin/env python3
"""Writes the archive readers' fixtures into DIR, each beside what Python's
own zipfile, tarfile and gzip read from it, for the unit tests to compare
with: one line a member, names and other bytes in hex.

    make_fixtures.py [--small] DIR

With --small, a zip64 of three members in place of 65,600, zeros.zip of
16 MiB in place of a gigabyte, and no .expect files: a fuzzer's corpus.

NAME.zip.expect: name flags method size compressed_size crc header_offset
                 dos_time dos_date first_bytes (a stored member's first
                 16 bytes, else -)
NAME.tar.expect: name link_name size type header_offset data_offset
NAME.gz.expect:  start deflate_start trailer_start zeros_after flags mtime
                 name comment (one line a member)
expand/*:        the archive engine's: archives of backups and of what is
                 not one, whose records the test knows
order.expect:    the names as stored, a line of hex each, then a line "=",
                 then the same names in the order of the folders they
                 unpack into
member.deflate:  raw deflate data, and member.data the bytes it inflates to
"""

import gzip
import io
import os
import pathlib
import random
import struct
import subprocess
import sys
import tarfile
import time
import warnings
import zipfile
import zlib

# The names of the order rule and the names a path cannot hold as is.
ODD_NAMES = ["a-b", "a/b", "a", "./c", "../d", "/e", "f//g", "h\\i", "a/c",
             "x#y.92b", "line\nfeed", "dup", "dup", "zz", "f/a", "folder/"]


def content(index, size):
    """Bytes that differ from member to member."""
    return bytes((index * 7 + at * 13) % 251 for at in range(size))


def hexed(data):
    return data.hex() if data else "-"


def dos_time(info):
    year, month, day, hour, minute, second = info.date_time
    return (hour << 11 | minute << 5 | second // 2,
            (year - 1980) << 9 | month << 5 | day)


def zip_expect(path):
    """What zipfile reads: its offsets are in the file, data before the zip
    counted whether or not the zip's own offsets count it."""
    lines = []
    with open(path, "rb") as raw, zipfile.ZipFile(raw) as archive:
        for info in archive.infolist():
            encoding = "utf-8" if info.flag_bits & 0x800 else "cp437"
            name = info.orig_filename.encode(encoding)
            first = "-"
            if info.compress_type == zipfile.ZIP_STORED and info.file_size:
                with archive.open(info) as member:
                    first = member.read(16).hex()
            time_field, date_field = dos_time(info)
            lines.append(" ".join(str(field) for field in [
                hexed(name), info.flag_bits, info.compress_type, info.file_size,
                info.compress_size, info.CRC, info.header_offset, time_field,
                date_field, first]))
    pathlib.Path(str(path) + ".expect").write_text("\n".join(lines) + "\n")


def write_names_zip(path):
    """Odd and duplicate names, a UTF-8 name, stored and deflated members of
    the sizes that matter to a backup, and the two time extra fields."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the duplicate name
        with zipfile.ZipFile(path, "w") as archive:
            for index, name in enumerate(ODD_NAMES + ["ünïcödé.92b", "日本.92b"]):
                info = zipfile.ZipInfo(name, date_time=(2001, 2, 3, 4, 5, 6 + index % 2 * 2))
                info.compress_type = zipfile.ZIP_DEFLATED if index % 2 else zipfile.ZIP_STORED
                if index == 1:
                    # Extended time (0x5455): modification time only.
                    info.extra = struct.pack("<HHBi", 0x5455, 5, 1, 981173106)
                elif index == 2:
                    # NTFS (0x000a): reserved, then tag 1 with three times.
                    info.extra = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24,
                                             126256467060000000, 1, 2)
                size = 0 if name.endswith("/") else (50, 200, 361, 362, 1000)[index % 5]
                archive.writestr(info, content(index, size))


def write_descriptor_zip(path):
    """Written to a stream that cannot seek: each member's sizes and CRC
    follow its data in a descriptor (flag bit 3)."""
    class Unseekable(io.RawIOBase):
        def __init__(self, sink):
            self.sink = sink

        def writable(self):
            return True

        def write(self, data):
            return self.sink.write(data)

    with open(path, "wb") as sink:
        with zipfile.ZipFile(Unseekable(sink), "w", zipfile.ZIP_DEFLATED) as archive:
            for index in range(3):
                with archive.open(f"d{index}.92b", "w") as member:
                    member.write(content(index, 400 + index))


def write_zip64(path, count):
    """More members than the end record can count: zip64's end record and
    its locator. One member's local header carries zip64's extra field."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for index in range(count):
            archive.writestr(f"m/{index:05}", b"")
        with archive.open("last.92b", "w", force_zip64=True) as member:
            member.write(content(1, 362))


def prefixed(source, target, adjusted):
    """A zip with data before it: appended to a file as it is (offsets
    that leave the data out), or written after it as a self-extracting zip
    is (offsets that count it)."""
    prefix = b"MZ" + bytes(range(256)) * 20
    if not adjusted:
        target.write_bytes(prefix + source.read_bytes())
        return
    target.write_bytes(prefix)
    with zipfile.ZipFile(target, "a") as archive, zipfile.ZipFile(source) as original:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for info in original.infolist():
                archive.writestr(info, original.read(info))


def tar_type(member):
    for word, test in [("regular", member.isreg), ("hard_link", member.islnk),
                       ("symlink", member.issym), ("directory", member.isdir),
                       ("fifo", member.isfifo), ("char_device", member.ischr),
                       ("block_device", member.isblk)]:
        if test():
            return word
    return "other"


def tar_expect(path):
    lines = []
    with tarfile.open(path, "r:") as archive:
        for member in archive.getmembers():
            lines.append(" ".join(str(field) for field in [
                hexed(member.name.encode("utf-8", "surrogateescape")),
                hexed(member.linkname.encode("utf-8", "surrogateescape")),
                member.size, tar_type(member), member.offset, member.offset_data]))
    pathlib.Path(str(path) + ".expect").write_text("\n".join(lines) + "\n")


def write_tar(path, form):
    """Every type of member, names past 100 bytes (GNU's long names, pax's
    path, ustar's prefix), a link target past 100 bytes, sizes around a
    block, and the odd names."""
    long_folder = "deep/" + "folder-name-of-some-length/" * 5
    with tarfile.open(path, "w", format=form) as archive:
        def add(name, kind=tarfile.REGTYPE, data=b"", link=""):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.size = len(data)
            info.linkname = link
            info.mtime = 1000000000
            if kind in (tarfile.CHRTYPE, tarfile.BLKTYPE):
                info.devmajor, info.devminor = 1, 3
            archive.addfile(info, io.BytesIO(data))

        add("top/", tarfile.DIRTYPE)
        for index, size in enumerate([0, 1, 361, 362, 511, 512, 513, 1500]):
            add(f"top/file{size}.92b", data=content(index, size))
        add("top/sym", tarfile.SYMTYPE, link="file362.92b")
        add("top/hard", tarfile.LNKTYPE, link="top/file362.92b")
        add("top/fifo", tarfile.FIFOTYPE)
        add("top/null", tarfile.CHRTYPE)
        add("top/disk", tarfile.BLKTYPE)
        add(long_folder + "backup.92b", data=content(9, 400))
        if form != tarfile.USTAR_FORMAT:
            add("top/far", tarfile.SYMTYPE, link=long_folder + "backup.92b")
            add("x" * 150 + ".92b", data=content(10, 100))
            add("ünï/☃.92b", data=content(11, 10))
            for index, name in enumerate(ODD_NAMES):
                if name != "folder/":
                    add(name, data=content(12 + index, 20))


def write_gzip(path):
    """Three members in a row and zeros after, the first with every header
    field (a hand-made header: Python writes only a name), zeros between
    the second and the third too. Python's gzip reads it as one content."""
    def member(data, header):
        deflate = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
        raw = deflate.compress(data) + deflate.flush()
        trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
        return header, raw, trailer

    def header(flags, mtime, extra=b"", name=b"", comment=b""):
        head = bytes([0x1F, 0x8B, 8, flags]) + struct.pack("<I", mtime) + bytes([2, 3])
        if flags & 4:
            head += struct.pack("<H", len(extra)) + extra
        if flags & 8:
            head += name + b"\0"
        if flags & 16:
            head += comment + b"\0"
        if flags & 2:
            head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
        return head

    parts = [
        (member(content(1, 400), header(0x1F, 1234567890, b"AB\x02\x00hi", b"calc.92b",
                                         b"a comment")), 0),
        (member(content(2, 3000), header(0, 0)), 7),
        (member(b"", header(8, 42, name=b"empty")), 1000),
    ]
    data = b""
    lines = []
    for (head, raw, trailer), zeros in parts:
        start = len(data)
        data += head + raw + trailer + bytes(zeros)
        flags = head[3]
        lines.append(" ".join(str(field) for field in [
            start, start + len(head), start + len(head) + len(raw), zeros, flags,
            struct.unpack("<I", head[4:8])[0],
            hexed(b"calc.92b" if flags & 8 and start == 0 else b"empty" if flags & 8 else b""),
            hexed(b"a comment" if flags & 16 else b"")]))
    expected = content(1, 400) + content(2, 3000)
    if gzip.decompress(data) != expected:
        raise SystemExit("Python's gzip does not read the multi-member fixture")
    path.write_bytes(data)
    pathlib.Path(str(path) + ".expect").write_text("\n".join(lines) + "\n")

    # Python's own writer: a stored name and a time.
    single = path.parent / "single.gz"
    with open(single, "wb") as raw, gzip.GzipFile("single.92b", "wb", 6, raw, 99) as archive:
        archive.write(content(3, 362))
    head_length = 10 + len("single.92b") + 1
    deflate_end = len(single.read_bytes()) - 8
    pathlib.Path(str(single) + ".expect").write_text(
        f"0 {head_length} {deflate_end} 0 8 99 {b'single.92b'.hex()} -\n")


def write_deflate(path):
    """Raw deflate data, as a zip member holds it, beside the bytes it
    stands for: letters at random, so that the stream is long and made of
    Huffman-coded blocks, and inflating a member's first bytes needs only
    the start of it."""
    rng = random.Random(92)
    data = bytes(rng.choice(b"abcdefgh \n") for _ in range(128 * 1024))
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    raw = packer.compress(data) + packer.flush()
    if zlib.decompress(raw, -15) != data:
        raise SystemExit("Python's zlib does not read the raw deflate fixture")
    path.write_bytes(raw)
    path.with_suffix(".data").write_bytes(data)


def write_order(path):
    names = [name.encode() for name in ODD_NAMES] + [
        b"a/b/c", b"a.b", b"a/", b"", b".", b"..", b"b/./a", b"b/../a", b"\xff", b"\x7f",
        b"A", b"a//", b"dup"]
    # A list of byte strings compares name by name, and a shorter list that
    # is a prefix of a longer one first: the order of the same files
    # unpacked into a folder and walked. sorted() keeps equal ones in order.
    ordered = sorted(names, key=lambda name: name.split(b"/"))
    path.write_text("\n".join([hexed(name) for name in names] + ["="] +
                              [hexed(name) for name in ordered]) + "\n")


def backup(length=400):
    """A backup that passes every rule, cut to `length` bytes."""
    data = bytearray(362)
    data[0:8] = b"**TI92**"
    data[64:68] = b"1.12"
    data[72] = 0x1D
    data[83] = 0x01
    data[361] = 0x2C
    return bytes(data[:length]) + bytes(max(0, length - 362))


def zip_of(path, members, method=zipfile.ZIP_DEFLATED):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names
        with zipfile.ZipFile(path, "w", method) as archive:
            for name, data in members:
                info = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
                info.compress_type = method
                archive.writestr(info, data)
    return path.read_bytes()


def tar_of(path, members, mode="w"):
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type = tarfile.DIRTYPE
            else:
                info.size = len(data)
            info.mtime = 1000000000
            archive.addfile(info, io.BytesIO(data or b""))
    return path.read_bytes()


def gzip_member(data, name=b""):
    head = bytes([0x1F, 0x8B, 8, 8 if name else 0]) + struct.pack("<I", 77) + bytes([0, 3])
    if name:
        head += name + b"\0"
    deflate = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    return (head + deflate.compress(data) + deflate.flush() +
            struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF))


def write_expand(out, zeros_mib=1024):
    """The engine's archives: each member's record is the test's to know."""
    out.mkdir(exist_ok=True)
    text = b"plain words, no backup here " * 20
    zip_of(out / "mixed.zip", [
        ("b.92b", backup(400)), ("a.92b", backup(362)), ("short.92b", backup(10)),
        ("mid.92b", backup(200)), ("text.txt", text), ("dir/", b""), ("dir/in.92b", backup()),
        ("dup", backup()), ("dup", text), ("a-b", text), ("a/b", backup()), ("a", text),
        ("./c", backup()), ("../d", backup()), ("/e", backup()), ("f//g", backup()),
        ("h\\i", backup()), ("tiny.92b", backup(83)), ("just.92b", backup(84))])
    zip_of(out / "stored.zip", [("s.92b", backup()), ("t.txt", text)], zipfile.ZIP_STORED)
    prefixed(out / "stored.zip", out / "appended.zip", adjusted=False)
    prefixed(out / "stored.zip", out / "sfx.zip", adjusted=True)
    write_descriptor_zip(out / "descriptor.zip")
    zip_of(out / "bzip2.zip", [("z.92b", backup())], zipfile.ZIP_BZIP2)
    # The first deflate block of the member made of type 3, which is none.
    data = bytearray(zip_of(out / "corrupt.zip", [("bad.92b", backup()), ("good.92b", backup())]))
    data[30 + len("bad.92b")] |= 0x06
    (out / "corrupt.zip").write_bytes(bytes(data))
    # A tar whose last member is a zip is a tar.
    inner = zip_of(out / "inner.zip", [("x.92b", backup())])
    tar_of(out / "tarzip.tar", [("first.92b", backup()), ("inner.zip", inner)])
    disk = tar_of(out / "disk.tar.gz", [("games/", None), ("games/a.92b", backup()),
                                        ("games/b.txt", text), ("top.92b", backup(100)),
                                        ("zz.bin", random.Random(1).randbytes(20000))],
                  "w:gz")
    (out / "cut.tar.gz").write_bytes(disk[:len(disk) - 2000])
    (out / "small.gz").write_bytes(gzip_member(b"hello"))
    whole = backup()
    (out / "multi.gz").write_bytes(gzip_member(whole[:50]) + gzip_member(whole[50:]) +
                                   bytes(1000))
    # Three deep, each a zip in the one before it, and a gzip of 18 to 83
    # bytes inside.
    third = zip_of(out / "third.zip", [("c.92b", backup())])
    second = zip_of(out / "second.zip", [("b.zip", third), ("s.gz", gzip_member(b"hi", b"s"))])
    zip_of(out / "deep.zip", [("a.zip", second)])
    # A tar within a zip and within a tar: judging a member takes fewer
    # bytes than telling a tar does.
    inner_tar = tar_of(out / "inner.tar", [("in.92b", backup())])
    zip_of(out / "ziptar.zip", [("inner.tar", inner_tar), ("plain.92b", backup())])
    tar_of(out / "tartar.tar", [("inner.tar", inner_tar), ("plain.92b", backup())])
    zip_of(out / "limit.zip", [(f"m{index}.92b", backup()) for index in range(5)],
           zipfile.ZIP_STORED)
    # Stored out of the order their records are written in, which is the
    # order the bound counts them in.
    zip_of(out / "limit-unsorted.zip", [(f"m{index}.92b", backup()) for index in (4, 0, 3, 1, 2)],
           zipfile.ZIP_STORED)
    with tarfile.open(out / "links.tar", "w", format=tarfile.PAX_FORMAT) as archive:
        for name, kind, link in [("f.92b", tarfile.REGTYPE, ""), ("sym", tarfile.SYMTYPE, "f.92b"),
                                 ("hard", tarfile.LNKTYPE, "f.92b"),
                                 ("fifo", tarfile.FIFOTYPE, ""),
                                 ("long/" + "n" * 120 + ".92b", tarfile.REGTYPE, ""),
                                 ("ünï.92b", tarfile.REGTYPE, "")]:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.linkname = link
            info.mtime = 1234567890
            data = backup() if kind == tarfile.REGTYPE else b""
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    # A member of no name unpacks to no file.
    zip_of(out / "unnamed.zip", [("", backup()), ("b.92b", backup())])
    tar_of(out / "unnamed.tar", [("", backup()), ("b.92b", backup())])
    # Tars within tars, deeper than the engine opens.
    data = backup()
    for level in range(70):
        info = tarfile.TarInfo("n" if level else "c.92b")
        info.size = len(data)
        data = info.tobuf(tarfile.GNU_FORMAT) + data + bytes(-len(data) % 512)
    (out / "nest.tar").write_bytes(data + bytes(1024))
    # An encrypted member: Python's zipfile cannot write one.
    (out / "secret.92b").write_bytes(backup())
    subprocess.run(["bsdtar", "--options", "zip:encryption=zipcrypt", "--passphrase", "pass",
                    "--format", "zip", "-cf", str(out / "encrypted.zip"), "-C", str(out),
                    "secret.92b"], check=True)
    # A gigabyte of zeros, deflated as it is written.
    with zipfile.ZipFile(out / "zeros.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("zeros", "w", force_zip64=True) as member:
            chunk = bytes(1 << 20)
            for _ in range(zeros_mib):
                member.write(chunk)


def main():
    small = sys.argv[1] == "--small"
    out = pathlib.Path(sys.argv[-1])
    out.mkdir(parents=True, exist_ok=True)
    write_names_zip(out / "names.zip")
    write_descriptor_zip(out / "descriptor.zip")
    # Past 65,535 members; a fuzzer's corpus has a zip64 of a few.
    write_zip64(out / "zip64.zip", 3 if small else 65600)
    prefixed(out / "names.zip", out / "appended.zip", adjusted=False)
    prefixed(out / "names.zip", out / "sfx.zip", adjusted=True)
    prefixed(out / "zip64.zip", out / "zip64-appended.zip", adjusted=False)
    write_tar(out / "gnu.tar", tarfile.GNU_FORMAT)
    write_tar(out / "pax.tar", tarfile.PAX_FORMAT)
    write_tar(out / "ustar.tar", tarfile.USTAR_FORMAT)
    write_gzip(out / "multi.gz")
    if small:
        # The engine's fuzzer starts from nested and multi-member archives.
        write_expand(out / "expand", zeros_mib=16)
        for path in out.glob("*.expect"):
            path.unlink()
        return 0
    for name in ["names", "descriptor", "zip64", "appended", "sfx", "zip64-appended"]:
        zip_expect(out / f"{name}.zip")
    for name in ["gnu", "pax", "ustar"]:
        tar_expect(out / f"{name}.tar")
    write_order(out / "order.expect")
    write_expand(out / "expand")
    write_deflate(out / "member.deflate")
    return 0


if __name__ == "__main__":
    sys.exit(main())
