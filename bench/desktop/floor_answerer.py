"""The far end of exchange-floor: takes one connection and answers every 208
bytes received with 84 bytes, until the connection ends.

Usage: floor_answerer.py ADDRESS PORT READY_FILE
"""

import socket
import sys

MESSAGE_BYTES = 208
ANSWER = bytes(84)


def main():
    address, port, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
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
            connection.sendall(ANSWER)


if __name__ == "__main__":
    main()
