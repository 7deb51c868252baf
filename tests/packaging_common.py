"""What the release test and the tests of the packagers' recipes share: a
clone of the checkout as it stands, tools/release loaded from a checkout,
the source archive a release would publish, and what the programs say about
the sample."""

import importlib.machinery
import importlib.util
import pathlib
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
