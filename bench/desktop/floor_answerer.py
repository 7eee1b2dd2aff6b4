"""The far end of exchange-floor: takes one connection and answers every 208
bytes received with 84 bytes, until the connection ends; after DELAY_MS, as
the emulator's --delay-ms, when given.

Usage: floor_answerer.py ADDRESS PORT READY_FILE [DELAY_MS]
"""

import socket
import sys
import time

MESSAGE_BYTES = 208
ANSWER = bytes(84)


def main():
    address, port, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    delay_seconds = (int(sys.argv[4]) if len(sys.argv) > 4 else 0) / 1000
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(1)
    open(ready, "w").close()
    connection, _ = listener.accept()
    pending = 0
    while chunk := connection.recv(4096):
        pending += len(chunk)
        while pending >= MESSAGE_BYTES:
            pending -= MESSAGE_BYTES
            if delay_seconds:
                time.sleep(delay_seconds)
            connection.sendall(ANSWER)


if __name__ == "__main__":
    main()
