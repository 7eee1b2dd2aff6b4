"""Figures of one update's block exchanges, from the segments that
block_timing.py saw on the device's side."""

import dataclasses
import statistics

# Linux acknowledges late after 40 ms at the least, Windows after 200 ms: a
# pause this long inside an exchange smells of a segment waiting for an ACK.
STALL_NS = 40_000_000


@dataclasses.dataclass
class Figures:
    blocks: int
    total_ns: int
    # Answer sent -> next block message complete: the program's share, wire
    # included. The last block's is apart: before it, the program listens on
    # purpose (at least 50 ms) for an answer that nobody asked for.
    turnaround_ns: list
    # Block message complete -> answer sent: the emulator's share.
    device_ns: list
    # First byte -> last byte of a block message.
    spread_ns: list
    # Answer to the last but one block -> last block message complete.
    last_turnaround_ns: int

    def pauses(self):
        return self.turnaround_ns + self.device_ns + self.spread_ns

    def longest(self):
        """The longest pause, in ns, and whose it is."""
        return max((max(values or [0]), name) for name, values in (
            ("the program's", self.turnaround_ns), ("the emulator's", self.device_ns),
            ("inside one message", self.spread_ns)))

    def stalls(self):
        return [pause for pause in self.pauses() if pause >= STALL_NS]


def read_segments(path):
    with open(path) as lines:
        return [(int(ns), direction, int(length))
                for ns, direction, length in (line.split() for line in lines)]


def figures(segments):
    """Stop and wait: a turn of segments to the device is one block message,
    and the turn from it that follows is its answer. Pairing them by turn
    rather than by counting bytes keeps every later pair right when the
    capture misses a segment: only the exchange it belonged to is lost."""
    exchanges = []  # [first byte of the message, its last, the answer's last]
    for ns, direction, _length in segments:
        if direction == "from":
            if exchanges:
                exchanges[-1][2] = ns
        elif exchanges and exchanges[-1][2] is None:
            exchanges[-1][1] = ns
        else:
            exchanges.append([ns, ns, None])
    exchanges = [exchange for exchange in exchanges if exchange[2] is not None]
    if not exchanges:
        raise ValueError("no block was exchanged")
    starts, completes, answers = zip(*exchanges)
    blocks = len(exchanges)
    turnaround = [completes[i] - answers[i - 1] for i in range(1, blocks)]
    return Figures(
        blocks=blocks,
        total_ns=answers[-1] - starts[0],
        turnaround_ns=turnaround[:-1],
        device_ns=[answers[i] - completes[i] for i in range(blocks)],
        spread_ns=[completes[i] - starts[i] for i in range(blocks)],
        last_turnaround_ns=turnaround[-1] if turnaround else 0)


def quantile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def describe(name, result):
    turnaround = result.turnaround_ns or [0]
    return (f"{name:<28} {result.blocks:>5} blocks  {result.total_ns / 1e6:>9.1f} ms  "
            f"{result.total_ns / result.blocks / 1e3:>8.1f} us/block  "
            f"program {statistics.median(turnaround) / 1e3:>7.1f} us median, "
            f"{quantile(turnaround, 0.99) / 1e3:>7.1f} us p99  "
            f"emulator {statistics.median(result.device_ns) / 1e3:>6.1f} us median  "
            f"longest pause {result.longest()[0] / 1e6:.2f} ms ({result.longest()[1]})  "
            f"pauses >= {STALL_NS // 1_000_000} ms: {len(result.stalls())}  "
            f"before the last block {result.last_turnaround_ns / 1e6:.2f} ms")
