#!/usr/bin/python3
"""Drops files on the real dialog of one edition under Wine and checks every
text the box shows, and what the device emulator received.

Runs inside wine-sandbox.sh, which gives it a network namespace with nothing
but loopback, an X server and a Wine prefix: the emulator listens on
127.0.0.1 and the dialog reaches it there, by discovery or directly.

Usage: dialog_runs.py --edition discovery|direct --program dialog_test.exe
                      --devsim korvane-devsim --workdir DIR [--only-fast-update]

--only-fast-update runs the paint-rate case alone: it is for the x86-64 build
under wine64, where the answers come back fast enough that a wait finds its
event set already, which the emulated 32-bit CPU here seldom lets happen.
"""

import argparse
import contextlib
import os
import signal
import socket
import subprocess
import sys
import time

import korvane_product as product
from dialog_driver import WM_PAINT, DialogDriver, windows_path
from korvane_product import (BIND_ERROR, CLIENT_START, CONNECT_FAILED, CONNECT_OK, FILE_EMPTY,
                             OPEN_FAILED, PROMPT, READ_FAILED, READ_OK, RECVFROM_ERROR, SUCCESS,
                             error_text, progress, progress_texts)

TIME_LIMIT_SECONDS = 240  # below the CTest TIMEOUT, so that the sandbox ends cleanly
DEVICE = "127.0.0.1"
IDCANCEL = 2


class Edition:
    def __init__(self, name):
        self.name = name
        self.discovery = name == product.DISCOVERY
        texts = product.EDITION_TEXTS[name]
        self.caption = texts.caption
        self.failed = texts.failed
        self.wrong_length = texts.wrong_length
        self.wrong_token = texts.wrong_token
        self._finding = list(texts.finding)
        # What a drop names as the device: the discovery edition finds it itself.
        self.address = "-" if self.discovery else DEVICE
        self.close_by = "escape" if self.discovery else "close-box"

    def until_connected(self):
        """The texts between reading the file and the first block."""
        return self._finding + [CONNECT_OK]

    def until_refused(self):
        return self._finding + [CONNECT_FAILED, self.failed]


def recvfrom_error(code):
    return error_text(RECVFROM_ERROR, code)


class Workspace:
    """Files to drop, all below one directory; every method gives the path
    as the dialog sees it."""

    def __init__(self, root):
        self.root = root
        os.makedirs(root, exist_ok=True)

    def file(self, name, data):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        return windows_path(path)

    def file_at_length(self, name, length, data):
        """A file whose path is exactly `length` characters, reached through
        folders of at most 100 characters each."""
        left = length - len(windows_path(os.path.join(self.root, name))) - len("\\f.bin")
        folders = []
        while left > 0:
            step = min(100, left - 1)  # the folder's name; its separator takes one more
            if left - (step + 1) == 1:
                step -= 1  # one character over could not hold a folder
            assert step >= 1, (length, name)
            folders.append("d" * step)
            left -= step + 1
        assert left == 0, (length, name)
        path = self.file(os.path.join(name, *folders, "f.bin"), data)
        assert len(path) == length, path
        return path

    def absent(self, length):
        """A path of `length` characters that leads nowhere."""
        stem = windows_path(os.path.join(self.root, "absent")) + "\\"
        return stem + "x" * (length - len(stem))

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return windows_path(path)


def image(length, seed):
    return bytes((i * 31 + seed) % 256 for i in range(length))


class Emulator:
    """korvane-devsim on 127.0.0.1 for one case; what it received is read
    once it has ended."""

    def __init__(self, devsim, workdir, edition, args):
        self.output = os.path.join(workdir, "received.bin")
        self.udp_log = os.path.join(workdir, "udp.log")
        ready = os.path.join(workdir, "devsim.ready")
        for stale in (self.output, self.udp_log, ready):
            with contextlib.suppress(FileNotFoundError):
                os.remove(stale)
        argv = [devsim, "--bind", DEVICE, "--output", self.output, "--ready-file", ready, *args]
        if edition.discovery:
            argv += ["--discovery", "--udp-log", self.udp_log]
        self._log = open(os.path.join(workdir, "devsim.log"), "a")
        self.process = subprocess.Popen(argv, stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"korvane-devsim did not get ready: {' '.join(argv)}")
            time.sleep(0.01)

    def stop(self):
        """Ends the emulator; its exit status (0: no protocol violation)."""
        self.process.terminate()
        status = self.process.wait(10)
        self._log.close()
        return status

    def received(self):
        with open(self.output, "rb") as data:
            return data.read()

    def searches(self):
        with open(self.udp_log) as log:
            return log.read().splitlines()


