"""The emulator as a checker: every wrong message or wrong order a client
could send must be reported, with its block and byte, and must go
unanswered. And as a dry-run tool: what it leaves behind, how long it waits,
and the faults it plays for the client's own checks."""

import os
import random
import socket
import subprocess
import time

import harness
import wire
from harness import ACK_TOKEN, DEVICE, DEVSIM, Devsim
from runs import STDERR, STDIN, STDOUT, Emulator

FULL = bytes((i * 7 + 1) & 0xFF for i in range(128))
SHORT = bytes(range(1, 45))


class Client:
    """A hand-driven client: sends exactly what it is given."""

    def __init__(self):
        self.socket = socket.create_connection((DEVICE, 9600), timeout=10)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        self.socket.sendall(data)

    def exactly(self, count):
        """`count` bytes, however they are split; fewer when the emulator
        closes or stays silent for a few seconds."""
        received = b""
        self.socket.settimeout(3)
        try:
            while len(received) < count and (chunk := self.socket.recv(count - len(received))):
                received += chunk
        except (TimeoutError, ConnectionResetError):
            pass
        return received

    def answer(self):
        """Everything the emulator sends until it closes or pauses. Closing
        with our bytes unread resets the connection: that ends it too."""
        received = b""
        self.socket.settimeout(0.3)
        try:
            while chunk := self.socket.recv(1024):
                received += chunk
        except (TimeoutError, ConnectionResetError):
            pass
        return received

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.socket.close()


class EmulatorTestCase(harness.TestCase):
    def assertAccepted(self, answer):
        self.assertEqual(len(answer), 84)
        self.assertEqual(answer[-6:], ACK_TOKEN)


class ViolationsEndTheConnection(EmulatorTestCase):
    def assertOneViolation(self, devsim, block, fragment):
        status, stderr = devsim.wait()
        self.assertEqual(status, 1)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertTrue(lines[0].startswith(f"korvane-devsim: violation: block {block} "), lines[0])
        self.assertIn(fragment, lines[0])

    def test_a_wrong_message_or_order_is_reported_and_not_answered(self):
        good = wire.block_message(0, FULL)
        cases = (
            # (name, messages answered, then the offending bytes, its block, what the report says)
            ("flipped checksum byte", [], wire.flipped(wire.block_message(0, b"\x41"), 80, 0x01), 1,
             "bytes 79-80 (checksum after 1 data bytes) are 0x0040, expected 0x0041"),
            ("wrong first offset", [], wire.block_message(128, FULL), 1,
             "bytes 74-77 (offset) hold 128, expected 0"),
            ("wrong command text byte", [], wire.flipped(good, 30, 0x20), 1,
             "byte 30 (command text)"),
            ("unscrambled message", [], good[:8] + bytes(b ^ harness.MASK for b in good[8:]), 1,
             "byte 8 (scrambled header)"),
            ("block sent twice", [good], good, 2, "hold 0, expected 128"),
            ("block after the short one", [wire.block_message(0, SHORT)],
             wire.block_message(44, SHORT), 2, "follows a short block"),
            ("block without data", [good], wire.block_message(128, b""), 2,
             "without data bytes"),
            ("connection ends inside a message", [], good[:100], 1,
             "ended after 100 of its 208 bytes"),
            ("next block before the answer", [], good + wire.block_message(128, FULL), 1,
             "before the block was answered"),
        )
        for name, answered, offending, block, fragment in cases:
            with self.subTest(name):
                with Devsim(self.workdir) as devsim:
                    with Client() as client:
                        for message in answered:
                            client.send(message)
                            self.assertAccepted(client.socket.recv(1024))
                        client.send(offending)
                        self.assertEqual(client.answer(), b"")
                    self.assertOneViolation(devsim, block, fragment)

    def test_a_block_after_a_faulty_answer_is_reported(self):
        with Devsim(self.workdir, "--fault", "wrong-token") as devsim:
            with Client() as client:
                client.send(wire.block_message(0, FULL))
                self.assertEqual(len(client.socket.recv(1024)), 84)
                client.send(wire.block_message(128, FULL))
                self.assertEqual(client.answer(), b"")
            self.assertOneViolation(devsim, 2, "got a faulty answer")

    def test_a_block_past_the_largest_image_is_reported(self):
        image = random.Random(1).randbytes(harness.MAX_IMAGE_BYTES + 128)
        messages = wire.block_messages(image)
        with Devsim(self.workdir) as devsim:
            with Client() as client:
                for message in messages[:-1]:
                    client.send(message)
                    self.assertAccepted(client.socket.recv(1024))
                client.send(messages[-1])
                self.assertEqual(client.answer(), b"")
            self.assertOneViolation(devsim, 4097, "goes past the largest image")

    def test_every_single_wrong_byte_is_caught(self):
        messages = [wire.block_message(0, FULL), wire.block_message(0, SHORT)]
        with Devsim(self.workdir, once=False) as devsim:
            for message in messages:
                for position in range(len(message)):
                    with Client() as client:
                        client.send(wire.flipped(message, position))
                        answer = client.answer()
                    self.assertEqual(answer, b"", f"byte {position} wrong")
            status, stderr = devsim.stop()
        self.assertEqual(status, 1)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), len(messages) * 208)
        for index, line in enumerate(lines):
            self.assertTrue(line.startswith("korvane-devsim: violation: block 1 "), line)
            position = index % 208
            if position < 78:  # in front of the data, the report names the byte itself
                self.assertIn("bytes 74-77" if position >= 74 else f"byte {position} ", line)


