#!/usr/bin/env bash
# Sends 16 small HTTPS requests at once through the transport's SendSync, each from its own
# thread, against setup-server on loopback, and prints each round's total and per-request times;
# the curl tool fetching the same 16 URLs in parallel is timed in the same run as the peer.
# Usage: scripts/bench-requests.sh [COUNT] [ROUNDS]   (default 16 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-16}
rounds=${2:-5}
scripts/install-deps.sh
build=${MARNOCK_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target download_bench setup-server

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
export MARNOCK_SYSROOT="$work/sysroot"

# About the size of a setup configuration.
mkdir -p "$work/content/files"
head -c 4096 /dev/urandom | base64 >"$work/content/files/small.xml"
"$build/tools/setup-server/setup-server" --state "$work/state" --content "$work/content" \
    --port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "setup-server did not start" >&2; exit 1; }
url="https://sec.localhost:$(cat "$work/port")/files/small.xml"
ca="$work/state/ca.pem"

echo "SendSync, $count requests at once, $rounds rounds:"
"$build/benchmarks/download_bench" requests "$url" "$ca" "$count" "$rounds"

curl_args=()
for _ in $(seq "$count"); do
    curl_args+=(-o /dev/null "$url")
done
now() { date +%s.%N; }
echo "curl -Z (one process, $count transfers in parallel), $rounds rounds:"
best=""
for round in $(seq "$rounds"); do
    start=$(now)
    # Its parallel mode draws a progress meter even when asked to be silent.
    curl -sS --fail --cacert "$ca" -Z --parallel-immediate --parallel-max "$count" \
        "${curl_args[@]}" 2>"$work/curl.err" || { cat "$work/curl.err" >&2; exit 1; }
    end=$(now)
    took=$(echo "($end - $start) * 1000" | bc -l)
    printf 'round %d: total %.1f ms\n' "$round" "$took"
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
done
printf 'curl best total %.1f ms\n' "$best"
