#!/usr/bin/env python3
"""Runs the built trobek-scan -z on archives written here and checks every
record against what other programs say of the same bytes: the members as
Python's zipfile, tarfile and gzip list and extract them, each member's
verdict as trobek-scan without -z (and trobek) gives it for the member
extracted to a file, and the order as trobek-scan without -z walks the
same members unpacked into a folder, `ARCHIVE#` read as `ARCHIVE.d/`.
Names a folder cannot hold (`/e`, `../d`, `f//g`, the same name twice)
take their order from the rule: names split at `/`, compared name by name
by their bytes, the same name in the order stored. Every case's output is
the same, byte for byte, at -j1 and -j16 in text, CSV and JSON.

    archive_cases.py --scan PATH [--trobek PATH] [--emulator CMD]
                     [--windows] [--no-slow WHY] [unittest arguments]

--windows runs a Windows trobek-scan (under Wine): its folders' paths are
joined by a backslash, and names Windows cannot hold are never unpacked.
--no-slow leaves out the cases that inflate a gigabyte.
"""

import argparse
import base64
import gzip
import io
import os
import pathlib
import shlex
import struct
import subprocess
import sys
import tarfile
import warnings
import zipfile
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from make_sample import backup  # noqa: E402
import testenv  # noqa: E402
from testenv import KEYS, TIMEOUT, exact_path, parse_json  # noqa: E402

TROBEK = None
EMULATOR = []
WINDOWS = False
NO_SLOW = None

# A nested zip is inflated into memory up to this size.
NESTED_ZIP_LIMIT = 64 << 20
KINDS = ("zip", "tar", "gzip")
# A member larger is extracted for its head alone.
HEAD_ONLY = 256 << 20
STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
TEXT = b"plain words, no backup here " * 20
WHEN = (2020, 1, 2, 3, 4, 6)
# What a Windows folder cannot hold in a name.
NOT_ON_WINDOWS = set(b'\\:*?"<>|') | set(range(32))


def judged(record):
    """A record's verdict and what it found, without its path."""
    return tuple(record.get(key) for key in KEYS[1:])


def verdict_only(verdict, reason):
    return (verdict, None, None, None, None, None, reason)


def expected(path, member, verdict):
    return (path, member, verdict)


def zip_bytes(members, compression=DEFLATED, **options):
    """A zip of (name, bytes[, method]) with the times fixed."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", **options) as archive:
        for name, data, *method in members:
            info = zipfile.ZipInfo(name, date_time=WHEN)
            info.compress_type = method[0] if method else compression
            archive.writestr(info, data)
    return out.getvalue()


def tar_bytes(members, form=tarfile.PAX_FORMAT):
    """A tar of (name, bytes), a name ending in / a folder."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=form) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = 1234567890
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
                continue
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def gzip_of(data, name=None):
    """A gzip of one member, its header naming `name` when given."""
    out = io.BytesIO()
    with gzip.GzipFile(filename=name or "", fileobj=out, mode="wb", mtime=77) as packed:
        packed.write(data)
    return out.getvalue()


def stored_name(info):
    """A zip member's name as its bytes: zipfile reads a name not marked
    UTF-8 as code page 437, one to one."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def gzip_stored_name(data):
    """The name a gzip's header stores, or None."""
    flags = data[3]
    if not flags & 0x08:
        return None
    at = 10
    if flags & 0x04:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    return data[at:data.index(b"\0", at)]


def gzip_member_name(data, archive_name):
    """A lone gzip's member: the name its header stores, else the
    archive's own less its suffix, else `data`."""
    stored = gzip_stored_name(data)
    if stored:
        return stored
    base = archive_name.rsplit(b"/", 1)[-1]
    folded = base.lower()
    if folded.endswith(b".tgz") and len(base) > 4:
        return base[:-4] + b".tar"
    for suffix in (b".gz", b"-gz", b".z"):
        if folded.endswith(suffix) and len(base) > len(suffix):
            return base[:-len(suffix)]
    return b"data"


