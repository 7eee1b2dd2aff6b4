#!/usr/bin/python3
"""Draws the application icon: a blue globe between two dark-blue arrows that
circle it. Writes Korvane.ico with nine uncompressed images, in this order:
48, 32 and 16 pixels at 4 bits per pixel, then at 8, then at 32 with alpha.

Usage: make_icon.py [OUTPUT]   (default: Korvane.ico beside this script)

The same script always writes the same bytes, so the icon in the tree can be
checked against it.
"""

import math
import os
import struct
import sys

SIZES = (48, 32, 16)
DEPTHS = (4, 8, 32)
SUBSAMPLES = 4  # per axis, for smooth edges

GLOBE_RADIUS = 0.31
RING_RADIUS = 0.415
RING_HALF_WIDTH = 0.05
ARROW_HEAD_HALF_WIDTH = 0.105
ARROW_HEAD_LENGTH = 0.16
# Each arrow runs clockwise (on screen) from its start to its head, in degrees
# with 0 to the right and y growing downwards.
ARROWS = ((200.0, 330.0), (20.0, 150.0))

OCEAN_LIGHT = (120, 190, 255)
OCEAN_DARK = (20, 80, 200)
GRID = (215, 240, 255)
ARROW_LIGHT = (40, 70, 160)
ARROW_DARK = (10, 25, 90)
OUTLINE = (8, 30, 95)


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def globe_colour(x, y):
    """The globe at a point inside it: shaded ocean with a latitude and
    longitude grid seen slightly from above."""
    dx, dy = (x - 0.5) / GLOBE_RADIUS, (y - 0.5) / GLOBE_RADIUS
    r = math.hypot(dx, dy)
    if r > 0.93:
        return OUTLINE
    # Light from the upper left.
    shade = math.hypot(dx + 0.45, dy + 0.45) / 1.6
    colour = mix(OCEAN_LIGHT, OCEAN_DARK, shade)
    z = math.sqrt(max(0.0, 1.0 - r * r))
    latitude = math.asin(max(-1.0, min(1.0, -dy)))
    longitude = math.atan2(dx, z)
    line = 0.09
    on_parallel = any(abs(latitude - math.radians(a)) < line / max(z, 0.35) * 0.6
                      for a in (-50, -20, 20, 50, 0))
    on_meridian = any(abs(longitude - math.radians(a)) < line / max(z, 0.25) * 0.55
                      for a in (-60, -25, 25, 60, 0))
    if on_parallel or on_meridian:
        colour = mix(colour, GRID, 0.75)
    return colour


def angle_of(x, y):
    return math.degrees(math.atan2(y - 0.5, x - 0.5)) % 360.0


def within_arc(angle, start, end):
    return (angle - start) % 360.0 <= (end - start) % 360.0


def arrow_colour(x, y):
    """An arrow at a point, or None: a band along the ring ending in a head."""
    r = math.hypot(x - 0.5, y - 0.5)
    angle = angle_of(x, y)
    for start, end in ARROWS:
        body_end = end - math.degrees(ARROW_HEAD_LENGTH / RING_RADIUS)
        across = (r - RING_RADIUS) / RING_HALF_WIDTH
        if abs(across) <= 1.0 and within_arc(angle, start, body_end):
            return mix(ARROW_LIGHT, ARROW_DARK, (across + 1.0) / 2.0)
        # The head: a triangle whose base sits across the ring at body_end and
        # whose tip lies on the ring at `end`.
        if within_arc(angle, body_end, end):
            along = (angle - body_end) % 360.0 / ((end - body_end) % 360.0)
            half = ARROW_HEAD_HALF_WIDTH * (1.0 - along)
            if abs(r - RING_RADIUS) <= half:
                return mix(ARROW_LIGHT, ARROW_DARK, 0.5 + (r - RING_RADIUS) / (2 * ARROW_HEAD_HALF_WIDTH))
    return None


