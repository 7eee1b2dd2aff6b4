"""Discovery on a test network of its own: the native front ends in the host
namespace against the emulator in the device namespace, one fresh network per
row of CASES.

Usage (as root), with the programs in the environment: KORVANE_DISCOVERY=PATH
KORVANE_DIRECT=PATH KORVANE_DEVSIM=PATH KORVANE_DISCOVER_TWICE=PATH
test_discovery.py [unittest options]
"""

import dataclasses
import os
import sys
import time

import korvane_product as product
import namespaces
import case_table
from devsim_fixture import Devsim
from image_files import read_bytes, read_text, write_image
from korvane_product import (BIND_ERROR, CONNECT_FAILED, CONNECT_OK, CREATE_OK, READ_OK,
                             RECVFROM_ERROR, SEND_FAILED, SUCCESS, console_line, error_text)
from namespaces import DEVICE, DEVICE_ADDRESS, HOST, HOST_ADDRESS

TIME_LIMIT_SECONDS = 100  # the CTest TIMEOUT is above this
PROGRAM_LIMIT_SECONDS = 15
DEVSIM_EXIT_LIMIT_SECONDS = 5
IMAGE_BYTES = 1000  # eight blocks, the last one short
ANSWER_LIMIT_SECONDS = 3.0
LATE_ANSWER_DELAY_MS = 300
# The emulator answers one search burst per sender and second; the second
# discovery of DISCOVER_TWICE comes from the same address and port.
SECOND_DISCOVERY_PAUSE_MS = 1100
HERE = os.path.dirname(os.path.abspath(__file__))

# The texts as the front ends write them, one line each.
CLIENT_START = console_line(product.CLIENT_START)
DISCOVERY_FAILED = product.EDITION_TEXTS[product.DISCOVERY].failed
PROGRESS = product.progress_texts(IMAGE_BYTES)


def error_line(prefix, code):
    return console_line(error_text(prefix, code))


DISCOVERED_UPDATE = [CLIENT_START, CREATE_OK, CONNECT_OK, *PROGRESS, SUCCESS]
SEARCH_DATAGRAM = f"{HOST_ADDRESS}:65535 -> 255.255.255.255:64536 255 ok"

KORVANE, DIRECT, DISCOVER_TWICE = "korvane", "korvane-direct", "discover-twice"
PROGRAMS = {KORVANE: os.environ.get("KORVANE_DISCOVERY", ""), DIRECT: os.environ.get("KORVANE_DIRECT", ""),
            DISCOVER_TWICE: os.environ.get("KORVANE_DISCOVER_TWICE", "")}
DEVSIM = os.environ.get("KORVANE_DEVSIM", "")
HOLD_SEARCH_PORT, LATE_ANSWERER = "hold the search port", "late answerer"

# Holds 0.0.0.0:65535, as another program on the user's machine could.
HOLD_PORT_SCRIPT = """
import socket, sys, time
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("0.0.0.0", 65535))
open(sys.argv[1], "w").close()
time.sleep(600)
"""


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    program: str
    # Every stdout line after the path and READ_OK (after nothing for DISCOVER_TWICE).
    lines: list
    exit_status: int
    # Search datagrams the emulator must have seen, each one SEARCH_DATAGRAM.
    datagrams: int
    devsim_options: tuple = ()
    broadcast_route: bool = True
    helper: str = ""
    image_lands: bool = False
    # The unanswered search must wait its limit out, not give up early.
    waits_answer_limit: bool = False


