#!/usr/bin/python3
"""Drops files on the real dialog of one edition under Wine and checks every
text the box shows, and what the device emulator received.

Runs inside wine-sandbox.sh, which gives it a network namespace with nothing
but loopback, an X server and a Wine prefix: the emulator listens on
127.0.0.1 and the dialog reaches it there, by discovery or directly.

Usage: test_dialog.py --edition discovery|direct --program dialog_test.exe
                      --devsim korvane-devsim --workdir DIR [--wine 32|64]
                      [--only-fast-update] [unittest options]

--only-fast-update runs the paint-rate case alone: it is for the x86-64 build
under wine64 (--wine 64), where the answers come back fast enough that a
wait finds its event set already, which the emulated 32-bit CPU here seldom
lets happen.
"""

import argparse
import contextlib
import os
import shutil
import signal
import socket
import sys
import unittest

import windows_cases as c
from devsim_fixture import Devsim
from dialog_driver import WM_PAINT, DialogDriver
from image_files import read_text
from korvane_product import CONNECT_OK, DISCOVERY, EDITION_TEXTS, PROMPT, READ_OK, SUCCESS, progress_texts
from wine_session import WINES, windows_path

TIME_LIMIT_SECONDS = 240  # below the CTest TIMEOUT, so that the sandbox ends cleanly
DEVICE = "127.0.0.1"
IDCANCEL = 2
# Each edition's way to close the dialog: a key, and the caption's close box.
CLOSE_BY = {DISCOVERY: "escape", c.DIRECT: "close-box"}

# An image that keeps a device answering at once busy for a few seconds
# under Wine here, so that a paint rate shows.
FAST_UPDATE_BYTES = 128 * 1024
# Half the ten paints a second that a run promises, as Wine may hold a paint
# back now and then; a run that never lets one through paints once at most.
LEAST_PAINTS_PER_SECOND = 5
# Twice the promise: a wait that wakes for every invalidation paints after
# nearly every block of a device that answers within a millisecond, hundreds
# of times a second, which costs the update about 5 % of its time.
MOST_PAINTS_PER_SECOND = 20
# The emulator's --delay-ms: answers there before they are waited for, and
# answers a wait has to wake for.
FAST_UPDATE_DELAYS_MS = (0, 1)


@contextlib.contextmanager
def search_port_taken():
    """0.0.0.0:65535 held, as another program on the user's machine could."""
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        blocker.bind(("0.0.0.0", 65535))
        yield
    finally:
        blocker.close()