def gunzip(data):
    """A gzip's content, its members in a row, and whether its stream ended
    before its end: what could be inflated of it."""
    content, truncated = b"", False
    while data:
        inflater = zlib.decompressobj(31)
        content += inflater.decompress(data)
        if not inflater.eof:
            truncated = True
            break
        data = inflater.unused_data
        if not data.strip(b"\0"):
            break
    return content, truncated


def is_tar(data):
    """A valid header checksum in the first block, as tarfile checks it."""
    try:
        tarfile.TarInfo.frombuf(data[:512], "utf-8", "surrogateescape")
        return True
    except tarfile.HeaderError:
        return False


def kind_of(data, kinds):
    if data[:3] == b"\x1f\x8b\x08":
        return "gzip" if "gzip" in kinds else None
    if len(data) >= 512 and is_tar(data):
        return "tar" if "tar" in kinds else None
    if "zip" in kinds and zipfile.is_zipfile(io.BytesIO(data)):
        return "zip"
    return None


class Listing:
    """An archive's members as Python reads them: (name, bytes or a
    verdict of their own) in the order stored, and an error of the archive
    after them."""

    def __init__(self):
        self.members = []
        self.error = None


def list_zip(data):
    listing = Listing()
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            if info.is_dir():
                continue
            if info.flag_bits & 0x01:
                content = verdict_only("skipped", "encrypted")
            elif info.compress_type not in (STORED, DEFLATED):
                content = verdict_only("skipped", "method")
            elif info.file_size > HEAD_ONLY:
                # Its head judges it as the whole would.
                with archive.open(info) as member:
                    content = member.read(4096)
            else:
                try:
                    content = archive.read(info)
                except (zipfile.BadZipFile, zlib.error):
                    content = verdict_only("error", "archive_corrupt")
            listing.members.append((stored_name(info), content))
    return listing


def list_tar(data, truncated=False):
    """A tar's regular members, each cut where the data ends; cut short,
    it ends with archive_truncated."""
    listing = Listing()
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:", encoding="utf-8",
                      errors="surrogateescape") as archive:
        while True:
            try:
                info = archive.next()
            except tarfile.ReadError:
                truncated = True
                break
            if info is None:
                break
            if info.isdir():
                continue
            assert info.isreg(), "the cases hold files and folders"
            content = data[info.offset_data:info.offset_data + info.size]
            truncated = truncated or len(content) < info.size
            listing.members.append((info.name.encode("utf-8", "surrogateescape"), content))
    if truncated:
        listing.error = verdict_only("error", "archive_truncated")
    return listing


def list_archive(data, name, kinds):
    """The members of `data`, an archive of `kinds` named `name`."""
    kind = kind_of(data, kinds)
    if kind == "zip":
        return list_zip(data)
    if kind == "tar":
        return list_tar(data)
    content, truncated = gunzip(data)
    if "tar" in kinds and len(content) >= 512 and is_tar(content):
        return list_tar(content, truncated)
    listing = Listing()
    listing.members.append((gzip_member_name(data, name), content))
    if truncated:
        listing.error = verdict_only("error", "archive_truncated")
    return listing


def valid_utf8(name):
    try:
        name.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def unpackable(names):
    """Whether a folder can hold each name as the file it names: no name
    twice, none a folder's too, no empty, `.` or `..` step."""
    if len(set(names)) != len(names):
        return False
    folders = set()
    for name in names:
        steps = name.split(b"/")
        if any(step in (b"", b".", b"..") or len(step) > 200 for step in steps):
            return False
        if WINDOWS and (any(byte in NOT_ON_WINDOWS for byte in name) or not valid_utf8(name)):
            return False
        folders.update(b"/".join(steps[:end]) for end in range(1, len(steps)))
    if WINDOWS and len({name.lower() for name in names} | {f.lower() for f in folders}) != \
            len(set(names) | folders):
        return False
    return not folders & set(names)


