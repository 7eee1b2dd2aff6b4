"""Whole runs of both front ends against the emulator: images of every shape
that matters, and files that never get to the network."""

import os
import random
import subprocess

import harness
from harness import EDITIONS, FILE_EMPTY, MAX_IMAGE_BYTES, OPEN_FAILED, SUCCESS, Devsim, progress


class SuccessfulRuns(harness.TestCase):
    # Around the block size, a short last block, exactly the largest image,
    # and a file the run has to cut.
    SIZES = (1, 129, 256, 300, MAX_IMAGE_BYTES, 600000)

    def test_the_device_receives_the_image_and_every_step_is_shown(self):
        for edition in EDITIONS:
            for size in self.SIZES:
                with self.subTest(edition=edition.name, size=size):
                    image = random.Random(size).randbytes(size)
                    path = self.write_file(f"image-{size}.bin", image)
                    with Devsim(self.workdir) as devsim:
                        status, lines = edition.run(path)
                        self.assertNoViolation(devsim)
                        self.assertEqual(devsim.received(), image[:MAX_IMAGE_BYTES])
                    self.assertLines(lines, edition.connected(path) + progress(size) + [SUCCESS])
                    self.assertEqual(status, 0)

    def test_the_discovery_edition_finds_the_emulator_by_its_broadcast(self):
        image = random.Random(7).randbytes(300)
        path = self.write_file("image.bin", image)
        log = os.path.join(self.workdir, "udp.log")
        with Devsim(self.workdir, "--discovery", "--udp-log", log) as devsim:
            status, lines = harness.DISCOVERY_EDITION.run(path, device=None)
            self.assertNoViolation(devsim)
            self.assertEqual(devsim.received(), image)
        self.assertLines(lines, harness.DISCOVERY_EDITION.connected(path, device=None)
                         + progress(300) + [SUCCESS])
        self.assertEqual(status, 0)
        with open(log) as datagrams:
            self.assertEqual(datagrams.read().splitlines(),
                             ["127.0.0.1:65535 -> 255.255.255.255:64536 255 ok"] * 3)


class FilesThatNeverReachTheDevice(harness.TestCase):
    def test_the_run_fails_in_the_file_stage(self):
        cases = (
            ("empty file", lambda: self.write_file("empty.bin", b""), FILE_EMPTY,
             "the file is empty; nothing was sent"),
            ("missing file", lambda: os.path.join(self.workdir, "missing.bin"), OPEN_FAILED,
             "the file cannot be opened: no such file; nothing was sent; check the file's name and folder"),
            ("folder", lambda: self.workdir, OPEN_FAILED,
             "the file cannot be opened: it is a folder; nothing was sent; name the image file inside it"),
        )
        for edition in EDITIONS:
            for name, make_path, text, reason in cases:
                with self.subTest(edition=edition.name, case=name):
                    path = make_path()
                    # No emulator listens: a connection attempt would show as a text.
                    done = subprocess.run([edition.program, "--device", harness.DEVICE, path],
                                          capture_output=True, timeout=harness.RUN_LIMIT_S)
                    self.assertEqual(done.stdout.decode().splitlines(), [path, text, edition.failed])
                    self.assertEqual(done.returncode, 4)  # refused before anything was sent
                    self.assertEqual(done.stderr.decode(), f"failed: {reason}\n")


if __name__ == "__main__":
    harness.main()
