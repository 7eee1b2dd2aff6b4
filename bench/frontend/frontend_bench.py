#!/usr/bin/python3
"""The whole korvane-direct process, from its start to its exit, updating a
524288-byte image (4096 blocks), against a bare client that makes the same
4096 exchanges with no protocol work and no output. Both talk to a device
that answers every message at once, on loopback in a network namespace of
this script's own. Client and device share one CPU, so that every cost paid
per block shows in the wall time rather than hiding on an idle second core.
The variants take turns, round after round, so that a drift of the machine
falls on all of them alike. Prints the figures; the goal is korvane-direct
within 1.05 times the bare client. A last variant records each update in a
ledger (--ledger, in the same temporary folder, so on the disk that holds
it); its goal is at most 5 ms more than the same update without.

Usage (as root, after the native build, from the top of the tree):
    bench/frontend/frontend_bench.py build/native/cli/korvane-direct \\
        build/native/bench/korvane_frontend_raw_client \\
        build/native/bench/korvane_frontend_quick_device 15
Options: --cpu N (default 0), --no-allocations (skip the heap counts, which
run each variant once more under valgrind when it is installed).
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

IMAGE_BYTES = 524288
BLOCKS = IMAGE_BYTES // 128
ADDRESS = "127.0.0.1"
PORT = 9600  # korvane-direct knows no other
GOAL_RATIO = 1.05
LEDGER_GOAL_MS = 5
READY_LIMIT_SECONDS = 10
IN_NAMESPACE = "KORVANE_FRONTEND_BENCH_NETNS"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("korvane_direct")
    parser.add_argument("raw_client")
    parser.add_argument("quick_device")
    parser.add_argument("rounds", type=int, nargs="?", default=15)
    parser.add_argument("--cpu", type=int, default=0)
    parser.add_argument("--no-allocations", action="store_true")
    return parser.parse_args()


def enter_private_loopback():
    # Port 9600 and the loopback traffic stay ours, whatever else the machine runs.
    if os.environ.get(IN_NAMESPACE) != "1":
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        script = os.path.abspath(__file__)
        os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, script, *sys.argv[1:]], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def cpu_times():
    """Busy and total jiffies per CPU, from /proc/stat."""
    times = {}
    with open("/proc/stat") as stat:
        for line in stat:
            match = re.match(r"cpu(\d+) (.*)", line)
            if match:
                values = [int(v) for v in match.group(2).split()]
                idle = values[3] + values[4]  # idle and iowait
                times[int(match.group(1))] = (sum(values) - idle, sum(values))
    return times


def busy_fractions(before, after):
    return {cpu: (after[cpu][0] - before[cpu][0]) / max(1, after[cpu][1] - before[cpu][1])
            for cpu in after if cpu in before}


def spawn_and_wait(argv):
    """Wall seconds from the spawn to the exit, the process's own CPU seconds,
    and the exit status."""
    # posix_spawn rather than subprocess: the same small launch cost for each
    # variant, with no Python work between the clock and the child.
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    started = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    took = time.perf_counter_ns() - started
    return took / 1e9, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def check_once(name, argv):
    seconds, cpu_seconds, code = spawn_and_wait(argv)
    if code != 0:
        # Run it again where its words can be read.
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        sys.exit(f"{name} exited with {code}: {done.stderr.strip()}")
    return seconds, cpu_seconds


def heap_allocations(argv):
    """'total heap usage' of one run under valgrind, or None."""
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        return None
    done = subprocess.run([valgrind, "--tool=memcheck", "--leak-check=no", *argv],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"total heap usage: ([\d,]+) allocs, [\d,]+ frees, ([\d,]+) bytes allocated",
                      done.stderr)
    if done.returncode != 0 or match is None:
        return None
    return int(match.group(1).replace(",", "")), int(match.group(2).replace(",", ""))


def main():
    args = parse_arguments()
    enter_private_loopback()
    programs = [os.path.abspath(p) for p in (args.korvane_direct, args.raw_client, args.quick_device)]
    korvane_direct, raw_client, quick_device = programs
    # The children inherit it: client and device meet on one CPU.
    os.sched_setaffinity(0, {args.cpu})

    with tempfile.TemporaryDirectory(prefix="korvane-frontend-") as work:
        image = os.path.join(work, "image.bin")
        one_block = os.path.join(work, "one-block.bin")
        content = random.Random(9600).randbytes(IMAGE_BYTES)
        with open(image, "wb") as f:
            f.write(content)
        with open(one_block, "wb") as f:
            f.write(content[:128])
        ledger = os.path.join(work, "ledger.db")
        ready = os.path.join(work, "ready")
        device = subprocess.Popen([quick_device, ADDRESS, str(PORT), ready])
        try:
            deadline = time.monotonic() + READY_LIMIT_SECONDS
            while not os.path.exists(ready):
                if device.poll() is not None or time.monotonic() > deadline:
                    sys.exit("the quick device did not come up")
                time.sleep(0.01)

            variants = {
                "raw": [raw_client, ADDRESS, str(PORT), str(BLOCKS)],
                "text": [korvane_direct, "--device", ADDRESS, image],
                "json": [korvane_direct, "--json", "--device", ADDRESS, image],
                "ledger": [korvane_direct, "--ledger", ledger, "--device", ADDRESS, image],
            }
            # The same with a single block: what a process costs whatever the
            # image's size, so that the rest can be put down to the blocks.
            single = {
                "raw": [raw_client, ADDRESS, str(PORT), "1"],
                "text": [korvane_direct, "--device", ADDRESS, one_block],
                "json": [korvane_direct, "--json", "--device", ADDRESS, one_block],
                "ledger": [korvane_direct, "--ledger", ledger, "--device", ADDRESS, one_block],
            }
            runs = [(name, BLOCKS, argv) for name, argv in variants.items()]
            runs += [(name, 1, argv) for name, argv in single.items()]
            # Loads the programs into the page cache and proves each run succeeds.
            for name, _, argv in runs:
                check_once(name, argv)

            wall = {(name, blocks): [] for name, blocks, _ in runs}
            cpu = {(name, blocks): [] for name, blocks, _ in runs}
            load_before = cpu_times()
            for _ in range(args.rounds):
                for name, blocks, argv in runs:
                    seconds, cpu_seconds = check_once(name, argv)
                    wall[name, blocks].append(seconds * 1000)
                    cpu[name, blocks].append(cpu_seconds * 1000)
            busy = busy_fractions(load_before, cpu_times())

            allocations = {}
            if not args.no_allocations:
                for name, argv in variants.items():
                    allocations[name] = heap_allocations(argv)
        finally:
            device.terminate()
            device.wait()

    report(args, wall, cpu, busy, allocations, os.path.dirname(ledger))


def report(args, wall, cpu, busy, allocations, ledger_folder):
    median = {key: statistics.median(values) for key, values in wall.items()}
    print(f"whole process (spawn to exit), client and device on CPU {args.cpu}, "
          f"{args.rounds} rounds, variants interleaved")
    # The process's own CPU time (user and system; the device's is not in
    # it) moves much less than the wall time when something else loads the
    # machine.
    print(f"{'variant':<8}{'blocks':>7}{'median ms':>11}{'min ms':>9}{'max ms':>9}{'own CPU ms':>12}")
    for name, blocks in wall:
        values = wall[name, blocks]
        print(f"{name:<8}{blocks:>7}{median[name, blocks]:>11.1f}{min(values):>9.1f}{max(values):>9.1f}"
              f"{statistics.median(cpu[name, blocks]):>12.1f}")
    print()
    raw = median["raw", BLOCKS]
    for name in ("text", "json"):
        full = median[name, BLOCKS]
        print(f"{name}/raw, {BLOCKS} blocks: {full / raw:.3f} ({full - raw:+.1f} ms); goal: at most {GOAL_RATIO}")
    for blocks in (BLOCKS, 1):
        extra = median["ledger", blocks] - median["text", blocks]
        print(f"ledger-text, {blocks} block{'s' if blocks > 1 else ''}: {extra:+.1f} ms "
              f"(ledger in {ledger_folder}); goal: at most {LEDGER_GOAL_MS} ms")
    print(f"per block, from the {BLOCKS}-block and the 1-block medians:")
    for name in ("raw", "text", "json", "ledger"):
        per_block = (median[name, BLOCKS] - median[name, 1]) * 1000 / (BLOCKS - 1)
        print(f"  {name:<6}{per_block:7.2f} us   (fixed: {median[name, 1]:.1f} ms)")
    others = ", ".join(f"CPU {number} {fraction:.0%}" for number, fraction in sorted(busy.items()))
    print(f"busy during the rounds, all processes: {others}")
    for name, counted in allocations.items():
        if counted is None:
            print(f"heap allocations, {name}: not counted (no valgrind, or the run under it failed)")
        else:
            print(f"heap allocations, {name}: {counted[0]} ({counted[1]} bytes), one run under valgrind")


if __name__ == "__main__":
    main()
