"""What the front ends report beyond the texts: JSON events, the line on a
terminal, what an interruption leaves behind, and where --report writes."""

import contextlib
import hashlib
import json
import os
import re
import signal
import stat
import subprocess
import time

import harness
import runs
from harness import DIRECT_EDITION, EDITIONS, PROGRESS_UPDATED, SUCCESS, Devsim


def run_json(program, *args):
    done = subprocess.run([program, "--json", *args], capture_output=True,
                          timeout=harness.RUN_LIMIT_S)
    events = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    return done.returncode, events


class JsonEvents(harness.TestCase):
    def assertWellFormed(self, events):
        """start first, result last, each once; the texts as status events."""
        names = [event["event"] for event in events]
        self.assertEqual(names[0], "start")
        self.assertEqual(names[-1], "result")
        self.assertEqual((names.count("start"), names.count("result")), (1, 1))
        self.assertEqual(events[0]["schema"], 2)

    def test_every_outcome_is_one_result_event(self):
        image = os.urandom(300)
        cases = (
            # name, emulator arguments (None: no emulator), file, exit status, stage, cause, block
            ("success", (), image, 0, None, None, None),
            ("missing file", None, None, 4, "file", "cannot-open", None),
            ("empty file", None, b"", 4, "file", "empty", None),
            ("refused", ("--fault", "refuse"), image, 3, "connection", "refused", None),
            ("closed", ("--fault", "close", "--fault-block", "2"), image, 1, "transfer", "closed", 2),
            ("short answer", ("--fault", "short", "--fault-block", "3"), image, 1, "transfer",
             "answer-length", 3),
            ("wrong token", ("--fault", "wrong-token", "--fault-block", "2"), image, 1, "transfer",
             "wrong-token", 2),
        )
        for name, devsim_args, data, status, stage, cause, block in cases:
            with self.subTest(name):
                path = (self.write_file("image.bin", data) if data is not None
                        else os.path.join(self.workdir, "missing.bin"))
                if devsim_args is None:
                    code, events = run_json(DIRECT_EDITION.program, "--device", harness.DEVICE, path)
                else:
                    with Devsim(self.workdir, *devsim_args):
                        code, events = run_json(DIRECT_EDITION.program, "--device", harness.DEVICE,
                                                path)
                self.assertEqual(code, status)
                self.assertWellFormed(events)
                start, result = events[0], events[-1]
                self.assertEqual((start["file"], start["edition"]), (path, "direct"))
                if data:
                    self.assertEqual((start["length"], start["cut"], start["sha256"]),
                                     (len(data), False, hashlib.sha256(data).hexdigest()))
                    device = [e for e in events if e["event"] == "device"]
                    self.assertEqual(device, [{"event": "device", "address": harness.DEVICE,
                                               "how": "given"}])
                else:
                    self.assertIsNone(start["sha256"])
                self.assertEqual((result["ok"], result["exit_status"], result["stage"],
                                  result["cause"], result["block"]),
                                 (status == 0, status, stage, cause, block))
                if block is not None:
                    self.assertEqual(result["offset"], (block - 1) * 128)
                    self.assertEqual(result["bytes"], (block - 1) * 128)
                if cause == "answer-length":
                    self.assertEqual(result["answer_bytes"], 83)
                texts = [e["text"] for e in events if e["event"] == "status"]
                self.assertEqual(texts[0], path)
                self.assertEqual(texts[-1], SUCCESS if status == 0 else DIRECT_EDITION.failed)

    def test_progress_events_are_few_and_end_with_the_last(self):
        data = os.urandom(128 * 400)
        path = self.write_file("image.bin", data)
        with Devsim(self.workdir, "--delay-ms", "1"):
            code, events = run_json(DIRECT_EDITION.program, "--device", harness.DEVICE, path)
        self.assertEqual(code, 0)
        progress = [e for e in events if e["event"] == "progress"]
        result = events[-1]
        self.assertEqual(progress[-1]["acknowledged"], len(data))
        self.assertLessEqual(len(progress), result["elapsed_ms"] / 100 + 2)
        statuses = [e["text"] for e in events if e["event"] == "status"]
        self.assertEqual(statuses[-401:-1], harness.progress(len(data)))

    def test_a_longer_file_is_cut_and_says_so(self):
        data = os.urandom(harness.MAX_IMAGE_BYTES + 1000)
        path = self.write_file("long.bin", data)
        with Devsim(self.workdir):
            done = subprocess.run([DIRECT_EDITION.program, "--json", "--device", harness.DEVICE, path],
                                  capture_output=True, timeout=harness.RUN_LIMIT_S)
        self.assertEqual(done.returncode, 0)
        start = json.loads(done.stdout.decode().splitlines()[0])
        sent = data[:harness.MAX_IMAGE_BYTES]
        self.assertEqual((start["length"], start["file_bytes"], start["cut"], start["sha256"]),
                         (len(sent), len(data), True, hashlib.sha256(sent).hexdigest()))
        person = done.stderr.decode().splitlines()
        self.assertEqual(person[0], f"image {path}: {len(sent)} bytes, sha256 "
                                    f"{hashlib.sha256(sent).hexdigest()}")
        self.assertIn(f"warning: the file has {len(data)} bytes; only its first {len(sent)} are sent",
                      person[1])

    def test_every_line_is_json_whatever_the_file_is_called(self):
        name = b'fw "quoted" \\back\nline \xff\xfe.bin'
        path = os.path.join(self.workdir.encode(), name)
        with open(path, "wb") as file:
            file.write(b"\x01" * 200)
        for edition in EDITIONS:
            with self.subTest(edition.name), Devsim(self.workdir):
                code, events = run_json(edition.program, "--device", harness.DEVICE, path)
                self.assertEqual(code, 0)
                self.assertWellFormed(events)
                shown = path.decode("utf-8", errors="replace")
                self.assertEqual(events[0]["file"], shown)
                self.assertEqual(events[0]["edition"], edition.name)
                self.assertEqual(events[1], {"event": "status", "text": shown})


