#!/usr/bin/env python3
"""Builds packaging/arch/PKGBUILD as an Arch packager would, from the source
archive that a release of the checkout as it stands publishes, and checks
the package: makepkg --nodeps, run by an unprivileged user (nobody, when
the test runs as root) with its folders of its own and the archive already
in SRCDEST, so that nothing is downloaded, and with the compiler flags that
Arch's makepkg.conf gives; its fields as `pacman -Qip` reads them; the
files it holds; and both programs, installed by pacman into a root of the
test's own, run on the sample. packaging/arch/.SRCINFO must be what
`makepkg --printsrcinfo` makes of the PKGBUILD.

    arch_test.py [-v]

It needs makepkg, pacman (pacman-package-manager), bsdtar
(libarchive-tools), fakeroot, zstd and git, and what the build and its
tests need.
"""

import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

from packaging_common import (PACKAGE_FILES, REPORT, ROOT, SCAN_RECORD, backup, load_release,
                              pacman_info, pacman_install, source_archive)

RELEASE = load_release(ROOT)
# What Arch's makepkg.conf gives the compiler on x86-64, where Debian's
# gives nothing: the build is tested as Arch builds it, optimised and
# hardened.
ARCH_FLAGS = "-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions \
-Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fcf-protection \
-fno-omit-frame-pointer -mno-omit-leaf-frame-pointer"
ARCH_ENV = {"CFLAGS": ARCH_FLAGS, "CXXFLAGS": ARCH_FLAGS + " -Wp,-D_GLIBCXX_ASSERTIONS",
            "LDFLAGS": "-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now "
                       "-Wl,-z,pack-relative-relocs"}
VERSION = RELEASE.version()
WORK = None
BUILDER = None  # the folder makepkg works in, its user's
PACKAGE = None


def setUpModule():
    global WORK, BUILDER, PACKAGE
    WORK = tempfile.TemporaryDirectory(prefix="trobek-arch-")
    work = pathlib.Path(WORK.name)
    archive = source_archive(work / "archive")
    BUILDER = work / "makepkg"
    for folder in ("home", "start", "build", "packages", "sources"):
        (BUILDER / folder).mkdir(parents=True)
    shutil.copy(ROOT / "packaging" / "arch" / "PKGBUILD", BUILDER / "start")
    shutil.copy(archive, BUILDER / "sources")
    RELEASE.hand_over(work)
    RELEASE.makepkg(BUILDER / "start", BUILDER / "home", "--nodeps",
                    env={"BUILDDIR": str(BUILDER / "build"), "PKGDEST": str(BUILDER / "packages"),
                         "SRCDEST": str(BUILDER / "sources"), "PKGEXT": ".pkg.tar.zst",
                         **ARCH_ENV})
    PACKAGE = BUILDER / "packages" / f"trobek-{VERSION}-1-x86_64.pkg.tar.zst"


def tearDownModule():
    WORK.cleanup()


class ArchPackage(unittest.TestCase):
    def test_srcinfo_is_the_pkgbuilds(self):
        made = RELEASE.makepkg(BUILDER / "start", BUILDER / "home", "--printsrcinfo")
        self.assertEqual((ROOT / "packaging" / "arch" / ".SRCINFO").read_text(), made,
                         "run makepkg --printsrcinfo > .SRCINFO in packaging/arch")

    def test_fields(self):
        info = pacman_info(PACKAGE)
        cmake = (ROOT / "CMakeLists.txt").read_text()
        description = re.search(r'DESCRIPTION\s+"([^"]+)"', cmake)[1]
        self.assertEqual({key: info[key] for key in
                          ("Name", "Version", "Description", "Architecture", "URL", "Licenses",
                           "Depends On")},
                         {"Name": "trobek", "Version": f"{VERSION}-1", "Description": description,
                          "Architecture": "x86_64", "URL": "https://trobek.invalid/",
                          "Licenses": "MIT", "Depends On": "glibc  nettle  zlib"})

    def test_installs_and_runs(self):
        root = pathlib.Path(WORK.name) / "root"
        self.assertEqual(pacman_install(PACKAGE, root), PACKAGE_FILES)
        self.assertEqual((root / "usr/share/licenses/trobek/LICENSE").read_bytes(),
                         (ROOT / "LICENSE").read_bytes())
        (root / "sample.92b").write_bytes(backup())
        for program, said in (("trobek", REPORT), ("trobek-scan", SCAN_RECORD)):
            with self.subTest(program):
                run = subprocess.run([str(root / "usr/bin" / program), "sample.92b"], cwd=root,
                                     capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((run.stdout, run.returncode), (said, 0))


if __name__ == "__main__":
    unittest.main()
