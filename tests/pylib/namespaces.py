"""Network namespaces for every suite that runs a program on a network of
its own: throw-away networks of namespaces (netns, desktop), or a loopback
of its own (e2e, contract, package).

TestNetwork: a "host" namespace for the program under test and a "device"
namespace for the emulator, joined by one veth pair; the device has the
address the direct edition was built with (DEVICE_ADDRESS), the host
HOST_ADDRESS beside it, both /PREFIX_LENGTH. Subclasses build larger networks
from the same parts: override _create() and use ip() and configure().

    import namespaces
    from namespaces import DEVICE, HOST

    with namespaces.stopping_on_signals(limit_seconds=60), namespaces.TestNetwork() as net:
        device = net.start(DEVICE, ["korvane-devsim", ...], ready_file=...)
        result = net.run(HOST, ["korvane", "image.bin"], timeout=20,
                         capture_output=True, text=True)

  TestNetwork(broadcast_route=True, broadcast_address=False)
      broadcast_route: the host's default route goes by its veth, which a
      socket bound to INADDR_ANY needs to send to 255.255.255.255.
      broadcast_address: both addresses get the subnet's broadcast address
      (`brd +`, as DHCP clients set it); without it the kernel records none.
  net.run(side, argv, timeout, **popen)      subprocess.run inside `side`
  net.start(side, argv, ready_file=None, **popen)
      a background process inside `side`, ended by PID at teardown; with
      `ready_file`, returns once the process has created that file
  net.popen(side)     a callable like subprocess.Popen that starts inside
      `side` (as start() does), for devsim_fixture.Devsim(popen=...)
  net.namespaces      {role: namespace name}
  net.namespace_path(role), net.namespace_id(role)   for entering() checks
  missing_prerequisites()   why this machine cannot make networks, or None
  stopping_on_signals(limit_seconds)   see below; wrap every run in it
  main(limit_seconds)   unittest.main() for a suite of such tests: it fails
      at once without the prerequisites and tears every network down on a
      signal or at the time limit

The images such a suite hands to a program, and what it reads back, are
image_files' (write_image, read_bytes, read_text).

For a suite that needs loopback alone (the programs on 127.0.0.1, port 9600
and discovery's broadcasts kept to the suite): on_private_loopback() first
thing in the script; see there.

Every command is started through a guard that enters the namespace and
checks it really is one of this network's before the command is executed;
discovery's broadcasts and the direct edition's private address can then
never reach a real interface.

Processes given to start() are ended by PID when the network goes; keep them
in the foreground (`wineserver -f -p` rather than a daemonising
`wineserver -p`) so that they end gently. Anything else still inside the
namespaces at that point, a daemon included, is killed by PID. A run killed
before its teardown leaves its namespaces; the next network of any run
removes them.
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
import time
import unittest

from background import end
from korvane_product import DEVICE_ADDRESS

HOST = "host"
DEVICE = "device"
PREFIX_LENGTH = 24
VETH = {HOST: "kv-host", DEVICE: "kv-device"}

NETNS_DIR = "/run/netns"
# The PID in the name tells whether the run that made a namespace still lives.
# The last part is the namespace's role: HOST, DEVICE, or one of a larger
# network's.
_OWN_NAME = re.compile(r"^korvane-(\d+)-\d+-([a-z][a-z0-9]*)$")
_CLONE_NEWNET = 0x40000000
_STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM)
_ON_PRIVATE_LOOPBACK = "KORVANE_ON_PRIVATE_LOOPBACK"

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


class Interrupted(KeyboardInterrupt):
    """A stop signal or the time limit. Neither a test's `except Exception`
    nor unittest, which records any other exception and goes on with the
    next test, stops it on its way to the cleanup."""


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


def main(limit_seconds):
    """Runs the calling module's unittest cases within `limit_seconds` (keep
    it below the CTest TIMEOUT), every network torn down however they end."""
    missing = missing_prerequisites()
    if missing:
        sys.exit(f"FAILED: {missing}")
    with stopping_on_signals(limit_seconds):
        unittest.main(verbosity=2)


def on_private_loopback():
    """Runs the calling script again in a network namespace of its own, and
    returns there, with loopback up and a route that lets a broadcast to
    255.255.255.255 reach the programs on loopback: port 9600 and the
    searches stay inside, so that suites in parallel cannot meet. Without
    root, the namespace comes with a user namespace of its own."""
    outside = os.environ.get(_ON_PRIVATE_LOOPBACK)
    if outside is None:
        unshare = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        script = [sys.executable, "-B", os.path.abspath(sys.argv[0]), *sys.argv[1:]]
        os.execvpe(unshare[0], unshare + script,
                   dict(os.environ, **{_ON_PRIVATE_LOOPBACK: os.readlink("/proc/self/ns/net")}))
    if os.readlink("/proc/self/ns/net") == outside:
        sys.exit("namespaces: refusing to go on outside a network namespace of its own")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"],
                   check=True)


def ip(*args, namespace=None, batch=None):
    argv = ["ip"] + (["-n", namespace] if namespace else []) + list(args)
    if batch is not None:
        argv += ["-batch", "-"]
    done = subprocess.run(argv, input=batch, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {done.stderr.strip()}")
    return done.stdout


def _pids_inside(namespace):
    try:
        return [int(p) for p in ip("netns", "pids", namespace).split()]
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
        ip("netns", "del", namespace)
    except RuntimeError as error:
        if os.path.exists(os.path.join(NETNS_DIR, namespace)):  # not just removed by another run
            print(f"namespaces: {error}", file=sys.stderr)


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


def namespace_id(path):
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
            os.write(2, f"namespaces: refusing to run outside the test network: {error}\n".encode())
            raise
    return enter


class TestNetwork:
    """Host HOST_ADDRESS and device DEVICE_ADDRESS on one veth pair; see the
    top of this file for the options."""

    def __init__(self, broadcast_route=True, broadcast_address=False):
        stem = f"korvane-{os.getpid()}-{next(_network_numbers)}"
        self.namespaces = {HOST: f"{stem}-host", DEVICE: f"{stem}-device"}
        self._broadcast_route = broadcast_route
        self._broadcast_address = broadcast_address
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
        ip(batch=f"netns add {host}\nnetns add {device}\n"
                 f"link add {VETH[HOST]} netns {host} type veth peer name {VETH[DEVICE]} netns {device}\n")
        for side, address in ((HOST, HOST_ADDRESS), (DEVICE, DEVICE_ADDRESS)):
            self.configure(side, ["link set lo up", self.address_command(address, PREFIX_LENGTH, VETH[side]),
                                  f"link set {VETH[side]} up"]
                           + ([f"route add default dev {VETH[HOST]}"]
                              if side == HOST and self._broadcast_route else []))

    def address_command(self, address, prefix_length, interface):
        """The `ip` command that gives `interface` its address, with the
        subnet's broadcast address when the network has them."""
        broadcast = " brd +" if self._broadcast_address else ""
        return f"addr add {address}/{prefix_length}{broadcast} dev {interface}"

    def configure(self, role, commands):
        """Runs `ip` `commands` inside the namespace of `role`, which from
        then on accepts run() and start()."""
        ip(namespace=self.namespaces[role], batch="".join(c + "\n" for c in commands))
        self._ids[role] = namespace_id(os.path.join(NETNS_DIR, self.namespaces[role]))

    def namespace_path(self, role):
        return os.path.join(NETNS_DIR, self.namespaces[role])

    def namespace_id(self, role):
        """What /proc/PID/ns/net reads inside the namespace of `role`."""
        return self._ids[role]

    def close(self):
        """Ends the processes started here, then removes the namespaces. Safe
        to repeat, also after an interrupted teardown."""
        started = time.monotonic()
        for process in reversed(self._processes):
            end(process)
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
        process = self.popen(side)(argv, **options)
        if ready_file is not None:
            deadline = time.monotonic() + ready_limit_seconds
            while not os.path.exists(ready_file):
                if process.poll() is not None:
                    raise RuntimeError(f"{argv[0]} ended with status {process.returncode} before it was ready")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{argv[0]} was not ready within {ready_limit_seconds} s")
                time.sleep(0.005)
        return process

    def popen(self, side):
        """subprocess.Popen inside `side`; what it starts is ended at teardown."""
        def start(argv, **options):
            process = subprocess.Popen(argv, **self._popen_options(side, options))
            self._processes.append(process)
            return process
        return start
