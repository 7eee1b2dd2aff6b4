"""Runs of the programs in surroundings the plain fixtures do not make:
standard descriptors closed, output kept whole, raw byte file names, and
the time a run took."""

import fcntl
import json
import os
import pty
import select
import struct
import subprocess
import termios
import time
from dataclasses import dataclass

import harness
from harness import DEVICE, RUN_LIMIT_S

STDIN, STDOUT, STDERR = 0, 1, 2


def closing(descriptors, command):
    """`command` started by a shell that first closes `descriptors`: the
    program finds them closed, as it does when started with `>&-`."""
    redirections = " ".join(f"{fd}>&-" for fd in descriptors)
    return ["/bin/sh", "-c", f'exec "$@" {redirections}', "sh", *command]


@dataclass(frozen=True)
class ClientRun:
    status: int
    stdout: bytes
    seconds: float

    def lines(self):
        """stdout as UTF-8 lines, split at line feeds only: any other
        character that could break a line shows as itself."""
        lines = self.stdout.decode("utf-8").split("\n")
        return lines[:-1] if lines[-1] == "" else lines

    def events(self):
        """stdout of a run with --json: one event a line."""
        return [json.loads(line) for line in self.lines()]


def run_client(edition, path, device=DEVICE, closed=(), timeout=RUN_LIMIT_S, options=()):
    """The front end with `options` on `path` (str or bytes) at `device`
    (None: found by discovery), with `closed` descriptors closed; stdout is
    a pipe unless closed, stdin and stderr lead nowhere unless closed."""
    args = [*options, *(["--device", device] if device else [])]
    start = time.monotonic()
    done = subprocess.run(closing(closed, [edition.program, *args, path]),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=timeout)
    return ClientRun(done.returncode, done.stdout, time.monotonic() - start)


def Emulator(workdir, *args, closed=(), quiet=False, **options):
    """harness.Devsim with its standard descriptors chosen: `closed` ones
    closed; its messages kept in stderr, or left out (quiet) when a flood of
    them would fill an unread pipe."""
    return harness.Devsim(workdir, *args, quiet=quiet, prefix=closing(closed, []), **options)


def _read_terminal(master, process, limit_s):
    """Everything the program writes to its terminal, with the time each
    piece arrived."""
    pieces = []
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the program is gone and its side closed
                break
            if not data:
                break
            pieces.append((time.monotonic(), data))
        elif process.poll() is not None:
            break
    return pieces


def run_on_terminal(columns, *args):
    """`args` run with a terminal `columns` wide on stdout: the exit status,
    and what the program wrote there with the time each piece arrived."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(args, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    try:
        pieces = _read_terminal(master, process, RUN_LIMIT_S)
        process.communicate(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)
    return process.returncode, pieces
