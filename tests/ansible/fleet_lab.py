"""A throw-away roll-out lab: an Ansible controller, three site hosts each with
its own sshd, and behind each site a line of emulated devices.

    ctl  to-a 10.90.1.1 ── sitea wan 10.90.1.2, line 10.81.1.10 ── linea .21 .22 .23
         to-b 10.90.2.1 ── siteb wan 10.90.2.2, line 10.81.2.10 ── lineb .21 .22 (.99)
         to-c 10.90.3.1 ── sitec wan 10.90.3.2, line 10.81.3.10 ── linec .21 .22 .23

Every namespace is created, guarded and removed by namespaces.TestNetwork. The
sites share the machine's file system, so the site hosts run the build
tree's programs and every file of the lab stays in one scratch folder. Each
sshd runs in a mount namespace of its own with a private /run, which holds the
privilege separation folder that Debian's sshd needs: nothing is made in the
machine's own /run.
"""

import json
import os
import signal
import subprocess
import sys
import time

import namespaces
from background import end
from devsim_fixture import Devsim
from image_files import read_text

CONTROLLER = "ctl"
SITES = ("sitea", "siteb", "sitec")
LINE_OF = {"sitea": "linea", "siteb": "lineb", "sitec": "linec"}
SITE_NUMBER = {"sitea": 1, "siteb": 2, "sitec": 3}
SSHD_READY_SECONDS = 10.0
PLAYBOOK_LIMIT_SECONDS = 120


def wan_address(site, controller=False):
    return f"10.90.{SITE_NUMBER[site]}.{1 if controller else 2}"


def line_address(site, host):
    return f"10.81.{SITE_NUMBER[site]}.{host}"


