#!/usr/bin/env python3
"""Runs tools/release twice, from two copies of the checkout in different
folders, and checks what it makes: the same bytes both times, checksums
that `sha256sum -c` accepts, each archive holding what it should, and the
program inside each reporting on the sample (the Linux ones natively, the
Windows one under Wine, the DOS one under DOSBox).

    release_test.py --dos-runner RUNNER.COM [-v]

It needs what tools/release needs, and wine64, dosbox, lintian and
sha256sum besides.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
from make_sample import backup  # noqa: E402

DOS_RUNNER = None
VERSION = None
REPORT = (b'Analyzing file "sample.92b"\n'
          b"This is probably a valid TI-92 backup file.\n"
          b"ROM version: 1.12\n"
          b"ROM type: internal (masked ROM chip soldered to board)\n"
          b"RAM size: 128 Kb\n")
ARTIFACTS = None
RELEASES = []  # the two output folders
WORK = None


def copy_checkout(target):
    """The checkout's files as they stand, committed or not; no build folder."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source = ROOT / name
        if source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)


def setUpModule():
    global WORK, VERSION, ARTIFACTS
    WORK = tempfile.TemporaryDirectory(prefix="trobek-release-")
    work = pathlib.Path(WORK.name)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1766361600")
    for where in ("one/trobek", "another/place/trobek"):
        checkout = work / where
        copy_checkout(checkout)
        out = work / (where.replace("/", "-") + "-out")
        subprocess.run([str(checkout / "tools" / "release"), str(out)], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        RELEASES.append(out)
    sums = (RELEASES[0] / "SHA256SUMS").read_text().split("\n")
    ARTIFACTS = [line.split("  ", 1)[1] for line in sums if line]
    VERSION = ARTIFACTS[0].split("_")[1]


def tearDownModule():
    WORK.cleanup()


class Release(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=WORK.name))
        (self.dir / "sample.92b").write_bytes(backup())

    def artifact(self, name):
        return RELEASES[0] / name

    def test_every_artifact_is_there_and_checks(self):
        self.assertEqual(ARTIFACTS, [f"trobek_{VERSION}_amd64.deb",
                                     f"trobek-{VERSION}-linux-x86_64.tar.gz",
                                     f"trobek-{VERSION}-windows-x86_64.zip",
                                     f"trobek-{VERSION}-dos.zip"])
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=RELEASES[0],
                               capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_two_builds_in_two_folders_give_the_same_bytes(self):
        for name in ARTIFACTS + ["SHA256SUMS"]:
            with self.subTest(name):
                self.assertEqual((RELEASES[0] / name).read_bytes(),
                                 (RELEASES[1] / name).read_bytes())

    def test_deb(self):
        deb = self.artifact(ARTIFACTS[0])
        listing = subprocess.run(["dpkg-deb", "--contents", str(deb)], check=True,
                                 capture_output=True, text=True).stdout
        for path in ["usr/bin/trobek", "usr/share/man/man1/trobek.1.gz",
                     "usr/share/doc/trobek/copyright", "usr/share/doc/trobek/changelog.gz"]:
            self.assertIn(f" ./{path}", listing)
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)],
                                 capture_output=True, text=True)
        self.assertEqual(lintian.returncode, 0, lintian.stdout)
        subprocess.run(["dpkg-deb", "--extract", str(deb), str(self.dir / "root")], check=True)
        self.reports([str(self.dir / "root/usr/bin/trobek")])

    def test_linux_static_tarball(self):
        top = f"trobek-{VERSION}-linux-x86_64"
        with tarfile.open(self.artifact(ARTIFACTS[1])) as archive:
            self.assertEqual(sorted(archive.getnames()),
                             sorted([top] + [f"{top}/{n}" for n in
                                             ("trobek", "trobek.1", "README.md", "LICENSE")]))
            archive.extractall(self.dir)
        program = self.dir / top / "trobek"
        described = subprocess.run(["file", str(program)], capture_output=True, text=True).stdout
        self.assertIn("statically linked", described)
        self.reports([str(program)])

    def test_windows_zip(self):
        top = f"trobek-{VERSION}-windows-x86_64"
        with zipfile.ZipFile(self.artifact(ARTIFACTS[2])) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             sorted(f"{top}/{n}" for n in ("trobek.exe", "README.md", "LICENSE")))
            archive.extractall(self.dir)
        wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        env = dict(os.environ, WINEPREFIX=str(self.dir / "wine-prefix"), WINEDEBUG="-all")
        script = str(ROOT / "tests" / "wine_server.sh")
        subprocess.run(["sh", script, wine, server, "start"], env=env, check=True)
        try:
            self.reports([wine, str(self.dir / top / "trobek.exe")], env=env, eol=b"\r\n")
        finally:
            subprocess.run(["sh", script, wine, server, "stop"], env=env, check=True)

    def test_dos_zip(self):
        with zipfile.ZipFile(self.artifact(ARTIFACTS[3])) as archive:
            names = sorted(archive.namelist())
            self.assertEqual(names, ["LICENSE.TXT", "README.TXT", "TROBEK.COM"])
            for name in ("LICENSE.TXT", "README.TXT"):
                text = archive.read(name)
                self.assertTrue(text.isascii(), name)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
            archive.extractall(self.dir)
        self.reports([sys.executable, str(ROOT / "tests" / "dos" / "run_in_dosbox.py"),
                      "--runner", DOS_RUNNER, str(self.dir / "TROBEK.COM")], eol=b"\r\n")

    def reports(self, command, env=None, eol=b"\n"):
        result = subprocess.run(command + ["sample.92b"], cwd=self.dir, capture_output=True,
                                stdin=subprocess.DEVNULL, env=env, timeout=120)
        self.assertEqual(result.stdout, REPORT.replace(b"\n", eol))
        self.assertEqual(result.returncode, 0)


def main():
    global DOS_RUNNER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dos-runner", required=True,
                        help="RUNNER.COM from the dos preset (build/dos/tests/dos_runner.com)")
    args, rest = parser.parse_known_args()
    DOS_RUNNER = str(pathlib.Path(args.dos_runner).resolve())
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
