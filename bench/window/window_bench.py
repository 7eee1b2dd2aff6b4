"""korvane-window's figures: start-up to the first frame, and what a frame
costs while 64 devices (the emulator, answering after 1 ms) are written at
once. Runs in a network namespace of its own, on an Xvfb display, with GTK's
cairo renderer, as the window suite does. Needs root.

    window_bench.py --bench PATH --devsim PATH [--devices N] [--screenshot PNG]

--screenshot takes a picture of the window while the fleet is in progress.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, os.pardir, os.pardir, "tests", "pylib")]
import namespaces  # noqa: E402
from devsim_fixture import Devsim  # noqa: E402
from image_files import write_image  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

IMAGE_BYTES = 524288
ANSWER_DELAY_MS = 1
SCREENSHOT_AFTER_S = 2.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--devices", type=int, default=64)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    namespaces.on_private_loopback()
    with tempfile.TemporaryDirectory() as work, XDisplay(work) as display:
        firmware = os.path.join(work, "fw.bin")
        write_image(firmware, IMAGE_BYTES)
        last = f"127.0.0.{args.devices}"
        with Devsim(args.devsim, work, "--bind", f"127.0.0.1-{last}", "--delay-ms", str(ANSWER_DELAY_MS),
                    "--output-dir", work, output=False, quiet=True, log=os.path.join(work, "devsim.log")):
            env = dict(display.env(), GSK_RENDERER="cairo", GDK_BACKEND="x11", NO_AT_BRIDGE="1")
            if args.screenshot:
                threading.Timer(SCREENSHOT_AFTER_S, display.screenshot, [args.screenshot]).start()
            print(f"{args.devices} devices, {IMAGE_BYTES} bytes each, answers after {ANSWER_DELAY_MS} ms, "
                  f"GSK_RENDERER=cairo on Xvfb", flush=True)
            started = time.monotonic()
            subprocess.run([args.bench, firmware, str(args.devices)], env=env, check=True)
            print(f"whole run                      {time.monotonic() - started:6.1f} s")


if __name__ == "__main__":
    main()
