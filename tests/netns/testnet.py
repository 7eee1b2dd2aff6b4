"""A throw-away test network: a "host" namespace for the program under test and
a "device" namespace for the emulator, joined by one veth pair.

Discovery broadcasts to 255.255.255.255 and the direct edition connects to a
private address; inside these namespaces neither can reach a real interface.
Every command is started through a guard that enters the namespace and checks
it really is one of this network's before the command is executed.

Usage (as root):

    with stopping_on_signals(limit_seconds=60), TestNetwork() as net:
        device = net.start(DEVICE, ["korvane-devsim", ...], ready_file=...)
        result = net.run(HOST, ["korvane", "image.bin"], timeout=20,
                         capture_output=True, text=True)

Processes given to start() are ended by PID when the network goes; keep them
in the foreground (`wineserver -f -p` rather than a daemonising
`wineserver -p`) so that they end gently. Anything else still inside the
namespaces at that point, a daemon included, is killed by PID.
"""

import contextlib
import ctypes
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from korvane_product import DEVICE_ADDRESS

HOST = "host"
DEVICE = "device"
PREFIX_LENGTH = 24
VETH = {HOST: "kv-host", DEVICE: "kv-device"}

NETNS_DIR = "/run/netns"
# The PID in the name tells whether the run that made a namespace still lives.
# The last part is the namespace's role: HOST, DEVICE, or one of a larger
# network's (see two_networks.py).
_OWN_NAME = re.compile(r"^korvane-(\d+)-\d+-([a-z][a-z0-9]*)$")
_CLONE_NEWNET = 0x40000000
_STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM)
_END_GRACE_SECONDS = 2.0

_libc = ctypes.CDLL(None, use_errno=True)
_network_numbers = itertools.count(1)
_open_networks = []  # until their teardown has run to its end


def host_address(device_address):
    """The host's address: on the device's subnet, and not the device's own."""
    octets = device_address.split(".")
    if octets[3] in ("0", "255"):
        raise ValueError(f"a device at {device_address} is the address of its /{PREFIX_LENGTH} subnet "
                         "or its broadcast: no test network can hold it")
    return ".".join(octets[:3] + ["11" if octets[3] == "10" else "10"])


# The device has the address the direct edition was built with, which it
# reaches on its own; the host sits beside it.
HOST_ADDRESS = host_address(DEVICE_ADDRESS)


