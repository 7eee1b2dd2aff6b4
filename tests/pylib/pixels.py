"""Regions of screenshots, compared pixel by pixel. No text recognition: a
test asks whether a region holds writing, and whether it looks as before."""

import subprocess

# Debian's ImageMagick, not whatever else is called `convert` on the PATH.
CONVERT = "/usr/bin/convert"
# Darker than this on every channel counts as writing on a light box.
_INK_LEVEL = 128


def region(png_path, box):
    """The RGB bytes of `box` = (x, y, width, height) in a screenshot."""
    x, y, width, height = box
    done = subprocess.run([CONVERT, png_path, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True)
    if len(done.stdout) != width * height * 3:
        raise RuntimeError(f"{png_path}: {box} is not inside the picture")
    return done.stdout


def ink(pixels):
    """How many pixels are dark enough to be writing."""
    view = memoryview(pixels)
    return sum(1 for i in range(0, len(view), 3)
               if view[i] < _INK_LEVEL and view[i + 1] < _INK_LEVEL and view[i + 2] < _INK_LEVEL)


def differing(first, second):
    """How many pixels differ between two regions of the same size."""
    return sum(1 for i in range(0, len(first), 3) if first[i:i + 3] != second[i:i + 3])


def crop(png_path, box, out_path):
    x, y, width, height = box
    subprocess.run([CONVERT, png_path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", out_path],
                   check=True)
