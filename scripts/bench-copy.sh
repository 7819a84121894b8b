#!/usr/bin/env bash
# Copies a 256 MB file with the copy action and with cp, in the same run, and prints the ratio.
# Usage: scripts/bench-copy.sh [SIZE_MB]   (default 256)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${1:-256}
scripts/install-deps.sh
build=${MARNOCK_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target copy_file_bench

work=$(mktemp -d "${TMPDIR:-/var/tmp}/marnock-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MARNOCK_SYSROOT="$work/sysroot"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/source.bin"

now() { date +%s.%N; }
best_cp=""
best_action=""
for round in 1 2 3; do
    rm -f "$work/cp.bin" "$work/action.bin"
    sync
    start=$(now); cp "$work/source.bin" "$work/cp.bin"; end=$(now)
    t_cp=$(echo "$end - $start" | bc -l)
    sync
    t_action=$("$build/benchmarks/copy_file_bench" "$work/source.bin" "$work/action.bin")
    cmp -s "$work/source.bin" "$work/action.bin" || { echo "copy differs" >&2; exit 1; }
    echo "round $round: cp ${t_cp}s, copy action ${t_action}s"
    if [ -z "$best_cp" ] || [ "$(echo "$t_cp < $best_cp" | bc -l)" = 1 ]; then best_cp=$t_cp; fi
    if [ -z "$best_action" ] || [ "$(echo "$t_action < $best_action" | bc -l)" = 1 ]; then best_action=$t_action; fi
done
printf 'best of 3 (%s MB): cp %.3fs, copy action %.3fs, ratio action/cp %.2f\n' \
    "$size_mb" "$best_cp" "$best_action" "$(echo "$best_action / $best_cp" | bc -l)"
