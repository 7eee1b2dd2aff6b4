"""The collection korvane.fleet driving three site hosts over SSH, as a
controller would (see fleet_lab.py for the lab). One roll-out story, each step
building on the one before:

  1. check mode: every device would be updated, no device sees a connection;
  2. the roll-out: one device of site A goes silent, site A fails with that
     device's reason, B (a search) and C succeed, every good device holds the
     image, and the combined report says so;
  3. again, the silent device mended and site C's sshd stopped: only the
     failed device is written (no connection to a current one), so site A
     says changed and site B, every device current, does not; C is
     unreachable and the others go on;
  4. a new image and a rogue device answering site B's search, rolled out as
     the example's canary with B first: nothing is written on B, and the
     failed canary stops the roll-out, so A and C are not run.

Then the lab is removed and nothing of it may be left. As root, with the
programs and the collection's tarball in KORVANE_DIRECT, KORVANE_DEVSIM and
KORVANE_FLEET_COLLECTION (the site hosts run the programs beside
KORVANE_DIRECT).
"""

import contextlib
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import namespaces
from image_files import read_bytes, read_text, write_image
from fleet_lab import SITES, Controller, FleetLab, controller_environment, line_address, write_inventory

LIMIT_SECONDS = 290  # below the CTest TIMEOUT
IMAGE_BYTES = 30000
SILENT_BLOCK = 3
# Each site's devices, by the last octet of their address.
DEVICES = {"sitea": (21, 22, 23), "siteb": (21, 22), "sitec": (21, 22, 23)}
SILENT = ("sitea", 23)
ROGUE = ("siteb", 99)
# The inventory's first site, the canary of the playbook's default roll-out.
CANARY = "siteb"
LAB_ADDRESS = re.compile(r"\b10\.(90|81)\.[123]\.")


class Problems(list):
    def check(self, condition, text):
        if not condition:
            self.append(text)


class DeviceLogs:
    """What each emulator logged since the last look."""

    def __init__(self, lab, names):
        self.lab, self.names = lab, list(names)
        self.seen = {name: 0 for name in names}

    def watch(self, name):
        self.names.append(name)
        self.seen[name] = 0

    def connections_since(self):
        """The device addresses that were connected to since the last call."""
        found = []
        for name in self.names:
            text = read_text(self.lab.device_log(name))
            found += re.findall(r"connection from \S+ to (\S+)", text[self.seen[name]:])
            self.seen[name] = len(text)
        return sorted(found)


def received(work, site, host):
    return read_bytes(os.path.join(work, "received", site, f"{line_address(site, host)}.bin"))


def update_task_states(output):
    """What the playbook's output says each site's update task did: ok
    (nothing written), changed, fatal, skipping."""
    states, inside = {}, False
    for line in output.splitlines():
        if line.startswith("TASK ["):
            inside = line.startswith("TASK [Write the image into the site's devices")
        elif inside:
            found = re.match(r"(ok|changed|fatal|skipping): \[(\w+)\]", line)
            if found:
                states[found[2]] = found[1]
    return states


def sites_by_status(combined):
    return {row["site"]: row for row in (combined or {}).get("sites", [])}


def results_of(combined):
    return {(row["site"], row["address"]): row["result"] for row in (combined or {}).get("devices", [])}


def root_namespace_lab_lines():
    """Lines of the root namespace's addresses and routes that belong to the lab."""
    lines = []
    for argv in (["ip", "-o", "addr"], ["ip", "route", "show", "table", "all"]):
        lines += [line for line in subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()
                  if LAB_ADDRESS.search(line) or re.search(r"\b(to-[abc]|wan|line)\b", line)]
    return lines