class TerminalLine(harness.TestCase):
    def test_one_line_cut_to_the_width_redrawn_at_most_ten_times_a_second(self):
        data = os.urandom(128 * 1500)
        path = self.write_file("a-rather-long-file-name-for-a-narrow-terminal.bin", data)
        for columns in (40, 200):
            with self.subTest(columns=columns), Devsim(self.workdir, "--delay-ms", "1"):
                status, pieces = runs.run_on_terminal(
                    columns, DIRECT_EDITION.program, "--device", harness.DEVICE, path)
                self.assertEqual(status, 0)
                # The terminal itself turns each line feed into a return and a line feed.
                output = b"".join(data for _, data in pieces).decode().replace("\r\n", "\n")
                # The verdict is drawn once more in its colour; what it says stays.
                output = re.sub("\x1b\\[[0-9;]*m", "", output)
                self.assertTrue(output.endswith("\n"))
                draws = output[:-1].split("\r\x1b[K")[1:]
                self.assertTrue(all(len(draw) < columns for draw in draws),
                                max(draws, key=len))
                self.assertEqual(draws[-1], SUCCESS)
                progress = [d for d in draws if d.startswith(PROGRESS_UPDATED)]
                self.assertTrue(progress)
                if columns == 200:
                    self.assertRegex(progress[-1], r"Total: 192000  \d+%  \d+ KiB/s  \d+:\d\d left$")
                first = next(t for t, d in pieces if PROGRESS_UPDATED.encode() in d)
                span = pieces[-1][0] - first
                self.assertLessEqual(len(progress), span * 10 + 2, f"{len(progress)} in {span:.2f} s")


