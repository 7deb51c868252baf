#!/usr/bin/env python3
"""The shells' completions as a user gets them: the build installed with
the prefix /usr into a staging folder, and each shell made to look there as
it looks in /usr.

    completion_test.py --cmake CMAKE --build-dir DIR --bash BASH
                       --bash-completion SCRIPT --zsh ZSH --fish FISH [--scan]

bash runs interactively on a pseudo-terminal, typed into Tab by Tab: once
with bash-completion, whose loader finds the files through XDG_DATA_DIRS,
and once without it, the files sourced as they are. zsh finds them on its
fpath, in site-functions as a plain install lays them out and in
vendor-completions as the .deb does, and is typed into too. fish finds them
in vendor_completions.d through XDG_DATA_DIRS and says what it would
complete. The options offered are those that the installed trobek-scan's
--help lists. --scan: the build has trobek-scan; without it only trobek's
completions are installed and tried.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

from shell_session import ShellSession

ARGS = None
WORK = None
STAGE = None  # the plain install
DEBIAN = None  # the .deb's own component
FOLDER = None  # where each shell runs: the files it may complete
# What a stand-in for each program prints of the words it was given, so that
# a case reads back the line that completion left.
ECHO = "printf 'args(%s)' $#; printf ' <%s>' \"$@\"; echo"
SAID = rb"args\((\d+)\)((?: <[^>\r\n]*>)*)\r\n"
PROMPT = b"<shell> "


def setUpModule():
    global WORK, STAGE, DEBIAN, FOLDER
    WORK = tempfile.TemporaryDirectory(prefix="trobek-completion-")
    work = pathlib.Path(WORK.name)
    STAGE, DEBIAN = work / "stage", work / "debian"
    for stage, component in ((STAGE, []), (DEBIAN, ["--component", "debian"])):
        subprocess.run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", "/usr", *component],
                       check=True, env=dict(os.environ, DESTDIR=str(stage)),
                       stdout=subprocess.DEVNULL)
    FOLDER = work / "folder"
    FOLDER.mkdir()
    # trobek takes a name that starts with '-' as a file's.
    for name in ("sample.92b", "-notes.txt"):
        (FOLDER / name).write_bytes(b"")
    (work / "home").mkdir()


def tearDownModule():
    WORK.cleanup()


def programs():
    return ["trobek", "trobek-scan"] if ARGS.scan else ["trobek"]


def environment(**extra):
    """A shell's environment: nothing of the user's, no configuration."""
    home = pathlib.Path(WORK.name) / "home"
    return {"PATH": f"{STAGE}/usr/bin:{os.environ['PATH']}", "HOME": str(home), "TERM": "dumb",
            "LC_ALL": "C.UTF-8", **extra}


def help_options():
    """The options the installed trobek-scan's --help lists, each with '='
    when its value is joined to it."""
    shown = subprocess.run([str(STAGE / "usr/bin/trobek-scan"), "--help"], check=True,
                           capture_output=True, text=True).stdout
    options = []
    for line in shown.splitlines():
        if line.startswith("  -"):
            names = re.split(r"  +", line.strip())[0]
            options += [m[1] + ("=" if m[2] else "") for m in re.finditer(r"(-[-\w]+)(=?)", names)]
    return sorted(options)


def named(options):
    """The options' names, without the '=' of a value."""
    return [option.rstrip("=") for option in options]


def listed(shown):
    """The words a shell listed between the line typed and the prompt it
    drew again: each candidate before any ' -- ' that begins its
    description."""
    lines = shown.split(b"\r\n")
    first = next(i for i, line in enumerate(lines) if PROMPT in line)
    words = []
    for line in lines[first + 1:]:
        if PROMPT in line:
            break
        words += line.split(b" -- ")[0].decode().split()
    return sorted(words)


class Typed:
    """Cases typed into an interactive shell: the keys, the words that the
    line then held, and what the shell listed (None: not looked at)."""

    def run_cases(self, session, cases):
        session.type(b"echo set''up\r")
        session.read_until(rb"setup\r\n")
        for keys, words, shown_list in cases:
            with self.subTest(keys=keys):
                session.type(keys)
                shown, said = session.read_until(SAID)
                count, given = int(said[1]), re.findall(rb" <([^>]*)>", said[2])
                self.assertEqual([w.decode() for w in given[:count]], words, shown)
                if shown_list is not None:
                    self.assertEqual(listed(shown), sorted(shown_list), shown)

    def trobek_cases(self):
        return [
            (b"trobek s\t\r", ["sample.92b"], None),
            (b"trobek -\t\r", ["-notes.txt"], None),
            # One file name, no second.
            (b"trobek sample.92b \t\t\r", ["sample.92b"], []),
        ]

    def scan_cases(self, listing):
        """trobek-scan's, where typing '-' lists LISTING(the options of
        --help)."""
        if not ARGS.scan:
            return []
        return [
            (b"trobek-scan --for\tcsv\r", ["--format=csv"], None),
            (b"trobek-scan --format=\t\t\r", ["--format="], ["csv", "json", "text"]),
            (b"trobek-scan --format=j\t\r", ["--format=json"], None),
            (b"trobek-scan --format \t\t\r", ["--format"], ["csv", "json", "text"]),
            (b"trobek-scan -\t\t\r", ["-"], listing(help_options())),
            (b"trobek-scan --files-from s\t\r", ["--files-from", "sample.92b"], None),
            (b"trobek-scan --files-from=s\t\r", ["--files-from=sample.92b"], None),
            (b"trobek-scan s\t\r", ["sample.92b"], None),
            # A number: no file name, nothing.
            (b"trobek-scan -j \t\t\r", ["-j"], []),
            (b"trobek-scan --max-depth=\t\t\r", ["--max-depth="], []),
        ]