class StreamHandling(EmulatorTestCase):
    def test_messages_split_anywhere_in_the_stream_are_taken_whole(self):
        image = FULL + SHORT
        with Devsim(self.workdir) as devsim:
            with Client() as client:
                for message in wire.block_messages(image):
                    for start, end in ((0, 1), (1, 8), (8, 107), (107, 208)):
                        client.send(message[start:end])
                        time.sleep(0.02)
                    self.assertAccepted(client.socket.recv(1024))
            self.assertNoViolation(devsim)
            self.assertEqual(devsim.received(), image)


def right_answer(answer):
    return len(answer) == 84 and answer.endswith(ACK_TOKEN)


class FaultsForTheClientsChecks(EmulatorTestCase):
    def test_extra_answers_and_faults_at_the_last_block(self):
        """Each case: what arrives before the first block, then after each
        block: R a right answer, W one with a wrong token, X the emulator
        closes."""
        three = bytes(range(1, 256)) + bytes(45)  # 300 bytes: 128, 128, 44
        largest = random.Random(3).randbytes(harness.MAX_IMAGE_BYTES)
        cases = (
            ("extra answer before the first block", ("--extra-answer-after", "0"), three,
             ["R", "R", "R", "R"]),
            ("extra answer after block 2", ("--extra-answer-after", "2"), three,
             ["", "R", "RR", "R"]),
            ("extra answer after the last block", ("--extra-answer-after", "3"), three,
             ["", "R", "R", "RR"]),
            ("extra answer, then a wrong token at the short last block",
             ("--extra-answer-after", "1", "--fault", "wrong-token", "--fault-block", "last"),
             three, ["", "RR", "R", "W"]),
            ("extra answer before the first, then a close at the last block",
             ("--extra-answer-after", "0", "--fault", "close", "--fault-block", "last"), three,
             ["R", "R", "R", "X"]),
            ("wrong token at the block that fills the largest image",
             ("--fault", "wrong-token", "--fault-block", "last"), largest,
             [""] + ["R"] * 4095 + ["W"]),
        )
        for name, args, image, expected in cases:
            with self.subTest(name):
                with Devsim(self.workdir, *args) as devsim:
                    with Client() as client:
                        got = [self.read_answers(client, expected[0])]
                        for message, answers in zip(wire.block_messages(image), expected[1:]):
                            client.send(message)
                            got.append(self.read_answers(client, answers))
                        self.assertEqual(client.answer(), b"", "more than was expected")
                    self.assertNoViolation(devsim)
                self.assertEqual(got, expected)
                self.assertEqual(devsim.received(), image)

    def read_answers(self, client, expected):
        """Reads as many answers as `expected` names and names them the same way."""
        if expected == "X":
            return "X" if client.exactly(1) == b"" else "answered"
        answers = client.exactly(84 * len(expected))
        return "".join("R" if right_answer(answers[i:i + 84]) else
                       "W" if len(answers[i:i + 84]) == 84 else "?"
                       for i in range(0, len(answers), 84))

    def test_an_unresponsive_device_lets_connecting_time_out(self):
        with Emulator(self.workdir, "--fault", "unresponsive", once=False) as devsim:
            # Twice: the emulator's own connections must keep the queue full.
            for _ in range(2):
                attempt = socket.socket()
                attempt.settimeout(1.5)  # past the first SYN's retransmission
                with attempt, self.assertRaises(TimeoutError):  # not refused
                    attempt.connect((DEVICE, 9600))
            status, stderr = devsim.stop()
        self.assertEqual(status, 0, stderr)
        self.assertIn("ignored a connection attempt from 127.0.0.1:", stderr)


