"""The emulator as a checker: every wrong message or wrong order a client
could send must be reported, with its block and byte, and must go
unanswered."""

import random
import socket
import time

import harness
import wire
from harness import ACK_TOKEN, DEVICE, Devsim

FULL = bytes((i * 7 + 1) & 0xFF for i in range(128))
SHORT = bytes(range(1, 45))


class Client:
    """A hand-driven client: sends exactly what it is given."""

    def __init__(self):
        self.socket = socket.create_connection((DEVICE, 9600), timeout=10)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        self.socket.sendall(data)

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
        image = random.Random(1).randbytes(harness.MAX_IMAGE + 128)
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

if __name__ == "__main__":
    harness.main()
