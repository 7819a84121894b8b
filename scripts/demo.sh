#!/usr/bin/env bash
# The demonstration: installs what the project needs, builds, starts the maker's web service
# and a simulated pinpad on COM1 of a fresh demonstration system root, installs the
# demonstration product with `marnock-setup /silent`, and prints what happened.
#
#   scripts/demo.sh                a full installation in a fresh system root
#   scripts/demo.sh remove         removes what the last installation put there
#   scripts/demo.sh dialog         the installation in the setup dialog, on your display
#   scripts/demo.sh dialog-remove  the product's Add/Remove Programs command: the dialog with
#                                  only Remove offered
#   scripts/demo.sh bench-journal [ROUNDS]
#                                  times installations with and without the recovery journal
#                                  in one run (ROUNDS of each, default 10), removing between
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

mode=${1:-install}
case "$mode" in
    install|remove|dialog|dialog-remove|bench-journal) ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: scripts/demo.sh [install|remove|dialog|dialog-remove|bench-journal [ROUNDS]]" >&2
       exit 2 ;;
esac
case "$mode" in
    dialog*)
        if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
            echo "demo: the dialog needs a display (DISPLAY is not set)" >&2
            exit 2
        fi ;;
esac

scripts/install-deps.sh

build=${MARNOCK_DEMO_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target marnock-setup marnock-console-remove sysroot \
    setup-server pinpad-sim demo-service demo_com demo-driver-setup demo-setup-copy

demo=${MARNOCK_DEMO_DIR:-$here/$build/demo-run}
serial=12345678
export MARNOCK_SYSROOT="$demo/sysroot"
sysroot="$build/tools/sysroot"

if [ "$mode" = install ] || [ "$mode" = dialog ] || [ "$mode" = bench-journal ]; then
    # A fresh machine: stop what an earlier demonstration may have left running first.
    if [ -d "$MARNOCK_SYSROOT" ]; then
        "$sysroot" sc stop MarnockDemo >/dev/null 2>&1 || true
    fi
    rm -rf "$demo"
    mkdir -p "$demo/content/setup/default" "$demo/content/terminals" "$demo/state"
    "$sysroot" init >/dev/null
elif [ ! -d "$MARNOCK_SYSROOT" ]; then
    echo "demo: nothing to remove; run scripts/demo.sh first" >&2
    exit 1
fi

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The maker's web service on a port the system picks.
rm -f "$demo/port"
"$build/tools/setup-server/setup-server" --state "$demo/state" --content "$demo/content" \
    --port 0 --port-file "$demo/port" >"$demo/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.1; done
port=$(cat "$demo/port")

# The demonstration content: the programs come from the build, shown to setup as a Z:\ path.
media="Z:$(echo "$here/$build/demo" | tr '/' '\\')"
sed -e "s|@PORT@|$port|g" -e "s|@MEDIA@|${media//\\/\\\\}|g" demo/content/setup.xml \
    >"$demo/content/setup/default/setup.xml"
sed -e "s|@SERIAL@|$serial|g" demo/content/terminal.xml >"$demo/content/terminals/$serial.xml"
echo 7777777777777777 >"$demo/content/terminals/$serial.key"

# Setup talks to this server and trusts the certificate authority it made.
"$sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v Domain /d "localhost:$port" /f >/dev/null
"$sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v CAFile /d "$demo/state/ca.pem" /f >/dev/null

# The terminal, on COM1.
"$build/tools/pinpad-sim/pinpad-sim" --com 1 --mode text --serial "$serial" >"$demo/pinpad.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$demo/pinpad.log" && break; sleep 0.1; done

log="$demo/$mode-log.txt"

if [ "$mode" = bench-journal ]; then
    # Each round installs once with the journal and once without (MARNOCK_JOURNAL=off, which
    # only benchmarks use), in turns, removing the product after each; only the installations
    # are timed.
    rounds=${2:-10}
    on=(); off=()
    timed() {
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "bench-journal: a run failed: $*" >&2; exit 1; }
        end=$(date +%s%N)
        echo $(( (end - start) / 1000 ))
    }
    for round in $(seq "$rounds"); do
        for journal in on off; do
            if [ $(( round % 2 )) -eq 0 ]; then journal=$([ "$journal" = on ] && echo off || echo on); fi
            if [ "$journal" = on ]; then
                on+=("$(timed "$build/app/marnock-setup" /silent "/log:$log")")
            else
                off+=("$(MARNOCK_JOURNAL=off timed "$build/app/marnock-setup" /silent "/log:$log")")
            fi
            "$build/tools/console-remove/marnock-console-remove" /silent "/log:$demo/remove-log.txt" \
                >/dev/null 2>&1
        done
    done
    median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
    with=$(median "${on[@]}"); without=$(median "${off[@]}")
    echo "demonstration installations, $rounds of each, median wall time:"
    echo "  with the journal:    $(( with / 1000 )) ms"
    echo "  without the journal: $(( without / 1000 )) ms"
    awk -v a="$with" -v b="$without" \
        'BEGIN {printf "  the journal costs:   %.1f%% of the run (%.1f ms)\n", (a - b) * 100 / b, (a - b) / 1000}'
    "$sysroot" sc stop MarnockDemo >/dev/null 2>&1 || true
    exit 0
