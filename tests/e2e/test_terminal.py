"""What a person sees on a terminal: stderr's lines beside the line stdout
redraws, the fleet's board within the terminal as it is resized, and colour
where the convention expects it."""

import fcntl
import hashlib
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time

import harness
from harness import DIRECT_EDITION, DEVICE, SUCCESS, Devsim
from terminal_screen import Screen

SGR = re.compile(rb"\x1b\[[0-9;]*m")


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def terminal(columns, rows):
    """A pseudo-terminal of that size: (master, slave)."""
    master, slave = pty.openpty()
    set_size(slave, columns, rows)
    return master, slave


class Terminals:
    """Runs a program with its stdout and stderr on terminals (the same one
    or each its own) or pipes, and keeps what each terminal received with
    the time it came."""

    def __init__(self, test):
        self.test = test
        self.masters = {}

    def open(self, columns, rows):
        master, slave = terminal(columns, rows)
        self.test.addCleanup(os.close, master)
        self.masters[master] = []
        return master, slave

    def run(self, args, stdout, stderr, env=None, during=None):
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                   env=env)
        for fd in {stdout, stderr}:
            if isinstance(fd, int) and fd >= 0:
                os.close(fd)
        started = time.monotonic()
        deadline = started + harness.RUN_LIMIT_S
        open_masters = set(self.masters)
        while open_masters and time.monotonic() < deadline:
            if during:
                during(process, time.monotonic() - started)
            ready, _, _ = select.select(list(open_masters), [], [], 0.05)
            for master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the program is gone and the slave side closed
                    data = b""
                if data:
                    self.masters[master].append((time.monotonic() - started, data))
                else:
                    open_masters.discard(master)
        process.wait(timeout=10)
        return process

    def written(self, master):
        return b"".join(data for _, data in self.masters[master])


def screen_of(data, columns, rows):
    screen = Screen(columns, rows)
    screen.feed(data)
    return screen


class StdoutAndStderr(harness.TestCase):
    """A line on stderr must not land on the row stdout redraws."""

    def update(self, terminals, stdout, stderr, size=512):
        path = self.write_file("image.bin", os.urandom(size))
        with Devsim(self.workdir):
            process = terminals.run([DIRECT_EDITION.program, "--device", DEVICE, path], stdout, stderr)
        self.assertEqual(process.returncode, 0)
        return path

    def person_lines(self, path, size=512):
        digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
        return [f"image {path}: {size} bytes, sha256 {digest}", f"device {DEVICE} (given)"]

    def test_on_the_same_terminal_each_line_has_a_row_of_its_own(self):
        terminals = Terminals(self)
        master, slave = terminals.open(200, 24)
        path = self.update(terminals, slave, os.dup(slave))
        lines = screen_of(terminals.written(master), 200, 24).lines()
        # The texts before each stderr line were cleared by it; the verdict
        # came back below them.
        self.assertEqual(lines[:3], self.person_lines(path) + [SUCCESS])
        self.assertRegex(lines[3], r"^updated 512 bytes in \d+\.\d s .*: the device acknowledged every block")
        self.assertEqual(len(lines), 4)

    def test_on_terminals_of_their_own_stderr_clears_nothing(self):
        terminals = Terminals(self)
        out_master, out_slave = terminals.open(200, 24)
        err_master, err_slave = terminals.open(200, 24)
        path = self.update(terminals, out_slave, err_slave)
        self.assertEqual(screen_of(terminals.written(out_master), 200, 24).lines(), [SUCCESS])
        written = terminals.written(err_master)
        self.assertNotIn(b"\x1b[K", written)  # nothing of stdout's to clear there
        self.assertEqual(screen_of(written, 200, 24).lines()[:2], self.person_lines(path))


