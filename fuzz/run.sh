#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them all at once for SECONDS
# each (default 60), one process per target, or only the targets named.
# The growing corpora stay in build-fuzz/corpus/<target>; an input that
# crashes a target is written to build-fuzz/artifacts/ and ends the script
# with status 1. Keep such an input in fuzz/regress/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(chain hostfiles keys text dospath config)

CC=clang CXX=clang++ cmake -B build-fuzz -DNUXA_FUZZ=ON -DNUXA_TESTS=OFF >/dev/null
cmake --build build-fuzz -j4 >/dev/null
mkdir -p build-fuzz/artifacts

pids=()
for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t"
    # Absolute paths: the targets work inside scratch directories of their own.
    "$root/build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/artifacts/$t-" \
        "$root/build-fuzz/corpus/$t" "$root/fuzz/corpus/$t" >"build-fuzz/fuzz_$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz_$t.log")
        echo "fuzz_$t: ${runs:-?} runs, nothing found"
    else
        echo "fuzz_$t: FOUND A FAULT, see build-fuzz/fuzz_$t.log and build-fuzz/artifacts/" >&2
        grep -E 'ERROR|runtime error|fuzz check failed' "build-fuzz/fuzz_$t.log" | head -5 >&2 || true
        status=1
    fi
done
exit $status
