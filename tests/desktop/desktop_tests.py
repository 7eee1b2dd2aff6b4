"""Korvane.exe of one edition, used as a technician uses it: started with
`wine` on a desktop of its own, files dragged onto its window, the box's
texts read while they change, the window closed with Esc. The device is the
emulator, in the device namespace of a test network; the program runs in the
host namespace, where its wineserver runs.

Usage (as root): desktop_tests.py --edition discovery|direct --exe KORVANE_EXE
                 --devsim PATH --probe WINDOW_PROBE_EXE --hold-file HOLD_FILE_EXE
                 --prefix BOOTED_PREFIX --out DIR [--only TEXT]
"""

import argparse
import itertools
import os
import shutil
import sys
import tempfile
import time

# The namespace tests' throw-away network.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "netns"))
import testnet  # noqa: E402
import cases as c
from case_run import CaseRun
from wine_session import WINESERVER, WineSession, copy_prefix
from xdisplay import XDisplay

TIME_LIMIT_SECONDS = 600  # the CTest TIMEOUT is above this
TOOLS = ("wine", WINESERVER, "Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import")


def missing_prerequisites(args):
    missing = testnet.missing_prerequisites()
    if missing:
        return missing
    absent = [tool for tool in TOOLS if shutil.which(tool) is None]
    if absent:
        return f"missing tools: {' '.join(absent)}"
    for path in (args.exe, args.devsim, args.probe, args.hold_file):
        if not os.path.isfile(path):
            return f"{path} does not exist"
    if not os.path.isdir(os.path.join(args.prefix, "drive_c")):
        return f"no booted Wine prefix at {args.prefix} (tests/windows/wine-sandbox.sh boot makes one)"
    return None


def slug(text):
    words = "".join(ch if ch.isalnum() else " " for ch in text.lower()).split()
    return "-".join(words)[:60]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--edition", choices=c.EDITIONS, required=True)
    for option in ("--exe", "--devsim", "--probe", "--hold-file", "--prefix", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--only", default="", help="run only the cases whose name holds this text")
    args = parser.parse_args()
    missing = missing_prerequisites(args)
    if missing:
        print(f"FAILED: {missing}", file=sys.stderr)
        return 1

    chosen = [case for case in c.CASES if args.edition in case.editions and args.only in case.name]
    logs = os.path.join(args.out, "logs", args.edition)
    shots = os.path.join(args.out, "screenshots")
    for folder in (logs, os.path.join(shots, args.edition)):
        os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"korvane-desktop-{args.edition}-")
    failed = []
    started = time.monotonic()
    try:
        with testnet.stopping_on_signals(TIME_LIMIT_SECONDS), XDisplay(logs) as display:
            prefix = os.path.join(work, "prefix")
            copy_prefix(args.prefix, prefix)
            numbered = list(enumerate(chosen, 1))
            # One network and one wineserver for every run of cases that need the same network.
            for route, group in itertools.groupby(numbered, key=lambda item: item[1].broadcast_route):
                with testnet.TestNetwork(broadcast_route=route) as net, \
                        WineSession(net, prefix, display.name, logs) as session:
                    for number, case in group:
                        name = f"{number:02d}-{slug(case.name)}"
                        case_started = time.monotonic()
                        run = CaseRun(case, args, net, session, display, os.path.join(work, name),
                                      logs, name, os.path.join(shots, args.edition, name + ".png"))
                        problems = run.run()
                        if case.screenshot and os.path.exists(run.screenshot):
                            shutil.copyfile(run.screenshot,
                                            os.path.join(shots, f"{args.edition}-{case.screenshot}.png"))
                        seconds = time.monotonic() - case_started
                        if problems:
                            failed.append(case.name)
                            print(f"FAILED {args.edition}: {case.name} ({seconds:.1f} s)")
                            for problem in problems:
                                print(f"    {problem}")
                        else:
                            print(f"ok     {args.edition}: {case.name} ({seconds:.1f} s)")
                        sys.stdout.flush()
    except testnet.Interrupted as stop:
        print(f"FAILED: {stop}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(chosen) - len(failed)} passed, {len(failed)} failed "
          f"({time.monotonic() - started:.0f} s; screenshots in {shots})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
