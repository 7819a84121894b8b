#!/usr/bin/env bash
# Fills a fresh setup web service with what the field sends it, and saves what its page looks
# like in a real browser (headless Chromium, 1,400 pixels wide) as docs/setup-server-page.png:
# a successful and a failed run of the real setup program (the failed one uploads its
# diagnostic bundle), and the report of a till with a pinpad, posted as the setup program
# posts it.
#
#   scripts/screenshot-server.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
output=${1:-docs/setup-server-page.png}

scripts/install-deps.sh
build=${MARNOCK_SHOT_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOCK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target marnock-setup sysroot marnock-sysinfo setup-server

work=$(mktemp -d "${TMPDIR:-/var/tmp}/marnock-shot.XXXXXX")
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export MARNOCK_SYSROOT="$work/sysroot"
mkdir -p "$work/content/setup/default" "$work/content/terminals" "$work/state" "$work/logs"
"$build/tools/sysroot" init >/dev/null

"$build/tools/setup-server/setup-server" --state "$work/state" --content "$work/content" \
    --port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
sysroot="$build/tools/sysroot"
"$sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v Domain /d "localhost:$port" /f >/dev/null
"$sysroot" reg add 'HKLM\SOFTWARE\Brenmoor\Setup' /v CAFile /d "$work/state/ca.pem" /f >/dev/null

config() {
    cat >"$work/content/setup/default/setup.xml" <<XML
<Setup><Installer version="2"><ProductName>Brenmoor EFTPOS</ProductName><Version>4.2.0</Version>
<ProductKey>BrenmoorEftpos</ProductKey><InstallDir>%ProgramFiles%\\BrenmoorEftpos</InstallDir>
<Init><Action type="writeregentry"><Name>SOFTWARE\\Brenmoor\\Port</Name><Value>3</Value></Action>
$1</Init></Installer></Setup>
XML
}
run() {
    "$build/app/marnock-setup" /silent "/log:$work/logs/setup-log.txt" >/dev/null || true
}

# A till whose installation fails: it reports, then uploads its diagnostic bundle.
config "<Action type=\"copyfile\"><SourcePath>$work/media/missing.exe</SourcePath><DestPath>%InstallDir%\\missing.exe</DestPath></Action>"
run
# The same till after the fault was mended.
config ""
run
# Another till, with its pinpad: a report as the setup program sends it after finding one.
curl -s --cacert "$work/state/ca.pem" \
    --data-urlencode "reco=S0" --data-urlencode "success=1" --data-urlencode "action=install" \
    --data-urlencode "productName=Brenmoor EFTPOS" --data-urlencode "productVersion=4.2.0" \
    --data-urlencode "setupVersion=1.2.6.0" --data-urlencode "computerName=TILL-02.shop.local" \
    --data-urlencode "serialNo=12345678" --data-urlencode "accessKey=8F3A1C77D2" \
    "https://sec.localhost:$port/mkmi/eftpos/eftpos.aspx?app=complete" >/dev/null

mkdir -p "$(dirname "$output")"
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
    --ignore-certificate-errors --window-size=1400,1300 \
    --screenshot="$here/$output" \
    "https://operator:$(head -n 1 "$work/state/operator-password")@localhost:$port/" \
    2>"$work/chromium.log" || {
    cat "$work/chromium.log" >&2
    exit 1
}
echo "saved $output"
