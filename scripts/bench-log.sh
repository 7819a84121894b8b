#!/usr/bin/env bash
# Writes one million 100-byte lines through the shared library's default adapter (its writer
# thread) and through a Boost.Log named log, and through spdlog's asynchronous file logger in
# the same run; prints lines per second, the caller's cost per line (median and 99th
# percentile), the bytes on disk, and the ratios to spdlog.
# Usage: scripts/bench-log.sh [LINES]   (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${1:-1000000}
scripts/install-deps.sh
build=${MARNOCK_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target log_bench

work=$(mktemp -d "${TMPDIR:-/var/tmp}/marnock-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MARNOCK_SYSROOT="$work/sysroot"

declare -A result
for kind in spdlog adapter boost; do
    result[$kind]=$("$build/benchmarks/log_bench" "$kind" "$work/$kind" "$lines")
    echo "$kind: ${result[$kind]}"
    rm -rf "${work:?}/$kind"
done

field() { sed -n "s/.*$2=\([0-9.]*\).*/\1/p" <<<"${result[$1]}"; }
for kind in adapter boost; do
    printf '%s/spdlog: lines per second %.2f, caller median %.2f, caller p99 %.2f, bytes %.2f\n' \
        "$kind" \
        "$(echo "$(field "$kind" lines_per_s) / $(field spdlog lines_per_s)" | bc -l)" \
        "$(echo "$(field "$kind" median_ns) / $(field spdlog median_ns)" | bc -l)" \
        "$(echo "$(field "$kind" p99_ns) / $(field spdlog p99_ns)" | bc -l)" \
        "$(echo "$(field "$kind" bytes) / $(field spdlog bytes)" | bc -l)"
done
