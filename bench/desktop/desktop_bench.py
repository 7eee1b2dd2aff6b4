#!/usr/bin/python3
"""A whole update of the largest image, 524288 bytes in 4096 blocks, dropped
on Korvane.exe (direct edition) under Wine, against the native front end
korvane-direct, both into the emulator on one test network. The block
exchanges are timed on the device's side of the wire, so both programs are
measured alike. Prints the figures; the goal is the Windows program within
1.5 times the native one, and no pause of a delayed ACK's order anywhere.
To tell the program's cost from Wine's own, a bare Winsock client
(ExchangeFloor.cpp) makes the same exchanges under the same Wine.

Usage (as root, after the native and the windows builds):
    bench/desktop/desktop_bench.py [--native-build DIR] [--windows-build DIR] [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
sys.path[:0] = [os.path.join(SOURCE, "tests", "netns"), os.path.join(SOURCE, "tests", "desktop")]
import testnet  # noqa: E402
from testnet import DEVICE, DEVICE_ADDRESS, HOST, VETH  # noqa: E402
from drag import DragSource  # noqa: E402
from exchange_figures import describe, figures, read_segments  # noqa: E402
from korvane_window import KorvaneWindow  # noqa: E402
from wine_session import WineSession, copy_prefix  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

IMAGE_BYTES = 524288
GOAL_RATIO = 1.5
TIME_LIMIT_SECONDS = 1500
RUN_LIMIT_SECONDS = 300
READY_LIMIT_SECONDS = 10
SUCCESS = "Firmware update is successful!"
DEVICE_PORT = 9600
FLOOR_PORT = 9601
BLOCKS = IMAGE_BYTES // 128


class Timing:
    """block_timing.py watching the device's end of the veth pair for one run."""

    def __init__(self, net, work, name, port=DEVICE_PORT):
        self._net = net
        self._port = port
        self._out = os.path.join(work, f"{name}.segments")
        self._ready = os.path.join(work, f"{name}.ready")
        self._process = None

    def __enter__(self):
        self._process = self._net.start(
            DEVICE, [sys.executable, os.path.join(HERE, "block_timing.py"), VETH[DEVICE], str(self._port),
                     self._out, self._ready], ready_file=self._ready, ready_limit_seconds=READY_LIMIT_SECONDS)
        return self

    def __exit__(self, *_exc):
        # Segments still on their way past the last answer's ACK are not needed.
        self._process.terminate()
        self._process.wait()

    def result(self):
        result = figures(read_segments(self._out))
        if result.blocks != BLOCKS:
            raise RuntimeError(f"the timing saw {result.blocks} of {BLOCKS} exchanges: it missed segments")
        return result


def native_runs(net, args, image, work):
    results = []
    for run in range(args.runs):
        with Timing(net, work, f"native-{run}") as timing:
            started = time.monotonic()
            done = net.run(HOST, [args.korvane_direct, "--device", DEVICE_ADDRESS, image],
                           timeout=RUN_LIMIT_SECONDS, capture_output=True, text=True)
            wall = time.monotonic() - started
        if done.returncode != 0:
            raise RuntimeError(f"korvane-direct ended with {done.returncode}: {done.stdout[-300:]}")
        results.append((timing.result(), wall))
    return results


def build_floor(work):
    exe = os.path.join(work, "exchange-floor.exe")
    subprocess.run(["i686-w64-mingw32-g++", "-std=c++17", "-O2", "-static", "-o", exe,
                    os.path.join(HERE, "ExchangeFloor.cpp"), "-lws2_32"], check=True)
    return exe


def floor_runs(net, session, args, work):
    results = []
    floor = build_floor(work)
    for run in range(args.runs):
        ready = os.path.join(work, f"floor-{run}.ready")
        net.start(DEVICE, [sys.executable, os.path.join(HERE, "floor_answerer.py"), DEVICE_ADDRESS,
                           str(FLOOR_PORT), ready], ready_file=ready, ready_limit_seconds=READY_LIMIT_SECONDS)
        with Timing(net, work, f"floor-{run}", FLOOR_PORT) as timing:
            started = time.monotonic()
            session.run([floor, DEVICE_ADDRESS, str(FLOOR_PORT), str(BLOCKS)], RUN_LIMIT_SECONDS)
            wall = time.monotonic() - started
        results.append((timing.result(), wall))
    return results


