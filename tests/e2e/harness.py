"""What every end-to-end test needs: a private network, the programs under
test, the device emulator as a fixture and the texts a run shows."""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

import korvane_product as product
# The product's texts, for the test modules to take from here.
from korvane_product import (  # noqa: F401
    CONNECT_FAILED, CONNECT_OK, CREATE_OK, FILE_EMPTY, OPEN_FAILED, PROGRESS_UPDATED, READ_OK, SANITIZED,
    SUCCESS, console_line)

DIRECT = os.environ.get("KORVANE_DIRECT", "")
DISCOVERY = os.environ.get("KORVANE_DISCOVERY", "")
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")
MASK = product.SCRAMBLE_MASK
ACK_TOKEN = product.ACK_TOKEN

MAX_IMAGE = 524288
DEVICE = "127.0.0.1"
RUN_LIMIT_S = 60

_IN_PRIVATE_NETWORK = "KORVANE_E2E_PRIVATE_NETWORK"


def main():
    """Runs the calling test module in a network namespace of its own, so that
    port 9600 and the broadcasts of discovery stay inside it and parallel
    runs cannot meet."""
    if os.environ.get(_IN_PRIVATE_NETWORK) != "1":
        for name, path in (("KORVANE_DIRECT", DIRECT), ("KORVANE_DISCOVERY", DISCOVERY),
                           ("KORVANE_DEVSIM", DEVSIM)):
            if not os.access(path, os.X_OK):
                sys.exit(f"{name} must name the built program, not {path!r}")
        unshare = ["unshare", "--net"]
        if os.geteuid() != 0:
            unshare.append("--map-root-user")
        script = [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        os.execvpe(unshare[0], unshare + script, dict(os.environ, **{_IN_PRIVATE_NETWORK: "1"}))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # Lets the discovery edition's broadcast reach the emulator over loopback.
    subprocess.run(["ip", "route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"],
                   check=True)
    unittest.main(verbosity=2)


@dataclass(frozen=True)
class Edition:
    name: str
    program: str
    create_ok: bool
    wrong_length: str
    wrong_token: str
    failed: str

    def run(self, path, device=DEVICE):
        """The front end on `path`, at `device` (None: where the edition finds
        it by itself): (exit status, stdout lines)."""
        args = ["--device", device] if device else []
        done = subprocess.run([self.program, *args, path], capture_output=True, timeout=RUN_LIMIT_S)
        return done.returncode, done.stdout.decode("utf-8").splitlines()

    def connected(self, path, device=DEVICE):
        """The texts up to the connection, to `device` or (None) to the one
        the edition finds by itself."""
        if device is None:
            finding = product.EDITION_TEXTS[self.name].finding
            return [path, READ_OK, *map(console_line, finding), CONNECT_OK]
        return [path, READ_OK] + ([CREATE_OK] if self.create_ok else []) + [CONNECT_OK]


def _edition(name, program):
    texts = product.EDITION_TEXTS[name]
    return Edition(name, program, name == product.DISCOVERY, texts.wrong_length,
                   texts.wrong_token, texts.failed)


DIRECT_EDITION = _edition(product.DIRECT, DIRECT)
DISCOVERY_EDITION = _edition(product.DISCOVERY, DISCOVERY)
EDITIONS = (DIRECT_EDITION, DISCOVERY_EDITION)


def progress(length, blocks=None):
    """The progress texts after `blocks` accepted blocks (all of them by default)."""
    return product.progress_texts(min(length, MAX_IMAGE), blocks)


class Devsim:
    """The emulator as a fixture: started, ready once its sockets are bound,
    and then awaited or stopped."""

    def __init__(self, workdir, *args, once=True):
        # Quiet: stderr holds the violations and errors alone.
        command, ready = self.command(workdir, args, once, quiet=True)
        self.start(command, ready, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def command(self, workdir, args, once, quiet, writing=None):
        """The emulator's command line with `args`, and where it says it is
        ready. `writing` says where what it receives goes; by default into
        received.bin, which received() reads."""
        if writing is None:
            self.output = os.path.join(workdir, "received.bin")
            writing = ["--output", self.output]
        ready = self.ready_file(workdir, "devsim.ready")
        return [DEVSIM, *(["--quiet"] if quiet else []), *writing, "--ready-file", ready,
                *args, *(["--once"] if once else [])], ready

    @staticmethod
    def ready_file(workdir, name):
        """Where the emulator says it is ready, with no word left from before."""
        ready = os.path.join(workdir, name)
        if os.path.exists(ready):
            os.remove(ready)
        return ready

    def start(self, command, ready, **popen):
        """Starts `command` and returns once it has written `ready`, which it
        does when its sockets are bound."""
        self.stdout = self.stderr = ""
        self._seen = b""  # what expect() has read of stderr
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **popen)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError(f"korvane-devsim did not get ready: {self.stderr}")
            time.sleep(0.01)

    def expect(self, fragment, timeout=5):
        """Reads stderr until it holds `fragment`, so that a test knows the
        emulator got that far; what it read still shows in stderr."""
        deadline = time.monotonic() + timeout
        fd = self.process.stderr.fileno()
        while fragment.encode() not in self._seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"korvane-devsim never said {fragment!r}: {self._seen!r}")
            chunk = os.read(fd, 4096)
            if not chunk:
                raise AssertionError(f"korvane-devsim ended before saying {fragment!r}")
            self._seen += chunk

    def wait(self, timeout=RUN_LIMIT_S):
        """Waits for it to end by itself: (exit status, stderr text)."""
        try:
            stdout, stderr = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise
        self.stdout = (stdout or b"").decode()
        self.stderr = (self._seen + (stderr or b"")).decode()
        return self.process.returncode, self.stderr

    def stop(self):
        """Ends it as a technician would, with SIGTERM: (exit status, stderr text)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait()

    def received(self):
        with open(self.output, "rb") as image:
            return image.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


class TestCase(unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(tempfile.TemporaryDirectory(prefix="korvane-e2e-"))

    def write_file(self, name, data):
        path = os.path.join(self.workdir, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def assertLines(self, actual, expected):
        """Names the first line that differs instead of printing thousands."""
        for index, (got, want) in enumerate(zip(actual, expected)):
            if got != want:
                self.fail(f"line {index}: {got!r}, expected {want!r}")
        self.assertEqual(len(actual), len(expected),
                         f"{len(actual)} lines, expected {len(expected)}; the tail: {actual[-3:]}")

    def assertNoViolation(self, devsim):
        status, stderr = devsim.wait()
        self.assertEqual((status, stderr), (0, ""))
