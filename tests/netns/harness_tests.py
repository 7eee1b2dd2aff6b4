"""The test network leaves nothing behind, however its run ends, and runs no
command outside its own namespaces. Usage (as root): harness_tests.py"""

import json
import os
import signal
import subprocess
import sys
import tempfile

import testnet
from testnet import DEVICE, HOST

TIME_LIMIT_SECONDS = 40  # the CTest TIMEOUT is above this
HERE = os.path.dirname(os.path.abspath(__file__))
CHILD_LIMIT_SECONDS = 10

# A run that builds a network with a sleeper on each side, reports them and
# waits to be ended: by a signal, by its time limit, or killed.
NETWORK_USER = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
import testnet
limit = int(sys.argv[2])
with testnet.stopping_on_signals(limit), testnet.TestNetwork() as net:
    sleepers = [net.start(side, ["sleep", "600"]).pid for side in (testnet.HOST, testnet.DEVICE)]
    print(json.dumps({"namespaces": list(net.namespaces.values()), "pids": sleepers}), flush=True)
    while True:  # short sleeps: a signal that comes just before one waits for its end
        time.sleep(0.1)
"""


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def leftovers(namespaces, pids):
    left = [f"namespace {n} is still there" for n in namespaces
            if os.path.exists(os.path.join(testnet.NETNS_DIR, n))]
    return left + [f"process {pid} still runs" for pid in pids if running(pid)]


def end_of_run(how):
    """Starts NETWORK_USER, ends it `how`, and returns what is left of its network."""
    limit = 1 if how == "time limit" else CHILD_LIMIT_SECONDS
    child = subprocess.Popen([sys.executable, "-c", NETWORK_USER, HERE, str(limit)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    made = json.loads(child.stdout.readline())
    if how in ("SIGTERM", "SIGINT", "SIGKILL"):
        child.send_signal(signal.Signals[how])
    child.wait(CHILD_LIMIT_SECONDS)
    if how == "SIGKILL":
        # The next network of any run clears what a killed run left.
        with testnet.TestNetwork():
            pass
    return leftovers(made["namespaces"], made["pids"])


def after_close():
    with testnet.TestNetwork() as net:
        pids = [net.start(side, ["sleep", "600"]).pid for side in (HOST, DEVICE)]
    return leftovers(net.namespaces.values(), pids)


def refused_outside(namespace_path, expected):
    """Tries a command through the namespace guard; returns a problem if it ran."""
    with tempfile.TemporaryDirectory() as work:
        marker = os.path.join(work, "ran")
        try:
            subprocess.run(["touch", marker], stderr=subprocess.DEVNULL,
                           preexec_fn=testnet.entering(namespace_path, expected, {expected}))
        except subprocess.SubprocessError:
            pass
        return ["the command ran outside the test network"] if os.path.exists(marker) else []


OWN_NAMESPACE = "/proc/self/ns/net"
CASES = [
    ("a closed network leaves nothing", after_close),
    ("a run stopped by SIGTERM leaves nothing", lambda: end_of_run("SIGTERM")),
    ("a run stopped by SIGINT leaves nothing", lambda: end_of_run("SIGINT")),
    ("a run past its time limit leaves nothing", lambda: end_of_run("time limit")),
    ("what a killed run left is removed by the next one", lambda: end_of_run("SIGKILL")),
    ("no command runs in the runner's own namespace",
     lambda: refused_outside(OWN_NAMESPACE, os.readlink(OWN_NAMESPACE))),
]


def main():
    missing = testnet.missing_prerequisites()
    if missing:
        print(f"FAILED: {missing}", file=sys.stderr)
        return 1
    failed = 0
    try:
        with testnet.stopping_on_signals(TIME_LIMIT_SECONDS):
            for name, check in CASES:
                problems = check()
                print(f"{'FAIL' if problems else 'ok  '} {name}" + "".join(f"\n     {p}" for p in problems))
                failed += bool(problems)
    except testnet.Interrupted as stop:
        print(f"FAILED: {stop}", file=sys.stderr)
        return 1
    print(f"{len(CASES) - failed} of {len(CASES)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