class ArchiveCase(testenv.ScanCase):
    prefix = "trobek-scan-z-"

    def setUp(self):
        super().setUp()
        self.scratch = 0
        self.folder(b"t")

    def new_folder(self):
        self.scratch += 1
        folder = self.dir / "oracle" / str(self.scratch)
        folder.mkdir(parents=True)
        return folder

    def walk_records(self, folder, top):
        """trobek-scan without -z on `top` in `folder`: (path below top,
        verdict), the path as a member's, joined by /."""
        records = self.records(top, cwd=folder)
        shown = top.encode() + (b"\\" if WINDOWS else b"/")
        walked = []
        for record in records:
            path = exact_path(record)
            self.assertTrue(path.startswith(shown), path)
            path = path[len(shown):]
            walked.append((path.replace(b"\\", b"/") if WINDOWS else path, judged(record)))
        return walked

    def members_judged(self, members):
        """Each member's verdict, in the order of the rule when a folder
        cannot hold them, else in the walk of the folder they unpack into;
        trobek's own answer beside a backup's."""
        contents = dict(members)
        names = [name for name, _ in members]
        folder = self.new_folder()
        if unpackable(names):
            # A member Python cannot extract has a file of its own all the
            # same, for the place the walk gives it.
            for name, content in members:
                target = folder / "m.d" / os.fsdecode(name)
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(content if isinstance(content, bytes) else b"")
            judged_members = [(name, verdict if isinstance(contents[name], bytes)
                               else contents[name])
                              for name, verdict in self.walk_records(folder, "m.d")]
            self.assertEqual(sorted(name for name, _ in judged_members), sorted(names))
            return self.with_trobek(folder / "m.d", judged_members)
        order = sorted(range(len(members)), key=lambda at: members[at][0].split(b"/"))
        (folder / "x").mkdir()
        for at in order:
            if isinstance(members[at][1], bytes):
                (folder / "x" / f"{at:06}").write_bytes(members[at][1])
        walked = dict(self.walk_records(folder, "x"))
        judged_members = []
        for at in order:
            name, content = members[at]
            judged_members.append((name, walked[b"%06d" % at] if isinstance(content, bytes)
                                   else content))
        return judged_members

    def with_trobek(self, folder, judged_members):
        """trobek's answer on a few extracted backups, beside trobek-scan's."""
        if TROBEK is None or len(judged_members) > 30:
            return judged_members
        for name, verdict in judged_members:
            if verdict[0] != "backup":
                continue
            told = subprocess.run([*EMULATOR, TROBEK, os.fsdecode(name)], cwd=folder,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT).stdout.replace(b"\r\n", b"\n")
            self.assertIn(b"This is probably a valid TI-92 backup file.\nROM version: "
                          + verdict[1].encode() + b"\nROM type: " + verdict[2].encode()
                          + b"\nRAM size: " + verdict[3].encode() + b"\n", told, name)
        return judged_members

    def expansion(self, data, path, name, depth, options):
        """The records meant after an archive's own: its members', each
        archive among them followed by its own, to the depth asked."""
        listing = list_archive(data, name, options["kinds"])
        contents = dict(listing.members)
        meant = []
        for member, verdict in self.members_judged(listing.members):
            content = contents[member]
            inner = path + b"#" + member
            meant.append(expected(inner, member, verdict))
            if not isinstance(content, bytes) or len(content) < 18:
                continue
            if not kind_of(content, options["kinds"]):
                continue
            if depth + 1 > options["depth"]:
                meant.append(expected(inner + b"#", b"", verdict_only("skipped", "depth")))
            elif kind_of(content, options["kinds"]) == "zip" and len(content) > NESTED_ZIP_LIMIT:
                meant.append(expected(inner + b"#", b"", verdict_only("skipped", "too_large")))
            else:
                meant += self.expansion(content, inner, member, depth + 1, options)
        if listing.error:
            meant.append(expected(path + b"#", b"", listing.error))
        return meant

    def meant(self, top, kinds=KINDS, depth=3):
        """Every record meant for the files below `top`: the walk without
        -z, each archive's members after its own record."""
        options = {"kinds": kinds, "depth": depth}
        meant = []
        for record in self.records(top):
            path = exact_path(record)
            meant.append(expected(path, None, judged(record)))
            on_disk = path.replace(b"\\", b"/") if WINDOWS else path
            data = (self.dir / os.fsdecode(on_disk)).read_bytes()
            if len(data) >= 18 and kind_of(data, kinds):
                meant += self.expansion(data, path, os.path.basename(on_disk), 1, options)
        return meant

    def got(self, *args, status=None):
        """The records of trobek-scan -z, as the meant ones are; the
        status an error among them gives."""
        result = self.run_scan("--format=json", *args)
        records = parse_json(result.stdout)
        got = [expected(exact_path(record), self.member_of(record), judged(record))
               for record in records]
        errors = any(verdict[0] == "error" for _, _, verdict in got)
        self.assertEqual(result.returncode, 1 if errors else 0, result.stderr[-2000:])
        return got

    @staticmethod
    def member_of(record):
        if "member_bytes" in record:
            return base64.b64decode(record["member_bytes"])
        return record["member"].encode() if "member" in record else None

    def check(self, top="t", args=(), kinds=KINDS, depth=3, jobs=True):
        """trobek-scan -z on `top` against the records meant for it, and
        the same bytes at -j1 and -j16 in every format."""
        zargs = ["-z", *args]
        meant = self.meant(top, kinds, depth)
        got = self.got(*zargs, top)
        self.assertEqual(len(got), len(meant), self.first_difference(got, meant))
        self.assertEqual(got, meant, self.first_difference(got, meant))
        if jobs:
            self.same_at_any_jobs(*zargs, top)
        return got

    @staticmethod
    def first_difference(got, meant):
        at = next((at for at, pair in enumerate(zip(got, meant)) if pair[0] != pair[1]),
                  min(len(got), len(meant)))
        return f"from record {at}: {got[at:at + 3]} where {meant[at:at + 3]} was meant"

    def same_at_any_jobs(self, *args):
        for form in ("text", "csv", "json"):
            with self.subTest(form=form):
                one, many = (self.run_scan(f"--format={form}", jobs, *args)
                             for jobs in ("-j1", "-j16"))
                self.assertEqual((many.returncode, many.stderr), (one.returncode, one.stderr))
                self.assertTrue(one.stdout)
                self.assertEqual(many.stdout, one.stdout, f"-j16 and -j1 differ in {form}")

    def write(self, name, data):
        return self.put(b"t/" + name.encode(), data)


