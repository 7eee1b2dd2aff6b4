#!/bin/sh
# Builds everything and runs every test: the native core, front ends and
# emulator, their unit, end-to-end and namespace tests again under
# AddressSanitizer and UBSan, and both Windows editions under Wine.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

cmake --preset windows
cmake --build --preset windows

cmake --preset native -DKORVANE_WINDOWS_BUILD_DIR="$PWD/build/windows"
cmake --build --preset native
ctest --preset native

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
