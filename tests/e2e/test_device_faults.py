"""A device that misbehaves: every fault the emulator can play, seen through
both front ends."""

import random
from dataclasses import dataclass

import harness
from harness import EDITIONS, SUCCESS, Devsim, progress

CONNECT_FAILED = "Connected device failed!"


@dataclass(frozen=True)
class Fault:
    name: str
    args: tuple
    size: int
    accepted_blocks: int  # progress texts before the failure
    outcome: str          # "refused", "wrong length", "wrong token" or "success"


FAULTS = (
    Fault("refused connection", ("--fault", "refuse"), 300, 0, "refused"),
    Fault("closed instead of the first answer", ("--fault", "close"), 300, 0, "wrong length"),
    Fault("closed instead of a middle answer", ("--fault", "close", "--fault-block", "2"), 300, 1,
          "wrong length"),
    Fault("answer split in two", ("--fault", "split", "--fault-block", "2"), 300, 1,
          "wrong length"),
    Fault("wrong token on the short last block", ("--fault", "wrong-token", "--fault-block", "3"),
          300, 2, "wrong token"),
    Fault("83-byte answer", ("--fault", "short", "--fault-block", "2"), 1000, 1, "wrong length"),
    Fault("85-byte answer on the only block", ("--fault", "long"), 1, 0, "wrong length"),
    Fault("answers slow but in time", ("--delay-ms", "400"), 300, 3, "success"),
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
            status, lines = edition.run(path)
            # The emulator also sees whether the client stopped after the fault.
            self.assertNoViolation(devsim)
        self.assertLines(lines, self.expected_lines(edition, path, fault))
        self.assertEqual(status, 0 if fault.outcome == "success" else 1)

    def test_each_fault_gives_its_texts_and_exit_status(self):
        for edition in EDITIONS:
            for fault in FAULTS:
                with self.subTest(edition=edition.name, fault=fault.name):
                    self.run_with(edition, fault)

    def test_a_silent_device_fails_the_run_at_the_reply_limit(self):
        # Waits out the 10 s reply limit, so one edition only.
        self.run_with(harness.DISCOVERY_EDITION,
                      Fault("silent", ("--fault", "silent", "--fault-block", "2"), 300, 1,
                            "wrong length"))


if __name__ == "__main__":
    harness.main()
