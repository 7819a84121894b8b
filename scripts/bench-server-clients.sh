#!/usr/bin/env bash
# Measures setup-server against slow and greedy clients on loopback: the time a normal request
# takes while 64 connections sit idle and 4 send a byte a second, and the service's peak memory
# (VmHWM) before and after 100 MB of zeros are posted chunked as a report.
# Usage: scripts/bench-server-clients.sh [IDLE]   (default 64)
# MARNOCK_BENCH_SERVER names another setup-server program to measure, e.g. an older build.
set -euo pipefail
cd "$(dirname "$0")/.."

idle=${1:-64}
server=${MARNOCK_BENCH_SERVER:-}
if [ -z "$server" ]; then
    scripts/install-deps.sh
    build=${MARNOCK_BENCH_BUILD:-build}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target setup-server
    server="$build/tools/setup-server/setup-server"
fi
client=tests/net/hostile_client.py

work=$(mktemp -d "${TMPDIR:-/var/tmp}/marnock-bench.XXXXXX")
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/content/setup/default"
echo '<setup/>' >"$work/content/setup/default/setup.xml"
"$server" --state "$work/state" --content "$work/content" --port-file "$work/port" \
    >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "setup-server did not start" >&2; exit 1; }
port=$(cat "$work/port")
ca="$work/state/ca.pem"
peak() { awk '/^VmHWM:/ { printf "%.1f MB", $2 / 1024 }' "/proc/$server_pid/status"; }

read -r status open closed slow seconds < <(python3 "$client" slow "$ca" "$port" "$idle" \
    "/mkmi/eftpos/eftpos.aspx?app=setup")
echo "a setup configuration among $idle idle and 4 trickling connections: status $status" \
    "in $seconds s; $open of the $slow still open when it was answered, $closed closed by the" \
    "server within 30 s"

before=$(peak)
read -r status sent < <(python3 "$client" chunked "$ca" "$port" \
    "/mkmi/eftpos/eftpos.aspx?app=complete" 100000000)
echo "100 MB chunked as a report: status $status after $sent bytes sent;" \
    "peak memory $before before, $(peak) after"
