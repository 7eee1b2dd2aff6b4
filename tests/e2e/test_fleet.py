"""Many devices at once: each gets a single run's behaviour, and one
device's failure or silence holds up none of the others."""

import json
import os
import signal
import subprocess
import time

import harness
import runs
from harness import DIRECT_EDITION, SUCCESS, Devsim
from terminal_screen import Screen

# The eight devices of a small production line, three of them faulty.
LINE = {
    "127.0.0.11": (),
    "127.0.0.12": ("--fault", "wrong-token", "--fault-block", "3"),
    "127.0.0.13": (),
    "127.0.0.14": ("--fault", "refuse"),
    "127.0.0.15": ("--fault", "silent", "--fault-block", "2"),
    "127.0.0.16": (),
    "127.0.0.17": (),
    "127.0.0.18": (),
}
RESULTS = {"127.0.0.12": "failed", "127.0.0.14": "not-reached", "127.0.0.15": "failed"}


def written_soon(emulator, expected, limit_s=2):
    """What a serving emulator wrote: it writes a device's image once the
    connection has ended, a moment after the client has, so a reader may
    meet the file not yet there or half-written."""
    deadline = time.monotonic() + limit_s
    while (received := emulator.received()) != expected and time.monotonic() < deadline:
        time.sleep(0.005)
    return received


