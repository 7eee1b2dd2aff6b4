#!/usr/bin/python3
"""The socket seam's contract, one table of cases held against either side
of it: socket_probe (SocketProbe.cpp) makes the seam's calls, this runner
plays each peer on loopback and checks every call's outcome and how long it
took. A call that waits must end after its limit and less than a second past
it, and where nothing happens meanwhile it must sleep, not keep trying; one
that need not wait must end well before its limit.

Usage (as root), with tests/pylib on PYTHONPATH:
    test_contract.py --side posix --probe build/native/tests/contract/socket_probe
        enters a network namespace of its own with loopback up, and runs the
        probe there;
    wine-sandbox.sh run PREFIX WORKDIR test_contract.py --side win32 --probe socket_probe.exe
        runs the probe under the sandbox's Wine, in the sandbox's namespace.
Further arguments go to unittest.
"""

import argparse
import contextlib
import dataclasses
import queue
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import namespaces

TIME_LIMIT_SECONDS = 170  # below the CTest TIMEOUT, so that the peers end cleanly
LIMIT_MS = 1000           # the limit of every call that is meant to run out
OVER_LIMIT_MS = 1000      # how far past its limit a call may end
PROMPT_MS = 500           # a call that need not wait ends sooner than this
SETTLE_SECONDS = 0.2      # for bytes or a close on loopback to reach the probe
# How long a call may keep the runner waiting before it counts as hung; far
# above any limit, for Wine's 32-bit side running emulated.
HUNG_SECONDS = 20
LOOPBACK = "127.0.0.1"

# The socket layer's codes, as DiscoverySocket::LastError gives them.
CODES = {
    "posix": {"EMSGSIZE": 90, "ETIMEDOUT": 110},
    "win32": {"EMSGSIZE": 10040, "ETIMEDOUT": 10060},
}


# ---- How long a call may take ----------------------------------------------
# Each takes the call's limit, the milliseconds it took and the milliseconds
# of processor time the probe used meanwhile.

# A wait with nothing to wait for sleeps: one that keeps trying instead uses
# most of its time, also under Wine's emulated 32-bit side.
IDLE_SHARE = 0.25


def waits(limit_ms, took_ms, _used_ms):
    """Ran out: after its limit, and within a second of it."""
    if limit_ms <= took_ms < limit_ms + OVER_LIMIT_MS:
        return None
    return f"took {took_ms:.1f} ms; a call that runs out must end within [{limit_ms}, " \
           f"{limit_ms + OVER_LIMIT_MS}) ms"


def waits_idle(limit_ms, took_ms, used_ms):
    """Ran out like `waits`, and slept meanwhile."""
    late = waits(limit_ms, took_ms, used_ms)
    if late or used_ms < IDLE_SHARE * took_ms:
        return late
    return f"used {used_ms:.1f} ms of processor time in {took_ms:.1f} ms: the wait does not sleep"


def prompt(_limit_ms, took_ms, _used_ms):
    return None if took_ms < PROMPT_MS else f"took {took_ms:.1f} ms, expected under {PROMPT_MS} ms"


def within(limit_ms, took_ms, _used_ms):
    """Ended before its limit ran out (it had something to wait for)."""
    return None if took_ms < limit_ms else f"took {took_ms:.1f} ms, past its limit of {limit_ms} ms"


def any_time(_limit_ms, _took_ms, _used_ms):
    return None


AT_LEAST_ONE = "at least 1"


class Call:
    """One request to the probe and what it must answer. `request` may name
    {port} (the TCP peer's) and {udp} (a free UDP port); its last field is
    its limit where it has one. `detail` maps each side to the fourth field."""

    def __init__(self, request, outcome, timing, detail=None):
        self.request, self.outcome, self.timing, self.detail = request, outcome, timing, detail

    def check(self, side, answer):
        """Problems with the answer `[name, outcome, ms, processor ms, (detail)]`."""
        if len(answer) < 4 or answer[0] != self.request.split()[0]:
            return [f"answered {answer}"]
        outcome, took, used = answer[1], float(answer[2]), float(answer[3])
        problems = []
        if self.outcome == AT_LEAST_ONE:
            if int(outcome) < 1:
                problems.append(f"{outcome}, expected at least 1")
        elif outcome != str(self.outcome):
            problems.append(f"outcome {outcome}, expected {self.outcome}")
        fields = self.request.split()
        limit = int(fields[-1]) if fields[-1].isdigit() else 0
        late = self.timing(limit, took, used)
        if late:
            problems.append(late)
        if self.detail is not None:
            expected = self.detail[side] if isinstance(self.detail, dict) else self.detail
            got = answer[4] if len(answer) > 4 else None
            if got != expected:
                problems.append(f"{got}, expected {expected}")
        return problems


