#!/bin/sh
# Runs Windows programs under Wine where they cannot reach any network: in a
# network namespace of their own that has nothing but loopback, with an X
# server of their own, and in a PID namespace whose end ends them all.
#
#   wine-sandbox.sh boot PREFIX
#       Makes a booted Wine prefix at PREFIX, unless PREFIX.booted says that
#       this Wine version booted it already.
#   wine-sandbox.sh run BOOTED_PREFIX WORKDIR COMMAND [ARG...]
#       Copies BOOTED_PREFIX to WORKDIR/prefix, starts Xvfb and a wineserver
#       for that copy, and runs COMMAND with WINEPREFIX and DISPLAY set. COMMAND
#       and everything it starts (an emulator, `wine ...`) share the namespace,
#       so a device emulator on 127.0.0.1 is reachable and nothing else is.
#       Leaves with COMMAND's exit status, after ending Xvfb and every Wine
#       process of the copy.
#
# Wine's sockets are made by the prefix's wineserver, so they live in the
# namespace where that wineserver started. Both commands therefore enter the
# namespace first; the prefix copy is new, so no server for it can already be
# running anywhere else.
#
# Needs root (for the namespace), util-linux's unshare, iproute2, xvfb and Wine.
set -eu

die() {
    echo "wine-sandbox: $*" >&2
    exit 1
}

export WINEDEBUG=-all
# The programs and prefixes here are 32-bit. Where wine64 is installed too,
# plain `wineserver` is the 64-bit server, which turns a new prefix into a
# 64-bit one and cannot serve a 32-bit one; so the 32-bit server is named.
WINESERVER=${KORVANE_WINESERVER:-/usr/lib/wine/wineserver32}
export WINESERVER
# No .NET or HTML engine to fetch, and no menu entries or file associations.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ -z "${KORVANE_SANDBOX_OUTER_NET:-}" ]; then
    [ "$#" -ge 2 ] || die "usage: wine-sandbox.sh boot PREFIX | run BOOTED_PREFIX WORKDIR COMMAND [ARG...]"
    [ "$(id -u)" -eq 0 ] || die "must run as root: it creates a network namespace"
    wine --version >/dev/null 2>&1 ||
        die "wine does not run here; where the kernel runs no 32-bit programs, run scripts/enable-i386-emulation.sh first"
    KORVANE_SANDBOX_OUTER_NET=$(readlink /proc/self/ns/net)
    export KORVANE_SANDBOX_OUTER_NET
    # Should this script be killed outright, the kernel ends everything
    # started inside the PID namespace with it.
    exec unshare --net --pid --fork --kill-child --mount-proc -- /bin/sh "$0" "$@"
fi

[ "$(readlink /proc/self/ns/net)" != "$KORVANE_SANDBOX_OUTER_NET" ] ||
    die "refusing to go on outside a network namespace of its own"
ip link set lo up
# Discovery broadcasts to 255.255.255.255, which needs a route; through
# loopback the broadcast reaches an emulator listening here.
ip route add default dev lo src 127.0.0.1

mode=$1
shift
case "$mode" in
boot)
    prefix=$(realpath -m "$1")
    stamp="$prefix.booted"
    version=$(wine --version)
    if [ -d "$prefix/drive_c" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
        echo "$prefix: booted already by $version"
        exit 0
    fi
    rm -rf "$prefix" "$stamp"
    mkdir -p "$prefix"
    export WINEPREFIX="$prefix"
    # Wine's loader would start the plain `wineserver` (64-bit, where wine64
    # is installed) and make a 64-bit prefix, so the 32-bit server is started
    # first. It waits 10 s for wineboot to connect and ends 10 s after the
    # last process, so that `-w` returns.
    "$WINESERVER" -p10
    wineboot -i
    "$WINESERVER" -w
    echo "$version" >"$stamp"
    ;;
run)
    [ "$#" -ge 3 ] || die "usage: wine-sandbox.sh run BOOTED_PREFIX WORKDIR COMMAND [ARG...]"
    booted=$(realpath "$1")
    workdir=$(realpath -m "$2")
    shift 2
    [ -d "$booted/drive_c" ] || die "$booted is not a booted prefix"
    mkdir -p "$workdir"
    rm -rf "$workdir/prefix"
    cp -a "$booted" "$workdir/prefix"
    export WINEPREFIX="$workdir/prefix"

    xvfb_pid=""
    cleanup() {
        "$WINESERVER" -k 2>/dev/null || true
        [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    }
    trap cleanup EXIT
    trap 'exit 143' TERM INT HUP

    # Xvfb picks a free display and writes its number once it is ready.
    display_file="$workdir/xvfb-display"
    rm -f "$display_file"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$display_file" 2>"$workdir/xvfb.log" &
    xvfb_pid=$!
    tries=0
    until [ -s "$display_file" ]; do
        kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb ended at once; see $workdir/xvfb.log"
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || die "Xvfb was not ready within 20 s"
        sleep 0.1
    done
    DISPLAY=":$(cat "$display_file")"
    export DISPLAY

    # Persistent, so that the programs of one run share one server.
    "$WINESERVER" -p
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
*)
    die "unknown mode $mode: boot or run"
    ;;
esac
