"""The search across two networks: `korvane --scan`, `--interface` and
`--one-device` in the host namespace of two_networks.TwoNetworks, against an
emulator in each device's namespace and a device that answers late. One fresh
network per row of CASES.

Usage (as root), with the programs in the environment: KORVANE_DISCOVERY=PATH
KORVANE_DEVSIM=PATH test_network_discovery.py [unittest options]
"""

import dataclasses
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import namespaces
import case_table
from devsim_fixture import Devsim
from image_files import read_bytes, read_text, write_image
from namespaces import HOST
from two_networks import (A1, A2, ADDRESSES, ALL_HOST_INTERFACES, B1, DEVICES, DOWN, LATE, NO_IPV4,
                          POINT_TO_POINT, TwoNetworks, interface_of)

TIME_LIMIT_SECONDS = 60  # the CTest TIMEOUT is above this
PROGRAM_LIMIT_SECONDS = 10
IMAGE_BYTES = 1000
HERE = os.path.dirname(os.path.abspath(__file__))
KORVANE = os.environ.get("KORVANE_DISCOVERY", "")
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")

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
import namespaces, two_networks
with namespaces.stopping_on_signals(30), two_networks.TwoNetworks() as net:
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
         ("--scan", "--wait", "1", "--interface", "kv-c"), 2,
         r"no device answered within 1\.0 s on kv-c; check the cable, the interface, or name the device "
         r"with --device",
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


def check_listed(test, case, stdout, seconds_waited):
    devices, problem = scanned_devices(stdout, "--json" in case.args)
    test.assertIsNone(problem)
    expected = {ADDRESSES[device]: device for device in case.listed}
    test.assertEqual(sorted(d[0] for d in devices), sorted(expected), "listed, once each")
    for address, interface, answer_bytes, ms in devices:
        device = expected[address]
        test.assertEqual(interface, interface_of(device), f"the interface {address} came in on")
        test.assertEqual(answer_bytes, ANSWER_BYTES[device], f"the length of {address}'s answer")
        earliest = case.late_ms if device == LATE else 0
        test.assertTrue(earliest <= ms <= seconds_waited * 1000,
                        f"{address} answered at {ms} ms, expected {earliest}-{seconds_waited * 1000:.0f}")


def at_once(argv=(), real_time=False):
    """Two idle devices answer a broadcast at the same moment; emulators on
    a busy machine wait for a processor, one after the other. On one
    processor, at a real-time priority, every emulator answers before the
    client runs again."""
    cpu = str(min(os.sched_getaffinity(0)))
    return (["chrt", "--fifo", "1"] if real_time else []) + ["taskset", "--cpu-list", cpu, *argv]


def start_devices(net, work, case):
    """The devices' emulators, by device, each with --once so that a
    connection ends it; the late device is late_answerer.py."""
    emulators = {}
    for device in DEVICES:
        if device == LATE:
            ready = os.path.join(work, f"{device}.ready")
            net.start(device, [sys.executable, os.path.join(HERE, "late_answerer.py"), str(case.late_ms),
                               ready], ready_file=ready)
            continue
        folder = os.path.join(work, device)
        os.mkdir(folder)
        emulators[device] = Devsim(
            DEVSIM, folder, "--bind", ADDRESSES[device], "--discovery",
            "--udp-log", os.path.join(folder, "udp.log"), *DEVSIM_OPTIONS[device],
            log=os.path.join(folder, "devsim.out"), prefix=at_once(real_time=True) if case.at_once else (),
            popen=net.popen(device))
    return emulators


