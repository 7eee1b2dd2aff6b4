"""The messages a client sends, built here from scratch, so that the tests
can hand the emulator right ones and wrong ones of their own."""

import socket

from harness import MASK

BLOCK_TEXT = b"CodeName=GetUartData&Chn=0&Len=138&UserBinaryData="
SEARCH_TEXT = b"CodeName=Search&port=64535"
SEARCH_PORT = 64536  # where a device listens for searches


def _scramble(message):
    return message[:8] + bytes(b ^ MASK for b in message[8:])


def _command(text, payload=b""):
    total = 20 + len(text) + len(payload)
    header = bytes([MASK, 0x68]) + total.to_bytes(2, "big") + bytes(4) + \
        bytes([0x65, 0x00]) + (total - 8).to_bytes(2, "big") + bytes([0, 0, 0, 1]) + bytes(4)
    return header + text + payload


def block_frame(offset, data):
    body = offset.to_bytes(4, "big") + data
    frame = b"\xAA\x55\x00\x86" + body + (sum(body) & 0xFFFF).to_bytes(2, "big")
    return frame + bytes(138 - len(frame))


def block_message(offset, data):
    """The 208 bytes that carry `data` (at most 128 bytes) from `offset` on."""
    return _scramble(_command(BLOCK_TEXT, block_frame(offset, data)))


def block_messages(image):
    return [block_message(offset, image[offset:offset + 128])
            for offset in range(0, len(image), 128)]


def search_message():
    return _scramble(_command(SEARCH_TEXT)) + bytes(255 - 46)


def flipped(message, position, mask=0xFF):
    return message[:position] + bytes([message[position] ^ mask]) + message[position + 1:]


class Searcher:
    """A client's discovery socket that may broadcast, on `address`, through
    `interface` when given."""

    def __init__(self, address="127.0.0.1", interface=None):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        if interface:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, interface.encode())
        self.socket.bind((address, 0))
        self.port = self.socket.getsockname()[1]

    def send(self, datagram, times=1, destination="127.0.0.1"):
        for _ in range(times):
            self.socket.sendto(datagram, (destination, SEARCH_PORT))

    def answers(self):
        """((address, port), length) of every datagram that comes back within a moment."""
        found = []
        self.socket.settimeout(0.3)
        try:
            while True:
                data, sender = self.socket.recvfrom(65536)
                found.append((sender, len(data)))
        except TimeoutError:
            return found

    def search(self, destination="255.255.255.255"):
        """The addresses the answers to one search came from, in order; with
        the port, when it is not the search port."""
        self.send(search_message(), destination=destination)
        senders = [address if port == SEARCH_PORT else f"{address}:{port}"
                   for (address, port), _ in self.answers()]
        return sorted(senders, key=lambda sender: socket.inet_aton(sender.split(":")[0]))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.socket.close()
