"""Runs a program with its standard output, its standard error or both on a
pseudo-terminal, as a user's terminal would take them, and gives back what
each stream brought: the end-to-end suites of both programs and the web
page's native comparison all read a terminal through this one runner."""

import collections
import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time
import tty

# What came on each stream, and the exit status. With both streams on one
# terminal, all that terminal showed is in stdout, and stderr is empty.
Run = collections.namedtuple("Run", "stdout stderr status")

# Wine's console draws a screen of the terminal's size: one this wide
# breaks no line.
WINE_WIDTH = 4000
ROWS = 50


def wine_console(shown):
    """What the program wrote, from what Wine's console drew of it: Wine
    hides the cursor around each write and clears to the end of a line, and
    each line end it is given reaches the terminal as CR CR LF. What the
    program wrote has no escape character of its own."""
    for wine_own in (b"\x1b[?25l", b"\x1b[?25h", b"\x1b[K"):
        shown = shown.replace(wine_own, b"")
    return shown.replace(b"\r\r\n", b"\r\n")


def _terminal(raw, width):
    """A pseudo-terminal: the controller read here, and the program's end."""
    controller, end = pty.openpty()
    if raw:
        tty.setraw(end)
    if width:
        fcntl.ioctl(end, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, width, 0, 0))
    return controller, end


def run(command, *, on="both", cwd=None, raw=False, width=None, late=0.0, wine=False,
        timeout=60):
    """Runs `command` with the terminal `on` "stdout" or "stderr" (the other
    stream on a pipe), "both" (one terminal for both streams) or "each" (a
    terminal for each), and standard input empty.

    raw: the terminal rewrites no line end (else it shows LF as CR LF).
    width: the terminal's columns.
    late: the pipe, or with none standard output's terminal, is left
        unread this many seconds, which holds the program up once it fills.
    wine: the command runs a Windows program under Wine, whose console is
        given a wide terminal and whose own drawing is taken out.

    A run that has not ended, its streams closed, `timeout` seconds after it
    is read fails, and the program is killed."""
    if wine:
        width = width or WINE_WIDTH
    terminals = {}
    if on in ("stdout", "both", "each"):
        terminals["stdout"] = _terminal(raw, width)
    if on in ("stderr", "each"):
        terminals["stderr"] = _terminal(raw, width)
    try:
        process = subprocess.Popen(
            command, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=terminals["stdout"][1] if "stdout" in terminals else subprocess.PIPE,
            stderr=(terminals["stdout"][1] if on == "both" else
                    terminals["stderr"][1] if "stderr" in terminals else subprocess.PIPE))
    finally:
        for _, end in terminals.values():
            os.close(end)
    pipes = {"stdout": process.stdout, "stderr": process.stderr}
    sources = {stream: terminals[stream][0] if stream in terminals else pipes[stream].fileno()
               for stream in ("stdout", "stderr") if not (on == "both" and stream == "stderr")}
    got = {fd: b"" for fd in sources.values()}
    due = {fd: 0.0 for fd in got}
    start = time.monotonic()
    held = next((stream for stream in sources if stream not in terminals), "stdout")
    due[sources[held]] = start + late
    deadline = start + late + timeout
    unread = set(got)
    try:
        while unread:
            now = time.monotonic()
            if now >= deadline:
                raise AssertionError(f"{command} did not end on a terminal in {timeout} s")
            readable = [fd for fd in unread if due[fd] <= now]
            wait = min([due[fd] - now for fd in unread if due[fd] > now] + [deadline - now])
            ready, _, _ = select.select(readable, [], [], wait)
            for fd in ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # the program's end of the terminal closed
                    chunk = b""
                if chunk:
                    got[fd] += chunk
                else:
                    unread.discard(fd)
        status = process.wait(timeout=timeout)
    finally:
        for controller, _ in terminals.values():
            os.close(controller)
        for pipe in pipes.values():
            if pipe:
                pipe.close()
        if process.returncode is None:
            process.kill()
            process.wait()
    shown = {stream: got[fd] for stream, fd in sources.items()}
    if wine:
        shown = {stream: wine_console(data) if stream in terminals else data
                 for stream, data in shown.items()}
    return Run(shown["stdout"], shown.get("stderr", b""), status)
