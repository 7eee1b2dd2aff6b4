"""The judgement of korvane.fleet.update and its command line, from reports as
the programs write them (docs/json-report.md), without running them; and the
module run whole, as Ansible runs it on a site host, against stand-in
programs and, with KORVANE_DIRECT and KORVANE_DEVSIM, the real program and
the emulator on a loopback of its own.

    PYTHONPATH=tests/pylib test_module.py ansible/plugins/modules/update.py
"""

import dataclasses
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest

import yaml

import namespaces
from background import end
from devsim_fixture import Devsim

MODULE_PATH = sys.argv[1] if len(sys.argv) > 1 else None
DIRECT = os.environ.get("KORVANE_DIRECT", "")
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")
RUN_LIMIT_S = 60


def load_module():
    """The module's source, run as a module of its own, as Ansible would load it."""
    module = types.ModuleType("korvane_fleet_update")
    module.__file__ = MODULE_PATH
    with open(MODULE_PATH, encoding="utf-8") as source:
        exec(compile(source.read(), MODULE_PATH, "exec"), module.__dict__)
    return module


update = load_module()


def device(address, result, **fields):
    entry = {"address": address, "mac": None, "result": result, "exit_status": 0, "bytes": 70000,
             "total": 70000, "elapsed_ms": 150, "stage": None, "cause": None, "block": None,
             "may_hold_partial_image": False}
    entry.update(fields)
    return entry


SENT = "d7299e33110127eb33961243777e37814fc9b1761e27a5f22db5f8f7e6af61bf"
OTHER = "5" * 64


def report(devices, exit_status, sha256=SENT):
    counts = {}
    for entry in devices:
        counts[entry["result"]] = counts.get(entry["result"], 0) + 1
    return {"schema": 1, "label": "line-3", "image": {"name": "fw.bin", "length": 70000,
                                                      "file_bytes": 70000, "sha256": sha256},
            "started": "2026-12-15T18:27:38.123Z", "ended": "2026-12-15T18:27:48.301Z",
            "devices": devices, "counts": counts, "exit_status": exit_status}


SILENT = device("10.0.0.12", "failed", exit_status=1, bytes=12672, stage="transfer", cause="no-answer",
                block=100, may_hold_partial_image=True)
UNEXPECTED = json.dumps({"event": "refused", "cause": "unexpected-device", "hosts": ["10.0.0.99"],
                         "exit_status": 5, "label": None})


def events(*devices):
    """The --json=results stream of a run that wrote no report: `devices` are
    (address, whether its run began, whether a block went out or None while
    its result has not come)."""
    lines = [{"event": "start", "device": address, "schema": 1} for address, _, _ in devices]
    for address, begun, sent in devices:
        if begun:
            lines.append({"event": "device", "device": address, "address": address, "how": "given"})
        if sent is not None:
            lines.append({"event": "result", "device": address, "result": "updated" if sent else "not-reached",
                          "any_block_sent": sent})
    return "".join(json.dumps(line) + "\n" for line in lines)


@dataclasses.dataclass(frozen=True)
class Verdict:
    case: str
    rc: int
    report: object  # the program's report, or None when it wrote none
    failed: bool
    changed: bool
    words: tuple  # what the message must hold
    stdout: str = ""
    sha256: str = None  # the image asked for


