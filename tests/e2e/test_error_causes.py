"""A run that cannot update says why, and what to check, on stderr's last
line, with the exit status a script acts on; the stdout texts stay the
product's."""

import hashlib
import json
import os
import re
import subprocess

import harness
from harness import DIRECT_EDITION, DISCOVERY_EDITION, EDITIONS, Devsim

NOTHING_SENT = "; nothing was sent"


class ErrorCauses(harness.TestCase):
    def run_program(self, edition, *args):
        done = subprocess.run([edition.program, *args], capture_output=True, timeout=harness.RUN_LIMIT_S)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_each_cause_says_itself_and_what_to_check(self):
        image = self.write_file("image.bin", os.urandom(300))
        folder = os.path.join(self.workdir, "images")
        os.mkdir(folder)
        fifo = os.path.join(self.workdir, "fifo.bin")
        os.mkfifo(fifo)
        wrong_sha256 = "0" * 64
        unresolvable = self.write_file("names.txt", b"127.0.0.1\nno-such-device.invalid\n")
        with open(image, "rb") as file:
            actual_sha256 = hashlib.sha256(file.read()).hexdigest()
        cases = (
            # (name, edition, emulator's options or None, arguments, exit status, stderr's last line)
            ("no such file", DIRECT_EDITION, None, ("--device", "127.0.0.1", folder + "/missing.bin"), 4,
             "failed: the file cannot be opened: no such file" + NOTHING_SENT +
             "; check the file's name and folder"),
            ("a folder", DIRECT_EDITION, None, ("--device", "127.0.0.1", folder), 4,
             "failed: the file cannot be opened: it is a folder" + NOTHING_SENT +
             "; name the image file inside it"),
            ("not a plain file", DIRECT_EDITION, None, ("--device", "127.0.0.1", fifo), 4,
             "failed: the file cannot be opened: it is not a plain file" + NOTHING_SENT +
             "; check the file's name and folder"),
            ("refused", DIRECT_EDITION, None, ("--device", "127.0.0.1", image), 3,
             "failed: the device refused the connection" + NOTHING_SENT +
             "; check that it is the device's address, and that the device is on and ready for an update"),
            # Loopback is this namespace's only network: nothing leads there.
            ("unreachable", DIRECT_EDITION, None, ("--device", "10.255.0.1", image), 3,
             "failed: the device cannot be reached (no route to it)" + NOTHING_SENT +
             "; check the address, the cable, and that this computer has an address on the device's network"),
            ("timed out", DIRECT_EDITION, ("--fault", "unresponsive"), ("--device", "127.0.0.1", image), 3,
             "failed: no answer to the connection within 5 s" + NOTHING_SENT +
             "; check that the device is on and on this network, and that no firewall drops the connection"),
            # A name that does not resolve is a device that cannot be found,
            # not a usage error; the resolver says why.
            *((f"{name} does not resolve ({edition.name})", edition, None, ("--device", name, image), 2,
               re.compile(re.escape(f"{edition.program.rsplit('/', 1)[-1]}: cannot find device '{name}': "
                                    "its name does not resolve to an IPv4 address: ") + ".+" +
                          re.escape(NOTHING_SENT)))
              for edition in EDITIONS for name in ("no-such-device.invalid",)),
            # However the name comes: to a dry run, in a list, or in the allow-list.
            *((f"a name does not resolve {how}", edition, None, (*options, image), 2,
               re.compile(re.escape(f"{edition.program.rsplit('/', 1)[-1]}: {said}cannot find device "
                                    "'no-such-device.invalid': its name does not resolve to an IPv4 address: ") +
                          ".+" + re.escape(NOTHING_SENT)))
              for how, edition, options, said in (
                  ("to a dry run", DIRECT_EDITION, ("--dry-run", "--device", "no-such-device.invalid"), ""),
                  ("in --devices-from", DIRECT_EDITION, ("--devices-from", unresolvable), ""),
                  ("in --expect-devices", DISCOVERY_EDITION, ("--all", "--expect-devices", unresolvable),
                   "--expect-devices: "))),
            ("nobody answers the search", DISCOVERY_EDITION, None, (image,), 2,
             "no device answered the search within 3 s by broadcast to 255.255.255.255; check the cable, "
             "the interface, or name the device with --device"),
            ("not the expected image", DIRECT_EDITION, (),
             ("--expect-sha256", wrong_sha256, "--device", "127.0.0.1", image), 4,
             f"refused: the image's SHA-256 is {actual_sha256}, not the {wrong_sha256} expected" + NOTHING_SENT),
        )
        for name, edition, emulator, args, status, last_line in cases:
            with self.subTest(name):
                if emulator is None:
                    got = self.run_program(edition, *args)
                else:
                    with Devsim(self.workdir, *emulator, once=False) as devsim:
                        got = self.run_program(edition, *args)
                    self.assertIsNone(devsim.received())  # nothing was sent
                self.assertEqual(got[0], status, got[2])
                if isinstance(last_line, str):
                    self.assertEqual(got[2].splitlines()[-1], last_line)
                else:  # the resolver's own words differ from one machine to another
                    self.assertRegex(got[2].splitlines()[-1], last_line)

    # The resolver reads more than dotted addresses and host names, each an
    # address the person did not write: refused before any lookup, as a
    # mistake in what was written.
    def test_a_name_the_resolver_would_read_as_a_number_is_refused(self):
        image = self.write_file("image.bin", os.urandom(300))
        number = ("is not an IPv4 address as this program reads one: four numbers from 0 to 255 without "
                  "leading zeros, as in 192.168.0.200")
        cases = (
            # (how it is given, arguments, stderr's first line after the program's name)
            *((f"--device {name}", ("--device", name), f"--device: '{name}' {number}")
              for name in ("127.0.0.0010", "127.0.0.010", "2130706433", "0x7f.1", "127.1", "192.168.0.256",
                           "127.0.0.1.")),
            ("a space", ("--device", "127.0.0.1 x"),
             "--device: '127.0.0.1 x' is neither an IPv4 address nor a host name (letters, digits, '-', '_' "
             "and '.')"),
            ("a zero byte in --devices-from",
             ("--devices-from", self.write_file("zero.txt", b"127.0.0.2\n127.0.0.1\0junk\n")),
             f"{self.workdir}/zero.txt:2: the device name '127.0.0.1\\0junk' holds a zero byte"),
            ("octal in --devices-from", ("--devices-from", self.write_file("octal.txt", b"# bench\n0177.0.0.1\n")),
             f"{self.workdir}/octal.txt:2: '0177.0.0.1' {number}"),
            ("a dry run", ("--dry-run", "--device", "2130706433"), f"--device: '2130706433' {number}"),
        )
        with Devsim(self.workdir, "--bind", "127.0.0.1", once=False) as devsim:
            for name, args, first_line in cases:
                with self.subTest(name):
                    status, stdout, stderr = self.run_program(DIRECT_EDITION, *args, image)
                    self.assertEqual((status, stdout), (64, ""), stderr)
                    self.assertEqual(stderr.splitlines()[0], f"korvane-direct: {first_line}")
            devsim.stop()
        self.assertIsNone(devsim.received())
        self.assertNotIn("connection from", devsim.stderr)
        # The allow-list takes the same rule.
        status, _, stderr = self.run_program(
            DISCOVERY_EDITION, "--all", "--expect-devices", self.write_file("allowed.txt", b"2130706433\n"), image)
        self.assertEqual(status, 64)
        self.assertIn(f"--expect-devices: {self.workdir}/allowed.txt:1: '2130706433' {number}", stderr)

    def test_the_expected_image_is_updated(self):
        data = os.urandom(300)
        image = self.write_file("image.bin", data)
        with Devsim(self.workdir) as devsim:
            status, _, _ = self.run_program(DIRECT_EDITION, "--expect-sha256",
                                            hashlib.sha256(data).hexdigest().upper(), "--device",
                                            "127.0.0.1", image)
            devsim.wait()
        self.assertEqual(status, 0)
        self.assertEqual(devsim.received(), data)

    def test_why_the_file_cannot_be_opened_is_in_the_events_and_the_report(self):
        folder = os.path.join(self.workdir, "images")
        os.mkdir(folder)
        report = os.path.join(self.workdir, "report.json")
        status, stdout, _ = self.run_program(DIRECT_EDITION, "--json=results", "--report", report,
                                             "--device", "127.0.0.1", "--device", "127.0.0.2", folder)
        self.assertEqual(status, 4)
        results = [e for e in map(json.loads, stdout.splitlines()) if e["event"] == "result"]
        self.assertEqual([(e["result"], e["cause"], e["open_failure"]) for e in results],
                         [("file-refused", "cannot-open", "is-folder")] * 2)
        with open(report) as f:
            devices = json.load(f)["devices"]
        self.assertEqual([(d["result"], d["cause"], d["open_failure"]) for d in devices],
                         [("file-refused", "cannot-open", "is-folder")] * 2)

    def test_an_unexpected_image_is_a_refused_event(self):
        image = self.write_file("image.bin", os.urandom(300))
        cases = (("one device", ("--device", "127.0.0.1")),
                 ("several", ("--device", "127.0.0.1", "--device", "127.0.0.2")),
                 ("a dry run", ("--dry-run", "--device", "127.0.0.1")))
        for name, devices in cases:
            with self.subTest(name):
                status, stdout, _ = self.run_program(DIRECT_EDITION, "--json", "--label", "line 3",
                                                     "--expect-sha256", "0" * 64, *devices, image)
                self.assertEqual(status, 4)
                self.assertEqual([json.loads(line) for line in stdout.splitlines()],
                                 [{"event": "refused", "cause": "unexpected-image", "exit_status": 4,
                                   "label": "line 3"}])

    def test_a_mistyped_option_gets_a_suggestion(self):
        cases = (("--devce", "--device"), ("--jsn", "--json"), ("--expect-sha265", "--expect-sha256"),
                 ("--colour", "--color"))
        for typed, meant in cases:
            with self.subTest(typed):
                status, stdout, stderr = self.run_program(DIRECT_EDITION, typed, "x", "image.bin")
                self.assertEqual((status, stdout), (64, ""))
                self.assertIn(f"(did you mean {meant}?)", stderr)
        status, _, stderr = self.run_program(DIRECT_EDITION, "--frobnicate", "image.bin")
        self.assertEqual(status, 64)
        self.assertNotIn("did you mean", stderr)


if __name__ == "__main__":
    harness.main()
