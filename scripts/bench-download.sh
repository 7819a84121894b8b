#!/usr/bin/env bash
# Downloads a large file over HTTPS from setup-server on loopback, in one run, with the curl tool,
# with DownloadToFile, and with a whole console run of marnock-setup whose only action downloads
# the file into place; prints the times and peak memories (best of 3 rounds unless told) and
# whether they meet the goals:
#   - DownloadToFile at most 1.1 x curl's time, on the machine's disk;
#   - the download action (a console run less the same run with a tiny file; it writes a
#     temporary file and then copies it into place) at most 1.3 x curl's time;
#   - the console run's peak memory at most 32 MiB above the same run answered 404 at once,
#     whatever the file's size.
# Usage: scripts/bench-download.sh [SIZE_MB ...]   (default: 256 1024)
# MARNOCK_BENCH_ROUNDS sets the rounds (default 3): on a loaded machine more rounds give the best
# times a better chance to show what each side can do.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(256 1024); fi
rounds=${MARNOCK_BENCH_ROUNDS:-3}
scripts/install-deps.sh
build=${MARNOCK_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target download_bench setup-server marnock-setup sysroot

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

mkdir -p "$work/content/files" "$work/content/setup/default"
"$build/tools/setup-server/setup-server" --state "$work/state" --content "$work/content" \
    --port 0 --port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "setup-server did not start" >&2; exit 1; }
port=$(cat "$work/port")
ca="$work/state/ca.pem"
head -c 4096 /dev/urandom >"$work/content/files/tiny.bin"

now() { date +%s.%N; }
# Runs a command under /usr/bin/time; sets `took` (wall seconds), `peak` (max RSS, KiB) and
# `status` (its exit status).
measure() {
    local start end
    start=$(now)
    status=0
    /usr/bin/time -f '%M' -o "$work/rss" "$@" || status=$?
    end=$(now)
    took=$(echo "$end - $start" | bc -l)
    peak=$(tail -n 1 "$work/rss")
}
smaller() { echo "$1 < $2" | bc -l; }

# A console run, on a system root of its own, of a setup configuration whose only action
# downloads the named file into the product's folder; sets what `measure` sets. The file it
# installed is left in "$work/installed.bin" when there is one.
console_run() {
    local name=$1 root="$work/sysroot"
    rm -rf "$root" "$work/installed.bin"
    export MARNOCK_SYSROOT="$root"
    "$build/tools/sysroot" init >/dev/null
    "$build/tools/sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v Domain \
        /d "localhost:$port" /f >/dev/null
    "$build/tools/sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v CAFile /d "$ca" \
        /f >/dev/null
    # As a deployment that ships files larger than the built-in limit would raise it.
    "$build/tools/sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v MaxDownloadMB \
        /t REG_DWORD /d 4096 /f >/dev/null
    mkdir -p "$root/drive_c/Program Files/BrenmoorBench"
    cat >"$work/content/setup/default/setup.xml" <<EOF
<Installer version="2"><ProductName>Brenmoor Bench</ProductName>
<ProductKey>BrenmoorBench</ProductKey><InstallDir>%ProgramFiles%\\BrenmoorBench</InstallDir>
<Init><Action type="downloadfile"><SourceUri>https://sec.localhost:$port/files/$name</SourceUri>
<DestPath>%InstallDir%\\$name</DestPath></Action></Init></Installer>
EOF
    sync
    measure "$build/app/marnock-setup" /silent "/log:$work/setup-log.txt" >"$work/run.txt" 2>&1
    if [ -f "$root/drive_c/Program Files/BrenmoorBench/$name" ]; then
        mv "$root/drive_c/Program Files/BrenmoorBench/$name" "$work/installed.bin"
    fi
    rm -rf "$root"
    unset MARNOCK_SYSROOT
}

