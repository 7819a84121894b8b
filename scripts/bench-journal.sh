#!/usr/bin/env bash
# Times the demonstration installation with and without the recovery journal, in one run.
# Usage: scripts/bench-journal.sh [ROUNDS]   (default 10 of each)
set -euo pipefail
cd "$(dirname "$0")/.."
MARNOCK_DEMO_DIR=${MARNOCK_DEMO_DIR:-$PWD/${MARNOCK_DEMO_BUILD:-build}/bench-journal} \
    exec scripts/demo.sh bench-journal "${1:-10}"
