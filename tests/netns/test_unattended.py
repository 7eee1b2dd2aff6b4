"""`korvane --all` with an allow-list and a ledger, on the two networks of
two_networks.TwoNetworks: a rogue host on the segment gets nothing, a listed
device that is missing is reported, and the ledger tells a unit that holds
the image already from another unit that took over its address.

Usage (as root), with the programs in the environment: KORVANE_DISCOVERY=PATH
KORVANE_DEVSIM=PATH test_unattended.py [unittest options]
"""

import json
import os
import re
import sqlite3
import subprocess
import tempfile
import time
import unittest

import namespaces
from devsim_fixture import Devsim
from image_files import write_image
from namespaces import HOST
from two_networks import A1, A2, ADDRESSES, DEVICE_INTERFACE, PREFIX_LENGTH, TwoNetworks

TIME_LIMIT_SECONDS = 100  # the CTest TIMEOUT is above this
PROGRAM_LIMIT_SECONDS = 20
IMAGE_BYTES = 3000
KORVANE = os.environ.get("KORVANE_DISCOVERY", "")
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")
# Nobody is at this address of network A.
ABSENT = "10.81.1.23"


def events(stdout):
    return [json.loads(line) for line in stdout.splitlines()]


class Unattended(unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(tempfile.TemporaryDirectory(prefix="korvane-unattended-"))
        self.image = os.path.join(self.workdir, "image.bin")
        write_image(self.image, IMAGE_BYTES)
        self.net = self.enterContext(TwoNetworks())
        self.emulators = {}

    def start_emulator(self, role, addresses, *options):
        """An emulator in `role`'s namespace playing the devices at `addresses`,
        answering the search, with its `options`; its messages go to a log of
        its own."""
        workdir = os.path.join(self.workdir, f"{role}-{len(self.emulators)}")
        os.mkdir(workdir)
        binds = [arg for address in addresses for arg in ("--bind", address)]
        emulator = self.enterContext(Devsim(
            DEVSIM, workdir, *binds, "--discovery", "--output-dir", os.path.join(workdir, "images"), *options,
            once=False, output=False, log=os.path.join(workdir, "devsim.log"), popen=self.net.popen(role)))
        self.emulators[role, tuple(addresses)] = emulator
        return emulator

    def connections(self):
        # A connection the client broke off is noted twice: when it came and when it broke.
        return sum(len(re.findall(r"connection from \S+ to ", e.log_text())) for e in self.emulators.values())

    def korvane(self, *args, every=True, image=None):
        """A run over the search: with `every`, --all; of this test's image
        unless told another."""
        search = ["--all"] if every else []
        done = self.net.run(HOST, [KORVANE, *search, "--wait", "1", "--json=results", *args, image or self.image],
                            timeout=PROGRAM_LIMIT_SECONDS, capture_output=True, text=True)
        return done.returncode, events(done.stdout), done.stderr

    def write_list(self, *addresses):
        path = os.path.join(self.workdir, "expected.txt")
        with open(path, "w") as f:
            f.write("# the line's devices\n" + "".join(a + "\n" for a in addresses))
        return path

    def mac_of(self, role):
        return namespaces.ip("-j", "link", "show", DEVICE_INTERFACE, namespace=self.net.namespaces[role]) \
            .split('"address":"')[1][:17]


class AllowList(Unattended):
    def test_a_rogue_host_gets_nothing_and_a_missing_device_is_reported(self):
        self.start_emulator(A1, [ADDRESSES[A1]])
        self.start_emulator(A2, [ADDRESSES[A2]])
        for every in (True, False):  # --all, or the first that answers
            with self.subTest(every=every):
                status, seen, stderr = self.korvane("--expect-devices", self.write_list(ADDRESSES[A1]), every=every)
                self.assertEqual(status, 5)
                self.assertEqual(seen, [{"event": "refused", "cause": "unexpected-device",
                                         "hosts": [ADDRESSES[A2]], "exit_status": 5, "label": None}])
                self.assertIn(f"refused: {ADDRESSES[A2]} answered and is not in", stderr)
        self.assertEqual(self.connections(), 0, "a device was written although a rogue host answered")

        status, seen, _ = self.korvane("--expect-devices", self.write_list(ADDRESSES[A1], ADDRESSES[A2], ABSENT))
        self.assertEqual(status, 2)
        self.assertEqual(seen[-1]["results"], {ADDRESSES[A1]: "updated", ADDRESSES[A2]: "updated",
                                               ABSENT: "not-found"})
        self.assertEqual(self.connections(), 2)


class Ledger(Unattended):
    def ledger_rows(self, ledger):
        with sqlite3.connect(ledger) as db:
            return db.execute("SELECT device, mac, result FROM device_runs ORDER BY id").fetchall()

    def test_a_current_unit_is_left_alone_and_one_that_took_its_address_is_written(self):
        ledger = os.path.join(self.workdir, "site.db")
        first = self.start_emulator(A1, [ADDRESSES[A1]])
        self.start_emulator(A2, [ADDRESSES[A2]])
        status, seen, _ = self.korvane("--ledger", ledger, "--skip-current")
        self.assertEqual((status, seen[-1]["results"]), (0, {ADDRESSES[A1]: "updated", ADDRESSES[A2]: "updated"}))
        self.assertEqual(sorted(self.ledger_rows(ledger)), [(ADDRESSES[A1], self.mac_of(A1), "updated"),
                                                            (ADDRESSES[A2], self.mac_of(A2), "updated")])

        status, seen, _ = self.korvane("--ledger", ledger, "--skip-current")
        self.assertEqual((status, seen[-1]["results"]), (0, {ADDRESSES[A1]: "current", ADDRESSES[A2]: "current"}))
        self.assertEqual(self.connections(), 2, "a current device was connected to")

        # Another unit takes over a1's address: a2's, which comes up with an
        # empty neighbour table as a unit just switched on does.
        first.stop()
        del self.emulators[A1, (ADDRESSES[A1],)]
        namespaces.ip("addr", "del", f"{ADDRESSES[A1]}/{PREFIX_LENGTH}", "dev", DEVICE_INTERFACE,
                      namespace=self.net.namespaces[A1])
        namespaces.ip("addr", "add", f"{ADDRESSES[A1]}/{PREFIX_LENGTH}", "dev", DEVICE_INTERFACE,
                      namespace=self.net.namespaces[A2])
        namespaces.ip("neigh", "flush", "all", namespace=self.net.namespaces[A2])
        self.emulators.pop((A2, (ADDRESSES[A2],))).stop()
        self.start_emulator(A2, [ADDRESSES[A1], ADDRESSES[A2]])
        status, seen, _ = self.korvane("--ledger", ledger, "--skip-current")
        self.assertEqual((status, seen[-1]["results"]), (0, {ADDRESSES[A1]: "updated", ADDRESSES[A2]: "current"}))
        self.assertEqual(self.connections(), 1)
        self.assertEqual(set(self.ledger_rows(ledger)[-2:]), {(ADDRESSES[A1], self.mac_of(A2), "updated"),
                                                              (ADDRESSES[A2], self.mac_of(A2), "current")})

    def test_a_device_whose_last_run_never_ended_is_written_again(self):
        ledger = os.path.join(self.workdir, "site.db")
        # Slow enough that a run is still writing when it is killed.
        emulator = self.start_emulator(A1, [ADDRESSES[A1]], "--delay-ms", "20")
        status, seen, _ = self.korvane("--ledger", ledger, "--skip-current")
        self.assertEqual((status, seen[-1]["results"]), (0, {ADDRESSES[A1]: "updated"}))
        # A dry run reads the ledger and adds nothing to it, however often.
        for _ in range(3):
            status, seen, _ = self.korvane("--ledger", ledger, "--skip-current", "--dry-run")
            self.assertEqual((status, seen[-1]["results"]), (0, {ADDRESSES[A1]: "current"}))
        self.assertEqual(self.ledger_rows(ledger), [(ADDRESSES[A1], self.mac_of(A1), "updated")])

        # Another image, killed while it is being written: the device holds
        # the start of it, whatever the ledger said before.
        other = os.path.join(self.workdir, "other.bin")
        with open(other, "wb") as f:
            f.write(os.urandom(IMAGE_BYTES))
        run = self.net.popen(HOST)([KORVANE, "--all", "--wait", "1", "--ledger", ledger, other],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + PROGRAM_LIMIT_SECONDS
        while emulator.log_text().count("connection from") < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.1)
        run.kill()
        run.wait()
        self.assertEqual(self.ledger_rows(ledger)[-1][2], "started")

        status, seen, _ = self.korvane("--ledger", ledger, "--skip-current")
        self.assertEqual((status, seen[-1]["results"]), (0, {ADDRESSES[A1]: "updated"}))
        self.assertEqual(self.connections(), 3, "a device that may hold another image was taken for current")


if __name__ == "__main__":
    namespaces.main(TIME_LIMIT_SECONDS)
