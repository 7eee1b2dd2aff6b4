#!/bin/sh
# Runs every fuzz target (or those named) for SECONDS each, one after the
# other, and prints per target: executions, executions per second, the
# coverage reached (libFuzzer's edges and features) and the crashes found.
# Inputs that reach new coverage are merged, minimised, into the target's
# corpus in tests/fuzz/corpus/; a crash's input stays in build/fuzz/crashes/.
#   fuzz.sh [SECONDS [TARGET...]]    default 60 seconds, every target
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"block_reply discovery_answers block_check device_names file_names ledger_rows"}

cmake --preset fuzz >/dev/null
for target in $targets; do
    cmake --build --preset fuzz --target "fuzz_$target" >/dev/null
done

build=build/fuzz
crashed=0
printf '%-18s %14s %10s %8s %9s %8s\n' target executions exec/s cov features crashes
for target in $targets; do
    corpus=tests/fuzz/corpus/$target
    work=$build/corpus/$target
    crashes=$build/crashes/$target
    log=$build/fuzz-$target.log
    mkdir -p "$work" "$crashes"
    touch "$build/fuzz-$target.started"
    # libFuzzer ends at its first crash; the exit status says so, the
    # artifacts are counted below.
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/" -timeout=10 -rss_limit_mb=2048 \
        "$work" "$corpus" >"$log" 2>&1 || true
    "$build/tests/fuzz/fuzz_$target" -merge=1 "$corpus" "$work" >"$log.merge" 2>&1

    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    # The last status line: "#N DONE cov: C ft: F ...", or the last progress
    # line when a crash ended the run.
    status=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -n 1)
    cov=$(printf '%s\n' "$status" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    features=$(printf '%s\n' "$status" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    found=$(find "$crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) -newer "$build/fuzz-$target.started" | wc -l)
    printf '%-18s %14s %10s %8s %9s %8s\n' "$target" "${executions:-?}" "${rate:-?}" \
        "${cov:-?}" "${features:-?}" "$found"
    if [ "$found" -gt 0 ]; then
        crashed=1
        find "$crashes" -type f -newer "$build/fuzz-$target.started" -printf '  %p\n' >&2
        grep -m 3 -E 'oracle disagrees|ERROR: (Address|Undefined|libFuzzer)|runtime error' "$log" | sed 's/^/  /' >&2
    fi
done
exit $crashed
