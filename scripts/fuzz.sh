#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 60, every target)
#        scripts/fuzz.sh --seeds [TARGET...]   builds them and runs each once over its seeds only,
#        without fuzzing or keeping a corpus: the check scripts/test.sh makes that they still build
#        and still take their own inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

seeds_only=0
if [ "${1:-}" = "--seeds" ]; then
    seeds_only=1
    seconds=0
else
    seconds=${1:-60}
fi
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
    rm -rf "$scratch" && mkdir -p "$scratch"
    if [ $seeds_only -eq 1 ]; then
        # -runs=0: the inputs given are run once each and nothing is generated.
        echo "== $target over its seeds"
        run=(-runs=0)
        inputs=("${seeds[@]}")
    else
        echo "== $target for ${seconds}s"
        mkdir -p "$corpus"
        run=(-max_total_time="$seconds")
        inputs=("$corpus" "${seeds[@]}")
    fi
    # The targets that touch files make their system root under TMPDIR and may write only
    # there and beneath the build folder (corpus and crash files).
    if ! TMPDIR="$scratch" MARNOCK_FUZZ_WRITABLE="$build" \
            "$build/fuzz/$target" "${run[@]}" -max_len=4096 -timeout=10 \
            "${dict[@]}" -artifact_prefix="$build/$target-" "${inputs[@]}" \
            2>"$build/$target.log"; then
        echo "$target found a fault; see $build/$target.log and the crash file in $build/" >&2
        status=1
    fi
    grep -E '^#[0-9]+.*DONE|^Done' "$build/$target.log" | tail -2 || true
    rm -rf "$scratch"
done
exit $status
