#!/usr/bin/env bash
# Checks the formatting of every source and runs clang-tidy over the project's own code.
# Needs a configured build folder for the compile commands (default: build-tests).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-tests}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: configure $build first (scripts/test.sh does)" >&2
    exit 2
fi
sources=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $sources
git ls-files 'platform/*.cpp' 'app/*.cpp' 'ui/*.cpp' 'engine/*.cpp' 'actions/*.cpp' \
    'xml/*.cpp' 'DiduzuVor/*.cpp' 'net/*.cpp' 'service_manager/*.cpp' 'command_line/*.cpp' \
    'dialogs/*.cpp' 'pinpad/*.cpp' 'demo/*.cpp' \
    'diagnostics/*.cpp' 'tools/*.cpp' |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet
