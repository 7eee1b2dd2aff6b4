"""The Debian package as a user gets it: built from the build tree with cpack,
installed with dpkg, its installed programs run, and removed again, whatever
happened in between.

Runs in a network namespace of its own, so the dry runs, the broadcast
included, never leave the machine. Needs root; exits 77 (skipped) without."""

import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import namespaces
from devsim_fixture import Devsim

PACKAGE = "korvane"
PROGRAMS = ("korvane", "korvane-direct", "korvane-devsim")
BIN = "/usr/bin"
LIMIT_S = 60

# Everything the package holds, and nothing else: tests and benchmarks stay out.
EXPECTED_FILES = {f"usr/bin/{p}" for p in PROGRAMS} \
    | {f"usr/share/man/man1/{p}.1.gz" for p in PROGRAMS} \
    | {f"usr/share/bash-completion/completions/{p}" for p in PROGRAMS} \
    | {f"usr/share/doc/korvane/{doc}" for doc in ("json-events.md", "json-report.md", "ledger.md")}
# The window, in the package when the build had GTK 4 (KORVANE_BUILT_WINDOW).
WINDOW = "korvane-window"
WINDOW_ENTRY = f"/usr/share/applications/{WINDOW}.desktop"
WINDOW_ICON = f"/usr/share/icons/hicolor/48x48/apps/{WINDOW}.png"
WINDOW_BUILT = bool(os.environ.get("KORVANE_BUILT_WINDOW"))
if WINDOW_BUILT:
    EXPECTED_FILES |= {f"usr/bin/{WINDOW}", f"usr/share/man/man1/{WINDOW}.1.gz",
                       WINDOW_ENTRY.lstrip("/"), WINDOW_ICON.lstrip("/")}



@dataclasses.dataclass(frozen=True)
class ControlField:
    name: str
    check: object  # a function of the field's value: whether it is right
    wanted: str    # what it must be, for the message


CONTROL_FIELDS = [
    ControlField("Package", lambda v: v == PACKAGE, PACKAGE),
    ControlField("Version", lambda v: v == os.environ["KORVANE_PACKAGE_VERSION"], "the project's version"),
    ControlField("Section", lambda v: v == "utils", "utils"),
    ControlField("Maintainer", lambda v: re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>\s]+>", v) is not None,
                 "Name <address>"),
    ControlField("Architecture", lambda v: v == subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip(),
        "this machine's"),
    # Computed by dpkg-shlibdeps from what the programs link.
    ControlField("Depends", lambda v: {"libc6", "libstdc++6"} <= {d.split()[0] for d in v.split(", ") if d},
                 "libc6 and libstdc++6 at least"),
]

EXACTLY, AT_LEAST, EMULATOR_VALUES = "exactly", "at least", "emulator values"


@dataclasses.dataclass(frozen=True)
class Completion:
    words: list     # typed, the last one being completed
    wanted: set     # the candidates
    # How they must match: EXACTLY; AT_LEAST these; EMULATOR_VALUES: at least
    # these, and nothing the emulator would refuse as the option's value.
    how: str = EXACTLY


COMPLETIONS = [
    Completion(["korvane-direct", "--devi"], {"--device", "--devices-from"}),
    Completion(["korvane", "--js"], {"--json"}),
    Completion(["korvane-direct", "--json", "-"], {"-d", "--device", "--json", "-q", "--quiet", "-h",
                                                   "--help", "--version"}, AT_LEAST),
    Completion(["korvane-direct", "--device", "localh"], {"localhost"}),
    Completion(["korvane-direct", "--device=localh"], {"--device=localhost"}),
    Completion(["korvane-direct", "fw"], {"fw.bin"}),
    Completion(["korvane-direct", "--", "--w"], {"--weird.bin"}),
    # The files an unattended run reads or writes besides the image.
    Completion(["korvane", "--expect-devices", "fw"], {"fw.bin"}),
    Completion(["korvane-direct", "--report=fw"], {"--report=fw.bin"}),
    Completion(["korvane-direct", "--ledger", "fw"], {"fw.bin"}),
    Completion(["korvane-direct", "--no-c"], {"--no-cut"}),
    Completion(["korvane-devsim", "--output"], {"--output"}, AT_LEAST),
    Completion(["korvane-devsim", "--output", "fw"], {"fw.bin"}),
    Completion(["korvane-devsim", "--fault", ""], {"refuse", "unresponsive", "close", "split",
                                                   "wrong-token", "short", "long", "silent"},
               EMULATOR_VALUES),
    Completion(["korvane-devsim", "--fault", "wr"], {"wrong-token"}),
    Completion(["korvane-devsim", "--udp-fault", ""], {"silent", "empty", "oversize", "several"},
               EMULATOR_VALUES),
    Completion(["korvane-devsim", "--port", ""], set()),
    # A file, a folder, an interface, a word: by what the option takes.
    Completion(["korvane-direct", "--devices-from", "fw"], {"fw.bin"}),
    Completion(["korvane-direct", "--devices-from=fw"], {"--devices-from=fw.bin"}),
    Completion(["korvane-devsim", "--output-dir", ""], {"images"}),
    Completion(["korvane-devsim", "--udp-log", "f"], {"fw.bin"}),
    Completion(["korvane", "--interface", ""], {"all", "lo"}),  # this namespace's only one
    Completion(["korvane-direct", "--color", ""], {"auto", "always", "never"}),
    Completion(["korvane-direct", "--color=a"], {"--color=auto", "--color=always"}),
    Completion(["korvane-direct", "--expect-sha256", ""], set()),
]

