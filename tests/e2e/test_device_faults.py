"""A device that misbehaves: every fault the emulator can play, seen through
both front ends."""

import hashlib
import random
import re
import subprocess
from dataclasses import dataclass

import harness
from harness import CONNECT_FAILED, EDITIONS, SUCCESS, Devsim, progress


@dataclass(frozen=True)
class Fault:
    name: str
    args: tuple
    size: int
    accepted_blocks: int  # progress texts before the failure
    outcome: str          # "refused", "wrong length", "wrong token" or "success"
    exit_status: int
    summary: str          # a pattern for the last line on stderr


PARTIAL = "; the device may hold a partial image$"
NO_ANSWER = ("; the device may hold a partial image; check that the device is still on "
             "and connected, then update it again$")
FAULTS = (
    Fault("refused connection", ("--fault", "refuse"), 300, 0, "refused", 3,
          "^failed: the device refused the connection; nothing was sent; check that it is the "
          "device's address, and that the device is on and ready for an update$"),
    Fault("closed instead of the first answer", ("--fault", "close"), 300, 0, "wrong length", 1,
          r"^failed at block 1 of 3 \(offset 0\): the device closed the connection" + PARTIAL),
    Fault("closed instead of a middle answer", ("--fault", "close", "--fault-block", "2"), 300, 1,
          "wrong length", 1,
          r"^failed at block 2 of 3 \(offset 128\): the device closed the connection" + PARTIAL),
    Fault("answer split in two", ("--fault", "split", "--fault-block", "2"), 300, 1,
          "wrong length", 1,
          r"^failed at block 2 of 3 \(offset 128\): an answer of \d+ bytes instead of 84" + PARTIAL),
    Fault("wrong token on the short last block", ("--fault", "wrong-token", "--fault-block", "3"),
          300, 2, "wrong token", 1,
          r"^failed at block 3 of 3 \(offset 256\): the device rejected the block \(wrong token\)"
          + PARTIAL),
    Fault("83-byte answer", ("--fault", "short", "--fault-block", "2"), 1000, 1, "wrong length", 1,
          r"^failed at block 2 of 8 \(offset 128\): an answer of 83 bytes instead of 84" + PARTIAL),
    Fault("85-byte answer on the only block", ("--fault", "long"), 1, 0, "wrong length", 1,
          r"^failed at block 1 of 1 \(offset 0\): an answer of 85 bytes instead of 84" + PARTIAL),
    Fault("answers slow but in time", ("--delay-ms", "400"), 300, 3, "success", 0,
          r"^updated 300 bytes in \d+\.\d s \(\d+ KiB/s\): the device acknowledged every block; "
          "the protocol cannot read the image back$"),
)


class DeviceFaults(harness.TestCase):
    def expected_lines(self, edition, path, fault):
        if fault.outcome == "refused":
            return edition.connected(path)[:-1] + [CONNECT_FAILED, edition.failed]
        lines = edition.connected(path) + progress(fault.size, fault.accepted_blocks)
        if fault.outcome == "success":
            return lines + [SUCCESS]
        failure = edition.wrong_token if fault.outcome == "wrong token" else edition.wrong_length
        return lines + [failure, edition.failed]

    def run_with(self, edition, fault):
        path = self.write_file("image.bin", random.Random(fault.size).randbytes(fault.size))
        with Devsim(self.workdir, *fault.args) as devsim:
            done = subprocess.run([edition.program, "--device", harness.DEVICE, path],
                                  capture_output=True, timeout=harness.RUN_LIMIT_S)
            # The emulator also sees whether the client stopped after the fault.
            self.assertNoViolation(devsim)
        self.assertLines(done.stdout.decode().splitlines(), self.expected_lines(edition, path, fault))
        self.assertEqual(done.returncode, fault.exit_status)
        person = done.stderr.decode().splitlines()
        self.assertEqual(person[:2], [f"image {path}: {fault.size} bytes, sha256 "
                                      + hashlib.sha256(open(path, "rb").read()).hexdigest(),
                                      f"device {harness.DEVICE} (given)"])
        self.assertRegex(person[-1], fault.summary)

    def test_each_fault_gives_its_texts_and_exit_status(self):
        for edition in EDITIONS:
            for fault in FAULTS:
                with self.subTest(edition=edition.name, fault=fault.name):
                    self.run_with(edition, fault)

    def test_a_silent_device_fails_the_run_at_the_reply_limit(self):
        # Each waits out the 10 s reply limit, so one edition only.
        for fault in (Fault("silent", ("--fault", "silent", "--fault-block", "2"), 300, 1,
                            "wrong length", 1,
                            r"^failed at block 2 of 3 \(offset 128\): no answer within 10 s" + NO_ANSWER),
                      # The answer that comes after the limit finds the run over.
                      Fault("answer after the limit", ("--delay-ms", "10500"), 300, 0, "wrong length", 1,
                            r"^failed at block 1 of 3 \(offset 0\): no answer within 10 s" + NO_ANSWER)):
            with self.subTest(fault=fault.name):
                self.run_with(harness.DISCOVERY_EDITION, fault)


if __name__ == "__main__":
    harness.main()
