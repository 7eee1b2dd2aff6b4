#!/usr/bin/python3
"""A roll-out over three sites with the collection korvane.fleet, and the same
work without Ansible: what the engine itself costs.

    bench/ansible/rollout_bench.py --collection build/native/korvane-fleet-1.0.0.tar.gz \\
        --bin-dir build/native/cli --devsim build/native/tools/devsim/korvane-devsim

In the lab of tests/ansible (a controller namespace, three site hosts with
their own sshd, three emulated devices behind each; site B searches its line),
as root. Prints, for every site together and for each site alone, the
playbook's wall time, the programs' own time on the sites (from their
reports) and the wall time of the same programs started directly in the site
namespaces.
"""

import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "tests", d) for d in ("ansible", "pylib")]

import namespaces  # noqa: E402
from image_files import write_image  # noqa: E402
from fleet_lab import (SITES, Controller, FleetLab, controller_environment,  # noqa: E402
                       line_address, write_inventory)

DEVICES = {site: (21, 22, 23) for site in SITES}


def tool_seconds(report_path):
    """The program's own run on a site, from its report."""
    with open(report_path) as document:
        report = json.load(document)
    started, ended = (datetime.datetime.fromisoformat(report[k].replace("Z", "+00:00"))
                      for k in ("started", "ended"))
    return (ended - started).total_seconds()


def direct_command(args, work, site, image):
    listing = os.path.join(work, f"{site}-devices.txt")
    with open(listing, "w") as out:
        out.write("".join(line_address(site, h) + "\n" for h in DEVICES[site]))
    if site == "siteb":
        argv = [os.path.join(args.bin_dir, "korvane"), "--all", "--expect-devices", listing,
                "--interface", "line"]
    else:
        argv = [os.path.join(args.bin_dir, "korvane-direct"), "--devices-from", listing]
    return argv + ["--no-cut", "--json=results", "--report", os.path.join(work, f"{site}-direct.json"), image]


def measure(args, work):
    lab_started = time.monotonic()
    image = os.path.join(work, "fw.bin")
    write_image(image, args.image_bytes)
    with FleetLab(work, args.devsim) as lab:
        ssh = lab.make_keys()
        for site in SITES:
            lab.add_device_addresses(site, DEVICES[site])
            lab.start_sshd(site)
            lab.start_devices(site, DEVICES[site], site,
                              ["--delay-ms", str(args.delay_ms)] + (["--discovery"] if site == "siteb" else []))
        controller = Controller(lab, work, write_inventory(work, args.bin_dir, DEVICES, ledger=False),
                                controller_environment(work, ssh))
        controller.install(args.collection)
        print(f"lab ready in {time.monotonic() - lab_started:.1f} s; {len(SITES)} sites, "
              f"{len(DEVICES['sitea'])} devices each, {args.image_bytes}-byte image, "
              f"devices answer after {args.delay_ms} ms")

        rows = []
        status, _ = controller.roll_out(image, all_at_once=True)
        if status != 0:
            raise RuntimeError(f"the roll-out failed:\n{controller.output}")
        reports = os.path.join(work, f"reports-{controller.runs}", "sites")
        tools = {site: tool_seconds(os.path.join(reports, f"{site}.report.json")) for site in SITES}
        rows.append(("all three sites", controller.seconds, max(tools.values())))
        for site in SITES:
            status, _ = controller.roll_out(image, "--limit", site)
            if status != 0:
                raise RuntimeError(f"the roll-out of {site} failed:\n{controller.output}")
            report = os.path.join(work, f"reports-{controller.runs}", "sites", f"{site}.report.json")
            rows.append((site, controller.seconds, tool_seconds(report)))

        direct = {}
        for site in SITES:
            started = time.monotonic()
            done = lab.run(site, direct_command(args, work, site, image), timeout=120, capture_output=True)
            direct[site] = time.monotonic() - started
            if done.returncode != 0:
                raise RuntimeError(f"the direct run on {site} ended with {done.returncode}")
        started = time.monotonic()
        runs = [lab.start(site, direct_command(args, work, site, image), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL) for site in SITES]
        if any(run.wait(120) != 0 for run in runs):
            raise RuntimeError("a direct run of all three sites at once failed")
        direct["all three sites"] = time.monotonic() - started

    print(f"{'':18}{'playbook s':>11}{'program s':>11}{'direct s':>10}{'engine s':>10}")
    for name, playbook, tool in rows:
        print(f"{name:18}{playbook:11.2f}{tool:11.2f}{direct[name]:10.2f}{playbook - direct[name]:10.2f}")
    print("playbook: ansible-playbook's wall time on the controller; program: korvane's own run on the\n"
          "site (its report; for all three, the slowest); direct: the same program started in the\n"
          "site's namespace without Ansible; engine: playbook minus direct")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--collection", required=True)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--image-bytes", type=int, default=524288)
    parser.add_argument("--delay-ms", type=int, default=0)
    args = parser.parse_args()
    args.collection, args.bin_dir, args.devsim = map(os.path.abspath, (args.collection, args.bin_dir, args.devsim))
    missing = namespaces.missing_prerequisites()
    if missing:
        print(missing, file=sys.stderr)
        return 1
    with namespaces.stopping_on_signals(600), tempfile.TemporaryDirectory(prefix="korvane-fleet-bench-") as work:
        measure(args, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
