#!/usr/bin/python3
"""Korvane.exe of one edition, used as a technician uses it: started with
`wine` on a desktop of its own, files dragged onto its window, the box's
texts read while they change, the window closed with Esc. The device is the
emulator, in the device namespace of a test network; the program runs in the
host namespace, where its wineserver runs.

Every desktop row of the Windows case table runs against the x86-64 build
under wine64, at the machine's own speed (--wine 64); the delivered 32-bit
programs, which Wine runs on an emulated CPU here, run the rows marked
`delivered` (--delivered-only).

Usage (as root): test_desktop.py --edition discovery|direct --exe KORVANE_EXE
                 --devsim PATH --probe WINDOW_PROBE_EXE --hold-file HOLD_FILE_EXE
                 --prefix BOOTED_PREFIX --out DIR [--wine 32|64] [--delivered-only]
                 [--only TEXT] [unittest options]
"""

import argparse
import itertools
import os
import shutil
import sys
import tempfile
import time
import unittest

import namespaces
import windows_cases as c
from case_run import CaseRun
from wine_session import WINES, WineSession, copy_prefix
from xdisplay import XDisplay

TIME_LIMIT_SECONDS = 600  # the CTest TIMEOUT is above this
TOOLS = ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import")


def missing_prerequisites(options):
    missing = namespaces.missing_prerequisites()
    if missing:
        return missing
    wine = WINES[options.wine]
    absent = [tool for tool in (wine.loader, wine.server, *TOOLS) if shutil.which(tool) is None]
    if absent:
        return f"missing tools: {' '.join(absent)}"
    for path in (options.exe, options.devsim, options.probe, options.hold_file):
        if not os.path.isfile(path):
            return f"{path} does not exist"
    if not os.path.isdir(os.path.join(options.prefix, "drive_c")):
        return f"no booted Wine prefix at {options.prefix} (tests/windows/wine-sandbox.sh boot makes one)"
    return None


def slug(text):
    words = "".join(ch if ch.isalnum() else " " for ch in text.lower()).split()
    return "-".join(words)[:60]


def test_network(broadcast_route):
    """The throw-away network of one group of rows: the device's namespace
    and the host's, where Wine runs."""
    return namespaces.TestNetwork(broadcast_route=broadcast_route)


class DesktopRuns(unittest.TestCase):
    options = None  # from the command line

    @classmethod
    def setUpClass(cls):
        missing = missing_prerequisites(cls.options)
        if missing:
            raise RuntimeError(missing)
        edition = cls.options.edition
        cls.logs = os.path.join(cls.options.out, "logs", edition)
        cls.shots = os.path.join(cls.options.out, "screenshots")
        for folder in (cls.logs, os.path.join(cls.shots, edition)):
            os.makedirs(folder, exist_ok=True)
        cls.work = tempfile.mkdtemp(prefix=f"korvane-desktop-{edition}-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.enterClassContext(namespaces.stopping_on_signals(TIME_LIMIT_SECONDS))
        cls.display = cls.enterClassContext(XDisplay(cls.logs))
        cls.prefix = os.path.join(cls.work, "prefix")
        copy_prefix(cls.options.prefix, cls.prefix)

    def test_drops(self):
        edition = self.options.edition
        numbered = [(number, case) for number, case
                    in enumerate(c.cases(c.DESKTOP, edition, self.options.delivered_only), 1)
                    if self.options.only in case.name]
        # A stop signal or the time limit fails the row it interrupts and ends the suite.
        stopped = []
        # One network and one wineserver for every run of rows that need the same network.
        for route, group in itertools.groupby(numbered, key=lambda item: item[1].broadcast_route):
            with test_network(route) as net, \
                    WineSession(net, namespaces.HOST, self.prefix, self.display.name, self.logs,
                                WINES[self.options.wine]) as session:
                for number, case in group:
                    if stopped:
                        break
                    with self.subTest(case.name):
                        try:
                            self.run_case(case, f"{number:02d}-{slug(case.name)}", net, session)
                        except namespaces.Interrupted as stop:
                            stopped.append(stop)
                            raise
            if stopped:
                break

    def run_case(self, case, name, net, session):
        edition = self.options.edition
        started = time.monotonic()
        run = CaseRun(case, self.options, net, session, self.display, os.path.join(self.work, name),
                      self.logs, name, os.path.join(self.shots, edition, name + ".png"))
        problems = run.run()
        if case.screenshot and os.path.exists(run.screenshot):
            shutil.copyfile(run.screenshot, os.path.join(self.shots, f"{edition}-{case.screenshot}.png"))
        print(f"\n    {edition}: {case.name} ({time.monotonic() - started:.1f} s)", file=sys.stderr)
        self.assertEqual(problems, [], "\n    ".join(["", *problems]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--edition", choices=c.EDITIONS, required=True)
    for option in ("--exe", "--devsim", "--probe", "--hold-file", "--prefix", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--wine", choices=sorted(WINES), default="32")
    parser.add_argument("--delivered-only", action="store_true",
                        help="run only the rows marked for the delivered 32-bit programs")
    parser.add_argument("--only", default="", help="run only the rows whose name holds this text")
    DesktopRuns.options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
