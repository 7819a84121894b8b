#!/usr/bin/env bash
# Downloads a 256 MB file over HTTPS from setup-server on loopback with DownloadToFile and with
# the curl tool, in the same run, and prints both times, their ratio and both peak memories, and
# whether they meet the goals: time at most 1.3 x curl's, peak memory at most 1.1 x the file's
# size plus 32 MiB.
# Usage: scripts/bench-download.sh [SIZE_MB]   (default 256)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${1:-256}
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

mkdir -p "$work/content/files"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/content/files/big.bin"
"$build/tools/setup-server/setup-server" --state "$work/state" --content "$work/content" \
    --port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "setup-server did not start" >&2; exit 1; }
url="https://sec.localhost:$(cat "$work/port")/files/big.bin"
ca="$work/state/ca.pem"

now() { date +%s.%N; }
# Runs a command under /usr/bin/time; sets `took` (wall seconds) and `peak` (max RSS, KiB).
measure() {
    local start end
    start=$(now)
    /usr/bin/time -f '%M' -o "$work/rss" "$@"
    end=$(now)
    took=$(echo "$end - $start" | bc -l)
    peak=$(tail -n 1 "$work/rss")
}

best_curl="" best_ours="" peak_curl=0 peak_ours=0
for round in 1 2 3; do
    rm -f "$work/curl.bin" "$work/ours.bin"
    sync
    measure curl -sS --fail --cacert "$ca" -o "$work/curl.bin" "$url"
    t_curl=$took; m_curl=$peak
    cmp -s "$work/content/files/big.bin" "$work/curl.bin" || { echo "curl copy differs" >&2; exit 1; }
    sync
    measure "$build/benchmarks/download_bench" download "$url" "$ca" "$work/ours.bin" >"$work/ours.txt"
    t_ours=$took; m_ours=$peak
    cmp -s "$work/content/files/big.bin" "$work/ours.bin" || { echo "download differs" >&2; exit 1; }
    printf 'round %d: curl %.3fs %d KiB; DownloadToFile %.3fs %d KiB (its own report: %s)\n' \
        "$round" "$t_curl" "$m_curl" "$t_ours" "$m_ours" "$(cat "$work/ours.txt")"
    if [ -z "$best_curl" ] || [ "$(echo "$t_curl < $best_curl" | bc -l)" = 1 ]; then best_curl=$t_curl; fi
    if [ -z "$best_ours" ] || [ "$(echo "$t_ours < $best_ours" | bc -l)" = 1 ]; then best_ours=$t_ours; fi
    [ "$m_curl" -gt "$peak_curl" ] && peak_curl=$m_curl
    [ "$m_ours" -gt "$peak_ours" ] && peak_ours=$m_ours
done
printf 'best of 3 (%s MB over HTTPS on loopback): curl %.3fs, DownloadToFile %.3fs, ratio %.2f\n' \
    "$size_mb" "$best_curl" "$best_ours" "$(echo "$best_ours / $best_curl" | bc -l)"
printf 'peak memory: curl %d KiB (%.1f MiB), DownloadToFile %d KiB (%.1f MiB, %.2f x the file)\n' \
    "$peak_curl" "$(echo "$peak_curl / 1024" | bc -l)" "$peak_ours" \
    "$(echo "$peak_ours / 1024" | bc -l)" "$(echo "$peak_ours / 1024 / $size_mb" | bc -l)"
time_goal=$(echo "$best_ours <= 1.3 * $best_curl" | bc -l)
memory_goal=$(echo "$peak_ours <= 1.1 * $size_mb * 1024 + 32 * 1024" | bc -l)
printf 'goals: time <= 1.3 x curl: %s; peak memory <= 1.1 x the file + 32 MiB (%d KiB): %s\n' \
    "$([ "$time_goal" = 1 ] && echo met || echo MISSED)" \
    "$(echo "(1.1 * $size_mb * 1024 + 32 * 1024) / 1" | bc)" \
    "$([ "$memory_goal" = 1 ] && echo met || echo MISSED)"
