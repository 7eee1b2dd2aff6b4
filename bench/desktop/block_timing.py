"""Watches the device's side of the test network and writes down when every
TCP segment with data passed, as the kernel timed it; the update's programs
and the emulator run as usual meanwhile.

Usage (as root, inside the device namespace):
    block_timing.py INTERFACE PORT OUT READY_FILE

Runs until SIGTERM, then writes OUT: one line per segment with data,
"NANOSECONDS to|from LENGTH", "to" for segments to PORT.
"""

import signal
import socket
import struct
import sys

ETH_P_ALL = 0x0003
SO_TIMESTAMPNS = 35  # also the control message's type
SO_RCVBUFFORCE = 33
# A whole native update passes in a fifth of a second, faster than this
# script reads; the kernel keeps the segments meanwhile.
RECEIVE_BUFFER_BYTES = 256 * 1024 * 1024
IDLE_SECONDS = 0.2
ETHERNET_HEADER_BYTES = 14
IPPROTO_TCP = 6


_stopping = []


def stop(_signum, _frame):
    _stopping.append(True)


def segment(frame, port):
    """(direction, data length) of a TCP segment to or from `port`, or None."""
    if len(frame) < ETHERNET_HEADER_BYTES + 20 or frame[12:14] != b"\x08\x00":
        return None
    ip = ETHERNET_HEADER_BYTES
    header_bytes = (frame[ip] & 0x0F) * 4
    total_bytes = struct.unpack_from("!H", frame, ip + 2)[0]
    if frame[ip + 9] != IPPROTO_TCP:
        return None
    tcp = ip + header_bytes
    source, destination = struct.unpack_from("!HH", frame, tcp)
    data_bytes = total_bytes - header_bytes - (frame[tcp + 12] >> 4) * 4
    if data_bytes <= 0 or port not in (source, destination):
        return None
    return ("to" if destination == port else "from"), data_bytes


def record(sniffer, port, lines):
    frame, control, _flags, _address = sniffer.recvmsg(65536, socket.CMSG_SPACE(16))
    seen = segment(frame, port)
    if seen is None:
        return
    stamp = next(data for level, kind, data in control
                 if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS)
    seconds, nanoseconds = struct.unpack("qq", stamp[:16])
    lines.append(f"{seconds * 1_000_000_000 + nanoseconds} {seen[0]} {seen[1]}\n")


def main():
    interface, port, out_path, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sniffer.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER_BYTES)
    sniffer.bind((interface, 0))
    sniffer.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    signal.signal(signal.SIGTERM, stop)
    open(ready, "w").close()
    sniffer.settimeout(IDLE_SECONDS)
    lines = []
    # After the stop, on until the kernel holds nothing more: those segments
    # passed before it.
    while True:
        try:
            record(sniffer, port, lines)
        except socket.timeout:
            if _stopping:
                break
    with open(out_path, "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