def on_disk(path):
    """A path below the case's folder as the program shows it."""
    return path.replace(b"/", b"\\", 1) if WINDOWS else path


# A case that inflates a gigabyte.
slow = testenv.left_out(lambda: NO_SLOW)


class Members(ArchiveCase):
    """Members of every size and method, and the names of every kind."""

    def test_sizes_and_methods(self):
        members = [(f"s{size:03}{letter}.92b", backup(size), method)
                   for size in (20, 83, 84, 200, 361, 362, 400)
                   for letter, method in (("s", STORED), ("d", DEFLATED))]
        members += [("text.txt", TEXT), ("dir/", b""), ("dir/in.92b", backup(version=b"2.0")),
                    ("dir-x.92b", backup(version=b"3.0")),
                    ("ext.92b", backup(rom_type=0x43, ram_size=0x03)),
                    ("nosig.92b", backup(signature=b"**TI89**")),
                    ("nomark.92b", backup(marker=0x1E)), ("empty", b"")]
        self.write("sizes.zip", zip_bytes(members))
        self.write("one.92b", backup())
        self.check()

    def test_names(self):
        # UTF-8-flagged (zipfile marks any name outside ASCII) and not,
        # `#` and a line feed within a name.
        data = zip_bytes([("ünï.92b", backup()), ("X.92b", backup(300)), ("c#d.92b", backup()),
                          ("sub/e#.92b", TEXT)]
                         + ([] if WINDOWS else [("line\nfeed.92b", backup())]))
        assert data.count(b"X.92b") == 2
        self.write("names.zip", data.replace(b"X.92b", b"\xE9.92b"))
        self.write("names.tar", tar_bytes([("ünï.92b", backup()), ("c#d.92b", TEXT),
                                           ("l/" + "n" * 150 + ".92b", backup())]))
        got = self.check()
        self.assertIn(on_disk(b"t/names.zip#\xE9.92b"), [path for path, _, _ in got])

    def test_names_a_folder_cannot_hold(self):
        warnings.simplefilter("ignore", UserWarning)  # zipfile's, of a name written twice
        self.write("odd.zip", zip_bytes([
            ("a-b", TEXT), ("a/b", backup()), ("a", backup(100)), ("./c", backup()),
            ("../d", TEXT), ("/e", backup()), ("f//g", backup()), ("h\\i", backup()),
            ("dup", backup()), ("dup", TEXT), ("a/c", backup(90))]))
        got = self.check()
        # The rule's own order, where no walk can show it.
        self.assertEqual([member for _, member, _ in got[1:]],
                         [b"/e", b"./c", b"../d", b"a", b"a/b", b"a/c", b"a-b", b"dup", b"dup",
                          b"f//g", b"h\\i"])

    def test_encrypted_bzip2_and_corrupt(self):
        # The first block of a deflated member made of type 3, which is none.
        data = bytearray(zip_bytes([("bad.92b", backup()), ("good.92b", backup()),
                                    ("z.92b", backup(), zipfile.ZIP_BZIP2)]))
        data[30 + len("bad.92b")] |= 0x06
        self.write("mixed.zip", bytes(data))
        (self.dir / "secret.92b").write_bytes(backup())
        try:
            subprocess.run(["bsdtar", "--options", "zip:encryption=zipcrypt", "--passphrase",
                            "pass", "--format", "zip", "-cf", str(self.dir / "t/secret.zip"),
                            "-C", str(self.dir), "secret.92b"], check=True, timeout=TIMEOUT)
        except FileNotFoundError:
            self.skipTest("bsdtar not found (Debian package libarchive-tools)")
        got = self.check()
        self.assertIn(verdict_only("skipped", "encrypted"), [verdict for _, _, verdict in got])
        self.assertIn(verdict_only("error", "archive_corrupt"), [verdict for _, _, verdict in got])


