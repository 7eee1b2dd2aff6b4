"""A second device that answers every search, but only after a pause, so that
the emulator's answer is always the first. Usage: late_answerer.py DELAY_MS
READY_FILE; READY_FILE is created once it listens on port 64536."""

import socket
import sys
import time

SEARCH_PORT = 64536


def main():
    delay_seconds = int(sys.argv[1]) / 1000
    ready_file = sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("0.0.0.0", SEARCH_PORT))
    open(ready_file, "w").close()
    while True:
        _, sender = listener.recvfrom(2048)
        time.sleep(delay_seconds)
        listener.sendto(b"late answer", sender)


if __name__ == "__main__":
    main()
