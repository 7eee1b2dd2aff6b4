"""A throw-away test network with two subnets: a "host" namespace for the
program under test, with one interface on each subnet, and a namespace per
device. A bridge, in a namespace of its own, joins the devices of a subnet.

    host kv-a 10.81.1.10/24 ── bridge ── a1 10.81.1.21, a2 10.81.1.22
    host kv-b 10.81.2.10/24 ── bridge ── b1 10.81.2.21, late 10.81.2.99
    host kv-c 10.81.3.10/24 ── an empty namespace: nobody answers there

The host's default route goes by kv-a, so a search sent to 255.255.255.255
reaches network A only. The host also holds interfaces that cannot carry a
search: kv-noip (up, no IPv4 address), kv-down (IPv4, down) and kv-p2p (a
point-to-point tunnel with IPv4, no broadcast).

Everything else, the guard that every command passes and the teardown, is
namespaces.TestNetwork's. Usage (as root):

    with namespaces.stopping_on_signals(limit_seconds=60), TwoNetworks() as net:
        net.start(A1, [...])
        net.run(HOST, ["korvane", "--scan", "--interface", "all"], timeout=10)
"""

import time

import namespaces
from namespaces import HOST

A1, A2, B1, LATE = "a1", "a2", "b1", "late"
DEVICES = (A1, A2, B1, LATE)
SWITCH_A, SWITCH_B, EMPTY_C = "switcha", "switchb", "emptyc"

PREFIX_LENGTH = 24
HOST_INTERFACES = {"a": "kv-a", "b": "kv-b", "c": "kv-c"}
NO_IPV4, DOWN, POINT_TO_POINT = "kv-noip", "kv-down", "kv-p2p"
HOST_ADDRESSES = {"a": "10.81.1.10", "b": "10.81.2.10", "c": "10.81.3.10"}
ADDRESSES = {A1: "10.81.1.21", A2: "10.81.1.22", B1: "10.81.2.21", LATE: "10.81.2.99"}
NETWORK_OF = {A1: "a", A2: "a", B1: "b", LATE: "b"}
# Where each of the host's subnets ends up.
SWITCH_OF = {"a": SWITCH_A, "b": SWITCH_B}
DEVICE_INTERFACE = "kv-net"
BRIDGE = "kv-bridge"
FORWARDING_LIMIT_SECONDS = 3.0
# Every interface of the host namespace, so that a test can tell that nothing
# else is in there.
ALL_HOST_INTERFACES = frozenset(["lo", *HOST_INTERFACES.values(), NO_IPV4, DOWN, POINT_TO_POINT])


def interface_of(device):
    """The host's interface on the device's subnet."""
    return HOST_INTERFACES[NETWORK_OF[device]]


class TwoNetworks(namespaces.TestNetwork):
    def __init__(self):
        super().__init__(broadcast_route=True, broadcast_address=True)
        stem = self.namespaces[HOST][:-len(f"-{HOST}")]
        roles = (HOST, SWITCH_A, SWITCH_B, EMPTY_C, *DEVICES)
        self.namespaces = {role: f"{stem}-{role}" for role in roles}

    def _create(self):
        ns = self.namespaces
        links = [f"netns add {name}" for name in ns.values()]
        # One pair, both ends kept in the host: neither end can carry a search.
        # First, so that no veth has the same index as its peer: the kernel
        # puts off the carrier of such a pair up to a second, and a bridge
        # drops what comes by a port without carrier.
        links.append(f"link add {NO_IPV4} netns {ns[HOST]} type veth peer name {DOWN} netns {ns[HOST]}")
        for network, switch in SWITCH_OF.items():
            links.append(f"link add {HOST_INTERFACES[network]} netns {ns[HOST]} "
                         f"type veth peer name to-host netns {ns[switch]}")
        for device in DEVICES:
            links.append(f"link add {DEVICE_INTERFACE} netns {ns[device]} "
                         f"type veth peer name to-{device} netns {ns[SWITCH_OF[NETWORK_OF[device]]]}")
        links.append(f"link add {HOST_INTERFACES['c']} netns {ns[HOST]} "
                     f"type veth peer name to-host netns {ns[EMPTY_C]}")
        namespaces.ip(batch="".join(line + "\n" for line in links))

        host = ["link set lo up"]
        for network, interface in HOST_INTERFACES.items():
            host += [self.address_command(HOST_ADDRESSES[network], PREFIX_LENGTH, interface),
                     f"link set {interface} up"]
        host += [f"route add default dev {HOST_INTERFACES['a']}",
                 f"link set {NO_IPV4} up",
                 self.address_command("10.81.8.10", PREFIX_LENGTH, DOWN),
                 f"tuntap add dev {POINT_TO_POINT} mode tun",
                 f"addr add 10.81.9.10 peer 10.81.9.11 dev {POINT_TO_POINT}",
                 f"link set {POINT_TO_POINT} up"]
        self.configure(HOST, host)
        for network, switch in SWITCH_OF.items():
            ports = ["to-host"] + [f"to-{d}" for d in DEVICES if NETWORK_OF[d] == network]
            commands = [f"link add {BRIDGE} type bridge", f"link set {BRIDGE} up"]
            for port in ports:
                commands += [f"link set {port} master {BRIDGE}", f"link set {port} up"]
            self.configure(switch, commands)
        self.configure(EMPTY_C, ["link set to-host up"])
        for device in DEVICES:
            self.configure(device, ["link set lo up",
                                     self.address_command(ADDRESSES[device], PREFIX_LENGTH, DEVICE_INTERFACE),
                                     f"link set {DEVICE_INTERFACE} up"])
        self._wait_until_forwarding()

    def _wait_until_forwarding(self):
        """Until every bridge port forwards: before, a search would be lost."""
        deadline = time.monotonic() + FORWARDING_LIMIT_SECONDS
        for switch in SWITCH_OF.values():
            while True:
                ports = namespaces.ip("-d", "-o", "link", "show", "master", BRIDGE,
                                    namespace=self.namespaces[switch]).splitlines()
                if ports and all(" state forwarding " in port for port in ports):
                    break
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the bridge of {switch} does not forward within "
                                       f"{FORWARDING_LIMIT_SECONDS} s: {ports}")
                time.sleep(0.01)

    def host_interfaces(self):
        """The names of the interfaces in the host namespace, as `ip` lists them."""
        listing = namespaces.ip("-o", "link", "show", namespace=self.namespaces[HOST])
        return frozenset(line.split(":")[1].strip().split("@")[0] for line in listing.splitlines())
