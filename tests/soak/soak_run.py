"""What the soaks share: their command line, the programs under test, and the
figures of a long-running process that must stay flat."""

import argparse
import os
import random
import sys
import time
from dataclasses import dataclass


def arguments(description, full_rounds):
    """--rounds (the full soak by default; CTest runs a tenth) and --seed
    (printed, so that a failing soak can be run again as it was)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--rounds", type=int, default=full_rounds,
                        help=f"how many rounds (default {full_rounds}, the full soak)")
    parser.add_argument("--seed", type=int, default=None, help="the random choices' seed")
    options = parser.parse_args()
    if options.seed is None:
        options.seed = random.SystemRandom().randrange(1 << 32)
    print(f"{os.path.basename(sys.argv[0])}: {options.rounds} rounds, --seed {options.seed}",
          flush=True)
    return options


def conclude(problems, seed, all_right):
    """Prints the first problems and ends with the seed that repeats them, or
    says `all_right`."""
    for problem in problems[:20]:
        print("FAULT " + problem)
    if problems:
        sys.exit(f"{len(problems)} faults (--seed {seed})")
    print(all_right)


def program(variable):
    path = os.environ.get(variable, "")
    if not os.access(path, os.X_OK):
        sys.exit(f"{variable} must name the built program, not {path!r}")
    return path


@dataclass(frozen=True)
class Figures:
    """A process's open descriptors, threads and resident memory."""
    descriptors: int
    threads: int
    resident_kib: int

    def __str__(self):
        return f"{self.descriptors} descriptors, {self.threads} threads, {self.resident_kib} KiB resident"


def figures(pid):
    with open(f"/proc/{pid}/status") as status:
        resident = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return Figures(len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task")), resident)


def settled_figures(pid, baseline, limit_s=5):
    """The figures once the descriptors and threads of the connections that
    just ended are gone (a connection's thread ends a moment after its
    client): the last reading when they never get back to `baseline`."""
    deadline = time.monotonic() + limit_s
    while True:
        now = figures(pid)
        if (now.descriptors, now.threads) <= (baseline.descriptors, baseline.threads) \
                or time.monotonic() > deadline:
            return now
        time.sleep(0.02)


def check_flat(readings, resident_growth_kib):
    """`readings`: (round, Figures), the first the baseline. Descriptors and
    threads come back to the baseline; resident memory grows no more than
    `resident_growth_kib` from the half-way reading to the last (before, the
    allocator's arenas fill up). Returns the faults found, as text."""
    faults = []
    base = readings[0][1]
    for round_, now in readings[1:]:
        if (now.descriptors, now.threads) != (base.descriptors, base.threads):
            faults.append(f"after round {round_}: {now}, at the start {base}")
    middle = readings[len(readings) // 2]
    growth = readings[-1][1].resident_kib - middle[1].resident_kib
    if growth > resident_growth_kib:
        faults.append(f"resident memory grew by {growth} KiB from round {middle[0]} "
                      f"to round {readings[-1][0]}")
    return faults
