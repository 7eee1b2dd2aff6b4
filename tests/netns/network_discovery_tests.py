"""The search across two networks: `korvane --scan`, `--interface` and
`--one-device` in the host namespace of two_networks.TwoNetworks, against an
emulator in each device's namespace and a device that answers late. One fresh
network per row of CASES.

Usage (as root): network_discovery_tests.py --korvane PATH --devsim PATH
"""

import argparse
import dataclasses
import json
import os
import re
import signal
import subprocess
import sys
import time

import testnet
from testnet import HOST
from two_networks import (A1, A2, ADDRESSES, ALL_HOST_INTERFACES, B1, DEVICES, DOWN, LATE, NO_IPV4,
                          POINT_TO_POINT, TwoNetworks, interface_of)

TIME_LIMIT_SECONDS = 60  # the CTest TIMEOUT is above this
PROGRAM_LIMIT_SECONDS = 10
IMAGE_BYTES = 1000
HERE = os.path.dirname(os.path.abspath(__file__))

# How late the late device answers: after the 1 s wait most rows use, inside
# the default one; and, for --one-device, inside the 500 ms it waits for others.
AFTER_SHORT_WAIT_MS = 1300
WITHIN_ONE_DEVICE_WAIT_MS = 200
# How far past its wait a scan may end: starting the program, listing the
# interfaces, printing.
WAIT_MARGIN_SECONDS = 0.5
# A client that connected to an emulator started with --once makes it end;
# this long is given to it to notice the connection's end.
CONNECTION_GRACE_SECONDS = 0.3

# What the emulator answers with ("korvane-devsim"), and what late_answerer.py does.
EMULATOR_ANSWER_BYTES = 14
LATE_ANSWER_BYTES = len(b"late answer")
# a2 answers with three datagrams, so that a host listed twice shows; b1
# answers with an empty datagram, which counts as an answer.
DEVSIM_OPTIONS = {A1: (), A2: ("--udp-fault", "several"), B1: ("--udp-fault", "empty")}
ANSWER_BYTES = {A1: EMULATOR_ANSWER_BYTES, A2: EMULATOR_ANSWER_BYTES, B1: 0, LATE: LATE_ANSWER_BYTES}

NETWORK_A = frozenset([A1, A2])
NETWORK_B = frozenset([B1, LATE])
IMAGE = "IMAGE"  # stands for the image's path in a command line
CHOSEN = "CHOSEN"  # stands for the device the first group of `stderr` names

# The guard's own case: a run killed with SIGKILL leaves its namespaces, which
# the next network of any run must remove, whatever their roles.
KILLED_NETWORK = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
import testnet, two_networks
with testnet.stopping_on_signals(30), two_networks.TwoNetworks() as net:
    print(json.dumps(list(net.namespaces.values())), flush=True)
    time.sleep(600)
