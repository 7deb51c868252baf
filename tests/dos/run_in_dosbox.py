#!/usr/bin/env python3
"""Runs a DOS program inside DOSBox as if DOSBox were an emulator prefix:
its standard output and standard error become this script's, and its exit
status this script's status.

    run_in_dosbox.py --runner RUNNER.COM [--tail TEXT] [--read-only-stdout]
                     [--memory KIB] [--fault FAULT [--fault-log FILE]]
                     [--memory-copy FILE] [--dos-version MAJOR.MINOR]
                     PROGRAM [ARGS...]

The current folder is drive C: and the current drive, so relative paths
name the same files in DOS as here. PROGRAM is started from drive D: by
RUNNER.COM (built from runner.cpp), which sends its two output streams to
files and records its status. ARGS become the command tail, joined by
spaces, a word with a space in it or an empty one double-quoted; --tail
gives the tail exactly instead. --read-only-stdout hands the program a
standard output it cannot write to. --memory leaves it a block of exactly
KIB KiB, and fails the run if it writes past the block's end. --fault makes one of its DOS calls fail or fall short: "read N
fail", "read N short", "seek N fail", "write N fail" or "write N short",
the Nth read or seek of its input or the Nth write to standard output;
"read N critical" raises a critical error (INT 24h) in that read, and
"write N break" a Ctrl-C (INT 23h) in that write, as DOS would;
--fault-log then receives 1 if the call was made and the fault injected,
0 if not. --memory-copy receives its 64 KiB segment as it left it, every
byte it never wrote 0xA5. --dos-version is the version DOS reports.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

DOSBOX_CONFIG = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=false
ems=false
umb=false
[autoexec]
mount c "{drive_c}"
mount d "{drive_d}"
c:
{version}D:\\RUNNER.COM D:\\JOB.TXT
exit
"""


def command_tail(args):
    words = []
    for arg in args:
        words.append(f'"{arg}"' if arg == "" or " " in arg or "\t" in arg else arg)
    return " ".join(words)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--tail")
    parser.add_argument("--read-only-stdout", action="store_true")
    parser.add_argument("--memory", type=int)
    parser.add_argument("--fault")
    parser.add_argument("--fault-log")
    parser.add_argument("--memory-copy")
    parser.add_argument("--dos-version")
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("program")
    # Everything after the program is its own, "--" and "-h" included.
    argv = sys.argv[1:]
    at = 0
    while at < len(argv) and argv[at].startswith("--"):
        at += 1 if argv[at] == "--read-only-stdout" else 2
    options = parser.parse_args(argv[:at + 1])
    options.args = argv[at + 1:]

    tail = options.tail if options.tail is not None else command_tail(options.args)
    if len(tail) > 126:
        sys.exit(f"run_in_dosbox: a DOS command tail holds at most 126 characters, not {len(tail)}")

    with tempfile.TemporaryDirectory(prefix="trobek-dos-") as tools:
        drive_d = pathlib.Path(tools)
        shutil.copy(options.program, drive_d / "TROBEK.COM")
        shutil.copy(options.runner, drive_d / "RUNNER.COM")
        job = ["D:\\TROBEK.COM", "D:\\OUT.TXT", "D:\\ERR.TXT", "D:\\STATUS.TXT",
               "read-only" if options.read_only_stdout else "write",
               "all" if options.memory is None else str(options.memory),
               options.fault or "none",
               "D:\\MEMORY.BIN" if options.memory_copy else "none"]
        (drive_d / "JOB.TXT").write_bytes("\n".join(job).encode() + b"\n" + os.fsencode(tail))
        config = drive_d / "dosbox.conf"
        version = ""
        if options.dos_version:
            version = "ver set {} {}\n".format(*options.dos_version.split("."))
        config.write_text(DOSBOX_CONFIG.format(drive_c=os.getcwd(), drive_d=tools,
                                               version=version))

        environment = dict(os.environ, HOME=tools, SDL_VIDEODRIVER="dummy",
                           SDL_AUDIODRIVER="dummy")
        # A program that never ends is stopped here, and said to be, before
        # the end-to-end suite's 30 seconds a run are up: the suite stopping
        # this script would leave DOSBox running.
        limit = 25
        try:
            subprocess.run([options.dosbox, "-conf", str(config), "-exit"], env=environment,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=limit, check=False)
        except subprocess.TimeoutExpired:
            sys.exit(f"run_in_dosbox: the program had not ended after {limit} seconds")

        status_file = drive_d / "STATUS.TXT"
        if not status_file.exists():
            sys.exit("run_in_dosbox: the program was not run (no status recorded)")
        status, _, rest = status_file.read_text().strip().partition(" ")
        if not status.isdigit():
            sys.exit(f"run_in_dosbox: the program was not run ({status})")
        injected, kept_to_its_block = rest.split()
        if options.fault_log:
            pathlib.Path(options.fault_log).write_text(injected)
        if options.memory_copy:
            shutil.copy(drive_d / "MEMORY.BIN", options.memory_copy)
        if kept_to_its_block != "1":
            sys.exit("run_in_dosbox: the program wrote past the end of the memory it was left")
        sys.stdout.buffer.write((drive_d / "OUT.TXT").read_bytes())
        sys.stdout.buffer.flush()
        sys.stderr.buffer.write((drive_d / "ERR.TXT").read_bytes())
        sys.stderr.buffer.flush()
        return int(status)


if __name__ == "__main__":
    sys.exit(main())
