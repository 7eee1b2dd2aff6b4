"""The emulator's side of discovery: which search datagrams it answers, with
what, and which ones it reports."""

import ipaddress
import os
import socket
import struct
import time
import unittest

import harness
import wire
from harness import Devsim
from runs import Emulator
from wire import SEARCH_PORT, Searcher

ANSWER_BYTES = len("korvane-devsim")  # what the emulator answers with


class DiscoveryAnswers(harness.TestCase):
    def start(self, *args):
        self.log = os.path.join(self.workdir, "udp.log")
        return Devsim(self.workdir, "--discovery", "--udp-bind", "127.0.0.1", "--udp-log", self.log,
                      *args, once=False)

    def logged(self):
        with open(self.log) as log:
            return log.read().splitlines()

    def test_every_search_is_answered_unless_a_window_is_set(self):
        """Each case: the answers to three searches in a row from one sender
        and one from another, then to one more from the first."""
        cases = (
            ("no window", (), 3, 1),
            ("window", ("--search-window-ms", "600"), 1, 1),
        )
        for name, args, answers_to_three, answers_later in cases:
            with self.subTest(name):
                with self.start(*args) as devsim, Searcher() as first, Searcher() as second:
                    first.send(wire.search_message(), times=3)
                    second.send(wire.search_message())
                    window_over = time.monotonic() + 0.7
                    device = (("127.0.0.1", SEARCH_PORT), ANSWER_BYTES)
                    self.assertEqual(first.answers(), [device] * answers_to_three)
                    self.assertEqual(second.answers(), [device])
                    time.sleep(max(0.0, window_over - time.monotonic()))
                    first.send(wire.search_message())
                    self.assertEqual(first.answers(), [device] * answers_later)
                    self.assertEqual(devsim.stop(), (0, ""))
                    entry = f"127.0.0.1:{{}} -> 127.0.0.1:{SEARCH_PORT} 255 ok".format
                    self.assertEqual(self.logged()[-5:], [entry(first.port)] * 3
                                     + [entry(second.port), entry(first.port)])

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
                    searcher.send(wire.search_message())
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


def flood(senders, datagram, log):
    """`datagram` to the search port once from each (address, port) in
    `senders`, through a raw socket, so that there can be more senders than
    one address has ports. Sent in batches at the pace the emulator takes
    them, judged by the lines its log grows by, so that few are dropped."""
    batch = 100
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
        destination = socket.inet_aton("127.0.0.1")
        logged = os.path.getsize(log)
        for start in range(0, len(senders), batch):
            for address, port in senders[start:start + batch]:
                # The kernel fills in the IP checksum; a UDP checksum of 0 means none.
                ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + len(datagram), 0, 0, 64,
                                 socket.IPPROTO_UDP, 0, address, destination)
                udp = struct.pack("!HHHH", port, SEARCH_PORT, 8 + len(datagram), 0)
                raw.sendto(ip + udp + datagram, ("127.0.0.1", 0))
                logged += len(f"{socket.inet_ntoa(address)}:{port} -> 127.0.0.1:{SEARCH_PORT} "
                              f"{len(datagram)} ok\n")
            deadline = time.monotonic() + 1
            while os.path.getsize(log) < logged:
                if time.monotonic() > deadline:  # some were dropped after all
                    logged = os.path.getsize(log)
                    break
                time.sleep(0.001)


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


class SenderTable(harness.TestCase):
    WAVES = 8
    SENDERS_PER_WAVE = 10000
    # The least a table entry for one sender can take: the key, the time and
    # the links of a tree node.
    BYTES_PER_SENDER = 48

    # Under AddressSanitizer freed memory waits in quarantine instead of
    # being used again.
    @unittest.skipIf(harness.SANITIZED, "measured on the native build only")
    def test_many_senders_over_a_long_run_do_not_pile_up(self):
        # Each wave from senders never seen before, at least a search window
        # after the one before: only the last two can still matter.
        base = int(ipaddress.IPv4Address("127.1.0.0"))
        senders = [(socket.inet_aton(str(ipaddress.IPv4Address(base + i // 50000))),
                    1024 + i % 50000) for i in range((self.WAVES + 1) * self.SENDERS_PER_WAVE)]
        log = os.path.join(self.workdir, "udp.log")
        open(log, "w").close()
        with Emulator(self.workdir, "--discovery", "--udp-bind", "127.0.0.1", "--udp-log", log,
                      "--search-window-ms", "1000", once=False, quiet=True) as devsim:
            pid = devsim.process.pid
            # A wave before measuring, so that the first touches of its pages
            # do not count.
            for wave in range(self.WAVES + 1):
                start = time.monotonic()
                flood(senders[wave * self.SENDERS_PER_WAVE:(wave + 1) * self.SENDERS_PER_WAVE],
                      wire.search_message(), log)
                time.sleep(max(0.0, 1.05 - (time.monotonic() - start)))
                if wave == 0:
                    before = memory_kib(pid, "VmRSS")
                    with open(log) as datagrams:
                        first_wave = sum(1 for _ in datagrams)
            grown = (memory_kib(pid, "VmHWM") - before) * 1024
            self.assertEqual(devsim.stop(), (0, ""))
        with open(log) as datagrams:
            seen = sum(1 for _ in datagrams) - first_wave
        # Enough must come for a table of them all to show.
        self.assertGreater(seen, self.WAVES * self.SENDERS_PER_WAVE * 9 // 10)
        self.assertLess(grown, seen * self.BYTES_PER_SENDER * 6 // 10,
                        f"{grown} bytes more after {seen} senders")


if __name__ == "__main__":
    harness.main()
