"""The emulator, long-running: one korvane-devsim process serves update after
update (random image lengths up to the largest, a random fault from its whole
list in a third of them), and stays as it was.

Each worker updates devices of its own (a good one and one for each fault
and block the fault hits), so that runs waiting out a limit (silent,
unresponsive) go on beside the others. Every run's verdict is checked
against its fault, every good update's image against the file, every failed
one's against what the run reported as acknowledged; the emulator's open
descriptors, threads and resident memory are read at rounds 0, a quarter, a
half and the end, each time with no connection open.

    emulator_soak.py [--rounds N] [--seed S]     (full soak: 2000 rounds)
"""

import json
import os
import random
import subprocess
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import devsim_fixture
import namespaces
import soak_run
from korvane_product import BLOCK_BYTES, MAX_IMAGE_BYTES

FULL_ROUNDS = 2000
WORKERS = 16
RUN_LIMIT_S = 60
# From the half-way reading to the end: room for the allocator's arenas of
# the workers' connections, each holding up to a largest image, settling;
# far below what keeping one image of each update would take.
RESIDENT_GROWTH_KIB = 8192


@dataclass(frozen=True)
class Fault:
    kind: str       # the emulator's name for it, "none" for a good device
    block: str      # where it hits: "1", "1000" (a middle one) or "last"; "" for no block
    cause: str      # the run's JSON cause when it hits

    def hits(self, length):
        """The block it hits in an image of `length` bytes, None when it
        hits none and the update succeeds."""
        blocks = -(-length // BLOCK_BYTES)
        if self.block == "last":
            # A full block ending a smaller image cannot be told from any other.
            return blocks if length % BLOCK_BYTES or length == MAX_IMAGE_BYTES else None
        return int(self.block) if int(self.block) <= blocks else None


GOOD = Fault("none", "", "")
FAULTS = (
    Fault("refuse", "", "refused"),
    Fault("unresponsive", "", "connect-timeout"),
    *(Fault(kind, block, cause)
      for kind, cause in (("close", "closed"), ("split", "answer-length"),
                          ("wrong-token", "wrong-token"), ("short", "answer-length"),
                          ("long", "answer-length"), ("silent", "no-answer"))
      for block in ("1", "1000", "last")),
)
DEVICES = (GOOD, *FAULTS)


def address(worker, device):
    return f"127.0.{worker + 1}.{device + 1}"


class EmulatorLog:
    """The emulator's notes, read as they come: how many images it has
    written to each path."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.written = {}
        self.violations = []
        self.lock = threading.Lock()

    def writes(self, path):
        with self.lock:
            with open(self.path, errors="replace") as log:
                log.seek(self.offset)
                text = log.read()
            complete = text[:text.rfind("\n") + 1]
            self.offset += len(complete.encode(errors="replace"))
            for line in complete.splitlines():
                if "violation" in line:
                    self.violations.append(line)
                elif " bytes written to " in line:
                    target = line.rsplit(" bytes written to ", 1)[1]
                    self.written[target] = self.written.get(target, 0) + 1
            return self.written.get(path, 0)


class Soak:
    def __init__(self, options, workdir):
        self.random = random.Random(options.seed)
        self.workdir = workdir
        self.client = soak_run.program("KORVANE_DIRECT")
        self.images = os.path.join(workdir, "images")
        self.log = EmulatorLog(os.path.join(workdir, "devsim.log"))
        self.failures = []

    def emulator_args(self):
        args = ["--output-dir", self.images, "--idle-limit", "0"]
        for worker in range(WORKERS):
            args += ["--bind", f"{address(worker, 0)}-{address(worker, len(DEVICES) - 1)}"]
            for index, fault in enumerate(DEVICES):
                if fault is not GOOD:
                    plan = fault.kind + (f":{fault.block}" if fault.block else "")
                    args += ["--device-fault", f"{address(worker, index)}={plan}"]
        return args

    def plan(self, round_):
        """Round `round_`'s image length and device (drawn up front, so that
        the seed alone decides them whatever order the workers take)."""
        length = self.random.randint(1, MAX_IMAGE_BYTES)
        device = self.random.randrange(1, len(DEVICES)) if self.random.random() < 1 / 3 else 0
        return round_, length, device, self.random.randrange(1 << 32)

    def update(self, worker, plan):
        round_, length, device, content_seed = plan
        fault = DEVICES[device]
        target = address(worker, device)
        data = random.Random(content_seed).randbytes(length)
        path = os.path.join(self.workdir, f"image-{worker}.bin")
        with open(path, "wb") as image:
            image.write(data)
        received_path = os.path.join(self.images, f"{target}.bin")
        writes_before = self.log.writes(received_path)
        done = subprocess.run([self.client, "--json", "--device", target, path], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_LIMIT_S)
        result = json.loads(done.stdout.decode().splitlines()[-1])
        hit = None if fault is GOOD else (fault.hits(length) if fault.block else 0)
        what = f"round {round_}: {length} bytes to {target} ({fault.kind} {fault.block})"
        if hit is None:
            expected = (0, True, None, None)
        elif hit == 0:
            expected = (3, False, fault.cause, None)
        else:
            expected = (1, False, fault.cause, hit)
        got = (done.returncode, result["ok"], result["cause"], result["block"])
        if got != expected:
            self.failures.append(f"{what}: {got}, expected {expected}; {done.stderr.decode()[-300:]}")
            return
        if hit == 0:
            return  # no connection, nothing written
        # The emulator writes the image once it sees the connection end.
        deadline = time.monotonic() + 10
        while self.log.writes(received_path) == writes_before:
            if time.monotonic() > deadline:
                self.failures.append(f"{what}: the emulator never wrote {received_path}")
                return
            time.sleep(0.005)
        with open(received_path, "rb") as image:
            received = image.read()
        acknowledged = length if hit is None else result["bytes"]
        if hit is None and received != data:
            self.failures.append(f"{what}: received {len(received)} bytes unlike the file")
        elif hit is not None and (received != data[:len(received)] or len(received) < acknowledged):
            self.failures.append(f"{what}: received {len(received)} bytes, acknowledged "
                                 f"{acknowledged}, not the file's start")

    def run(self, rounds):
        checkpoints = sorted({0, rounds // 4, rounds // 2, rounds})
        plans = [self.plan(round_) for round_ in range(1, rounds + 1)]
        with devsim_fixture.Devsim(soak_run.program("KORVANE_DEVSIM"), self.workdir,
                                   *self.emulator_args(), once=False, output=False,
                                   log=self.log.path) as devsim:
            pid = devsim.process.pid
            readings = [(0, soak_run.figures(pid))]
            print(f"round 0: {readings[0][1]}", flush=True)
            started = time.monotonic()
            for first, last in zip(checkpoints, checkpoints[1:]):
                batch = plans[first:last]
                with ThreadPoolExecutor(WORKERS) as pool:
                    # A worker's updates one after the other: its devices see one client at a time.
                    list(pool.map(lambda worker: [self.update(worker, plan)
                                                  for plan in batch[worker::WORKERS]],
                                  range(WORKERS)))
                readings.append((last, soak_run.settled_figures(pid, readings[0][1])))
                print(f"round {last}: {readings[-1][1]} ({time.monotonic() - started:.0f} s)", flush=True)
            status, _ = devsim.stop()
        self.log.writes("")
        faults = self.failures + self.log.violations + soak_run.check_flat(readings, RESIDENT_GROWTH_KIB)
        if status != 0:
            faults.append(f"the emulator ended with status {status}")
        kinds = {}
        for _, _, device, _ in plans:
            kinds[DEVICES[device].kind] = kinds.get(DEVICES[device].kind, 0) + 1
        print("updates by fault: " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())))
        return faults


def main():
    namespaces.on_private_loopback()
    options = soak_run.arguments(__doc__.splitlines()[0], FULL_ROUNDS)
    with tempfile.TemporaryDirectory(prefix="korvane-soak-") as workdir:
        faults = Soak(options, workdir).run(options.rounds)
    soak_run.conclude(faults, options.seed, "every verdict right, every image right, the emulator flat")


if __name__ == "__main__":
    main()