# Each case: what to drop, how the emulator behaves (None: no emulator), and
# what the box must show. `drop` gets the workspace and returns the paths;
# `texts` gets the edition and the paths. `hold` holds the first file open
# during the drop (see DialogDriver.drop).
CASES = [
    dict(name="a 300-byte image goes over in three blocks",
         drop=lambda ws: [ws.file("image.bin", image(300, 1))],
         device=[],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), *progress_texts(300), SUCCESS],
         received=image(300, 1)),
    dict(name="several files: only the first is sent",
         drop=lambda ws: [ws.file("first.bin", image(129, 2)), ws.file("second.bin", image(64, 3))],
         device=[],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), *progress_texts(129), SUCCESS],
         received=image(129, 2)),
    dict(name="a path of 259 characters still opens",
         drop=lambda ws: [ws.file_at_length("longest", 259, image(5, 4))],
         device=[],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), *progress_texts(5), SUCCESS],
         received=image(5, 4)),
    dict(name="a path of 260 characters does not",
         drop=lambda ws: [ws.file_at_length("too-long", 260, image(5, 5))],
         device=None,
         texts=lambda ed, p: [p[0], OPEN_FAILED, ed.failed]),
    dict(name="a path of 450 characters reaches the run cut to 399",
         drop=lambda ws: [ws.absent(450)],
         device=None,
         texts=lambda ed, p: [p[0][:399], OPEN_FAILED, ed.failed]),
    dict(name="a missing file",
         drop=lambda ws: [ws.absent(60)],
         device=None,
         texts=lambda ed, p: [p[0], OPEN_FAILED, ed.failed]),
    dict(name="a folder",
         drop=lambda ws: [ws.folder("folder")],
         device=None,
         texts=lambda ed, p: [p[0], OPEN_FAILED, ed.failed]),
    dict(name="a file that another program holds open, shared with nobody",
         drop=lambda ws: [ws.file("held.bin", image(10, 6))],
         hold="exclusive",
         device=None,
         texts=lambda ed, p: [p[0], OPEN_FAILED, ed.failed]),
    dict(name="a file that another program holds open, shared with everyone",
         drop=lambda ws: [ws.file("shared.bin", image(10, 6))],
         hold="shared",
         device=None,
         texts=lambda ed, p: [p[0], OPEN_FAILED, ed.failed]),
    dict(name="an empty file is refused before any connection",
         drop=lambda ws: [ws.file("empty.bin", b"")],
         device=None,
         texts=lambda ed, p: [p[0], FILE_EMPTY, ed.failed]),
    # Wine opens the volume for reading like a file, but it has no file
    # length to give: not knowing the length is no empty file.
    dict(name="a path that opens but has no length cannot be read",
         drop=lambda ws: [r"\\.\C:"],
         device=None,
         texts=lambda ed, p: [p[0], READ_FAILED, ed.failed]),
    dict(name="a device that refuses the connection",
         drop=lambda ws: [ws.file("refused.bin", image(10, 7))],
         device=["--fault", "refuse"],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_refused()]),
    dict(name="a device that closes the connection instead of answering",
         drop=lambda ws: [ws.file("closed.bin", image(10, 12))],
         device=["--fault", "close"],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), ed.wrong_length, ed.failed]),
    dict(name="an answer in two pieces is taken by one receive, too short",
         drop=lambda ws: [ws.file("split.bin", image(10, 13))],
         device=["--fault", "split"],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), ed.wrong_length, ed.failed]),
    dict(name="a device that rejects the second block",
         drop=lambda ws: [ws.file("rejected.bin", image(300, 8))],
         device=["--fault", "wrong-token", "--fault-block", "2"],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), progress(128, 300),
                              ed.wrong_token, ed.failed]),
]

# Discovery's own failures, each ending the run without a verdict, with the
# code that Windows Sockets gives.
DISCOVERY_CASES = [
    dict(name="no device answers the search (WSAETIMEDOUT)",
         drop=lambda ws: [ws.file("unanswered.bin", image(10, 9))],
         device=None,
         texts=lambda ed, p: [p[0], READ_OK, CLIENT_START, recvfrom_error(10060)]),
    dict(name="an answer too long for the buffer (WSAEMSGSIZE)",
         drop=lambda ws: [ws.file("oversize.bin", image(10, 10))],
         device=["--udp-fault", "oversize"],
         texts=lambda ed, p: [p[0], READ_OK, CLIENT_START, recvfrom_error(10040)]),
    dict(name="the search port is taken (WSAEADDRINUSE)",
         drop=lambda ws: [ws.file("port-taken.bin", image(10, 11))],
         device=[],
         search_port_taken=True,
         texts=lambda ed, p: [p[0], READ_OK, error_text(BIND_ERROR, 10048)]),
]


