#!/usr/bin/env python3
"""Runs tools/release twice and checks what it makes: once in a clone of
this checkout (its tracked files as they stand, committed there), under
umask 077, and once in the source archive that the first run wrote,
unpacked in another folder inside an unrelated git repository, with
SOURCE_DATE_EPOCH unset both times. It checks that the two give the same
binary artifacts byte for byte, dated by the commit, that the checksums are
what `sha256sum -c` accepts, that each archive holds what it should, and
that the programs inside each (trobek, and trobek-scan but on DOS and the
web page) report on the sample (the x86 ones natively,
the ARM ones under qemu-user as the oldest processor each is for, the
Windows one under Wine, the DOS one under DOSBox, the web page served on
127.0.0.1 in headless Chromium).

    release_test.py --dos-runner RUNNER.COM [-v]

It needs what tools/release needs, and git, wine64, dosbox, qemu-user,
lintian and sha256sum besides, and for the web page chromium,
chromium-driver and python3-selenium.
"""

import argparse
import hashlib
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

from packaging_common import (PACKAGE_FILES, REPORT, ROOT, SCAN_RECORD, backup, clone_as_it_stands,
                              git, load_release, pacman_info, pacman_install, rpm_install, rpmlint)

sys.path.insert(0, str(ROOT / "tools"))
import single_page  # noqa: E402

DOS_RUNNER = None
VERSION = None
# The one lintian tag overridden, on each program (packaging/lintian-overrides).
OVERRIDDEN = sorted(f"O: trobek: hardening-no-fortify-functions [usr/bin/{program}]"
                    for program in ("trobek", "trobek-scan"))
ARTIFACTS = None
# The packages of other Linux families, after the others in SHA256SUMS.
LINUX_PACKAGES = ["trobek-{version}-1.x86_64.rpm", "trobek-{version}-1-x86_64.pkg.tar.zst"]
RELEASES = []  # the two output folders: from the clone, from its source archive
WORK = None
EPOCH = None  # the time of the clone's last commit
CLONE = None
# Each static Linux tarball and what runs its program here: the ARM ones
# under qemu-user as the oldest board each is for (a Raspberry Pi 3, 2 and
# 1), with no C library of the target given, since the binary brings its own.
LINUX_TARBALLS = {
    "x86_64": [],
    "aarch64": ["qemu-aarch64", "-cpu", "cortex-a53"],
    "armhf": ["qemu-arm", "-cpu", "cortex-a7"],
    "armv6": ["qemu-arm", "-cpu", "arm1176"],
}


# Each program's completion for each shell: the shell, the folder under
# share/ where a plain install puts it, its name.
COMPLETIONS = [(shell, folder, name.format(program)) for program in ("trobek", "trobek-scan")
               for shell, folder, name in (("bash", "bash-completion/completions", "{}"),
                                           ("zsh", "zsh/site-functions", "_{}"),
                                           ("fish", "fish/vendor_completions.d", "{}.fish"))]


def release(checkout, out):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    subprocess.run([str(checkout / "tools" / "release"), str(out)], check=True, env=env,
                   stdout=subprocess.DEVNULL)


def setUpModule():
    global WORK, VERSION, ARTIFACTS, EPOCH, CLONE
    WORK = tempfile.TemporaryDirectory(prefix="trobek-release-")
    work = pathlib.Path(WORK.name)
    CLONE = work / "one" / "trobek"
    previous = os.umask(0o077)
    try:
        clone_as_it_stands(CLONE)
        release(CLONE, work / "one-out")
    finally:
        os.umask(previous)
    RELEASES.append(work / "one-out")
    EPOCH = int(git(CLONE, "log", "-1", "--format=%ct"))

    sums = (RELEASES[0] / "SHA256SUMS").read_text().split("\n")
    ARTIFACTS = [line.split("  ", 1)[1] for line in sums if line]
    VERSION = ARTIFACTS[0].split("_")[1]

    # A packaging repository whose last commit is far older than ours.
    packaging = work / "another" / "packaging"
    packaging.mkdir(parents=True)
    git(packaging, "init", "-q")
    old = dict(os.environ, GIT_COMMITTER_DATE="2001-01-01T00:00:00Z",
               GIT_AUTHOR_DATE="2001-01-01T00:00:00Z")
    git(packaging, "-c", "user.name=packager", "-c", "user.email=p@invalid",
        "commit", "-q", "--allow-empty", "-m", "Packaging", env=old)
    with tarfile.open(RELEASES[0] / f"trobek-{VERSION}.tar.gz") as archive:
        archive.extractall(packaging)
    release(packaging / f"trobek-{VERSION}", work / "another-out")
    RELEASES.append(work / "another-out")


