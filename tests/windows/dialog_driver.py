"""The runner's side of dialog_test.exe: starts it under Wine and speaks its
line protocol (dialog_test/Commands.h and dialog_test/DialogTest.cpp).
Run it where wine-sandbox.sh has set up Wine."""

import subprocess

from korvane_product import PROGRESS_UPDATED, VERDICTS

WM_PAINT = 0x000F

_ESCAPES = {"\\": "\\", "n": "\n", "r": "\r", "t": "\t"}
_PROGRAM_END_SECONDS = 30


def unescape(field):
    out, chars = [], iter(field)
    for c in chars:
        out.append(_ESCAPES.get(next(chars, ""), "") if c == "\\" else c)
    return "".join(out)


class DropResult:
    def __init__(self):
        self.events = []  # ("text", TEXT) or ("message", ID, WHO), in order
        self.times_ms = []  # when each event happened, on the program's clock
        self.released = False
        self.errors = []

    @property
    def texts(self):
        return [event[1] for event in self.events if event[0] == "text"]

    def messages_during_first_run(self):
        """(ID, WHO) of the messages taken between the first run's first text
        and its verdict."""
        texts = [i for i, event in enumerate(self.events) if event[0] == "text"]
        verdicts = [i for i in texts if self.events[i][1] in VERDICTS]
        if not texts or not verdicts:
            return []
        return [event[1:] for event in self.events[texts[0]:verdicts[0]] if event[0] == "message"]

    def paints_during_progress(self, who):
        """(how often `who` was painted, over how many seconds) between the
        first and the last progress text of the first run."""
        shown = [i for i, event in enumerate(self.events)
                 if event[0] == "text" and event[1].startswith(PROGRESS_UPDATED)]
        if not shown:
            return 0, 0.0
        first, last = shown[0], shown[-1]
        paints = sum(1 for event in self.events[first:last] if event[0] == "message"
                     and event[1] == WM_PAINT and event[2] == who)
        return paints, (self.times_ms[last] - self.times_ms[first]) / 1000


class DialogDriver:
    """One dialog_test.exe; `opening` holds what it reported on start, each
    name with its fields."""

    def __init__(self, loader, program, log_path):
        self._log = open(log_path, "a")
        self._process = subprocess.Popen([loader, program], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=self._log,
                                         text=True, encoding="utf-8", bufsize=1)
        self.opening = {}
        for name, fields in self._answer("ready"):
            self.opening[name] = fields

    def __enter__(self):
        return self

    def __exit__(self, *_exc):
        if self._process.poll() is None:
            self._process.stdin.close()  # the program closes its dialog on end of input
            try:
                self._process.wait(_PROGRAM_END_SECONDS)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._log.close()

    def _send(self, *fields):
        self._process.stdin.write("\t".join(fields) + "\n")
        self._process.stdin.flush()

    def _answer(self, last):
        """The lines up to the one named `last`, split into (name, fields)."""
        lines = []
        for line in self._process.stdout:
            name, *fields = line.rstrip("\n").split("\t")
            if name == last:
                return lines
            if name == "error" and last == "ready":
                raise RuntimeError(f"dialog_test.exe: {fields}")
            lines.append((name, fields))
        raise RuntimeError(f"dialog_test.exe ended (status {self._process.wait()}) before "
                           f"'{last}'; after {lines[-3:]}")

    def _drop_result(self):
        result = DropResult()
        for name, fields in self._answer("done"):
            if name == "text":
                result.events.append(("text", unescape(fields[0])))
                result.times_ms.append(float(fields[1]))
            elif name == "message":
                result.events.append(("message", int(fields[0], 16), fields[1]))
                result.times_ms.append(float(fields[2]))
            elif name == "released":
                result.released = fields[0] == "1"
            elif name == "error":
                result.errors.append(fields[0])
        return result

    def drop(self, address, paths, hold="-"):
        """`hold`: "-", or how the first file is held open during the drop,
        "exclusive" or "shared" (see dialog_test/Commands.h)."""
        self._send("drop", address, hold, *paths)
        return self._drop_result()

    def drop_during_run(self, address, first, second):
        self._send("drop-during-run", address, first, second)
        return self._drop_result()

    def minimise(self):
        """Minimises, repaints and restores the dialog: {"iconic": bool,
        "icon-erased": bool, "restored": bool}, or an "error"."""
        self._send("minimise")
        return {name: fields[0] == "1" if name != "error" else fields[0]
                for name, fields in self._answer("done")}

    def close(self, how):
        """Closes the dialog ("escape" or "close-box"); DoModal's result, or
        None when the program reported none."""
        self._send("close", how)
        rest = self._process.communicate(timeout=_PROGRAM_END_SECONDS)[0]
        for line in rest.splitlines():
            name, *fields = line.split("\t")
            if name == "closed":
                return int(fields[0])
        return None
