"""What every end-to-end test needs: a private network, the programs under
test, the device emulator and the texts a run shows."""

import os
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

import devsim_fixture
import korvane_product as product
import namespaces
# The product's texts, for the test modules to take from here.
from korvane_product import (  # noqa: F401
    BLOCK_BYTES, CONNECT_FAILED, CONNECT_OK, CREATE_OK, FILE_EMPTY, MAX_IMAGE_BYTES, OPEN_FAILED,
    PROGRESS_UPDATED, READ_OK, SANITIZED, SUCCESS, console_line)

DIRECT = os.environ.get("KORVANE_DIRECT", "")
DISCOVERY = os.environ.get("KORVANE_DISCOVERY", "")
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")
MASK = product.SCRAMBLE_MASK
ACK_TOKEN = product.ACK_TOKEN

DEVICE = "127.0.0.1"
RUN_LIMIT_S = 60


def main():
    """Runs the calling test module on a loopback of its own, so that parallel
    runs cannot meet."""
    for name, path in (("KORVANE_DIRECT", DIRECT), ("KORVANE_DISCOVERY", DISCOVERY),
                       ("KORVANE_DEVSIM", DEVSIM)):
        if not os.access(path, os.X_OK):
            sys.exit(f"{name} must name the built program, not {path!r}")
    namespaces.on_private_loopback()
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
    return product.progress_texts(min(length, MAX_IMAGE_BYTES), blocks)


def Devsim(workdir, *args, quiet=True, **options):
    """This build's emulator in `workdir`, quiet by default: stderr then holds
    the violations and errors alone (see devsim_fixture for the options)."""
    return devsim_fixture.Devsim(DEVSIM, workdir, *args, quiet=quiet, **options)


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