def tearDownModule():
    WORK.cleanup()


class Release(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=WORK.name))
        (self.dir / "sample.92b").write_bytes(backup())

    def artifact(self, name):
        return RELEASES[0] / name

    def test_every_artifact_is_there_and_checks(self):
        binaries = [f"trobek_{VERSION}_amd64.deb",
                    *(f"trobek-{VERSION}-linux-{name}.tar.gz" for name in LINUX_TARBALLS),
                    f"trobek-{VERSION}-windows-x86_64.zip", f"trobek-{VERSION}-dos.zip",
                    f"trobek-{VERSION}-web.zip", f"trobek-{VERSION}.html",
                    *(name.format(version=VERSION) for name in LINUX_PACKAGES)]
        self.assertEqual(ARTIFACTS, binaries + [f"trobek-{VERSION}.tar.gz"])
        # No git of trobek in the unpacked archive, so no source archive.
        self.assertEqual(sorted(p.name for p in RELEASES[1].iterdir()),
                         sorted(binaries + ["SHA256SUMS"]))
        for release in RELEASES:
            check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=release,
                                   capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_the_unpacked_source_archive_gives_the_same_bytes(self):
        for name in ARTIFACTS[:-1]:
            with self.subTest(name):
                self.assertEqual((RELEASES[0] / name).read_bytes(),
                                 (RELEASES[1] / name).read_bytes())
        sums = (RELEASES[0] / "SHA256SUMS").read_text().splitlines()
        self.assertEqual((RELEASES[1] / "SHA256SUMS").read_text().splitlines(), sums[:-1])

    def test_everything_is_dated_by_the_commit(self):
        # Not by the packaging repository's commit of 2001.
        with tarfile.open(self.artifact(ARTIFACTS[1])) as archive:
            self.assertEqual({m.mtime for m in archive.getmembers()}, {EPOCH})
        stamp = time.gmtime(EPOCH)[:5] + (time.gmtime(EPOCH)[5] // 2 * 2,)  # 2 s steps
        for name in ("windows-x86_64", "web"):
            with zipfile.ZipFile(self.artifact(f"trobek-{VERSION}-{name}.zip")) as archive:
                self.assertEqual({i.date_time for i in archive.infolist()}, {stamp})
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(self.artifact(ARTIFACTS[0]))],
                              check=True, capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            self.assertEqual({m.mtime for m in archive.getmembers()}, {EPOCH})

    def test_source_archive(self):
        top = f"trobek-{VERSION}"
        tracked = {}
        for line in filter(None, git(CLONE, "ls-tree", "-r", "-z", "HEAD").split("\0")):
            info, name = line.split("\t", 1)
            tracked[f"{top}/{name}"] = 0o755 if info.startswith("100755") else 0o644
        tracked[f"{top}/SOURCE_DATE_EPOCH"] = 0o644
        folders = {str(pathlib.PurePosixPath(n).parent) for n in tracked}
        folders |= {str(p) for f in folders for p in pathlib.PurePosixPath(f).parents} - {"."}
        with tarfile.open(self.artifact(ARTIFACTS[-1])) as archive:
            members = archive.getmembers()
            files = {m.name: m.mode for m in members if m.isfile()}
            self.assertEqual(files, tracked)
            self.assertEqual({m.name for m in members if m.isdir()}, folders)
            self.assertTrue(all(m.isfile() or m.isdir() for m in members))
            self.assertEqual({(m.mtime, m.uid, m.gid) for m in members}, {(EPOCH, 0, 0)})
            self.assertEqual(archive.extractfile(f"{top}/SOURCE_DATE_EPOCH").read(),
                             f"{EPOCH}\n".encode())
            self.assertEqual(archive.extractfile(f"{top}/CMakeLists.txt").read(),
                             (CLONE / "CMakeLists.txt").read_bytes())
        # The same archive again, from another clone in another folder.
        again = pathlib.Path(WORK.name) / "again" / "trobek"
        subprocess.run(["git", "clone", "-q", str(CLONE), str(again)], check=True)
        load_release(again).source_archive(self.dir / "again.tar.gz", top, EPOCH)
        self.assertEqual((self.dir / "again.tar.gz").read_bytes(),
                         self.artifact(ARTIFACTS[-1]).read_bytes())

    def test_generic_recipe_from_the_source_archive(self):
        """What a distribution runs, with no preset: no build type gives the
        release build, a type given is kept, and the build, its tests and
        its install need no patch; without the tests, no Python and no
        GoogleTest either."""
        source = pathlib.Path(WORK.name) / "another" / "packaging" / f"trobek-{VERSION}"
        installed = sorted(["usr/bin/trobek", "usr/bin/trobek-scan",
                            "usr/share/doc/trobek/CHANGELOG.md", "usr/share/doc/trobek/LICENSE",
                            "usr/share/doc/trobek/README.md", "usr/share/man/man1/trobek-scan.1.gz",
                            "usr/share/man/man1/trobek.1.gz"]
                           + [f"usr/share/{folder}/{name}" for _, folder, name in COMPLETIONS])
        cases = [("tests on", [], "Release", True),
                 ("None kept", ["-DCMAKE_BUILD_TYPE=None", "-DBUILD_TESTING=OFF"], "None", False),
                 ("no Python, no GoogleTest", ["-DBUILD_TESTING=OFF",
                                               "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON",
                                               "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                  "Release", False)]
        for name, options, build_type, tests in cases:
            with self.subTest(name):
                build, stage = self.dir / f"build-{len(options)}", self.dir / f"stage-{len(options)}"
                for command in ([["cmake", "-S", str(source), "-B", str(build), *options],
                                 ["cmake", "--build", str(build), "-j4"]] +
                                ([["ctest", "--test-dir", str(build)]] if tests else []) +
                                [["cmake", "--install", str(build), "--prefix", "/usr"]]):
                    run = subprocess.run(command, capture_output=True, text=True,
                                         env=dict(os.environ, DESTDIR=str(stage)))
                    self.assertEqual(run.returncode, 0, f"{command}\n{run.stdout}{run.stderr}")
                cache = (build / "CMakeCache.txt").read_text()
                self.assertIn(f"CMAKE_BUILD_TYPE:STRING={build_type}\n", cache)
                self.assertEqual(sorted(str(p.relative_to(stage)) for p in stage.rglob("*")
                                        if not p.is_dir()), installed)
                self.reports([str(stage / "usr/bin/trobek")])
                self.scan_reports([str(stage / "usr/bin/trobek-scan")])

    def test_deb(self):
        deb = self.artifact(ARTIFACTS[0])
        listing = subprocess.run(["dpkg-deb", "--contents", str(deb)], check=True,
                                 capture_output=True, text=True).stdout
        for path in ["usr/bin/trobek", "usr/share/man/man1/trobek.1.gz", "usr/bin/trobek-scan",
                     "usr/share/man/man1/trobek-scan.1.gz", "usr/share/doc/trobek/copyright",
                     "usr/share/doc/trobek/changelog.gz"]:
            self.assertIn(f" ./{path}", listing)
        self.assertNotIn("LICENSE", listing)
        self.assertNotIn("drwx------", listing)
        lintian = subprocess.run(["lintian", "--display-info", "--display-experimental",
                                  "--pedantic", "--show-overrides", str(deb)],
                                 capture_output=True, text=True)
        findings = sorted(line for line in lintian.stdout.splitlines() if not line.startswith("N:"))
        self.assertEqual((lintian.returncode, findings), (0, OVERRIDDEN))
        subprocess.run(["dpkg-deb", "--extract", str(deb), str(self.dir / "root")], check=True)
        self.reports([str(self.dir / "root/usr/bin/trobek")])
        self.scan_reports([str(self.dir / "root/usr/bin/trobek-scan")])

    def test_linux_static_tarballs(self):
        for name, runner in LINUX_TARBALLS.items():
            with self.subTest(name):
                top = f"trobek-{VERSION}-linux-{name}"
                with tarfile.open(self.artifact(f"{top}.tar.gz")) as archive:
                    self.assertEqual(sorted(archive.getnames()),
                                     sorted([top] + [f"{top}/{n}" for n in
                                                     ("trobek", "trobek.1", "trobek-scan",
                                                      "trobek-scan.1", "README.md", "LICENSE",
                                                      "INSTALL", "completions",
                                                      "completions/bash", "completions/zsh",
                                                      "completions/fish")]
                                            + [f"{top}/completions/{shell}/{name}"
                                               for shell, _, name in COMPLETIONS]))
                    archive.extractall(self.dir)
                for program in ("trobek", "trobek-scan"):
                    described = subprocess.run(["file", str(self.dir / top / program)],
                                               capture_output=True, text=True).stdout
                    self.assertIn("statically linked", described, program)
                self.reports(runner + [str(self.dir / top / "trobek")])
                self.scan_reports(runner + [str(self.dir / top / "trobek-scan")])
                self.installs_by_hand(self.dir / top, runner)

    def installs_by_hand(self, folder, runner):
        """The install commands of INSTALL, run as written but for where
        they put the files."""
        install = (folder / "INSTALL").read_text()
        self.check_text(install.encode(), "INSTALL", eol=b"\n")
        # A command goes on over a line that ends in a backslash.
        lines = install.replace("\\\n", " ").splitlines()
        commands = [line.strip() for line in lines if line.startswith("    install ")]
        self.assertEqual(len(commands), 14, install)
        root = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
        for command in commands:
            moved = command.replace("/usr/local", f"{root}/usr/local")
            moved = moved.replace("/etc/", f"{root}/etc/")
            subprocess.run(moved.replace("~", f"{root}/home"), shell=True, check=True, cwd=folder)
        # The ten files that INSTALL says to delete, each time; fish's for
        # every user where fish always looks.
        landed = []
        for where, fish in (("usr/local", "etc/fish/completions"),
                            ("home/.local", "home/.local/share/fish/vendor_completions.d")):
            landed += [f"{where}/bin/{p}" for p in ("trobek", "trobek-scan")]
            landed += [f"{where}/share/man/man1/{p}.1" for p in ("trobek", "trobek-scan")]
            for shell, folder, name in COMPLETIONS:
                target = f"{fish}/{name}" if shell == "fish" else f"{where}/share/{folder}/{name}"
                self.assertEqual((root / target).read_bytes(),
                                 (ROOT / "completions" / shell / name).read_bytes(), target)
                landed.append(target)
        self.assertEqual(sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()),
                         sorted(landed))
        for where in ("usr/local", "home/.local"):
            for program in ("trobek", "trobek-scan"):
                self.assertEqual((root / where / "bin" / program).stat().st_mode & 0o777, 0o755)
                self.assertEqual((root / where / "share/man/man1" / f"{program}.1").read_bytes(),
                                 (ROOT / "man" / f"{program}.1").read_bytes())
            self.reports(runner + [str(root / where / "bin/trobek")])
            self.scan_reports(runner + [str(root / where / "bin/trobek-scan")])

    def test_arch_package(self):
        package = self.artifact(f"trobek-{VERSION}-1-x86_64.pkg.tar.zst")
        info = pacman_info(package)
        self.assertEqual({key: info[key] for key in ("Name", "Version", "Architecture", "Licenses",
                                                     "Depends On", "Packager")},
                         {"Name": "trobek", "Version": f"{VERSION}-1", "Architecture": "x86_64",
                          "Licenses": "MIT", "Depends On": "None",
                          "Packager": "The trobek developers <trobek@users.noreply.invalid>"})
        data = subprocess.run(["zstd", "-dc", str(package)], check=True, capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            members = archive.getmembers()
            self.assertEqual({(m.mtime, m.uid, m.gid, m.uname, m.gname) for m in members},
                             {(EPOCH, 0, 0, "root", "root")})
            self.assertEqual({m.name: m.mode for m in members if m.mode not in (0o644, 0o755)}, {})
            fields = {}
            for name in (".PKGINFO", ".BUILDINFO"):
                for line in archive.extractfile(name).read().decode().splitlines():
                    key, _, value = line.partition(" = ")
                    fields.setdefault((name, key), value)
        self.assertEqual([fields[(".PKGINFO", "builddate")], fields[(".BUILDINFO", "builddate")]],
                         [str(EPOCH)] * 2)
        root = self.dir / "root"
        self.assertEqual(pacman_install(package, root), PACKAGE_FILES)
        self.static_binaries_installed(root)

    def test_aur_recipe(self):
        """The source build with the source archive's checksum, which
        makepkg checks the archive against, and the .SRCINFO to match."""
        archive = self.artifact(f"trobek-{VERSION}.tar.gz")
        checksum = hashlib.sha256(archive.read_bytes()).hexdigest()
        aur = RELEASES[0] / "aur"
        tree = CLONE / "packaging" / "arch"
        self.assertEqual((aur / "PKGBUILD").read_text(), (tree / "PKGBUILD").read_text().replace(
            "sha256sums=('SKIP')", f"sha256sums=('{checksum}')"))
        self.assertEqual((aur / ".SRCINFO").read_text(), (tree / ".SRCINFO").read_text().replace(
            "sha256sums = SKIP", f"sha256sums = {checksum}"))
        # In a folder of its own that makepkg's user can reach.
        work = pathlib.Path(tempfile.mkdtemp(prefix="trobek-aur-"))
        self.addCleanup(shutil.rmtree, work)
        for folder in ("start", "sources", "home"):
            (work / folder).mkdir()
        shutil.copy(aur / "PKGBUILD", work / "start")
        shutil.copy(archive, work / "sources")
        release = load_release(CLONE)
        release.hand_over(work)
        release.makepkg(work / "start", work / "home", "--verifysource",
                        env={"SRCDEST": str(work / "sources")})

    def test_rpm(self):
        package = self.artifact(f"trobek-{VERSION}-1.x86_64.rpm")
        status, findings, said = rpmlint(CLONE, "-r", str(CLONE / "packaging/rpm/release-filters"),
                                         str(package))
        self.assertEqual((status, findings), (0, []), said)
        fields = subprocess.run(["rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH} "
                                 "%{LICENSE} %{BUILDTIME} %{BUILDHOST}\n[%{FILEMTIMES}\n]",
                                 str(package)], check=True, capture_output=True,
                                text=True).stdout.splitlines()
        self.assertEqual(fields[0], f"trobek {VERSION} 1 x86_64 MIT {EPOCH} reproducible")
        self.assertEqual(set(fields[1:]), {str(EPOCH)})
        # Static binaries: nothing of the system's but rpm's own features.
        needs = subprocess.run(["rpm", "-qp", "--requires", str(package)], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        self.assertEqual([need for need in needs if not need.startswith("rpmlib(")], [])
        root = self.dir / "root"
        self.assertEqual(rpm_install(package, root),
                         ([f"trobek-{VERSION}-1.x86_64"], PACKAGE_FILES))
        self.static_binaries_installed(root)

    def static_binaries_installed(self, root):
        """ROOT's programs are the x86-64 tarball's, as the packages of
        other Linux families must hold them, and report on the sample."""
        top = f"trobek-{VERSION}-linux-x86_64"
        with tarfile.open(self.artifact(f"{top}.tar.gz")) as archive:
            for program in ("trobek", "trobek-scan"):
                self.assertEqual((root / "usr/bin" / program).read_bytes(),
                                 archive.extractfile(f"{top}/{program}").read(), program)
        self.reports([str(root / "usr/bin/trobek")])
        self.scan_reports([str(root / "usr/bin/trobek-scan")])

    def test_windows_zip(self):
        top = f"trobek-{VERSION}-windows-x86_64"
        with zipfile.ZipFile(self.artifact(f"trobek-{VERSION}-windows-x86_64.zip")) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             sorted(f"{top}/{n}" for n in ("trobek.exe", "trobek-scan.exe",
                                                           "README.txt", "LICENSE.txt")))
            for name in ("README.txt", "LICENSE.txt"):
                self.check_text(archive.read(f"{top}/{name}"), name, eol=b"\r\n")
            archive.extractall(self.dir)
        wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        env = dict(os.environ, WINEPREFIX=str(self.dir / "wine-prefix"), WINEDEBUG="-all")
        script = str(ROOT / "tests" / "wine_server.sh")
        subprocess.run(["sh", script, wine, server, "start"], env=env, check=True)
        try:
            self.reports([wine, str(self.dir / top / "trobek.exe")], env=env, eol=b"\r\n")
            self.scan_reports([wine, str(self.dir / top / "trobek-scan.exe")], env=env)
            # The README's batch file, run by cmd, beside trobek.exe.
            readme = (self.dir / top / "README.txt").read_text().replace("\r\n", "\n")
            batch = re.search(r"^    @echo off\n.*?\n\n", readme, re.M | re.S)[0]
            (self.dir / top / "check.bat").write_text(
                re.sub(r"^    ", "", batch, flags=re.M).replace("\n", "\r\n"))
            (self.dir / top / "sample.92b").write_bytes(backup())
            (self.dir / top / "notes.txt").write_bytes(b"not a backup")
            for name, said in [("sample.92b", "sample.92b is a TI-92 backup"),
                               ("notes.txt", "notes.txt is not a TI-92 backup"),
                               ("missing.92b", "trobek could not judge missing.92b")]:
                with self.subTest(batch=name):
                    run = subprocess.run([wine, "cmd", "/c", "check.bat", name], env=env,
                                         cwd=self.dir / top, capture_output=True, text=True,
                                         stdin=subprocess.DEVNULL, timeout=120)
                    self.assertEqual(run.stdout.rstrip(), said)
        finally:
            subprocess.run(["sh", script, wine, server, "stop"], env=env, check=True)

    def test_dos_zip(self):
        with zipfile.ZipFile(self.artifact(f"trobek-{VERSION}-dos.zip")) as archive:
            names = sorted(archive.namelist())
            self.assertEqual(names, ["LICENSE.TXT", "README.TXT", "TROBEK.COM"])
            for name in ("LICENSE.TXT", "README.TXT"):
                self.check_text(archive.read(name), name, eol=b"\r\n")
            archive.extractall(self.dir)
        self.reports([sys.executable, str(ROOT / "tests" / "dos" / "run_in_dosbox.py"),
                      "--runner", DOS_RUNNER, str(self.dir / "TROBEK.COM")], eol=b"\r\n")

    def test_web_zip(self):
        top = f"trobek-{VERSION}-web"
        with zipfile.ZipFile(self.artifact(f"{top}.zip")) as archive:
            names = archive.namelist()
            for name in ("index.html", "page.js", "worker.js", "trobek.js", "trobek.wasm",
                         "README.md", "LICENSE"):
                self.assertIn(f"{top}/{name}", names)
            archive.extractall(self.dir)
        # Selenium is installed for Debian's own python3 alone.
        shown = subprocess.run(["/usr/bin/python3", str(ROOT / "tests" / "web" / "page_driver.py"),
                                str(self.dir / top), str(self.dir / "sample.92b")],
                               check=True, capture_output=True, timeout=300).stdout
        self.assertEqual(json.loads(shown), {"text": REPORT.decode(), "status": "0",
                                             "bytesRead": "19", "other_requests": [],
                                             "policy_reports": []})

    def test_single_page(self):
        # Opened from disk, as a person who downloaded it does.
        page = self.artifact(f"trobek-{VERSION}.html")
        self.assertLessEqual(page.stat().st_size, single_page.LIMIT)
        shown = subprocess.run(["/usr/bin/python3", str(ROOT / "tests" / "web" / "page_driver.py"),
                                str(page), str(self.dir / "sample.92b")],
                               check=True, capture_output=True, timeout=300).stdout
        self.assertEqual(json.loads(shown), {"text": REPORT.decode(), "status": "0",
                                             "bytesRead": "19", "other_requests": [],
                                             "policy_reports": []})

    def check_text(self, text, name, eol):
        """A document for an archive's reader: ASCII, every line ending in
        EOL and at most 79 columns (an 80th wraps on an 80-column screen),
        its version filled in."""
        self.assertTrue(text.isascii(), name)
        self.assertTrue(text.endswith(eol), name)
        self.assertEqual(text.count(b"\n"), text.count(eol), name)
        lines = text.decode("ascii").split(eol.decode())
        self.assertEqual([line for line in lines if len(line) > 79], [], name)
        self.assertNotRegex(text.decode("ascii"), r"@[A-Z]+@", name)

    def reports(self, command, env=None, eol=b"\n", said=REPORT):
        result = subprocess.run(command + ["sample.92b"], cwd=self.dir, capture_output=True,
                                stdin=subprocess.DEVNULL, env=env, timeout=120)
        self.assertEqual(result.stdout, said.replace(b"\n", eol))
        self.assertEqual(result.returncode, 0)

    def scan_reports(self, command, env=None):
        """trobek-scan's record of the sample, on every system in LF lines:
        its standard output holds its bytes as they are."""
        self.reports(command, env=env, said=SCAN_RECORD)
        # The checksums of the library each build links: nettle's in, or
        # Windows' CNG.
        sample = (self.dir / "sample.92b").read_bytes()
        measured = (f", size {len(sample)}, md5 {hashlib.md5(sample).hexdigest()}, "
                    f"sha512 {hashlib.sha512(sample).hexdigest()}\n")
        self.reports(command + ["--fields=size,md5,sha512"], env=env,
                     said=SCAN_RECORD[:-1] + measured.encode())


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
