"""What the host does to a run: a stop signal at any moment, too few
descriptors for a fleet, too little memory. The run either finishes or says
exactly how far it got, and never crashes."""

import contextlib
import hashlib
import json
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import threading
import time
import unittest

import harness
from harness import BLOCK_BYTES, DIRECT_EDITION, Devsim

INTERRUPTED = 130
SYSTEM_REFUSED = 71
CRASH_SIGNALS = (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE)


def limited(resource_kind, soft):
    """A preexec_fn that lowers one limit of the child to `soft`."""
    def lower():
        resource.setrlimit(resource_kind, (soft, resource.getrlimit(resource_kind)[1]))
    return lower


def settle(devsim):
    """Lets the emulator end by itself once the client's connection closed
    (it has written the image then), or stops it when none came."""
    try:
        devsim.process.wait(timeout=3)
    except subprocess.TimeoutExpired:
        pass
    devsim.stop()


class StopSignals(harness.TestCase):
    def test_a_hundred_stops_at_random_moments_each_report_what_the_device_holds(self):
        # About 0.3 s a run: the moments fall before the connection, in every
        # part of the transfer, and after the verdict.
        blocks = 300
        generator = random.Random(20)
        data = generator.randbytes(BLOCK_BYTES * blocks - 50)
        path = self.write_file("image.bin", data)
        seen = {"before the first block": 0, "during": 0, "finished": 0}
        received_path = os.path.join(self.workdir, "received.bin")
        report_path = os.path.join(self.workdir, "report.json")
        for round_ in range(100):
            sig = (signal.SIGINT, signal.SIGTERM)[round_ % 2]
            moment = generator.uniform(0, 0.45)
            for earlier in (received_path, report_path):  # an earlier round's
                if os.path.exists(earlier):
                    os.remove(earlier)
            with self.subTest(round=round_, signal=sig.name, moment=round(moment, 3)), \
                    Devsim(self.workdir, "--delay-ms", "1") as devsim:
                process = subprocess.Popen([DIRECT_EDITION.program, "--json", "--report", report_path,
                                            "--device", harness.DEVICE, path], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(moment)
                process.send_signal(sig)
                stdout, stderr = process.communicate(timeout=10)
                settle(devsim)
                received = devsim.received() or b""
                events = [json.loads(line) for line in stdout.decode().splitlines()]
                results = [e for e in events if e["event"] == "result"]
                self.assertEqual(received, data[:len(received)])
                if process.returncode == -sig:
                    # Ended by the signal itself, before the program set up its handling: it
                    # had not even started sending.
                    seen["before the first block"] += 1
                    self.assertEqual((received, events, os.path.exists(report_path)), (b"", [], False))
                    continue
                # The report says what the events say, however the run ended.
                with open(report_path) as report_file:
                    report = json.load(report_file)
                self.assertEqual(report["exit_status"], process.returncode)
                self.assertEqual(sum(device["bytes"] for device in report["devices"]),
                                 results[-1]["bytes"] if results else 0, report)
                if process.returncode == 0:
                    seen["finished"] += 1
                    self.assertEqual((received, results[-1]["bytes"]), (data, len(data)))
                    continue
                self.assertEqual(process.returncode, INTERRUPTED, stderr.decode())
                # Stopped before its first event, the run has sent nothing.
                acknowledged = results[-1]["bytes"] if results else 0
                if results:
                    self.assertEqual(results[-1]["stage"], "interrupted", results[-1])
                seen["during" if acknowledged else "before the first block"] += 1
                # The one block in flight may have arrived unacknowledged.
                in_flight = min(BLOCK_BYTES, len(data) - acknowledged)
                self.assertIn(len(received) - acknowledged, (0, in_flight), (len(received), acknowledged))
        print(f"\n    stops: {seen}")


class Output(harness.TestCase):
    def test_a_full_pipe_nobody_reads_holds_up_no_update(self):
        # Far more lines than a pipe holds, read only once the device has all:
        # the update ends on time, and every line is there afterwards.
        data = os.urandom(harness.MAX_IMAGE_BYTES)
        path = self.write_file("image.bin", data)
        for output, options, last in (("texts", (), harness.SUCCESS),
                                      ("JSON events", ("--json",), '"event":"result"')):
            with self.subTest(output=output), Devsim(self.workdir) as devsim:
                client = subprocess.Popen([DIRECT_EDITION.program, *options, "--device", harness.DEVICE,
                                           path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
                try:
                    status, _ = devsim.wait(timeout=20)
                finally:
                    stdout, _ = client.communicate(timeout=harness.RUN_LIMIT_S)
                self.assertEqual((status, devsim.received() == data), (0, True))
                self.assertEqual(client.returncode, 0)
                lines = stdout.decode().splitlines()
                self.assertIn(last, lines[-1])
                self.assertEqual(len([line for line in lines if "Device is being updated" in line]),
                                 len(data) // BLOCK_BYTES, output)


class Limits(harness.TestCase):
    def assertNoCrash(self, done):
        self.assertNotIn(-done.returncode, CRASH_SIGNALS, done.stderr.decode()[-500:])
        self.assertGreaterEqual(done.returncode, 0, done.stderr.decode()[-500:])

    # The sanitizers' own checks need free descriptors, which this fleet uses
    # up: UBSan's check of an object's type tests memory through a pipe, and
    # LeakSanitizer reads /proc at the end; both then fail on their own.
    @unittest.skipIf(os.environ.get("KORVANE_SANITIZED") == "1", "the sanitizers need free descriptors")
    def test_a_fleet_under_a_low_descriptor_limit_updates_fewer_at_once_and_says_so(self):
        devices = [f"127.0.3.{n}" for n in range(1, 65)]
        data = os.urandom(5000)
        path = self.write_file("image.bin", data)
        images = os.path.join(self.workdir, "images")
        with Devsim(self.workdir, "--output-dir", images, "--bind", f"{devices[0]}-{devices[-1]}",
                    once=False, output=False) as devsim:
            done = subprocess.run([DIRECT_EDITION.program, "--json",
                                   *[a for d in devices for a in ("-d", d)], path],
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=harness.RUN_LIMIT_S,
                                  preexec_fn=limited(resource.RLIMIT_NOFILE, 32))
            devsim.stop()
        self.assertNoCrash(done)
        # What the host runs out of is the host's: fewer devices at once, said
        # once, and every device updated; never a device "not reached".
        self.assertEqual(done.returncode, 0, done.stderr.decode()[-500:])
        for device in devices:
            with open(os.path.join(images, f"{device}.bin"), "rb") as image:
                self.assertEqual(image.read(), data, device)
        self.assertEqual(done.stderr.decode().count("more descriptors (ulimit -n)"), 1, done.stderr.decode())

    # The sanitizers' shadow memory alone takes more address space than any of these limits.
    @unittest.skipIf(os.environ.get("KORVANE_SANITIZED") == "1", "the sanitizers need more address space")
    def test_too_little_memory_fails_cleanly(self):
        # Below 16 MiB not even one thread's stack fits: the run goes on
        # without the threads it can do without, and with none to spare
        # for the image it says so (71). Never an abort.
        data = os.urandom(harness.MAX_IMAGE_BYTES)
        path = self.write_file("image.bin", data)
        devices = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
        images = os.path.join(self.workdir, "images")
        runs = (("one device, with a time limit", ("--timeout", "60", "--device", devices[0]), devices[:1]),
                ("a fleet", tuple(a for d in devices for a in ("-d", d)), devices))
        for megabytes in (8, 12, 16, 32, 64):
            for run, options, updated in runs:
                shutil.rmtree(images, ignore_errors=True)
                with self.subTest(address_space_mib=megabytes, run=run), \
                        Devsim(self.workdir, "--output-dir", images, "--bind", f"{devices[0]}-{devices[-1]}",
                               once=False, output=False) as devsim:
                    done = subprocess.run([DIRECT_EDITION.program, *options, path],
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=harness.RUN_LIMIT_S,
                                          preexec_fn=limited(resource.RLIMIT_AS, megabytes << 20))
                    devsim.stop()
                    self.assertNoCrash(done)
                    if done.returncode == SYSTEM_REFUSED:
                        self.assertIn(b"too little memory", done.stderr)
                        self.assertEqual(os.listdir(images) if os.path.exists(images) else [], [])
                        continue
                    self.assertEqual(done.returncode, 0, done.stderr.decode()[-500:])
                    for device in updated:
                        with open(os.path.join(images, f"{device}.bin"), "rb") as image:
                            self.assertEqual(image.read(), data, device)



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
    RUNS = 40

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
