#!/usr/bin/python3
"""Whole updates of many devices at once, against emulated devices that
answer each block after 1 ms: the wall time of a full 524288-byte update of
1, 16, 64 and 256 devices in one run, and the client's CPU time per block.

    bench/fleet/fleet_bench.py build/native/cli/korvane-direct \\
        build/native/tools/devsim/korvane-devsim [--counts 1,16,64,256] [--delay-ms 1]

Runs as root in a network namespace of its own (loopback only).
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

IMAGE_BYTES = 524288
BLOCKS = IMAGE_BYTES // 128


def address(index):
    return f"127.1.{index // 250}.{index % 250 + 1}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("client")
    parser.add_argument("devsim")
    parser.add_argument("--counts", default="1,16,64,256")
    parser.add_argument("--delay-ms", default="1")
    args = parser.parse_args()
    if os.environ.get("KORVANE_FLEET_BENCH_INSIDE") != "1":
        os.execvpe("unshare", ["unshare", "--net", sys.executable, *sys.argv],
                   dict(os.environ, KORVANE_FLEET_BENCH_INSIDE="1"))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    counts = [int(c) for c in args.counts.split(",")]
    largest = max(counts)

    with tempfile.TemporaryDirectory(prefix="korvane-fleet-bench-") as work:
        image = os.path.join(work, "image.bin")
        with open(image, "wb") as file:
            file.write(os.urandom(IMAGE_BYTES))
        ready = os.path.join(work, "ready")
        binds = [arg for i in range(largest) for arg in ("--bind", address(i))]
        devsim = subprocess.Popen([args.devsim, *binds, "--output-dir", os.path.join(work, "received"),
                                   "--delay-ms", args.delay_ms, "--quiet", "--ready-file", ready],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(ready):
                if devsim.poll() is not None or time.monotonic() > deadline:
                    sys.exit("the emulator did not come up")
                time.sleep(0.05)
            print(f"{os.cpu_count()} cores; devices answer each block after {args.delay_ms} ms; "
                  f"{BLOCKS} blocks a device")
            print(f"{'devices':>8} {'wall s':>8} {'x one':>7} {'client CPU s':>13} {'CPU us/block':>13} "
                  f"{'updated':>8}")
            one = None
            for count in counts:
                listing = os.path.join(work, f"devices-{count}.txt")
                with open(listing, "w") as file:
                    file.write("".join(address(i) + "\n" for i in range(count)))
                started = time.monotonic()
                process = subprocess.Popen([args.client, "--devices-from", listing, "--jobs", str(count),
                                            image], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                # Read to its end first: a table of many devices fills the pipe.
                stderr = process.stderr.read().decode()
                process.stderr.close()
                _, _status, usage = os.wait4(process.pid, 0)
                wall = time.monotonic() - started
                cpu = usage.ru_utime + usage.ru_stime
                one = one or wall
                updated = stderr.strip().splitlines()[-1] if stderr.strip() else "?"
                print(f"{count:>8} {wall:>8.2f} {wall / one:>7.2f} {cpu:>13.3f} "
                      f"{cpu * 1e6 / (count * BLOCKS):>13.2f}  {updated}")
        finally:
            devsim.terminate()
            devsim.wait()


if __name__ == "__main__":
    main()
