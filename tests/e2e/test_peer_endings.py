"""How a device's connection ends, played by a device of the test's own (the
emulator ends a connection only by closing instead of an answer): closed
or reset right after its last answer, reset in the middle of the image."""

import json
import os
import socket
import struct
import subprocess
import threading

import harness
from harness import ACK_TOKEN, BLOCK_BYTES, DIRECT_EDITION

MESSAGE_BYTES = 208
ANSWER = bytes(84 - len(ACK_TOKEN)) + ACK_TOKEN
PORT = 9600


class EndingDevice(threading.Thread):
    """Answers `answers` blocks and takes `unanswered` more without an answer,
    then ends the connection: closes it, or resets it (an RST instead of a
    FIN)."""

    def __init__(self, answers, unanswered, reset):
        super().__init__(daemon=True)
        self.answers = answers
        self.taken = answers + unanswered
        self.reset = reset
        self.messages = 0
        self.listener = socket.create_server((harness.DEVICE, PORT))

    def run(self):
        connection, _ = self.listener.accept()
        with connection:
            received = b""
            while self.messages < self.taken:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                received += chunk
                while len(received) >= MESSAGE_BYTES and self.messages < self.taken:
                    received = received[MESSAGE_BYTES:]
                    self.messages += 1
                    if self.messages <= self.answers:
                        connection.sendall(ANSWER)
            if self.reset:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.listener.close()


class PeerEndings(harness.TestCase):
    def test_how_the_device_ends_the_connection(self):
        blocks = 40
        path = self.write_file("image.bin", os.urandom(BLOCK_BYTES * blocks - 7))
        cases = (
            # name, answers, blocks taken unanswered, reset, (exit status, cause, block)
            ("closed right after the last answer", blocks, 0, False, (0, None, None)),
            ("reset right after the last answer", blocks, 0, True, (0, None, None)),
            ("reset instead of the first answer", 0, 1, True, (1, "closed", 1)),
            ("reset instead of a middle answer", 17, 1, True, (1, "closed", 18)),
        )
        for name, answers, unanswered, reset, expected in cases:
            with self.subTest(name):
                device = EndingDevice(answers, unanswered, reset)
                device.start()
                done = subprocess.run([DIRECT_EDITION.program, "--json", "--device", harness.DEVICE, path],
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=harness.RUN_LIMIT_S)
                device.join(timeout=10)
                result = json.loads(done.stdout.decode().splitlines()[-1])
                self.assertEqual((done.returncode, result["cause"], result["block"]), expected,
                                 done.stderr.decode()[-300:])
                if expected[0] == 1:
                    self.assertEqual(result["bytes"], answers * BLOCK_BYTES)


if __name__ == "__main__":
    harness.main()