"""


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    args: tuple
    exit_status: int
    # A regular expression a line of stderr must match in full. Its groups,
    # if any, are device addresses: together exactly `named`.
    stderr: str
    named: frozenset = frozenset()
    # The devices whose emulator must have seen a search; the others must not.
    searched: frozenset = frozenset()
    # With --scan: the devices on stdout, each once, with its interface,
    # answer length and time.
    listed: frozenset = None
    late_ms: int = AFTER_SHORT_WAIT_MS
    # The run ends after this many seconds, and within WAIT_MARGIN_SECONDS.
    waits: float = None
    # Where the image lands: a device, CHOSEN, or a set of devices (a fleet).
    # None: no device gets the image, nor a connection.
    image_at: object = None
    # The devices answer at the same moment, before the client reads the
    # first answer. An update takes in only the answers there already are.
    at_once: bool = False


def usage_error(interface, why, update=False):
    args = (("--interface", interface, IMAGE) if update else ("--scan", "--interface", interface))
    return Case(f"{'an update' if update else 'a scan'} on {why} is a usage error that names it",
                args, 64, rf"korvane: --interface: .*'{re.escape(interface)}'.*")


USING = r"2 devices answered: using (\S+); also (\S+) \(use --device to choose\)"
TWO_OR_MORE = r"more than one device answered: (\S+), (\S+) \(use --device to choose one\)"

CASES = [
    # The scan lists exactly the devices that answered within the wait, each once.
    Case("a scan without --interface lists the devices on the default route's network, each once",
         ("--scan", "--wait", "1"),
         0, r"2 devices answered within 1\.0 s", searched=NETWORK_A, listed=NETWORK_A, waits=1.0),
    Case("a scan on kv-b reaches network B only; the late device is left out",
         ("--scan", "--wait", "1", "--interface", "kv-b"), 0, r"1 device answered within 1\.0 s",
         searched=NETWORK_B, listed=frozenset([B1]), waits=1.0),
    Case("a scan on kv-a reaches network A only", ("--scan", "--wait", "1", "--interface", "kv-a"),
         0, r"2 devices answered within 1\.0 s", searched=NETWORK_A, listed=NETWORK_A, waits=1.0),
    Case("a scan on all interfaces reaches both networks, in JSON",
         ("--scan", "--wait", "1", "--interface", "all", "--json"), 0,
         r"3 devices answered within 1\.0 s", searched=NETWORK_A | NETWORK_B,
         listed=frozenset([A1, A2, B1]), waits=1.0),
    Case("a scan of a network without devices finds none after its wait",
         ("--scan", "--wait", "1", "--interface", "kv-c"), 2, r"no device answered within 1\.0 s",
         listed=frozenset(), waits=1.0),
    Case("the default wait of 3 s takes in the late device",
         ("--scan", "--interface", "kv-b"), 0, r"2 devices answered within 3\.0 s",
         searched=NETWORK_B, listed=NETWORK_B, waits=3.0),

    usage_error("kv-nothere", "an unknown interface"),
    usage_error(NO_IPV4, "an interface without IPv4"),
    usage_error(POINT_TO_POINT, "an interface that cannot broadcast"),
    usage_error(DOWN, "an interface that is down"),
    usage_error("kv-nothere", "an unknown interface", update=True),

    Case("an update names both devices that answered, and updates the first", (IMAGE,), 0, USING,
         named=NETWORK_A, searched=NETWORK_A, image_at=CHOSEN, at_once=True),
    Case("--one-device refuses when two devices answer; nothing is sent", ("--one-device", IMAGE), 5,
         TWO_OR_MORE, named=NETWORK_A, searched=NETWORK_A),
    Case("--one-device waits for a device answering 200 ms late, and refuses",
         ("--one-device", "--interface", "kv-b", IMAGE), 5, TWO_OR_MORE, named=NETWORK_B,
         searched=NETWORK_B, late_ms=WITHIN_ONE_DEVICE_WAIT_MS),
    Case("--all updates every device a scan of both networks lists, at once",
         ("--all", "--interface", "all", "--wait", "1", IMAGE), 0, r"3 devices: 3 updated",
         searched=NETWORK_A | NETWORK_B, image_at=frozenset([A1, A2, B1])),
    Case("--one-device updates the only device that answers within its wait",
         ("--one-device", "--interface", "kv-b", IMAGE), 0, rf"updated {IMAGE_BYTES} bytes in .*",
         searched=NETWORK_B, image_at=B1),
]


SCAN_LINE = re.compile(r"(\S+)\s+(\S+)\s+(\d+) bytes\s+(\d+) ms")


def scanned_devices(stdout, as_json):
    """The scan's lines as (address, interface, answer bytes, ms), or a problem."""
    devices = []
    for line in stdout.splitlines():
        if as_json:
            try:
                event = json.loads(line)
            except ValueError:
                return None, f"not JSON: {line!r}"
            if set(event) != {"event", "address", "interface", "answer_bytes", "ms"} or event["event"] != "device":
                return None, f"not a device event: {line!r}"
            devices.append((event["address"], event["interface"], event["answer_bytes"], event["ms"]))
        else:
            match = SCAN_LINE.fullmatch(line)
            if not match:
                return None, f"not a device line: {line!r}"
            devices.append((match[1], match[2], int(match[3]), int(match[4])))
    return devices, None


