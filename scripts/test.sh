#!/bin/sh
# Builds everything and runs every test: the native core, front ends and
# emulator, their unit, end-to-end and namespace tests again under
# AddressSanitizer and UBSan, and both Windows editions under Wine.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

cmake --preset windows
cmake --build --preset windows
# The same sources for x86-64: one Wine test runs them at the machine's speed.
cmake --preset windows-x64
cmake --build --preset windows-x64

cmake --preset native -DKORVANE_WINDOWS_BUILD_DIR="$PWD/build/windows"
cmake --build --preset native
ctest --preset native

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
