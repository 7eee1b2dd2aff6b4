"""korvane-devsim as a fixture, for every suite that runs the emulator:
started, ready once its sockets are bound, its output collected, and then
awaited or stopped.

    from devsim_fixture import Devsim

    with Devsim(program, workdir, "--fault", "refuse") as devsim:
        ...                                 # a client runs against it
        status, stderr = devsim.wait()      # it ends by itself (--once)
    devsim.received()                       # the image it wrote

  Devsim(program, workdir, *args, once=True, quiet=False, output=True,
         log=None, prefix=(), popen=subprocess.Popen)
    args     the emulator's own options (--bind, --fault, --discovery, ...)
    once     add --once: it ends after its first connection
    quiet    add --quiet: stderr then holds violations and errors alone
    output   write what it receives to WORKDIR/received.bin, for received()
    log      a path: stdout and stderr go there, appended, instead of into
             pipes (for emulators nobody reads while they run); log_text()
    prefix   words put before its command line: a wrapper such as taskset,
             or a shell that closes descriptors first
    popen    how it is started: namespaces.TestNetwork.popen(side) starts it
             inside that namespace, where the network's teardown ends it

  expect(fragment)   reads stderr until it holds `fragment`
  wait()             waits for it to end: (exit status, stderr text)
  stop()             ends it with SIGTERM, as a technician would: as wait()
  stdout, stderr     what it wrote, once it has ended (stderr: the log's
                     text when it had a log)

Leaving the `with` block kills it if it still runs.
"""

import os
import select
import signal
import subprocess
import time

READY_LIMIT_S = 10
END_LIMIT_S = 60


class Devsim:
    def __init__(self, program, workdir, *args, once=True, quiet=False, output=True, log=None,
                 prefix=(), popen=subprocess.Popen):
        self.output = os.path.join(workdir, "received.bin") if output else None
        self.log = log
        ready = os.path.join(workdir, "devsim.ready")
        if os.path.exists(ready):  # no word left from an emulator before
            os.remove(ready)
        command = [*prefix, program, *(["--quiet"] if quiet else []),
                   *(["--output", self.output] if output else []), "--ready-file", ready,
                   *args, *(["--once"] if once else [])]
        self.stdout = self.stderr = ""
        self._seen = b""  # what expect() has read of stderr
        if log is None:
            self.process = popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        else:
            with open(log, "ab") as out:
                self.process = popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        deadline = time.monotonic() + READY_LIMIT_S
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError(f"korvane-devsim did not get ready: {self.stderr}")
            time.sleep(0.005)

    def expect(self, fragment, timeout=5):
        """Reads stderr until it holds `fragment`, so that a test knows the
        emulator got that far; what it read still shows in stderr."""
        deadline = time.monotonic() + timeout
        fd = self.process.stderr.fileno()
        while fragment.encode() not in self._seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"korvane-devsim never said {fragment!r}: {self._seen!r}")
            chunk = os.read(fd, 4096)
            if not chunk:
                raise AssertionError(f"korvane-devsim ended before saying {fragment!r}")
            self._seen += chunk

    def wait(self, timeout=END_LIMIT_S):
        """Waits for it to end by itself: (exit status, stderr text)."""
        try:
            stdout, stderr = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise
        self.stdout = (stdout or b"").decode()
        self.stderr = self.log_text() if self.log else (self._seen + (stderr or b"")).decode()
        return self.process.returncode, self.stderr

    def stop(self):
        """Ends it with SIGTERM: (exit status, stderr text)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait()

    def received(self):
        """The image it wrote, or None when it wrote none."""
        try:
            with open(self.output, "rb") as image:
                return image.read()
        except FileNotFoundError:
            return None

    def log_text(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()
