"""One row of the case table: the emulator started for it, Korvane.exe
opened, the drop made, the run followed to its verdict, the window closed,
and everything the emulator and the box showed judged."""

import contextlib
import os
import subprocess
import sys
import time

import exe_icon
import opening_checks
import pixels
import text_checks
import windows_cases as c
from devsim_fixture import Devsim
from drag import DragSource
from image_files import read_text
from korvane_product import CLIENT_START, CONNECT_FAILED, CONNECT_OK, DISCOVERY, EDITION_TEXTS, PROMPT
from korvane_window import KorvaneWindow
from namespaces import DEVICE, DEVICE_ADDRESS, HOST, HOST_ADDRESS
from wine_session import windows_path

RUN_LIMIT_SECONDS = 90.0
# No new text for this long after the last text: the run is over...
SETTLED_SECONDS = 1.5
# ...or, when texts that had to be seen were missed, this long after the verdict.
MISSED_SETTLED_SECONDS = 4.0
# No text stands longer in a working run (the longest is the 10 s wait for a
# silent device); past this a run that has not reached its verdict is stuck.
STUCK_SECONDS = 25.0
READY_LIMIT_SECONDS = 10.0
REPAINT_SECONDS = 1.0
APP_ICON_GROUP = 128
SEARCH_DATAGRAM = f"{HOST_ADDRESS}:65535 -> 255.255.255.255:64536 255 ok"

# Holds 0.0.0.0:65535, as another program on the user's machine could.
HOLD_PORT_SCRIPT = """
import socket, sys, time
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("0.0.0.0", 65535))
open(sys.argv[1], "w").close()
time.sleep(3600)
"""