VERDICTS = (
    Verdict("every device updated", 0, report([device("10.0.0.11", "updated"), device("10.0.0.12", "updated")], 0),
            False, True, ("2 updated",)),
    Verdict("one device silent", 1, report([device("10.0.0.11", "updated"), SILENT], 1),
            True, True, ("10.0.0.12", "block 100", "no-answer", "partial")),
    Verdict("a device refused the connection: nothing written there", 3,
            report([device("10.0.0.11", "current", bytes=0),
                    device("10.0.0.12", "not-reached", exit_status=3, bytes=0, stage="connection",
                           cause="refused")], 3),
            True, False, ("10.0.0.12 not-reached", "refused")),
    Verdict("a listed device did not answer the search", 2,
            report([device("10.0.0.11", "updated"), device("10.0.0.12", "not-found", exit_status=2, bytes=0)], 2),
            True, True, ("10.0.0.12 not-found",)),
    Verdict("all current: nothing changed", 0, report([device("10.0.0.11", "current", bytes=0)], 0),
            False, False, ("1 current",)),
    Verdict("check mode", 0, report([device("10.0.0.11", "would-update", bytes=0)], 0),
            False, True, ("1 would-update",)),
    Verdict("the time limit passed", 124,
            report([device("10.0.0.11", "timeout", exit_status=124, bytes=1280, stage="transfer",
                           cause="timeout", may_hold_partial_image=True)], 124),
            True, True, ("10.0.0.11 timeout",)),
    Verdict("the program's status says a failure its devices do not show: trust the failure", 1,
            report([device("10.0.0.11", "updated")], 1), True, True, ("status 1",)),
    Verdict("the search found nothing", 2, report([], 2), True, False, ("no device",)),
    Verdict("a rogue device answered", 5, None, True, False,
            ("10.0.0.99", "allow-list", "nothing was written"), stdout=UNEXPECTED + "\n"),
    Verdict("the ledger refused", 64, None, True, False, ("ledger",),
            stdout=json.dumps({"event": "refused", "cause": "ledger", "exit_status": 64, "label": None}) + "\n"),
    Verdict("no report and no event", 64, None, True, False, ("status 64", "no report")),
    Verdict("the image asked for was sent", 0, report([device("10.0.0.11", "updated")], 0),
            False, True, ("1 updated",), sha256=SENT),
    Verdict("the report names another image than the one asked for", 0,
            report([device("10.0.0.11", "updated")], 0), True, True,
            (f"SHA-256 is {SENT}, not the {OTHER} asked for", "10.0.0.11 updated"), sha256=OTHER),
    Verdict("the report names no image while a device was written", 1,
            report([device("10.0.0.11", "failed", exit_status=1, bytes=128, may_hold_partial_image=True)], 1,
                   sha256=None),
            True, True, ("SHA-256 is unknown", "10.0.0.11 failed"), sha256=SENT),
    Verdict("the program refused another image", 4, None, True, False, ("nothing was written", SENT),
            stdout=json.dumps({"event": "refused", "cause": "unexpected-image", "exit_status": 4,
                               "label": None}) + "\n", sha256=SENT),
    Verdict("updated, and the ledger could not record it", 73,
            report([device("10.0.0.11", "not-recorded", exit_status=73, stage="ledger", cause="not-recorded")], 73),
            True, True, ("10.0.0.11 not-recorded",)),
    Verdict("the ledger could not mark a device, which was left alone", 73,
            report([device("10.0.0.11", "not-recorded", exit_status=73, bytes=0, stage="ledger",
                           cause="not-recorded")], 73),
            True, False, ("10.0.0.11 not-recorded",)),
    Verdict("interrupted after a block went out", 130,
            report([device("10.0.0.11", "interrupted", exit_status=130, bytes=1280, stage="interrupted",
                           cause="interrupted", may_hold_partial_image=True)], 130),
            True, True, ("10.0.0.11 interrupted",)),
    Verdict("interrupted before any block went out", 130,
            report([device("10.0.0.11", "interrupted", exit_status=130, bytes=0, stage="interrupted",
                           cause="interrupted")], 130),
            True, False, ("10.0.0.11 interrupted",)),
    Verdict("the report was lost after a device was written", 73, None, True, True, ("status 73", "no report"),
            stdout=events(("10.0.0.11", True, True), ("10.0.0.12", True, False))),
    Verdict("the report was lost and no block went out", 73, None, True, False, ("status 73", "no report"),
            stdout=events(("10.0.0.11", True, False), ("10.0.0.12", False, False))),
    Verdict("killed while a device was being written", -9, None, True, True, ("status -9", "no report"),
            stdout=events(("10.0.0.11", True, False), ("10.0.0.12", True, None))),
    Verdict("killed before any device's run began", -9, None, True, False, ("status -9", "no report"),
            stdout=events(("10.0.0.11", False, None))),
)


