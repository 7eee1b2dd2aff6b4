#!/bin/sh
# Lets Wine's 32-bit side run where the kernel refuses 32-bit x86 programs
# (IA-32 emulation switched off, as on some virtual machines): i386 programs
# then run under qemu-user, registered with binfmt_misc. Does nothing where
# they run already. Needs root; the registration lasts until the next boot.
#
# Debian 12's own qemu-user (7.2) ignores MAP_FIXED_NOREPLACE, so Wine cannot
# reserve its address space under it; the one from bookworm-backports can.
set -eu

die() {
    echo "enable-i386-emulation: $*" >&2
    exit 1
}

probe=/usr/lib/wine/wine  # wine32's loader, itself an i386 program
[ -x "$probe" ] || die "$probe is missing: install wine32:i386 first"
"$probe" --version >/dev/null 2>&1 && exit 0
[ "$(id -u)" -eq 0 ] || die "must run as root"

qemu=/usr/bin/qemu-i386
if ! "$qemu" --version 2>/dev/null | grep -Eq 'version ([89]|[1-9][0-9])\.'; then
    # Backports from the mirror the machine already uses for bookworm.
    mirror="$(dirname "$0")/configured-mirror.sh"
    if ! sh "$mirror" bookworm-backports >/dev/null; then
        source=$(sh "$mirror" bookworm) || die "no apt source for bookworm to add bookworm-backports to"
        echo "deb $source bookworm-backports main" >/etc/apt/sources.list.d/bookworm-backports.list
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -t bookworm-backports qemu-user
fi

binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
entry=$binfmt/korvane-i386
if ! grep -qx "interpreter $qemu" "$entry" 2>/dev/null; then
    [ ! -e "$entry" ] || echo -1 >"$entry"
    # ELF, 32-bit, little-endian, executable or shared object, machine i386.
    # F: the kernel opens the interpreter now, so it works in any namespace.
    printf '%s' ':korvane-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
        >"$binfmt/register"
fi
"$probe" --version >/dev/null 2>&1 || die "i386 programs still do not run"
