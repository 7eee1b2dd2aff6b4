"""Windows programs under Wine: which Wine runs them, the environment every
suite gives it, the path under which a program sees a Linux file, and a
session that keeps one prefix's wineserver for a run of programs.

Wine's sockets are made by the prefix's wineserver, so they live in the
namespace where that wineserver started. A session therefore starts the
wineserver inside a namespace of the test network before any Windows
program, and starts every Windows program there too: none of them can reach
a real network.
"""

import dataclasses
import os
import shutil
import subprocess
import tempfile

WINE_ENV = {
    "WINEDEBUG": "-all",
    # No .NET or HTML engine to install, no menu entries or file associations written.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
}
_SERVER_END_LIMIT_SECONDS = 20


@dataclasses.dataclass(frozen=True)
class Wine:
    """The loader that starts a program and the server of its prefix."""
    loader: str
    server: str


# The delivered programs and their prefixes are 32-bit. With wine64 installed
# as well, plain `wineserver` is the 64-bit server, which cannot serve a
# 32-bit prefix, so the 32-bit one is named; Wine's loader takes it from
# WINESERVER too.
WINE32 = Wine("wine", "/usr/lib/wine/wineserver32")
# The x86-64 builds, which run at the machine's own speed: the `wine` script
# would take the 32-bit loader, whatever the program, so wine64 is named.
WINE64 = Wine("/usr/lib/wine/wine64", "/usr/lib/wine/wineserver64")
WINES = {"32": WINE32, "64": WINE64}


def windows_path(unix_path):
    """The path under Wine's drive Z:, which maps the whole Unix tree."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def wine_env(prefix, display, wine=WINE32):
    return dict(os.environ, WINEPREFIX=prefix, DISPLAY=display, WINESERVER=wine.server, **WINE_ENV)


def copy_prefix(booted, copy):
    """A private copy of a booted prefix; `cp -a` keeps what Wine checks."""
    if os.path.exists(copy):
        shutil.rmtree(copy)
    subprocess.run(["cp", "-a", booted, copy], check=True)


class WineSession:
    """A wineserver of its own for one prefix, in the namespace `side` of the
    test network `net` (anything with the network's start and run)."""

    def __init__(self, net, side, prefix, display, log_dir, wine=WINE32):
        self._net = net
        self._side = side
        self._env = wine_env(prefix, display, wine)
        self._wine = wine
        self._log_dir = log_dir
        self._server = None

    def __enter__(self):
        # In the foreground (-f) so that the network's teardown can end it by PID;
        # persistent (-p) so that it outlives the gaps between programs.
        self._server = self._start([self._wine.server, "-f", "-p"], "wineserver")
        return self

    def __exit__(self, *_exc):
        # Ends every process of this prefix, then the server itself.
        self._net.run(self._side, [self._wine.server, "-k"], timeout=_SERVER_END_LIMIT_SECONDS,
                      env=self._env, capture_output=True)
        try:
            self._server.wait(_SERVER_END_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            pass  # the network's teardown ends it

    def _start(self, argv, log_name, **options):
        # The program keeps its own copy of the log's descriptor.
        with open(os.path.join(self._log_dir, f"{log_name}.log"), "a") as log:
            return self._net.start(self._side, argv, env=self._env, **{"stdout": log, "stderr": log, **options})

    def start(self, argv, log_name, **options):
        """Starts `wine ARGV...` in the background; `options` go to Popen."""
        return self._start([self._wine.loader, *argv], log_name, **options)

    def run(self, argv, timeout):
        """Runs `wine ARGV...` to its end and returns its stdout."""
        # Into a file, not a pipe: Wine's own background programs, when this
        # one starts them, inherit its output and would hold a pipe open.
        with tempfile.TemporaryFile("w+") as out:
            done = self._net.run(self._side, [self._wine.loader, *argv], timeout=timeout, env=self._env,
                                 stdout=out, stderr=subprocess.STDOUT)
            out.seek(0)
            text = out.read()
        if done.returncode != 0:
            raise RuntimeError(f"wine {' '.join(argv)} ended with {done.returncode}: {text}")
        return text