class Verdicts(unittest.TestCase):
    def test_verdicts(self):
        for row in VERDICTS:
            with self.subTest(row.case):
                failed, changed, msg, devices, summary = update.judge(row.rc, row.report, row.stdout,
                                                                      sha256=row.sha256)
                self.assertEqual((failed, changed), (row.failed, row.changed), msg)
                for word in row.words:
                    self.assertIn(word, msg)
                self.assertEqual(summary["exit_status"], row.rc)
                if row.report is not None:
                    self.assertEqual([d["result"] for d in devices], [d["result"] for d in row.report["devices"]])

    def test_a_device_entry_carries_the_report_fields(self):
        entry = update.device_entry(SILENT)
        self.assertEqual(entry, {"address": "10.0.0.12", "mac": None, "result": "failed", "ok": False,
                                 "bytes": 12672, "total": 70000, "elapsed_ms": 150, "stage": "transfer",
                                 "cause": "no-answer", "block": 100, "partial": True})

    def test_a_run_refused_without_an_event_gives_the_programs_reason(self):
        stderr = "korvane-direct: cannot resolve 'press-9' to an IPv4 address\nRun 'korvane-direct --help'\n"
        failed, _, msg, _, _ = update.judge(64, None, "", stderr)
        self.assertTrue(failed)
        self.assertIn("cannot resolve 'press-9'", msg)
        self.assertNotIn("--help", msg)

    def test_the_rogue_device_is_listed_as_refused(self):
        _, _, _, devices, summary = update.judge(5, None, "{}\n" + UNEXPECTED)
        self.assertEqual([(d["address"], d["result"], d["ok"]) for d in devices], [("10.0.0.99", "refused", False)])
        self.assertEqual(summary["counts"], {"refused": 1})


def params(**given):
    base = {"image": "/srv/fw.bin", "sha256": None, "discover": False, "interface": None, "wait": None,
            "jobs": None, "timeout": None, "ledger": None, "skip_current": False, "label": None,
            "bin_dir": "/usr/bin"}
    base.update(given)
    return base


@dataclasses.dataclass(frozen=True)
class CommandLine:
    case: str
    options: dict
    argv: tuple
    check_mode: bool = False


COMMAND_LINES = (
    CommandLine("named devices", params(),
                ("/usr/bin/korvane-direct", "--devices-from", "L", "--no-cut", "--json=results", "--report", "R",
                 "--", "/srv/fw.bin")),
    CommandLine("a search with an allow-list", params(discover=True, interface="eth1", wait=2.0, bin_dir="/opt/k"),
                ("/opt/k/korvane", "--all", "--expect-devices", "L", "--interface", "eth1", "--wait", "2.0",
                 "--no-cut", "--json=results", "--report", "R", "--", "/srv/fw.bin")),
    CommandLine("a ledger that skips what is current, in check mode",
                params(ledger="/var/k.db", skip_current=True, jobs=4, timeout=600.0, label="a b"),
                ("/usr/bin/korvane-direct", "--devices-from", "L", "--jobs", "4", "--timeout", "600.0",
                 "--ledger", "/var/k.db", "--skip-current", "--label", "a b", "--dry-run", "--no-cut",
                 "--json=results", "--report", "R", "--", "/srv/fw.bin"),
                check_mode=True),
    CommandLine("a ledger that records only", params(ledger="/var/k.db"),
                ("/usr/bin/korvane-direct", "--devices-from", "L", "--ledger", "/var/k.db", "--no-cut",
                 "--json=results", "--report", "R", "--", "/srv/fw.bin")),
    CommandLine("the program checks the image it reads", params(sha256=" D7299E33 "),
                ("/usr/bin/korvane-direct", "--devices-from", "L", "--expect-sha256", "d7299e33", "--no-cut",
                 "--json=results", "--report", "R", "--", "/srv/fw.bin")),
)


class CommandLines(unittest.TestCase):
    def test_command_lines(self):
        for row in COMMAND_LINES:
            with self.subTest(row.case):
                self.assertEqual(update.command_line(row.options, "L", "R", row.check_mode), list(row.argv))