def processes_mentioning(text):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if text.encode() in cmdline.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class RollOut(unittest.TestCase):
    """The story above, one step after another, each a subTest."""

    @contextlib.contextmanager
    def step(self, name, ran_playbook=True):
        """A step's checks: every problem it found is reported together,
        with the output of the playbook it ran; a later step still runs."""
        problems = Problems()
        with self.subTest(name):
            yield problems
            if problems and ran_playbook:
                problems.append("the playbook said:\n" + self.controller.output[-3000:])
            if problems:
                self.fail("\n".join(problems))

    def test_roll_out_over_three_sites(self):
        started = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="korvane-fleet-") as work:
            with FleetLab(work, os.environ["KORVANE_DEVSIM"]) as lab:
                names = list(lab.namespaces.values())
                self.story(lab, work)
            with self.step("nothing of the lab is left", ran_playbook=False) as problems:
                left = [name for name in names if os.path.exists(os.path.join(namespaces.NETNS_DIR, name))]
                problems.check(not left, f"namespaces left: {left}")
                problems.check(not processes_mentioning(work), f"processes left: {processes_mentioning(work)}")
                problems.check(not root_namespace_lab_lines(),
                               f"left in the root namespace: {root_namespace_lab_lines()}")
        print(f"whole test {time.monotonic() - started:.1f} s", file=sys.stderr)

    def story(self, lab, work):
        image, second_image = os.path.join(work, "fw.bin"), os.path.join(work, "fw-2.bin")
        write_image(image, IMAGE_BYTES)
        with open(image, "rb") as source, open(second_image, "wb") as out:
            out.write(bytes(b ^ 0x5A for b in source.read()))
        image_bytes = read_bytes(image)

        ssh = lab.make_keys()
        for site in SITES:
            lab.add_device_addresses(site, DEVICES[site])
            lab.start_sshd(site)
        lab.add_device_addresses(*ROGUE[:1], [ROGUE[1]])
        healthy = {site: tuple(h for h in DEVICES[site] if (site, h) != SILENT) for site in SITES}
        lab.start_devices("sitea", healthy["sitea"], "sitea")
        faulty = lab.start_devices("sitea", [SILENT[1]], "sitea-silent",
                                   ["--fault", "silent", "--fault-block", str(SILENT_BLOCK)])
        lab.start_devices("siteb", healthy["siteb"], "siteb", ["--discovery"])
        lab.start_devices("sitec", healthy["sitec"], "sitec")
        logs = DeviceLogs(lab, ["sitea", "sitea-silent", "siteb", "sitec"])
        inventory = write_inventory(work, os.path.dirname(os.environ["KORVANE_DIRECT"]), DEVICES, first=CANARY)
        self.controller = controller = Controller(lab, work, inventory, controller_environment(work, ssh))
        controller.install(os.environ["KORVANE_FLEET_COLLECTION"])
        every_device = {(site, line_address(site, h)) for site in SITES for h in DEVICES[site]}
        silent_address, rogue_address = line_address(*SILENT), line_address(*ROGUE)

        with self.step("the lab stays out of the root namespace", ran_playbook=False) as problems:
            problems.check(not root_namespace_lab_lines(),
                           f"the lab shows in the root namespace: {root_namespace_lab_lines()}")

        with self.step("check mode") as problems:
            status, combined = controller.roll_out(image, "--check", all_at_once=True)
            problems.check(status == 0, f"the playbook ended with {status}")
            problems.check(results_of(combined) == {key: "would-update" for key in every_device},
                           f"results {results_of(combined)}")
            connected = logs.connections_since()
            problems.check(not connected, f"check mode connected to {connected}")

        with self.step("a roll-out with a silent device") as problems:
            status, combined = controller.roll_out(image, all_at_once=True)
            sites = sites_by_status(combined)
            problems.check(status != 0, "the roll-out with a silent device succeeded")
            site_a = sites.get("sitea", {})
            problems.check(site_a.get("status") == "failed" and silent_address in (site_a.get("msg") or "")
                           and "no-answer" in (site_a.get("msg") or ""),
                           f"site A does not fail with the silent device's reason: {site_a}")
            problems.check({s: sites.get(s, {}).get("status") for s in ("siteb", "sitec")}
                           == {"siteb": "succeeded", "sitec": "succeeded"},
                           f"the other sites did not succeed: {sites}")
            expected = {key: "updated" for key in every_device}
            expected[("sitea", silent_address)] = "failed"
            problems.check(results_of(combined) == expected, f"results {results_of(combined)}")
            states = update_task_states(controller.output)
            problems.check({s: states.get(s) for s in ("siteb", "sitec")} == {"siteb": "changed", "sitec": "changed"},
                           f"the sites that wrote their devices do not say changed: {states}")
            wrong = [f"{site} .{h}" for site in SITES for h in healthy[site]
                     if received(work, site, h) != image_bytes]
            problems.check(not wrong, f"these devices do not hold the image: {wrong}")
            kept = os.path.join(work, f"reports-{controller.runs}", "sites")
            missing = [site for site in SITES if not os.path.exists(os.path.join(kept, f"{site}.report.json"))]
            problems.check(not missing, f"the controller did not keep the reports of {missing}")
            logs.connections_since()

        with self.step("again, the silent device mended and site C unreachable") as problems:
            faulty.stop()
            lab.start_devices("sitea", [SILENT[1]], "sitea-silent")
            lab.stop_sshd("sitec")
            status, combined = controller.roll_out(image, all_at_once=True)
            sites = sites_by_status(combined)
            problems.check(status != 0, "a roll-out with an unreachable site succeeded")
            problems.check(sites.get("sitec", {}).get("status") == "unreachable",
                           f"site C is not reported unreachable: {sites.get('sitec')}")
            problems.check({s: sites.get(s, {}).get("status") for s in ("sitea", "siteb")}
                           == {"sitea": "succeeded", "siteb": "succeeded"},
                           f"sites A and B did not go on: {sites}")
            expected = {key: "current" for key in every_device if key[0] != "sitec"}
            expected[("sitea", silent_address)] = "updated"
            problems.check(results_of(combined) == expected, f"results {results_of(combined)}")
            states = update_task_states(controller.output)
            problems.check({s: states.get(s) for s in ("sitea", "siteb")} == {"sitea": "changed", "siteb": "ok"},
                           f"site B, every device current, or site A, one written, says otherwise: {states}")
            connected = logs.connections_since()
            problems.check(connected == [silent_address], f"the second run connected to {connected}")
            problems.check(received(work, *SILENT) == image_bytes, "the mended device does not hold the image")

        with self.step("a rogue device at the canary") as problems:
            lab.start_devices("siteb", [ROGUE[1]], "siteb-rogue", ["--discovery"])
            logs.watch("siteb-rogue")
            status, combined = controller.roll_out(second_image)
            sites = sites_by_status(combined)
            site_b = sites.get("siteb", {})
            problems.check(status != 0 and site_b.get("status") == "failed"
                           and rogue_address in (site_b.get("msg") or ""),
                           f"site B does not fail naming the rogue device: {site_b}")
            problems.check({s: sites.get(s, {}).get("status") for s in ("sitea", "sitec")}
                           == {"sitea": "not-run", "sitec": "not-run"},
                           f"the failed canary did not stop the roll-out: {sites}")
            problems.check(results_of(combined) == {("siteb", rogue_address): "refused"},
                           f"results {results_of(combined)}")
            connected = logs.connections_since()
            problems.check(not connected, f"with a rogue device, the roll-out connected to {connected}")
            wrong = [f"{site} .{h}" for site in ("sitea", "siteb") for h in DEVICES[site]
                     if received(work, site, h) != image_bytes]
            problems.check(not wrong, f"with a rogue device at the canary, these devices changed: {wrong}")


if __name__ == "__main__":
    namespaces.main(LIMIT_SECONDS)