class Shapes(ArchiveCase):
    """Where a zip starts and ends, what a tar ends with, and gzips of every
    small size."""

    def test_data_before_the_zip(self):
        inner = zip_bytes([("s.92b", backup()), ("t.txt", TEXT), ("u/v.92b", backup(200))])
        # Appended to a file as it is: its offsets count from the zip.
        self.write("appended.bin", b"MZ" + bytes(1000) + inner)
        # A self-extracting zip's: zipfile writes offsets from the file's start.
        self.write("sfx.bin", backup())
        with zipfile.ZipFile(self.dir / "t/sfx.bin", "a") as archive:
            for name, data in (("s.92b", backup()), ("t.txt", TEXT)):
                archive.writestr(zipfile.ZipInfo(name, date_time=WHEN), data)
        got = self.check()
        self.assertEqual(len(got), 7)

    def test_offsets_past_the_file_with_data_before_the_zip(self):
        # 1,000 bytes before the zip, offsets not counting them; zip64
        # offsets that the shift carries past 2^64 wrap onto the member
        # hidden in the first bytes unless the sum is kept whole.
        hidden = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21,
                             zlib.crc32(backup()), 400, 400, 1, 0) + b"h" + backup()
        before = bytes(500) + hidden
        before += bytes(1000 - len(before))
        entries, names = b"", (b"w1.92b", b"w2.92b")
        for name, wrapped_to in zip(names, (500, 0)):
            extra = struct.pack("<HHQ", 1, 8, (1 << 64) - len(before) + wrapped_to)
            entries += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21,
                                   zlib.crc32(backup()), 400, 400, len(name), len(extra), 0,
                                   0, 0, 0, 0xFFFFFFFF) + name + extra
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(entries), 0, 0)
        self.write("wrap.bin", before + entries + end)
        got = self.got("-z", "t")
        self.assertEqual(got[1:], [(on_disk(b"t/wrap.bin#" + name), name,
                                    verdict_only("error", "archive_corrupt")) for name in names])

    def test_a_tar_whose_last_member_is_a_zip(self):
        inner = zip_bytes([("x.92b", backup()), ("y/z.92b", TEXT)])
        self.write("tarzip.tar", tar_bytes([("first.92b", backup()), ("inner.zip", inner)]))
        got = self.check()
        self.assertIn(on_disk(b"t/tarzip.tar#inner.zip#x.92b"), [path for path, _, _ in got])

    def test_a_cut_tar_gz(self):
        disk = gzip_of(tar_bytes([("games/", None), ("games/a.92b", backup()),
                                  ("games/b.txt", TEXT),
                                  ("zz.bin", bytes(range(256)) * 300 + os.urandom(30000))]))
        self.write("cut.tar.gz", disk[:len(disk) - 5000])
        got = self.check(jobs=False)
        self.assertEqual(got[-1], (on_disk(b"t/cut.tar.gz#"), b"", verdict_only("error",
                                                                     "archive_truncated")))
        self.same_at_any_jobs("-z", "t")

    def test_a_tar_cut_inside_its_last_member(self):
        # 400 of a backup's 1,000 bytes are all its judging takes; a size
        # field of 5 GiB over them is a tar cut short, not one past the limit.
        whole = tar_bytes([("a.92b", backup()), ("b.92b", backup(1000))])
        cut = whole[:whole.index(backup(1000)) + 400]
        self.write("cut.tar", cut)
        self.write("cut.tgz", gzip_of(cut))
        claimed = tarfile.TarInfo("c.92b")
        claimed.size = 5 << 30
        self.write("claims.tar", claimed.tobuf(tarfile.GNU_FORMAT) + backup())
        got = self.check()
        paths = [path for path, _, _ in got]
        for name, member in ((b"cut.tar", b"b.92b"), (b"cut.tgz", b"b.92b"),
                             (b"claims.tar", b"c.92b")):
            top = on_disk(b"t/" + name)
            self.assertIn(top + b"#" + member, paths)
            self.assertIn((top + b"#", b"", verdict_only("error", "archive_truncated")), got)

    def test_a_tar_gz_member_larger_than_what_is_inflated_at_a_time(self):
        # Its data is stepped over in large reads; the header after it lies
        # in what was inflated before them.
        self.write("disk.tar.gz", gzip_of(tar_bytes([
            ("games/first.92b", backup()), ("games/noise.bin", os.urandom(300_000)),
            ("games/last.92b", backup())])))
        got = self.check()
        self.assertIn(on_disk(b"t/disk.tar.gz#games/last.92b"), [path for path, _, _ in got])

    def test_gzips_of_18_to_83_bytes(self):
        names = {}
        for length in range(0, 64, 3):
            data = bytes(range(length))
            for name, stored in ((f"n{length:02}.gz", None), (f"s{length:02}.GZ", "in.92b"),
                                 (f"d{length:02}-gz", None), (f"z{length:02}.Z", None),
                                 (f"t{length:02}.tgz", None), (f"p{length:02}", None)):
                packed = gzip_of(data, stored)
                if 18 <= len(packed) < 84:
                    names[name] = packed
        self.assertGreater(len(names), 40)
        for name, packed in names.items():
            self.write(name, packed)
        # A multi-member gzip with zeros after it, a backup across its members.
        whole = backup()
        self.write("multi.gz", gzip_of(whole[:50]) + gzip_of(whole[50:]) + bytes(1000))
        got = self.check()
        members = {path: member for path, member, _ in got if member}
        self.assertEqual(members[on_disk(b"t/t00.tgz#t00.tar")], b"t00.tar")
        self.assertEqual(members[on_disk(b"t/p03#data")], b"data")
        self.assertEqual(members[on_disk(b"t/s03.GZ#in.92b")], b"in.92b")
        self.assertEqual(members[on_disk(b"t/z03.Z#z03")], b"z03")


