"""A file that changes while runs start: copied over in a loop, missing at
moments, or another image in turn. The image is read once and every check
hangs on that read, so a device gets exactly the bytes read and checked, or
nothing."""

import contextlib
import hashlib
import os
import re
import subprocess
import threading
import time

import harness
from harness import DIRECT_EDITION, Devsim


class Rewriter:
    """Writes images over `path` in a loop as cp does (truncate, then write
    in pieces), each in turn; None removes the file for a moment. A read
    that starts at a random moment may meet the file whole, empty, missing,
    half-written or changing."""

    def __init__(self, path, images):
        self.path, self.images = path, images
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping.is_set():
            for image in self.images:
                if image is None:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(self.path)
                    time.sleep(0.002)
                    continue
                with open(self.path, "wb") as out:
                    for start in range(0, len(image), 16384):
                        out.write(image[start:start + 16384])
                        out.flush()
                        time.sleep(0.0005)
                time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.thread.join()


class ImageReadOnce(harness.TestCase):
    """The image is read once and every check hangs on that read: a read
    that fails refuses every device, and a device gets exactly the bytes
    that were read and checked, or nothing."""

    DEVICES = ("127.0.0.41", "127.0.0.42")
    # Enough for the old fault to show in every case; fewer where the
    # sanitizers make each run slower, since there they look for other faults.
    RUNS = 15 if os.environ.get("KORVANE_SANITIZED") == "1" else 40

    def wait_for_every_image(self, log):
        """The emulator writes a device's image once its connection has ended,
        a moment after the client has."""
        deadline = time.monotonic() + 5
        while True:
            with open(log, errors="replace") as f:
                text = f.read()
            connections = len(re.findall(r"connection from \S+ to ", text))
            if connections == text.count(" written to ") + text.count("left as it was"):
                return
            self.assertLess(time.monotonic(), deadline, text[-2000:])
            time.sleep(0.002)

    def test_a_file_rewritten_while_runs_start_sends_only_the_checked_image(self):
        image_a, image_b = os.urandom(70000), os.urandom(70000)
        sha_a = hashlib.sha256(image_a).hexdigest()
        path = os.path.join(self.workdir, "image.bin")
        received = os.path.join(self.workdir, "images")
        log = os.path.join(self.workdir, "devsim.log")
        self.enterContext(Devsim(self.workdir, "--bind", "-".join(self.DEVICES), "--output-dir", received,
                                 "--idle-limit", "0", once=False, quiet=False, output=False, log=log))
        both, one = self.DEVICES, self.DEVICES[:1]
        cases = (
            # A dry run never writes, whatever the read found.
            ("dry run", (image_a,), ("--dry-run",), both, {}),
            ("dry run, file missing at times", (image_a, None), ("--dry-run",), both, {}),
            # A device holds the image whose digest was asked for, whole, or nothing.
            ("expected digest, fleet", (image_a,), ("--expect-sha256", sha_a), both, {image_a}),
            ("expected digest, single run", (image_a,), ("--expect-sha256", sha_a), one, {image_a}),
            ("expected digest, another image or none at times", (image_b, None, image_a),
             ("--expect-sha256", sha_a), both, {image_a}),
        )
        for name, images, args, devices, allowed in cases:
            with self.subTest(name):
                rewriter = Rewriter(path, images)
                try:
                    for _ in range(self.RUNS):
                        for entry in os.listdir(received):
                            os.remove(os.path.join(received, entry))
                        named = [arg for address in devices for arg in ("--device", address)]
                        done = subprocess.run([DIRECT_EDITION.program, "--json=results", *args, *named, path],
                                              capture_output=True, timeout=harness.RUN_LIMIT_S)
                        self.wait_for_every_image(log)
                        written = {}
                        for entry in os.listdir(received):
                            with open(os.path.join(received, entry), "rb") as f:
                                written[entry] = f.read()
                        why = f"exit {done.returncode}: {done.stderr.decode()}"
                        self.assertEqual({device: len(data) for device, data in written.items()
                                          if data not in allowed}, {}, why)
                        self.assertIn(done.returncode, (0, 4), why)
                        if done.returncode == 0 and allowed:
                            self.assertEqual(len(written), len(devices), why)
                finally:
                    rewriter.stop()


if __name__ == "__main__":
    harness.main()
