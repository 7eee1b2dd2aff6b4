"""korvane.fleet.combined_report run whole, as the playbook runs it on the
controller: what it writes, whether it says `changed`, and the diff it
returns, against the combined report a run before left at `dest`.

    test_combined_report.py ansible/plugins/modules/combined_report.py
"""

import dataclasses
import json
import os
import subprocess
import sys
import tempfile
import unittest

MODULE_PATH = sys.argv[1] if len(sys.argv) > 1 else None
RUN_LIMIT_S = 30
EARLIER = "2026-01-01T00:00:00Z"

RECORD = {"site": "plant-a", "status": "succeeded", "msg": "every device succeeded: 1 updated",
          "devices": [{"address": "10.0.0.11", "result": "updated", "ok": True}],
          "summary": {"counts": {"updated": 1}, "exit_status": 0, "sha256": "5" * 64}}
SITES = ["plant-a", "plant-b"]  # plant-b has no record: not-run


@dataclasses.dataclass(frozen=True)
class Write:
    case: str
    before: str  # what dest holds: "none", "same" (this content, written earlier), "other" (another outcome), "junk"
    changed: bool
    check_mode: bool = False


WRITES = (
    Write("no combined report yet", "none", changed=True),
    Write("the same outcomes, written earlier", "same", changed=False),
    Write("another outcome", "other", changed=True),
    Write("not a JSON document", "junk", changed=True),
    Write("check mode, no combined report yet", "none", changed=True, check_mode=True),
    Write("check mode, another outcome", "other", changed=True, check_mode=True),
    Write("check mode, the same outcomes", "same", changed=False, check_mode=True),
)


def without_written(text):
    document = json.loads(text)
    document.pop("written")
    return document


class Writes(unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(tempfile.TemporaryDirectory(prefix="korvane-combined-"))
        self.sites_dir = os.path.join(self.workdir, "sites")
        os.mkdir(self.sites_dir)
        with open(os.path.join(self.sites_dir, "plant-a.json"), "w") as record:
            json.dump(RECORD, record)
        self.dest = os.path.join(self.workdir, "combined.json")

    def run_module(self, check_mode=False):
        """The module's result, as the playbook runs it with --diff."""
        arguments = os.path.join(self.workdir, "arguments.json")
        with open(arguments, "w") as out:
            json.dump({"ANSIBLE_MODULE_ARGS": {
                "sites_dir": self.sites_dir, "sites": SITES, "dest": self.dest,
                "_ansible_check_mode": check_mode, "_ansible_diff": True,
                "_ansible_remote_tmp": self.workdir}}, out)
        done = subprocess.run([sys.executable, MODULE_PATH, arguments], capture_output=True, text=True,
                              timeout=RUN_LIMIT_S)
        lines = done.stdout.splitlines()
        if not lines:
            raise AssertionError(f"the module said nothing: {done.stderr}")
        result = json.loads(lines[-1])
        self.assertFalse(result.get("failed"), result)
        return result

    def contents(self):
        """The combined report of these records, as the module writes it."""
        self.run_module()
        with open(self.dest) as document:
            text = document.read()
        os.remove(self.dest)
        return without_written(text)

    def before(self, kind, contents):
        """Leaves `kind` of document at dest; returns its text (None: no file)."""
        if kind == "none":
            return None
        if kind == "same":
            # Written earlier and laid out otherwise: only the content counts.
            text = json.dumps(dict(contents, written=EARLIER))
        elif kind == "other":
            other = dict(contents, sites=[dict(row, status="failed") for row in contents["sites"]])
            text = json.dumps(dict(other, written=EARLIER), indent=2)
        else:
            text = "{ half a document"
        with open(self.dest, "w") as out:
            out.write(text)
        return text

    def test_writes(self):
        contents = self.contents()
        for row in WRITES:
            with self.subTest(row.case):
                before = self.before(row.before, contents)
                result = self.run_module(row.check_mode)
                self.assertEqual(result["changed"], row.changed)
                now = None
                if os.path.exists(self.dest):
                    with open(self.dest) as document:
                        now = document.read()
                    os.remove(self.dest)
                if row.check_mode or not row.changed:
                    self.assertEqual(now, before, "the combined report was written")
                else:
                    self.assertEqual(without_written(now), contents)
                if not row.changed:
                    self.assertNotIn("diff", result)
                    continue
                self.assertEqual(result["diff"]["before"], before or "")
                self.assertEqual(without_written(result["diff"]["after"]), contents)
                if now is not None and not row.check_mode:
                    self.assertEqual(result["diff"]["after"], now)


if __name__ == "__main__":
    del sys.argv[1]  # the module's path, which is not unittest's
    unittest.main()