class FleetBoard(harness.TestCase):
    def test_the_board_stays_within_the_terminal_as_it_is_resized(self):
        # Forty devices, one of them never answering its block 3: the run
        # lasts its 10 s, and the board must show it waiting the while.
        path = self.write_file("image.bin", os.urandom(128 * 200))
        addresses = [f"127.0.0.{n}" for n in range(1, 41)]
        list_path = self.write_file("devices.txt", "\n".join(addresses).encode())
        os.mkdir(os.path.join(self.workdir, "received"))
        sizes = [(0.0, 80, 24), (2.0, 60, 12), (4.0, 100, 30)]  # (from, columns, rows)
        terminals = Terminals(self)
        master, slave = terminals.open(80, 24)
        resized = []

        def resize(process, elapsed):
            for start, columns, rows in sizes[1:]:
                if elapsed >= start and start not in resized:
                    set_size(master, columns, rows)
                    process.send_signal(signal.SIGWINCH)
                    resized.append(start)

        with Devsim(self.workdir, "--bind", "127.0.0.1-127.0.0.40", "--output-dir",
                    os.path.join(self.workdir, "received"), "--device-fault", "127.0.0.7=silent:3",
                    "--delay-ms", "5", once=False, output=False):
            process = terminals.run([DIRECT_EDITION.program, "--devices-from", list_path, path],
                                    slave, subprocess.DEVNULL, during=resize)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(len(resized), 2)

        # Each redraw of the board ends by erasing what is left below it.
        draws, start = [], 0
        stream = terminals.masters[master]
        text = b"".join(data for _, data in stream)
        arrival, at = [], 0
        for seconds, data in stream:
            at += len(data)
            arrival.append((at, seconds))
        for end in (m.end() for m in re.finditer(rb"\x1b\[J", text)):
            seconds = next(s for position, s in arrival if position >= end)
            draws.append((seconds, text[start:end]))
            start = end
        checked = {size: 0 for size in sizes}
        for seconds, draw in draws:
            # A draw this soon after a resize may have been made for the old size.
            size = next((s for s in reversed(sizes) if seconds >= s[0] + 0.3), None)
            if size is None or any(s[0] <= seconds < s[0] + 0.3 for s in sizes[1:]):
                continue
            _, columns, rows = size
            lines = [SGR.sub(b"", line) for line in re.sub(rb"\x1b\[\d*[AJK]", b"", draw).split(b"\r\n")]
            lines = [line.strip(b"\r") for line in lines if line.strip(b"\r")]
            self.assertLessEqual(len(lines), rows - 1, f"{columns}x{rows}: {lines}")
            for line in lines:
                self.assertLess(len(line.decode()), columns, line)
            checked[size] += 1
        for size, count in checked.items():
            self.assertGreater(count, 0, f"no redraw at {size}")
        # The stuck device was shown waiting, and how long.
        self.assertRegex(text.decode(errors="replace"), r"127\.0\.0\.7 .*waiting for answer, [1-9] s of 10")


class Colour(harness.TestCase):
    def test_colour_on_a_terminal_only_unless_asked(self):
        cases = (
            # (stdout on a terminal, NO_COLOR, options, colour on stdout, colour on stderr)
            (True, None, (), True, False),
            (True, "1", (), False, False),
            (True, "", (), True, False),  # empty counts as not set
            (True, "1", ("--color=always",), True, True),
            (True, None, ("--color=never",), False, False),
            (False, None, (), False, False),
            # stdout's texts stay exact for scripts; stderr may be asked for.
            (False, None, ("--color=always",), False, True),
        )
        path = self.write_file("image.bin", os.urandom(300))
        with Devsim(self.workdir, once=False):
            for on_terminal, no_color, options, on_stdout, on_stderr in cases:
                with self.subTest(terminal=on_terminal, NO_COLOR=no_color, options=options):
                    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
                    if no_color is not None:
                        env["NO_COLOR"] = no_color
                    terminals = Terminals(self)
                    args = [DIRECT_EDITION.program, *options, "--device", DEVICE, path]
                    if on_terminal:
                        master, slave = terminals.open(100, 24)
                        stderr_read, stderr_write = os.pipe()
                        process = terminals.run(args, slave, stderr_write, env=env)
                        stdout = terminals.written(master)
                        with os.fdopen(stderr_read, "rb") as pipe:
                            stderr = pipe.read()
                    else:
                        done = subprocess.run(args, capture_output=True, env=env, timeout=harness.RUN_LIMIT_S)
                        process, stdout, stderr = done, done.stdout, done.stderr
                        # Not a terminal: the texts one a line, whatever the colour.
                        self.assertEqual(SGR.sub(b"", stdout).decode().splitlines()[-1], SUCCESS)
                    self.assertEqual(process.returncode, 0)
                    self.assertEqual(bool(SGR.search(stdout)), on_stdout, stdout[-200:])
                    self.assertEqual(bool(SGR.search(stderr)), on_stderr, stderr[-200:])


if __name__ == "__main__":
    harness.main()
