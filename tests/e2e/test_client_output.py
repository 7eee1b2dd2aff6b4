"""Where the front end's texts go when stdout is not an ordinary pipe: a
reader that stops reading, and standard descriptors that were never open.
The update itself must not notice either."""

import random
import subprocess

import harness
from harness import DEVICE, DIRECT_EDITION, DISCOVERY_EDITION, EDITIONS, MAX_IMAGE_BYTES, SUCCESS, Devsim, progress
from runs import STDERR, STDIN, STDOUT, run_client


class Output(harness.TestCase):
    def test_a_reader_that_stops_reading_does_not_stop_the_update(self):
        # Far more progress lines than a pipe holds, so that the front end is
        # still writing when the reader has gone.
        image = random.Random(5).randbytes(MAX_IMAGE_BYTES)
        path = self.write_file("image.bin", image)
        for edition in EDITIONS:
            with self.subTest(edition=edition.name):
                with Devsim(self.workdir) as devsim:
                    client = subprocess.Popen([edition.program, "--device", DEVICE, path],
                                              stdout=subprocess.PIPE)
                    head = subprocess.run(["head", "-n", "3"], stdin=client.stdout,
                                          capture_output=True, timeout=harness.RUN_LIMIT_S)
                    client.stdout.close()
                    status = client.wait(timeout=harness.RUN_LIMIT_S)
                    self.assertNoViolation(devsim)
                    received = devsim.received()
                self.assertEqual((len(received), received == image), (len(image), True))
                self.assertEqual(head.stdout.decode().splitlines(), edition.connected(path)[:3])
                self.assertEqual(status, 0)  # the verdict, not SIGPIPE

    def test_one_file_for_stdout_and_stderr_keeps_the_order_things_happened(self):
        # `> run.log 2>&1`: the texts are batched for speed, yet each line on
        # stderr follows the texts that came before it.
        image = random.Random(7).randbytes(5000)
        path = self.write_file("image.bin", image)
        log_path = self.write_file("run.log", b"")
        with Devsim(self.workdir), open(log_path, "wb") as log:
            status = subprocess.run([DIRECT_EDITION.program, "--device", DEVICE, path], stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log, timeout=harness.RUN_LIMIT_S).returncode
        with open(log_path) as log:
            lines = log.read().splitlines()
        self.assertEqual(status, 0)
        self.assertEqual([line.split(" ")[0] for line in lines if not line.startswith("Device is being updated")],
                         [path, "image", "Read", "device", "Connected", "Firmware", "updated"], lines)

    def test_closed_standard_descriptors_keep_the_texts_out_of_the_sockets(self):
        # A socket opened first takes the lowest free number: a closed stdout's.
        image = random.Random(6).randbytes(300)
        path = self.write_file("image.bin", image)
        cases = [(edition, DEVICE, closed) for edition in EDITIONS
                 for closed in ((STDOUT,), (STDIN,), (STDERR,), (STDIN, STDOUT, STDERR))]
        # Found by discovery, the device's socket can take over the number the
        # discovery socket had.
        cases += [(DISCOVERY_EDITION, None, (STDOUT,)), (DISCOVERY_EDITION, None, (STDIN, STDOUT))]
        for edition, device, closed in cases:
            with self.subTest(edition=edition.name, device=device, closed=closed):
                with Devsim(self.workdir, *(() if device else ("--discovery",))) as devsim:
                    run = run_client(edition, path, device=device, closed=closed)
                    # Only block messages came. Stopped rather than awaited: a
                    # client that never connected leaves it waiting.
                    self.assertEqual(devsim.stop(), (0, ""))
                    self.assertEqual(devsim.received(), image)
                self.assertEqual(run.status, 0)
                if STDOUT not in closed:
                    self.assertLines(run.lines(),
                                     edition.connected(path, device) + progress(300) + [SUCCESS])


if __name__ == "__main__":
    harness.main()
