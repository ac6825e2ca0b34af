#!/usr/bin/env bash
# Runs the editor page benchmark (bench/editor_bench.js) against the given program, or the
# harness's default build when none is given. Prints name<TAB>value<TAB>target lines.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${1:-}" ] && [ -x "$1" ]; then export QV_BINARY="$1"; fi
exec node bench/editor_bench.js