verdict() { [ "$1" = 1 ] && echo met || echo MISSED; }
summary=()
for size_mb in "${sizes[@]}"; do
    head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/content/files/big.bin"
    best_curl="" best_ours="" best_run="" best_tiny="" peak_curl=0 peak_ours=0 margin=""
    for round in $(seq "$rounds"); do
        rm -f "$work/curl.bin" "$work/ours.bin"
        sync
        measure curl -sS --fail --cacert "$ca" -o "$work/curl.bin" \
            "https://sec.localhost:$port/files/big.bin"
        t_curl=$took m_curl=$peak
        cmp -s "$work/content/files/big.bin" "$work/curl.bin" || { echo "curl copy differs" >&2; exit 1; }
        rm -f "$work/curl.bin"
        sync
        measure "$build/benchmarks/download_bench" download \
            "https://sec.localhost:$port/files/big.bin" "$ca" "$work/ours.bin" >"$work/ours.txt"
        t_ours=$took m_ours=$peak
        cmp -s "$work/content/files/big.bin" "$work/ours.bin" || { echo "download differs" >&2; exit 1; }
        rm -f "$work/ours.bin"

        console_run big.bin
        [ "$status" = 0 ] || { echo "console run ended with $status" >&2; cat "$work/setup-log.txt" >&2; exit 1; }
        cmp -s "$work/content/files/big.bin" "$work/installed.bin" || { echo "installed file differs" >&2; exit 1; }
        rm -f "$work/installed.bin"
        t_run=$took m_run=$peak
        console_run tiny.bin
        [ "$status" = 0 ] || { echo "tiny console run ended with $status" >&2; exit 1; }
        t_tiny=$took
        console_run missing.bin
        [ "$status" != 0 ] || { echo "the run of a missing file succeeded" >&2; exit 1; }
        m_404=$peak

        printf '%s MB round %d: curl %.3fs %d KiB; DownloadToFile %.3fs %d KiB; console run %.3fs %d KiB, tiny file %.3fs, answered 404 %d KiB\n' \
            "$size_mb" "$round" "$t_curl" "$m_curl" "$t_ours" "$m_ours" "$t_run" "$m_run" \
            "$t_tiny" "$m_404"
        if [ -z "$best_curl" ] || [ "$(smaller "$t_curl" "$best_curl")" = 1 ]; then best_curl=$t_curl; fi
        if [ -z "$best_ours" ] || [ "$(smaller "$t_ours" "$best_ours")" = 1 ]; then best_ours=$t_ours; fi
        if [ -z "$best_run" ] || [ "$(smaller "$t_run" "$best_run")" = 1 ]; then best_run=$t_run; fi
        if [ -z "$best_tiny" ] || [ "$(smaller "$t_tiny" "$best_tiny")" = 1 ]; then best_tiny=$t_tiny; fi
        [ "$m_curl" -gt "$peak_curl" ] && peak_curl=$m_curl
        [ "$m_ours" -gt "$peak_ours" ] && peak_ours=$m_ours
        # The worst round counts: the run's peak above the 404 run's of the same round.
        above=$((m_run - m_404))
        if [ -z "$margin" ] || [ "$above" -gt "$margin" ]; then margin=$above; fi
    done
    action=$(echo "$best_run - $best_tiny" | bc -l)
    ratio_ours=$(echo "$best_ours / $best_curl" | bc -l)
    ratio_action=$(echo "$action / $best_curl" | bc -l)
    printf '%s MB, best of %d: curl %.3fs; DownloadToFile %.3fs (%.2f x); download action %.3fs (%.2f x: console run %.3fs less %.3fs)\n' \
        "$size_mb" "$rounds" "$best_curl" "$best_ours" "$ratio_ours" "$action" "$ratio_action" \
        "$best_run" "$best_tiny"
    printf '%s MB, peak memory: curl %d KiB; DownloadToFile %d KiB; console run %d KiB above the run answered 404 at once (worst round)\n' \
        "$size_mb" "$peak_curl" "$peak_ours" "$margin"
    summary+=("$(printf '%5s MB: DownloadToFile <= 1.1 x curl (%.2f): %s; download action <= 1.3 x curl (%.2f): %s; peak memory <= 404 run + 32 MiB (+%.1f MiB): %s' \
        "$size_mb" "$ratio_ours" "$(verdict "$(echo "$ratio_ours <= 1.1" | bc -l)")" \
        "$ratio_action" "$(verdict "$(echo "$ratio_action <= 1.3" | bc -l)")" \
        "$(echo "$margin / 1024" | bc -l)" "$(verdict "$(echo "$margin <= 32 * 1024" | bc -l)")")")
    rm -f "$work/content/files/big.bin"
done
echo "goals:"
printf '%s\n' "${summary[@]}"
