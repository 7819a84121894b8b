#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
scripts/install-deps.sh

build=${MARNOCK_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMARNOCK_FUZZ=ON -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kel_xml_message_fuzz command_line_fuzz pe_version_fuzz \
    shell_link_fuzz

status=0
for target in kel_xml_message_fuzz command_line_fuzz pe_version_fuzz shell_link_fuzz; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    echo "== $target for ${seconds}s"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 \
            -artifact_prefix="$build/" "$corpus" 2>"$build/$target.log"; then
        echo "$target found a fault; see $build/$target.log and the crash file in $build/" >&2
        status=1
    fi
    grep -E '^#[0-9]+.*DONE|^Done' "$build/$target.log" | tail -2 || true
done
exit $status
