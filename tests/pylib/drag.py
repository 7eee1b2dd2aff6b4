"""Dragging files onto a window, as from a file manager: our own GTK window
offers the files, and the pointer carries them over."""

import os
import subprocess
import threading

from background import Started, end

# Debian's interpreter, which has python3-gi; another python3 may come first on the PATH.
SYSTEM_PYTHON = "/usr/bin/python3"
SOURCE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
SOURCE_TITLE = "firmware files"
SOURCE_PLACE = (20, 20)
SOURCE_SIZE = (140, 60)
_MAP_LIMIT_SECONDS = 10.0
_END_LIMIT_SECONDS = 10.0


class DragSource(Started):
    """A window offering `paths`, in that order, as one drag."""

    def __init__(self, display, paths):
        self._display = display
        self._paths = paths
        self._process = None
        self._lines = []
        self._changed = threading.Condition()
        self.window = None

    def _start(self):
        self._process = subprocess.Popen(
            [SYSTEM_PYTHON, SOURCE_SCRIPT, SOURCE_TITLE, *map(str, SOURCE_PLACE + SOURCE_SIZE),
             *self._paths],
            env=self._display.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        if not self._wait_for(lambda lines: "mapped" in lines, _MAP_LIMIT_SECONDS):
            raise RuntimeError("the drag source window did not appear")
        self.window = self._display.find_window(SOURCE_TITLE, _MAP_LIMIT_SECONDS)
        if self.window is None:
            raise RuntimeError("the drag source window cannot be found")

    def close(self):
        end(self._process)

    def _read(self):
        for line in self._process.stdout:
            with self._changed:
                self._lines.append(line.strip())
                self._changed.notify_all()

    def _wait_for(self, predicate, limit_seconds):
        with self._changed:
            return self._changed.wait_for(lambda: predicate(self._lines), limit_seconds)

    def drag_to(self, point):
        """Drags the files onto `point` on the screen and waits for the drag to end.
        Returns how the drag ended: "drag-end", or "drag-failed REASON"."""
        x, y, width, height = self._display.geometry(self.window)
        with self._changed:
            seen = len(self._lines)
        self._display.drag((x + width // 2, y + height // 2), point)
        if not self._wait_for(lambda lines: "drag-end" in lines[seen:], _END_LIMIT_SECONDS):
            return "no end of the drag"
        with self._changed:
            failed = [line for line in self._lines[seen:] if line.startswith("drag-failed")]
        return failed[0] if failed else "drag-end"

    def cover(self, box):
        """Puts this window over `box` = (x, y, width, height) on the screen."""
        self._display.move(self.window, *box)

    def put_back(self):
        self._display.move(self.window, *SOURCE_PLACE, *SOURCE_SIZE)