# The time limits on the device: the socket code is the same in both
# editions, and the direct one can name an address that never answers.
DIRECT_CASES = [
    dict(name="a connection attempt that nobody answers ends after its limit",
         drop=lambda ws: [ws.file("unreachable.bin", image(10, 14))],
         # Not local and not forwarded: the attempt's packets vanish.
         address="10.255.255.1",
         device=None,
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_refused()]),
    dict(name="a device that never answers a block is given up after its limit",
         drop=lambda ws: [ws.file("unanswered-block.bin", image(10, 15))],
         device=["--fault", "silent"],
         texts=lambda ed, p: [p[0], READ_OK, *ed.until_connected(), ed.wrong_length, ed.failed]),
]


def check_opening(driver, edition):
    facts = driver.opening
    problems = []
    if facts["caption"] != [edition.caption]:
        problems.append(f"caption {facts['caption']}, expected {edition.caption!r}")
    if facts["prompt"] != [PROMPT] or facts["texts"] != ["1"]:
        problems.append(f"box opened with {facts['prompt']}, set {facts['texts']} times")
    left, top, right, bottom = map(int, facts["window"])
    area_left, area_top, area_right, area_bottom = map(int, facts["workarea"])
    centre_x, centre_y = (left + right) / 2, (top + bottom) / 2
    if (abs(centre_x - (area_left + area_right) / 2) > 1
            or abs(centre_y - (area_top + area_bottom) / 2) > 1):
        problems.append(f"window {facts['window']} not centred in the work area {facts['workarea']}")
    big, small = facts["icons"]
    if int(big, 16) == 0 or big != small:
        problems.append(f"icons big {big} and small {small}: expected one handle for both")
    if facts["dragicon"] != [big]:
        problems.append(f"WM_QUERYDRAGICON gave {facts['dragicon']}, not the window's icon {big}")
    return problems


def check_minimised(driver):
    states = driver.minimise()
    expected = {"iconic": True, "icon-erased": True, "restored": True}
    return [] if states == expected else [f"minimised and restored: {states}, expected {expected}"]


def check_drop(result, expected_texts):
    problems = []
    if result.errors:
        problems += result.errors
    if result.texts != expected_texts:
        problems.append("texts:\n      got      " + "\n               ".join(map(repr, result.texts))
                        + "\n      expected " + "\n               ".join(map(repr, expected_texts)))
    if not result.released:
        problems.append("the drop was not released")
    return problems


def run_case(case, driver, edition, workspace, devsim, workdir):
    paths = case["drop"](workspace)
    expected = case["texts"](edition, paths)
    emulator = None if case["device"] is None else Emulator(devsim, workdir, edition, case["device"])
    blocker = None
    if case.get("search_port_taken"):
        blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        blocker.bind(("0.0.0.0", 65535))
    try:
        result = driver.drop(case.get("address", edition.address), paths, case.get("hold", "-"))
    finally:
        if blocker:
            blocker.close()
        status = emulator.stop() if emulator else 0
    problems = check_drop(result, expected)
    if status != 0:
        problems.append(f"korvane-devsim saw protocol violations (exit status {status}); see devsim.log")
    if "received" in case and emulator.received() != case["received"]:
        problems.append("the emulator did not receive the dropped image")
    if edition.discovery and emulator and "received" in case:
        searches = emulator.searches()
        if len(searches) != 3 or not all(":65535 -> " in s and s.endswith(" 255 ok") for s in searches):
            problems.append(f"expected three 255-byte searches from port 65535, got {searches}")
    return problems