class DryRuns(EmulatorTestCase):
    def test_an_idle_connection_is_dropped_so_that_the_next_one_is_served(self):
        with Emulator(self.workdir, "--idle-limit", "0.5", once=False) as devsim:
            start = time.monotonic()
            with Client() as idle, Client() as queued:
                idle.socket.settimeout(5)
                self.assertEqual(idle.socket.recv(1), b"")
                waited = time.monotonic() - start
                self.assertGreaterEqual(waited, 0.5)
                self.assertLess(waited, 1.0)
                idle_port = idle.socket.getsockname()[1]
                # Slow but never idle for the limit: each byte or answer
                # starts the wait again.
                for message in wire.block_messages(FULL + SHORT):
                    for begin, end in ((0, 1), (1, 100), (100, 208)):
                        time.sleep(0.3)
                        queued.send(message[begin:end])
                    self.assertAccepted(queued.exactly(84))
            status, stderr = devsim.stop()
        self.assertEqual(status, 0, stderr)
        self.assertIn(f"korvane-devsim: dropped the connection from "
                      f"127.0.0.1:{idle_port}: nothing came for 0.5 s\n", stderr)
        self.assertEqual(stderr.count("dropped the connection"), 1, stderr)
        self.assertEqual(devsim.received(), FULL + SHORT)

    def test_a_connection_without_a_block_leaves_the_earlier_image(self):
        """Each case connects its way and returns the emulator's exit status."""
        earlier = b"the image of an earlier run"

        def probe(devsim):
            socket.create_connection((DEVICE, 9600)).close()
            return devsim.wait()[0]

        def idle_until_dropped(devsim):
            with Client() as client:
                client.socket.settimeout(3)
                self.assertEqual(client.socket.recv(1), b"")
            return devsim.wait()[0]

        def open_at_stop(devsim):
            with Client():
                devsim.expect("connection from")
                return devsim.stop()[0]

        def half_a_block(devsim):
            with Client() as client:
                client.send(wire.block_message(0, FULL)[:100])
            return devsim.wait()[0]

        for connect, status in ((probe, 0), (idle_until_dropped, 0), (open_at_stop, 0),
                                (half_a_block, 1)):
            with self.subTest(connect.__name__):
                with open(os.path.join(self.workdir, "received.bin"), "wb") as image:
                    image.write(earlier)
                with Emulator(self.workdir, "--idle-limit", "0.2") as devsim:
                    self.assertEqual(connect(devsim), status)
                self.assertEqual(devsim.received(), earlier)
                self.assertIn("received.bin left as it was", devsim.stderr)

    def test_an_output_that_cannot_be_written_stops_it_at_start(self):
        cases = (
            ("missing folder", os.path.join(self.workdir, "missing", "image.bin"),
             "No such file or directory"),
            ("folder", self.workdir, "Is a directory"),
        )
        for name, output, why in cases:
            with self.subTest(name):
                done = subprocess.run([DEVSIM, "--output", output], capture_output=True,
                                      timeout=5)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode(),
                                 f"korvane-devsim: cannot write {output}: {why}\n")

    def test_started_with_standard_descriptors_closed_it_sends_only_answers(self):
        # Which of its sockets would take a closed descriptor's number depends
        # on which ones it opens.
        cases = (((STDOUT, STDERR), ()), ((STDIN, STDOUT, STDERR), ()),
                 ((STDIN, STDOUT, STDERR), ("--discovery",)))
        for closed, args in cases:
            with self.subTest(closed=closed, args=args):
                with Emulator(self.workdir, *args, closed=closed) as devsim:
                    with Client() as client:
                        client.send(wire.block_message(0, FULL))
                        self.assertAccepted(client.answer())
                        client.send(wire.flipped(wire.block_message(128, SHORT), 30))
                        self.assertEqual(client.answer(), b"")  # no report in the socket
                    self.assertEqual(devsim.wait()[0], 1)  # the violation still counts
                self.assertEqual(devsim.received(), FULL)

    def test_its_messages_go_to_stderr_and_quiet_leaves_the_violations_alone(self):
        # What a terminal it shares with a front end would show besides the
        # front end's status line.
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                with Emulator(self.workdir, quiet=quiet) as devsim:
                    with Client() as client:
                        client.send(wire.block_message(0, FULL))
                        self.assertAccepted(client.answer())
                        client.send(wire.flipped(wire.block_message(128, SHORT), 30))
                        self.assertEqual(client.answer(), b"")
                    self.assertEqual(devsim.wait()[0], 1)
                self.assertEqual(devsim.stdout, "")
                lines = devsim.stderr.splitlines()
                violations = [line for line in lines if line.startswith(
                    "korvane-devsim: violation: block 2 from 127.0.0.1:")]
                self.assertEqual(len(violations), 1, lines)
                notes = [line for line in lines if line not in violations]
                if quiet:
                    self.assertEqual(notes, [])
                else:
                    self.assertIn("korvane-devsim: listening on TCP 127.0.0.1:9600", notes)
                    self.assertIn("korvane-devsim: 128 bytes written to "
                                  f"{devsim.output}", notes)

    def test_new_options_refuse_bad_values(self):
        cases = (
            (("--idle-limit", "-1"), "bad value for --idle-limit"),
            (("--idle-limit", "0.0005"), "bad value for --idle-limit"),
            (("--idle-limit", "1e3"), "bad value for --idle-limit"),
            (("--fault-block", "first"), "bad value for --fault-block"),
            (("--extra-answer-after", "x"), "bad value for --extra-answer-after"),
            (("--fault", "unresponsive", "--once"),
             "--once does not go with an unresponsive device"),
        )
        for args, why in cases:
            with self.subTest(args=args):
                done = subprocess.run([DEVSIM, *args], capture_output=True, timeout=5)
                self.assertEqual(done.returncode, 64)
                self.assertIn(why, done.stderr.decode())


if __name__ == "__main__":
    harness.main()
