#!/usr/bin/python3
"""The Windows program, long-running: one Korvane.exe of the direct edition
under wine64 takes drop after drop, as a technician drops file after file
into the same window all day; successes and each kind of failure mixed.

Every drop is a real drag onto the window. Each drop's device is a fresh
emulator with that drop's fault, in the device namespace of one test
network. Every verdict the box shows must be the drop's, every good drop's
image the file. The program's memory and descriptors are read from
/proc/PID/status (VmRSS) and /proc/PID/fd of the Wine process that runs
Korvane.exe: Wine keeps a Windows handle to a file or socket as a Unix
descriptor in that process, so the descriptor count follows the handles
that matter here. Wine's other handles live in the wineserver, and its
GetProcessHandleCount, asked from inside the prefix, says 0 for any process:
they are not read.

Usage (as root): windows_soak.py --exe KORVANE_EXE --devsim PATH
                 --probe WINDOW_PROBE_EXE --prefix BOOTED_WINE64_PREFIX
                 [--rounds N] [--seed S]      (full soak: 100 drops)
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

import namespaces
import soak_run
from devsim_fixture import Devsim
from drag import DragSource
from korvane_product import DIRECT, EDITION_TEXTS, SUCCESS
from korvane_window import KorvaneWindow
from namespaces import DEVICE, DEVICE_ADDRESS, HOST
from wine_session import WINES, WineSession, copy_prefix
from xdisplay import XDisplay

FULL_ROUNDS = 100
FAILED = EDITION_TEXTS[DIRECT].failed
VERDICT_LIMIT_S = 40
SETTLED_S = 1.0
# Past the first reading, which holds what a first run loads.
RESIDENT_GROWTH_KIB = 8192
# The whole soak's limit, below the CTest TIMEOUT of the short one (10 drops):
# a drop takes about 4 s, a silent device's 14.
START_LIMIT_S = 60
DROP_LIMIT_S = 25

# name, emulator arguments (None: an empty file, no device needed), succeeds
DROPS = (
    ("success", (), True),
    ("refused", ("--fault", "refuse"), False),
    ("closed at block 1", ("--fault", "close"), False),
    ("closed at block 3", ("--fault", "close", "--fault-block", "3"), False),
    ("83-byte answer", ("--fault", "short", "--fault-block", "2"), False),
    ("85-byte answer", ("--fault", "long", "--fault-block", "last"), False),
    ("wrong token", ("--fault", "wrong-token", "--fault-block", "2"), False),
    ("split answer", ("--fault", "split", "--fault-block", "3"), False),
    ("silent device", ("--fault", "silent", "--fault-block", "2"), False),
    ("empty file", None, False),
)


def wine_process(window):
    """The PID of the Wine process that runs Korvane.exe."""
    pid = window.process.pid
    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
        if b"Korvane.exe" not in cmdline.read():
            raise RuntimeError(f"process {pid} does not run Korvane.exe")
    return pid


def plan(generator, rounds):
    """Successes and failures in turn, the failures each kind as often, in a
    random order. A verdict is known by the box's text changing to it, and a
    quick run's texts before it can all fall between two reads: two runs in
    a row with the same verdict would look like one."""
    failures = [drop for drop in DROPS if not drop[2]] * (rounds // 2 // (len(DROPS) - 1) + 1)
    generator.shuffle(failures)
    return [(DROPS[0] if round_ % 2 == 0 else failures[round_ // 2], generator.randint(300, 20000))
            for round_ in range(rounds)]


class Soak:
    def __init__(self, options, work, net, session, display):
        self.options = options
        self.work = work
        self.net = net
        self.display = display
        self.window = KorvaneWindow(session, display, options.exe, EDITION_TEXTS[DIRECT].caption,
                                    options.probe, "korvane")
        self.problems = []

    def drop(self, round_, drop, length):
        name, devsim_args, succeeds = drop
        data = random.Random(round_).randbytes(0 if devsim_args is None else length)
        path = os.path.join(self.work, f"drop-{round_}.bin")
        with open(path, "wb") as image:
            image.write(data)
        received = os.path.join(self.work, "received.bin")
        if os.path.exists(received):
            os.remove(received)
        devsim = (Devsim(self.options.devsim, self.work, "--bind", DEVICE_ADDRESS, *devsim_args, once=False,
                         quiet=True, popen=self.net.popen(DEVICE)) if devsim_args is not None else None)
        try:
            dropped = time.monotonic()
            x, y, width, height = self.display.geometry(self.window.window)
            with DragSource(self.display, [path]) as source:
                outcome = source.drag_to((x + width // 2, y + height // 2))
            if outcome != "drag-end":
                self.problems.append(f"drop {round_} ({name}): the drag ended with {outcome!r}")
                return
            verdict = self.verdict_after(dropped)
        finally:
            if devsim is not None:
                status, report = devsim.stop()
                if status != 0 or report.strip():
                    self.problems.append(f"drop {round_} ({name}): emulator {status}: {report.strip()[-200:]}")
        expected = SUCCESS if succeeds else FAILED
        if verdict != expected:
            self.problems.append(f"drop {round_} ({name}, {len(data)} bytes): {verdict!r}, expected {expected!r}")
        elif succeeds and open(received, "rb").read() != data:
            self.problems.append(f"drop {round_} ({name}): the device does not hold the file")

    def texts_since(self, moment):
        return [text for seen, text in list(self.window.watch.seen) if seen >= moment]

    def verdict_after(self, moment):
        """The verdict the box shows once it has settled after the drop."""
        deadline = time.monotonic() + VERDICT_LIMIT_S
        while time.monotonic() < deadline:
            texts = self.texts_since(moment)
            if texts and texts[-1] in (SUCCESS, FAILED) and self.window.watch.quiet_seconds() >= SETTLED_S:
                return texts[-1]
            time.sleep(0.1)
        return None

    def run(self, drops):
        self.window.open()
        pid = wine_process(self.window)
        checkpoints = sorted({0, len(drops) // 4, len(drops) // 2, len(drops)})
        readings = []
        started = time.monotonic()
        for round_, (drop, length) in enumerate(drops, 1):
            if round_ - 1 in checkpoints:
                readings.append((round_ - 1, soak_run.figures(pid)))
                print(f"drop {round_ - 1}: {readings[-1][1]} ({time.monotonic() - started:.0f} s)", flush=True)
            self.drop(round_, drop, length)
        readings.append((len(drops), soak_run.figures(pid)))
        print(f"drop {len(drops)}: {readings[-1][1]} ({time.monotonic() - started:.0f} s)", flush=True)
        if not self.window.close_with_escape():
            self.problems.append("Esc did not close the window after the last drop")
        # Wine's own threads come and go: descriptors and memory are what must stay flat.
        base = readings[0][1]
        for round_, now in readings[1:]:
            if now.descriptors > base.descriptors:
                self.problems.append(f"after drop {round_}: {now}; at the start {base}")
        return self.problems + [problem for problem in soak_run.check_flat(
            [(r, soak_run.Figures(f.descriptors, 0, f.resident_kib)) for r, f in readings],
            RESIDENT_GROWTH_KIB) if "resident" in problem]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--exe", "--devsim", "--probe", "--prefix"):
        parser.add_argument(option, required=True)
    parser.add_argument("--rounds", type=int, default=FULL_ROUNDS)
    parser.add_argument("--seed", type=int, default=None)
    options = parser.parse_args()
    if options.seed is None:
        options.seed = random.SystemRandom().randrange(1 << 32)
    print(f"windows_soak.py: {options.rounds} drops, --seed {options.seed}", flush=True)
    missing = namespaces.missing_prerequisites()
    if missing:
        sys.exit(missing)
    drops = plan(random.Random(options.seed), options.rounds)
    work = tempfile.mkdtemp(prefix="korvane-windows-soak-")
    try:
        logs = os.path.join(work, "logs")
        os.makedirs(logs)
        with namespaces.stopping_on_signals(START_LIMIT_S + DROP_LIMIT_S * options.rounds), XDisplay(logs) as display:
            prefix = os.path.join(work, "prefix")
            copy_prefix(options.prefix, prefix)
            with namespaces.TestNetwork() as net, \
                    WineSession(net, HOST, prefix, display.name, logs, WINES["64"]) as session:
                problems = Soak(options, work, net, session, display).run(drops)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    soak_run.conclude(problems, options.seed,
                      "every verdict right, the program's memory and descriptors flat")


if __name__ == "__main__":
    main()
