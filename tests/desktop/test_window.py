"""korvane-window as a technician uses it: on an Xvfb desktop, a file dragged
from an X11 drag source onto the window, the emulator as the devices on a
loopback of the suite's own, and the window read through its accessibility
tree (and a screenshot where that cannot tell).

    test_window.py --window PATH --devsim PATH --out DIR
"""

import argparse
import hashlib
import os
import sqlite3
import subprocess
import sys
import time
import unittest

import namespaces
import pixels
from devsim_fixture import Devsim
from drag import DragSource
from image_files import read_bytes, write_image
from korvane_product import BLOCK_BYTES, CONNECT_FAILED, CONNECT_OK, FILE_EMPTY, SUCCESS
from window_session import AccessibleDesktop, WindowProcess

DIRECT_FAILED = "Firmware update failed!"
REFUSED_WHILE_BUSY = "An update is running: the dropped file was not written."
REFUSED_WHILE_SEARCHING = "A search is running: the dropped file was not written. Drop it again once it has ended."
SEARCHING = "Searching for devices…"
RUN_LIMIT_SECONDS = 30
# The failed row's colour and the bars' fill (Adwaita's accent), as drawn.
FAILED_ROW_RGB = (0xF6, 0xC9, 0xC4)
SUITE_LIMIT_SECONDS = 600

ARGS = None


def verdicts(rows):
    return all(row.text in (SUCCESS, DIRECT_FAILED) for row in rows)


