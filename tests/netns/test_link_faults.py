"""The host's network taken away in the middle of an update: the interface
taken down, its address removed, its routes removed. The run fails at its
reply limit and says how far it got, which is what the device holds.

Usage (as root), with the programs in the environment: KORVANE_DIRECT=PATH
KORVANE_DEVSIM=PATH test_link_faults.py [unittest options]
"""

import ipaddress
import json
import os
import subprocess
import tempfile
import time
import unittest

import namespaces
from devsim_fixture import Devsim
from image_files import write_image
from korvane_product import BLOCK_BYTES, REPLY_LIMIT_S
from namespaces import DEVICE, DEVICE_ADDRESS, HOST, HOST_ADDRESS, PREFIX_LENGTH, VETH

TIME_LIMIT_SECONDS = 80  # the CTest TIMEOUT is above this
BLOCKS = 2000
DIRECT = os.environ.get("KORVANE_DIRECT", "")
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")

SUBNET = ipaddress.ip_network(f"{DEVICE_ADDRESS}/{PREFIX_LENGTH}", strict=False)

# What is taken from the host's side, as `ip` commands there, and whether the
# run still reaches the device.
FAULTS = (
    ("interface taken down", f"link set {VETH[HOST]} down", False),
    ("address removed", f"address del {HOST_ADDRESS}/{PREFIX_LENGTH} dev {VETH[HOST]}", False),
    ("every route removed", f"route flush dev {VETH[HOST]}", False),
    # The default route leads to the device as well.
    ("the subnet's route removed", f"route del {SUBNET} dev {VETH[HOST]}", True),
)


class LinkFaults(unittest.TestCase):
    def test_the_network_taken_away_mid_update(self):
        for name, command, still_reached in FAULTS:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="korvane-link-") as work, \
                    namespaces.TestNetwork() as net:
                path = os.path.join(work, "image.bin")
                write_image(path, BLOCK_BYTES * BLOCKS)
                with open(path, "rb") as image:
                    data = image.read()
                # The emulator drops the dead connection soon, and so writes what came.
                devsim = Devsim(DEVSIM, work, "--bind", DEVICE_ADDRESS, "--delay-ms", "2",
                                "--idle-limit", "2", popen=net.popen(DEVICE))
                with devsim:
                    client = net.popen(HOST)([DIRECT, "--json", path], stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    devsim.expect("connection from")
                    time.sleep(0.5)
                    namespaces.ip(namespace=net.namespaces[HOST], batch=command + "\n")
                    taken = time.monotonic()
                    stdout, stderr = client.communicate(timeout=REPLY_LIMIT_S + 20)
                    waited = time.monotonic() - taken
                    devsim.wait(timeout=REPLY_LIMIT_S)
                result = json.loads(stdout.decode().splitlines()[-1])
                received = devsim.received() or b""
                if still_reached:
                    self.assertEqual((client.returncode, result["ok"], received), (0, True, data))
                    continue
                self.assertEqual((client.returncode, result["ok"], result["stage"], result["cause"]),
                                 (1, False, "transfer", "no-answer"), stderr.decode()[-300:])
                self.assertLess(waited, REPLY_LIMIT_S + 2)
                acknowledged = result["bytes"]
                self.assertGreater(acknowledged, 0)
                self.assertEqual(result["offset"], acknowledged)
                self.assertEqual(received, data[:len(received)])
                # The block the device answered last may not have reached the host.
                self.assertIn(len(received) - acknowledged, (0, BLOCK_BYTES), (len(received), acknowledged))
                self.assertIn("no answer within 10 s", stderr.decode().splitlines()[-1])


if __name__ == "__main__":
    namespaces.main(TIME_LIMIT_SECONDS)