# Writes the report of a run that read the image, under the run's --label,
# then waits until every run named in WORKDIR/runs has written its own: the
# runs' reports are all written before any of them ends.
STAND_IN = """\
import hashlib, json, os, sys, time
args = sys.argv[1:]
option = lambda name: args[args.index(name) + 1]
with open(args[-1], "rb") as image:
    sha256 = hashlib.sha256(image.read()).hexdigest()
device = {"address": "10.0.0.11", "result": "updated", "exit_status": 0, "bytes": 300, "total": 300}
with open(option("--report"), "w") as report:
    json.dump({"schema": 1, "label": option("--label"), "image": {"name": args[-1], "sha256": sha256},
               "devices": [device], "counts": {"updated": 1}, "exit_status": 0}, report)
workdir = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
open(os.path.join(workdir, "written-" + option("--label")), "w").close()
runs = open(os.path.join(workdir, "runs")).read().split()
deadline = time.monotonic() + 20
while not all(os.path.exists(os.path.join(workdir, "written-" + run)) for run in runs):
    if time.monotonic() > deadline:
        sys.exit("the other runs never wrote their reports")
    time.sleep(0.01)
"""


# Records its arguments in WORKDIR/argv.json and writes the report of one
# updated device, or, with the device "bad-host", refuses the run as a name
# that does not resolve is refused: exit 64, no report.
RECORDING_STAND_IN = """\
import json, os, sys
args = sys.argv[1:]
workdir = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
with open(os.path.join(workdir, "argv.json"), "w") as record:
    json.dump(args, record)
listed = args.index("--devices-from" if "--devices-from" in args else "--expect-devices")
with open(args[listed + 1]) as listing:
    if "bad-host" in listing.read().split():
        sys.exit("korvane-direct: cannot resolve 'bad-host' to an IPv4 address")
device = {"address": "10.0.0.11", "result": "updated", "exit_status": 0, "bytes": 300, "total": 300}
with open(args[args.index("--report") + 1], "w") as report:
    json.dump({"schema": 1, "image": {"name": args[-1]}, "devices": [device], "counts": {"updated": 1},
               "exit_status": 0}, report)
"""

# What Ansible adds to every module's result, documented by Ansible itself.
ANSIBLE_KEYS = frozenset(["changed", "failed", "invocation", "warnings", "deprecations"])


@dataclasses.dataclass(frozen=True)
class OptionRule:
    case: str
    options: dict  # beside an image and one device
    refusal: tuple = ()  # what the refusal must hold; empty when the program runs
    argv_holds: tuple = ()
    argv_lacks: tuple = ()


OPTION_RULES = (
    OptionRule("no device", dict(devices=[]), refusal=("devices",)),
    OptionRule("no image", dict(image=None), refusal=("image",)),
    OptionRule("skip_current without a ledger", dict(skip_current=True), refusal=("skip_current", "ledger")),
    OptionRule("skip_current off without a ledger", dict(skip_current=False), argv_lacks=("--skip-current",)),
    OptionRule("a ledger skips what is current unless told not to", dict(ledger="L.db"),
               argv_holds=("--ledger", "--skip-current")),
    OptionRule("a ledger that only records", dict(ledger="L.db", skip_current=False),
               argv_holds=("--ledger",), argv_lacks=("--skip-current",)),
    OptionRule("an interface without discover", dict(interface="eth1"), refusal=("interface", "discover")),
    OptionRule("a wait with discover off", dict(wait=2.0, discover=False), refusal=("wait", "discover")),
    OptionRule("an interface and a wait with discover", dict(interface="eth1", wait=2.0, discover=True),
               argv_holds=("--interface", "--wait")),
)


