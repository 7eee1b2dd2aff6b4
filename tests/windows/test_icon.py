#!/usr/bin/python3
"""The icon in the tree is exactly what shell/make_icon.py draws."""

import os
import subprocess
import sys
import tempfile

SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell")

with tempfile.TemporaryDirectory() as scratch:
    drawn = os.path.join(scratch, "Korvane.ico")
    subprocess.run([sys.executable, os.path.join(SHELL, "make_icon.py"), drawn], check=True)
    with open(drawn, "rb") as new, open(os.path.join(SHELL, "Korvane.ico"), "rb") as committed:
        if new.read() != committed.read():
            sys.exit("shell/Korvane.ico differs from what shell/make_icon.py draws; run the script")
print("shell/Korvane.ico is what shell/make_icon.py draws")