class DialogRuns(unittest.TestCase):
    """One dialog_test.exe for the whole suite, in the order of the methods'
    names: it opens, takes every drop, is minimised, and closes."""

    options = None  # from the command line

    @classmethod
    def setUpClass(cls):
        cls.edition = cls.options.edition
        cls.workdir = os.path.abspath(cls.options.workdir)
        cls.files = os.path.join(cls.workdir, "files")
        shutil.rmtree(cls.files, ignore_errors=True)  # an earlier run's
        cls.udp_log = os.path.join(cls.workdir, "udp.log")
        cls.address = "-" if cls.edition == DISCOVERY else DEVICE  # the discovery edition finds it itself
        loader = WINES[cls.options.wine].loader
        cls.driver = cls.enterClassContext(
            DialogDriver(loader, cls.options.program, os.path.join(cls.workdir, "wine.log")))

    def emulator(self, options):
        """korvane-devsim on 127.0.0.1 for one case, its log in devsim.log;
        nothing left of an earlier case's image or searches."""
        for stale in (os.path.join(self.workdir, "received.bin"), self.udp_log):
            with contextlib.suppress(FileNotFoundError):
                os.remove(stale)
        searches = ["--discovery", "--udp-log", self.udp_log] if self.edition == DISCOVERY else []
        return Devsim(self.options.devsim, self.workdir, "--bind", DEVICE, *searches, *options,
                      once=False, log=os.path.join(self.workdir, "devsim.log"))

    def searches(self):
        return read_text(self.udp_log).splitlines()

    def folder(self, name):
        return os.path.join(self.files, name)

    def assertDropped(self, result, expected_texts):
        self.assertEqual(result.errors, [])
        self.assertEqual(result.texts, expected_texts)
        self.assertTrue(result.released, "the drop was not released")

    def assertEmulatorClean(self, status):
        self.assertEqual(status, 0, "korvane-devsim saw protocol violations; see devsim.log")

    def test_1_opening(self):
        """The window opens centred, with its caption, prompt and icon."""
        facts = self.driver.opening
        self.assertEqual(facts["caption"], [EDITION_TEXTS[self.edition].caption])
        self.assertEqual((facts["prompt"], facts["texts"]), ([PROMPT], ["1"]), "the box's first text, set once")
        left, top, right, bottom = map(int, facts["window"])
        area_left, area_top, area_right, area_bottom = map(int, facts["workarea"])
        self.assertLessEqual(abs((left + right) - (area_left + area_right)), 2, "centred in x")
        self.assertLessEqual(abs((top + bottom) - (area_top + area_bottom)), 2, "centred in y")
        big, small = facts["icons"]
        self.assertNotEqual(int(big, 16), 0, "the window's icon")
        self.assertEqual(small, big, "one handle for both icons")
        self.assertEqual(facts["dragicon"], [big], "WM_QUERYDRAGICON gives the window's icon")

    def test_2_drops(self):
        for number, case in enumerate(c.cases(c.DIALOG, self.edition), 1):
            with self.subTest(case.name):
                self.run_case(case, self.folder(f"{number:02d}"), seed=number)

    def run_case(self, case, folder, seed):
        files = c.make_drop(case.drop, folder, seed)
        paths = [c.shown_path(path) for path in files]
        expected = case.texts(c.Words(self.edition, paths[0]))
        hold = {c.HELD_FILE: "exclusive", c.SHARED_HELD_FILE: "shared"}.get(case.drop.kind, "-")
        emulator = None if case.devsim is None else self.emulator(case.devsim)
        try:
            with search_port_taken() if case.hold_search_port else contextlib.nullcontext():
                result = self.driver.drop(case.address or self.address, paths, hold)
        finally:
            status = emulator.stop()[0] if emulator else 0
        self.assertDropped(result, expected)
        self.assertEmulatorClean(status)
        image = c.landed_image(case, files, [])
        if image is not None:
            self.assertEqual(emulator.received(), image, "the emulator holds the dropped image")
            if self.edition == DISCOVERY:
                searches = self.searches()
                self.assertEqual(len(searches), 3, searches)
                for search in searches:
                    self.assertRegex(search, r":65535 -> .* 255 ok$", "a 255-byte search from port 65535")

    def test_3_drop_during_run(self):
        """A drop made while a run waits on the device is handled after that
        run, and during the waits the thread takes paint messages and nothing
        else."""
        first, second = c.make_drop(c.Drop((600, 10)), self.folder("during-run"), seed=50)
        # Late answers keep the first run waiting while the second drop arrives.
        # Its five blocks also take longer than the emulator takes a burst of
        # searches to last, so that it answers the second run's search as well.
        emulator = self.emulator(["--delay-ms", "400"])
        try:
            result = self.driver.drop_during_run(self.address, windows_path(first), windows_path(second))
        finally:
            status, _ = emulator.stop()
        finding = list(EDITION_TEXTS[self.edition].finding)
        self.assertDropped(result, [windows_path(first), READ_OK, *finding, CONNECT_OK, *progress_texts(600),
                                    SUCCESS, windows_path(second), READ_OK, *finding, CONNECT_OK,
                                    *progress_texts(10), SUCCESS])
        self.assertEmulatorClean(status)
        during = result.messages_during_first_run()
        self.assertEqual(sorted({f"{m:#06x} to {who}" for m, who in during if m != WM_PAINT}), [],
                         "the thread took other messages than WM_PAINT during the run")
        self.assertIn((WM_PAINT, "box"), during, "the box was repainted while the run waited")

    def test_4_fast_update(self):
        """However fast the device answers, the box is repainted about ten
        times a second while the progress runs: not only at the verdict, and
        not after every block."""
        for delay_ms in FAST_UPDATE_DELAYS_MS:
            with self.subTest(delay_ms=delay_ms):
                self.run_fast_update(delay_ms)

    def run_fast_update(self, delay_ms):
        path, = c.make_drop(c.Drop((FAST_UPDATE_BYTES,)), self.folder(f"fast-{delay_ms}"), seed=16 + delay_ms)
        emulator = self.emulator(["--delay-ms", str(delay_ms)])
        try:
            result = self.driver.drop(self.address, [windows_path(path)])
        finally:
            status, _ = emulator.stop()
        finding = list(EDITION_TEXTS[self.edition].finding)
        self.assertDropped(result, [windows_path(path), READ_OK, *finding, CONNECT_OK,
                                    *progress_texts(FAST_UPDATE_BYTES), SUCCESS])
        self.assertEmulatorClean(status)
        paints, seconds = result.paints_during_progress("box")
        print(f"\n    the box was painted {paints} times in {seconds:.2f} s of progress "
              f"({paints / max(seconds, 1e-3):.1f} a second)", file=sys.stderr)
        self.assertGreaterEqual(paints, int(seconds * LEAST_PAINTS_PER_SECOND), "paints, at least")
        self.assertLessEqual(paints, seconds * MOST_PAINTS_PER_SECOND + 1, "paints, at most")

    def test_5_minimised(self):
        """Minimised, the window paints its icon itself."""
        self.assertEqual(self.driver.minimise(), {"iconic": True, "icon-erased": True, "restored": True})

    def test_6_close(self):
        """Closing by the edition's way ends the dialog."""
        self.assertEqual(self.driver.close(CLOSE_BY[self.edition]), IDCANCEL, "DoModal's result")


# What --only-fast-update runs: the paint rate, and the close that ends the dialog.
FAST_UPDATE_ONLY = ["DialogRuns.test_4_fast_update", "DialogRuns.test_6_close"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--edition", choices=c.EDITIONS, required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--wine", choices=sorted(WINES), default="32")
    parser.add_argument("--only-fast-update", action="store_true")
    DialogRuns.options, rest = parser.parse_known_args()
    chosen = FAST_UPDATE_ONLY if DialogRuns.options.only_fast_update else None
    signal.alarm(TIME_LIMIT_SECONDS)
    unittest.main(argv=[sys.argv[0], *rest], defaultTest=chosen, verbosity=2)


if __name__ == "__main__":
    main()
