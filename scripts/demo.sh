#!/bin/sh
# The main job, end to end: a firmware update into the built-in device
# emulator on loopback, with every step shown as it happens.
set -eu
cd "$(dirname "$0")/.."

# A private network namespace keeps port 9600 ours, whatever else runs here.
if [ "${KORVANE_DEMO_INSIDE:-}" != 1 ] && [ "$(id -u)" -eq 0 ]; then
    scripts/install-deps.sh native
    cmake --preset native >/dev/null
    cmake --build --preset native --target korvane-direct korvane-devsim
    exec env KORVANE_DEMO_INSIDE=1 unshare -n sh -c 'ip link set lo up && exec "$0"' "$0"
elif [ "${KORVANE_DEMO_INSIDE:-}" != 1 ]; then
    scripts/install-deps.sh native
    cmake --preset native >/dev/null
    cmake --build --preset native --target korvane-direct korvane-devsim
fi

bin=build/native
work=$(mktemp -d)
emulator=""
cleanup() {
    [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

head -c 300000 /dev/urandom > "$work/sample-firmware.bin"
"$bin/tools/devsim/korvane-devsim" --bind 127.0.0.1 --once \
    --output "$work/received.bin" --ready-file "$work/ready" &
emulator=$!
tries=0
until [ -e "$work/ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 500 ] || { echo "demo: the emulator did not start" >&2; exit 1; }
    sleep 0.01
done

echo "Updating the emulated device at 127.0.0.1 with a 300000-byte sample image:"
status=0
"$bin/cli/korvane-direct" --device 127.0.0.1 "$work/sample-firmware.bin" || status=$?
wait "$emulator" || { echo "demo: the emulator saw a protocol violation" >&2; exit 1; }
emulator=""

[ "$status" -eq 0 ] || { echo "demo: the update failed (exit status $status)" >&2; exit 1; }
cmp "$work/sample-firmware.bin" "$work/received.bin"
echo "demo: the device received exactly the image that was sent."
