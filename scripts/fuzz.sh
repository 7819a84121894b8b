#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 60, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
all_targets=(
    kel_xml_message_fuzz command_line_fuzz pe_version_fuzz shell_link_fuzz
    # what comes from the network or the serial line
    setup_config_fuzz eftpos_config_fuzz variable_expand_fuzz extract_config_fuzz
    pinpad_frame_fuzz lz_expand_fuzz pending_renames_fuzz
)
targets=("${@:-${all_targets[@]}}")
scripts/install-deps.sh

build=${MARNOCK_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMARNOCK_FUZZ=ON -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
build=$(cd "$build" && pwd)

# Scratch system roots live in memory when they can: the targets that load configurations create
# and truncate files on every input, and a disk file system turns that into writeback.
scratch_base="$build/scratch"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch_base=$(mktemp -d /dev/shm/marnock-fuzz.XXXXXX)
fi
trap 'rm -rf "$scratch_base"' EXIT

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    scratch="$scratch_base/$target"
    seeds=()
    [ -d "fuzz/seeds/$target" ] && seeds=("$PWD/fuzz/seeds/$target")
    dict=()
    case "$target" in
        setup_config_fuzz | eftpos_config_fuzz | extract_config_fuzz | variable_expand_fuzz)
            dict=(-dict="$PWD/fuzz/config.dict") ;;
    esac
    mkdir -p "$corpus"
    rm -rf "$scratch" && mkdir -p "$scratch"
    echo "== $target for ${seconds}s"
    # The targets that touch files make their system root under TMPDIR and may write only
    # there and beneath the build folder (corpus and crash files).
    if ! TMPDIR="$scratch" MARNOCK_FUZZ_WRITABLE="$build" \
            "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
            "${dict[@]}" -artifact_prefix="$build/$target-" "$corpus" "${seeds[@]}" \
            2>"$build/$target.log"; then
        echo "$target found a fault; see $build/$target.log and the crash file in $build/" >&2
        status=1
    fi
    grep -E '^#[0-9]+.*DONE|^Done' "$build/$target.log" | tail -2 || true
    rm -rf "$scratch"
done
exit $status
