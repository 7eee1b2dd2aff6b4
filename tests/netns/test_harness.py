"""The test network leaves nothing behind, however its run ends, and runs no
command outside its own namespaces. Usage (as root): test_harness.py"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import namespaces
from namespaces import DEVICE, HOST

TIME_LIMIT_SECONDS = 40  # the CTest TIMEOUT is above this
CHILD_LIMIT_SECONDS = 10

# A run that builds a network with a sleeper on each side, reports them and
# waits to be ended: by a signal, by its time limit, or killed. It finds
# namespaces.py through PYTHONPATH, as the suites do.
NETWORK_USER = """
import json, sys, time
import namespaces
limit = int(sys.argv[1])
with namespaces.stopping_on_signals(limit), namespaces.TestNetwork() as net:
    sleepers = [net.start(side, ["sleep", "600"]).pid for side in (namespaces.HOST, namespaces.DEVICE)]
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


def leftovers(names, pids):
    left = [f"namespace {n} is still there" for n in names
            if os.path.exists(os.path.join(namespaces.NETNS_DIR, n))]
    return left + [f"process {pid} still runs" for pid in pids if running(pid)]


class NothingLeftBehind(unittest.TestCase):
    def test_a_closed_network_leaves_nothing(self):
        with namespaces.TestNetwork() as net:
            pids = [net.start(side, ["sleep", "600"]).pid for side in (HOST, DEVICE)]
        self.assertEqual(leftovers(net.namespaces.values(), pids), [])

    def test_a_run_ended_any_way_leaves_nothing(self):
        # A killed run cannot clean up: the next network of any run clears
        # what it left.
        for how in ("SIGTERM", "SIGINT", "time limit", "SIGKILL"):
            with self.subTest(how):
                limit = 1 if how == "time limit" else CHILD_LIMIT_SECONDS
                child = subprocess.Popen([sys.executable, "-c", NETWORK_USER, str(limit)],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                with child:
                    made = json.loads(child.stdout.readline())
                    if how != "time limit":
                        child.send_signal(signal.Signals[how])
                    child.wait(CHILD_LIMIT_SECONDS)
                if how == "SIGKILL":
                    with namespaces.TestNetwork():
                        pass
                self.assertEqual(leftovers(made["namespaces"], made["pids"]), [])

    def test_no_command_runs_in_the_runners_own_namespace(self):
        own = os.readlink("/proc/self/ns/net")
        with tempfile.TemporaryDirectory() as work:
            marker = os.path.join(work, "ran")
            try:
                subprocess.run(["touch", marker], stderr=subprocess.DEVNULL,
                               preexec_fn=namespaces.entering("/proc/self/ns/net", own, {own}))
            except subprocess.SubprocessError:
                pass
            self.assertFalse(os.path.exists(marker), "the command ran outside the test network")


if __name__ == "__main__":
    namespaces.main(TIME_LIMIT_SECONDS)
