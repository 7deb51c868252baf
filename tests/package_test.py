#!/usr/bin/env python3
"""Installs a build into a staging folder and packs it, and checks that
both hold what a user needs.

    package_test.py --cmake CMAKE --cpack CPACK --build-dir DIR --kind deb|zip
                    [--scan] [--static] [--instrumented] [--lintian PATH]

deb: `cmake --install` with DESTDIR holds the program, its manual, its
documents and the shells' completions, nothing else, and the installed
program reports on the sample; the .deb holds the same but for the license
file, and the Debian changelog, the copyright file and lintian's overrides
besides, with zsh's completions where Debian's zsh looks instead. It depends on the C
library alone, with --scan on nettle and zlib too (on nothing when --static;
beside the sanitizers' runtimes when --instrumented), and lintian, Debian's
package checker, finds no error and no warning in it (with --lintian), or no
tag at any level but the one overridden (with --every-level too, for a build
with Debian's flags).
zip: the Windows .zip holds trobek.exe, README.md and LICENSE.
--scan: the build has trobek-scan, which goes beside trobek (trobek-scan.exe
in the zip) with its manual page, and reports on the sample too.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
from make_sample import report  # noqa: E402

DOCUMENTS = ["usr/share/doc/trobek/README.md", "usr/share/doc/trobek/CHANGELOG.md"]
REPORT = b'Analyzing file "sample.92b"\n' + report()
SCAN_RECORD = b"sample.92b: TI-92 backup, ROM version 1.12, internal (masked ROM chip soldered to board), 128 Kb\n"


def programs(args):
    return ["trobek", "trobek-scan"] if args.scan else ["trobek"]


def overridden(args):
    """The one tag overridden, on each program, for the reasons
    packaging/lintian-overrides gives."""
    return sorted(f"O: trobek: hardening-no-fortify-functions [usr/bin/{p}]" for p in programs(args))


def common(args):
    return DOCUMENTS + [f"usr/bin/{p}" for p in programs(args)] + [
        f"usr/share/man/man1/{p}.1.gz" for p in programs(args)] + [
        f"usr/share/bash-completion/completions/{p}" for p in programs(args)] + [
        f"usr/share/fish/vendor_completions.d/{p}.fish" for p in programs(args)]


def zsh_completions(args, folder):
    return [f"usr/share/zsh/{folder}/_{p}" for p in programs(args)]


def check(condition, message, failures):
    print(("ok    " if condition else "WRONG ") + message)
    if not condition:
        failures.append(message)


def pack(args, folder):
    subprocess.run([args.cpack, "--config", str(pathlib.Path(args.build_dir) / "CPackConfig.cmake"),
                    "-B", folder], check=True, stdout=subprocess.DEVNULL)
    packages = [p for p in pathlib.Path(folder).iterdir() if p.suffix in (".deb", ".zip")]
    if len(packages) != 1:
        sys.exit(f"expected one package in {folder}, found {packages}")
    return packages[0]


def test_deb(args, folder, failures):
    stage = pathlib.Path(folder) / "stage"
    subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", "/usr"], check=True,
                   env=dict(os.environ, DESTDIR=str(stage)), stdout=subprocess.DEVNULL)
    files = sorted(str(p.relative_to(stage)) for p in stage.rglob("*") if not p.is_dir())
    installed = sorted(common(args) + zsh_completions(args, "site-functions")
                       + ["usr/share/doc/trobek/LICENSE"])
    check(files == installed, f"the install holds {installed} and nothing else ({files})", failures)
    (pathlib.Path(folder) / "sample.92b").write_bytes((ROOT / "examples" / "sample.92b").read_bytes())
    for program, said in [("trobek", REPORT), ("trobek-scan", SCAN_RECORD)][:len(programs(args))]:
        run = subprocess.run([str(stage / "usr/bin" / program), "sample.92b"], cwd=folder,
                             capture_output=True, timeout=30)
        check(run.stdout == said and run.returncode == 0,
              f"the installed {program} reports on the sample", failures)

    deb = pack(args, str(pathlib.Path(folder) / "packages"))
    listing = subprocess.run(["dpkg-deb", "--contents", str(deb)], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    files = sorted(line.split(" ./", 1)[1] for line in listing if not line.startswith("d"))
    packaged = sorted(common(args) + zsh_completions(args, "vendor-completions")
                      + ["usr/share/doc/trobek/changelog.gz", "usr/share/doc/trobek/copyright",
                         "usr/share/lintian/overrides/trobek"])
    check(files == packaged, f"{deb.name} holds {packaged} and nothing else ({files})", failures)
    folders = [line for line in listing if line.startswith("d") and not line.startswith("drwxr-xr-x")]
    check(not folders, f"every folder in {deb.name} is rwxr-xr-x {folders}", failures)
    depends = subprocess.run(["dpkg-deb", "--field", str(deb), "Depends"], check=True,
                             capture_output=True, text=True).stdout.strip()
    if args.static:
        check(depends == "", f"the static build depends on nothing (Depends: {depends!r})", failures)
    else:
        names = [d.split()[0] for d in depends.split(",") if d.strip()]
        if args.instrumented:
            names = [n for n in names if not n.startswith(("libasan", "libubsan"))]
        wanted = ["libc6", "libnettle8", "zlib1g"] if args.scan else ["libc6"]
        check(names == wanted, f"the build depends on {wanted} alone (Depends: {depends!r})",
              failures)
    if args.lintian and args.every_level:
        lintian = subprocess.run([args.lintian, "--display-info", "--display-experimental",
                                  "--pedantic", "--show-overrides", str(deb)],
                                 capture_output=True, text=True)
        findings = sorted(line for line in lintian.stdout.splitlines() if not line.startswith("N:"))
        check(lintian.returncode == 0 and findings == overridden(args),
              f"lintian -I --pedantic finds nothing in {deb.name} but {overridden(args)} "
              f"({findings})", failures)
    elif args.lintian:
        lintian = subprocess.run([args.lintian, "--fail-on", "error,warning", str(deb)],
                                 capture_output=True, text=True)
        findings = [line for line in lintian.stdout.splitlines() if line[:2] in ("E:", "W:")]
        check(lintian.returncode == 0 and not findings,
              f"lintian finds no error and no warning in {deb.name} {findings}", failures)


def test_zip(args, folder, failures):
    package = pack(args, folder)
    names = {pathlib.PurePosixPath(n).name for n in zipfile.ZipFile(package).namelist()}
    for name in [f"{p}.exe" for p in programs(args)] + ["README.md", "LICENSE"]:
        check(name in names, f"{package.name} holds {name}", failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--kind", choices=["deb", "zip"], required=True)
    parser.add_argument("--scan", action="store_true")
    parser.add_argument("--static", action="store_true")
    parser.add_argument("--instrumented", action="store_true")
    parser.add_argument("--lintian")
    parser.add_argument("--every-level", action="store_true")
    args = parser.parse_args()
    # cpack takes the folders' modes from the disk, where an install makes
    # them by the umask; the release fixes it, and so does this test.
    os.umask(0o022)
    failures = []
    with tempfile.TemporaryDirectory(prefix="trobek-package-") as folder:
        (test_deb if args.kind == "deb" else test_zip)(args, folder, failures)
    print("every check passed" if not failures else f"{len(failures)} checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
