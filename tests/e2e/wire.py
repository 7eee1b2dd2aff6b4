"""The messages a client sends, built here from scratch, so that the tests
can hand the emulator right ones and wrong ones of their own."""

from harness import MASK

BLOCK_TEXT = b"CodeName=GetUartData&Chn=0&Len=138&UserBinaryData="
SEARCH_TEXT = b"CodeName=Search&port=64535"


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