class Fleet(harness.TestCase):
    def start_line(self, devices, once=True):
        emulators = {}
        for address, fault in devices.items():
            workdir = os.path.join(self.workdir, address)
            os.mkdir(workdir)
            emulators[address] = self.enterContext(
                Devsim(workdir, "--bind", address, *fault, once=once))
        return emulators

    def run_fleet(self, *args, stdin=None):
        started = time.monotonic()
        done = subprocess.run([DIRECT_EDITION.program, *args], capture_output=True, input=stdin,
                              timeout=harness.RUN_LIMIT_S)
        return done, time.monotonic() - started

    def test_a_line_of_eight_with_three_faulty_devices(self):
        data = os.urandom(128 * 40 + 17)
        path = self.write_file("image.bin", data)
        emulators = self.start_line(LINE)
        args = [arg for address in LINE for arg in ("--device", address)]
        done, took = self.run_fleet(*args, path)

        self.assertEqual(done.returncode, 1)  # the worst: a device that may hold part of the image
        for address, emulator in emulators.items():
            with self.subTest(address):
                if address not in RESULTS:
                    self.assertEqual(emulator.received(), data)
        # Not a terminal: each text on its own line, named by its device.
        lines = done.stdout.decode().splitlines()
        for address in LINE:
            own = [line.split(": ", 1)[1] for line in lines if line.startswith(address + ": ")]
            self.assertEqual(own[0], path)
            self.assertEqual(own[-1], SUCCESS if address not in RESULTS else DIRECT_EDITION.failed)
        # The silent one ends at its limit, and last: nobody waited for it.
        self.assertGreater(took, 10)
        self.assertLess(took, 12)
        last_line = {line.split(": ", 1)[0]: index for index, line in enumerate(lines)}
        self.assertEqual(max(last_line, key=last_line.get), "127.0.0.15")
        table = done.stderr.decode().splitlines()
        rows = {line.split()[0]: line for line in table if line.startswith("127.")}
        for address in LINE:
            expected = RESULTS.get(address, "updated")
            self.assertIn(f"  {expected}  ", rows[address] + "  ")
            if address not in RESULTS:
                seconds = float(rows[address].split()[3].rstrip("s"))
                self.assertLess(seconds, 5, "held up by another device")
        self.assertIn("no answer within 10 s", rows["127.0.0.15"])
        self.assertIn("wrong token", rows["127.0.0.12"])
        self.assertEqual(table[-3], "8 devices: 5 updated, 2 failed, 1 not-reached")
        # The way to go on: the same update, on the devices not updated alone.
        self.assertEqual(table[-2:], ["to update only the 3 devices not updated, run:",
                                      f"  korvane-direct --device 127.0.0.12 --device 127.0.0.14 "
                                      f"--device 127.0.0.15 -- {path}"])

    def test_the_worst_result_decides_the_exit_status(self):
        data = os.urandom(300)
        path = self.write_file("image.bin", data)
        cases = (
            ("all updated", {"127.0.0.21": (), "127.0.0.22": ()}, 0),
            ("one not reached", {"127.0.0.23": (), "127.0.0.24": ("--fault", "refuse")}, 3),
            ("not reached beats nothing", {"127.0.0.25": ("--fault", "refuse"),
                                           "127.0.0.26": ("--fault", "close")}, 1),
        )
        for name, devices, status in cases:
            with self.subTest(name):
                self.start_line(devices)
                args = [arg for address in devices for arg in ("-d", address)]
                done, _ = self.run_fleet(*args, path)
                self.assertEqual(done.returncode, status, done.stderr.decode())
        with self.subTest("file refused"):
            done, _ = self.run_fleet("-d", "127.0.0.27", "-d", "127.0.0.28",
                                     os.path.join(self.workdir, "missing.bin"))
            self.assertEqual(done.returncode, 4)

    def test_devices_from_a_list_with_comments(self):
        data = os.urandom(500)
        path = self.write_file("image.bin", data)
        emulators = self.start_line({"127.0.0.31": (), "127.0.0.32": ()}, once=False)
        listing = b"# the line's devices\n127.0.0.31   # left\n\n  127.0.0.32\n"
        list_path = self.write_file("devices.txt", listing)
        for name, args, stdin in (("file", ("--devices-from", list_path), None),
                                  ("stdin", ("--devices-from", "-"), listing)):
            with self.subTest(name):
                for emulator in emulators.values():  # each subtest's image its own
                    if os.path.exists(emulator.output):
                        os.remove(emulator.output)
                done, _ = self.run_fleet(*args, "--json", path, stdin=stdin)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                events = [json.loads(line) for line in done.stdout.decode().splitlines()]
                self.assertEqual(events[-1]["event"], "summary")
                self.assertEqual(events[-1]["results"],
                                 {"127.0.0.31": "updated", "127.0.0.32": "updated"})
                results = {e["device"]: e for e in events if e["event"] == "result"}
                self.assertEqual(set(results), {"127.0.0.31", "127.0.0.32"})
                self.assertTrue(all(r["ok"] for r in results.values()))
                for emulator in emulators.values():
                    self.assertEqual(written_soon(emulator, data), data)

    def test_an_interruption_closes_every_connection_and_says_how_far_each_got(self):
        path = self.write_file("image.bin", os.urandom(128 * 3000))
        devices = {"127.0.0.51": ("--delay-ms", "5"), "127.0.0.52": ("--delay-ms", "5"),
                   "127.0.0.53": ("--delay-ms", "5")}
        emulators = self.start_line(devices)
        process = subprocess.Popen([DIRECT_EDITION.program, *[a for d in devices for a in ("-d", d)],
                                    path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(1.0)
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=10)
        self.assertLess(time.monotonic() - sent, 0.5)
        self.assertEqual(process.returncode, 130)
        rows = [line.split() for line in stderr.decode().splitlines() if line.startswith("127.")]
        self.assertEqual([row[1] for row in rows], ["interrupted"] * 3)
        self.assertTrue(all(0 < int(row[2]) < 128 * 3000 for row in rows), rows)
        for emulator in emulators.values():
            emulator.wait()  # each saw its connection close

    def test_after_an_interruption_no_device_still_waiting_is_contacted(self):
        path = self.write_file("image.bin", os.urandom(128 * 3000))
        first = self.enterContext(Devsim(self.workdir, "--bind", "127.0.0.54", "--delay-ms", "5", quiet=False))
        log = os.path.join(self.workdir, "waiting.log")
        waiting = os.path.join(self.workdir, "waiting")
        os.mkdir(waiting)
        self.enterContext(Devsim(waiting, "--bind", "127.0.0.55-127.0.0.56", "--output-dir", waiting,
                                 once=False, quiet=False, output=False, log=log))
        process = subprocess.Popen([DIRECT_EDITION.program, "--jobs", "1", "-d", "127.0.0.54", "-d", "127.0.0.55",
                                    "-d", "127.0.0.56", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        first.expect("connection from")
        time.sleep(0.3)
        process.send_signal(signal.SIGTERM)
        _, stderr = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 130, stderr.decode())
        rows = {line.split()[0]: line.split()[1:3] for line in stderr.decode().splitlines()
                if line.startswith("127.")}
        self.assertEqual(rows["127.0.0.54"][0], "interrupted")
        self.assertEqual([rows["127.0.0.55"], rows["127.0.0.56"]], [["interrupted", "0"]] * 2)
        with open(log) as f:
            self.assertNotIn("connection from", f.read())

    def test_on_a_terminal_one_line_per_device(self):
        path = self.write_file("image.bin", os.urandom(128 * 600))
        devices = {"127.0.0.61": ("--delay-ms", "1"), "127.0.0.62": ("--delay-ms", "1"),
                   "127.0.0.63": ("--fault", "refuse")}
        self.start_line(devices)
        status, pieces = runs.run_on_terminal(
            60, DIRECT_EDITION.program, *[a for d in devices for a in ("-d", d)], path)
        self.assertEqual(status, 3)
        written = b"".join(data for _, data in pieces)
        frames = written.decode().split("\x1b[3A")
        span = pieces[-1][0] - pieces[0][0]
        self.assertLessEqual(len(frames), span * 10 + 3, f"{len(frames)} frames in {span:.2f} s")
        screen = Screen(60, 24)
        screen.feed(written)
        last = screen.lines()
        self.assertEqual([line.split()[0] for line in last], list(devices))
        self.assertLess(max(len(line) for line in last), 60)
        self.assertTrue(last[0].endswith("updated") and last[1].endswith("updated"), last)
        self.assertTrue(last[2].endswith("not-reached"), last)

    def test_the_image_line_as_for_one_device(self):
        """Masked name and the warning for a file too long, as a single run says them."""
        path = self.write_file("im\x1bage.bin", os.urandom(harness.MAX_IMAGE_BYTES + 1))
        self.start_line({"127.0.0.71": (), "127.0.0.72": ()})
        done, _ = self.run_fleet("-d", "127.0.0.71", "-d", "127.0.0.72", path)
        self.assertEqual(done.returncode, 0)
        lines = done.stderr.decode().splitlines()
        self.assertTrue(lines[0].startswith(f"image {path.replace(chr(27), '?')}: "), lines[0])
        self.assertTrue(lines[1].startswith("warning: the file has"), lines[1])

    def test_a_device_named_twice_is_a_usage_error(self):
        path = self.write_file("image.bin", b"x")
        list_path = self.write_file("devices.txt", b"127.0.0.41\n127.0.0.42 # again below\n127.0.0.41\n")
        for args in (("-d", "127.0.0.41", "-d", "127.0.0.41"), ("--devices-from", list_path),
                     ("-d", "127.0.0.42", "--devices-from", list_path)):
            with self.subTest(args=args):
                done, _ = self.run_fleet(*args, path)
                self.assertEqual(done.returncode, 64)
                self.assertIn("named twice", done.stderr.decode())
                self.assertEqual(done.stdout, b"")
        # Named two ways, it says both.
        done, _ = self.run_fleet("-d", "localhost", "-d", "127.0.0.1", path)
        self.assertEqual(done.returncode, 64)
        self.assertIn("device 127.0.0.1 is named twice (localhost, 127.0.0.1)", done.stderr.decode())

    def test_a_host_name_is_shown_as_written_beside_its_address(self):
        path = self.write_file("image.bin", os.urandom(300))
        self.start_line({"127.0.0.1": ()}, once=False)
        shown = "localhost (127.0.0.1)"
        done, _ = self.run_fleet("-d", "localhost", "-d", "127.0.0.81", path)
        self.assertEqual(done.returncode, 3)  # nothing listens at 127.0.0.81
        self.assertTrue(done.stdout.decode().splitlines()[-1].startswith(shown + ": "))
        table = done.stderr.decode().splitlines()
        self.assertTrue(any(line.startswith(shown + "  updated") for line in table), table)
        self.assertEqual(table[-1], f"  korvane-direct --device 127.0.0.81 -- {path}")
        done, _ = self.run_fleet("--json", "-d", "localhost", "-d", "127.0.0.81", path)
        events = [json.loads(line) for line in done.stdout.decode().splitlines()]
        own = [event for event in events if event.get("device") == "127.0.0.1"]
        self.assertTrue(own and all(event["name"] == "localhost" for event in own))
        self.assertTrue(all("name" not in event for event in events if event.get("device") == "127.0.0.81"))
        self.assertEqual(events[-1]["results"], {"127.0.0.1": "updated", "127.0.0.81": "not-reached"})
        # One device alone: its lines and its device event say the name too.
        done, _ = self.run_fleet("--json", "-d", "localhost", path)
        device = [event for event in map(json.loads, done.stdout.decode().splitlines())
                  if event["event"] == "device"]
        self.assertEqual(device, [{"event": "device", "address": "127.0.0.1", "how": "given",
                                   "name": "localhost"}])
        self.assertIn(f"device {shown} (given)", done.stderr.decode().splitlines())


if __name__ == "__main__":
    harness.main()