class Nesting(ArchiveCase):
    """Archives within archives, to the depth asked and no further."""

    def write_disk(self):
        pack = zip_bytes([("calc.92b", backup()), ("notes.gz", gzip_of(TEXT, "notes.txt")),
                          ("deeper.zip", zip_bytes([("d.92b", backup()),
                                                    ("e.zip", zip_bytes([("f.92b", backup())]))]))])
        self.write("disk.tar.gz", gzip_of(tar_bytes([
            ("games/", None), ("games/pack.zip", pack), ("games/a.92b", backup(361)),
            ("top.92b", backup(100))])))

    def test_depths(self):
        self.write_disk()
        got = self.check()
        self.assertIn(on_disk(b"t/disk.tar.gz#games/pack.zip#calc.92b"),
                      [path for path, _, _ in got])
        for depth in (1, 2, 4):
            with self.subTest(depth=depth):
                got = self.check(args=[f"--archive-depth={depth}"], depth=depth)
                self.assertEqual([verdict for _, _, verdict in got].count(
                    verdict_only("skipped", "depth")), {1: 1, 2: 2, 4: 0}[depth])

    def test_kinds_asked_for(self):
        self.write_disk()
        self.write("plain.zip", zip_bytes([("p.92b", backup()), ("q.tar", tar_bytes([
            ("r.92b", backup())]))]))
        self.write("x.tar.gz", gzip_of(tar_bytes([("w.92b", backup())])))
        for kinds in (("gzip",), ("tar",), ("zip",), ("gzip", "tar"), ("zip", "gzip")):
            with self.subTest(kinds=kinds):
                self.check(args=["--archive-types=" + ",".join(kinds)], kinds=kinds, jobs=False)
        members = [member for _, member, _ in self.check(args=["--archive-types=gzip"],
                                                         kinds=("gzip",), jobs=False)]
        self.assertIn(b"x.tar", members)

    def test_nested_zip_past_64_mib(self):
        # Stored zeros inside a deflated member: a few hundred kilobytes on disk.
        for name, size in (("over.zip", NESTED_ZIP_LIMIT - 200), ("under.zip", (60 << 20))):
            inner = zip_bytes([("a.92b", backup()), ("zeros", bytes(size))], STORED)
            self.assertEqual(len(inner) > NESTED_ZIP_LIMIT, name == "over.zip")
            self.write(name, zip_bytes([("b.92b", backup()), ("inner.zip", inner)]))
        got = self.check(jobs=False)
        verdicts = {path: verdict for path, _, verdict in got}
        self.assertEqual(verdicts[on_disk(b"t/over.zip#inner.zip#")],
                         verdict_only("skipped", "too_large"))
        self.assertEqual(verdicts[on_disk(b"t/under.zip#inner.zip#a.92b")][0], "backup")


