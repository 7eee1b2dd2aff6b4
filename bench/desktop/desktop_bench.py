#!/usr/bin/python3
"""A whole update of the largest image, 524288 bytes in 4096 blocks, by
Korvane.exe (direct edition) built for x86-64 and dropped on its window under
64-bit Wine, which runs at the machine's own speed, beside the native front
end korvane-direct and a bare Winsock client under the same Wine
(ExchangeFloor.cpp: the same exchanges with no window and no protocol work,
the least any Windows program takes there). Each runs against the emulator
answering at once and after 1 ms (--delay-ms), on one test network, in one
run. The block exchanges are timed on the device's side of the wire, so all
are measured alike. Prints the figures and a table; the goal is Korvane.exe
within 1.4 times native with answers after 1 ms, and no pause of a delayed
ACK's order anywhere but the listen for an unasked answer that every run
makes on purpose before its last block.

The x86-64 programs are for measuring only (the `windows-x64` preset); the
32-bit ones are what is delivered, and Wine runs them under an emulated CPU
here, which would measure the emulator.

Usage (as root, after the native and the windows-x64 builds):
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
sys.path[:0] = [os.path.join(SOURCE, "tests", directory) for directory in ("pylib", "netns")]
import korvane_product as product  # noqa: E402
import testnet  # noqa: E402
from korvane_product import SUCCESS  # noqa: E402
from testnet import DEVICE, DEVICE_ADDRESS, HOST, VETH  # noqa: E402
from drag import DragSource  # noqa: E402
from exchange_figures import describe, figures, read_segments  # noqa: E402
from korvane_window import KorvaneWindow  # noqa: E402
from wine_session import WINE64, WineSession, copy_prefix  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

IMAGE_BYTES = 524288
GOAL_RATIO = 1.4
# The emulator's --delay-ms: answers at once, and as from a device that takes a little.
DELAYS_MS = (0, 1)
GOAL_DELAY_MS = 1
MINGW64_CXX = "x86_64-w64-mingw32-g++"
TIME_LIMIT_SECONDS = 1500
RUN_LIMIT_SECONDS = 300
READY_LIMIT_SECONDS = 10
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
            # A few segments lost by a busy machine's capture hardly move the
            # total; the figures say so rather than throw the run away.
            print(f"note: {self._out}: the timing saw {result.blocks} of {BLOCKS} exchanges",
                  file=sys.stderr)
        return result


def native_run(net, args, image, work, delay, run):
    with Timing(net, work, f"native-{delay}-{run}") as timing:
        started = time.monotonic()
        done = net.run(HOST, [args.korvane_direct, "--device", DEVICE_ADDRESS, image],
                       timeout=RUN_LIMIT_SECONDS, capture_output=True, text=True)
        wall = time.monotonic() - started
    if done.returncode != 0:
        raise RuntimeError(f"korvane-direct ended with {done.returncode}: {done.stdout[-300:]}")
    return timing.result(), wall


def build_x64(work, source, program, *flags):
    exe = os.path.join(work, f"{program}.exe")
    subprocess.run([MINGW64_CXX, "-std=c++17", "-O2", "-static", "-o", exe, source, *flags], check=True)
    return exe


def floor_run(net, session, args, work, delay, run):
    ready = os.path.join(work, f"floor-{delay}-{run}.ready")
    net.start(DEVICE, [sys.executable, os.path.join(HERE, "floor_answerer.py"), DEVICE_ADDRESS,
                       str(FLOOR_PORT), ready, str(delay)],
              ready_file=ready, ready_limit_seconds=READY_LIMIT_SECONDS)
    with Timing(net, work, f"floor-{delay}-{run}", FLOOR_PORT) as timing:
        started = time.monotonic()
        session.run([args.floor, DEVICE_ADDRESS, str(FLOOR_PORT), str(BLOCKS)], RUN_LIMIT_SECONDS)
        wall = time.monotonic() - started
    return timing.result(), wall


def start_devsim(net, args, work, delay, device_log):
    ready = os.path.join(work, f"devsim-{delay}.ready")
    with open(device_log, "a") as log:
        return net.start(DEVICE, [args.devsim, "--bind", DEVICE_ADDRESS, "--output",
                                  os.path.join(work, "received.bin"), "--ready-file", ready,
                                  "--delay-ms", str(delay)],
                         ready_file=ready, stdout=log, stderr=log)


def program_run(net, image, work, window, device_log, display, delay, run):
    """One run of Korvane.exe. Nothing reads the box during a run: a
    reader's messages would cost the program time. A run is over when the
    emulator reports its connection closed."""
    x, y, width, height = display.geometry(window.window)
    closed = closed_connections(device_log)
    with Timing(net, work, f"wine-{delay}-{run}") as timing, DragSource(display, [image]) as source:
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
    verdict = window.text()
    if verdict != SUCCESS:
        raise RuntimeError(f"run {run + 1} ended with {verdict!r}")
    return timing.result(), wall


def measure(net, args, image, work, display):
    """{(program, delay): [(figures, wall seconds)]} for every delay."""
    measured = {}
    device_log = os.path.join(work, "devsim.log")
    open(device_log, "w").close()
    prefix = os.path.join(work, "prefix")
    copy_prefix(args.prefix, prefix)
    with WineSession(net, HOST, prefix, display.name, work, WINE64) as session:
        window = KorvaneWindow(session, display, args.exe, "Korvane", args.probe, "korvane").open(watch=False)
        for delay in DELAYS_MS:
            devsim = start_devsim(net, args, work, delay, device_log)
            # Interleaved, so that a spell of a busy machine falls on all
            # three alike rather than on one of them.
            for run in range(args.runs):
                for name, result in (
                        (NATIVE, native_run(net, args, image, work, delay, run)),
                        (PROGRAM, program_run(net, image, work, window, device_log, display, delay, run)),
                        (FLOOR, floor_run(net, session, args, work, delay, run))):
                    measured.setdefault((name, delay), []).append(result)
            devsim.terminate()
            devsim.wait(READY_LIMIT_SECONDS)
        window.close_with_escape()
    return measured


NATIVE = "korvane-direct (native)"
PROGRAM = "Korvane.exe x86-64 (wine64)"
FLOOR = "bare Winsock client (wine64)"


def median_ms(results):
    return statistics.median(result.total_ns for result, _ in results) / 1e6


def median_turnaround_us(results):
    return statistics.median(statistics.median(result.turnaround_ns) for result, _ in results) / 1e3


def print_table(measured, runs):
    print(f"\nMedian of {runs} runs, one whole update, timed on the device's side "
          "(ms; in brackets the program's median turnaround per block, us; then times native):")
    heads = [f"answers {'at once' if delay == 0 else f'after {delay} ms'}" for delay in DELAYS_MS]
    print(f"  {'':<30}" + "".join(f"{head:>34}" for head in heads))
    for name in (NATIVE, PROGRAM, FLOOR):
        cells = []
        for delay in DELAYS_MS:
            total = median_ms(measured[(name, delay)])
            ratio = total / median_ms(measured[(NATIVE, delay)])
            cells.append(f"{total:9.0f} ({median_turnaround_us(measured[(name, delay)]):6.0f} us) {ratio:5.2f}x")
        print(f"  {name:<30}" + "".join(f"{cell:>34}" for cell in cells))


def closed_connections(device_log):
    with open(device_log) as report:
        return report.read().count("closed the connection")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--native-build", default=os.path.join(SOURCE, "build", "native"))
    parser.add_argument("--windows-build", default=os.path.join(SOURCE, "build", "windows-x64"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.korvane_direct = os.path.join(args.native_build, "cli", "korvane-direct")
    args.devsim = os.path.join(args.native_build, "tools", "devsim", "korvane-devsim")
    # A 64-bit prefix of its own: the 32-bit tests' prefix is no use to wine64.
    args.prefix = os.path.join(args.native_build, "bench", "desktop", "wine64-booted")
    args.exe = os.path.join(args.windows_build, "direct", "Korvane.exe")
    args.probe = os.path.join(args.windows_build, "tests", "windows", "helpers", "window-probe.exe")
    for path in (args.korvane_direct, args.devsim, args.exe, args.probe, WINE64.loader, WINE64.server):
        if not os.path.isfile(path):
            sys.exit(f"{path} is missing: build the native and the windows-x64 trees, and install wine64")
    # The test network puts the device where the settings in use say.
    for build in (args.native_build, args.windows_build):
        if product.settings_in_cache(build) != product.SETTINGS:
            sys.exit(f"{build} was built with other settings than {product.SETTINGS}: "
                     "give its settings in the environment")
    # Boots the prefix unless an earlier run did already; with the 64-bit
    # server, wineboot makes a 64-bit prefix.
    subprocess.run(["sh", os.path.join(SOURCE, "tests", "windows", "wine-sandbox.sh"), "boot", args.prefix],
                   check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, KORVANE_WINESERVER=WINE64.server))

    with tempfile.TemporaryDirectory(prefix="korvane-desktop-bench-") as work:
        args.floor = build_x64(work, os.path.join(HERE, "ExchangeFloor.cpp"), "exchange-floor", "-lws2_32")
        image = os.path.join(work, "image.bin")
        testnet.write_image(image, IMAGE_BYTES)
        with testnet.stopping_on_signals(TIME_LIMIT_SECONDS), XDisplay(work) as display, \
                testnet.TestNetwork() as net:
            measured = measure(net, args, image, work, display)

    print(f"A whole update of {IMAGE_BYTES} bytes into the emulator, {args.runs} runs each, "
          "timed on the device's side of the wire:")
    for delay in DELAYS_MS:
        for name in (NATIVE, PROGRAM, FLOOR):
            for index, (result, wall) in enumerate(measured[(name, delay)], 1):
                label = f"{name.split(' (')[0]} {delay} ms #{index}"
                print(f"  {describe(label, result)}  wall {wall:.2f} s")
    print_table(measured, args.runs)
    ratio = median_ms(measured[(PROGRAM, GOAL_DELAY_MS)]) / median_ms(measured[(NATIVE, GOAL_DELAY_MS)])
    print(f"Korvane.exe against native with answers after {GOAL_DELAY_MS} ms: {ratio:.2f} "
          f"(goal <= {GOAL_RATIO}: {'met' if ratio <= GOAL_RATIO else 'NOT met'})")
    everything = [pair for results in measured.values() for pair in results]
    stalls = sum(len(result.stalls()) for result, _ in everything)
    longest = max(max(result.pauses()) for result, _ in everything) / 1e6
    print(f"longest pause in any exchange: {longest:.2f} ms; pauses of a delayed ACK's order: {stalls} "
          f"(goal 0: {'met' if stalls == 0 else 'NOT met'})")
    listen = statistics.median(result.last_turnaround_ns for result, _ in everything) / 1e6
    print(f"not counted there: the listen for an unasked answer before the last block, "
          f"{listen:.2f} ms (median of all runs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
