"""Runs nobody watches: signals, the time limit, the event volume, the label,
the report, the dry run, --no-cut and the ledger, on loopback."""

import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import time

import harness
from harness import DIRECT_EDITION, DISCOVERY_EDITION, Devsim

# Every wait of every device ends within this long after a signal.
STOP_LIMIT_S = 0.1
LINE = [f"127.0.0.{n}" for n in range(21, 29)]


def events(stdout):
    return [json.loads(line) for line in stdout.decode().splitlines()]


def device_args(addresses):
    return [arg for address in addresses for arg in ("--device", address)]


class Unattended(harness.TestCase):
    def line_of_devices(self, addresses, *args, faults=(), discovery=False):
        """One emulator playing every device of `addresses`, each image in
        WORKDIR/images; `faults`: ADDR=KIND[:K] plans. Its messages go to a
        log that the test reads as they come."""
        self.log = os.path.join(self.workdir, "devsim.log")
        first, last = addresses[0], addresses[-1]
        plans = [arg for plan in faults for arg in ("--device-fault", plan)]
        return self.enterContext(Devsim(
            self.workdir, "--bind", f"{first}-{last}", "--output-dir", os.path.join(self.workdir, "images"),
            "--idle-limit", "0", *plans, *(["--discovery"] if discovery else []), *args,
            once=False, quiet=False, output=False, log=self.log))

    def device_log(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def connections(self):
        return self.device_log().count("connection from")

    def wait_in_log(self, fragment, count, limit_s=10):
        """Polls the emulator's log until `fragment` appears `count` times;
        returns the moment it did, as the device saw it (within a millisecond)."""
        deadline = time.monotonic() + limit_s
        while self.device_log().count(fragment) < count:
            if time.monotonic() > deadline:
                self.fail(f"the emulator never said {fragment!r} {count} times: {self.device_log()}")
            time.sleep(0.001)
        return time.monotonic()

    @staticmethod
    def content(path):
        with open(path, "rb") as f:
            return f.read()

    def start(self, args, program=DIRECT_EDITION.program):
        return subprocess.Popen([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_program(self, args, program=DIRECT_EDITION.program, **options):
        return subprocess.run([program, *args], capture_output=True, timeout=harness.RUN_LIMIT_S, **options)


class Signals(Unattended):
    # A scheduler, timeout(1) or a person may signal more than once; only a
    # terminal's second Ctrl-C (which no test can send) may end the process at once.
    def test_every_signal_after_the_first_still_leaves_the_report(self):
        path = self.write_file("image.bin", os.urandom(128 * 50))
        self.line_of_devices(LINE[:2], faults=[f"{address}=silent:3" for address in LINE[:2]])
        cases = (("single", LINE[:1], (signal.SIGTERM, signal.SIGTERM)),
                 ("fleet", LINE[:2], (signal.SIGTERM, signal.SIGTERM)),
                 ("fleet", LINE[:2], (signal.SIGINT, signal.SIGINT)),
                 ("fleet", LINE[:2], (signal.SIGTERM, signal.SIGINT, signal.SIGTERM)))
        waiting = 0
        for name, devices, signals in cases:
            with self.subTest(name, signals=[s.name for s in signals]):
                process = self.start(["--json", *device_args(devices), path])
                waiting += len(devices)
                self.wait_in_log("not answering block 3", waiting)
                for signum in signals:
                    process.send_signal(signum)
                    time.sleep(0.002)  # each its own delivery, not merged with the one before
                stdout, _ = process.communicate(timeout=harness.RUN_LIMIT_S)
                self.assertEqual(process.returncode, 130)
                seen = events(stdout)
                results = [e for e in seen if e["event"] == "result"]
                self.assertEqual([(r["stage"], r["cause"]) for r in results],
                                 [("interrupted", "interrupted")] * len(devices))
                if len(devices) > 1:
                    self.assertEqual(seen[-1]["event"], "summary")
                    self.assertEqual(seen[-1]["exit_status"], 130)

    def test_a_signal_ends_every_device_wait_of_a_fleet_at_once(self):
        path = self.write_file("image.bin", os.urandom(128 * 50))
        self.line_of_devices(LINE, faults=[f"{address}=silent:2" for address in LINE])
        process = self.start(["--json", *device_args(LINE), path])
        self.wait_in_log("not answering block 2", len(LINE))
        signalled = time.monotonic()
        process.send_signal(signal.SIGTERM)
        closed = self.wait_in_log("closed the connection", len(LINE))
        stdout, _ = process.communicate(timeout=harness.RUN_LIMIT_S)
        self.assertLess(closed - signalled, STOP_LIMIT_S, "the last device's connection was closed late")
        self.assertEqual(process.returncode, 130)
        self.assertEqual(events(stdout)[-1]["results"], {address: "interrupted" for address in LINE})

    # A list on stdin (or a FIFO) may never come: the stop still ends the run
    # as a stopped one, not as a list that names no device (a usage error).
    def test_a_stop_while_the_list_is_awaited_on_stdin_ends_the_run_as_stopped(self):
        path = self.write_file("image.bin", os.urandom(300))
        self.line_of_devices(LINE[:1])
        fifo = os.path.join(self.workdir, "list.fifo")
        os.mkfifo(fifo)
        cases = (
            # (name, program, arguments, what stdin gets first, signal or None, exit status)
            ("SIGTERM", DIRECT_EDITION, ("--devices-from", "-"), b"", signal.SIGTERM, 130),
            ("SIGINT", DIRECT_EDITION, ("--devices-from", "-"), b"", signal.SIGINT, 130),
            ("SIGTERM after a first line", DIRECT_EDITION, ("--devices-from", "-"), f"{LINE[0]}\n".encode(),
             signal.SIGTERM, 130),
            ("a FIFO nobody writes", DIRECT_EDITION, ("--devices-from", fifo), b"", signal.SIGTERM, 130),
            ("the allow-list", DISCOVERY_EDITION, ("--all", "--expect-devices", "-"), b"", signal.SIGTERM, 130),
            ("--timeout", DIRECT_EDITION, ("--timeout", "0.5", "--devices-from", "-"), b"", None, 124),
        )
        for name, edition, args, first, signum, status in cases:
            with self.subTest(name):
                process = subprocess.Popen([edition.program, "--json=results", *args, path], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                process.stdin.write(first)
                process.stdin.flush()
                if signum is not None:
                    self.wait_blocked_with_handlers(process.pid)
                    process.send_signal(signum)
                # stdin stays open until the end: the list never ends by itself.
                process.wait(timeout=harness.RUN_LIMIT_S)
                stdout, stderr = process.communicate()
                self.assertEqual(process.returncode, status, stderr.decode())
                self.assertEqual(events(stdout)[-1]["exit_status"], status)
                self.assertIn("the device list was not read", stderr.decode())
        self.assertEqual(self.connections(), 0)

    @staticmethod
    def wait_blocked_with_handlers(pid, limit_s=10):
        """Until the process catches SIGTERM and sleeps: the start-up is
        over and it waits for its list."""
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            with open(f"/proc/{pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status)
            if int(fields["SigCgt"], 16) >> (signal.SIGTERM - 1) & 1 and fields["State"].split()[0] == "S":
                return
            time.sleep(0.005)
        raise AssertionError("the program never waited for its stdin")


class TimeLimit(Unattended):
    def test_the_limit_ends_a_fleet_with_a_silent_device_at_its_time(self):
        limit_s = 1.5
        data = os.urandom(128 * 30)
        path = self.write_file("image.bin", data)
        devices = LINE[:3]
        silent = devices[1]
        self.line_of_devices(devices, faults=[f"{silent}=silent:5"])
        process = self.start(["--json=results", "--timeout", str(limit_s), *device_args(devices), path])
        connected = self.wait_in_log("not answering block 5", 1)
        closed = self.wait_in_log("closed the connection", 3)
        stdout, stderr = process.communicate(timeout=harness.RUN_LIMIT_S)
        # From the device's side: the connection came a moment after the
        # run's start, and went when the limit passed.
        self.assertGreater(closed - connected, limit_s - 0.3)
        self.assertLess(closed - connected, limit_s + STOP_LIMIT_S)
        self.assertEqual(process.returncode, 124)
        seen = events(stdout)
        result = {e["device"]: e for e in seen if e["event"] == "result"}
        self.assertEqual((result[silent]["result"], result[silent]["stage"], result[silent]["cause"],
                          result[silent]["exit_status"]), ("timeout", "interrupted", "timeout", 124))
        for address in (devices[0], devices[2]):
            self.assertEqual(result[address]["result"], "updated")
        self.assertEqual((seen[-1]["event"], seen[-1]["exit_status"]), ("summary", 124))
        self.assertRegex(stderr.decode(), rf"\n{silent} +timeout +512 ")

    def test_a_run_that_ends_in_time_keeps_its_own_status(self):
        path = self.write_file("image.bin", os.urandom(300))
        self.line_of_devices(LINE[:1])
        done = self.run_program(["--timeout", "30", "--device", LINE[0], path])
        self.assertEqual(done.returncode, 0)


class Outputs(Unattended):
    def test_results_only_and_the_label(self):
        path = self.write_file("image.bin", os.urandom(128 * 40))
        self.line_of_devices(LINE[:2])
        cases = (("single", LINE[:1], {"start", "device", "result"}),
                 ("fleet", LINE[:2], {"start", "device", "result", "summary"}))
        for name, devices, kinds in cases:
            with self.subTest(name):
                done = self.run_program(["--json=results", "--label", "site-a line 3", *device_args(devices), path])
                self.assertEqual(done.returncode, 0)
                seen = events(done.stdout)
                self.assertEqual({e["event"] for e in seen}, kinds)
                self.assertEqual(len([e for e in seen if e["event"] == "start"]), len(devices))
                labelled = [e for e in seen if e["event"] in ("start", "summary")]
                self.assertEqual({e["label"] for e in labelled}, {"site-a line 3"})
        # Plain --json stays as it was: every text and progress, no label.
        done = self.run_program(["--json", "--device", LINE[0], path])
        seen = events(done.stdout)
        self.assertIn("status", {e["event"] for e in seen})
        self.assertIn("progress", {e["event"] for e in seen})
        self.assertIsNone(seen[0]["label"])

    def test_a_search_that_finds_nothing_still_summarises(self):
        path = self.write_file("image.bin", os.urandom(300))
        done = self.run_program(["--all", "--wait", "0.3", "--json", path], program=DISCOVERY_EDITION.program)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(events(done.stdout), [{"event": "summary", "devices": 0, "exit_status": 2,
                                                "results": {}, "label": None}])


class Report(Unattended):
    def test_the_report_holds_every_device_of_the_run(self):
        data = os.urandom(128 * 40 + 5)
        path = self.write_file("image.bin", data)
        devices = LINE[:4]
        self.line_of_devices(devices, faults=[f"{devices[1]}=wrong-token:3", f"{devices[2]}=refuse"])
        report = os.path.join(self.workdir, "report.json")
        done = self.run_program(["--label", "line 3", "--report", report, *device_args(devices), path])
        self.assertEqual(done.returncode, 1)
        with open(report) as f:
            document = json.load(f)
        self.assertEqual({k: document[k] for k in ("schema", "label", "exit_status")},
                         {"schema": 1, "label": "line 3", "exit_status": 1})
        self.assertEqual(document["image"], {"name": path, "length": len(data), "file_bytes": len(data),
                                             "sha256": hashlib.sha256(data).hexdigest()})
        self.assertLessEqual(document["started"], document["ended"])
        self.assertRegex(document["ended"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        by_address = {d["address"]: d for d in document["devices"]}
        self.assertEqual(list(by_address), devices)
        expected = {
            devices[0]: ("updated", None, None, None, len(data), False),
            devices[1]: ("failed", "transfer", "wrong-token", 3, 256, True),
            devices[2]: ("not-reached", "connection", "refused", None, 0, False),
            devices[3]: ("updated", None, None, None, len(data), False),
        }
        for address, (result, stage, cause, block, acknowledged, partial) in expected.items():
            entry = by_address[address]
            self.assertEqual((entry["result"], entry["stage"], entry["cause"], entry["block"], entry["bytes"],
                              entry["may_hold_partial_image"], entry["total"], entry["mac"]),
                             (result, stage, cause, block, acknowledged, partial, len(data), None), address)
        self.assertEqual(document["counts"], {"updated": 2, "failed": 1, "not-reached": 1})

    def test_the_report_is_never_half_written(self):
        # Killed at any moment, the path holds no report (the old one only when
        # the kill came before the run began), or the whole new one.
        path = self.write_file("image.bin", os.urandom(128 * 20))
        self.line_of_devices(LINE)
        report = os.path.join(self.workdir, "report.json")
        old = '{"an": "older report"}\n'

        def text(path):
            return self.content(path).decode() if os.path.exists(path) else None

        def report_after(kill_after_s=None):
            """Starts a run over the old report: with `kill_after_s`, kills it
            then and returns what the path holds; without, returns when the
            new report first appeared, after the run's start."""
            with open(report, "w") as f:
                f.write(old)
            process = self.start(["--report", report, *device_args(LINE), path])
            started = time.monotonic()
            if kill_after_s is not None:
                time.sleep(kill_after_s)
                process.kill()
            else:
                while text(report) in (old, None) and process.poll() is None:
                    time.sleep(0.0005)
            changed = time.monotonic() - started
            process.communicate()
            return text(report) if kill_after_s is not None else changed

        written_s = report_after()
        generator = random.Random(18)
        # Most of the kills fall around the moment the report is written.
        moments = [generator.uniform(0, written_s) for _ in range(10)]
        moments += [generator.uniform(written_s - 0.015, written_s + 0.005) for _ in range(50)]
        outcomes = {"none": 0, "whole": 0}
        for moment in moments:
            found = report_after(max(0.0, moment))
            if found in (old, None):
                outcomes["none"] += 1
                continue
            document = json.loads(found)  # whole, or this fails
            self.assertEqual(len(document["devices"]), len(LINE), moment)
            outcomes["whole"] += 1
        self.assertTrue(all(outcomes.values()), f"the kills fell all on one side: {outcomes}")

class AllowList(Unattended):
    def test_a_listed_device_that_stays_silent_is_named_and_run_again(self):
        data = os.urandom(300)
        path = self.write_file("image.bin", data)
        self.line_of_devices(LINE[:1], discovery=True)
        # localhost is 127.0.0.1, where nothing answers the search.
        listed = self.write_file("line-3.txt", f"{LINE[0]}\nlocalhost\n".encode())
        done = self.run_program(["--all", "--wait", "0.5", "--expect-devices", listed, "--json=results",
                                 "--timeout", "30", "--label", "line 3", path], program=DISCOVERY_EDITION.program)
        self.assertEqual(done.returncode, 2, done.stderr)
        results = [(e["device"], e.get("name"), e["result"]) for e in events(done.stdout) if e["event"] == "result"]
        self.assertEqual(sorted(results), [("127.0.0.1", "localhost", "not-found"), (LINE[0], None, "updated")])
        stderr = done.stderr.decode().splitlines()
        self.assertTrue(any(line.startswith("localhost (127.0.0.1)") and "not-found" in line
                            and "did not answer the search" in line for line in stderr), stderr)
        # Only the silent one is to run again, with the options that are not about which devices.
        self.assertEqual(stderr[-2:], ["to update only the 1 device not updated, run:",
                                       f"  korvane --json=results --timeout=30 '--label=line 3' --device localhost"
                                       f" -- {path}"])


class DryRunAndNoCut(Unattended):
    def test_a_dry_run_opens_no_connection(self):
        path = self.write_file("image.bin", os.urandom(128 * 10))
        self.line_of_devices(LINE[:2], discovery=True)
        cases = (("direct, one", DIRECT_EDITION, ["--device", LINE[0]], [LINE[0]]),
                 ("direct, two", DIRECT_EDITION, device_args(LINE[:2]), LINE[:2]),
                 ("discovery, all", DISCOVERY_EDITION, ["--all", "--wait", "0.5"], LINE[:2]),
                 ("discovery, first", DISCOVERY_EDITION, ["--wait", "0.5"], None))
        for name, edition, args, devices in cases:
            with self.subTest(name):
                done = self.run_program(["--dry-run", "--json=results", *args, path], program=edition.program)
                self.assertEqual(done.returncode, 0, done.stderr)
                results = {e["device"]: e["result"] for e in events(done.stdout) if e["event"] == "result"}
                self.assertEqual(set(results.values()), {"would-update"})
                if devices:
                    self.assertEqual(sorted(results), devices)
                else:
                    self.assertEqual(len(results), 1)
        self.assertEqual(self.connections(), 0)

    def test_a_dry_run_names_each_device_as_written(self):
        # Nothing is sent, so a host name needs no emulator behind it.
        path = self.write_file("image.bin", os.urandom(300))
        report = os.path.join(self.workdir, "report.json")
        done = self.run_program(["--dry-run", "--report", report, "--device", "localhost", "--device", LINE[0],
                                 path])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(report) as f:
            devices = json.load(f)["devices"]
        self.assertEqual([(d["address"], d["name"], d["result"]) for d in devices],
                         [("127.0.0.1", "localhost", "would-update"), (LINE[0], None, "would-update")])
        stderr = done.stderr.decode().splitlines()
        self.assertTrue(any(line.startswith("localhost (127.0.0.1)") and "would-update" in line
                            for line in stderr), stderr)
        # Nothing needs another run: the summary stays the last line.
        self.assertEqual(stderr[-1], "2 devices: 2 would-update")

    def test_no_cut_refuses_a_longer_file_before_any_device(self):
        self.line_of_devices(LINE[:1])
        cases = (("longer", harness.MAX_IMAGE_BYTES + 1, 4), ("just fits", harness.MAX_IMAGE_BYTES, 0))
        for name, size, status in cases:
            with self.subTest(name):
                path = self.write_file(f"{name}.bin", os.urandom(size))
                done = self.run_program(["--no-cut", "--json", "--device", LINE[0], path])
                self.assertEqual(done.returncode, status)
                if status:
                    self.assertEqual(events(done.stdout), [{"event": "refused", "cause": "too-long",
                                                            "file_bytes": size, "exit_status": 4, "label": None}])
                    self.assertIn("--no-cut", done.stderr.decode())
        self.assertEqual(self.connections(), 1)  # the image that fits


class LedgerRuns(Unattended):
    def ledger_rows(self, ledger):
        with sqlite3.connect(ledger) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
            return db.execute("SELECT device, result, cause, bytes_acknowledged FROM device_runs ORDER BY id").fetchall()

    def test_events_report_ledger_and_table_name_each_result_alike(self):
        path = self.write_file("image.bin", os.urandom(128 * 30))
        ledger = os.path.join(self.workdir, "site.db")
        report = os.path.join(self.workdir, "report.json")
        expected = {LINE[0]: "updated", LINE[1]: "failed", LINE[2]: "not-reached", LINE[3]: "timeout"}
        self.line_of_devices(LINE[:4], faults=[f"{LINE[1]}=wrong-token:2", f"{LINE[2]}=refuse",
                                               f"{LINE[3]}=silent:5"])
        done = self.run_program(["--json=results", "--timeout", "1.5", "--ledger", ledger, "--report", report,
                                 *device_args(LINE[:4]), path])
        self.assertEqual(done.returncode, 124, done.stderr.decode())
        seen = events(done.stdout)
        with open(report) as f:
            devices = json.load(f)["devices"]
        table = {line.split()[0]: line.split()[1] for line in done.stderr.decode().splitlines()
                 if line.split() and line.split()[0] in expected}
        self.assertEqual({e["device"]: e["result"] for e in seen if e["event"] == "result"}, expected)
        self.assertEqual(seen[-1]["results"], expected)
        self.assertEqual({d["address"]: d["result"] for d in devices}, expected)
        self.assertEqual({device: result for device, result, _, _ in self.ledger_rows(ledger)}, expected)
        self.assertEqual(table, expected)

    def test_a_ledger_that_cannot_be_used_stops_the_run_before_any_device(self):
        path = self.write_file("image.bin", os.urandom(300))
        self.line_of_devices(LINE[:1])
        os.chmod(self.workdir, 0o777)  # for the run as another user
        os.chmod(path, 0o644)
        not_database = self.write_file("text.db", b"a shopping list, not a ledger\n" * 10)
        newer = os.path.join(self.workdir, "newer.db")
        with sqlite3.connect(newer) as db:
            db.execute("CREATE TABLE device_runs (id INTEGER PRIMARY KEY)")
            db.execute("PRAGMA user_version = 2")
        read_only = os.path.join(self.workdir, "read-only.db")
        with open(read_only, "wb"):
            pass  # a good, empty ledger: version 0
        os.chmod(read_only, 0o444)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        # Another user may not reach into the build tree (a checkout in a private folder).
        program = shutil.copy(DIRECT_EDITION.program, os.path.join(self.workdir, "korvane-direct"))
        os.chmod(program, 0o755)

        cases = (("not a database", not_database, None, "not a database"),
                 ("newer schema", newer, None, "version 2"),
                 ("read-only", read_only, as_nobody, read_only))
        for name, ledger, preexec, said in cases:
            with self.subTest(name):
                before = self.content(ledger)
                done = self.run_program(["--ledger", ledger, "--json", "--device", LINE[0], path],
                                        program=program, preexec_fn=preexec)
                self.assertEqual(done.returncode, 64)
                self.assertIn(said, done.stderr.decode())
                self.assertEqual(events(done.stdout)[0]["cause"], "ledger")
                self.assertEqual(self.content(ledger), before)
        self.assertEqual(self.connections(), 0)

    def test_two_processes_record_into_one_ledger_at_once(self):
        path = self.write_file("image.bin", os.urandom(128 * 30))
        self.line_of_devices(LINE)
        ledger = os.path.join(self.workdir, "site.db")
        halves = [LINE[:4], LINE[4:]]
        processes = [self.start(["--ledger", ledger, "--label", f"half {n}", *device_args(half), path])
                     for n, half in enumerate(halves)]
        for process in processes:
            process.communicate(timeout=harness.RUN_LIMIT_S)
            self.assertEqual(process.returncode, 0)
        rows = self.ledger_rows(ledger)
        self.assertEqual(sorted(device for device, *_ in rows), LINE)
        self.assertEqual({result for _, result, *_ in rows}, {"updated"})

        # The history, newest first, for every device or one, as text or JSON.
        done = self.run_program(["--ledger", ledger, "--history", "--json"])
        history = events(done.stdout)
        self.assertEqual([e["device"] for e in history], [device for device, *_ in reversed(rows)])
        self.assertEqual({e["label"] for e in history}, {"half 0", "half 1"})
        done = self.run_program(["--ledger", ledger, "--history", "--device", LINE[5]])
        lines = done.stdout.decode().splitlines()
        self.assertEqual(len(lines), 1)
        self.assertIn(f" {LINE[5]} ", lines[0])
        self.assertIn(" updated ", lines[0])

    def test_a_run_killed_midway_leaves_no_success(self):
        path = self.write_file("image.bin", os.urandom(128 * 200))
        self.line_of_devices(LINE[:2], "--delay-ms", "5")
        ledger = os.path.join(self.workdir, "site.db")
        done = self.run_program(["--ledger", ledger, "--device", LINE[0], path])
        self.assertEqual(done.returncode, 0)
        # Counted by the device's own line for a connection it accepts: the
        # killed run's connection also ends with a line that names its peer.
        accepted = f" to {LINE[1]}\n"
        process = self.start(["--ledger", ledger, "--device", LINE[1], path])
        self.wait_in_log(accepted, 1)
        time.sleep(0.2)
        process.kill()
        process.communicate()
        # What is known: the device was being written.
        self.assertEqual(self.ledger_rows(ledger), [(LINE[0], "updated", None, 128 * 200),
                                                    (LINE[1], "started", None, 0)])
        # An interrupted run is recorded, as what it is.
        process = self.start(["--ledger", ledger, "--device", LINE[1], path])
        self.wait_in_log(accepted, 2)
        process.send_signal(signal.SIGTERM)
        _, stderr = process.communicate()
        last = self.ledger_rows(ledger)[-1]
        self.assertEqual(last[:3], (LINE[1], "interrupted", "interrupted"), stderr.decode())


if __name__ == "__main__":
    harness.main()
