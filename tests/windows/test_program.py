#!/usr/bin/python3
"""Starts the real Korvane.exe under Wine, finds its window on the X server
by the edition's caption, and closes it from the keyboard, as a user would.
Runs inside wine-sandbox.sh.

Usage: test_program.py --program Korvane.exe --edition discovery|direct --keys KEYS
  KEYS: what xdotool types to close the window, such as Escape or alt+F4
"""

import argparse
import os
import subprocess
import sys
import time
import unittest

from korvane_product import EDITION_NAMES, EDITION_TEXTS

OPEN_LIMIT_SECONDS = 60  # Wine on an emulated CPU is slow to show a first window
END_LIMIT_SECONDS = 30


def windows_named(caption):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{caption}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


class ProgramRun(unittest.TestCase):
    options = None  # from the command line

    def test_opens_and_closes_from_the_keyboard(self):
        caption = EDITION_TEXTS[self.options.edition].caption
        with open(os.path.join(os.environ["WINEPREFIX"], "..", "program.log"), "a") as log:
            program = subprocess.Popen(["wine", self.options.program], stdout=log, stderr=log)
            self.addCleanup(lambda: program.poll() is None and (program.kill(), program.wait()))
            deadline = time.monotonic() + OPEN_LIMIT_SECONDS
            while not (windows := windows_named(caption)):
                self.assertIsNone(program.poll(), "the program ended before its window showed")
                self.assertLess(time.monotonic(), deadline, f"no window named {caption!r} in time")
                time.sleep(0.5)
            self.assertEqual(len(windows), 1, f"windows named {caption!r}")
            # No window manager runs: give the window the focus directly.
            subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", self.options.keys], check=True)
            try:
                status = program.wait(END_LIMIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.fail(f"the program still ran {END_LIMIT_SECONDS} s after {self.options.keys}")
        self.assertEqual(status, 0, f"the program's exit status after {self.options.keys}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--edition", choices=EDITION_NAMES, required=True)
    parser.add_argument("--keys", required=True)
    ProgramRun.options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
