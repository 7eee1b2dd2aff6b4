"""The ledger where a site meets its faults: another program holding its
lock, a full disk, a ledger that is only read (a dry run, --history on a
mistyped path, a read-only mount, another user's file), and a ledger in a
folder others may write. The ledger never says more than is known, and
never holds up the run, its time limit or a stop."""

import ctypes
import json
import os
import queue
import shutil
import signal
import sqlite3
import subprocess
import threading
import time
from contextlib import contextmanager

import harness
from harness import DIRECT_EDITION
from test_unattended import LINE, Unattended, device_args, events

# How long the program waits for another program's lock before it gives up.
BUSY_LIMIT_S = 10
# A stop ends every wait within this long; generous beside the README's
# 100 ms, as the time is taken from outside the program.
STOP_MARGIN_S = 0.5
NOBODY = 65534
CLONE_NEWNS = 0x00020000


def private_mounts():
    """From here on this process (and what it starts) has mounts of its own,
    so that a small or read-only file system can be made without touching
    the machine's."""
    if getattr(private_mounts, "done", False):
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    private_mounts.done = True


@contextmanager
def lock_held(ledger):
    """Another program holding the ledger's write lock, as a writer stuck in
    its transaction does."""
    # The program may be in one of its own short transactions at that moment.
    db = sqlite3.connect(ledger, isolation_level=None, timeout=5)
    db.execute("BEGIN IMMEDIATE")
    try:
        yield
    finally:
        db.execute("ROLLBACK")
        db.close()


class EventReader:
    """A program's JSON events as they come, each with the moment it arrived."""

    def __init__(self, process):
        self.process = process
        self.arrived = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.arrived.put((time.monotonic(), json.loads(line)))
        self.arrived.put(None)

    def until(self, wanted, limit_s=BUSY_LIMIT_S + 10):
        """Waits for the first event that `wanted` accepts: (moment, event)."""
        deadline = time.monotonic() + limit_s
        while True:
            try:
                item = self.arrived.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no such event within {limit_s} s; seen: {self.seen}") from None
            if item is None:
                raise AssertionError(f"the program ended without such an event; seen: {self.seen}")
            self.seen.append(item[1])
            if wanted(item[1]):
                return item


