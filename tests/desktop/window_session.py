"""korvane-window on a desktop of its own: Xvfb with openbox, a session D-Bus
with the accessibility bus behind it, and the window read the way a screen
reader reads it (AT-SPI). Everything runs in the caller's network namespace.
"""

import os
import subprocess
import tempfile
import time
from dataclasses import dataclass

from background import Started, end
from xdisplay import XDisplay

WINDOW_TITLE = "Korvane"
_MAP_LIMIT_SECONDS = 10.0
_FIND_LIMIT_SECONDS = 10.0


class AccessibleDesktop(Started):
    """The X display plus a session bus; pyatspi is imported once the bus is known."""

    def __init__(self, log_dir):
        self._log_dir = log_dir
        self._bus = None
        self.display = XDisplay(log_dir)
        self.runtime_dir = tempfile.mkdtemp(prefix="runtime-", dir=log_dir)
        os.chmod(self.runtime_dir, 0o700)

    def _start(self):
        self.display.__enter__()
        # The accessibility bus's socket goes under XDG_RUNTIME_DIR: ours, so
        # that suites side by side do not share it.
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=self.env(with_bus=False), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        address = self._bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["XDG_RUNTIME_DIR"] = self.runtime_dir
        os.environ["DISPLAY"] = self.display.name

    def close(self):
        end(self._bus)
        self.display.close()

    def env(self, with_bus=True):
        env = dict(self.display.env(), XDG_RUNTIME_DIR=self.runtime_dir, GDK_BACKEND="x11",
                   GSK_RENDERER="cairo", NO_AT_BRIDGE="0")
        if with_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        return env


@dataclass
class Row:
    device: str       # as the row names it to a screen reader
    percent: float    # the bar's value, 0 to 100
    figures: str      # rate and time left
    text: str         # the latest status text
    bar_box: tuple    # the bar on the screen: x, y, width, height
    row_box: tuple


def _text(label):
    """A label's text: its accessible name, which GTK keeps up to date. An
    empty label is named after its class."""
    return "" if label.name == "GtkLabel" else label.name


def _box(accessible, origin):
    """Where `accessible` is on the screen. GTK on X11 reports places within
    its window only; `origin` is the window's own place."""
    import pyatspi
    extents = accessible.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return (origin[0] + extents.x, origin[1] + extents.y, extents.width, extents.height)


def _walk(accessible):
    yield accessible
    for child in accessible:
        if child is not None:
            yield from _walk(child)


class WindowProcess(Started):
    """korvane-window started with `args`, found on the screen and in the accessibility tree."""

    def __init__(self, desktop, program, args, log_path):
        self._desktop = desktop
        self._argv = [program, *args]
        self._log_path = log_path
        self.process = None
        self.window = None
        self.started_at = None

    def _start(self):
        self.started_at = time.monotonic()
        with open(self._log_path, "a") as log:
            self.process = subprocess.Popen(self._argv, env=self._desktop.env(), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        self.window = self._desktop.display.find_window(WINDOW_TITLE, _MAP_LIMIT_SECONDS)
        if self.window is None:
            raise RuntimeError("korvane-window did not map its window")

    def close(self):
        end(self.process)

    def application(self):
        import pyatspi
        deadline = time.monotonic() + _FIND_LIMIT_SECONDS
        while time.monotonic() < deadline:
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            time.sleep(0.1)
        raise RuntimeError("korvane-window is not in the accessibility tree")

    def rows(self):
        """Every device row, top to bottom, as the accessibility tree shows it."""
        import pyatspi
        origin = self._desktop.display.geometry(self.window)[:2]
        rows = []
        for node in _walk(self.application()):
            if node.getRole() != pyatspi.ROLE_PROGRESS_BAR:
                continue
            row = node.parent
            labels = [child for child in row if child.getRole() == pyatspi.ROLE_LABEL]
            value = node.queryValue()
            rows.append(Row(device=row.name, percent=100.0 * value.currentValue / (value.maximumValue or 1),
                            figures=_text(labels[1]), text=_text(labels[2]),
                            bar_box=_box(node, origin), row_box=_box(row, origin)))
        return rows

    def labels(self):
        """Every text the window shows outside the rows' own."""
        import pyatspi
        return [_text(node) for node in _walk(self.application()) if node.getRole() == pyatspi.ROLE_LABEL]

    def wait_label(self, text, limit_seconds=5.0):
        """Waits until the window shows `text`; the texts it shows then."""
        deadline = time.monotonic() + limit_seconds
        labels = self.labels()
        while text not in labels and time.monotonic() < deadline:
            time.sleep(0.1)
            labels = self.labels()
        return labels

    def press(self, button_name, limit_seconds=5.0):
        """Presses the button called `button_name`, in whichever of the program's windows."""
        import pyatspi
        deadline = time.monotonic() + limit_seconds
        while time.monotonic() < deadline:
            for node in _walk(self.application()):
                # GTK 4.8 names a button after its label twice over; the label is exact.
                if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and any(
                        child.name == button_name for child in node):
                    node.queryAction().doAction(0)
                    return
            time.sleep(0.1)
        raise RuntimeError(f"no button {button_name!r}")

    def type_into(self, entry_name, text):
        """Types `text` into the entry a screen reader knows as `entry_name`,
        as a person would: a click into it, then the keys. (GTK 4.8 offers
        no editable text to assistive technologies.)"""
        import pyatspi
        origin = self._desktop.display.geometry(self.window)[:2]
        for node in _walk(self.application()):
            if node.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT) and node.name == entry_name:
                x, y, width, height = _box(node, origin)
                self._desktop.display.click((x + width // 2, y + height // 2))
                self._desktop.display.press_key(self.window, "ctrl+a")  # typed over what is there
                self._desktop.display.type_text(text)
                return
        raise RuntimeError(f"no entry {entry_name!r}")

    def wait_rows(self, predicate, limit_seconds):
        """Reads the rows until `predicate(rows)` holds; returns the last rows read."""
        deadline = time.monotonic() + limit_seconds
        rows = self.rows()
        while not predicate(rows) and time.monotonic() < deadline:
            time.sleep(0.1)
            rows = self.rows()
        return rows

    def drop_point(self):
        x, y, width, height = self._desktop.display.geometry(self.window)
        return (x + width // 2, y + 60)