def check_listed(case, stdout, seconds_waited):
    devices, problem = scanned_devices(stdout, "--json" in case.args)
    if problem:
        return [problem]
    problems = []
    addresses = [d[0] for d in devices]
    expected = {ADDRESSES[device]: device for device in case.listed}
    if sorted(addresses) != sorted(expected):
        problems.append(f"listed {addresses}, expected {sorted(expected)} once each")
    for address, interface, answer_bytes, ms in devices:
        device = expected.get(address)
        if device is None:
            continue
        if interface != interface_of(device):
            problems.append(f"{address} came in on {interface!r}, expected {interface_of(device)}")
        if answer_bytes != ANSWER_BYTES[device]:
            problems.append(f"{address} answered {answer_bytes} bytes, expected {ANSWER_BYTES[device]}")
        earliest = case.late_ms if device == LATE else 0
        if not earliest <= ms <= seconds_waited * 1000:
            problems.append(f"{address} answered at {ms} ms, expected {earliest}-{seconds_waited * 1000:.0f}")
    return problems


def at_once(argv, real_time=False):
    """Two idle devices answer a broadcast at the same moment; emulators on
    a busy machine wait for a processor, one after the other. On one
    processor, at a real-time priority, every emulator answers before the
    client runs again."""
    cpu = str(min(os.sched_getaffinity(0)))
    return (["chrt", "--fifo", "1"] if real_time else []) + ["taskset", "--cpu-list", cpu, *argv]


def start_devices(net, devsim, work, case):
    """The devices' emulators, by device, each with --once so that a connection ends it."""
    emulators = {}
    for device in DEVICES:
        ready = os.path.join(work, f"{device}.ready")
        log = open(os.path.join(work, f"{device}.out"), "w")
        if device == LATE:
            argv = [sys.executable, os.path.join(HERE, "late_answerer.py"), str(case.late_ms), ready]
        else:
            argv = [devsim, "--bind", ADDRESSES[device], "--discovery", "--once",
                    "--output", os.path.join(work, f"{device}.bin"),
                    "--udp-log", os.path.join(work, f"{device}.udp"),
                    "--ready-file", ready, *DEVSIM_OPTIONS[device]]
            if case.at_once:
                argv = at_once(argv, real_time=True)
        with log:
            try:
                emulators[device] = net.start(device, argv, ready_file=ready, stdout=log, stderr=log)
            except RuntimeError as error:
                said = testnet.read_text(log.name).strip()
                raise RuntimeError(f"{error}" + (f": {said}" if said else "")) from None
    return emulators


def searched_devices(work):
    """The emulators that logged a search datagram; the late device cannot
    log, and is left out."""
    return frozenset(d for d in DEVICES
                     if d != LATE and testnet.read_text(os.path.join(work, f"{d}.udp")).strip())


