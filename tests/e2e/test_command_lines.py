"""What the three programs make of their command lines, before any run."""

import subprocess

import harness
from harness import DEVSIM, EDITIONS, Devsim

USAGE = 64


def run(program, *args):
    done = subprocess.run([program, *args], capture_output=True, timeout=10)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class CommandLines(harness.TestCase):
    def assertUsageError(self, program, args, why, hint="Usage: "):
        status, stdout, stderr = run(program, *args)
        self.assertEqual(status, USAGE)
        self.assertEqual(stdout, "")  # no run began, so no status text
        self.assertIn(why, stderr)
        self.assertIn(hint, stderr)

    def test_front_ends_refuse_bad_command_lines(self):
        cases = (
            ((), "FILE is required"),
            (("--verbose", "image.bin"), "--verbose"),
            (("one.bin", "two.bin"), "two.bin"),
            (("image.bin", "--device"), "--device"),
            (("--json", "--quiet", "image.bin"), "--json and --quiet"),
        )
        for edition in EDITIONS:
            name = edition.program.rsplit("/", 1)[-1]
            for args, why in cases:
                with self.subTest(edition=edition.name, args=args):
                    self.assertUsageError(edition.program, args, why, f"Run '{name} --help'")

    def test_front_ends_tell_the_version_of_their_windows_program(self):
        for edition in EDITIONS:
            version = harness.product.VERSIONS[edition.name]
            self.assertRegex(version, r"^\d+\.\d+\.\d+\.\d+$")
            name = edition.program.rsplit("/", 1)[-1]
            for args in (("--version",), ("--version", "image.bin")):
                with self.subTest(edition=edition.name, args=args):
                    status, stdout, stderr = run(edition.program, *args)
                    lines = stdout.splitlines()
                    self.assertEqual((status, lines[0], stderr), (0, f"{name} {version}", ""))
                    # The package's version is the edition's without its last number,
                    # which names the edition.
                    self.assertTrue(lines[1].startswith(f"Part of Korvane {version.rsplit('.', 1)[0]};"),
                                    lines[1])

    def test_emulator_refuses_bad_command_lines(self):
        cases = (
            (("--fault", "slow"), "bad value for --fault: slow"),
            (("--udp-fault", "loud"), "bad value for --udp-fault"),
            (("--port", "0"), "bad value for --port"),
            (("--port", "65536"), "bad value for --port"),
            (("--udp-port", "x"), "bad value for --udp-port"),
            (("--bind", "localhost"), "bad value for --bind"),
            (("--fault-block", "0"), "bad value for --fault-block"),
            (("--delay-ms", "-5"), "bad value for --delay-ms"),
            (("--output",), "--output needs a value"),
            (("--verbose",), "unknown option --verbose"),
            (("image.bin",), "unexpected argument image.bin"),
        )
        for args, why in cases:
            with self.subTest(args=args):
                self.assertUsageError(DEVSIM, args, why)

    def test_help_goes_to_stdout_and_succeeds(self):
        programs = [(edition.program, edition.program.rsplit("/", 1)[-1]) for edition in EDITIONS]
        for program, name in programs + [(DEVSIM, "korvane-devsim")]:
            with self.subTest(name):
                status, stdout, stderr = run(program, "--help")
                self.assertEqual((status, stderr), (0, ""))
                self.assertIn(f"Usage: {name} ", stdout)

    def test_emulator_ends_with_a_runtime_error_when_its_port_is_taken(self):
        with Devsim(self.workdir, once=False):
            status, _, stderr = run(DEVSIM, "--once")
        self.assertEqual(status, 2)
        self.assertIn("cannot bind TCP 127.0.0.1:9600", stderr)


if __name__ == "__main__":
    harness.main()