class ModuleRuns(unittest.TestCase):
    """The module run whole, as Ansible runs it on a site host."""

    def setUp(self):
        self.workdir = self.enterContext(tempfile.TemporaryDirectory(prefix="korvane-module-"))
        self.bin_dir = os.path.join(self.workdir, "bin")
        os.mkdir(self.bin_dir)

    def write(self, name, data):
        path = os.path.join(self.workdir, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def program(self, source, name="korvane-direct"):
        """`source` as the site host's program `name`."""
        path = os.path.join(self.bin_dir, name)
        with open(path, "w") as program:
            program.write(source)
        os.chmod(path, 0o755)

    def recorded_argv(self):
        """The arguments the stand-in last ran with; None when it never ran."""
        path = os.path.join(self.workdir, "argv.json")
        if not os.path.exists(path):
            return None
        with open(path) as record:
            recorded = json.load(record)
        os.remove(path)
        return recorded

    def test_option_rules(self):
        for name in ("korvane-direct", "korvane"):
            self.program(f"#!{sys.executable}\n" + RECORDING_STAND_IN, name)
        image = self.write("fw.bin", os.urandom(300))
        for row in OPTION_RULES:
            with self.subTest(row.case):
                options = {"image": image, "devices": ["10.0.0.11"], **row.options}
                outcome = self.outcome(self.start_module(**{k: v for k, v in options.items() if v is not None}))
                argv = self.recorded_argv()
                if row.refusal:
                    self.assertTrue(outcome.get("failed"), outcome)
                    for word in row.refusal:
                        self.assertIn(word, outcome["msg"])
                    self.assertIsNone(argv, "the program ran")
                    continue
                self.assertFalse(outcome.get("failed"), outcome["msg"])
                for word in row.argv_holds:
                    self.assertIn(word, argv)
                for word in row.argv_lacks:
                    self.assertNotIn(word, argv)

    def test_every_key_returned_is_documented(self):
        documented = yaml.safe_load(update.RETURN)
        self.program(f"#!{sys.executable}\n" + RECORDING_STAND_IN)
        image = self.write("fw.bin", os.urandom(300))
        for case, devices in (("a run with a report", ["10.0.0.11"]),
                              ("a run refused without a report", ["bad-host"]),
                              ("options the module refuses", [])):
            with self.subTest(case):
                outcome = self.outcome(self.start_module(image=image, devices=devices))
                self.assertEqual(set(outcome) - ANSIBLE_KEYS - set(documented), set())

    def start_module(self, **options):
        """The module with `options`, as Ansible starts it on the site host."""
        with tempfile.NamedTemporaryFile("w", dir=self.workdir, suffix=".json", delete=False) as arguments:
            json.dump({"ANSIBLE_MODULE_ARGS": dict(options, bin_dir=self.bin_dir,
                                                   _ansible_remote_tmp=self.workdir)}, arguments)
        process = subprocess.Popen([sys.executable, MODULE_PATH, arguments.name], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.communicate)
        self.addCleanup(end, process)
        return process

    @staticmethod
    def outcome(process):
        stdout, stderr = process.communicate(timeout=RUN_LIMIT_S)
        lines = stdout.decode().splitlines()
        if not lines:
            raise AssertionError(f"the module said nothing: {stderr.decode()}")
        return json.loads(lines[-1])

    def test_two_runs_keeping_their_report_at_one_path_each_return_their_own(self):
        # Two inventory hosts on one machine, as the playbook once kept both at one path.
        self.program(f"#!{sys.executable}\n" + STAND_IN)
        image = self.write("fw.bin", os.urandom(300))
        kept = os.path.join(self.workdir, "last-report.json")
        runs = ("plant-a", "plant-b")
        self.write("runs", " ".join(runs).encode())
        processes = [self.start_module(image=image, devices=["10.0.0.11"], label=run, report=kept)
                     for run in runs]
        for run, process in zip(runs, processes):
            outcome = self.outcome(process)
            self.assertFalse(outcome.get("failed"), outcome["msg"])
            self.assertEqual(outcome["report"]["label"], run)
        with open(kept) as document:
            self.assertIn(json.load(document)["label"], runs)

    @unittest.skipUnless(DIRECT and DEVSIM, "needs KORVANE_DIRECT and KORVANE_DEVSIM")
    def test_an_image_swapped_after_it_was_checked_is_never_written(self):
        # The file is replaced between the controller's checksum and the
        # program's read, as a copy still under way or another run's would.
        asked = os.urandom(300)
        image = self.write("fw.bin", asked)
        other = self.write("other.bin", os.urandom(300))
        self.program(textwrap.dedent(f"""\
            #!/bin/sh
            cp '{other}' '{image}'
            exec '{os.path.abspath(DIRECT)}' "$@"
            """))
        with Devsim(DEVSIM, self.workdir, quiet=True) as devsim:
            outcome = self.outcome(self.start_module(image=image, sha256=hashlib.sha256(asked).hexdigest(),
                                                     devices=["127.0.0.1"]))
        self.assertTrue(outcome.get("failed"), outcome["msg"])
        self.assertIn("nothing was written", outcome["msg"])
        self.assertIsNone(devsim.received())


if __name__ == "__main__":
    if DIRECT and DEVSIM:
        namespaces.on_private_loopback()  # the emulator's port kept to this suite
    del sys.argv[1]  # the module's path, which is not unittest's
    unittest.main()
