"""One running Korvane.exe as its user sees it: the window found by its
caption on the screen, the status box's text read from outside every 0.1 s,
files dragged onto the box, the window closed with Esc."""

import subprocess
import threading
import time

OPEN_LIMIT_SECONDS = 30.0
DESCRIBE_LIMIT_SECONDS = 60.0
CLOSE_LIMIT_SECONDS = 30.0


def decode(hex_text):
    return bytes.fromhex(hex_text).decode("utf-16-be", errors="surrogatepass")


class StatusWatch:
    """The box's texts as window-probe's `watch` reports them: each distinct
    text once, in order, with the time it was first seen. Fast texts can be
    missed between two reads; texts that stand for a while cannot."""

    def __init__(self, process):
        self._process = process
        self._changed = threading.Condition()
        self.seen = []  # (monotonic seconds, text)
        self.gone = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._process.stdout:
            kind, _, rest = line.strip().partition(" ")
            with self._changed:
                if kind == "text":
                    self.seen.append((time.monotonic(), decode(rest.partition(" ")[2])))
                elif kind in ("gone", "not-found", "no-box"):
                    self.gone = True
                self._changed.notify_all()
        with self._changed:
            self.gone = True
            self._changed.notify_all()

    def texts(self):
        with self._changed:
            return [text for _, text in self.seen]

    def current(self):
        with self._changed:
            return self.seen[-1][1] if self.seen else None

    def wait_until(self, predicate, limit_seconds):
        """Waits until predicate(texts) holds; False once the limit is out or the window is gone."""
        with self._changed:
            return self._changed.wait_for(
                lambda: predicate([text for _, text in self.seen]) or self.gone, limit_seconds) \
                and predicate([text for _, text in self.seen])

    def wait_for_text(self, text, limit_seconds):
        return self.wait_until(lambda texts: text in texts, limit_seconds)

    def quiet_seconds(self):
        """How long the box has shown its present text."""
        with self._changed:
            return time.monotonic() - (self.seen[-1][0] if self.seen else 0.0)

    def wait_gone(self, limit_seconds):
        with self._changed:
            return self._changed.wait_for(lambda: self.gone, limit_seconds)


class KorvaneWindow:
    """Korvane.exe started with `wine`, as a user starts it, in a WineSession."""

    def __init__(self, session, display, exe, caption, probe, log_name):
        self._session = session
        self._display = display
        self._exe = exe
        self._caption = caption
        self._probe = probe
        self._log_name = log_name
        self.process = None
        self.window = None
        self.watch = None
        self._box = None

    def open(self, watch=True):
        """Starts the program and waits for its window and, with `watch`, for
        the first text read from its box. Reading sends the program messages
        that it serves during a run; `watch=False` leaves it undisturbed."""
        self.process = self._session.start([self._exe], self._log_name)
        self.window = self._display.find_window(self._caption, OPEN_LIMIT_SECONDS)
        if self.window is None:
            raise RuntimeError(f"no window captioned {self._caption!r} within {OPEN_LIMIT_SECONDS} s")
        if not watch:
            return self
        probe = self._session.start([self._probe, "watch", self._caption], self._log_name + "-probe",
                                    stdout=subprocess.PIPE, text=True)
        self.watch = StatusWatch(probe)
        if not self.watch.wait_until(bool, OPEN_LIMIT_SECONDS):
            raise RuntimeError("the status box's text could not be read")
        return self

    def describe(self):
        """What window-probe's `describe` says: {key: [values]}."""
        lines = self._session.run([self._probe, "describe", self._caption], DESCRIBE_LIMIT_SECONDS)
        description = {}
        for line in lines.splitlines():
            key, *values = line.split()
            description[key] = values
        return description

    def text(self):
        """The box's text, read once."""
        return decode("".join(self.describe().get("box_text", [])))

    def box(self):
        """The status box on the screen: (x, y, width, height)."""
        if self._box is None:
            left, top, right, bottom = (int(v) for v in self.describe()["box"])
            x, y, _, _ = self._display.geometry(self.window)
            self._box = (x + left, y + top, right - left, bottom - top)
        return self._box

    def frame(self):
        """The window with the caption bar and border that the window manager draws."""
        x, y, width, height = self._display.geometry(self.window)
        extents = self._display.property(self.window, "_NET_FRAME_EXTENTS")
        left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
        return (x - left, y - top, width + left + right, height + top + bottom)

    def close_with_escape(self):
        """Presses Esc in the window; True once the window and the process are gone."""
        self._display.press_key(self.window, "Escape")
        if self.watch is not None and not self.watch.wait_gone(CLOSE_LIMIT_SECONDS):
            return False
        try:
            self.process.wait(CLOSE_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            return False
        return True
