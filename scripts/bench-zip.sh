#!/usr/bin/env bash
# Packs 100 MB of installation-log-like text and 100 MB of random bytes with the diagnostic
# bundle's zip writer (ZipAddFile, deflate level 8) and with Info-ZIP's `zip -8`, in the same
# run, and prints both times and sizes and their ratios (best of 3 rounds each).
# Usage: scripts/bench-zip.sh [SIZE_MB]   (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${1:-100}
scripts/install-deps.sh
build=${MARNOCK_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zip_bench

work=$(mktemp -d "${TMPDIR:-/var/tmp}/marnock-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MARNOCK_SYSROOT="$work/sysroot"
bytes=$((size_mb * 1024 * 1024))

# Lines as the installer writes them: times, steps, Windows paths, versions and error texts.
python3 - "$work/log.txt" "$bytes" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
r = random.Random(1)
steps = ["Copying file", "Downloading", "Writing registry value", "Starting service",
         "Stopping service", "Registering COM library", "Creating shortcut", "Backing up"]
words = ["MarnockDemo", "eftpos", "terminal", "config", "Brenmoor", "pinpad", "slot", "reload"]
out = []
total = 0
while total < size:
    t = "[%02d:%02d:%02d] " % (r.randrange(24), r.randrange(60), r.randrange(60))
    kind = r.randrange(10)
    if kind < 6:
        line = '%s%s "C:\\Program Files\\Brenmoor\\%s\\%s%d.%s" (version %d.%d.%d.%d)' % (
            t, r.choice(steps), r.choice(words), r.choice(words), r.randrange(1000),
            r.choice(["dll", "exe", "xml", "dat"]), r.randrange(10), r.randrange(10),
            r.randrange(100), r.randrange(10000))
    elif kind < 8:
        line = "%sHELLO sent on COM%d, %d bytes received: %s" % (
            t, r.randrange(1, 9), r.randrange(60), "".join("%02X" % r.randrange(256) for _ in range(r.randrange(4, 24))))
    else:
        line = "%sSetup was unable to copy \"%s%d.dll\": The process cannot access the file because it is being used by another process. (error %d)" % (
            t, r.choice(words), r.randrange(100), r.choice([5, 32, 112]))
    line += "\r\n"
    out.append(line)
    total += len(line)
    if len(out) >= 10000:
        sys.stdout.flush()
        open(path, "a").write("".join(out))
        out = []
open(path, "a").write("".join(out))
PY
truncate -s "$bytes" "$work/log.txt"
head -c "$bytes" /dev/urandom >"$work/random.bin"

now() { date +%s.%N; }
for input in log.txt random.bin; do
    best_zip=""
    best_ours=""
    for round in 1 2 3; do
        rm -f "$work/zip.zip" "$work/ours.zip"
        start=$(now); (cd "$work" && zip -8 -q -X zip.zip "$input"); end=$(now)
        t_zip=$(echo "$end - $start" | bc -l)
        t_ours=$("$build/benchmarks/zip_bench" "$work/$input" "$work/ours.zip")
        unzip -tq "$work/ours.zip" >/dev/null || { echo "our archive does not test" >&2; exit 1; }
        if [ -z "$best_zip" ] || [ "$(echo "$t_zip < $best_zip" | bc -l)" = 1 ]; then best_zip=$t_zip; fi
        if [ -z "$best_ours" ] || [ "$(echo "$t_ours < $best_ours" | bc -l)" = 1 ]; then best_ours=$t_ours; fi
    done
    size_zip=$(stat -c %s "$work/zip.zip")
    size_ours=$(stat -c %s "$work/ours.zip")
    printf '%-10s %d MB  zip -8: %.3fs %d bytes  ZipAddFile: %.3fs %d bytes  time ratio %.3f  size ratio %.4f\n' \
        "$input" "$size_mb" "$best_zip" "$size_zip" "$best_ours" "$size_ours" \
        "$(echo "$best_ours / $best_zip" | bc -l)" "$(echo "$size_ours / $size_zip" | bc -l)"
done