def sample(x, y):
    """RGBA at one point of the unit square."""
    arrow = arrow_colour(x, y)
    if arrow is not None:
        return arrow + (255.0,)
    if math.hypot(x - 0.5, y - 0.5) <= GLOBE_RADIUS:
        return globe_colour(x, y) + (255.0,)
    return (0.0, 0.0, 0.0, 0.0)


def render(size):
    """Rows of (r, g, b, a) from the top, each a 0..255 integer."""
    rows = []
    n = SUBSAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


def opaque(pixel):
    return pixel[3] >= 128


def build_palette(images, colours):
    """`colours` entries: index 0 black for the transparent pixels, the rest
    found by k-means over the opaque pixels of every size, so that each depth
    gets the colours the picture really uses."""
    pixels = [p[:3] for rows in images for row in rows for p in row if opaque(p)]
    distinct = sorted(set(pixels))
    wanted = colours - 1
    if len(distinct) <= wanted:
        centres = [tuple(map(float, c)) for c in distinct]
    else:
        # Spread the first centres over the colours sorted by brightness.
        by_brightness = sorted(distinct, key=lambda c: (sum(c), c))
        centres = [tuple(map(float, by_brightness[i * len(by_brightness) // wanted]))
                   for i in range(wanted)]
        for _ in range(12):
            sums = [[0.0, 0.0, 0.0, 0] for _ in centres]
            for p in pixels:
                k = nearest(centres, p)
                s = sums[k]
                s[0] += p[0]
                s[1] += p[1]
                s[2] += p[2]
                s[3] += 1
            centres = [(s[0] / s[3], s[1] / s[3], s[2] / s[3]) if s[3] else c
                       for s, c in zip(sums, centres)]
    palette = [(0, 0, 0)] + [tuple(round(v) for v in c) for c in centres]
    palette += [(0, 0, 0)] * (colours - len(palette))
    return palette


def nearest(palette, colour):
    best, best_distance = 0, None
    for i, p in enumerate(palette):
        d = (p[0] - colour[0]) ** 2 + (p[1] - colour[1]) ** 2 + (p[2] - colour[2]) ** 2
        if best_distance is None or d < best_distance:
            best, best_distance = i, d
    return best


def row_bytes(bits):
    return (bits + 31) // 32 * 4


def and_mask(rows):
    size = len(rows)
    out = bytearray()
    for row in reversed(rows):  # DIB rows run bottom-up
        bits = bytearray(row_bytes(size))
        for x, p in enumerate(row):
            if not opaque(p):
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def dib(rows, depth, palette):
    """BITMAPINFOHEADER, palette, colour bits and the AND mask of one image."""
    size = len(rows)
    colour_bits = bytearray()
    for row in reversed(rows):
        line = bytearray()
        if depth == 32:
            for r, g, b, a in row:
                line += bytes((b, g, r, a))
        else:
            # Palette 1.. holds opaque colours; index 0 is the transparent black.
            indices = [nearest(palette[1:], p[:3]) + 1 if opaque(p) else 0 for p in row]
            if depth == 8:
                line += bytes(indices)
            else:
                for i in range(0, size, 2):
                    line.append(indices[i] << 4 | indices[i + 1])
        line += bytes(row_bytes(size * depth) - len(line))
        colour_bits += line
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0,
                         len(colour_bits) + len(mask), 0, 0, 0, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette) if depth < 32 else b""
    return header + table + bytes(colour_bits) + mask


def icon_file(images):
    """The .ico container: directory, entries, then the images in order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, depth, image in images:
        entries += struct.pack("<BBBBHHII", size, size, 16 if depth == 4 else 0, 0, 1, depth,
                               len(image), offset + len(data))
        data += image
    return directory + entries + data


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "Korvane.ico")
    renders = {size: render(size) for size in SIZES}
    palettes = {depth: build_palette(renders.values(), 1 << depth) for depth in (4, 8)}
    images = [(size, depth, dib(renders[size], depth, palettes.get(depth)))
              for depth in DEPTHS for size in SIZES]
    with open(output, "wb") as out:
        out.write(icon_file(images))


if __name__ == "__main__":
    main()
