#!/usr/bin/env bash
# The demonstration: installs what the project needs, builds the setup program, and runs it
# unattended in a fresh demonstration system root, then shows what it left there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${MARNOCK_DEMO_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

demo=$(mktemp -d "${TMPDIR:-/tmp}/marnock-demo.XXXXXX")
export MARNOCK_SYSROOT="$demo/sysroot"
"$build/tools/sysroot" init >/dev/null

echo
echo "== marnock-setup /silent  (system root: $MARNOCK_SYSROOT)"
set +e
"$build/app/marnock-setup" /silent
status=$?
set -e
echo
echo "== marnock-setup ended with status $status (0 is success, otherwise the failure code)"

log="$MARNOCK_SYSROOT/drive_c/Windows/Temp/marnock-setup.txt"
echo "== installation log: $log  (C:\\Windows\\Temp\\marnock-setup.txt)"
# The log is UTF-8 with a byte-order mark and CR LF line ends.
sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$log"
echo "== the demonstration system root stays in $demo for a look; remove it when done."
