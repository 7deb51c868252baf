"""An interactive shell on a pseudo-terminal of its own, typed into as a
user types and read back as the terminal shows it."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time


class ShellSession:
    def __init__(self, argv, env, cwd, timeout=30):
        self.timeout = timeout
        self.unread = b""
        # pty.fork makes the terminal the child's controlling one, so that
        # the shell runs with job control as it does for a user.
        self.pid, self.controller = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        # Wide enough that no list of completions wraps.
        fcntl.ioctl(self.controller, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))

    def type(self, keys):
        os.write(self.controller, keys)

    def read_until(self, pattern):
        """What the terminal showed until PATTERN (bytes, a regular
        expression) matched, and the match; what follows is left for the
        next read."""
        pattern = re.compile(pattern)
        deadline = time.monotonic() + self.timeout
        while not (found := pattern.search(self.unread)):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.controller], [], [], max(left, 0))
            if not ready:
                raise TimeoutError(f"{pattern.pattern!r} never came; the terminal showed "
                                   f"{self.unread!r}")
            try:
                chunk = os.read(self.controller, 65536)
            except OSError:  # the shell's end closed
                chunk = b""
            if not chunk:
                raise EOFError(f"the shell ended before {pattern.pattern!r}; the terminal "
                               f"showed {self.unread!r}")
            self.unread += chunk
        shown, self.unread = self.unread[:found.start()], self.unread[found.end():]
        return shown, found

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.controller)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
