"""The emulator as a fleet: several devices in one process, each on an
address of its own, with its own image and its own fault, all served at the
same time; and which of them answer a discovery search."""

import functools
import os
import random
import resource
import socket
import subprocess
from concurrent.futures import ThreadPoolExecutor

import devsim_fixture
import harness
import wire
from harness import DEVSIM, DIRECT_EDITION, DISCOVERY_EDITION
from runs import run_client
from wire import SEARCH_PORT, Searcher


class Fleet(devsim_fixture.Devsim):
    """The emulator on `args`, each device's image in images/ADDR.bin, its
    messages in stderr."""

    def __init__(self, workdir, *args, once=False, descriptors=None):
        self.images = os.path.join(workdir, "images")

        def limit_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (descriptors, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

        super().__init__(DEVSIM, workdir, "--output-dir", self.images, *args, once=once, output=False,
                         popen=functools.partial(subprocess.Popen,
                                                 preexec_fn=limit_descriptors if descriptors else None))

    def image(self, address):
        """What the device at `address` received, None when it wrote nothing."""
        path = os.path.join(self.images, f"{address}.bin")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as image:
            return image.read()


def images(count, seed):
    """`count` images of different lengths, none a whole number of blocks."""
    generator = random.Random(seed)
    return [generator.randbytes(1000 + 300 * k) for k in range(count)]


class Updates(harness.TestCase):
    def update_all(self, targets):
        """korvane-direct runs, all started at once, of each (address, path)."""
        with ThreadPoolExecutor(len(targets)) as pool:
            return list(pool.map(lambda target: run_client(DIRECT_EDITION, target[1],
                                                           device=target[0]), targets))

    def test_each_device_takes_its_own_image_while_the_others_take_theirs(self):
        addresses = [f"127.0.0.{n}" for n in range(10, 14)]
        paths = [self.write_file(f"{address}.fw", image)
                 for address, image in zip(addresses, images(len(addresses), 1))]
        with Fleet(self.workdir, "--bind", "127.0.0.10-127.0.0.13", once=True) as fleet:
            runs = self.update_all(list(zip(addresses, paths)))
            # Ends by itself once every device has taken its connection.
            status, stderr = fleet.wait(timeout=20)
        self.assertEqual(status, 0, stderr)
        self.assertEqual([run.status for run in runs], [0] * len(addresses))
        for address, path in zip(addresses, paths):
            with open(path, "rb") as image:
                self.assertEqual(fleet.image(address), image.read(), address)
        self.assertEqual(sorted(os.listdir(fleet.images)), [f"{a}.bin" for a in addresses])

    def test_a_stuck_device_holds_up_no_other(self):
        """Each case holds the device at .20 up its own way, then updates the
        one at .21."""
        image = images(1, 2)[0]
        path = self.write_file("fw.bin", image)

        def answer_never_comes(stuck):
            stuck.send(wire.block_message(0, image[:128]))

        def message_never_ends(stuck):
            stuck.send(wire.block_message(0, image[:128])[:100])

        cases = (
            ("silent", ("--device-fault", "127.0.0.20=silent"), answer_never_comes),
            ("split answer with a long pause",
             ("--device-fault", "127.0.0.20=split", "--split-pause-ms", "4000"),
             answer_never_comes),
            ("half a message", (), message_never_ends),
        )
        for name, args, hold_up in cases:
            with self.subTest(name):
                with Fleet(self.workdir, "--bind", "127.0.0.20-127.0.0.21", *args) as fleet:
                    with socket.create_connection(("127.0.0.20", 9600), timeout=5) as stuck:
                        hold_up(stuck)
                        fleet.expect("connection from")
                        run = run_client(DIRECT_EDITION, path, device="127.0.0.21")
                    fleet.stop()
                self.assertEqual(run.status, 0)
                self.assertLess(run.seconds, 3)
                self.assertEqual(fleet.image("127.0.0.21"), image)

    def test_each_device_plays_its_own_fault(self):
        image = images(1, 3)[0][:300]  # blocks of 128, 128 and 44 bytes
        path = self.write_file("fw.bin", image)
        # (address, its own fault if any, the client's exit status, the image it leaves)
        cases = (
            ("127.0.0.30", None, 1, image[:256]),  # the fleet's: closed at block 2
            ("127.0.0.31", "wrong-token:last", 1, image),
            ("127.0.0.32", "refuse", 3, None),
            ("127.0.0.33", "none", 0, image),
        )
        own_faults = [arg for address, fault, _, _ in cases if fault
                      for arg in ("--device-fault", f"{address}={fault}")]
        with Fleet(self.workdir, "--bind", "127.0.0.30-127.0.0.34", "--fault", "close",
                   "--fault-block", "2", *own_faults,
                   "--device-fault", "127.0.0.34=unresponsive") as fleet:
            runs = self.update_all([(address, path) for address, _, _, _ in cases])
            attempt = socket.socket()
            attempt.settimeout(1.5)  # past the first SYN's retransmission
            with attempt, self.assertRaises(TimeoutError):  # neither refused nor accepted
                attempt.connect(("127.0.0.34", 9600))
            status, stderr = fleet.stop()
        self.assertEqual(status, 0, stderr)
        for (address, fault, exit_status, left), run in zip(cases, runs):
            with self.subTest(address=address, fault=fault):
                self.assertEqual(run.status, exit_status)
                self.assertEqual(fleet.image(address), left)
        self.assertIn("refused a connection from 127.0.0.1:", stderr)
        self.assertIn("ignored a connection attempt from 127.0.0.1:", stderr)
        self.assertEqual(fleet.image("127.0.0.34"), None)

    def test_a_thousand_devices_start_under_a_low_descriptor_limit(self):
        # A socket for each device's port and one for its discovery: more
        # than the usual soft limit of 1024 descriptors.
        if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 4096:
            self.skipTest("the hard limit on descriptors is below what 1024 devices need")
        image = images(1, 4)[0]
        path = self.write_file("fw.bin", image)
        with Fleet(self.workdir, "--bind", "127.0.4.0-127.0.7.255", "--discovery", "--quiet",
                   descriptors=256) as fleet:
            run = run_client(DIRECT_EDITION, path, device="127.0.7.255")
            self.assertEqual(fleet.stop(), (0, ""))
        self.assertEqual(run.status, 0)
        self.assertEqual(fleet.image("127.0.7.255"), image)

    def test_options_that_make_no_fleet_are_refused(self):
        cases = (
            (("--bind", "127.0.0.2-127.0.0.1"), "bad value for --bind: 127.0.0.2-127.0.0.1"),
            (("--bind", "127.0.0.0-127.0.4.0"), "more than 1024 devices"),
            (("--bind", "127.0.0.0-127.0.3.255", "--bind", "127.0.4.0"),
             "more than 1024 devices"),
            (("--bind", "127.0.0.1-127.0.0.3", "--bind", "127.0.0.2", "--output-dir", "x"),
             "--bind gives 127.0.0.2 twice"),
            (("--bind", "127.0.0.1-127.0.0.2"), "several devices need --output-dir"),
            (("--bind", "127.0.0.1-127.0.0.2", "--output-dir", "x", "--output", "y"),
             "--output and --output-dir do not go together"),
            (("--device-fault", "127.0.0.2=close"), "--device-fault names 127.0.0.2, which no"),
            (("--device-fault", "127.0.0.1=close", "--device-fault", "127.0.0.1=short"),
             "--device-fault gives 127.0.0.1 twice"),
            (("--device-fault", "127.0.0.1"), "bad value for --device-fault"),
            (("--device-fault", "127.0.0.1=loud"), "bad value for --device-fault"),
            (("--device-fault", "127.0.0.1=close:0"), "bad value for --device-fault"),
            (("--device-fault", "127.0.0.1=unresponsive", "--once"),
             "--once does not go with an unresponsive device"),
            (("--search-window-ms", "-1"), "bad value for --search-window-ms"),
        )
        for args, why in cases:
            with self.subTest(args=args):
                done = subprocess.run([DEVSIM, *args], capture_output=True, timeout=5,
                                      cwd=self.workdir)
                self.assertEqual(done.returncode, 64)
                first_line = done.stderr.decode().partition("\n")[0]
                self.assertTrue(first_line.startswith(f"korvane-devsim: {why}"), first_line)


class Discovery(harness.TestCase):
    def test_a_search_is_answered_by_each_device_it_is_meant_for(self):
        log = os.path.join(self.workdir, "udp.log")
        fleet_args = ("--bind", "127.0.0.40-127.0.0.42", "--discovery", "--udp-log", log)
        # (the search's destination, the devices that answer it)
        cases = (
            ("255.255.255.255", ["127.0.0.40", "127.0.0.41", "127.0.0.42"]),
            ("127.0.0.41", ["127.0.0.41"]),
            ("127.0.0.1", []),  # no device's address
        )
        with Fleet(self.workdir, *fleet_args) as fleet, Searcher() as searcher:
            port = searcher.port
            for destination, answering in cases:
                with self.subTest(destination):
                    self.assertEqual(searcher.search(destination), answering)
            self.assertEqual(fleet.stop()[0], 0)
        with open(log) as datagrams:
            logged = datagrams.read().splitlines()
        self.assertEqual(logged, [
            f"127.0.0.1:{port} -> {destination}:{SEARCH_PORT} 255 ok"
            + (" answered by " + " ".join(answering) if answering else "")
            for destination, answering in cases])

    def test_emulators_side_by_side_each_see_every_search(self):
        image = images(1, 5)[0]
        path = self.write_file("fw.bin", image)
        workdirs = [os.path.join(self.workdir, name) for name in ("one", "two")]
        for workdir in workdirs:
            os.mkdir(workdir)
        with Fleet(workdirs[0], "--bind", "127.0.0.50", "--discovery") as one, \
                Fleet(workdirs[1], "--bind", "127.0.0.51-127.0.0.52", "--discovery") as two, \
                Searcher() as searcher:
            self.assertEqual(searcher.search(), ["127.0.0.50", "127.0.0.51", "127.0.0.52"])
            self.assertEqual(searcher.search("127.0.0.50"), ["127.0.0.50"])
            self.assertEqual(searcher.search("127.0.0.52"), ["127.0.0.52"])
            run = run_client(DISCOVERY_EDITION, path, device=None)
            self.assertEqual(one.stop()[0], 0)
            self.assertEqual(two.stop()[0], 0)
        self.assertEqual(run.status, 0)
        # The one that answered first, and no other.
        landed = [fleet.image(address) for fleet, address in
                  ((one, "127.0.0.50"), (two, "127.0.0.51"), (two, "127.0.0.52"))]
        self.assertEqual(sorted(landed, key=lambda found: found is None), [image, None, None])

    def test_a_broadcast_is_answered_by_the_devices_on_the_network_it_came_in_on(self):
        # Two more networks beside loopback, each on one end of a veth pair:
        # a broadcast sent out through one end comes back in on that end.
        networks = (("kv-fleet-a", "10.1.0"), ("kv-fleet-b", "10.2.0"))
        subprocess.run(["ip", "link", "add", networks[0][0], "type", "veth", "peer", "name",
                        networks[1][0]], check=True)
        for interface, prefix in networks:
            subprocess.run(["ip", "link", "set", interface, "up"], check=True)
            for host in (1, 10, 11):
                subprocess.run(["ip", "addr", "add", f"{prefix}.{host}/24", "dev", interface],
                               check=True)
        # (the searcher's address, its interface, the devices that answer)
        cases = (
            ("127.0.0.1", None, ["127.0.0.60"]),
            ("10.1.0.1", "kv-fleet-a", ["10.1.0.10", "10.1.0.11"]),
            ("10.2.0.1", "kv-fleet-b", ["10.2.0.10"]),
        )
        with Fleet(self.workdir, "--bind", "10.1.0.10-10.1.0.11", "--bind", "10.2.0.10",
                   "--bind", "127.0.0.60", "--discovery") as fleet:
            for address, interface, answering in cases:
                with self.subTest(interface or "lo"), Searcher(address, interface) as searcher:
                    self.assertEqual(searcher.search(), answering)
            self.assertEqual(fleet.stop()[0], 0)


if __name__ == "__main__":
    harness.main()
