#!/usr/bin/env python3
"""Runs the manual page's recipe for a collection too large for one
machine, for real: GNU parallel shares a collection out over ssh to an sshd
of the test's own on 127.0.0.1 and 127.0.0.2 (two machines, as parallel
sees them) and to this machine, each running trobek-scan on its part; the
merged JSON Lines, and the headerless CSV, are compared with one local run
over the whole collection. The collection's names hold spaces, quotes,
line feeds, shell syntax and bytes that are not UTF-8, which parallel must
quote for the remote shell.

    ssh_parallel_test.py --scan TROBEK_SCAN [--sshd /usr/sbin/sshd]

It needs root (sshd switches to the user it logs in, and keeps its
privilege-separation folder in /run/sshd), openssh-server, openssh-client
and parallel; without them it says why and ends with status 77 (skipped).
Nothing is written outside its temporary folder but /run/sshd, which sshd
needs: the host and user keys, authorized_keys and known_hosts are the
test's own, and the ssh client reads no configuration (-F /dev/null).
"""

import argparse
import os
import pathlib
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
from make_sample import backup  # noqa: E402

SKIPPED = 77
HOSTS = ["127.0.0.1", "127.0.0.2"]
HOST_ALIAS = "trobek-test-host"
# A name that runs a command if any shell on the way reads it unquoted.
INJECTION = "$(touch injected)`touch injected`;touch injected"


def write_collection(archive):
    """Entries at the top (each a part for some machine) whose names the
    remote shell must not split, expand or cut, with files of every verdict
    below them."""
    tops = [b"plain.92b", b"with space", b"it's \"quoted\"", b"line\nfeed",
            INJECTION.encode(), b"-starts with a hyphen", b"back\\slash\ttab",
            b"caf\xe9 latin-1", b"empty"]
    for top in tops:
        path = os.path.join(bytes(archive), top)
        if top.endswith(b".92b"):
            with open(path, "wb") as f:
                f.write(backup())
            continue
        os.makedirs(os.path.join(path, b"deeper\nstill"))
        if top == b"empty":
            continue
        files = {b"good.92b": backup(), b"ext 'v2'.92b": backup(version=b"2.01", rom_type=0x4C),
                 b"short.92b": backup(300), b"tiny": b"**TI92**", b"notes.txt": b"x" * 200,
                 b"deeper\nstill/a\nb.92b": backup(version=b"1\n2"),
                 b"deeper\nstill/$HOME.92b": backup()}
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        os.symlink(b"good.92b", os.path.join(path, b"link"))


def the_recipe():
    """The manual's command line for sharing a collection out, as a reader
    copies it: roff's escapes undone, the continuation lines joined."""
    page = (ROOT / "man" / "trobek-scan.1").read_text(encoding="utf-8")
    for block in re.findall(r"^\.Bd -literal[^\n]*\n(.*?)^\.Ed$", page, re.M | re.S):
        if "parallel" in block and "/srv/archive" in block:
            return re.sub(r"^\$ ", "", block.replace("\\e", "\\"))
    sys.exit("no recipe with parallel and /srv/archive in man/trobek-scan.1")


def free_port():
    with socket.socket() as probe:
        probe.bind((HOSTS[0], 0))
        return probe.getsockname()[1]


def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", str(path)],
                   check=True)


