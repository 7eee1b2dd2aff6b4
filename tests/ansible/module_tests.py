"""The judgement of korvane.fleet.update and its command line, from reports as
the programs write them (docs/json-report.md), without running them.

    module_tests.py ansible/plugins/modules/update.py
"""

import dataclasses
import json
import sys
import types
import unittest

MODULE_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else None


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


def report(devices, exit_status):
    counts = {}
    for entry in devices:
        counts[entry["result"]] = counts.get(entry["result"], 0) + 1
    return {"schema": 1, "label": "line-3", "image": {"name": "fw.bin", "length": 70000,
                                                      "file_bytes": 70000, "sha256": "d729"},
            "started": "2026-12-15T18:27:38.123Z", "ended": "2026-12-15T18:27:48.301Z",
            "devices": devices, "counts": counts, "exit_status": exit_status}


SILENT = device("10.0.0.12", "failed", exit_status=1, bytes=12672, stage="transfer", cause="no-answer",
                block=100, may_hold_partial_image=True)
UNEXPECTED = json.dumps({"event": "refused", "cause": "unexpected-device", "hosts": ["10.0.0.99"],
                         "exit_status": 5, "label": None})

@dataclasses.dataclass(frozen=True)
class Verdict:
    case: str
    rc: int
    report: object  # the program's report, or None when it wrote none
    failed: bool
    changed: bool
    words: tuple  # what the message must hold
    stdout: str = ""


VERDICTS = (
    Verdict("every device updated", 0, report([device("10.0.0.11", "updated"), device("10.0.0.12", "updated")], 0),
            False, True, ("2 updated",)),
    Verdict("one device silent", 1, report([device("10.0.0.11", "updated"), SILENT], 1),
            True, True, ("10.0.0.12", "block 100", "no-answer", "partial")),
    Verdict("a device refused the connection: nothing written there", 3,
            report([device("10.0.0.11", "current"),
                    device("10.0.0.12", "not-reached", exit_status=3, bytes=0, stage="connection",
                           cause="refused")], 3),
            True, False, ("10.0.0.12 not-reached", "refused")),
    Verdict("a listed device did not answer the search", 2,
            report([device("10.0.0.11", "updated"), device("10.0.0.12", "not-found", exit_status=2, bytes=0)], 2),
            True, True, ("10.0.0.12 not-found",)),
    Verdict("all current: nothing changed", 0, report([device("10.0.0.11", "current")], 0),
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
)


class Verdicts(unittest.TestCase):
    def test_verdicts(self):
        for row in VERDICTS:
            with self.subTest(row.case):
                failed, changed, msg, devices, summary = update.judge(
                    row.rc, row.report, update.refused_event(row.stdout))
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
        failed, _, msg, _, _ = update.judge(64, None, None, stderr)
        self.assertTrue(failed)
        self.assertIn("cannot resolve 'press-9'", msg)
        self.assertNotIn("--help", msg)

    def test_the_rogue_device_is_listed_as_refused(self):
        _, _, _, devices, summary = update.judge(5, None, update.refused_event("{}\n" + UNEXPECTED))
        self.assertEqual([(d["address"], d["result"], d["ok"]) for d in devices], [("10.0.0.99", "refused", False)])
        self.assertEqual(summary["counts"], {"refused": 1})


def params(**given):
    base = {"image": "/srv/fw.bin", "discover": False, "interface": None, "wait": None, "jobs": None,
            "timeout": None, "ledger": None, "skip_current": False, "label": None, "bin_dir": "/usr/bin"}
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
)


class CommandLines(unittest.TestCase):
    def test_command_lines(self):
        for row in COMMAND_LINES:
            with self.subTest(row.case):
                self.assertEqual(update.command_line(row.options, "L", "R", row.check_mode), list(row.argv))


if __name__ == "__main__":
    unittest.main()
