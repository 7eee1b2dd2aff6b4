#!/bin/sh
# Builds and runs the tests.
#   test.sh          everything: the native core, front ends and emulator,
#                    their unit, end-to-end, namespace, contract and package
#                    tests, the Ansible collection driving site hosts over
#                    SSH, the same again under AddressSanitizer and UBSan,
#                    and both Windows editions under Wine
#   test.sh native   the native and sanitizer suites alone, for a change to
#                    the core, the front ends or the emulator
set -eu
cd "$(dirname "$0")/.."

case "${1:-all}" in
all) windows_tests=ON ;;
native) windows_tests=OFF ;;
*) echo "usage: scripts/test.sh [native]" >&2; exit 64 ;;
esac

if [ "$windows_tests" = ON ]; then
    scripts/install-deps.sh all
    cmake --preset windows
    cmake --build --preset windows
    # The same sources for x86-64: one Wine test runs them at the machine's speed.
    cmake --preset windows-x64
    cmake --build --preset windows-x64
else
    scripts/install-deps.sh native
fi

# Given each time: the cache keeps what an earlier run chose.
cmake --preset native -DKORVANE_WINDOWS_TESTS=$windows_tests
cmake --build --preset native
ctest --preset native

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