CASES = [
    Case("the device answers", KORVANE, DISCOVERED_UPDATE, 0, 3, image_lands=True),
    Case("an empty answer counts", KORVANE, DISCOVERED_UPDATE, 0, 3,
         devsim_options=("--udp-fault", "empty"), image_lands=True),
    Case("a second device answering later is ignored", KORVANE, DISCOVERED_UPDATE, 0, 3,
         helper=LATE_ANSWERER, image_lands=True),
    Case("no answer", KORVANE, [CLIENT_START, error_line(RECVFROM_ERROR, 110)], 2, 3,
         devsim_options=("--udp-fault", "silent"), waits_answer_limit=True),
    Case("an answer longer than the buffer", KORVANE,
         [CLIENT_START, error_line(RECVFROM_ERROR, 90)], 2, 3,
         devsim_options=("--udp-fault", "oversize")),
    Case("the search port is taken", KORVANE, [error_line(BIND_ERROR, 98)], 2, 0,
         helper=HOLD_SEARCH_PORT),
    Case("no route for the broadcast", KORVANE, [CLIENT_START, SEND_FAILED], 2, 0,
         broadcast_route=False),
    Case("the found device refuses the connection", KORVANE,
         [CLIENT_START, CREATE_OK, CONNECT_FAILED, DISCOVERY_FAILED], 3, 3,
         devsim_options=("--fault", "refuse")),
    Case("the direct edition reaches its built-in address", DIRECT,
         [CONNECT_OK, *PROGRESS, SUCCESS], 0, 0, image_lands=True),
    Case("two discoveries in one process", DISCOVER_TWICE,
         [CLIENT_START, f"found {DEVICE_ADDRESS}"] * 2, 0, 6),
]


def start_helper(net, case, work):
    ready = os.path.join(work, "helper.ready")
    if case.helper == HOLD_SEARCH_PORT:
        argv = [sys.executable, "-c", HOLD_PORT_SCRIPT, ready]
    else:
        argv = [sys.executable, os.path.join(HERE, "late_answerer.py"), str(LATE_ANSWER_DELAY_MS), ready]
    net.start(HOST, argv, ready_file=ready)


class Discovery(case_table.CaseTable):
    cases = CASES

    def check(self, case, work):
        image = os.path.join(work, "image.bin")
        udp_log = os.path.join(work, "udp.log")
        write_image(image, IMAGE_BYTES)

        with namespaces.TestNetwork(broadcast_route=case.broadcast_route) as net:
            devsim = Devsim(DEVSIM, work, "--bind", DEVICE_ADDRESS, "--discovery", "--udp-bind", "0.0.0.0",
                            "--udp-log", udp_log, *case.devsim_options, log=os.path.join(work, "devsim.out"),
                            popen=net.popen(DEVICE))
            if case.helper:
                start_helper(net, case, work)
            argv = [PROGRAMS[case.program],
                    str(SECOND_DISCOVERY_PAUSE_MS) if case.program == DISCOVER_TWICE else image]
            started = time.monotonic()
            result = net.run(HOST, argv, timeout=PROGRAM_LIMIT_SECONDS, capture_output=True, text=True)
            program_seconds = time.monotonic() - started
            if case.image_lands:
                devsim.wait(DEVSIM_EXIT_LIMIT_SECONDS)
        said = (f"program stderr: {result.stderr.strip()!r}\n"
                f"emulator output: {devsim.log_text().strip()!r}")

        expected = case.lines if case.program == DISCOVER_TWICE else [image, READ_OK, *case.lines]
        self.assertEqual(result.stdout.split("\n"), [*expected, ""], said)
        self.assertEqual(result.returncode, case.exit_status, said)
        self.assertEqual(read_text(udp_log).splitlines(), [SEARCH_DATAGRAM] * case.datagrams, said)
        if case.waits_answer_limit:
            self.assertGreaterEqual(program_seconds, ANSWER_LIMIT_SECONDS - 0.1,
                                    "gave up waiting for an answer early")
        if case.image_lands:
            self.assertEqual(devsim.received(), read_bytes(image), "the emulator's output is not the image")
            self.assertEqual(devsim.process.returncode, 0, said)
        self.assertNotIn("violation", devsim.log_text())
        print(f"{case.name}: setup {net.setup_seconds * 1000:.0f} ms, program {program_seconds:.2f} s, "
              f"teardown {net.teardown_seconds * 1000:.0f} ms", file=sys.stderr)


if __name__ == "__main__":
    namespaces.main(TIME_LIMIT_SECONDS)