class CaseRun:
    def __init__(self, case, args, net, session, display, work, logs, name, screenshot):
        self.case = case
        self.args = args
        self.net = net
        self.session = session
        self.display = display
        self.work = work
        self.logs = logs
        self.name = name
        self.screenshot = screenshot
        self.problems = []
        self.window = None
        self.devsim = None
        self.helpers = []
        os.makedirs(work)
        self.udp_log = os.path.join(work, "udp.log")
        self.devsim_out = os.path.join(logs, name + "-devsim.log")

    # Set-up.

    def start_devsim(self):
        discovery = (["--discovery", "--udp-bind", "0.0.0.0", "--udp-log", self.udp_log]
                     if self.args.edition == DISCOVERY else [])
        # The log outlives the run in the suite's output folder, and its
        # connections are counted: an earlier run's must not count.
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.devsim_out)
        self.devsim = Devsim(self.args.devsim, self.work, "--bind", DEVICE_ADDRESS, *discovery,
                             *self.case.devsim, once=False, log=self.devsim_out, popen=self.net.popen(DEVICE))

    def start_helpers(self, files):
        if self.case.hold_search_port:
            ready = os.path.join(self.work, "port.ready")
            self.helpers.append(self.net.start(HOST, [sys.executable, "-c", HOLD_PORT_SCRIPT, ready],
                                               ready_file=ready, ready_limit_seconds=READY_LIMIT_SECONDS))
        if self.case.drop.kind == c.HELD_FILE:
            holder = self.session.start([self.args.hold_file, windows_path(files[0])], self.name + "-holder",
                                        stdout=subprocess.PIPE, text=True)
            self.helpers.append(holder)
            answer = holder.stdout.readline().strip()
            if answer != "held":
                raise RuntimeError(f"hold-file could not hold {files[0]}: {answer!r}")

    # The run.

    def run(self):
        try:
            self._run()
        except Exception as error:  # noqa: BLE001 - one case's breakdown is its failure, not the suite's
            self.problems.append(f"broke down: {error}")
            if self.window is not None:
                self.problems.append(f"texts seen: {self.window.watch.texts() if self.window.watch else None!r}")
            try:
                self.display.screenshot(self.screenshot)
            except RuntimeError as unseen:
                self.problems.append(f"no screenshot: {unseen}")
        finally:
            self._close_leftovers()
        return self.problems

    def _run(self):
        case = self.case
        files = c.make_drop(case.drop, os.path.join(self.work, "drop"), seed=0)
        second = (c.make_drop(case.second_drop, os.path.join(self.work, "second-drop"), seed=100)
                  if case.second_drop else [])
        words = c.Words(self.args.edition, c.shown_path(files[0]), c.shown_path(second[0]) if second else "")
        expected = case.texts(words)
        self.start_devsim()
        self.start_helpers(files)

        self.window = KorvaneWindow(self.session, self.display, self.args.exe,
                                    EDITION_TEXTS[self.args.edition].caption, self.args.probe, self.name)
        self.window.open()
        if self.window.watch.texts()[:1] != [PROMPT]:
            self.problems.append(f"the window opened with {self.window.watch.texts()[:1]!r}, "
                                 f"not {PROMPT!r}")
        opening = self._look_at_opening() if case.check_opening or case.during == c.COVER else None

        with DragSource(self.display, files) as source:
            self._drag(source)
            if case.during:
                self._while_waiting(source, second, opening)
        self._wait_for_verdict(expected)
        if case.during != c.ESCAPE:
            self.display.screenshot(self.screenshot)
            pixels.crop(self.screenshot, self.window.frame(), self.screenshot)
        seen = self.window.watch.texts()[1:]
        if case.during != c.ESCAPE and not self.window.close_with_escape():
            self.problems.append("Esc did not close the window and end the program")
        self.problems += text_checks.judge(seen, expected, ends_seen=case.during != c.ESCAPE)
        self._judge_device(files, second, expected)

    def _drag(self, source, centre=None):
        outcome = source.drag_to(centre or self._window_centre())
        if outcome != "drag-end":
            raise RuntimeError(f"the drag onto the window ended with {outcome!r}")

    def _window_centre(self):
        x, y, width, height = self.display.geometry(self.window.window)
        return (x + width // 2, y + height // 2)

    def _look_at_opening(self):
        description = self.window.describe()
        if self.case.check_opening:
            self.problems += opening_checks.judge_window(description)
            self.problems += opening_checks.judge_box(description)
            self.problems += opening_checks.judge_window_manager_view(
                self.display.property(self.window.window, "_NET_WM_ALLOWED_ACTIONS"))
            self.problems += opening_checks.judge_icon(
                self.display.icons(self.window.window), exe_icon.picture(self.args.exe, APP_ICON_GROUP, 32))
        shot = os.path.join(self.work, "opened.png")
        self.display.screenshot(shot)
        if self.case.check_opening:
            pixels.crop(shot, self.window.frame(),
                        os.path.join(os.path.dirname(self.screenshot), "opened.png"))
        return shot

    def _while_waiting(self, source, second, opening):
        case = self.case
        if not self.window.watch.wait_for_text(CONNECT_OK, STUCK_SECONDS):
            raise RuntimeError(f"{CONNECT_OK!r} never appeared; seen {self.window.watch.texts()!r}")
        if case.during == c.SECOND_DROP:
            with DragSource(self.display, second) as other:
                self._drag(other)
        elif case.during == c.ESCAPE:
            self._escape_during_run()
        elif case.during == c.COVER:
            self._cover_and_uncover(source, opening)

    def _escape_during_run(self):
        """The key waits for the run: the run goes on to its end (the emulator
        holds the whole image), and only then does the window close. The
        verdict stands too briefly before the close to be read."""
        pressed = time.monotonic()
        self.display.press_key(self.window.window, "Escape")
        if not self.window.watch.wait_gone(RUN_LIMIT_SECONDS):
            self.problems.append("Esc pressed during the run never closed the window")
            return
        later = [text for seen, text in self.window.watch.seen if seen > pressed]
        if not later:
            self.problems.append("the box showed nothing new after Esc: the run did not go on")
        try:
            self.window.process.wait(RUN_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.problems.append("the program did not end after its window closed")

    def _cover_and_uncover(self, source, opening):
        """While the run waits on the device: the box shows the text that stands
        then, and draws it again after another window covered it."""
        box = self.window.box()
        standing = self.window.watch.current()
        before = os.path.join(self.work, "before-cover.png")
        covered = os.path.join(self.work, "covered.png")
        after = os.path.join(self.work, "uncovered.png")
        self.display.screenshot(before)
        source.cover(self.window.frame())
        time.sleep(REPAINT_SECONDS)
        self.display.screenshot(covered)
        source.put_back()
        time.sleep(REPAINT_SECONDS)
        self.display.screenshot(after)
        if self.window.watch.current() != standing:
            raise RuntimeError(f"the device answered before the check was done ({standing!r} is gone); "
                               "give it a longer delay")
        shown, hidden, redrawn = (pixels.region(shot, box) for shot in (before, covered, after))
        prompt = pixels.region(opening, box)
        if pixels.ink(shown) == 0 or pixels.differing(shown, prompt) == 0:
            self.problems.append(f"while {standing!r} stands, the box does not show it")
        if pixels.differing(shown, hidden) < len(shown) // 3 // 2:
            self.problems.append("the covering window did not cover the box")
        if pixels.differing(shown, redrawn):
            self.problems.append(f"after being uncovered the box was not drawn again "
                                 f"({pixels.differing(shown, redrawn)} pixels differ)")

    def _wait_for_verdict(self, expected):
        """Waits until the run is over, as far as the box tells; judging comes later."""
        deadline = time.monotonic() + RUN_LIMIT_SECONDS
        watch = self.window.watch
        while not watch.gone:
            seen = watch.texts()[1:]
            if text_checks.complete(seen, expected):
                enough = SETTLED_SECONDS
            elif seen and seen[-1] == expected[-1]:
                enough = MISSED_SETTLED_SECONDS
            else:
                enough = STUCK_SECONDS
            if watch.quiet_seconds() >= enough:
                if enough == STUCK_SECONDS:
                    self.problems.append(f"the box has not changed for {STUCK_SECONDS:.0f} s")
                return
            if time.monotonic() > deadline:
                self.problems.append(f"no verdict within {RUN_LIMIT_SECONDS:.0f} s")
                return
            time.sleep(0.1)

    # Afterwards.

    def _close_leftovers(self):
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
                helper.wait()
        if self.window is not None and self.window.process is not None and self.window.process.poll() is None:
            self.window.process.kill()
            self.window.process.wait()
        if self.devsim is not None:
            self.devsim.stop()

    def _judge_device(self, files, second, expected):
        self._close_leftovers()
        status, report = self.devsim.stop()
        if status != 0:
            self.problems.append(f"the emulator ended with {status}: {report.strip()!r}")
        # Refused attempts are reported as "refused a connection from".
        attempts = report.count("connection from")
        wanted_attempts = sum(1 for text in text_checks.collapse(list(expected))
                              if text in (CONNECT_OK, CONNECT_FAILED))
        if attempts != wanted_attempts:
            self.problems.append(f"{attempts} connection attempts, expected {wanted_attempts}: {report.strip()!r}")
        if second:
            events = [line for line in report.splitlines() if "connection" in line]
            if [("closed the connection" in line) for line in events][:3] != [False, True, False]:
                self.problems.append(f"the second run did not wait for the first to close: {events!r}")
        image = c.landed_image(self.case, files, second)
        if image is not None:
            received = self.devsim.received()
            if received != image:
                self.problems.append(f"the emulator holds {len(received or b'')} bytes, not the {len(image)} "
                                     f"of the dropped file")
        if self.args.edition == DISCOVERY:
            reached_search = CLIENT_START in expected and self.case.broadcast_route
            runs = 2 if second else 1
            wanted = [SEARCH_DATAGRAM] * (3 * runs if reached_search else 0)
            datagrams = read_text(self.udp_log).splitlines()
            if datagrams != wanted:
                self.problems.append(f"the emulator saw the datagrams {datagrams!r}, expected {wanted!r}")
