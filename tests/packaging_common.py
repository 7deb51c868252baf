"""What the release test and the tests of the packagers' recipes share: a
clone of the checkout as it stands, tools/release loaded from a checkout,
the source archive a release would publish, and what the programs say about
the sample."""

import importlib.machinery
import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
from make_sample import backup, report  # noqa: E402,F401

REPORT = b'Analyzing file "sample.92b"\n' + report()
SCAN_RECORD = (b"sample.92b: TI-92 backup, ROM version 1.12, "
               b"internal (masked ROM chip soldered to board), 128 Kb\n")


def git(folder, *args, env=None):
    return subprocess.run(["git", "-C", str(folder), *args], check=True, capture_output=True,
                          text=True, env=env).stdout.strip()


def copy_checkout(target):
    """The checkout's files as they stand, committed or not; no build folder."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source = ROOT / name
        if source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)


def clone_as_it_stands(target):
    """A clone of the checkout whose last commit holds its files as they
    stand, so that what is tested is what is on disk."""
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(ROOT), str(target)], check=True)
    for name in filter(None, git(target, "ls-files", "-z").split("\0")):
        (target / name).unlink()
    copy_checkout(target)
    git(target, "add", "-A")
    if git(target, "status", "--porcelain"):
        git(target, "-c", "user.name=release test", "-c", "user.email=test@invalid",
            "commit", "-q", "-m", "The checkout as it stands")


def load_release(checkout):
    """CHECKOUT's tools/release as a module, working on that checkout."""
    loader = importlib.machinery.SourceFileLoader("release", str(checkout / "tools" / "release"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("release", loader))
    loader.exec_module(module)
    return module


def source_archive(folder):
    """The source archive that a release of the checkout as it stands
    publishes, written into FOLDER from a clone made there: its path."""
    clone = folder / "clone"
    clone_as_it_stands(clone)
    release = load_release(clone)
    v = release.version()
    target = folder / f"trobek-{v}.tar.gz"
    release.source_archive(target, f"trobek-{v}", int(git(clone, "log", "-1", "--format=%ct")))
    return target


# What a package for another Linux family installs: the install rules'
# files, with the license where both families want it.
PACKAGE_FILES = sorted([
    "usr/bin/trobek", "usr/bin/trobek-scan",
    "usr/share/man/man1/trobek.1.gz", "usr/share/man/man1/trobek-scan.1.gz",
    "usr/share/doc/trobek/README.md", "usr/share/doc/trobek/CHANGELOG.md",
    "usr/share/licenses/trobek/LICENSE",
    "usr/share/bash-completion/completions/trobek",
    "usr/share/bash-completion/completions/trobek-scan",
    "usr/share/zsh/site-functions/_trobek", "usr/share/zsh/site-functions/_trobek-scan",
    "usr/share/fish/vendor_completions.d/trobek.fish",
    "usr/share/fish/vendor_completions.d/trobek-scan.fish",
])


def pacman_info(package):
    """The fields `pacman -Qip` shows of an Arch package."""
    shown = subprocess.run(["pacman", "-Qip", str(package)], check=True, capture_output=True,
                           text=True).stdout
    fields = (line.split(" : ", 1) for line in shown.splitlines() if " : " in line)
    return {key.strip(): value.strip() for key, value in fields}


def pacman_install(package, root):
    """PACKAGE installed by pacman into ROOT, a root of its own with its
    database in ROOT/db and a pacman.conf of our own beside it, none of
    the machine's. Its dependencies go unchecked: pacman wants --nodeps
    twice for that. What pacman says it installed."""
    (root / "db").mkdir(parents=True)
    conf = root.with_name(root.name + ".conf")
    conf.write_text("[options]\nArchitecture = auto\nSigLevel = Never\n")
    # pacman installs as root alone; fakeroot will do for a root of our own.
    fake = [] if os.geteuid() == 0 else ["fakeroot"]
    where = ["--root", str(root), "--dbpath", str(root / "db"), "--config", str(conf)]
    subprocess.run([*fake, "pacman", "-U", *where, "--nodeps", "--nodeps", "--noconfirm",
                    str(package)], check=True, capture_output=True)
    listed = subprocess.run(["pacman", "-Ql", *where], check=True, capture_output=True,
                            text=True).stdout
    return sorted(line.split(" ", 1)[1][len(str(root)) + 1:] for line in listed.splitlines()
                  if not line.endswith("/"))


def rpmlint(checkout, *args):
    """rpmlint with CHECKOUT's settings for its rpm packages, on ARGS (the
    files, and any filters of one package's own): its exit status, what it
    found (errors and warnings) and all it said."""
    run = subprocess.run(["rpmlint", "-c", str(checkout / "packaging/rpm/rpmlint.toml"), *args],
                         capture_output=True, text=True)
    findings = [line for line in run.stdout.splitlines() if re.search(r": [EW]: ", line)]
    # A file it does not take for a package or a recipe, it skips silently.
    checked = re.search(r"^ *(\d+) packages and (\d+) \w+ checked", run.stdout, re.M)
    if not checked or checked[1] == checked[2] == "0":
        findings.append("rpmlint checked nothing")
    return run.returncode, findings, run.stdout + run.stderr


def rpm_install(package, root):
    """PACKAGE installed by rpm into ROOT, a root of its own with its
    database where Fedora keeps it (ROOT/var/lib/rpm). Its dependencies go
    unchecked: Debian has none of them as rpm packages. What rpm says the
    root holds, and the files installed there, but for rpm's links from
    build IDs to the programs."""
    database = ["--root", str(root), "--dbpath", "/var/lib/rpm"]
    subprocess.run(["rpm", *database, "--nodeps", "-i", str(package)], check=True,
                   capture_output=True)
    held = subprocess.run(["rpm", *database, "-qa"], check=True, capture_output=True,
                          text=True).stdout.split()
    files = sorted(str(path.relative_to(root)) for path in root.rglob("*")
                   if not path.is_dir() and not path.is_relative_to(root / "var/lib/rpm")
                   and not path.is_relative_to(root / "usr/lib/.build-id"))
    return held, files