class Interruption(harness.TestCase):
    def test_sigint_ends_the_update_at_once_and_says_how_far_it_got(self):
        data = os.urandom(128 * 3000)
        path = self.write_file("image.bin", data)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), Devsim(self.workdir, "--delay-ms", "5") as devsim:
                process = subprocess.Popen([DIRECT_EDITION.program, "--device", harness.DEVICE, path],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(1.0)
                sent = time.monotonic()
                process.send_signal(sig)
                stdout, stderr = process.communicate(timeout=10)
                took = time.monotonic() - sent
                self.assertEqual(process.returncode, 130)
                self.assertLess(took, 0.5)
                last = stderr.decode().splitlines()[-1]
                match = re.fullmatch(r"interrupted at block (\d+) of 3000 \(offset (\d+)\); "
                                     r"the device may hold a partial image", last)
                self.assertIsNotNone(match, last)
                self.assertEqual(int(match[2]), (int(match[1]) - 1) * 128)
                self.assertGreater(int(match[1]), 1)
                self.assertNotIn(SUCCESS, stdout.decode())
                devsim.wait()  # the connection was closed: the emulator's one run is over


OLD_REPORT = b'{"an": "older report"}\n'


@contextlib.contextmanager
def full_disk(folder):
    """A mount namespace of its own, with a 64 KiB tmpfs at `folder` that
    holds an older report and is full: yields (the command prefix that runs a
    program in that namespace, `folder` as this process reaches it)."""
    holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sleep", "600"])
    try:
        own = os.readlink("/proc/self/ns/mnt")
        deadline = time.monotonic() + 5
        while os.readlink(f"/proc/{holder.pid}/ns/mnt") == own:
            if time.monotonic() > deadline:
                raise AssertionError("unshare made no mount namespace")
            time.sleep(0.005)
        inside = ["nsenter", "--target", str(holder.pid), "--mount", "--"]
        os.makedirs(folder, exist_ok=True)
        subprocess.run([*inside, "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder], check=True)
        reached = f"/proc/{holder.pid}/root{folder}"
        with open(os.path.join(reached, "report.json"), "wb") as old:
            old.write(OLD_REPORT)
        # A second name: removing the report frees no room, and the disk stays full.
        os.link(os.path.join(reached, "report.json"), os.path.join(reached, "kept.json"))
        with open(os.path.join(reached, "filler"), "wb", buffering=0) as filler, \
                contextlib.suppress(OSError):
            while True:
                filler.write(b"\0" * 4096)
        yield inside, reached
    finally:
        holder.kill()
        holder.wait()


class ReportFile(harness.TestCase):
    """The report is written where it should be, or not at all; a path never
    holds an older report as if it were this run's."""

    def test_a_path_that_is_not_a_regular_file_is_refused_before_anything_is_sent(self):
        image = self.write_file("image.bin", os.urandom(300))
        target = self.write_file("target.json", OLD_REPORT)
        cases = (
            # name, makes the path, what stderr calls it
            ("FIFO", os.mkfifo, "a FIFO"),
            ("device node", lambda path: os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3)),
             "a character device"),
            ("folder", os.mkdir, "a folder"),
            ("link to a report", lambda path: os.symlink(target, path), "a symbolic link"),
        )
        for name, make, kind in cases:
            with self.subTest(name):
                folder = os.path.join(self.workdir, name.replace(" ", "-"))
                os.mkdir(folder)
                path = os.path.join(folder, "report")
                make(path)
                before = os.lstat(path)
                with Devsim(folder) as devsim:
                    done = subprocess.run([DIRECT_EDITION.program, "--device", harness.DEVICE, "--report",
                                           path, image], capture_output=True, timeout=harness.RUN_LIMIT_S)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn(f"--report: '{path}' is {kind}, not a regular file", done.stderr.decode())
                self.assertIsNone(devsim.received())
                after = os.lstat(path)
                self.assertEqual((after.st_mode, after.st_ino, after.st_rdev),
                                 (before.st_mode, before.st_ino, before.st_rdev))
        with open(target, "rb") as linked:
            self.assertEqual(linked.read(), OLD_REPORT)

    def test_a_report_that_cannot_be_written_leaves_none_and_says_so(self):
        if os.geteuid() != 0:
            self.skipTest("a tmpfs of its own needs root")
        image = self.write_file("image.bin", os.urandom(128 * 20))
        devices = ["127.0.0.1", "127.0.0.2"]
        cases = (
            # name, devices, emulator fault, exit status, stderr's last line starts with
            ("updated", devices[:1], (), 73, "updated "),
            ("a fleet updated", devices, (), 73, "2 devices: 2 updated"),
            ("failed before any block", devices[:1], ("--fault", "refuse"), 3, "failed: the device refused"),
        )
        for name, named, fault, status, last in cases:
            with self.subTest(name), \
                    Devsim(self.workdir, "--bind", f"{devices[0]}-{devices[-1]}", "--output-dir",
                           os.path.join(self.workdir, "images"), *fault, once=False, output=False), \
                    full_disk(os.path.join(self.workdir, "full")) as (inside, reached):
                report = os.path.join(self.workdir, "full", "report.json")
                device_args = [arg for device in named for arg in ("--device", device)]
                done = subprocess.run([*inside, os.path.abspath(DIRECT_EDITION.program), "--json=results", "--report", report,
                                       *device_args, image], capture_output=True, timeout=harness.RUN_LIMIT_S)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(reached, "report.json")))
                person = done.stderr.decode().splitlines()
                said = [line for line in person if line.startswith("--report: ")]
                self.assertEqual(len(said), 1, person)
                self.assertIn("No space left on device", said[0])
                self.assertIn("this run has no report, and none is left at that path", said[0])
                self.assertTrue(person[-1].startswith(last), person)
                if len(named) > 1:
                    summary = json.loads(done.stdout.decode().splitlines()[-1])
                    self.assertEqual((summary["event"], summary["exit_status"]), ("summary", status))

    def test_a_run_refused_before_any_device_leaves_no_older_report(self):
        image = self.write_file("image.bin", os.urandom(300))
        long_image = self.write_file("long.bin", os.urandom(harness.MAX_IMAGE_BYTES + 1))
        not_ledger = self.write_file("text.db", b"a shopping list, not a ledger\n" * 10)
        other = "0" * 64
        cases = (
            # name, arguments, exit status
            ("another image", ["--expect-sha256", other, "--device", "127.0.0.1", image], 4),
            ("another image, two devices",
             ["--expect-sha256", other, "--device", "127.0.0.1", "--device", "127.0.0.2", image], 4),
            ("too long", ["--no-cut", "--device", "127.0.0.1", long_image], 4),
            ("a ledger that is not one", ["--ledger", not_ledger, "--device", "127.0.0.1", image], 64),
            ("options that exclude each other", ["--json", "--quiet", "--device", "127.0.0.1", image], 64),
        )
        report = os.path.join(self.workdir, "report.json")
        for name, args, status in cases:
            with self.subTest(name):
                with open(report, "wb") as old:
                    old.write(OLD_REPORT)
                done = subprocess.run([DIRECT_EDITION.program, "--report", report, *args], capture_output=True,
                                      timeout=harness.RUN_LIMIT_S)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertFalse(os.path.exists(report))


if __name__ == "__main__":
    harness.main()