class Sshd:
    """sshd on a free port of 127.0.0.1 and 127.0.0.2, letting in root with
    the test's key alone; and the ssh command that logs in to it."""

    def __init__(self, sshd, folder):
        self.folder = folder
        keygen(folder / "host_key")
        keygen(folder / "user_key")
        (folder / "authorized_keys").write_bytes((folder / "user_key.pub").read_bytes())
        (folder / "known_hosts").write_text(
            f"{HOST_ALIAS} {(folder / 'host_key.pub').read_text().strip()}\n")
        # sshd's privilege separation runs in this empty folder.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.log = folder / "sshd.log"
        for _ in range(5):
            self.port = free_port()
            config = folder / "sshd_config"
            config.write_text("".join(f"ListenAddress {host}\n" for host in HOSTS) + f"""\
Port {self.port}
HostKey {folder / 'host_key'}
AuthorizedKeysFile {folder / 'authorized_keys'}
PidFile {folder / 'sshd.pid'}
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitTTY no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PrintMotd no
MaxStartups 100
""")
            # StrictModes off: the keys lie in a temporary folder, and CI's
            # clone under a folder whose modes sshd would refuse.
            with open(self.log, "wb") as log:
                self.process = subprocess.Popen(
                    [sshd, "-D", "-e", "-f", str(config), "-o", "StrictModes=no"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            if self.ready():
                return
            self.stop()
        sys.exit(f"sshd did not start:\n{self.log.read_text(errors='replace')}")

    def ssh(self):
        return ["ssh", "-F", "/dev/null", "-p", str(self.port), "-l", "root",
                "-i", str(self.folder / "user_key"), "-o", "IdentitiesOnly=yes",
                "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                "-o", f"UserKnownHostsFile={self.folder / 'known_hosts'}",
                "-o", "GlobalKnownHostsFile=/dev/null", "-o", f"HostKeyAlias={HOST_ALIAS}",
                "-o", "ConnectTimeout=10", "-o", "LogLevel=ERROR"]

    def ready(self):
        for _ in range(100):
            if self.process.poll() is not None:
                return False
            tried = subprocess.run(self.ssh() + [HOSTS[1], "true"], stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=30)
            if tried.returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)


def sorted_lines(data):
    return subprocess.run(["sort"], input=data, capture_output=True, check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout


def run_shared_out(recipe, folder, archive, scan, sshd, name):
    """The recipe with this test's machines, collection and program in
    place of the page's; what it wrote and the hosts that ran its jobs."""
    command = (recipe.replace("/srv/archive", shlex.quote(str(archive)))
               .replace("1/alpha,1/beta", ",".join(f"1/{host}" for host in HOSTS))
               .replace("trobek-scan", shlex.quote(str(scan)))
               .replace("archive.jsonl", name))
    joblog = folder / f"{name}.joblog"
    env = dict(os.environ, PARALLEL_SSH=shlex.join(sshd.ssh()),
               # parallel's options from the environment: a backslash
               # before every byte its own parser would split at.
               PARALLEL="--joblog " + re.sub(r"([^\w/.-])", r"\\\1", str(joblog)),
               HOME=str(folder / "home"))
    run = subprocess.run(["bash", "-c", command], cwd=folder, env=env, capture_output=True,
                         stdin=subprocess.DEVNULL, timeout=600)
    rows = [line.split("\t") for line in joblog.read_text(errors="replace").splitlines()[1:]]
    return run, (folder / name).read_bytes(), rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sshd", default="/usr/sbin/sshd")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: sshd must run as root to log a user in")
        return SKIPPED
    missing = [tool for tool in (args.sshd, "ssh", "ssh-keygen", "parallel")
               if not shutil.which(tool)]
    if missing:
        print(f"skipped: {', '.join(missing)} not found (openssh-server, openssh-client, parallel)")
        return SKIPPED
    scan = pathlib.Path(args.scan).resolve()
    recipe = the_recipe()
    problems = []

    def check(ok, what):
        print(("ok    " if ok else "WRONG ") + what)
        if not ok:
            problems.append(what)

    with tempfile.TemporaryDirectory(prefix="trobek-ssh-") as name:
        folder = pathlib.Path(name)
        (folder / "home").mkdir()
        archive = folder / "archive"
        archive.mkdir()
        write_collection(archive)
        local = subprocess.run([str(scan), "-q", "--format=json", str(archive)],
                               capture_output=True, check=True).stdout
        local_csv = subprocess.run([str(scan), "-q", "--format=csv", "--no-header", str(archive)],
                                   capture_output=True, check=True).stdout
        sshd = Sshd(args.sshd, folder)
        try:
            # Every part over ssh, this machine left out: each name goes
            # through parallel's quoting for the remote shell.
            remote_recipe = recipe.replace(",1/:", "")
            json_run, merged, rows = run_shared_out(remote_recipe, folder, archive, scan, sshd,
                                                    "archive.jsonl")
            # The page's own machines, this one among them, and CSV.
            csv_recipe = recipe.replace("--format=json", "--format=csv --no-header")
            csv_run, merged_csv, csv_rows = run_shared_out(csv_recipe, folder, archive, scan,
                                                           sshd, "archive.csv")
        finally:
            sshd.stop()
        check(remote_recipe != recipe and csv_recipe != recipe,
              "the recipe names this machine (1/:) and JSON Lines")
        for run, what in [(json_run, "JSON"), (csv_run, "CSV")]:
            check(run.returncode == 0 and not run.stdout and not run.stderr,
                  f"the {what} recipe ran cleanly (status {run.returncode}, {run.stderr!r})")
        check(sorted_lines(merged) == sorted_lines(local),
              "LC_ALL=C sort of the merged JSON Lines is that of one local run")
        check(merged == local, "in order, the merged JSON Lines are one local run's, byte for byte")
        check(merged_csv == local_csv, "the merged headerless CSV is one local run's")
        tops = len(os.listdir(archive))
        check(len(rows) == tops and all(row[1] in HOSTS and row[6] == "0" for row in rows),
              f"each of the {tops} parts ran over ssh and ended with status 0 "
              f"({[(row[1], row[6]) for row in rows]})")
        for host in HOSTS:
            check(any(row[1] == host for row in rows), f"{host} ran parts")
        check(len(csv_rows) == tops and all(row[6] == "0" for row in csv_rows),
              "with this machine among them, each part ended with status 0")
        check(b'"reason":"ENOENT"' not in merged and merged.count(b"\n") > 40,
              "every name reached trobek-scan whole")
        injected = [str(p) for p in [*folder.rglob("injected"), pathlib.Path("/root/injected")]
                    if p.exists()]
        check(not injected, f"no shell ran a name as a command ({injected})")
        if problems:
            log = sshd.log.read_text(errors="replace").splitlines()
            print("sshd's log, its end:", *log[-30:], sep="\n")
    print("every check passed" if not problems else f"{len(problems)} checks failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
