"""The client's time limits: a device that answers no SYN, and an answer that
never comes. A limit cut short or stretched shows here, where a fault test
only sees the texts. Each wait is timed by the run's own clock (its JSON
events), so that neither the process's start nor reading the file count in,
however slow a sanitizer or a busy machine makes them."""

import os
import random
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import CONNECT_FAILED, EDITIONS, progress
from korvane_product import CONNECT_LIMIT_S, REPLY_LIMIT_S
from runs import Emulator, run_client

CONNECT_LIMIT_MS = CONNECT_LIMIT_S * 1000
REPLY_LIMIT_MS = REPLY_LIMIT_S * 1000
# The wait is over its limit by the time the run takes to notice, and by the
# exchanges before it on loopback; under a loaded processor, a few hundred ms.
MARGIN_MS = 1000


def texts_and_result(run):
    """The texts a run with --json showed, and its result event."""
    events = run.events()
    return [e["text"] for e in events if e["event"] == "status"], events[-1]


class TimeLimits(harness.TestCase):
    def run_both_editions(self, fault_args, image):
        """Runs of each edition at the same time, each against emulators of its
        own on an address of its own, one after the other for each of
        `fault_args`, the last one with --json: (edition, path, [(run,
        emulator) for each]) each."""
        def runs(index, edition):
            workdir = os.path.join(self.workdir, edition.name)
            os.mkdir(workdir)
            path = os.path.join(workdir, "image.bin")
            with open(path, "wb") as file:
                file.write(image)
            device = f"127.0.0.{index + 1}"
            done = []
            for number, args in enumerate(fault_args, 1):
                with Emulator(workdir, "--bind", device, *args, once=False) as devsim:
                    options = ("--json",) if number == len(fault_args) else ()
                    run = run_client(edition, path, device=device, options=options)
                    devsim.stop()
                done.append((run, devsim))
            return edition, path, done

        with ThreadPoolExecutor(len(EDITIONS)) as pool:
            return list(pool.map(runs, range(len(EDITIONS)), EDITIONS))

    def assertWaited(self, waited_ms, limit_ms):
        self.assertGreaterEqual(waited_ms, limit_ms)
        self.assertLess(waited_ms, limit_ms + MARGIN_MS)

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
                texts, result = texts_and_result(run)
                self.assertLines(texts, expected)
                self.assertNotEqual(refused.status, 0)
                self.assertEqual(run.status, refused.status)
                # Nothing before the connection waits: the run's time is the wait.
                self.assertWaited(result["elapsed_ms"], CONNECT_LIMIT_MS)

    def test_an_answer_that_never_comes_ends_the_run_at_the_reply_limit(self):
        image = random.Random(2).randbytes(300)
        for edition, path, ((run, devsim),) in self.run_both_editions(
                (("--fault", "silent", "--fault-block", "2"),), image):
            with self.subTest(edition=edition.name):
                self.assertEqual(devsim.process.returncode, 0, devsim.stderr)
                texts, result = texts_and_result(run)
                self.assertLines(texts, edition.connected(path) + progress(300, 1)
                                 + [edition.wrong_length, edition.failed])
                self.assertEqual(run.status, 1)
                # From the answer to block 1 to the verdict: block 2 goes
                # out, and its answer is waited for.
                block_1 = next(e for e in run.events() if e["event"] == "progress")
                self.assertEqual(block_1["acknowledged"], 128)
                self.assertWaited(result["elapsed_ms"] - block_1["elapsed_ms"], REPLY_LIMIT_MS)
                # Blocks 1 and 2 came; the run stopped at the silence.
                self.assertEqual(devsim.received(), image[:256])


if __name__ == "__main__":
    harness.main()