# The commands a manual page's examples run.
COMMANDS = {"korvane", "korvane-direct", "korvane-devsim", "cmp", "ip", "unshare"}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=LIMIT_S, **kwargs)


def checked(args, **kwargs):
    done = run(args, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {done.returncode}:\n"
                             f"{done.stdout.decode(errors='replace')}"
                             f"{done.stderr.decode(errors='replace')}")
    return done.stdout.decode()


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="korvane-package-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        checked([os.environ["KORVANE_CPACK"], "-G", "DEB",
                 "--config", os.environ["KORVANE_CPACK_CONFIG"], "-B", cls.work])
        debs = [n for n in os.listdir(cls.work) if n.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, not one .deb")
        cls.deb = os.path.join(cls.work, debs[0])
        # Registered before installing: a half-done install is removed too.
        cls.addClassCleanup(cls.remove_package)
        checked(["dpkg", "-i", cls.deb])

    @staticmethod
    def remove_package():
        done = run(["dpkg", "--purge", PACKAGE])
        if done.returncode != 0:
            sys.stderr.write(f"could not remove {PACKAGE}: {done.stderr.decode()}\n")

    def test_control_fields(self):
        for field in CONTROL_FIELDS:
            with self.subTest(field=field.name):
                value = checked(["dpkg-deb", "--field", self.deb, field.name]).strip()
                self.assertTrue(field.check(value), f"{field.name}: {value!r}, wanted {field.wanted}")

    def test_holds_the_linux_tools_only(self):
        listing = checked(["dpkg-deb", "--contents", self.deb]).splitlines()
        files = {line.split()[-1].lstrip("./") for line in listing if not line.startswith("d")}
        self.assertEqual(files, EXPECTED_FILES)

    def test_installed_programs_tell_the_built_version(self):
        built_programs = [("korvane-direct", os.environ["KORVANE_BUILT_DIRECT"]),
                          ("korvane", os.environ["KORVANE_BUILT_DISCOVERY"])]
        if WINDOW_BUILT:
            built_programs.append((WINDOW, os.environ["KORVANE_BUILT_WINDOW"]))
        for program, built in built_programs:
            with self.subTest(program=program):
                installed = checked([f"{BIN}/{program}", "--version"])
                self.assertRegex(installed, rf"^{program} \d+\.\d+\.\d+")
                self.assertEqual(installed, checked([built, "--version"]))

    def test_dry_runs(self):
        # (program, its arguments, the emulator's): the fixed address given,
        # and the broadcast search, which the namespace keeps on loopback.
        runs = [("korvane-direct", ["--device", "127.0.0.1"], []),
                ("korvane", [], ["--discovery"])]
        image = os.urandom(70000)  # not a whole number of blocks
        firmware = os.path.join(self.work, "fw.bin")
        with open(firmware, "wb") as f:
            f.write(image)
        for program, args, emulator_args in runs:
            with self.subTest(program=program):
                folder = os.path.join(self.work, program)
                os.mkdir(folder)
                with Devsim(f"{BIN}/korvane-devsim", folder, *emulator_args) as emulator:
                    done = run([f"{BIN}/{program}", *args, firmware])
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    status, stderr = emulator.wait(LIMIT_S)
                    self.assertEqual(status, 0, stderr)
                self.assertEqual(emulator.received(), image)

    def test_man_pages(self):
        for program in PROGRAMS + ((WINDOW,) if WINDOW_BUILT else ()):
            with self.subTest(program=program):
                path = checked(["man", "-w", program]).strip()
                self.assertEqual(path, f"/usr/share/man/man1/{program}.1.gz")
                page = checked(["man", "-P", "cat", program],
                               env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                # Made from the program's --help: the options are there.
                self.assertIn("--help", page)
                if program != "korvane-devsim":
                    self.assertIn("--device", page)

    def test_man_pages_run_no_two_options_or_commands_together(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                page = checked(["man", "-l", f"/usr/share/man/man1/{program}.1.gz"],
                               env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat"))
                lines = page.splitlines()
                help_text = checked([f"{BIN}/{program}", "--help"])
                # Each option, and each word listed under a heading of --help
                # ("Faults:"), starts a line of its own.
                listed = re.findall(r"^  (-\S+|[a-z][-a-z0-9]*)(?: [A-Z]+)?(?:  |$)", help_text, re.MULTILINE)
                self.assertTrue(any(word.endswith("--help") for word in listed), listed)
                for word in listed:
                    self.assertTrue(any(re.match(rf"\s+{re.escape(word)}(\s|$)", line) for line in lines),
                                    f"{word} starts no line")
                # Each line indented as an example holds one command, to be
                # copied as it is: none runs into another, none is a loop.
                for index, line in enumerate(lines):
                    words = line.split()
                    if not line.startswith(" " * 14) or not COMMANDS & set(words):
                        continue
                    go_on = lines[index - 1].rstrip().endswith("\\")
                    self.assertTrue(go_on or words[0] in COMMANDS, line)
                    self.assertFalse(COMMANDS & set(words[1:]), line)

    @unittest.skipUnless(WINDOW_BUILT, "the build has no korvane-window")
    def test_window_desktop_entry(self):
        # Valid for desktop environments, naming the installed program and icon.
        checked(["desktop-file-validate", WINDOW_ENTRY])
        with open(WINDOW_ENTRY) as entry:
            fields = dict(line.strip().split("=", 1) for line in entry if "=" in line)
        self.assertEqual(shutil.which(fields["Exec"].split()[0], path=BIN), f"{BIN}/{WINDOW}")
        self.assertEqual(fields["Icon"], WINDOW)
        self.assertTrue(os.path.isfile(WINDOW_ICON))
        depends = checked(["dpkg-deb", "--field", self.deb, "Depends"])
        self.assertIn("libgtk-4-1", depends)

    def test_bash_completion(self):
        files = os.path.join(self.work, "completion-files")
        os.mkdir(files)
        for name in ("fw.bin", "--weird.bin"):
            open(os.path.join(files, name), "wb").close()
        os.mkdir(os.path.join(files, "images"))
        for completion in COMPLETIONS:
            words = completion.words
            with self.subTest(line=" ".join(words)):
                script = (f'. /usr/share/bash-completion/completions/{words[0]}\n'
                          'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
                          'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
                          f'PATH={BIN}:$PATH\n'
                          'registered=$(complete -p "$1") || exit 3\n'
                          'function=${registered#*-F }; function=${function%% *}\n'
                          '"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" '
                          '"${COMP_WORDS[COMP_CWORD-1]}"\n'
                          'printf "%s\\n" "${COMPREPLY[@]}"\n')
                got = set(checked(["bash", "--norc", "-c", script, "bash", *words],
                                  cwd=files).split("\n")) - {""}
                if completion.how == EXACTLY:
                    self.assertEqual(got, completion.wanted)
                else:
                    self.assertLessEqual(completion.wanted, got)
                if completion.how == EMULATOR_VALUES:
                    for value in got:
                        self.assertTrue(emulator_takes(words[-2], value), value)


def emulator_takes(option, value):
    """Whether the installed emulator takes `value` for `option`: a port out
    of range after it makes the emulator stop at once, and its first line
    names the first option it could not take."""
    done = run([f"{BIN}/korvane-devsim", option, value, "--port", "0"])
    first_line = done.stderr.decode(errors="replace").partition("\n")[0]
    return done.returncode != 0 and option not in first_line and "--port" in first_line


def main():
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        sys.exit(77)
    # The dry runs, the broadcast search included, stay on this loopback.
    namespaces.on_private_loopback()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