# ---- The peers --------------------------------------------------------------

class NoPeer:
    port = 0

    def close(self):
        pass

    def wait_acted(self):
        pass


class Refusing(NoPeer):
    """A port held by a socket that does not listen: connecting is refused."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind((LOOPBACK, 0))
        self.port = self._socket.getsockname()[1]

    def close(self):
        self._socket.close()


class FullBacklog(NoPeer):
    """A listener whose accept queue is full: the kernel drops every further
    SYN, so a connection attempt gets no answer at all."""

    def __init__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind((LOOPBACK, 0))
        self._listener.listen(0)
        self.port = self._listener.getsockname()[1]
        self._fillers = []
        for _ in range(8):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex((LOOPBACK, self.port))
            self._fillers.append(filler)
            if not select.select([], [filler], [], 0.3)[1]:
                return  # this one went unanswered: the queue is full
        raise RuntimeError("the listener's accept queue never filled")

    def close(self):
        for filler in self._fillers:
            filler.close()
        self._listener.close()


class Accepting(NoPeer):
    """Accepts one connection and plays `act` on it, then holds it open
    until the case ends. `receive_buffer` shrinks the connection's receive
    buffer, for a peer that never reads."""

    def __init__(self, act=None, receive_buffer=None):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self._listener.bind((LOOPBACK, 0))
        self._listener.listen(1)
        self.port = self._listener.getsockname()[1]
        self._act = act
        self._acted = threading.Event()
        self._ending = threading.Event()
        self._connection = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            self._listener.settimeout(HUNG_SECONDS)
            self._connection, _ = self._listener.accept()
            if self._act:
                self._act(self._connection, self._ending)
        except OSError:
            pass
        finally:
            self._acted.set()

    def wait_acted(self):
        if not self._acted.wait(HUNG_SECONDS):
            raise RuntimeError("the peer did not act in time")

    def close(self):
        self._ending.set()
        # Wakes an accept or a receive that the probe left waiting.
        for endpoint in (self._listener, self._connection):
            if endpoint:
                with contextlib.suppress(OSError):
                    endpoint.shutdown(socket.SHUT_RDWR)
        self._thread.join(HUNG_SECONDS)
        if self._connection:
            self._connection.close()
        self._listener.close()


def answers(data, after=0.0):
    def act(connection, ending):
        if not ending.wait(after):
            connection.sendall(data)
    return act


def answers_and_closes(data):
    def act(connection, _ending):
        if data:
            connection.sendall(data)
        connection.close()
    return act


def reads_slowly(connection, ending):
    """A little every now and then: each bit read makes room for a little
    more of a send, far too little for all of it to go within its limit."""
    while not ending.wait(0.02):
        connection.recv(65536)


def reads_everything(connection, ending):
    connection.settimeout(0.1)
    while not ending.is_set():
        try:
            if not connection.recv(1 << 20):
                return
        except socket.timeout:
            pass


# ---- Steps the runner takes between calls -----------------------------------

def peer_acted(context):
    context.peer.wait_acted()
    time.sleep(SETTLE_SECONDS)


def datagram(size):
    def send(context):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.sendto(bytes(size), (LOOPBACK, context.udp_port))
        time.sleep(SETTLE_SECONDS)
    return send


# ---- The cases ---------------------------------------------------------------

CONNECTED = Call("connect 127.0.0.1 {port} 5000", "connected", prompt)
RECEIVE_TIMED_OUT = -2  # kReceiveTimedOut
BIG_MESSAGE = 8 << 20  # far more than both ends of a loopback connection buffer
ANSWER = b"ANSWER"

@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    peer: object  # makes the peer: a class, or a function of none
    steps: list   # each a Call, or a function of the Context that plays the peer's part
    sides: frozenset = frozenset(["posix", "win32"])


CASES = [
    Case(name="a refused connection fails at once",
         peer=Refusing,
         steps=[Call(f"connect 127.0.0.1 {{port}} {LIMIT_MS}", "failed", prompt)]),
    Case(name="a connection attempt that gets no answer fails at its limit",
         peer=FullBacklog,
         steps=[Call(f"connect 127.0.0.1 {{port}} {LIMIT_MS}", "timed-out", waits_idle)]),
    Case(name="a large message to a peer that never reads fails at the send's limit",
         peer=lambda: Accepting(receive_buffer=4096),
         steps=[CONNECTED, Call(f"send {BIG_MESSAGE} {LIMIT_MS}", 0, waits_idle)]),
    Case(name="a large message to a peer that reads slowly fails at the send's limit",
         peer=lambda: Accepting(reads_slowly),
         steps=[CONNECTED, Call(f"send {4 * BIG_MESSAGE} {LIMIT_MS}", 0, waits)]),
    Case(name="a large message to a peer that reads goes whole",
         peer=lambda: Accepting(reads_everything),
         steps=[CONNECTED, Call(f"send {BIG_MESSAGE} 10000", 1, within)]),
    Case(name="a peer that never answers: the receive fails at its limit",
         peer=Accepting,
         steps=[CONNECTED, Call(f"receive 64 {LIMIT_MS}", RECEIVE_TIMED_OUT, waits_idle)]),
    Case(name="an answer that comes during the receive is taken",
         peer=lambda: Accepting(answers(ANSWER, after=0.3)),
         steps=[CONNECTED, Call(f"receive 64 {LIMIT_MS}", len(ANSWER), within)]),
    Case(name="a peer that closes in the middle of an answer: the part, then 0",
         peer=lambda: Accepting(answers_and_closes(ANSWER[:3])),
         steps=[CONNECTED, peer_acted,
                Call(f"receive 64 {LIMIT_MS}", 3, prompt),
                Call(f"receive 64 {LIMIT_MS}", 0, prompt)]),
    Case(name="nothing waiting is no input, and none arrives within the limit",
         peer=Accepting,
         steps=[CONNECTED,
                Call("has-input", 0, prompt),
                Call(f"input-arrives {LIMIT_MS}", 0, waits_idle)]),
    Case(name="bytes waiting are input, and stay for the receive",
         peer=lambda: Accepting(answers(ANSWER)),
         steps=[CONNECTED, peer_acted,
                Call("has-input", 1, prompt),
                Call(f"input-arrives {LIMIT_MS}", 1, prompt),
                Call("has-input", 1, prompt),
                Call(f"receive 64 {LIMIT_MS}", len(ANSWER), prompt),
                Call("has-input", 0, prompt)]),
    Case(name="bytes that come during the wait are input",
         peer=lambda: Accepting(answers(ANSWER, after=0.3)),
         steps=[CONNECTED, Call(f"input-arrives {LIMIT_MS}", 1, within)]),
    Case(name="a closed connection is no input, at once",
         peer=lambda: Accepting(answers_and_closes(b"")),
         steps=[CONNECTED, peer_acted,
                Call("has-input", 0, prompt),
                Call(f"input-arrives {LIMIT_MS}", 0, prompt),
                Call(f"receive 64 {LIMIT_MS}", 0, prompt)]),
    Case(name="the last bytes before a close are input; the close after them is not",
         peer=lambda: Accepting(answers_and_closes(ANSWER)),
         steps=[CONNECTED, peer_acted,
                Call("has-input", 1, prompt),
                Call(f"input-arrives {LIMIT_MS}", 1, prompt),
                Call(f"receive 64 {LIMIT_MS}", len(ANSWER), prompt),
                Call("has-input", 0, prompt),
                Call(f"input-arrives {LIMIT_MS}", 0, prompt),
                Call(f"receive 64 {LIMIT_MS}", 0, prompt)]),
    Case(name="a datagram that fits is taken, with its sender",
         peer=NoPeer,
         steps=[Call("udp-bind {udp}", 1, prompt), datagram(255),
                Call(f"receive-from 1024 {LIMIT_MS}", 1, prompt, detail="from=127.0.0.1")]),
    Case(name="a datagram longer than the buffer fails at once",
         peer=NoPeer,
         steps=[Call("udp-bind {udp}", 1, prompt), datagram(2048),
                Call(f"receive-from 1024 {LIMIT_MS}", 0, prompt,
                     detail={side: f"error={codes['EMSGSIZE']}" for side, codes in CODES.items()})]),
    Case(name="no datagram: the receive fails at its limit with the time-out code",
         peer=NoPeer,
         steps=[Call("udp-bind {udp}", 1, prompt),
                Call(f"receive-from 1024 {LIMIT_MS}", 0, waits_idle,
                     detail={side: f"error={codes['ETIMEDOUT']}" for side, codes in CODES.items()})]),
    # A windowed side serves paint messages while it waits; a window that
    # always needs painting must not keep a wait going past its limit.
    Case(name="a window that invalidates itself as it paints: every wait still ends at its limit",
         sides=frozenset(["win32"]),
         peer=lambda: Accepting(receive_buffer=4096),
         steps=[CONNECTED, Call("paint", 1, any_time),
                Call(f"receive 64 {LIMIT_MS}", RECEIVE_TIMED_OUT, waits),
                Call(f"input-arrives {LIMIT_MS}", 0, waits),
                Call(f"send {BIG_MESSAGE} {LIMIT_MS}", 0, waits),
                Call("paints", AT_LEAST_ONE, any_time)]),
]


# ---- The probe ---------------------------------------------------------------

class ProbeHung(Exception):
    pass


class Probe:
    def __init__(self, command):
        self._errors = tempfile.TemporaryFile(mode="w+")
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=self._errors, text=True, bufsize=1)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            first = self._line(60)  # Wine may take long to start the first program
        except BaseException:
            self.end()
            raise
        if first != ["ready"]:
            why = f"socket_probe started with {first}; {self.errors()}"
            self.end()
            raise RuntimeError(why)

    def _read(self):
        for line in self._process.stdout:
            self._lines.put(line)
        self._lines.put("")

    def _line(self, seconds):
        try:
            line = self._lines.get(timeout=seconds)
        except queue.Empty:
            raise ProbeHung() from None
        if not line:
            raise RuntimeError(f"socket_probe ended (status {self._process.wait()}); {self.errors()}")
        return line.rstrip("\n").split("\t")

    def ask(self, request):
        self._process.stdin.write(request + "\n")
        self._process.stdin.flush()
        return self._line(HUNG_SECONDS)

    def errors(self):
        self._errors.seek(0)
        return "its stderr ends: " + self._errors.read()[-500:]

    def end(self):
        if self._process.poll() is None:
            self._process.kill()
            self._process.wait()
        self._errors.close()


class Context:
    def __init__(self, peer):
        self.peer = peer
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as free:
            free.bind((LOOPBACK, 0))
            self.udp_port = free.getsockname()[1]


def run_case(case, side, probe):
    """Problems of one case; raises ProbeHung when a call never came back."""
    peer = case.peer()
    context = Context(peer)
    problems = []

    def ask(request):
        try:
            return probe.ask(request)
        except ProbeHung:
            problems.append(f"{request}: no answer within {HUNG_SECONDS} s")
            raise ProbeHung(problems) from None

    try:
        for step in case.steps:
            if not isinstance(step, Call):
                step(context)
                continue
            request = step.request.format(port=peer.port, udp=context.udp_port)
            problems += [f"{request}: {problem}" for problem in step.check(side, ask(request))]
        ask("close")
    finally:
        peer.close()
    return problems


class SocketContract(unittest.TestCase):
    side = probe_command = None  # set by main()

    def test_each_case(self):
        probe = Probe(self.probe_command)
        try:
            for case in CASES:
                if self.side not in case.sides:
                    continue
                with self.subTest(f"{self.side}: {case.name}"):
                    try:
                        problems = run_case(case, self.side, probe)
                    except ProbeHung as hung:
                        problems = hung.args[0]
                        probe.end()
                        probe = Probe(self.probe_command)
                    if problems:
                        self.fail("\n".join(problems))
        finally:
            probe.end()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", choices=["posix", "win32"], required=True)
    parser.add_argument("--probe", required=True)
    args, unittest_args = parser.parse_known_args()
    if args.side == "posix":
        namespaces.on_private_loopback()
    SocketContract.side = args.side
    SocketContract.probe_command = [args.probe] if args.side == "posix" else ["wine", args.probe]
    with namespaces.stopping_on_signals(TIME_LIMIT_SECONDS):
        unittest.main(argv=[sys.argv[0], *unittest_args], verbosity=2)


if __name__ == "__main__":
    main()
