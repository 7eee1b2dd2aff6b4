"""File names as they come: with control characters, and with bytes that are
not UTF-8. The update works whatever the name, and the name is shown as one
line of UTF-8 text."""

import os
import random

import harness
from harness import DEVICE, DISCOVERY_EDITION, EDITIONS, SUCCESS, Devsim, progress
from runs import run_client

SIZE = 300
# Each way of reaching the device: the discovery edition's texts differ when
# it finds the device by its broadcast.
REACHES = [(edition, DEVICE) for edition in EDITIONS] + [(DISCOVERY_EDITION, None)]


class FileNames(harness.TestCase):
    def update(self, edition, device, name):
        """A run on a file called `name` (bytes) in the work folder: the
        shown path's line and the lines after it."""
        image = random.Random(SIZE).randbytes(SIZE)
        path = os.path.join(os.fsencode(self.workdir), name)
        with open(path, "wb") as file:
            file.write(image)
        with Devsim(self.workdir, *(() if device else ("--discovery",))) as devsim:
            run = run_client(edition, path, device=device)
            # Stopped rather than awaited: a client that never connected
            # leaves it waiting.
            emulator = devsim.stop()
        self.assertEqual(run.status, 0, run.stdout)
        lines = run.lines()  # UTF-8, or this fails
        self.assertLines(lines[1:], edition.connected("", device)[1:] + progress(SIZE) + [SUCCESS])
        self.assertEqual(emulator, (0, ""))
        self.assertEqual(devsim.received(), image)
        return lines[0]

    def test_control_characters_in_a_name_show_as_question_marks_on_one_line(self):
        name = "fw\x1b[2J\x07\t\r\nline\x0b\x0c\x01\x1f\x7f.bin"
        shown = "fw?[2J????line?????.bin"
        for edition, device in REACHES:
            with self.subTest(edition=edition.name, device=device):
                self.assertEqual(self.update(edition, device, name.encode()),
                                 os.path.join(self.workdir, shown))

    def test_a_name_that_is_not_utf8_is_updated_and_shown_with_replacement_characters(self):
        cases = (
            (b"fw\xff\xfe.bin", "fw\ufffd\ufffd.bin"),
            # A stray continuation byte, an overlong slash, and a control
            # character among them.
            (b"a\x80b\xc0\xafc\x1b.bin", "a\ufffdb\ufffd\ufffdc?.bin"),
        )
        for name, shown in cases:
            for edition, device in REACHES:
                with self.subTest(name=name, edition=edition.name, device=device):
                    self.assertEqual(self.update(edition, device, name),
                                     os.path.join(self.workdir, shown))


if __name__ == "__main__":
    harness.main()
