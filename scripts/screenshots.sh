#!/usr/bin/env bash
# Runs the setup dialog on a virtual X display (Xvfb) against the maker's web service and a
# simulated pinpad, plays the user with xdotool, and saves a PNG of each window in
# docs/screenshots: the main dialog before and during an installation, the licence, the
# serial-number prompt, the cancel question, the wait message, and the installed state with
# Remove.
#
#   scripts/screenshots.sh [OUTPUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
out=${1:-$here/docs/screenshots}

scripts/install-deps.sh
build=${MARNOCK_DEMO_BUILD:-build}
# A build folder that exists keeps its own settings (a test build, say).
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target marnock-setup sysroot setup-server pinpad-sim \
    demo-service demo_com demo-driver-setup demo-setup-copy window-shot

work=$(mktemp -d)
export MARNOCK_SYSROOT="$work/sysroot"
sysroot="$build/tools/sysroot"
serial=12345678
mkdir -p "$out" "$work/content/setup/default" "$work/content/terminals" "$work/state"

pids=()
cleanup() {
    status=$?
    if [ "$status" -ne 0 ]; then
        for file in "$work"/*.out; do echo "== $file" >&2; grep -v "^[0-9][0-9]:" "$file" | tail -8 >&2; done
    fi
    "$sysroot" sc stop MarnockDemo >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

"$sysroot" init >/dev/null
"$build/tools/setup-server/setup-server" --state "$work/state" --content "$work/content" \
    --port 0 --port-file "$work/port" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
media="Z:$(echo "$here/$build/demo" | tr '/' '\\')"
sed -e "s|@PORT@|$port|g" -e "s|@MEDIA@|${media//\\/\\\\}|g" demo/content/setup.xml \
    >"$work/content/setup/default/setup.xml"
# The driver's installation program takes its time, so that the progress can be pictured.
sed -e "s|@SERIAL@|$serial|g" -e 's|/hwnd:0|--sleep 4000 /hwnd:0|' demo/content/terminal.xml \
    >"$work/content/terminals/$serial.xml"
echo 7777777777777777 >"$work/content/terminals/$serial.key"
"$sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v Domain /d "localhost:$port" /f >/dev/null
"$sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v CAFile /d "$work/state/ca.pem" /f >/dev/null
"$build/tools/pinpad-sim/pinpad-sim" --com 1 --mode text --serial "$serial" >"$work/pinpad.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/pinpad.log" && break; sleep 0.1; done

title="Brenmoor EFTPOS demonstration Setup"

# The newest visible window whose title is exactly the text; waits up to 60 s for it.
window() {
    local id=""
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "screenshots: no window \"$1\"" >&2; exit 1; }
    echo "$id"
}
# The newest visible window of the process other than the ones named; waits up to 60 s.
other() {
    local pid=$1 id=""
    shift
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -v -x -F "$(printf '%s\n' "$@")" | tail -1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "screenshots: no new window of process $pid" >&2; exit 1; }
    echo "$id"
}
# Types the keys into the window. A window that a key closes is gone before the key is
# released, which xdotool reports as an error: that is expected.
keys() {
    local window=$1
    shift
    xdotool key --window "$window" "$@" 2>/dev/null || true
}
shot() {
    sleep 0.5
    "$build/tools/window-shot/window-shot" "$1" "$out/$2.png"
    echo "screenshots: $out/$2.png"
}

# The first run: asks for the serial number, and is cancelled while the driver installs.
"$build/app/marnock-setup" /noppsearch "/log:$work/first.txt" >"$work/first.out" 2>&1 &
setup=$!
main=$(window "$title")
sleep 1
shot "$main" main-dialog
keys "$main" Return
license=$(window "End User License Agreement")
shot "$license" license
keys "$license" ctrl+End
sleep 0.3
keys "$license" alt+y
sleep 1
prompt=$(other "$setup" "$main" "$license")
shot "$prompt" serial-prompt
# The prompt has the keyboard focus of the display as it opens.
xdotool type --delay 50 "$serial"
xdotool key Return
for _ in $(seq 100); do grep -q 'demo-driver-setup' "$work/first.txt" && break; sleep 0.1; done
shot "$main" installing
keys "$main" Escape
question=$(window "Cancel Setup")
shot "$question" cancel-question
keys "$question" Return
wait_message=$(window "Waiting for the current operation to complete...")
shot "$wait_message" wait-message
# Cancelled: the installation is rolled back and the last message says so.
box=""
for _ in $(seq 600); do
    box=$(xdotool search --onlyvisible --name "^$title\$" | grep -v -x "$main" | tail -1 || true)
    [ -n "$box" ] && break
    sleep 0.1
done
keys "$box" Return
wait "$setup" || true

# Installed unattended, then the dialog again: the installed state offers Remove beside Install.
"$build/app/marnock-setup" /silent "/log:$work/silent.txt" >/dev/null 2>&1 || true
"$build/app/marnock-setup" "/log:$work/third.txt" >"$work/third.out" 2>&1 &
setup=$!
main=$(window "$title")
sleep 2
shot "$main" installed
keys "$main" Escape
keys "$(window "Exit Setup")" Return
wait "$setup" || true