class NetworkDiscovery(case_table.CaseTable):
    cases = CASES

    def check(self, case, work):
        image = os.path.join(work, "image.bin")
        write_image(image, IMAGE_BYTES)
        with TwoNetworks() as net:
            emulators = start_devices(net, work, case)
            argv = [KORVANE, *(image if a == IMAGE else a for a in case.args)]
            if case.at_once:
                argv = at_once(argv)
            started = time.monotonic()
            result = net.run(HOST, argv, timeout=PROGRAM_LIMIT_SECONDS, capture_output=True, text=True)
            seconds = time.monotonic() - started
            if case.image_at is None:
                time.sleep(CONNECTION_GRACE_SECONDS)
                ended = [d for d, e in emulators.items() if e.process.poll() is not None]
                self.assertEqual(ended, [], "the client connected to these emulators")
        said = f"program stdout: {result.stdout.strip()!r}\nprogram stderr: {result.stderr.strip()!r}"

        self.assertEqual(result.returncode, case.exit_status, said)
        match = next(filter(None, (re.fullmatch(case.stderr, line) for line in result.stderr.splitlines())),
                     None)
        self.assertTrue(match, f"no line of stderr matches /{case.stderr}/\n{said}")
        if case.named:
            self.assertEqual(sorted(match.groups()), sorted(ADDRESSES[d] for d in case.named), said)
        # The late device cannot log its searches, and is left out.
        searched = frozenset(d for d in emulators if read_text(os.path.join(work, d, "udp.log")).strip())
        self.assertEqual(searched, case.searched - {LATE}, "the devices the search reached")
        if case.listed is not None:
            check_listed(self, case, result.stdout, case.waits or 0)
        if case.waits is not None:
            self.assertTrue(case.waits <= seconds <= case.waits + WAIT_MARGIN_SECONDS,
                            f"took {seconds:.2f} s, expected {case.waits}-"
                            f"{case.waits + WAIT_MARGIN_SECONDS} s")

        updated = case.image_at
        if updated == CHOSEN:
            updated = next(d for d in DEVICES if ADDRESSES[d] == match[1])
        got_image = sorted(d for d, e in emulators.items() if e.received() is not None)
        expected_images = sorted(updated) if isinstance(updated, frozenset) else [updated] if updated else []
        self.assertEqual(got_image, expected_images, "the devices that wrote an image")
        for device in got_image:
            self.assertEqual(emulators[device].received(), read_bytes(image), f"what {device} received")
        for device, emulator in emulators.items():
            self.assertNotIn("violation", emulator.log_text(), f"the emulator of {device}")
        print(f"{case.name}: setup {net.setup_seconds * 1000:.0f} ms, program {seconds:.2f} s, "
              f"teardown {net.teardown_seconds * 1000:.0f} ms", file=sys.stderr)

    def test_no_command_runs_outside_the_test_network(self):
        """The guard refuses every namespace when it expects another, the host
        holds no interface but those the network made, and a killed run's
        namespaces go."""
        with TwoNetworks() as net, tempfile.TemporaryDirectory() as work:
            own = os.readlink("/proc/self/ns/net")
            for role in net.namespaces:
                for expected, must_run in ((own, False), (net.namespace_id(role), True)):
                    with self.subTest(role=role, must_run=must_run):
                        marker = os.path.join(work, f"{role}.ran")
                        try:
                            guard = namespaces.entering(net.namespace_path(role), expected, {own})
                            subprocess.run(["touch", marker], stderr=subprocess.DEVNULL, preexec_fn=guard)
                        except subprocess.SubprocessError:
                            pass
                        self.assertEqual(os.path.exists(marker), must_run)
                        if os.path.exists(marker):
                            os.remove(marker)
            self.assertEqual(net.host_interfaces(), ALL_HOST_INTERFACES)

        killed = subprocess.Popen([sys.executable, "-c", KILLED_NETWORK, HERE], stdout=subprocess.PIPE,
                                  text=True)
        try:
            left = json.loads(killed.stdout.readline())
        finally:
            killed.send_signal(signal.SIGKILL)
            killed.wait()
            killed.stdout.close()
        with TwoNetworks():
            pass
        self.assertEqual([n for n in left if os.path.exists(os.path.join(namespaces.NETNS_DIR, n))], [],
                         "the namespaces of a killed run")


if __name__ == "__main__":
    namespaces.main(TIME_LIMIT_SECONDS)
