#!/usr/bin/env bash
# Builds the app, the reference program and the benchmark suite, runs the
# suite and prints its table, which it also writes to build/bench/results.md.
# Options go to the suite: --runs N (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --parallel "$(nproc)" --target bench
mkdir -p build/bench
bench=(build/bin/mirefold-bench --out build/bench/results.md "$@")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "${bench[@]}"
fi
exec "${bench[@]}"
