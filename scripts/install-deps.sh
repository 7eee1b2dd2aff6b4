#!/bin/sh
# Installs what building and testing need on Debian 12, as root. Only asks apt
# when something is missing, so a second run costs nothing.
#   install-deps.sh          everything: native, Windows cross build, Wine tests
#   install-deps.sh native   only what the native build and its tests need
# The full run also takes what the roll-out test over SSH needs (tests/ansible);
# without them the native build leaves that test out.
set -eu

NATIVE="build-essential cmake ninja-build googletest libgtest-dev libbenchmark-dev
        iproute2 util-linux python3 help2man dpkg-dev man-db
        nettle-dev pkg-config nlohmann-json3-dev libcli11-dev libsqlite3-dev
        libgtk-4-dev desktop-file-utils at-spi2-core gir1.2-atspi-2.0 python3-pyatspi dbus-x11
        xvfb xauth xdotool imagemagick openbox gir1.2-gtk-3.0 python3-gi x11-utils"
WINDOWS="g++-mingw-w64-i686 wine wine32:i386 python3-pefile zip
         g++-mingw-w64-x86-64 wine64"
FLEET="ansible-core openssh-server"

packages=$NATIVE
[ "${1:-all}" = native ] || packages="$NATIVE $WINDOWS $FLEET"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

if [ -n "$missing" ] && [ "$(id -u)" -ne 0 ]; then
    echo "missing packages:$missing; run this as root to install them" >&2
    exit 1
fi
if [ -n "$missing" ]; then
    case "$missing" in
        *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
    esac
    export DEBIAN_FRONTEND=noninteractive
    # openssh-server's installation would start the machine's sshd; the tests
    # run their own, in their namespaces. A policy-rc.d that refuses every
    # start stands while apt runs, unless the machine has one of its own.
    policy=/usr/sbin/policy-rc.d
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod 755 "$policy"
        trap 'rm -f "$policy"' EXIT
        trap 'exit 130' INT TERM
    fi
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing
fi

# Wine's 32-bit side needs a kernel that runs i386 programs, or an emulator.
[ "${1:-all}" = native ] || "$(dirname "$0")/enable-i386-emulation.sh"
