#!/bin/sh
# Builds and runs the tests.
#   test.sh          everything: the native core, front ends and emulator,
#                    their unit, end-to-end, namespace, contract and package
#                    tests, the Ansible collection driving site hosts over
#                    SSH, the same again under AddressSanitizer and UBSan,
#                    and both Windows editions under Wine
#   test.sh native   the native and sanitizer suites alone, for a change to
#                    the core, the front ends or the emulator
# Ends with how long each phase took, on stderr: CI allows 15 minutes in all.
set -eu
cd "$(dirname "$0")/.."

case "${1:-all}" in
all) windows_tests=ON ;;
native) windows_tests=OFF ;;
*) echo "usage: scripts/test.sh [native]" >&2; exit 64 ;;
esac

phases=""
# Runs the command after NAME and notes how long it took.
phase() {
    name=$1
    shift
    from=$(date +%s)
    "$@"
    phases="$phases
  $name: $(($(date +%s) - from)) s"
}
started=$(date +%s)

if [ "$windows_tests" = ON ]; then
    phase install scripts/install-deps.sh all
    phase "windows build" sh -c 'cmake --preset windows && cmake --build --preset windows'
    # The same sources for x86-64: the Wine tests run them at the machine's speed.
    phase "windows-x64 build" sh -c 'cmake --preset windows-x64 && cmake --build --preset windows-x64'
else
    phase install scripts/install-deps.sh native
fi

# Given each time: the cache keeps what an earlier run chose.
phase "native build" sh -c "cmake --preset native -DKORVANE_WINDOWS_TESTS=$windows_tests &&
                            cmake --build --preset native"
phase "native tests" ctest --preset native

phase "sanitize build" sh -c 'cmake --preset sanitize && cmake --build --preset sanitize'
phase "sanitize tests" ctest --preset sanitize

echo "scripts/test.sh: every test passed; phases:$phases
  total: $(($(date +%s) - started)) s" >&2
