"""A desktop of our own: Xvfb with openbox, so that windows get the caption
bar and the focus a user's desktop gives them, plus the few things a test
does on it: find a window, read its place, move the pointer, press keys,
take screenshots.

Xvfb listens on no TCP port. Its Unix socket is a path in /tmp/.X11-unix,
which programs inside the test's network namespaces reach as well.
"""

import os
import re
import subprocess
import time

from background import Started, end

SCREEN = (1024, 768)
# Far from :0, where others start looking. An X server started in another PID
# namespace cannot see that our lock file's owner is alive, and would take
# the display over, socket and all; it only gets this far when the low
# displays are all in use.
_FIRST_DISPLAY = 100
_DISPLAY_SPREAD = 800
_DISPLAY_TRIES = 20
_START_LIMIT_SECONDS = 10.0


class XDisplay(Started):
    def __init__(self, log_dir):
        self._log_dir = log_dir
        self._server = None
        self._window_manager = None
        self.name = None

    def _start(self):
        log_path = os.path.join(self._log_dir, "xvfb.log")
        first = _FIRST_DISPLAY + os.getpid() % _DISPLAY_SPREAD
        for number in range(first, first + _DISPLAY_TRIES):
            if self._start_server(number, log_path):
                break
        else:
            raise RuntimeError(f"Xvfb found no free display from :{first} on; see {log_path}")
        self.name = f":{number}"
        with open(os.path.join(self._log_dir, "openbox.log"), "w") as log:
            self._window_manager = subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env(),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self._wait_for_window_manager()

    def _start_server(self, number, log_path):
        """Starts Xvfb on display `number`; False when that display is taken."""
        read_end, write_end = os.pipe()
        with open(log_path, "a") as log:
            # -displayfd: the server writes its number there once it takes clients.
            server = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-nolisten", "tcp",
                 "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            ready = numbers.readline().strip() == str(number)
        if not ready:
            server.wait()
            return False
        self._server = server
        return True

    def _wait_for_window_manager(self):
        deadline = time.monotonic() + _START_LIMIT_SECONDS
        while "window id #" not in self._x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False):
            if self._window_manager.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("openbox did not take the display; see openbox.log")
            time.sleep(0.05)

    def close(self):
        for process in (self._window_manager, self._server):
            end(process)

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def _x(self, argv, check=True):
        done = subprocess.run(argv, env=self.env(), capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed: {done.stderr.strip()}")
        return done.stdout

    # Windows.

    def find_window(self, title, limit_seconds):
        """The X window whose title is exactly `title`, or None once the limit is out."""
        deadline = time.monotonic() + limit_seconds
        pattern = "^" + re.escape(title) + "$"
        while True:
            found = self._x(["xdotool", "search", "--onlyvisible", "--name", pattern], check=False).split()
            if found:
                return int(found[0])
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def geometry(self, window):
        """(x, y, width, height) on the screen, without the window manager's frame."""
        info = self._x(["xwininfo", "-id", str(window)])
        value = {key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (value["Absolute upper-left X"], value["Absolute upper-left Y"],
                value["Width"], value["Height"])

    def property(self, window, name):
        return self._x(["xprop", "-id", str(window), name], check=False)

    def icons(self, window):
        """The pictures the window gave the desktop: {(width, height): ARGB values}."""
        text = self._x(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c",
                        " = $0+\n", "_NET_WM_ICON"], check=False)
        if "=" not in text:
            return {}
        values = [int(value) for value in text.split("=", 1)[1].replace(",", " ").split()]
        pictures = {}
        while len(values) >= 2:
            width, height = values[0], values[1]
            pictures[(width, height)] = values[2:2 + width * height]
            values = values[2 + width * height:]
        return pictures

    def move(self, window, x, y, width, height):
        self._x(["xdotool", "windowmove", str(window), str(x), str(y),
                 "windowsize", str(window), str(width), str(height), "windowraise", str(window)])

    # Input.

    def drag(self, start, end, steps=16, step_seconds=0.04, hover_seconds=0.6):
        """Presses the first button at `start`, moves in steps to `end`, lingers
        there so that the target can answer the drag, and releases."""
        self._x(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"])
        time.sleep(0.2)
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            self._x(["xdotool", "mousemove", str(x), str(y)])
            time.sleep(step_seconds)
        time.sleep(hover_seconds)
        # A last small move over the target, then the release.
        self._x(["xdotool", "mousemove", str(end[0] + 1), str(end[1] + 1)])
        time.sleep(hover_seconds)
        self._x(["xdotool", "mouseup", "1"])

    def click(self, point):
        """Clicks the first button at `point`."""
        self._x(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"])

    def type_text(self, text):
        """Types `text` into whichever window has the focus."""
        self._x(["xdotool", "type", "--delay", "20", text])

    def press_key(self, window, key, focus_limit_seconds=5.0):
        """Types `key` into `window` as the keyboard would, after giving it the
        focus. A window whose thread is busy may take the focus late; the key
        then still goes to it, and waits in its queue."""
        self._x(["xdotool", "windowactivate", str(window)], check=False)
        deadline = time.monotonic() + focus_limit_seconds
        while self._x(["xdotool", "getactivewindow"], check=False).strip() != str(window):
            if time.monotonic() > deadline:
                raise RuntimeError(f"window {window} did not get the focus")
            time.sleep(0.05)
        self._x(["xdotool", "key", key])

    # Pictures.

    def screenshot(self, path):
        self._x(["import", "-window", "root", path])