def wine_runs(net, args, image, work, display, device_log):
    """Korvane.exe's runs, and the floor's under the same Wine. Nothing reads
    the box during a run: a reader's messages would cost the program time.
    A run is over when the emulator reports its connection closed."""
    results = []
    prefix = os.path.join(work, "prefix")
    copy_prefix(args.prefix, prefix)
    with WineSession(net, prefix, display.name, work) as session:
        window = KorvaneWindow(session, display, args.exe, "Korvane", args.probe, "korvane").open(watch=False)
        x, y, width, height = display.geometry(window.window)
        for run in range(args.runs):
            closed = closed_connections(device_log)
            with Timing(net, work, f"wine-{run}") as timing, DragSource(display, [image]) as source:
                started = time.monotonic()
                outcome = source.drag_to((x + width // 2, y + height // 2))
                if outcome != "drag-end":
                    raise RuntimeError(f"drop {run + 1} onto the window: {outcome}")
                deadline = started + RUN_LIMIT_SECONDS
                while closed_connections(device_log) == closed:
                    if time.monotonic() > deadline:
                        raise RuntimeError(f"run {run + 1} did not end within {RUN_LIMIT_SECONDS} s")
                    time.sleep(0.05)
                wall = time.monotonic() - started
            results.append((timing.result(), wall))
        verdict = window.text()
        if verdict != SUCCESS:
            raise RuntimeError(f"the last run ended with {verdict!r}")
        window.close_with_escape()
        return results, floor_runs(net, session, args, work)


def closed_connections(device_log):
    with open(device_log) as report:
        return report.read().count("closed the connection")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--native-build", default=os.path.join(SOURCE, "build", "native"))
    parser.add_argument("--windows-build", default=os.path.join(SOURCE, "build", "windows"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    desktop = os.path.join(args.native_build, "tests", "desktop")
    args.korvane_direct = os.path.join(args.native_build, "cli", "korvane-direct")
    args.devsim = os.path.join(args.native_build, "tools", "devsim", "korvane-devsim")
    args.probe = os.path.join(desktop, "window-probe.exe")
    args.prefix = os.path.join(args.native_build, "tests", "windows", "wine-booted")
    args.exe = os.path.join(args.windows_build, "direct", "Korvane.exe")
    for path in (args.korvane_direct, args.devsim, args.probe, args.exe):
        if not os.path.isfile(path):
            sys.exit(f"{path} is missing: build the native and the windows trees first")
    # Boots the prefix unless the windows tests did already.
    subprocess.run(["sh", os.path.join(SOURCE, "tests", "windows", "wine-sandbox.sh"), "boot", args.prefix],
                   check=True, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory(prefix="korvane-desktop-bench-") as work:
        image = os.path.join(work, "image.bin")
        with open(image, "wb") as out:
            out.write(bytes((i * 7 + i // 256) % 256 for i in range(IMAGE_BYTES)))
        with testnet.stopping_on_signals(TIME_LIMIT_SECONDS), XDisplay(work) as display, \
                testnet.TestNetwork() as net:
            device_log = os.path.join(work, "devsim.log")
            ready = os.path.join(work, "devsim.ready")
            with open(device_log, "w") as log:
                net.start(DEVICE, [args.devsim, "--bind", DEVICE_ADDRESS, "--output",
                                   os.path.join(work, "received.bin"), "--ready-file", ready],
                          ready_file=ready, stdout=log, stderr=log)
            native = native_runs(net, args, image, work)
            wine, floor = wine_runs(net, args, image, work, display, device_log)

    print(f"A whole update of {IMAGE_BYTES} bytes into the emulator, {args.runs} runs each, "
          "timed on the device's side of the wire:")
    for name, results in (("korvane-direct (native)", native), ("Korvane.exe (Wine)", wine),
                          ("exchange floor (Wine)", floor)):
        for index, (result, wall) in enumerate(results, 1):
            print(f"  {describe(f'{name} #{index}', result)}  wall {wall:.2f} s")
    native_ms, wine_ms, floor_ms = (statistics.median(result.total_ns for result, _ in results) / 1e6
                                    for results in (native, wine, floor))
    stalls = sum(len(result.stalls()) for result, _ in native + wine)
    longest = max(max(result.pauses()) for result, _ in native + wine) / 1e6
    ratio = wine_ms / native_ms
    print(f"median exchange time: native {native_ms:.1f} ms, Wine {wine_ms:.1f} ms; "
          f"ratio {ratio:.2f} (goal <= {GOAL_RATIO}: {'met' if ratio <= GOAL_RATIO else 'NOT met'})")
    print(f"Korvane.exe against the floor of any program under this Wine ({floor_ms:.1f} ms): "
          f"{wine_ms / floor_ms:.2f}")
    print(f"longest pause in any exchange: {longest:.2f} ms; pauses of a delayed ACK's order: {stalls} "
          f"(goal 0: {'met' if stalls == 0 else 'NOT met'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
