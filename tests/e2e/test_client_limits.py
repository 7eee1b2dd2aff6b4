"""The client's time limits, measured from outside: a device that answers no
SYN, and an answer that never comes. A limit cut short or stretched shows
here, where a fault test only sees the texts."""

import os
import random
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import CONNECT_FAILED, EDITIONS, progress
from runs import Emulator, run_client

CONNECT_LIMIT_S = 5
REPLY_LIMIT_S = 10
# Process start, the file and the exchanges before the wait take far less.
MARGIN_S = 1


class TimeLimits(harness.TestCase):
    def run_both_editions(self, fault_args, image):
        """Runs of each edition at the same time, each against emulators of its
        own on an address of its own, one after the other for each of
        `fault_args`: (edition, path, [(run, emulator) for each]) each."""
        def runs(index, edition):
            workdir = os.path.join(self.workdir, edition.name)
            os.mkdir(workdir)
            path = os.path.join(workdir, "image.bin")
            with open(path, "wb") as file:
                file.write(image)
            device = f"127.0.0.{index + 1}"
            done = []
            for args in fault_args:
                with Emulator(workdir, "--bind", device, *args, once=False) as devsim:
                    run = run_client(edition, path, device=device)
                    devsim.stop()
                done.append((run, devsim))
            return edition, path, done

        with ThreadPoolExecutor(len(EDITIONS)) as pool:
            return list(pool.map(runs, range(len(EDITIONS)), EDITIONS))

    def assertWaited(self, run, limit):
        self.assertGreaterEqual(run.seconds, limit)
        self.assertLess(run.seconds, limit + MARGIN_S)

    def test_connecting_to_a_device_that_answers_no_syn_ends_at_the_connect_limit(self):
        # Ends as a refused connection does, only later.
        for edition, path, ((refused, _), (run, devsim)) in self.run_both_editions(
                (("--fault", "refuse"), ("--fault", "unresponsive")), b"\x01" * 300):
            with self.subTest(edition=edition.name):
                self.assertEqual(devsim.process.returncode, 0, devsim.stderr)
                # The client did try, and was neither refused nor answered.
                self.assertIn("ignored a connection attempt from", devsim.stderr)
                expected = edition.connected(path)[:-1] + [CONNECT_FAILED, edition.failed]
                self.assertLines(refused.lines(), expected)
                self.assertLines(run.lines(), expected)
                self.assertNotEqual(refused.status, 0)
                self.assertEqual(run.status, refused.status)
                self.assertWaited(run, CONNECT_LIMIT_S)

    def test_an_answer_that_never_comes_ends_the_run_at_the_reply_limit(self):
        image = random.Random(2).randbytes(300)
        for edition, path, ((run, devsim),) in self.run_both_editions(
                (("--fault", "silent", "--fault-block", "2"),), image):
            with self.subTest(edition=edition.name):
                self.assertEqual(devsim.process.returncode, 0, devsim.stderr)
                self.assertLines(run.lines(), edition.connected(path) + progress(300, 1)
                                 + [edition.wrong_length, edition.failed])
                self.assertEqual(run.status, 1)
                self.assertWaited(run, REPLY_LIMIT_S)
                # Blocks 1 and 2 came; the run stopped at the silence.
                self.assertEqual(devsim.received(), image[:256])


if __name__ == "__main__":
    harness.main()
