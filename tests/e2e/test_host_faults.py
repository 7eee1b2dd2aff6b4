"""What the host does to a run: a stop signal at any moment, too few
descriptors for a fleet, too little memory. The run either finishes or says
exactly how far it got, and never crashes."""

import json
import os
import random
import resource
import shutil
import signal
import subprocess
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



if __name__ == "__main__":
    harness.main()