fi

echo
set +e
if [ "$mode" = install ]; then
    echo "== marnock-setup /silent   (system root $MARNOCK_SYSROOT)"
    "$build/app/marnock-setup" /silent "/log:$log"
elif [ "$mode" = dialog ]; then
    echo "== marnock-setup   (the setup dialog; system root $MARNOCK_SYSROOT)"
    "$build/app/marnock-setup" "/log:$log"
elif [ "$mode" = dialog-remove ]; then
    # What Add/Remove Programs runs: the entry's uninstall command, the product's own copy.
    uninstall=$("$sysroot" reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\BrenmoorEftposDemo' /v UninstallString 2>/dev/null |
        sed -n 's/.*REG_SZ *//p')
    if [ -z "$uninstall" ]; then
        echo "demo: the product is not installed; run scripts/demo.sh dialog first" >&2
        exit 1
    fi
    echo "== $uninstall   (system root $MARNOCK_SYSROOT)"
    copy=$(echo "$uninstall" | sed 's/^"\([^"]*\)".*/\1/')
    host="$MARNOCK_SYSROOT/drive_c/$(echo "${copy#C:\\}" | tr '\\' '/')"
    "$host" /remove "/log:$log"
else
    echo "== marnock-console-remove   (system root $MARNOCK_SYSROOT)"
    "$build/tools/console-remove/marnock-console-remove" "/log:$log"
fi
status=$?
set -e
echo
echo
echo "== summary"
echo "exit status:      $status (0 is success, otherwise the failure code)"
found=$(grep -ao 'Pinpad successfully located. Serial number is [^.]*' "$log" | tail -1 || true)
echo "pinpad:           ${found:-no search (a known serial number or a local configuration)}"
installdir="$MARNOCK_SYSROOT/drive_c/Program Files/Brenmoor/EFTPOS"
if [ -d "$installdir" ]; then
    echo "installed files:  C:\\Program Files\\Brenmoor\\EFTPOS: $(ls "$installdir" | tr '\n' ' ')"
else
    echo "installed files:  none (C:\\Program Files\\Brenmoor\\EFTPOS is gone)"
fi
echo "service:          $("$sysroot" sc query MarnockDemo 2>&1 | grep -E 'STATE|does not exist|1060' | head -1 | sed 's/^ *//')"
shortcut="C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Brenmoor EFTPOS\\Brenmoor EFTPOS service.lnk"
if shown=$("$sysroot" lnk show "$shortcut" 2>/dev/null); then
    echo "start menu:       $shortcut"
    echo "$shown" | sed 's/^/                    /'
else
    echo "start menu:       no shortcut (the Start menu folder Brenmoor EFTPOS is gone)"
fi
echo "installation log: $log"
echo "report received:  $(sqlite3 "$demo/state/setup-server.db" \
    "select 'reco=' || reco || ' success=' || success || ' action=' || action || ' serialNo=' ||
            ifnull(serialNo, '-') from reports order by id desc limit 1" 2>/dev/null)"
echo "server overview:  https://localhost:$port/ (while a demonstration runs; user operator,"
echo "                  password in $demo/state/operator-password)"

# The demonstration service would outlive this script: stop it, the rest stops on exit.
"$sysroot" sc stop MarnockDemo >/dev/null 2>&1 || true
exit "$status"