class FleetLab(namespaces.TestNetwork):
    def __init__(self, work, devsim):
        super().__init__(broadcast_route=False, broadcast_address=True)
        stem = self.namespaces[namespaces.HOST][:-len(f"-{namespaces.HOST}")]
        roles = (CONTROLLER, *SITES, *LINE_OF.values())
        self.namespaces = {role: f"{stem}-{role}" for role in roles}
        self.work = work
        self.devsim = devsim
        self.sshd = {}

    def _create(self):
        ns = self.namespaces
        links = [f"netns add {name}" for name in ns.values()]
        for site in SITES:
            letter = site[-1]
            links.append(f"link add to-{letter} netns {ns[CONTROLLER]} type veth peer name wan netns {ns[site]}")
            links.append(f"link add line netns {ns[site]} type veth peer name net netns {ns[LINE_OF[site]]}")
        namespaces.ip(batch="".join(line + "\n" for line in links))
        controller = ["link set lo up"]
        for site in SITES:
            letter = site[-1]
            controller += [self.address_command(wan_address(site, controller=True), 24, f"to-{letter}"),
                           f"link set to-{letter} up"]
            self.configure(site, [
                "link set lo up",
                self.address_command(wan_address(site), 24, "wan"), "link set wan up",
                self.address_command(line_address(site, 10), 24, "line"), "link set line up"])
            self.configure(LINE_OF[site], ["link set lo up", "link set net up"])
        self.configure(CONTROLLER, controller)

    def add_device_addresses(self, site, hosts):
        self.configure(LINE_OF[site], [self.address_command(line_address(site, h), 24, "net") for h in hosts])

    # --- ssh -----------------------------------------------------------------

    def make_keys(self):
        """The controller's key, each site's host key, authorized_keys and
        known_hosts, all in the scratch folder."""
        ssh = os.path.join(self.work, "ssh")
        os.makedirs(ssh, mode=0o700)
        keygen = ["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "korvane-lab", "-f"]
        subprocess.run(keygen + [os.path.join(ssh, "controller")], check=True)
        with open(os.path.join(ssh, "controller.pub")) as key, \
                open(os.path.join(ssh, "authorized_keys"), "w") as authorized:
            authorized.write(key.read())
        with open(os.path.join(ssh, "known_hosts"), "w") as known:
            for site in SITES:
                subprocess.run(keygen + [os.path.join(ssh, f"{site}-host")], check=True)
                with open(os.path.join(ssh, f"{site}-host.pub")) as key:
                    known.write(f"{wan_address(site)} {' '.join(key.read().split()[:2])}\n")
        with open(os.path.join(ssh, "config"), "w") as config:
            config.write(f"Host *\n  User root\n  IdentityFile {ssh}/controller\n  IdentitiesOnly yes\n"
                         f"  UserKnownHostsFile {ssh}/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
                         "  StrictHostKeyChecking yes\n  BatchMode yes\n  ConnectTimeout 5\n")
        return ssh

    def start_sshd(self, site):
        ssh = os.path.join(self.work, "ssh")
        config = os.path.join(ssh, f"{site}-sshd_config")
        with open(config, "w") as out:
            out.write(f"ListenAddress {wan_address(site)}\nHostKey {ssh}/{site}-host\nPidFile none\n"
                      f"AuthorizedKeysFile {ssh}/authorized_keys\nPermitRootLogin prohibit-password\n"
                      "PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                      "UsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n")
        log_path = os.path.join(self.work, f"{site}-sshd.log")
        script = ("mount -t tmpfs -o mode=0755 lab-run /run && mkdir -m 0755 /run/sshd && "
                  f"exec /usr/sbin/sshd -D -e -f {config}")
        with open(log_path, "a") as log:
            process = self.start(site, ["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                                 stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + SSHD_READY_SECONDS
        while "Server listening" not in read_text(log_path):
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"sshd of {site} did not start: {read_text(log_path)}")
            time.sleep(0.02)
        self.sshd[site] = process

    def stop_sshd(self, site):
        """As when the site host's sshd goes down: the listener and every
        session it holds (the controller keeps its connections open between
        tasks), so that the next connection is refused."""
        end(self.sshd.pop(site))
        for pid in namespaces.ip("netns", "pids", self.namespaces[site]).split():
            os.kill(int(pid), signal.SIGKILL)

    # --- devices -------------------------------------------------------------

    def start_devices(self, site, hosts, name, extra=()):
        """One emulator playing the devices `hosts` of the site's line, each
        device's image in received/SITE/ADDR.bin; its messages go to
        NAME.log, appended to when it is started again."""
        received = os.path.join(self.work, "received", site)
        folder = os.path.join(self.work, "devsim", name)
        for needed in (received, folder):
            os.makedirs(needed, exist_ok=True)
        binds = [word for h in hosts for word in ("--bind", line_address(site, h))]
        return Devsim(self.devsim, folder, "--output-dir", received, *binds, *extra, once=False,
                      output=False, log=self.device_log(name), popen=self.popen(LINE_OF[site]))

    def device_log(self, name):
        return os.path.join(self.work, f"{name}.log")


# --- the controller ---------------------------------------------------------

def write_inventory(work, bin_dir, devices, first=None, ledger=True):
    """An inventory of the lab's sites, `first` first, each with the devices
    `devices[site]` (last octets); site B searches its line."""
    sites = {}
    for site in sorted(SITES, key=lambda s: s != first):
        folder = os.path.join(work, "sites", site)
        os.makedirs(folder)
        sites[site] = {"ansible_host": wan_address(site),
                       "korvane_devices": [line_address(site, h) for h in devices[site]],
                       "korvane_site_dir": folder}
        if ledger:
            sites[site]["korvane_ledger"] = os.path.join(folder, "ledger.db")
    sites["siteb"].update(korvane_discover=True, korvane_interface="line")
    inventory = {"korvane_sites": {
        "vars": {"ansible_user": "root", "ansible_python_interpreter": "/usr/bin/python3",
                 "ansible_remote_tmp": os.path.join(work, "remote-tmp"),
                 "korvane_bin_dir": bin_dir, "korvane_timeout": 60},
        "hosts": sites}}
    path = os.path.join(work, "inventory.json")
    with open(path, "w") as out:
        json.dump(inventory, out)
    return path


def controller_environment(work, ssh):
    """Everything Ansible and ssh write on the controller stays in `work`:
    its home, temporary files, the installed collection, the connections it
    keeps open between tasks."""
    home = os.path.join(work, "controller-home")
    os.makedirs(home)
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "LANG": "C.UTF-8",
           "ANSIBLE_HOME": os.path.join(home, ".ansible"),
           "ANSIBLE_COLLECTIONS_PATH": os.path.join(work, "collections"),
           "ANSIBLE_LOCAL_TEMP": os.path.join(work, "local-tmp"),
           "ANSIBLE_SSH_ARGS": f"-F {ssh}/config -o ControlMaster=auto -o ControlPersist=60s",
           "ANSIBLE_SSH_CONTROL_PATH_DIR": os.path.join(work, "cp"),
           "ANSIBLE_PIPELINING": "true", "ANSIBLE_FORKS": "5",
           "ANSIBLE_RETRY_FILES_ENABLED": "false", "ANSIBLE_NOCOLOR": "1"}


class Controller:
    """Runs the installed collection from the controller namespace."""

    def __init__(self, lab, work, inventory, env):
        self.lab, self.work, self.inventory, self.env = lab, work, inventory, env
        self.runs = 0
        self.output, self.seconds = "", None

    def install(self, collection):
        done = self.lab.run(CONTROLLER, ["ansible-galaxy", "collection", "install", "-p",
                                         self.env["ANSIBLE_COLLECTIONS_PATH"], collection],
                            timeout=60, env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"the collection did not install: {done.stdout}{done.stderr}")

    def roll_out(self, image, *options, all_at_once=False):
        """Runs the collection's playbook, in its default batches unless
        `all_at_once`; returns its exit status and the combined report (None
        when it wrote none). Its output and time stay in `output` and
        `seconds`."""
        self.runs += 1
        reports = os.path.join(self.work, f"reports-{self.runs}")
        argv = ["ansible-playbook", "-i", self.inventory, "korvane.fleet.update_sites",
                "-e", f"korvane_image={image}", "-e", f"korvane_reports_dir={reports}", *options]
        if all_at_once:
            argv += ["-e", '{"korvane_serial": ["100%"], "korvane_max_fail_percentage": 100}']
        started = time.monotonic()
        done = self.lab.run(CONTROLLER, argv, timeout=PLAYBOOK_LIMIT_SECONDS, env=self.env,
                            capture_output=True, text=True)
        self.seconds = time.monotonic() - started
        self.output = done.stdout + done.stderr
        print(f"playbook {' '.join(options)} {self.seconds:.1f} s".replace("  ", " "), file=sys.stderr)
        combined = None
        if os.path.exists(os.path.join(reports, "combined.json")):
            with open(os.path.join(reports, "combined.json")) as document:
                combined = json.load(document)
        return done.returncode, combined
