"""The files the namespace suites (netns, desktop) hand to a program and read back."""

import os


def write_image(path, size):
    # No two neighbouring blocks alike, so a block sent twice or out of place shows.
    with open(path, "wb") as image:
        image.write(bytes((i * 7 + i // 256) % 256 for i in range(size)))


def read_bytes(path):
    """What a program wrote there, or None when it wrote nothing."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    return (read_bytes(path) or b"").decode("utf-8", "replace")