def run_drop_during_run(driver, edition, workspace, devsim, workdir):
    """A drop made while a run waits on the device is handled after that run,
    and during the waits the thread takes paint messages and nothing else."""
    first = workspace.file("slow-first.bin", image(600, 12))
    second = workspace.file("slow-second.bin", image(10, 13))
    # Late answers keep the first run waiting while the second drop arrives.
    # Its five blocks also take longer than the emulator takes a burst of
    # searches to last, so that it answers the second run's search as well.
    emulator = Emulator(devsim, workdir, edition, ["--delay-ms", "400"])
    try:
        result = driver.drop_during_run(edition.address, first, second)
    finally:
        status = emulator.stop()
    expected = ([first, READ_OK, *edition.until_connected(), *progress_texts(600), SUCCESS]
                + [second, READ_OK, *edition.until_connected(), *progress_texts(10), SUCCESS])
    problems = check_drop(result, expected)
    if status != 0:
        problems.append(f"korvane-devsim saw protocol violations (exit status {status})")
    during = result.messages_during_first_run()
    others = sorted({f"{m:#06x} to {who}" for m, who in during if m != WM_PAINT})
    if others:
        problems.append(f"the thread took other messages than WM_PAINT during the run: {others}")
    if (WM_PAINT, "box") not in during:
        problems.append("the box was never repainted while the run waited")
    return problems


# An image that keeps a device answering at once busy for a few seconds
# under Wine here, so that a paint rate shows.
FAST_UPDATE_BYTES = 128 * 1024
# Half the ten paints a second that a run promises, as Wine may hold a paint
# back now and then; a run that never lets one through paints once at most.
LEAST_PAINTS_PER_SECOND = 5
# Twice the promise: a wait that wakes for every invalidation paints after
# nearly every block of a device that answers within a millisecond, hundreds
# of times a second, which costs the update about 5 % of its time.
MOST_PAINTS_PER_SECOND = 20
# The emulator's --delay-ms: answers there before they are waited for, and
# answers a wait has to wake for.
FAST_UPDATE_DELAYS_MS = (0, 1)


def run_fast_update(driver, edition, workspace, devsim, workdir, delay_ms):
    """However fast the device answers, the box is repainted about ten times
    a second while the progress runs: not only at the verdict, and not after
    every block."""
    path = workspace.file(f"fast-{delay_ms}.bin", image(FAST_UPDATE_BYTES, 16 + delay_ms))
    emulator = Emulator(devsim, workdir, edition, ["--delay-ms", str(delay_ms)])
    try:
        result = driver.drop(edition.address, [path])
    finally:
        status = emulator.stop()
    problems = check_drop(result, [path, READ_OK, *edition.until_connected(),
                                   *progress_texts(FAST_UPDATE_BYTES), SUCCESS])
    if status != 0:
        problems.append(f"korvane-devsim saw protocol violations (exit status {status})")
    paints, seconds = result.paints_during_progress("box")
    print(f"    the box was painted {paints} times in {seconds:.2f} s of progress "
          f"({paints / max(seconds, 1e-3):.1f} a second)")
    if paints < int(seconds * LEAST_PAINTS_PER_SECOND):
        problems.append(f"the box was painted {paints} times in {seconds:.2f} s of progress: "
                        f"fewer than {LEAST_PAINTS_PER_SECOND} a second")
    if paints > seconds * MOST_PAINTS_PER_SECOND + 1:
        problems.append(f"the box was painted {paints} times in {seconds:.2f} s of progress: "
                        f"more than {MOST_PAINTS_PER_SECOND} a second")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--edition", choices=["discovery", "direct"], required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--only-fast-update", action="store_true")
    args = parser.parse_args()
    signal.alarm(TIME_LIMIT_SECONDS)

    edition = Edition(args.edition)
    workdir = os.path.abspath(args.workdir)
    workspace = Workspace(os.path.join(workdir, "files"))
    failures = 0

    def report(name, problems):
        nonlocal failures
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '} {edition.name}: {name}")
        for problem in problems:
            print(f"    {problem}")
        sys.stdout.flush()

    with DialogDriver(args.program, os.path.join(workdir, "wine.log")) as driver:
        if not args.only_fast_update:
            report("the window opens centred, with its caption, prompt and icon",
                   check_opening(driver, edition))
            for case in CASES + (DISCOVERY_CASES if edition.discovery else DIRECT_CASES):
                report(case["name"], run_case(case, driver, edition, workspace, args.devsim, workdir))
            report("a drop during a run waits for that run",
                   run_drop_during_run(driver, edition, workspace, args.devsim, workdir))
        for delay_ms in FAST_UPDATE_DELAYS_MS:
            report(f"a device that answers {'at once' if delay_ms == 0 else f'after {delay_ms} ms'} "
                   "sees the box painted about ten times a second",
                   run_fast_update(driver, edition, workspace, args.devsim, workdir, delay_ms))
        if not args.only_fast_update:
            report("minimised, the window paints its icon itself", check_minimised(driver))
        result = driver.close(edition.close_by)
        report(f"closing by {edition.close_by} ends the dialog",
               [] if result == IDCANCEL else [f"DoModal returned {result}, expected IDCANCEL"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
