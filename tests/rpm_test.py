#!/usr/bin/env python3
"""Builds packaging/rpm/trobek.spec as a Fedora or openSUSE packager would,
from the source archive of a clone of this checkout (its files as they
stand), and checks the package: rpmlint with the project's settings finds
nothing in the recipe or the package, the package holds what it should, and
it installs into a scratch root, from which both programs report on the
sample. It also checks that the recipe's %changelog is CHANGELOG.md's and its
Version the project's.

    rpm_test.py [-v]

Debian's rpm has none of the recipe's BuildRequires as rpm packages, hence
--nodeps, nor Fedora's CMake macros, which packaging/rpm/macros defines. It
needs rpm, rpmlint, elfutils (for the debuginfo package's eu-strip), git,
and what the build and its tests need.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "packaging"))
import rpm_changelog  # noqa: E402
from packaging_common import (PACKAGE_FILES, REPORT, SCAN_RECORD, backup,  # noqa: E402
                              load_release, rpm_install, rpmlint, source_archive)

MAINTAINER = "The trobek developers <trobek@users.noreply.invalid>"
WORK = None
CLONE = None
VERSION = None
PACKAGE = None


def setUpModule():
    global WORK, CLONE, VERSION, PACKAGE
    WORK = tempfile.TemporaryDirectory(prefix="trobek-rpm-")
    work = pathlib.Path(WORK.name)
    archive = source_archive(work)
    CLONE = work / "clone"
    VERSION = load_release(CLONE).version()
    top = work / "rpmbuild"
    (top / "SOURCES").mkdir(parents=True)
    shutil.move(archive, top / "SOURCES" / archive.name)
    build = subprocess.run(["rpmbuild", "-bb", "--nodeps",
                            "--load", str(CLONE / "packaging/rpm/macros"),
                            "--define", f"_topdir {top}",
                            str(CLONE / "packaging/rpm/trobek.spec")],
                           capture_output=True, text=True)
    if build.returncode != 0:
        raise RuntimeError(f"rpmbuild failed:\n{build.stdout[-6000:]}{build.stderr}")
    PACKAGE = top / "RPMS" / "x86_64" / f"trobek-{VERSION}-1.x86_64.rpm"


def tearDownModule():
    WORK.cleanup()


class SourcePackage(unittest.TestCase):
    def test_the_recipes_changelog_is_changelog_md(self):
        recipe = (CLONE / "packaging/rpm/trobek.spec").read_text(encoding="utf-8")
        markdown = (CLONE / "CHANGELOG.md").read_text(encoding="utf-8")
        self.assertEqual(recipe, rpm_changelog.with_changelog(
            recipe, rpm_changelog.changelog(markdown, MAINTAINER)),
            "run packaging/rpm_changelog.py CHANGELOG.md packaging/rpm/trobek.spec "
            f"'{MAINTAINER}'")

    def test_the_package_is_the_projects_version(self):
        said = subprocess.run(["rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{LICENSE}",
                               str(PACKAGE)], check=True, capture_output=True, text=True).stdout
        self.assertEqual(said, f"trobek {VERSION} 1 MIT")

    def test_it_requires_the_shared_nettle_and_zlib(self):
        """trobek-scan's checksums are nettle's, and zlib inflates the
        members of archives: rpm finds both among the libraries it loads."""
        said = subprocess.run(["rpm", "-qp", "--requires", str(PACKAGE)], check=True,
                              capture_output=True, text=True).stdout.split("\n")
        for library in ["libnettle.so.8()(64bit)", "libz.so.1()(64bit)"]:
            with self.subTest(library):
                self.assertIn(library, said)

    def test_rpmlint_finds_nothing(self):
        for name, path in [("recipe", CLONE / "packaging/rpm/trobek.spec"), ("package", PACKAGE)]:
            with self.subTest(name):
                status, findings, said = rpmlint(CLONE, str(path))
                self.assertEqual((status, findings), (0, []), said)

    def test_it_installs_its_files_and_both_programs_report(self):
        """The programs, manuals, documents, license and completions, in the
        places Fedora keeps them."""
        root = pathlib.Path(WORK.name) / "root"
        self.assertEqual(rpm_install(PACKAGE, root),
                         ([f"trobek-{VERSION}-1.x86_64"], PACKAGE_FILES))
        (root / "sample.92b").write_bytes(backup())
        for program, said in [("trobek", REPORT), ("trobek-scan", SCAN_RECORD)]:
            with self.subTest(program):
                run = subprocess.run([str(root / "usr/bin" / program), "sample.92b"], cwd=root,
                                     capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((run.returncode, run.stdout), (0, said))


if __name__ == "__main__":
    unittest.main()