class LedgerFaults(Unattended):
    def setUp(self):
        super().setUp()
        self.image = self.write_file("image.bin", os.urandom(128 * 100))
        self.ledger = os.path.join(self.workdir, "site.db")

    def make_ledger(self, device=LINE[0]):
        """A ledger with one run in it, of `device`."""
        done = self.run_program(["--ledger", self.ledger, "--device", device, self.image])
        self.assertEqual(done.returncode, 0, done.stderr)

    def rows(self):
        with sqlite3.connect(self.ledger) as db:
            return db.execute("SELECT id, device, result FROM device_runs ORDER BY id").fetchall()

    def start_json(self, *args):
        process = subprocess.Popen([DIRECT_EDITION.program, "--json=results", "--ledger", self.ledger, *args,
                                    self.image], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process, EventReader(process)


class LockHeld(LedgerFaults):
    def test_a_device_the_ledger_cannot_mark_as_being_written_is_never_written(self):
        self.line_of_devices(LINE[:1])
        self.make_ledger()
        with lock_held(self.ledger):
            process, reader = self.start_json("--device", LINE[0])
            device_at, _ = reader.until(lambda e: e["event"] == "device")
            ended_at, result = reader.until(lambda e: e["event"] == "result")
            _, stderr = process.communicate(timeout=harness.RUN_LIMIT_S)
        self.assertEqual(process.returncode, 73, stderr)
        self.assertEqual((result["result"], result["stage"], result["cause"], result["any_block_sent"],
                          result["recorded"]), ("not-recorded", "ledger", "not-recorded", False, False))
        # The wait is the ledger's own limit, not one for each thing it did.
        self.assertGreater(ended_at - device_at, BUSY_LIMIT_S - 1)
        self.assertLess(ended_at - device_at, BUSY_LIMIT_S + 2)
        self.assertEqual(self.connections(), 1, "the device was written without a row saying so")
        lines = stderr.splitlines()
        self.assertIn("locked", lines[-2])
        self.assertTrue(lines[-1].startswith("failed: the ledger could not record"), lines)
        self.assertEqual([result for _, _, result in self.rows()], ["updated"])

    def test_a_stop_ends_every_wait_for_the_ledger_at_once(self):
        devices = LINE[:4]
        self.line_of_devices(devices)
        self.make_ledger()
        cases = (("SIGTERM", [], 130), ("--timeout", ["--timeout", "2"], 124))
        for name, options, status in cases:
            with self.subTest(name), lock_held(self.ledger):
                process, reader = self.start_json(*options, *device_args(devices))
                for _ in devices:
                    last_device_at, _ = reader.until(lambda e: e["event"] == "device")
                if name == "SIGTERM":
                    time.sleep(0.5)  # well into the wait
                    stopped_at = time.monotonic()
                    process.send_signal(signal.SIGTERM)
                ended_at, summary = reader.until(lambda e: e["event"] == "summary")
                process.communicate(timeout=harness.RUN_LIMIT_S)
                self.assertEqual((process.returncode, summary["exit_status"]), (status, status))
                results = [e for e in reader.seen if e["event"] == "result"]
                self.assertEqual({(e["stage"], e["any_block_sent"]) for e in results}, {("interrupted", False)})
                if name == "SIGTERM":
                    self.assertLess(ended_at - stopped_at, STOP_MARGIN_S)
                else:
                    # From the run's own clock: each device's wait ended with the limit.
                    self.assertLess(max(e["elapsed_ms"] for e in results), 2000 + STOP_MARGIN_S * 1000)
                    self.assertLess(ended_at - last_device_at, 2 + STOP_MARGIN_S)
        self.assertEqual(self.connections(), 1)

    def test_a_lock_taken_during_a_fleet_fails_each_record_and_holds_up_no_other_device(self):
        devices = LINE[:4]
        self.line_of_devices(LINE[:5], "--delay-ms", "5")
        self.make_ledger(LINE[4])
        process, reader = self.start_json(*device_args(devices))
        # Every device of the fleet connected, after the one that made the ledger.
        self.wait_in_log("connection from", 1 + len(devices))
        with lock_held(self.ledger):
            locked_at = time.monotonic()
            ended_at, summary = reader.until(lambda e: e["event"] == "summary", limit_s=len(devices) * BUSY_LIMIT_S)
        _, stderr = process.communicate(timeout=harness.RUN_LIMIT_S)
        self.assertEqual(process.returncode, 73, stderr)
        # Each device waits for the lock on its own, all at once.
        self.assertLess(ended_at - locked_at, BUSY_LIMIT_S + 3)
        self.assertEqual(summary["results"], {address: "not-recorded" for address in devices})
        results = [e for e in reader.seen if e["event"] == "result"]
        self.assertEqual({(e["result"], e["bytes"], e["recorded"]) for e in results},
                         {("not-recorded", 128 * 100, False)})
        # The rows say what is known: each device was being written, no more.
        self.assertEqual(sorted((device, result) for _, device, result in self.rows()[1:]),
                         [(address, "started") for address in devices])


class DiskFull(LedgerFaults):
    def test_a_full_disk_at_the_end_of_a_run_fails_its_record(self):
        private_mounts()
        folder = os.path.join(self.workdir, "small")
        os.mkdir(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=True)
        self.ledger = os.path.join(folder, "site.db")
        self.line_of_devices(LINE[:1], "--delay-ms", "5")
        self.make_ledger()
        process, reader = self.start_json("--device", LINE[0])
        self.wait_in_log("connection from", 2)
        filler = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass  # full
        finally:
            os.close(filler)
        _, result = reader.until(lambda e: e["event"] == "result")
        _, stderr = process.communicate(timeout=harness.RUN_LIMIT_S)
        self.assertEqual(process.returncode, 73, stderr)
        self.assertEqual((result["result"], result["ok"], result["bytes"], result["recorded"]),
                         ("not-recorded", False, 128 * 100, False))
        lines = stderr.splitlines()
        self.assertIn("full", lines[-2])
        self.assertTrue(lines[-1].startswith("updated ") and lines[-1].endswith("but the ledger could not record it"),
                        lines)
        os.remove(os.path.join(folder, "filler"))
        self.assertEqual([result for _, _, result in self.rows()], ["updated", "started"])


class OnlyRead(LedgerFaults):
    def as_nobody_program(self):
        """This program, in a copy another user may run: the build tree may
        sit in a private folder."""
        os.chmod(self.workdir, 0o755)
        program = shutil.copy(DIRECT_EDITION.program, os.path.join(self.workdir, "korvane-direct"))
        os.chmod(program, 0o755)
        return program

    def test_a_dry_run_neither_makes_nor_changes_a_ledger(self):
        self.line_of_devices(LINE[:2])
        for _ in range(2):
            done = self.run_program(["--dry-run", "--skip-current", "--ledger", self.ledger, "--json=results",
                                     *device_args(LINE[:2]), self.image])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(events(done.stdout)[-1]["results"], {a: "would-update" for a in LINE[:2]})
            self.assertFalse(os.path.lexists(self.ledger), "a dry run made the ledger")
        self.make_ledger()
        before = {name: self.content(os.path.join(self.workdir, name)) for name in os.listdir(self.workdir)
                  if name.startswith("site.db")}
        done = self.run_program(["--dry-run", "--skip-current", "--ledger", self.ledger, "--device", LINE[0],
                                 self.image])
        self.assertEqual(done.returncode, 0, done.stderr)
        after = {name: self.content(os.path.join(self.workdir, name)) for name in os.listdir(self.workdir)
                 if name.startswith("site.db")}
        self.assertEqual(after, before)
        self.assertEqual(self.connections(), 1)

    def test_the_history_reads_a_ledger_it_may_not_write_and_makes_none(self):
        self.line_of_devices(LINE[:1])
        missing = os.path.join(self.workdir, "sight.db")
        done = self.run_program(["--ledger", missing, "--history"])
        self.assertEqual(done.returncode, 64)
        self.assertIn(f"ledger '{missing}' does not exist", done.stderr.decode())
        self.assertFalse(os.path.lexists(missing), "--history made a ledger")

        folder = os.path.join(self.workdir, "records")
        os.mkdir(folder)
        self.ledger = os.path.join(folder, "site.db")
        self.make_ledger()
        program = self.as_nobody_program()

        def as_nobody():
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        private_mounts()
        cases = (("another user's", None, as_nobody), ("on a read-only mount", "ro", None))
        for name, mount, preexec in cases:
            with self.subTest(name):
                if mount:
                    subprocess.run(["mount", "--bind", "-o", "ro", folder, folder], check=True)
                    self.addCleanup(subprocess.run, ["umount", folder], check=True)
                done = self.run_program(["--ledger", self.ledger, "--history", "--json"], program=program,
                                        preexec_fn=preexec)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual([(e["device"], e["result"]) for e in events(done.stdout)], [(LINE[0], "updated")])
                self.assertEqual(sorted(os.listdir(folder)), ["site.db"])


class PlaceOfTheLedger(LedgerFaults):
    def test_a_ledger_others_could_have_laid_out_is_refused(self):
        self.line_of_devices(LINE[:1])
        self.make_ledger()

        def linked(path):
            os.symlink(self.ledger, path)

        def foreign(suffix):
            def make(path):
                shutil.copy(self.ledger, path)
                with open(path + suffix, "wb"):
                    pass
                os.chown(path + suffix, NOBODY, NOBODY)
            return make

        cases = (("a symbolic link", linked, "is a symbolic link"),
                 ("another user's write-ahead log", foreign("-wal"), "-wal' belongs to another user"),
                 ("another user's shared memory", foreign("-shm"), "-shm' belongs to another user"))
        for name, make, said in cases:
            with self.subTest(name):
                path = os.path.join(self.workdir, name.replace(" ", "-") + ".db")
                make(path)
                done = self.run_program(["--ledger", path, "--json", "--device", LINE[0], self.image])
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn(said, done.stderr.decode())
                self.assertEqual(events(done.stdout)[0]["cause"], "ledger")
        self.assertEqual(self.connections(), 1)
        self.assertEqual(len(self.rows()), 1)


if __name__ == "__main__":
    harness.main()
