"""Answers out of step with the blocks: a device that sends one answer more
than it was asked for, and then fails the last block. A client that takes
one answer per block without looking further reads the answer to the block
before the last as the last one's, and reports a success that never was.
Whether the extra answer reaches the client with the one before it or just
after is up to the network, so every case runs several times."""

import os
import random

import harness
from harness import EDITIONS, SUCCESS, Devsim, progress

REPEATS = 5
# The exit status of a failed run that sent no block, as for a refused
# connection; 1 once a block was sent.
NOTHING_SENT = 3
EIGHT_BLOCKS = 1000  # the last one short
ONE_BLOCK = 100


class AnswersOutOfStep(harness.TestCase):
    CASES = (
        ("extra answer after block 1, wrong token at the last", EIGHT_BLOCKS, "1", "wrong-token"),
        ("extra answer after the block before the last, wrong token at the last", EIGHT_BLOCKS,
         "7", "wrong-token"),
        ("extra answer before the first block, wrong token at the last", EIGHT_BLOCKS, "0",
         "wrong-token"),
        ("extra answer after block 1, closed at the last", EIGHT_BLOCKS, "1", "close"),
        ("extra answer after the block before the last, closed at the last", EIGHT_BLOCKS, "7",
         "close"),
        ("extra answer before the first block, closed at the last", EIGHT_BLOCKS, "0", "close"),
        # The only block is the last: the extra answer comes as it is sent.
        ("extra answer before the only block, wrong token at it", ONE_BLOCK, "0", "wrong-token"),
        ("extra answer before the only block, closed at it", ONE_BLOCK, "0", "close"),
    )

    def assertOnlyOutOfStep(self, devsim):
        """A client that took the extra answer for its block's sends the next
        block before the device answered: the one violation it may cause."""
        _, stderr = devsim.wait()
        for line in stderr.splitlines():
            self.assertRegex(line, r"^korvane-devsim: violation: block \d+ from [\d.:]+: "
                                   r"more bytes arrived before the block was answered$")

    def test_an_extra_answer_fails_the_run(self):
        for size in (EIGHT_BLOCKS, ONE_BLOCK):
            self.write_file(f"image-{size}.bin", random.Random(size).randbytes(size))
        for edition in EDITIONS:
            for name, size, after, last_fault in self.CASES:
                path = os.path.join(self.workdir, f"image-{size}.bin")
                for attempt in range(REPEATS):
                    with self.subTest(edition=edition.name, case=name, attempt=attempt):
                        with Devsim(self.workdir, "--extra-answer-after", after,
                                    "--fault", last_fault, "--fault-block", "last") as devsim:
                            if os.path.exists(devsim.output):
                                os.remove(devsim.output)
                            status, lines = edition.run(path)
                            self.assertOnlyOutOfStep(devsim)
                            # The emulator writes an image only once a block came.
                            block_sent = os.path.exists(devsim.output)
                        self.assertNotIn(SUCCESS, lines)
                        self.assertEqual(lines[-2:], [edition.wrong_length, edition.failed])
                        self.assertEqual(status, 1 if block_sent else NOTHING_SENT)
                        # Where the client notices is its own affair; until then
                        # every accepted block shows as usual.
                        shown = lines[:-2]
                        connected = edition.connected(path)
                        self.assertEqual(shown[:len(connected)], connected)
                        self.assertLines(shown[len(connected):],
                                         progress(size, len(shown) - len(connected)))


if __name__ == "__main__":
    harness.main()
