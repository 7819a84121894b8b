#!/usr/bin/env bash
# Checks that the sources outside the layer stay portable, installs what the project needs, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the whole test suite;
# then builds the 32-bit Windows program and runs its tests under Wine;
# then builds the fuzz targets with clang and runs each once over its seeds, so that they cannot
# break unseen. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# Nothing outside the layer may reach for the system; this needs no build and fails fast.
scripts/lint.sh --portable

scripts/install-deps.sh

build=${MARNOCK_TEST_BUILD:-build-tests}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARNOCK_SANITIZE=ON -DMARNOCK_TESTS=ON
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300

# The Windows program's tests, under Wine in the Windows build folder's own prefix; the CTest
# fixture of that build keeps one wineserver for the run and stops it after. MARNOCK_NO_WINDOWS=1
# leaves them out.
if [ "${MARNOCK_NO_WINDOWS:-0}" != 1 ]; then
    MARNOCK_JOBS=$(nproc) scripts/build-windows.sh --test
fi

# The fuzz targets: their own clang build folder (MARNOCK_FUZZ_BUILD, default build-fuzz, the one
# scripts/fuzz.sh fuzzes in), only the targets, and no fuzzing.
scripts/fuzz.sh --seeds
