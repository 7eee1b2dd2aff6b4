"""Windows programs under Wine, inside the test network's host namespace.

Wine's sockets are made by the prefix's wineserver, so they live in the
namespace where that wineserver started. A session therefore starts the
wineserver inside the host namespace before any Windows program, and starts
every Windows program there too: none of them can reach a real network.
"""

import os
import shutil
import subprocess
import tempfile

from testnet import HOST

WINE_ENV = {
    "WINEDEBUG": "-all",
    # No .NET or HTML engine to install, no menu entries or file associations written.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
}
_SERVER_END_LIMIT_SECONDS = 20
# The programs and prefixes are 32-bit. With wine64 installed as well, plain
# `wineserver` is the 64-bit server, which cannot serve a 32-bit prefix, so
# the 32-bit one is named; Wine's loader takes it from WINESERVER too.
WINESERVER = os.environ.get("KORVANE_WINESERVER", "/usr/lib/wine/wineserver32")


def wine_env(prefix, display, server=WINESERVER):
    return dict(os.environ, WINEPREFIX=prefix, DISPLAY=display, WINESERVER=server, **WINE_ENV)


def copy_prefix(booted, copy):
    """A private copy of a booted prefix; `cp -a` keeps what Wine checks."""
    if os.path.exists(copy):
        shutil.rmtree(copy)
    subprocess.run(["cp", "-a", booted, copy], check=True)


class WineSession:
    """A wineserver of its own for one prefix, in the host namespace of `net`.
    `server` and `loader` are the 32-bit Wine's unless given: the benchmark
    runs x86-64 programs with the 64-bit ones."""

    def __init__(self, net, prefix, display, log_dir, server=WINESERVER, loader="wine"):
        self._net = net
        self._env = wine_env(prefix, display, server)
        self._server_program = server
        self._loader = loader
        self._log_dir = log_dir
        self._server = None

    def __enter__(self):
        # In the foreground (-f) so that the network's teardown can end it by PID;
        # persistent (-p) so that it outlives the gaps between programs.
        self._server = self._net.start(HOST, [self._server_program, "-f", "-p"], env=self._env,
                                       **self._logs("wineserver"))
        return self

    def __exit__(self, *_exc):
        # Ends every process of this prefix, then the server itself.
        self._net.run(HOST, [self._server_program, "-k"], timeout=_SERVER_END_LIMIT_SECONDS, env=self._env,
                      capture_output=True)
        try:
            self._server.wait(_SERVER_END_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            pass  # the network's teardown ends it

    def _logs(self, name):
        log = open(os.path.join(self._log_dir, f"{name}.log"), "a")
        return {"stdout": log, "stderr": log}

    def start(self, argv, log_name, **options):
        """Starts `wine ARGV...` in the background."""
        streams = self._logs(log_name)
        streams.update(options)
        return self._net.start(HOST, [self._loader, *argv], env=self._env, **streams)

    def run(self, argv, timeout):
        """Runs `wine ARGV...` to its end and returns its stdout."""
        # Into a file, not a pipe: Wine's own background programs, when this
        # one starts them, inherit its output and would hold a pipe open.
        with tempfile.TemporaryFile("w+") as out:
            done = self._net.run(HOST, [self._loader, *argv], timeout=timeout, env=self._env,
                                 stdout=out, stderr=subprocess.STDOUT)
            out.seek(0)
            text = out.read()
        if done.returncode != 0:
            raise RuntimeError(f"wine {' '.join(argv)} ended with {done.returncode}: {text}")
        return text