def run_case(case, programs, work):
    """Returns what went wrong (empty when nothing did), and the figures."""
    image = os.path.join(work, "image.bin")
    testnet.write_image(image, IMAGE_BYTES)
    problems = []
    with TwoNetworks() as net:
        emulators = start_devices(net, programs["devsim"], work, case)
        argv = [programs["korvane"], *(image if a == IMAGE else a for a in case.args)]
        if case.at_once:
            argv = at_once(argv)
        started = time.monotonic()
        result = net.run(HOST, argv, timeout=PROGRAM_LIMIT_SECONDS, capture_output=True, text=True)
        seconds = time.monotonic() - started
        if case.image_at is None:
            time.sleep(CONNECTION_GRACE_SECONDS)
            ended = [d for d, p in emulators.items() if d != LATE and p.poll() is not None]
            if ended:
                problems.append(f"the emulators of {ended} ended: the client connected to them")

    if result.returncode != case.exit_status:
        problems.append(f"exit status {result.returncode}, expected {case.exit_status}")
    match = next(filter(None, (re.fullmatch(case.stderr, line) for line in result.stderr.splitlines())), None)
    if not match:
        problems.append(f"no line of stderr matches /{case.stderr}/")
    elif case.named and sorted(match.groups()) != sorted(ADDRESSES[d] for d in case.named):
        problems.append(f"stderr names {match.groups()}, expected {sorted(ADDRESSES[d] for d in case.named)}")
    searched = searched_devices(work)
    expected_searched = case.searched - {LATE}
    if searched != expected_searched:
        problems.append(f"the search reached {sorted(searched)}, expected {sorted(expected_searched)}")
    if case.listed is not None:
        problems += check_listed(case, result.stdout, case.waits or 0)
    if case.waits is not None and not case.waits <= seconds <= case.waits + WAIT_MARGIN_SECONDS:
        problems.append(f"took {seconds:.2f} s, expected {case.waits}-{case.waits + WAIT_MARGIN_SECONDS} s")

    updated = case.image_at
    if updated == CHOSEN:
        updated = next((d for d in DEVICES if match and ADDRESSES[d] == match[1]), None)
    got_image = [d for d in DEVICES
                 if d != LATE and testnet.read_bytes(os.path.join(work, f"{d}.bin")) is not None]
    expected_images = sorted(updated) if isinstance(updated, frozenset) else [updated] if updated else []
    if sorted(got_image) != expected_images:
        problems.append(f"images written by {got_image}, expected {expected_images}")
    for device in got_image:
        if testnet.read_bytes(os.path.join(work, f"{device}.bin")) != testnet.read_bytes(image):
            problems.append(f"{device} received something else than the image")
    for device in DEVICES:
        if "violation" in testnet.read_text(os.path.join(work, f"{device}.out")):
            problems.append(f"the emulator of {device} saw a violation")
    if problems:
        problems.append(f"program stdout: {result.stdout.strip()!r}")
        problems.append(f"program stderr: {result.stderr.strip()!r}")
    figures = (f"setup {net.setup_seconds * 1000:.0f} ms, program {seconds:.2f} s, "
               f"teardown {net.teardown_seconds * 1000:.0f} ms")
    return problems, figures


def guard_holds(work):
    """No command runs outside the test network: the guard refuses every one
    of its namespaces when it expects another, the host holds no interface
    but those the network made, and a killed run's namespaces go."""
    problems = []
    with TwoNetworks() as net:
        own = os.readlink("/proc/self/ns/net")
        for role, name in net.namespaces.items():
            path = os.path.join(testnet.NETNS_DIR, name)
            for expected, must_run in ((own, False), (net._ids[role], True)):
                marker = os.path.join(work, f"{role}.ran")
                try:
                    subprocess.run(["touch", marker], stderr=subprocess.DEVNULL,
                                   preexec_fn=testnet.entering(path, expected, {own}))
                except subprocess.SubprocessError:
                    pass
                if os.path.exists(marker) != must_run:
                    problems.append(f"in {role}, expecting {'its own' if must_run else 'the runner'}'s "
                                    f"namespace, the command {'did not run' if must_run else 'ran'}")
                if os.path.exists(marker):
                    os.remove(marker)
        if net.host_interfaces() != ALL_HOST_INTERFACES:
            problems.append(f"the host namespace holds {sorted(net.host_interfaces())}, "
                            f"expected {sorted(ALL_HOST_INTERFACES)}")

    killed = subprocess.Popen([sys.executable, "-c", KILLED_NETWORK, HERE], stdout=subprocess.PIPE, text=True)
    try:
        left = json.loads(killed.stdout.readline())
    finally:
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        killed.stdout.close()
    with TwoNetworks():
        pass
    problems += [f"namespace {n} of a killed run is still there" for n in left
                 if os.path.exists(os.path.join(testnet.NETNS_DIR, n))]
    return problems, ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--korvane", "--devsim"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    programs = {"korvane": args.korvane, "devsim": args.devsim}

    checks = [(case.name, lambda work, case=case: run_case(case, programs, work)) for case in CASES]
    checks.append(("no command runs outside the test network", guard_holds))
    return testnet.run_checks(checks, TIME_LIMIT_SECONDS)

if __name__ == "__main__":
    sys.exit(main())
