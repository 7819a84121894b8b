#!/usr/bin/env bash
# Joins two COM ports of a Wine prefix by a null-modem line, for the Windows serial tests: two
# pseudo-terminals linked by socat, one behind COM21 and one behind COM22 of the prefix.
set -uo pipefail

usage() {
    cat <<'TEXT'
usage: scripts/wine-serial-line.sh PREFIX --start | --stop

  --start   start socat with two linked pseudo-terminals and point the prefix's COM21 and
            COM22 (dosdevices/com21, dosdevices/com22) at them; a process of its own keeps
            both terminals open, so that a port closed by a test never hangs the line up
  --stop    end what --start started and remove the two ports

The state (the terminals' links and the processes' ids) lies in PREFIX.serial-line. socat
ends by itself after 15 minutes without traffic, the holder after 15 minutes in all.
TEXT
}

if [ $# -ge 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
    usage
    exit 0
fi
if [ $# -ne 2 ]; then
    usage >&2
    exit 2
fi

prefix=$1
state=$prefix.serial-line
ports=(21 22)
say() { echo "wine-serial-line: $*" >&2; }

stop_line() {
    local pid_file pid
    for pid_file in "$state/socat.pid" "$state/holder.pid"; do
        [ -f "$pid_file" ] || continue
        pid=$(cat "$pid_file")
        kill "$pid" 2>/dev/null
        rm -f "$pid_file"
    done
    for port in "${ports[@]}"; do
        rm -f "$prefix/dosdevices/com$port"
    done
    rm -rf "$state"
}

case "$2" in
    --stop)
        stop_line
        exit 0
        ;;
    --start) ;;
    *)
        usage >&2
        exit 2
        ;;
esac

if ! command -v socat >/dev/null; then
    say "socat is missing (scripts/install-deps.sh windows installs it)"
    exit 1
fi
if [ ! -d "$prefix/dosdevices" ]; then
    say "no Wine prefix at $prefix"
    exit 1
fi
stop_line
mkdir -p "$state" || exit 1

socat -T 900 "pty,rawer,link=$state/com${ports[0]}" "pty,rawer,link=$state/com${ports[1]}" \
    </dev/null >/dev/null 2>"$state/socat.log" &
echo $! >"$state/socat.pid"
for _ in $(seq 100); do
    [ -e "$state/com${ports[0]}" ] && [ -e "$state/com${ports[1]}" ] && break
    sleep 0.05
done
for port in "${ports[@]}"; do
    if [ ! -e "$state/com$port" ]; then
        say "socat made no terminal for COM$port: $(cat "$state/socat.log")"
        stop_line
        exit 1
    fi
done

# The holder keeps each terminal open from this side too.
(
    exec 3<>"$state/com${ports[0]}" 4<>"$state/com${ports[1]}"
    exec sleep 900
) </dev/null >/dev/null 2>&1 &
echo $! >"$state/holder.pid"

for port in "${ports[@]}"; do
    ln -sfn "$(readlink -f "$state/com$port")" "$prefix/dosdevices/com$port" || exit 1
done
exit 0