class Bash(unittest.TestCase, Typed):
    def session(self, setup):
        inputrc = pathlib.Path(WORK.name) / "inputrc"
        inputrc.write_text("set bell-style none\nset completion-query-items -1\n"
                           "set page-completions off\nset enable-bracketed-paste off\n")
        env = environment(INPUTRC=str(inputrc), XDG_DATA_DIRS=f"{STAGE}/usr/share",
                          BASH_COMPLETION_USER_DIR=f"{WORK.name}/none")
        session = ShellSession([ARGS.bash, "--norc", "--noprofile", "-i"], env, FOLDER)
        self.addCleanup(session.close)
        for program in programs():
            setup.append(f"{program}() {{ {ECHO}; }}")
        setup.append(f"PS1='{PROMPT.decode()}'")
        session.type("".join(line + "\r" for line in setup).encode())
        return session

    def test_with_bash_completion(self):
        # Its loader finds each file when the command is first completed.
        session = self.session([f". {ARGS.bash_completion}"])
        self.run_cases(session, self.trobek_cases() + self.scan_cases(lambda options: options))

    def test_without_bash_completion(self):
        folder = STAGE / "usr/share/bash-completion/completions"
        session = self.session([f". {folder / program}" for program in programs()])
        self.run_cases(session, self.trobek_cases() + self.scan_cases(lambda options: options))


class Zsh(unittest.TestCase, Typed):
    def test_syntax(self):
        for stage, folder in ((STAGE, "site-functions"), (DEBIAN, "vendor-completions")):
            for program in programs():
                with self.subTest(f"{folder}/_{program}"):
                    run = subprocess.run([ARGS.zsh, "-n", str(stage / "usr/share/zsh" / folder /
                                                             f"_{program}")],
                                         capture_output=True, text=True)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_found_on_fpath(self):
        """compinit finds each program's function where the install put it
        (sourced outside completion, a #compdef file fails)."""
        for stage, folder in ((STAGE, "site-functions"), (DEBIAN, "vendor-completions")):
            with self.subTest(folder):
                script = (f"fpath=({stage}/usr/share/zsh/{folder} $fpath); autoload -U compinit; "
                          "compinit -u -D; print -r -- "
                          + " ".join(f"${{_comps[{p}]:-none}}" for p in programs()))
                run = subprocess.run([ARGS.zsh, "-f", "-c", script], capture_output=True, text=True,
                                     env=environment())
                self.assertEqual(run.stdout.split(), [f"_{p}" for p in programs()], run.stderr)

    def test_typed(self):
        env = environment(ZDOTDIR=str(pathlib.Path(WORK.name) / "home"))
        session = ShellSession([ARGS.zsh, "-f", "-i"], env, FOLDER)
        self.addCleanup(session.close)
        setup = [f"PS1='{PROMPT.decode()}'",
                 f"fpath=({STAGE}/usr/share/zsh/site-functions $fpath)",
                 "autoload -U compinit", "compinit -u -D"]
        setup += [f"{program}() {{ {ECHO} }}" for program in programs()]
        session.type("".join(line + "\r" for line in setup).encode())
        # zsh lists at the first Tab, and a second would choose the first
        # candidate; it lists a file named as an option too.
        cases = [(keys.replace(b"\t\t", b"\t"), words, shown_list)
                 for keys, words, shown_list in self.trobek_cases() + self.scan_cases(
                     lambda options: named(options) + ["-notes.txt"])]
        self.run_cases(session, cases)


class Fish(unittest.TestCase):
    def complete(self, line):
        run = subprocess.run([ARGS.fish, "-c", f"complete -C {line!r}"], cwd=FOLDER,
                             capture_output=True, text=True,
                             env=environment(XDG_DATA_DIRS=f"{STAGE}/usr/share",
                                             XDG_CONFIG_HOME=f"{WORK.name}/config",
                                             XDG_DATA_HOME=f"{WORK.name}/data"))
        self.assertEqual(run.stderr, "")
        return sorted(line.split("\t")[0] for line in run.stdout.splitlines())

    def test_syntax(self):
        for program in programs():
            with self.subTest(program):
                path = STAGE / "usr/share/fish/vendor_completions.d" / f"{program}.fish"
                run = subprocess.run([ARGS.fish, "-n", str(path)], capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_completed(self):
        cases = [("trobek ", ["-notes.txt", "sample.92b"]),
                 ("trobek -", ["-notes.txt"]),
                 ("trobek sample.92b ", [])]
        if ARGS.scan:
            cases += [("trobek-scan --for", ["--format"]),
                      ("trobek-scan --format=", ["--format=csv", "--format=json", "--format=text"]),
                      ("trobek-scan --format ", ["csv", "json", "text"]),
                      ("trobek-scan -", named(help_options()) + ["-notes.txt"]),
                      ("trobek-scan --files-from ", ["-notes.txt", "sample.92b"]),
                      ("trobek-scan ", ["-notes.txt", "sample.92b"]),
                      ("trobek-scan -j ", []),
                      ("trobek-scan --max-depth=", [])]
        for line, completed in cases:
            with self.subTest(line):
                self.assertEqual(self.complete(line), sorted(completed))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--cmake", "--build-dir", "--bash", "--bash-completion", "--zsh", "--fish"):
        parser.add_argument(name, required=True)
    parser.add_argument("--scan", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
