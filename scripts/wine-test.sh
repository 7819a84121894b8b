#!/usr/bin/env bash
# Runs a Windows test program under Wine in a build folder's own Wine prefix, and judges it by
# what it printed as well as by its exit status: Wine exits 0 when it cannot start a program at
# all, so a GoogleTest run counts only when it closes with its own summary.
set -uo pipefail

usage() {
    cat <<'EOF'
usage: scripts/wine-test.sh PREFIX [--terminal] PROGRAM [ARGUMENT...]
       scripts/wine-test.sh PREFIX --start | --stop

CTest's emulator for the Windows build (build-windows): runs PROGRAM under Wine with
WINEPREFIX=PREFIX and WINEDEBUG=-all. The prefix is made on first use (wineboot -i). Before the
program, a persistent wineserver and Wine's background processes are started apart from the
program's output, so that a run neither waits for them to let its output go nor pays for their
start again.

A GoogleTest run (an argument --gtest_...) passes only when it exits 0 and prints its closing
"[  PASSED  ]" line and no "[  FAILED  ]" line; a test listing only when it exits 0 and lists
something. Any other program passes when it exits 0 and Wine reported no failure to start it.
Carriage returns are taken out of the output.

  --terminal  run the program with a pseudo-terminal as its standard input (script(1)), so
              that Wine gives it a console of its own to read keys from; its output still
              comes here
  --start   make the prefix and start the persistent wineserver (the tests' set-up)
  --stop    stop the prefix's wineserver and everything still running in it (the clean-up)
EOF
}

if [ $# -ge 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
    usage
    exit 0
fi
if [ $# -lt 2 ]; then
    usage >&2
    exit 2
fi

export WINEPREFIX=$1
export WINEDEBUG=-all
# No Mono or Gecko installer on a machine without a display or a network.
export WINEDLLOVERRIDES="mscoree=;mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
shift

say() { echo "wine-test: $*" >&2; }

# Makes the prefix once, and starts the persistent server and the background processes with
# their output on /dev/null. Two runs at once wait for each other on a lock beside the prefix.
start_wine() {
    mkdir -p "$(dirname "$WINEPREFIX")" || return 1
    (
        flock 9 || exit 1
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot -i </dev/null >/dev/null 2>&1 9>&-
            # wineboot returns before the registry is written out; the server writes it as it
            # ends.
            wineserver -w </dev/null >/dev/null 2>&1 9>&-
            if [ ! -f "$WINEPREFIX/system.reg" ]; then
                say "wineboot -i did not make the prefix $WINEPREFIX"
                exit 1
            fi
        fi
        # A second persistent server for the same prefix ends at once, finding the first.
        # Persistent for a while only, so that one left behind by an interrupted run goes.
        # The lock's descriptor is closed for them: they outlive this run.
        wineserver -p600 </dev/null >/dev/null 2>&1 9>&-
        # One program started with the output elsewhere brings up the background processes.
        wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
        exit 0
    ) 9>"$WINEPREFIX.lock"
}

case "$1" in
    --start)
        start_wine
        exit
        ;;
    --stop)
        wineserver -k </dev/null >/dev/null 2>&1
        exit 0
        ;;
esac

terminal=no
if [ "$1" = --terminal ]; then
    terminal=yes
    shift
fi

start_wine || exit 1

output=$(mktemp) || exit 1
raw=$(mktemp) || exit 1
trap 'rm -f "$output" "$raw"' EXIT

mode=program
for argument in "$@"; do
    case "$argument" in
        --gtest_list_tests) mode=list ;;
        --gtest_*) [ "$mode" = program ] && mode=gtest ;;
    esac
done

if [ "$terminal" = yes ]; then
    # Wine's console, rendered on the terminal, is of no interest: the program's output goes to
    # a file, which is shown once the program has ended.
    script -qec "$(printf '%q ' wine "$@") >$(printf '%q' "$raw") 2>&1" /dev/null \
        </dev/null >/dev/null 2>&1
    status=$?
    tr -d '\r' <"$raw" | tee "$output"
else
    wine "$@" 2>&1 | tr -d '\r' | tee "$output"
    status=${PIPESTATUS[0]}
fi

if [ "$status" -ne 0 ]; then
    exit "$status"
fi
case "$mode" in
    list)
        if ! grep -q '^[^ ].*\.$' "$output"; then
            say "the program listed no tests: Wine did not run it"
            exit 1
        fi
        ;;
    gtest)
        if grep -q '^\[  FAILED  \]' "$output" || ! grep -q '^\[  PASSED  \] ' "$output"; then
            say "the run did not close with GoogleTest's summary of success"
            exit 1
        fi
        ;;
    program)
        if grep -q '^wine: ' "$output"; then
            say "Wine could not run the program"
            exit 1
        fi
        ;;
esac
exit 0