def share(region, wanted):
    """The share of pixels in `region` within a few steps of the colour `wanted`."""
    view = memoryview(region)
    close = sum(1 for i in range(0, len(view), 3)
                if all(abs(view[i + k] - wanted[k]) <= 8 for k in range(3)))
    return close / (len(view) // 3)


def trough(box):
    """The lower part of a bar's box, below its percent: the trough alone."""
    x, y, width, height = box
    return (x, y + height * 2 // 3, width, height // 3)


def filled(region):
    """The share of a trough's pixels drawn in a saturated blue: its filled part."""
    view = memoryview(region)
    blue = sum(1 for i in range(0, len(view), 3) if view[i + 2] > view[i] + 60)
    return blue / (len(view) // 3)


def established_connections():
    done = subprocess.run(["ss", "-Htn", "state", "established", "( dport = :9600 )"],
                          capture_output=True, text=True, check=True)
    return len(done.stdout.splitlines())


class WindowCase(unittest.TestCase):
    desktop = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = AccessibleDesktop(ARGS.out).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.dir = os.path.join(ARGS.out, self.id().rsplit(".", 1)[-1])
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "window.log")

    def image(self, blocks, name="fw.bin"):
        path = os.path.join(self.dir, name)
        write_image(path, blocks * BLOCK_BYTES - 5)
        return path

    def devsim(self, *args, devices=1):
        if devices == 1:
            return Devsim(ARGS.devsim, self.dir, *args, log=os.path.join(self.dir, "devsim.log"))
        return Devsim(ARGS.devsim, self.dir, "--output-dir", self.dir, *args, output=False,
                      log=os.path.join(self.dir, "devsim.log"))

    def window(self, *args):
        return WindowProcess(self.desktop, ARGS.window, args, self.log)

    def drop(self, window, *paths):
        with DragSource(self.desktop.display, list(paths)) as source:
            return source.drag_to(window.drop_point())

    def screenshot(self, name):
        path = os.path.join(self.dir, name)
        self.desktop.display.screenshot(path)
        return path

    def test_one_device(self):
        firmware = self.image(300)
        # Named as a person would: the row shows the name and the address.
        with self.devsim("--bind", "127.0.0.1") as devsim, self.window("--device", "localhost") as window:
            self.assertEqual(self.drop(window, firmware), "drag-end")
            rows = window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.assertEqual([(r.device, r.text, r.percent) for r in rows],
                             [("localhost (127.0.0.1)", SUCCESS, 100.0)])
            self.assertRegex(rows[0].figures, r"^\d+ KiB/s$")
            devsim.wait()
        self.assertEqual(devsim.received(), read_bytes(firmware))

    def test_three_devices_one_failing_part_way(self):
        firmware = self.image(400)
        devices = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
        with self.devsim("--bind", "127.0.0.1-127.0.0.3", "--device-fault", "127.0.0.2=close:150",
                         devices=3) as devsim, \
                self.window(*[word for d in devices for word in ("--device", d)]) as window:
            self.assertEqual(self.drop(window, firmware), "drag-end")
            rows = window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.assertEqual([(r.device, r.text) for r in rows],
                             [(devices[0], SUCCESS), (devices[1], DIRECT_FAILED), (devices[2], SUCCESS)])
            self.assertAlmostEqual(rows[1].percent, 100.0 * 149 * BLOCK_BYTES / (400 * BLOCK_BYTES - 5),
                                   places=1)
            shot = self.screenshot("three-devices.png")
            devsim.wait()
        for row in (rows[0], rows[2]):
            self.assertGreater(filled(pixels.region(shot, trough(row.bar_box))), 0.9, row.device)
            self.assertLess(share(pixels.region(shot, row.row_box), FAILED_ROW_RGB), 0.05, row.device)
        self.assertGreater(share(pixels.region(shot, rows[1].row_box), FAILED_ROW_RGB), 0.3)
        self.assertAlmostEqual(filled(pixels.region(shot, trough(rows[1].bar_box))), 149 / 400, delta=0.1)
        image = read_bytes(firmware)
        for device in (devices[0], devices[2]):
            self.assertEqual(read_bytes(os.path.join(self.dir, device + ".bin")), image, device)
        # It took block 150 and closed instead of answering it.
        self.assertEqual(read_bytes(os.path.join(self.dir, devices[1] + ".bin")), image[:150 * BLOCK_BYTES])

    def test_empty_file_is_refused(self):
        empty = os.path.join(self.dir, "empty.bin")
        open(empty, "wb").close()
        with self.devsim("--bind", "127.0.0.1", "--bind", "127.0.0.2", devices=2) as devsim, \
                self.window("--device", "127.0.0.1", "--device", "127.0.0.2") as window:
            self.assertEqual(self.drop(window, empty), "drag-end")
            rows = window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.assertEqual([(r.text, r.figures) for r in rows], [(DIRECT_FAILED, FILE_EMPTY)] * 2)
            devsim.stop()
        self.assertNotIn("connection from", devsim.stderr)

    def test_device_not_reached(self):
        firmware = self.image(20)
        listed = os.path.join(self.dir, "devices.txt")
        with open(listed, "w") as devices:
            devices.write("# the bench\nlocalhost\n")
        # A list's device is shown as the list writes it, after those of --device.
        with self.devsim("--bind", "127.0.0.1") as devsim, \
                self.window("--device", "127.0.0.9", "--devices-from", listed) as window:
            self.assertEqual(self.drop(window, firmware), "drag-end")
            rows = window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.assertEqual([(r.device, r.text, r.figures) for r in rows],
                             [("127.0.0.9", DIRECT_FAILED, CONNECT_FAILED),
                              ("localhost (127.0.0.1)", SUCCESS, rows[1].figures)])
            shot = self.screenshot("not-reached.png")
            devsim.wait()
        self.assertGreater(share(pixels.region(shot, rows[0].row_box), FAILED_ROW_RGB), 0.3)
        self.assertEqual(devsim.received(), read_bytes(firmware))

    def test_drop_while_busy_is_refused(self):
        firmware = self.image(60)
        other = self.image(10, "other.bin")
        with self.devsim("--bind", "127.0.0.1", "--delay-ms", "100") as devsim, \
                self.window("--device", "127.0.0.1") as window:
            self.assertEqual(self.drop(window, firmware), "drag-end")
            window.wait_rows(lambda rows: rows[0].percent > 0, RUN_LIMIT_SECONDS)
            self.drop(window, other)
            self.assertIn(REFUSED_WHILE_BUSY, window.wait_label(REFUSED_WHILE_BUSY))
            rows = window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.assertEqual(rows[0].text, SUCCESS)
            devsim.wait()
        self.assertEqual(devsim.received(), read_bytes(firmware))

    def test_search_lists_what_answered_and_takes_an_address_by_hand(self):
        firmware = self.image(30)
        with self.devsim("--bind", "127.0.0.1-127.0.0.2", "--discovery", devices=2) as devsim, \
                self.window() as window:
            rows = window.wait_rows(lambda rows: len(rows) == 2, RUN_LIMIT_SECONDS)
            self.assertEqual([r.device for r in rows], ["127.0.0.1", "127.0.0.2"])
            self.assertIn("2 devices answered.", window.wait_label("2 devices answered."))
            # The same device by another name is listed once.
            window.type_into("device to add", "localhost")
            window.press("Add")
            self.assertIn("localhost is 127.0.0.1, listed already.",
                          window.wait_label("localhost is 127.0.0.1, listed already."))
            window.type_into("device to add", "127.0.0.3")
            window.press("Add")
            rows = window.wait_rows(lambda rows: len(rows) == 3, 5)
            self.assertEqual([r.device for r in rows], ["127.0.0.1", "127.0.0.2", "127.0.0.3"])
            self.assertEqual(self.drop(window, firmware), "drag-end")
            rows = window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.assertEqual([r.text for r in rows], [SUCCESS, SUCCESS, DIRECT_FAILED])
            devsim.stop()
        for device in ("127.0.0.1", "127.0.0.2"):
            self.assertEqual(read_bytes(os.path.join(self.dir, device + ".bin")), read_bytes(firmware))

    def allow_only_the_first_device(self):
        """An --expect-devices list of 127.0.0.1, and the window's refusal when 127.0.0.2 answers."""
        allowed = os.path.join(self.dir, "expected.txt")
        with open(allowed, "w") as listed:
            listed.write("127.0.0.1\n")
        return allowed, (f"Refused: 127.0.0.2 answered and is not in {allowed}; "
                         "nothing is written to any device.")

    def test_search_refuses_a_device_not_on_the_allow_list(self):
        firmware = self.image(10)
        allowed, refusal = self.allow_only_the_first_device()
        with self.devsim("--bind", "127.0.0.1-127.0.0.2", "--discovery", devices=2) as devsim, \
                self.window("--expect-devices", allowed) as window:
            self.assertIn(refusal, window.wait_label(refusal, RUN_LIMIT_SECONDS))
            self.assertEqual(window.rows(), [])
            # Nor does a device added by hand lift the refusal.
            window.type_into("device to add", "127.0.0.1")
            window.press("Add")
            window.wait_rows(lambda rows: len(rows) == 1, 5)
            self.assertEqual(self.drop(window, firmware), "drag-end")
            self.assertIn(refusal, window.wait_label(refusal))
            time.sleep(1.0)
            devsim.stop()
        self.assertNotIn("connection from", devsim.stderr)

    # A drop during "Search again" would write the rows of the search before,
    # while this one may still find a stranger.
    def test_search_again_keeps_the_allow_list_and_a_drop_waits_for_no_search(self):
        firmware = self.image(10)
        allowed, refusal = self.allow_only_the_first_device()
        stranger_dir = os.path.join(self.dir, "stranger")
        os.makedirs(stranger_dir, exist_ok=True)
        with self.devsim("--bind", "127.0.0.1", "--discovery") as devsim, \
                self.window("--expect-devices", allowed) as window:
            self.assertIn("1 device answered.", window.wait_label("1 device answered.", RUN_LIMIT_SECONDS))
            # A host not on the list starts answering after the first search.
            with Devsim(ARGS.devsim, stranger_dir, "--bind", "127.0.0.2", "--discovery",
                        log=os.path.join(stranger_dir, "devsim.log")) as stranger, \
                    DragSource(self.desktop.display, [firmware]) as source:
                window.press("Search again")
                self.assertIn(SEARCHING, window.wait_label(SEARCHING))
                self.assertEqual(source.drag_to(window.drop_point()), "drag-end")
                self.assertIn(REFUSED_WHILE_SEARCHING, window.wait_label(REFUSED_WHILE_SEARCHING))
                self.assertIn(refusal, window.wait_label(refusal, RUN_LIMIT_SECONDS))
                self.assertEqual(source.drag_to(window.drop_point()), "drag-end")
                self.assertIn(refusal, window.wait_label(refusal))
                stranger.stop()
            # A search that finds none lifts the refusal.
            window.press("Search again")
            self.assertIn("1 device answered.", window.wait_label("1 device answered.", RUN_LIMIT_SECONDS))
            self.assertEqual(self.drop(window, firmware), "drag-end")
            self.assertEqual([r.text for r in window.wait_rows(verdicts, RUN_LIMIT_SECONDS)], [SUCCESS])
            devsim.wait()
        self.assertNotIn("connection from", stranger.stderr)
        # The emulator serves one connection: this last drop's.
        self.assertEqual(devsim.received(), read_bytes(firmware))

    def test_ledger_has_a_row_for_every_device_after_a_drop(self):
        firmware = self.image(40)
        ledger = os.path.join(self.dir, "ledger.db")
        for left in (ledger, ledger + "-wal", ledger + "-shm"):  # from an earlier run of the suite
            if os.path.exists(left):
                os.remove(left)
        devices = ("127.0.0.1", "127.0.0.2")
        with self.devsim("--bind", "127.0.0.1-127.0.0.2", "--device-fault", "127.0.0.2=close:20",
                         devices=2) as devsim, \
                self.window(*[word for d in devices for word in ("--device", d)], "--ledger", ledger) as window:
            self.assertEqual(self.drop(window, firmware), "drag-end")
            window.wait_rows(verdicts, RUN_LIMIT_SECONDS)
            self.desktop.display.press_key(window.window, "alt+F4")
            self.assertEqual(window.process.wait(timeout=5), 0)
            devsim.wait()
        with sqlite3.connect(ledger) as db:
            rows = db.execute("SELECT device, result, image_sha256, image_bytes, bytes_acknowledged"
                              " FROM device_runs ORDER BY device").fetchall()
        image = read_bytes(firmware)
        sha256 = hashlib.sha256(image).hexdigest()
        self.assertEqual(rows, [("127.0.0.1", "updated", sha256, len(image), len(image)),
                                ("127.0.0.2", "failed", sha256, len(image), 19 * BLOCK_BYTES)])

    def test_a_ledger_that_cannot_record_refuses_to_start(self):
        not_a_ledger = os.path.join(self.dir, "notes.txt")
        with open(not_a_ledger, "w") as notes:
            notes.write("not a database, and long enough to be read as one " * 40)
        done = subprocess.run([ARGS.window, "--device", "127.0.0.1", "--ledger", not_a_ledger],
                              env=self.desktop.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 64)
        self.assertRegex(done.stderr, rf"^korvane-window: .*{not_a_ledger}.*; nothing was sent\n$")

    def test_closing_while_busy_asks_then_closes_every_connection_at_once(self):
        firmware = self.image(50)
        devices = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
        # Answers that take longer than the limit below: a run that waited for
        # its answer instead of stopping would keep its connection that long.
        with self.devsim("--bind", "127.0.0.1-127.0.0.3", "--delay-ms", "4000", devices=3), \
                self.window(*[word for d in devices for word in ("--device", d)]) as window:
            self.assertEqual(self.drop(window, firmware), "drag-end")
            rows = window.wait_rows(lambda rows: all(r.text == CONNECT_OK for r in rows), RUN_LIMIT_SECONDS)
            self.assertEqual([r.text for r in rows], [CONNECT_OK] * 3)
            self.assertEqual(established_connections(), 3)
            self.desktop.display.press_key(window.window, "alt+F4")
            window.press("Keep running")
            time.sleep(0.5)
            self.assertIsNone(window.process.poll())
            self.assertEqual(established_connections(), 3)
            self.desktop.display.press_key(window.window, "alt+F4")
            window.press("Stop and close")
            pressed = time.monotonic()
            while established_connections() > 0 and time.monotonic() - pressed < 1.0:
                time.sleep(0.02)
            self.assertEqual(established_connections(), 0)
            self.assertEqual(window.process.wait(timeout=5), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--out", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.out, exist_ok=True)
    namespaces.on_private_loopback()
    sys.argv[1:] = rest
    namespaces.main(SUITE_LIMIT_SECONDS)


if __name__ == "__main__":
    main()