class Bounds(ArchiveCase):
    """The byte bound, zip64's count of members, and archives that inflate
    to far more than they hold."""

    def test_byte_limit_at_the_same_member_at_any_jobs(self):
        # Stored last name first: the bound counts members in the order
        # their records are written.
        self.write("many.zip", zip_bytes([(f"m{index:04}.92b", backup())
                                          for index in reversed(range(3000))], STORED))
        whole = self.check(jobs=False)
        bound = "300K"
        for jobs in ("-j1", "-j16"):
            with self.subTest(jobs=jobs):
                got = self.got("-z", jobs, f"--archive-max-bytes={bound}", "t")
                # A member's first 362 bytes are read, and on to 512 only
                # where they may begin a tar: a backup's do not. What the
                # whole archive gives up to the member past the bound, then
                # the archive's error.
                kept = 1 + 300 * 1024 // 362
                self.assertEqual(len(got), kept + 1)
                # The record the bound falls after, alone first: a diff of
                # the whole lists takes minutes to show.
                self.assertEqual(got[kept - 1], whole[kept - 1])
                self.assertEqual(got[:kept], whole[:kept])
                self.assertEqual(got[-1], (on_disk(b"t/many.zip#"), b"", verdict_only("error",
                                                                             "archive_limit")))
        self.same_at_any_jobs("-z", f"--archive-max-bytes={bound}", "t")

    def test_zip64_of_more_than_65535_members(self):
        if WINDOWS:
            self.skipTest("a folder of 65,600 files under Wine takes too long")
        self.write("big.zip", zip_bytes([(f"d{index // 1000:02}/m{index:05}",
                                          backup() if index % 997 == 0 else b"x" * 30)
                                         for index in range(65600)], STORED))
        got = self.check()
        self.assertEqual(len(got), 65601)

    @slow
    def test_a_gigabyte_of_zeros(self):
        with zipfile.ZipFile(self.dir / "t/zeros.zip", "w", DEFLATED) as archive:
            with archive.open("zeros", "w", force_zip64=True) as member:
                chunk = bytes(1 << 20)
                for _ in range(1024):
                    member.write(chunk)
            archive.writestr("z.92b", backup())
        # Judging each member inflates no more than its head takes.
        self.check(args=["--archive-max-bytes=64K"])

    def tar_gz_bomb(self):
        """A tar.gz of a gigabyte of zeros, then a backup: a gzip of many
        members, the same one of a mebibyte of zeros written 1,023 times."""
        header = tarfile.TarInfo("zeros")
        header.size = 1 << 30
        header.mtime = 1234567890
        head = header.tobuf(tarfile.PAX_FORMAT)
        mebibyte = gzip_of(bytes(1 << 20))
        tail = tar_bytes([("after.92b", backup())])
        with open(self.dir / "t/bomb.tar.gz", "wb") as out:
            out.write(gzip_of(head + bytes(1 << 20)))
            for _ in range(1023):
                out.write(mebibyte)
            out.write(gzip_of(tail))

    def test_a_tar_gz_bomb_stops_at_the_bound(self):
        self.tar_gz_bomb()
        got = self.got("-z", "--archive-max-bytes=16M", "t")
        # Its head is read before the bound, its data past it.
        self.assertEqual(got, [
            (on_disk(b"t/bomb.tar.gz"), None, verdict_only("not_backup", "no_signature")),
            (on_disk(b"t/bomb.tar.gz#zeros"), b"zeros",
             verdict_only("not_backup", "no_signature")),
            (on_disk(b"t/bomb.tar.gz#"), b"", verdict_only("error", "archive_limit"))])

    @slow
    def test_a_tar_gz_bomb_read_through(self):
        self.tar_gz_bomb()
        got = self.got("-z", "t")
        self.assertEqual([(path, verdict[0]) for path, _, verdict in got],
                         [(on_disk(b"t/bomb.tar.gz"), "not_backup"),
                          (on_disk(b"t/bomb.tar.gz#after.92b"), "backup"),
                          (on_disk(b"t/bomb.tar.gz#zeros"), "not_backup")])


def main():
    global TROBEK, EMULATOR, WINDOWS, NO_SLOW
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan", required=True, help="trobek-scan")
    parser.add_argument("--trobek", help="trobek, the answer for an extracted backup")
    parser.add_argument("--emulator", default="",
                        help="command put in front of the programs; words split as a shell "
                             "would, or by ';' as CMake lists them")
    parser.add_argument("--windows", action="store_true", help="a Windows trobek-scan")
    parser.add_argument("--no-slow", metavar="WHY", help="leave out the gigabyte cases")
    args, rest = parser.parse_known_args()
    EMULATOR = [word for part in args.emulator.split(";") for word in shlex.split(part)]
    testenv.use(str(pathlib.Path(args.scan).resolve()), EMULATOR)
    TROBEK = str(pathlib.Path(args.trobek).resolve()) if args.trobek else None
    WINDOWS = args.windows
    NO_SLOW = args.no_slow
    testenv.run_cases(rest)


if __name__ == "__main__":
    main()