def write_image(path, size):
    # No two neighbouring blocks alike, so a block sent twice or out of place shows.
    with open(path, "wb") as image:
        image.write(bytes((i * 7 + i // 256) % 256 for i in range(size)))


def read_bytes(path):
    """What a program wrote there, or None when it wrote nothing."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    return (read_bytes(path) or b"").decode("utf-8", "replace")


class Interrupted(BaseException):
    """A stop signal or the time limit; a BaseException so that no test's
    `except Exception` swallows it on the way to the cleanup."""


def missing_prerequisites():
    """Why this machine cannot host a test network, or None."""
    if os.geteuid() != 0:
        return "the namespace tests must run as root (they create network namespaces)"
    if shutil.which("ip") is None:
        return "the namespace tests need the `ip` command (Debian package iproute2)"
    return None


@contextlib.contextmanager
def stopping_on_signals(limit_seconds):
    """Turns SIGTERM, SIGINT, SIGHUP and a time limit into Interrupted, so that
    the networks in use are torn down. Only the first of them interrupts,
    wherever the run is, even in a teardown; every network still open is torn
    down on the way out, and further signals wait for that. The limit must stay
    below the CTest TIMEOUT: CTest ends a late test with SIGKILL, which nothing
    can catch, and the next run then removes what this one left."""
    stopping = []

    def stop(signum, _frame):
        if stopping:
            return
        stopping.append(signum)
        raise Interrupted(f"stopped by {signal.Signals(signum).name}"
                          + (f" after {limit_seconds} s" if signum == signal.SIGALRM else ""))

    previous = {s: signal.signal(s, stop) for s in _STOP_SIGNALS}
    signal.alarm(limit_seconds)
    try:
        yield
    finally:
        stopping.append(None)
        signal.alarm(0)
        for network in list(_open_networks):
            network.close()
        for s, handler in previous.items():
            signal.signal(s, handler)


def run_checks(checks, limit_seconds):
    """Runs each (name, check) in a scratch folder of its own, `check(work)`
    giving (problems, figures), prints a line for each and returns the exit
    status: 0 when every check passed."""
    missing = missing_prerequisites()
    if missing:
        print(f"FAILED: {missing}", file=sys.stderr)
        return 1
    failed = []
    try:
        with stopping_on_signals(limit_seconds):
            for name, check in checks:
                with tempfile.TemporaryDirectory(prefix="korvane-netns-") as work:
                    try:
                        problems, figures = check(work)
                    except (OSError, RuntimeError, ValueError, subprocess.SubprocessError) as error:
                        problems, figures = [f"could not run: {error}"], "stopped"
                print(f"{'FAIL' if problems else 'ok  '} {name}" + (f" ({figures})" if figures else ""))
                for problem in problems:
                    print("     " + problem)
                if problems:
                    failed.append(name)
    except Interrupted as stop:
        print(f"FAILED: {stop}; the test network is removed", file=sys.stderr)
        return 1
    print(f"{len(checks) - len(failed)} of {len(checks)} cases passed")
    return 1 if failed else 0


def _ip(*args, namespace=None, batch=None):
    argv = ["ip"] + (["-n", namespace] if namespace else []) + list(args)
    if batch is not None:
        argv += ["-batch", "-"]
    done = subprocess.run(argv, input=batch, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {done.stderr.strip()}")
    return done.stdout


def _pids_inside(namespace):
    try:
        return [int(p) for p in _ip("netns", "pids", namespace).split()]
    except RuntimeError:
        return []  # already gone


def _kill(pid):
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)


def _remove_namespace(namespace):
    # `ip netns del` leaves processes running inside; they would keep the
    # namespace alive, unnamed and out of reach.
    for pid in _pids_inside(namespace):
        _kill(pid)
    try:
        _ip("netns", "del", namespace)
    except RuntimeError as error:
        if os.path.exists(os.path.join(NETNS_DIR, namespace)):  # not just removed by another run
            print(f"testnet: {error}", file=sys.stderr)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def remove_stale_namespaces():
    """Removes the namespaces of runs that were killed before their cleanup."""
    if not os.path.isdir(NETNS_DIR):
        return []
    stale = [name for name in sorted(os.listdir(NETNS_DIR))
             if (m := _OWN_NAME.match(name)) and not _pid_alive(int(m.group(1)))]
    for name in stale:
        _remove_namespace(name)
    return stale


def _net_namespace_id(path):
    return f"net:[{os.stat(path).st_ino}]"


def _outside_ids():
    """The namespaces a test command must never run in: the runner's own and,
    where this process may look at it, that of PID 1."""
    ids = {os.readlink("/proc/self/ns/net")}
    with contextlib.suppress(PermissionError):  # PID 1 may hold capabilities we lack
        ids.add(os.readlink("/proc/1/ns/net"))
    return ids


def entering(namespace_path, expected_id, outside_ids):
    """The child's first step: join the namespace and refuse to go on unless
    it is the expected one and none of `outside_ids`."""
    def enter():
        try:
            fd = os.open(namespace_path, os.O_RDONLY | os.O_CLOEXEC)
            try:
                if _libc.setns(fd, _CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns")
            finally:
                os.close(fd)
            inside = os.readlink("/proc/self/ns/net")
            if inside != expected_id or inside in outside_ids:
                raise RuntimeError(f"in {inside}, expected {expected_id}")
        except Exception as error:
            os.write(2, f"testnet: refusing to run outside the test network: {error}\n".encode())
            raise
    return enter


class TestNetwork:
    """Host HOST_ADDRESS and device DEVICE_ADDRESS, /PREFIX_LENGTH, on one veth pair.
    `broadcast_route` gives the host the default route through the veth that a
    socket bound to INADDR_ANY needs for sending to 255.255.255.255."""

    def __init__(self, broadcast_route=True):
        stem = f"korvane-{os.getpid()}-{next(_network_numbers)}"
        self.namespaces = {HOST: f"{stem}-host", DEVICE: f"{stem}-device"}
        self._broadcast_route = broadcast_route
        self._ids = {}
        self._outside_ids = _outside_ids()
        self._processes = []
        self.setup_seconds = None
        self.teardown_seconds = None

    def __enter__(self):
        started = time.monotonic()
        _open_networks.append(self)
        try:
            remove_stale_namespaces()
            self._create()
        except BaseException:
            self.close()
            raise
        self.setup_seconds = time.monotonic() - started
        return self

    def __exit__(self, *_exc):
        self.close()

    def _create(self):
        host, device = self.namespaces[HOST], self.namespaces[DEVICE]
        _ip(batch=f"netns add {host}\nnetns add {device}\n"
                  f"link add {VETH[HOST]} netns {host} type veth peer name {VETH[DEVICE]} netns {device}\n")
        for side, address in ((HOST, HOST_ADDRESS), (DEVICE, DEVICE_ADDRESS)):
            commands = (f"link set lo up\naddr add {address}/{PREFIX_LENGTH} dev {VETH[side]}\n"
                        f"link set {VETH[side]} up\n")
            if side == HOST and self._broadcast_route:
                commands += f"route add default dev {VETH[HOST]}\n"
            _ip(namespace=self.namespaces[side], batch=commands)
            self._ids[side] = _net_namespace_id(os.path.join(NETNS_DIR, self.namespaces[side]))

    def close(self):
        """Ends the processes started here, then removes the namespaces. Safe
        to repeat, also after an interrupted teardown."""
        started = time.monotonic()
        for process in reversed(self._processes):
            _end(process)
        for namespace in self.namespaces.values():
            if os.path.exists(os.path.join(NETNS_DIR, namespace)):
                _remove_namespace(namespace)
        self._processes.clear()
        if self in _open_networks:
            _open_networks.remove(self)
        self.teardown_seconds = time.monotonic() - started

    def _popen_options(self, side, options):
        if side not in self._ids:
            raise ValueError(f"no namespace {side!r} in this network")
        options.setdefault("stdin", subprocess.DEVNULL)
        path = os.path.join(NETNS_DIR, self.namespaces[side])
        return dict(options, preexec_fn=entering(path, self._ids[side], self._outside_ids))

    def run(self, side, argv, timeout, **options):
        """Runs a command in the HOST or DEVICE namespace and waits for it, as
        subprocess.run does; past `timeout` it is killed."""
        return subprocess.run(argv, timeout=timeout, **self._popen_options(side, options))

    def start(self, side, argv, ready_file=None, ready_limit_seconds=5.0, **options):
        """Starts a background process in the HOST or DEVICE namespace; it is
        ended by PID at teardown. With `ready_file`, waits until the process
        has created that file."""
        process = subprocess.Popen(argv, **self._popen_options(side, options))
        self._processes.append(process)
        if ready_file is not None:
            deadline = time.monotonic() + ready_limit_seconds
            while not os.path.exists(ready_file):
                if process.poll() is not None:
                    raise RuntimeError(f"{argv[0]} ended with status {process.returncode} before it was ready")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{argv[0]} was not ready within {ready_limit_seconds} s")
                time.sleep(0.005)
        return process


def _end(process):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(_END_GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
