#!/usr/bin/env bash
# Builds the 32-bit Windows program and its tests with the mingw-w64 toolchain into build-windows/
# (or MARNOCK_WINDOWS_BUILD), over the libraries of scripts/windows-libraries.sh, and makes the
# build folder's Wine prefix that its tests run in.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: scripts/build-windows.sh [--test] [--help]

Installs the Windows build's packages (scripts/install-deps.sh windows), builds or reuses the
Windows libraries (scripts/windows-libraries.sh), configures the build folder with
cmake/mingw-i686.cmake (RelWithDebInfo, warnings are errors), builds it, and makes the build
folder's Wine prefix (BUILD/wineprefix, wineboot -i, once).

The tests then run under Wine through CTest and nothing else:

    ctest --test-dir build-windows -j2 --output-on-failure

  --test    run them too
  --help    this text

Environment:
  MARNOCK_WINDOWS_BUILD   the build folder (default build-windows)
  MARNOCK_JOBS            parallel jobs of the build (default 2)
EOF
}

run_tests=0
for argument in "$@"; do
    case "$argument" in
        --test) run_tests=1 ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "build-windows: unknown option '$argument' (see --help)" >&2
            exit 2
            ;;
    esac
done

cd "$(dirname "$0")/.."
build=${MARNOCK_WINDOWS_BUILD:-build-windows}
jobs=${MARNOCK_JOBS:-2}

scripts/install-deps.sh windows
prefix=$(scripts/windows-libraries.sh)

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DMARNOCK_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=ON \
    "${launcher[@]}"
cmake --build "$build" -j "$jobs"

# The prefix is made here rather than by the first test, so that a test run starts warm.
build_path=$(cd "$build" && pwd)
scripts/wine-test.sh "$build_path/wineprefix" --start
scripts/wine-test.sh "$build_path/wineprefix" --stop

if [ "$run_tests" = 1 ]; then
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
fi
