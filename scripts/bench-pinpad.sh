#!/usr/bin/env bash
# Times the pinpad search from Start to located with a simulated terminal on COM1 and on COM200,
# beside the HELLO handshake alone on the same line, in one run.
# Usage: scripts/bench-pinpad.sh [ROUNDS]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-20}
scripts/install-deps.sh
build=${MARNOCK_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pinpad_locate_bench pinpad-sim

# Absolute: the search changes the current folder before the second case starts the simulator.
"$build/benchmarks/pinpad_locate_bench" --sim "$(realpath "$build/tools/pinpad-sim/pinpad-sim")" \
    --rounds "$rounds"
