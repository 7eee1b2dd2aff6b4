#!/usr/bin/python3
"""Starts the real Korvane.exe under Wine, finds its window on the X server
by the edition's caption, and closes it from the keyboard, as a user would.
Runs inside wine-sandbox.sh.

Usage: program_runs.py --program Korvane.exe --edition discovery|direct --keys KEYS
  KEYS: what xdotool types to close the window, such as Escape or alt+F4
"""

import argparse
import os
import subprocess
import sys
import time

from korvane_product import EDITION_NAMES, EDITION_TEXTS

OPEN_LIMIT_SECONDS = 60  # Wine on an emulated CPU is slow to show a first window
END_LIMIT_SECONDS = 30


def windows_named(caption):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{caption}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--edition", choices=EDITION_NAMES, required=True)
    parser.add_argument("--keys", required=True)
    args = parser.parse_args()
    args.caption = EDITION_TEXTS[args.edition].caption

    with open(os.path.join(os.environ["WINEPREFIX"], "..", "program.log"), "a") as log:
        program = subprocess.Popen(["wine", args.program], stdout=log, stderr=log)
        try:
            deadline = time.monotonic() + OPEN_LIMIT_SECONDS
            while not (windows := windows_named(args.caption)):
                if program.poll() is not None:
                    sys.exit(f"FAIL: {args.program} ended with {program.returncode} before its window showed")
                if time.monotonic() > deadline:
                    sys.exit(f"FAIL: no window named {args.caption!r} within {OPEN_LIMIT_SECONDS} s")
                time.sleep(0.5)
            if len(windows) != 1:
                sys.exit(f"FAIL: {len(windows)} windows named {args.caption!r}")
            print(f"ok   the window {args.caption!r} opened")
            # No window manager runs: give the window the focus directly.
            subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", args.keys], check=True)
            try:
                status = program.wait(END_LIMIT_SECONDS)
            except subprocess.TimeoutExpired:
                sys.exit(f"FAIL: the program still ran {END_LIMIT_SECONDS} s after {args.keys}")
        finally:
            if program.poll() is None:
                program.kill()
    if status != 0:
        sys.exit(f"FAIL: the program ended with status {status} after {args.keys}")
    print(f"ok   {args.keys} closed it and the program ended")


if __name__ == "__main__":
    main()
