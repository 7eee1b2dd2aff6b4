"""The emulator's side of discovery: which search datagrams it answers, with
what, and which ones it reports."""

import os
import socket
import time

import harness
import wire
from harness import Devsim

SEARCH_PORT = 64536
ANSWER_BYTES = len("korvane-devsim")  # what the emulator answers with


class Searcher:
    """A client's discovery socket on loopback."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def send(self, datagram, times=1):
        for _ in range(times):
            self.socket.sendto(datagram, ("127.0.0.1", SEARCH_PORT))

    def answers(self):
        """(sender, length) of every datagram that comes back within a moment."""
        found = []
        self.socket.settimeout(0.3)
        try:
            while True:
                data, sender = self.socket.recvfrom(65536)
                found.append((sender, len(data)))
        except TimeoutError:
            return found

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.socket.close()


class DiscoveryAnswers(harness.TestCase):
    def start(self, *args):
        self.log = os.path.join(self.workdir, "udp.log")
        return Devsim(self.workdir, "--discovery", "--udp-bind", "127.0.0.1", "--udp-log", self.log,
                      *args, once=False)

    def logged(self):
        with open(self.log) as log:
            return log.read().splitlines()

    def test_only_the_first_search_of_a_burst_is_answered(self):
        with self.start() as devsim, Searcher() as first, Searcher() as second:
            first.send(wire.search_message(), times=3)
            second.send(wire.search_message())
            self.assertEqual(first.answers(), [(("127.0.0.1", SEARCH_PORT), ANSWER_BYTES)])
            self.assertEqual(second.answers(), [(("127.0.0.1", SEARCH_PORT), ANSWER_BYTES)])
            time.sleep(1.1)  # the burst is over: the next search is a new one
            first.send(wire.search_message())
            self.assertEqual(len(first.answers()), 1)
            self.assertEqual(devsim.stop(), (0, ""))
            entry = f"127.0.0.1:{{}} -> 127.0.0.1:{SEARCH_PORT} 255 ok".format
            self.assertEqual(self.logged(),
                             [entry(first.port)] * 3 + [entry(second.port), entry(first.port)])

    def test_each_udp_fault_shapes_the_answer(self):
        cases = (
            ("silent", []),
            ("empty", [0]),
            ("oversize", [2000]),
            ("several", [ANSWER_BYTES] * 3),
        )
        for fault, lengths in cases:
            with self.subTest(fault):
                with self.start("--udp-fault", fault) as devsim, Searcher() as searcher:
                    searcher.send(wire.search_message(), times=3)
                    self.assertEqual([length for _, length in searcher.answers()], lengths)
                    self.assertEqual(devsim.stop(), (0, ""))

    def test_a_wrong_search_datagram_is_reported_and_not_answered(self):
        search = wire.search_message()
        cases = (
            ("one byte short", search[:-1], "a datagram of 254 bytes, expected 255"),
            ("256 bytes", search + b"\x00", "a datagram of 256 bytes, expected 255"),
            ("wrong mask in clear", wire.flipped(search, 0),
             f"byte 0 (header in clear) is 0x{harness.MASK ^ 0xFF:02X}, "
             f"expected 0x{harness.MASK:02X}"),
            ("wrong text byte", wire.flipped(search, 30, 0x01), "byte 30 (scrambled command text)"),
            ("tail not zero", wire.flipped(search, 100),
             "byte 100 (zero tail) is 0xFF, expected 0x00"),
        )
        for name, datagram, fragment in cases:
            with self.subTest(name):
                with self.start() as devsim, Searcher() as searcher:
                    searcher.send(datagram)
                    self.assertEqual(searcher.answers(), [])
                    status, stderr = devsim.stop()
                self.assertEqual(status, 1)
                sender = f"127.0.0.1:{searcher.port}"
                self.assertTrue(stderr.startswith(
                    f"korvane-devsim: violation: search datagram from {sender}: "), stderr)
                self.assertIn(fragment, stderr)
                self.assertEqual(self.logged()[-1],
                                 f"{sender} -> 127.0.0.1:{SEARCH_PORT} {len(datagram)} bad")


if __name__ == "__main__":
    harness.main()
