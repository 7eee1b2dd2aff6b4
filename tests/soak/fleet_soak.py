"""A fleet, long-running: one korvane-direct updates 256 devices of one
emulator, round after round, with a random fault on a tenth of them.

Each round starts an emulator with new faults and a new image; every
device's result must match its fault, every updated device hold the file,
every failed one the start of it (at least what the run reported as
acknowledged), and once the run has ended no connection is left open and
the emulator is back to the descriptors and threads it started with.

    fleet_soak.py [--rounds N] [--seed S]     (full soak: 5 rounds)
"""

import ipaddress
import json
import os
import random
import subprocess
import tempfile
import time

import devsim_fixture
import namespaces
import soak_run
from korvane_product import BLOCK_BYTES

FULL_ROUNDS = 5
DEVICES = 256
FIRST = ipaddress.IPv4Address("127.2.0.1")
MAX_LENGTH = 65536
RUN_LIMIT_S = 120
# kind: (the run's JSON cause, the summary's word); refuse and unresponsive hit before any block.
KINDS = {
    "refuse": ("refused", "not-reached"),
    "unresponsive": ("connect-timeout", "not-reached"),
    "close": ("closed", "failed"),
    "split": ("answer-length", "failed"),
    "wrong-token": ("wrong-token", "failed"),
    "short": ("answer-length", "failed"),
    "long": ("answer-length", "failed"),
    "silent": ("no-answer", "failed"),
}
EXIT_STATUS = {"updated": 0, "failed": 1, "not-reached": 3}
# The worst result decides the exit status: a device that may hold part of
# the image is worse than one that got nothing.
SEVERITY = {"updated": 0, "not-reached": 1, "failed": 2}


def addresses():
    return [str(FIRST + k) for k in range(DEVICES)]


def plan_faults(generator, length):
    """A tenth of the devices, each with a fault at a block its image has:
    {address: (kind, block or None)}."""
    blocks = -(-length // BLOCK_BYTES)
    faults = {}
    for target in generator.sample(addresses(), DEVICES // 10):
        kind = generator.choice(sorted(KINDS))
        block = None if kind in ("refuse", "unresponsive") else generator.randint(1, blocks)
        faults[target] = (kind, block)
    return faults


def check_round(round_, data, faults, done, fleet_images):
    """The faults of round `round_`'s results, as text."""
    problems = []
    events = [json.loads(line) for line in done.stdout.decode().splitlines()]
    results = {e["device"]: e for e in events if e["event"] == "result"}
    summary = events[-1]
    worst = "updated"
    for target in addresses():
        kind, block = faults.get(target, (None, None))
        cause, word = KINDS[kind] if kind else (None, "updated")
        worst = max(worst, word, key=SEVERITY.get)
        result = results.get(target)
        got = None if result is None else (summary["results"].get(target), result["cause"],
                                           result["block"])
        if got != (word, cause, block):
            problems.append(f"round {round_}: {target} ({kind} at {block}): {got}, expected "
                            f"{(word, cause, block)}")
            continue
        received = fleet_images.get(target)
        if kind is None and received != data:
            problems.append(f"round {round_}: {target} holds {len(received or b'')} bytes, not the file")
        elif block is not None and (received is None or received != data[:len(received)]
                                    or len(received) < result["bytes"]):
            problems.append(f"round {round_}: {target} holds {len(received or b'')} bytes, "
                            f"acknowledged {result['bytes']}")
    if done.returncode != EXIT_STATUS[worst]:
        problems.append(f"round {round_}: exit status {done.returncode}, expected {EXIT_STATUS[worst]}")
    return problems


def connections_open():
    """The TCP connections of this namespace still open (a closed one waiting
    out TIME-WAIT is closed)."""
    shown = subprocess.run(["ss", "-Htn", "state", "connected", "exclude", "time-wait"], capture_output=True, text=True,
                           check=True).stdout
    return sorted(" ".join(line.split()) for line in shown.splitlines() if line.strip())


def run_round(round_, generator, workdir, client, devsim_program):
    data = generator.randbytes(generator.randint(1, MAX_LENGTH))
    faults = plan_faults(generator, len(data))
    image_path = os.path.join(workdir, "image.bin")
    with open(image_path, "wb") as image:
        image.write(data)
    list_path = os.path.join(workdir, "devices.txt")
    with open(list_path, "w") as listing:
        listing.write("\n".join(addresses()) + "\n")
    images = os.path.join(workdir, f"images-{round_}")
    args = ["--output-dir", images, "--idle-limit", "0",
            "--bind", f"{addresses()[0]}-{addresses()[-1]}"]
    for target, (kind, block) in faults.items():
        args += ["--device-fault", f"{target}={kind}" + (f":{block}" if block else "")]
    log = os.path.join(workdir, f"devsim-{round_}.log")
    with devsim_fixture.Devsim(devsim_program, workdir, *args, once=False, output=False,
                               quiet=True, log=log) as devsim:
        pid = devsim.process.pid
        before = soak_run.figures(pid)
        # The unresponsive devices' accept queues hold the emulator's own connections.
        open_before = connections_open()
        started = time.monotonic()
        done = subprocess.run([client, "--json", "--devices-from", list_path, image_path],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_LIMIT_S)
        took = time.monotonic() - started
        after = soak_run.settled_figures(pid, before)
        left_open = sorted(set(connections_open()) - set(open_before))
        # Every connection has ended, so every image it wrote is there.
        status, violations = devsim.stop()
    fleet_images = {}
    for name in os.listdir(images):
        with open(os.path.join(images, name), "rb") as image:
            fleet_images[name[:-len(".bin")]] = image.read()
    problems = check_round(round_, data, faults, done, fleet_images)
    if (after.descriptors, after.threads) != (before.descriptors, before.threads):
        problems.append(f"round {round_}: the emulator had {before} before the run, {after} after")
    if left_open:
        problems.append(f"round {round_}: connections left open: {left_open[:3]}")
    if status != 0 or violations.strip():
        problems.append(f"round {round_}: emulator status {status}: {violations.strip()[-300:]}")
    kinds = sorted(kind for kind, _ in faults.values())
    print(f"round {round_}: {len(data)} bytes to {DEVICES} devices in {took:.1f} s, exit "
          f"{done.returncode}; emulator {after}; faults: {', '.join(kinds)}", flush=True)
    return problems


def main():
    namespaces.on_private_loopback()
    options = soak_run.arguments(__doc__.splitlines()[0], FULL_ROUNDS)
    generator = random.Random(options.seed)
    client = soak_run.program("KORVANE_DIRECT")
    devsim_program = soak_run.program("KORVANE_DEVSIM")
    problems = []
    with tempfile.TemporaryDirectory(prefix="korvane-soak-") as workdir:
        for round_ in range(1, options.rounds + 1):
            problems += run_round(round_, generator, workdir, client, devsim_program)
    soak_run.conclude(problems, options.seed, "every device's result right, nothing left open")


if __name__ == "__main__":
    main()
